#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "widgets/uiwidget.h"

// The widget for typed text: single-line fields, password fields and multi-line areas. It keeps a
// cursor and a selection over the widget's text (byte positions), a displayed form of the text
// (password mask, soft wrapping) with position maps both ways, and one screen rectangle per
// displayed byte inside a scrollable text area. Logic thread only.
class UITextEdit : public UIWidget
{
public:
    // The modifier of select-all, copy, cut, paste and word deletion on every platform: the Command
    // (Meta) key alone. Ctrl combinations are left to the widget's ancestors.
    static constexpr int ShortcutModifier = Fw::KeyboardMetaModifier;

    UITextEdit();

    void drawSelf(DrawPoolType drawPane) override;
    bool isTextEdit() const override { return true; }
    void updateText() override;

    // Cursor.
    void setCursorPos(int pos, bool focusCursor = true) { setCursorPosEx(pos, false, focusCursor); }
    void setCursorPosEx(int pos, bool keepColumn, bool focusCursor);
    int getCursorPos() const { return m_cursorPos; }
    void moveCursorHorizontally(bool right);
    void moveCursorVertically(bool up);
    void blinkCursor();
    // The text position under a point of the screen, in [0, text length].
    int getTextPos(const Point& pos) const;

    // Selection.
    void setSelection(int start, int end);
    void selectAll() { setSelection(0, static_cast<int>(getText().size())); }
    void clearSelection() { setSelection(0, 0); }
    bool hasSelection() const { return m_selectionEnd > m_selectionStart; }
    int getSelectionStart() const { return m_selectionStart; }
    int getSelectionEnd() const { return m_selectionEnd; }
    std::string getSelection() const;

    // Editing.
    void appendText(std::string_view text);
    void appendCharacter(char c);
    void removeCharacter(bool right);
    void del(bool right = false);
    void deleteSelection();
    void paste(std::string_view text);
    // Both answer the text put on the clipboard; a hidden (password) text is never copied.
    std::string copy();
    std::string cut();
    void wrapText();

    // Settings.
    void setValidCharacters(std::string_view characters) { m_validCharacters = characters; }
    void setMaxLength(uint32_t maxLength) { m_maxLength = maxLength; }
    uint32_t getMaxLength() const { return m_maxLength; }
    void setSelectionColor(const Color& color) { m_selectionColor = color; }
    const Color& getSelectionColor() const { return m_selectionColor; }
    void setSelectionBackgroundColor(const Color& color) { m_selectionBackgroundColor = color; }
    const Color& getSelectionBackgroundColor() const { return m_selectionBackgroundColor; }
    void setTextHidden(bool hidden);
    bool isTextHidden() const { return hasFlag(FlagTextHidden); }
    void setShiftNavigation(bool enable) { setFlag(FlagShiftNavigation, enable); }
    bool isShiftNavigation() const { return hasFlag(FlagShiftNavigation); }
    void setMultiline(bool enable) { setFlag(FlagMultiline, enable); }
    bool isMultiline() const { return hasFlag(FlagMultiline); }
    void setCursorVisible(bool enable) { setFlag(FlagCursorVisible, enable); }
    bool isCursorVisible() const { return hasFlag(FlagCursorVisible); }
    void setEditable(bool enable) { setFlag(FlagEditable, enable); }
    bool isEditable() const { return hasFlag(FlagEditable); }
    void setChangeCursorImage(bool enable) { setFlag(FlagChangeCursorImage, enable); }
    bool isChangingCursorImage() const { return hasFlag(FlagChangeCursorImage); }
    void setAutoScroll(bool enable) { setFlag(FlagAutoScroll, enable); }
    bool isAutoScroll() const { return hasFlag(FlagAutoScroll); }
    void setSelectable(bool enable) { setFlag(FlagSelectable, enable); }
    bool isSelectable() const { return hasFlag(FlagSelectable); }
    bool isCursorInView() const { return hasFlag(FlagCursorInView); }
    void setPlaceholder(std::string_view placeholder) { m_placeholder = placeholder; }
    const std::string& getPlaceholder() const { return m_placeholder; }
    void setPlaceholderColor(const Color& color) { m_placeholderColor = color; }
    void setPlaceholderAlign(Fw::AlignmentFlag align) { m_placeholderAlign = align; }
    void setPlaceholderFont(std::string_view fontName);

    // Layout.
    void setTextVirtualOffset(const Point& offset);
    const Point& getTextVirtualOffset() const { return m_textVirtualOffset; }
    const Size& getTextVirtualSize() const { return m_textVirtualSize; }
    const Size& getTextTotalSize() const { return m_textTotalSize; }
    const std::string& getDisplayedText() const { return m_displayedText; }
    const Rect& getTextArea() const { return m_textArea; }
    const std::vector<int>& getTextToDisplay() const { return m_textToDisplay; }
    const std::vector<int>& getDisplayToText() const { return m_displayToText; }
    // Screen rectangle of each displayed byte; an invalid one draws nothing.
    std::vector<Rect> getGlyphScreenRects() const;
    void update(bool focusCursor = false, bool silent = false);
    void updateDisplayedText();

protected:
    void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode) override;
    void onGeometryChange(const Rect& oldRect, const Rect& newRect) override;
    void onFocusChange(bool focused, Fw::FocusReason reason) override;
    void onHoverChange(bool hovered) override;
    bool onKeyText(std::string_view keyText) override;
    bool onKeyPress(uint8_t keyCode, int keyboardModifiers, int autoRepeatTicks) override;
    bool onMousePress(const Point& mousePos, Fw::MouseButton button) override;
    bool onMouseMove(const Point& mousePos, const Point& mouseMoved) override;
    bool onDoubleClick(const Point& mousePos) override;
    virtual void onTextAreaUpdate(const Point& vitualOffset, const Size& virtualSize, const Size& totalSize);

private:
    enum Flag : uint32_t
    {
        FlagTextHidden = 1 << 0,
        FlagShiftNavigation = 1 << 1,
        FlagMultiline = 1 << 2,
        FlagCursorInView = 1 << 3,
        FlagCursorVisible = 1 << 4,
        FlagEditable = 1 << 5,
        FlagChangeCursorImage = 1 << 6,
        FlagAutoScroll = 1 << 8,
        FlagSelectable = 1 << 9,
        FlagSelectionChanged = 1 << 10,
    };

    struct Glyph
    {
        Rect screen;
        Rect texture;
    };

    struct LineBox
    {
        int start{ 0 };
        int end{ 0 };
        int top{ INT32_MIN };
        int bottom{ INT32_MIN };
        int left{ INT32_MAX };
        int right{ INT32_MIN };
        bool hasGlyphs{ false };
    };

    bool hasFlag(uint32_t flag) const { return (m_flags & flag) != 0; }
    void setFlag(uint32_t flag, bool on) { m_flags = on ? (m_flags | flag) : (m_flags & ~flag); }
    int textLength() const { return static_cast<int>(getText().size()); }
    int displayPos(int textPos) const;
    int textPos(int displayPos) const;
    // The lines of the displayed text with the boxes of their valid glyph rectangles placed as the hit test does.
    std::vector<LineBox> screenLineBoxes(bool withOffset) const;
    void placeControlBytes();
    int lineIndexOf(const std::vector<LineBox>& lines, int displayPos) const;
    // Cursor to the start or end of its displayed line.
    void moveToLineEdge(bool end);
    void extendSelection(int anchorBefore);
    void deleteWordBefore();
    void storeSelection(int start, int end);
    void drawSelection(int start, int end, int count);
    void drawCursor(int count);

    std::string m_validCharacters;
    uint32_t m_maxLength{ 0 };
    Rect m_textArea{ 0, 0, -1, -1 };
    Point m_textVirtualOffset;
    Size m_textVirtualSize{ -1, -1 };
    Size m_textTotalSize{ -1, -1 };
    int64_t m_cursorBlinkReference{ 0 };
    uint32_t m_flags{ FlagCursorVisible | FlagEditable | FlagChangeCursorImage | FlagAutoScroll | FlagSelectable };
    int m_selectionAnchor{ 0 };
    int m_selectionStart{ 0 };
    int m_selectionEnd{ 0 };
    int m_cursorPos{ 0 };
    int m_rememberedColumn{ -1 };
    std::vector<int> m_textToDisplay;
    std::vector<int> m_displayToText;
    Color m_selectionColor{ Color::white };
    Color m_selectionBackgroundColor{ Color::black };
    std::vector<Glyph> m_glyphs;
    std::vector<Glyph> m_selectionGlyphs;
    std::vector<Rect> m_selectionBackgrounds;
    std::string m_displayedText;
    TextColors m_displayColors;
    std::string m_placeholder;
    Color m_placeholderColor{ Color::gray };
    Fw::AlignmentFlag m_placeholderAlign{ Fw::AlignLeftCenter };
    BitmapFontPtr m_placeholderFont;
    Size m_textBoxSize;
    int m_glyphCount{ 0 };
    Point m_alignShift;
    const AtlasRegion* m_atlasRegion{ nullptr };
};
