#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <absl/container/flat_hash_map.h>

#include "markup/declarations.h"
#include "render/bitmapfont.h"
#include "render/drawpooltype.h"
#include "runtime/color.h"
#include "runtime/const.h"
#include "runtime/geometry.h"
#include "runtime/stats.h"
#include "runtime/timer.h"
#include "script/luaobject.h"
#include "widgets/declarations.h"
#include "widgets/htmltypes.h"

class PainterShaderProgram;
struct AtlasRegion;
using PainterShaderProgramPtr = std::shared_ptr<PainterShaderProgram>;

// Bits of a widget's property word.
enum FlagProp : uint64_t
{
    PropTextWrap = 1ULL << 0,
    PropTextVerticalAutoResize = 1ULL << 1,
    PropTextHorizontalAutoResize = 1ULL << 2,
    PropTextOnlyUpperCase = 1ULL << 3,
    PropEnabled = 1ULL << 4,
    PropVisible = 1ULL << 5,
    PropFocusable = 1ULL << 6,
    PropFixedSize = 1ULL << 7,
    PropPhantom = 1ULL << 8,
    PropDraggable = 1ULL << 9,
    PropDestroyed = 1ULL << 10,
    PropClipping = 1ULL << 11,
    PropCustomId = 1ULL << 12,
    PropUpdateEventScheduled = 1ULL << 13,
    PropUpdatingMove = 1ULL << 14,
    PropLoadingStyle = 1ULL << 15,
    PropUpdateStyleScheduled = 1ULL << 16,
    PropFirstOnStyle = 1ULL << 17,
    PropImageBordered = 1ULL << 18,
    PropImageFixedRatio = 1ULL << 19,
    PropImageRepeated = 1ULL << 20,
    PropImageSmooth = 1ULL << 21,
    PropImageAutoResize = 1ULL << 22,
    PropImageIndividualAnimation = 1ULL << 23,
    PropChildIndexStatesScheduled = 1ULL << 24,
    PropDisableUpdateTemporarily = 1ULL << 25,
    PropHtmlAlignmentTask = 1ULL << 26,
    PropHtmlSizeTask = 1ULL << 27,
    // Every child with an HTML node has its alignment task queued.
    PropHtmlChildrenAligning = 1ULL << 28,
    // The style is a registered style read in place, shared with other widgets: the widget's own
    // copy is made before anything changes it or hands it out.
    PropSharedStyle = 1ULL << 29,
};

// Text events a widget can listen to.
enum WidgetEvents : uint8_t
{
    EventTextClick = 1,
    EventTextHover = 2,
};

// A word tagged in a widget's text: byte positions [start, end) of the text.
struct TextEvent
{
    std::string word;
    int start{ 0 };
    int end{ 0 };
    bool noUnderline{ false };
};

// Space kept around or inside a widget's rect, one number per side.
struct EdgeGroup
{
    int top{ 0 };
    int right{ 0 };
    int bottom{ 0 };
    int left{ 0 };
};

// The base of every element of the user interface. A widget owns its children and is owned by
// its parent (the parent link is counted too, so destroy() breaks the pair for a whole subtree),
// carries a word of states that selects its style's state blocks, and keeps the focus among its
// children. The implementation is split by concern: uiwidget.cpp (construction), uiwidgettree.cpp,
// uiwidgetstates.cpp, uiwidgetfocus.cpp, uiwidgetstyle.cpp, uiwidgetbasestyle.cpp,
// uiwidgetgeometry.cpp, uiwidgetdraw.cpp, uiwidgetimage.cpp, uiwidgettext.cpp,
// uiwidgetcoloredtext.cpp, uiwidgethtml.cpp and uiwidgetcss.cpp. Logic thread, except the
// drawing, which may run on a pool task while the logic thread waits for it.
class UIWidget : public LuaObject, public StatsWidget
{
public:
    UIWidget();
    ~UIWidget() override;
    UIWidget(const UIWidget&) = delete;
    UIWidget& operator=(const UIWidget&) = delete;

    UIWidgetPtr asUIWidget() { return static_self_cast<UIWidget>(); }
    UIWidgetPtr selfPtr() const { return std::const_pointer_cast<UIWidget>(std::static_pointer_cast<const UIWidget>(shared_from_this())); }

    // Drawing into the calling thread's current pool; only the foreground pool draws widgets.
    virtual void drawSelf(DrawPoolType drawPane);
    virtual void draw(const Rect& visibleRect, DrawPoolType drawPane);
    virtual void drawChildren(const Rect& visibleRect, DrawPoolType drawPane);
    // Takes effect at the next dispatcher poll; an empty name clears at once.
    virtual void setShader(std::string_view name);
    virtual bool hasShader() const { return rareOr().shader != nullptr; }

    // Tree. A child's position is a 16-bit index: a widget holds at most MAX_CHILDREN children,
    // and a child past that is refused with an error.
    static constexpr size_t MAX_CHILDREN = 32767;
    void addChild(const UIWidgetPtr& child);
    // Room for this many more children, so that adding them moves no list (a hint; changes nothing else).
    void reserveChildren(size_t count);
    void insertChild(int32_t index, const UIWidgetPtr& child);
    void removeChild(const UIWidgetPtr& child);
    void removeChildByIndex(int32_t index);
    void setParent(const UIWidgetPtr& parent);
    UIWidgetPtr getParent() const { return m_parent; }
    UIWidgetPtr getRootParent();
    bool hasChild(const UIWidgetPtr& child) const;
    bool hasChildren() const { return !m_children.empty(); }
    int getChildCount() const { return static_cast<int>(m_children.size()); }
    UIWidgetList getChildren() const { return { m_children.begin(), m_children.end() }; }
    // The children without a copy, for walks that reach no script and change no child list.
    const UIWidgetList& children() const { return m_children; }
    UIWidgetList getReverseChildren() const { return { m_children.rbegin(), m_children.rend() }; }
    // The child's 1-based index here, -1 for a widget that is not a child; this widget's own for null.
    int getChildIndex(const UIWidgetPtr& child = nullptr) const;
    // 1 is the first child, -1 the last; 0 and out-of-range indices give null.
    UIWidgetPtr getChildByIndex(int index) const;
    UIWidgetPtr getFirstChild() const { return getChildByIndex(1); }
    UIWidgetPtr getLastChild() const { return getChildByIndex(-1); }
    UIWidgetPtr getChildAfter(const UIWidgetPtr& relativeChild) const;
    UIWidgetPtr getChildBefore(const UIWidgetPtr& relativeChild) const;
    UIWidgetPtr getNextWidget() const;
    UIWidgetPtr getPrevWidget() const;
    void moveChildToIndex(const UIWidgetPtr& child, int index);
    void lowerChild(const UIWidgetPtr& child);
    void raiseChild(const UIWidgetPtr& child);
    void reorderChildren(const UIWidgetList& children);
    void lower();
    void raise();
    void lockChild(const UIWidgetPtr& child);
    void unlockChild(const UIWidgetPtr& child);
    bool isChildLocked(const UIWidgetPtr& child) const;
    void lock();
    void unlock();
    void destroy();
    void destroyChildren();
    void removeChildren();
    void hideChildren();
    void showChildren();
    void setId(std::string_view id);
    const std::string& getId() const { return m_id; }
    const std::string& getSource() const { return m_source; }
    // Named native callbacks run once at destruction; an existing name keeps its callback.
    void addOnDestroyCallback(const std::string& name, const std::function<void()>& callback);
    void removeOnDestroyCallback(const std::string& name);

    // Lookups.
    UIWidgetPtr getChildById(std::string_view childId) const;
    UIWidgetPtr recursiveGetChildById(std::string_view childId) const;
    UIWidgetPtr backwardsGetWidgetById(std::string_view id) const;
    UIWidgetPtr getChildByPos(const Point& childPos) const;
    UIWidgetPtr recursiveGetChildByPos(const Point& childPos, bool wantsPhantom) const;
    UIWidgetList recursiveGetChildrenByPos(const Point& childPos) const;
    UIWidgetList recursiveGetChildrenByMarginPos(const Point& childPos) const;
    UIWidgetPtr getChildByState(Fw::WidgetState state) const;
    UIWidgetPtr recursiveGetChildByState(Fw::WidgetState state, bool wantsPhantom) const;
    UIWidgetList recursiveGetChildrenByState(Fw::WidgetState state) const;
    std::string getStyleName() const;
    UIWidgetPtr getChildByStyleName(std::string_view styleName) const;
    UIWidgetList recursiveGetChildrenByStyleName(std::string_view styleName) const;
    UIWidgetList recursiveGetChildren() const;
    UIWidgetPtr getNearestChild(const Point& point) const;

    // States and switches.
    void updateState(Fw::WidgetState state, bool newStatus = false);
    void updateStates();
    void updateChildrenIndexStates();
    bool setState(Fw::WidgetState state, bool on);
    bool hasState(Fw::WidgetState state) const;
    void setOn(bool on);
    void setChecked(bool checked);
    void setEnabled(bool enabled);
    void setDisabled(bool disabled) { setEnabled(!disabled); }
    void enable() { setEnabled(true); }
    void disable() { setEnabled(false); }
    void setVisible(bool visible);
    void show() { setVisible(true); }
    void hide() { setVisible(false); }
    void setFocusable(bool focusable);
    void setFixedSize(bool fixed);
    void setPhantom(bool phantom) { setProp(PropPhantom, phantom); }
    void setDraggable(bool draggable) { setProp(PropDraggable, draggable); }
    void setClipping(bool clipping) { setProp(PropClipping, clipping); }

    bool isActive() const { return hasState(Fw::ActiveState); }
    bool isEnabled() const { return !hasState(Fw::DisabledState); }
    bool isDisabled() const { return hasState(Fw::DisabledState); }
    bool isFocused() const { return hasState(Fw::FocusState); }
    // With includeChildren also when a direct child is the manager's hovered widget.
    bool isHovered(bool includeChildren = false) const { return hasState(Fw::HoverState) || (includeChildren && isChildHovered()); }
    bool isPressed() const { return hasState(Fw::PressedState); }
    bool isFirst() const { return hasState(Fw::FirstState); }
    bool isMiddle() const { return hasState(Fw::MiddleState); }
    bool isLast() const { return hasState(Fw::LastState); }
    bool isAlternate() const { return hasState(Fw::AlternateState); }
    bool isChecked() const { return hasState(Fw::CheckedState); }
    bool isOn() const { return hasState(Fw::OnState); }
    bool isDragging() const { return hasState(Fw::DraggingState); }
    bool isHidden() const { return hasState(Fw::HiddenState); }
    bool isVisible() const { return !hasState(Fw::HiddenState); }
    bool isEffectivelyVisible() const { return isVisible() || m_display != DisplayType::None; }
    bool isExplicitlyEnabled() const { return hasProp(PropEnabled); }
    bool isExplicitlyVisible() const { return hasProp(PropVisible); }
    bool isFocusable() const { return hasProp(PropFocusable); }
    bool isPhantom() const { return hasProp(PropPhantom); }
    bool isDraggable() const { return hasProp(PropDraggable); }
    bool isFixedSize() const { return hasProp(PropFixedSize); }
    bool isClipping() const;
    bool isDestroyed() const { return hasProp(PropDestroyed); }
    bool isFirstOnStyle() const { return hasProp(PropFirstOnStyle); }
    bool isTextWrap() const { return hasProp(PropTextWrap); }
    int32_t getStates() const { return m_states; }

    // Focus.
    void focusChild(const UIWidgetPtr& child, Fw::FocusReason reason);
    void focus();
    void recursiveFocus(Fw::FocusReason reason);
    void focusNextChild(Fw::FocusReason reason, bool rotate = false);
    void focusPreviousChild(Fw::FocusReason reason, bool rotate = false);
    UIWidgetPtr getFocusedChild() const { return m_focusedChild; }
    void setLastFocusReason(Fw::FocusReason reason) { m_lastFocusReason = reason; }
    Fw::FocusReason getLastFocusReason() const { return m_lastFocusReason; }
    void setAutoFocusPolicy(Fw::AutoFocusPolicy policy) { m_autoFocusPolicy = policy; }
    Fw::AutoFocusPolicy getAutoFocusPolicy() const { return m_autoFocusPolicy; }
    void grabMouse();
    void ungrabMouse();
    void grabKeyboard();
    void ungrabKeyboard();

    // Styles.
    void setStyle(std::string_view styleName);
    void setStyleFromNode(const VOVANodePtr& styleNode);
    // A registered style that the widget's own copy would equal: read in place until the widget
    // changes it. The style must hold no expression keys and no child widget nodes.
    void setSharedStyle(const VOVANodePtr& style);
    void mergeStyle(const VOVANodePtr& styleNode) { mergeStyleInto(styleNode, nullptr); }
    // mergeStyle, where a widget that reads a shared style shares the merged record with the widgets
    // that merged the same keys into the same style.
    void mergeStyleSharing(const VOVANodePtr& styleNode, MergedStyles& shareWith) { mergeStyleInto(styleNode, &shareWith); }
    void applyStyle(const VOVANodePtr& styleNode);
    void updateStyle();
    // The widget's own style node.
    VOVANodePtr getStyle() { return ownStyle(); }
    void setProp(FlagProp prop, bool value, bool notify = false);
    bool hasProp(FlagProp prop) const { return (m_flags & prop) != 0; }

    // Geometry. A widget's edges stay within ±MAX_COORDINATE: a rect further out is cut there, so
    // that a place plus a size and a few lengths never leaves the range of an int.
    static constexpr int MAX_COORDINATE = 1 << 28;
    bool setRect(const Rect& rect);
    void move(int x, int y);
    void bindRectToParent();
    void setX(int x) { move(x, getY()); }
    void setY(int y) { move(getX(), y); }
    void setPosition(const Point& pos) { move(pos.x, pos.y); }
    void setSize(const Size& size) { resize(size.width(), size.height()); }
    void resize(int width, int height) { setRect(Rect(getPosition(), Size(width, height))); }
    void setMinWidth(int minWidth);
    void setMaxWidth(int maxWidth);
    void setMinHeight(int minHeight);
    void setMaxHeight(int maxHeight);
    void setMinSize(const Size& minSize);
    void setMaxSize(const Size& maxSize);
    void setVirtualOffset(const Point& offset);
    int getX() const { return m_rect.left(); }
    int getY() const { return m_rect.top(); }
    Point getPosition() const { return m_rect.topLeft(); }
    Point getCenter() const { return m_rect.center(); }
    int getWidth() const { return m_rect.width(); }
    int getHeight() const { return m_rect.height(); }
    Size getSize() const { return m_rect.size(); }
    const Rect& getRect() const { return m_rect; }
    int getMinWidth() const { return m_minSize.width(); }
    int getMaxWidth() const { return m_maxSize.width(); }
    int getMinHeight() const { return m_minSize.height(); }
    int getMaxHeight() const { return m_maxSize.height(); }
    Size getMinSize() const { return m_minSize; }
    Size getMaxSize() const { return m_maxSize; }
    Point getVirtualOffset() const { return m_virtualOffset; }
    Rect getPaddingRect() const;
    Rect getMarginRect() const;
    Rect getChildrenRect() const;
    bool containsPoint(const Point& point) const { return m_rect.contains(point); }
    bool containsMarginPoint(const Point& point) const { return getMarginRect().contains(point); }
    bool containsPaddingPoint(const Point& point) const { return getPaddingRect().contains(point); }
    bool intersects(const Rect& rect) const { return m_rect.intersects(rect); }
    bool intersectsMargin(const Rect& rect) const { return getMarginRect().intersects(rect); }
    bool intersectsPadding(const Rect& rect) const { return getPaddingRect().intersects(rect); }

    void setMargin(int margin);
    void setMarginHorizontal(int margin);
    void setMarginVertical(int margin);
    void setMarginTop(int margin);
    void setMarginRight(int margin);
    void setMarginBottom(int margin);
    void setMarginLeft(int margin);
    void setPadding(int padding);
    void setPaddingHorizontal(int padding);
    void setPaddingVertical(int padding);
    void setPaddingTop(int padding);
    void setPaddingRight(int padding);
    void setPaddingBottom(int padding);
    void setPaddingLeft(int padding);
    int getMarginTop() const { return m_margin.top; }
    int getMarginRight() const { return m_margin.right; }
    int getMarginBottom() const { return m_margin.bottom; }
    int getMarginLeft() const { return m_margin.left; }
    int getPaddingTop() const { return m_padding.top; }
    int getPaddingRight() const { return m_padding.right; }
    int getPaddingBottom() const { return m_padding.bottom; }
    int getPaddingLeft() const { return m_padding.left; }

    void updateLayout();
    void updateParentLayout();
    void setLayout(const UILayoutPtr& layout);
    UILayoutPtr getLayout() const { return m_layout; }

    // Anchors, forwarded to the parent's anchor layout.
    UIAnchorLayoutPtr getAnchoredLayout() const;
    bool hasAnchoredLayout() const { return getAnchoredLayout() != nullptr; }
    void addAnchor(Fw::AnchorEdge anchoredEdge, std::string_view hookedWidgetId, Fw::AnchorEdge hookedEdge);
    void removeAnchor(Fw::AnchorEdge anchoredEdge);
    void centerIn(std::string_view hookedWidgetId);
    void fill(std::string_view hookedWidgetId);
    void breakAnchors();
    void resetAnchors();
    bool isAnchored() const;
    UIAnchorList getAnchorsGroup() const;
    std::vector<Fw::AnchorEdge> getAnchors() const;
    Fw::AnchorEdge getAnchorType(Fw::AnchorEdge anchoredEdge) const;

    // Asks the foreground pool to be recorded again at the next frame.
    void repaint();
    // Holds the widget's layout until the end of the current dispatcher poll, then updates it once.
    void disableUpdateTemporarily();

    // Colours, background, icon, border, opacity, rotation and draw orders.
    void setColor(const Color& color);
    void setBackgroundColor(const Color& color);
    void setBackgroundOffsetX(int x);
    void setBackgroundOffsetY(int y);
    void setBackgroundOffset(const Point& pos);
    void setBackgroundWidth(int width);
    void setBackgroundHeight(int height);
    void setBackgroundSize(const Size& size);
    void setBackgroundRect(const Rect& rect);
    // The texture is loaded at the next dispatcher poll.
    void setIcon(const std::string& iconFile);
    void setIconColor(const Color& color);
    void setIconOffsetX(int x);
    void setIconOffsetY(int y);
    void setIconOffset(const Point& pos);
    void setIconWidth(int width);
    void setIconHeight(int height);
    void setIconSize(const Size& size);
    void setIconRect(const Rect& rect);
    void setIconClip(const Rect& rect);
    void setIconAlign(Fw::AlignmentFlag align);
    void setBorderWidth(int width);
    void setBorderWidthTop(int width);
    void setBorderWidthRight(int width);
    void setBorderWidthBottom(int width);
    void setBorderWidthLeft(int width);
    void setBorderColor(const Color& color);
    void setBorderColorTop(const Color& color);
    void setBorderColorRight(const Color& color);
    void setBorderColorBottom(const Color& color);
    void setBorderColorLeft(const Color& color);
    void setOpacity(float opacity);
    void setRotation(float degrees);
    void rotate(float degrees) { setRotation(degrees); }
    void setBackgroundDrawOrder(uint8_t order);
    void setImageDrawOrder(uint8_t order);
    void setIconDrawOrder(uint8_t order);
    void setTextDrawOrder(uint8_t order);
    void setBorderDrawOrder(uint8_t order);

    const Color& getColor() const { return m_color; }
    const Color& getBackgroundColor() const { return m_backgroundColor; }
    int getBackgroundOffsetX() const { return rareOr().backgroundRect.x(); }
    int getBackgroundOffsetY() const { return rareOr().backgroundRect.y(); }
    Point getBackgroundOffset() const { return rareOr().backgroundRect.topLeft(); }
    int getBackgroundWidth() const { return rareOr().backgroundRect.width(); }
    int getBackgroundHeight() const { return rareOr().backgroundRect.height(); }
    Size getBackgroundSize() const { return rareOr().backgroundRect.size(); }
    const Rect& getBackgroundRect() const { return rareOr().backgroundRect; }
    const TexturePtr& getIcon() const { return rareOr().icon; }
    const Color& getIconColor() const { return rareOr().iconColor; }
    // The icon rect's top-left corner.
    int getIconOffsetX() const { return rareOr().iconRect.x(); }
    int getIconOffsetY() const { return rareOr().iconRect.y(); }
    Point getIconOffset() const { return rareOr().iconRect.topLeft(); }
    int getIconWidth() const { return rareOr().iconRect.width(); }
    int getIconHeight() const { return rareOr().iconRect.height(); }
    Size getIconSize() const { return rareOr().iconRect.size(); }
    const Rect& getIconRect() const { return rareOr().iconRect; }
    const Rect& getIconClip() const { return rareOr().iconClip; }
    Fw::AlignmentFlag getIconAlign() const { return rareOr().iconAlign; }
    const Color& getBorderTopColor() const { return rareOr().borderColor[0]; }
    const Color& getBorderRightColor() const { return rareOr().borderColor[1]; }
    const Color& getBorderBottomColor() const { return rareOr().borderColor[2]; }
    const Color& getBorderLeftColor() const { return rareOr().borderColor[3]; }
    int getBorderTopWidth() const { return m_borderWidth.top; }
    int getBorderRightWidth() const { return m_borderWidth.right; }
    int getBorderBottomWidth() const { return m_borderWidth.bottom; }
    int getBorderLeftWidth() const { return m_borderWidth.left; }
    float getOpacity() const { return m_opacity; }
    float getRotation() const { return rareOr().rotation; }
    const PainterShaderProgramPtr& getShader() const { return rareOr().shader; }
    uint8_t getBackgroundDrawOrder() const { return m_backgroundDrawOrder; }
    uint8_t getImageDrawOrder() const { return m_imageDrawOrder; }
    uint8_t getIconDrawOrder() const { return m_iconDrawOrder; }
    uint8_t getTextDrawOrder() const { return m_textDrawOrder; }
    uint8_t getBorderDrawOrder() const { return m_borderDrawOrder; }

    // Image layer.
    void setImageSource(std::string_view source, bool base64 = false);
    void setImageClip(const Rect& clip);
    void setImageOffsetX(int x);
    void setImageOffsetY(int y);
    void setImageOffset(const Point& pos);
    void setImageWidth(int width);
    void setImageHeight(int height);
    void setImageSize(const Size& size);
    void setImageRect(const Rect& rect);
    void setImageColor(const Color& color);
    void setImageFixedRatio(bool fixedRatio);
    void setImageRepeated(bool repeated);
    void setImageSmooth(bool smooth) { setProp(PropImageSmooth, smooth); }
    void setImageAutoResize(bool autoResize) { setProp(PropImageAutoResize, autoResize); }
    void setImageIndividualAnimation(bool individual) { setProp(PropImageIndividualAnimation, individual); }
    void setImageBorderTop(int border);
    void setImageBorderRight(int border);
    void setImageBorderBottom(int border);
    void setImageBorderLeft(int border);
    void setImageBorder(int border);
    const std::string& getImageSource() const { return rareOr().imageSource; }
    const TexturePtr& getImageTexture() const { return rareOr().imageTexture; }
    const Rect& getImageClip() const { return rareOr().imageClip; }
    int getImageOffsetX() const { return rareOr().imageRect.x(); }
    int getImageOffsetY() const { return rareOr().imageRect.y(); }
    Point getImageOffset() const { return rareOr().imageRect.topLeft(); }
    int getImageWidth() const { return rareOr().imageRect.width(); }
    int getImageHeight() const { return rareOr().imageRect.height(); }
    Size getImageSize() const { return rareOr().imageRect.size(); }
    const Rect& getImageRect() const { return rareOr().imageRect; }
    const Color& getImageColor() const { return rareOr().imageColor; }
    bool isImageFixedRatio() const { return hasProp(PropImageFixedRatio); }
    bool isImageRepeated() const { return hasProp(PropImageRepeated); }
    bool isImageSmooth() const { return hasProp(PropImageSmooth); }
    bool isImageAutoResize() const { return hasProp(PropImageAutoResize); }
    bool isImageBordered() const { return hasProp(PropImageBordered); }
    int getImageBorderTop() const { return rareOr().imageBorder.top; }
    int getImageBorderRight() const { return rareOr().imageBorder.right; }
    int getImageBorderBottom() const { return rareOr().imageBorder.bottom; }
    int getImageBorderLeft() const { return rareOr().imageBorder.left; }
    int getImageTextureWidth() const;
    int getImageTextureHeight() const;
    // The vertex and texture coordinates of the image, as last built by drawImage.
    const CoordsBufferPtr& getImageCoords() const { return rareOr().imageCoordsBuffer; }

    // Text layer.
    void setText(std::string_view text, bool quiet = false);
    void clearText() { setText(""); }
    void setColoredText(std::string_view coloredText, bool quiet = false);
    void resizeToText();
    void setTextAlign(Fw::AlignmentFlag align);
    void setTextOffset(const Point& offset);
    void setTextWrap(bool textWrap);
    void setTextAutoResize(bool textAutoResize);
    void setTextHorizontalAutoResize(bool textAutoResize);
    void setTextVerticalAutoResize(bool textAutoResize);
    void setTextOnlyUpperCase(bool textOnlyUpperCase);
    void setTextOverflowLength(uint16_t length);
    void setTextOverflowCharacter(std::string_view suffix);
    void setFont(std::string_view fontName);
    void setFontScale(float scale);
    void setTTFFont(std::string_view file, int size, int strokeWidth = 0, const Color& strokeColor = Color::black);
    void setStroke(int width, const Color& color);
    const std::string& getText() const { return m_text; }
    const std::string& getDrawText() const { return textOr().drawText; }
    Fw::AlignmentFlag getTextAlign() const { return m_textAlign; }
    const Point& getTextOffset() const { return m_textOffset; }
    const Size& getTextSize() const { return m_textSize; }
    std::string getFont() const;
    const BitmapFontPtr& getBitmapFont() const { return m_font; }
    float getFontScale() const { return m_fontScale; }
    uint16_t getTextOverflowLength() const { return m_textOverflowLength; }
    const std::string& getTextOverflowCharacter() const { return textOr().overflowCharacter; }
    int getStrokeWidth() const { return rareOr().ttf.strokeWidth; }
    const Color& getStrokeColor() const { return rareOr().ttf.strokeColor; }
    const std::vector<Point>& getGlyphsPositions() const { return textOr().glyphsPositions; }
    // The wrap options in force: a text node of an HTML document wraps like its parent.
    const WrapOptions& getTextWrapOptions() const;
    // The "white-space" rules of the widget's HTML node applied to its text: collapsing, the
    // leading newline, wrapping and auto-resize.
    void applyWhiteSpace();
    const std::string& getTextLang() const { return textOr().lang; }
    const Size& getNaturalSize() const { return m_naturalSize; }
    const TextColors& getTextColors() const { return textOr().colors; }
    const TextColors& getDrawTextColors() const { return textOr().drawColors; }
    const std::vector<TextEvent>& getTextEvents() const { return textOr().events; }
    const std::vector<std::pair<Rect, std::string>>& getRectsToWord() const { return textOr().rectToWord; }
    const CoordsBufferPtr& getTextUnderline() const { return textOr().underline; }
    // The word of the first tagged-word rectangle holding the point; empty when none does.
    std::string getTextByPos(const Point& pos) const;
    // Removes the [text-event] tags from the text and records the tagged words.
    void processCodeTags();
    // Screen rectangles of the tagged words of the drawn text, one per line.
    void cacheRectToWord();
    void updateRectToWord(const std::vector<Rect>& glyphsRects);

    // Text events of the tagged words.
    void setEventListener(uint8_t events);
    void removeEventListener(uint8_t events);
    bool hasEventListener(uint8_t events) const { return (m_events & events) != 0; }

    // HTML layer: the CSS state every widget carries; its node stays null outside documents.
    bool isOnHtml() const { return m_htmlNode != nullptr; }
    // "html_N", given when the widget joined a document; empty before.
    std::string getHtmlId() const;
    DisplayType getDisplay() const { return m_display; }
    OverflowType getOverflow() const { return m_overflow; }
    PositionType getPositionType() const { return m_positionType; }
    void setPositionTypeValue(PositionType type) { m_positionType = type; }
    void setDisplay(DisplayType display);
    // Lua "setConditionIf": false hides through display none, true brings the saved display back.
    void setResultConditionIf(bool condition);
    void setOverflow(OverflowType overflow);
    // The CSS keyword; hidden, scroll and clip switch clipping on, the others off.
    void setOverflow(const std::string& text);
    void setPositionType(PositionType type);
    void setPositions(std::string_view side, std::string_view text);
    void setLineHeight(std::string text);
    void setTop(int value);
    void setRight(int value);
    void setBottom(int value);
    void setLeft(int value);
    void setPlacement(const std::string& placement);
    int getPlacement() const { return cssOr().placement; }
    void setFloatType(FloatType type);
    void setClearType(ClearType type);
    void setJustifyItems(uint8_t value);

    // Flex container and item properties.
    void setFlexDirection(FlexDirection direction);
    void setFlexWrap(FlexWrap wrap);
    void setJustifyContent(JustifyContent justify);
    void setAlignItems(AlignItems align);
    void setAlignContent(AlignContent align);
    void setRowGap(int gap);
    void setColumnGap(int gap);
    void setGap(int rowGap, int columnGap);
    void setFlexOrder(int order);
    void setFlexGrow(float grow);
    void setFlexShrink(float shrink);
    void setFlexBasis(const FlexBasis& basis);
    void setAlignSelf(AlignSelf align);
    void setMarginTopAuto(bool value);
    void setMarginRightAuto(bool value);
    void setMarginBottomAuto(bool value);
    void setMarginLeftAuto(bool value);
    FlexDirection getFlexDirection() const { return cssOr().flexDirection; }
    FlexWrap getFlexWrap() const { return cssOr().flexWrap; }
    JustifyContent getJustifyContent() const { return cssOr().justifyContent; }
    AlignItems getAlignItems() const { return cssOr().alignItems; }
    AlignContent getAlignContent() const { return cssOr().alignContent; }
    int getRowGap() const { return cssOr().rowGap; }
    int getColumnGap() const { return cssOr().columnGap; }
    int getFlexOrder() const { return cssOr().flexOrder; }
    float getFlexGrow() const { return cssOr().flexGrow; }
    float getFlexShrink() const { return cssOr().flexShrink; }
    const FlexBasis& getFlexBasis() const { return cssOr().flexBasis; }
    AlignSelf getAlignSelf() const { return cssOr().alignSelf; }
    LayoutStyle style() const;
    // Set while the flex layout places this widget's children.
    bool isFlexLayoutActive() const { return m_flexLayoutActive; }
    void setFlexLayoutActive(bool active) { m_flexLayoutActive = active; }
    DimensionState& widthState() { return m_widthState; }
    DimensionState& heightState() { return m_heightState; }
    FloatType getFloatType() const { return m_floatType; }
    ClearType getClearType() const { return m_clearType; }
    // How far a table cell stands past the right edge of the cell before it: the columns a span from
    // above covers, and the margins between the two cells.
    int getSkippedColumnsWidth() const { return m_skippedColumnsWidth; }
    void setSkippedColumnsWidth(int width);
    uint8_t getJustifyItems() const { return cssOr().justifyItems; }
    int32_t getChildInsertIndex() const { return m_childInsertIndex; }
    void setChildInsertIndex(int32_t index) { m_childInsertIndex = index; }
    const DimensionState& getWidthState() const { return m_widthState; }
    const DimensionState& getHeightState() const { return m_heightState; }
    const DimensionState& getLineHeightState() const { return cssOr().lineHeightState; }
    const DimensionState& getTopOffset() const { return cssOr().topOffset; }
    const DimensionState& getRightOffset() const { return cssOr().rightOffset; }
    const DimensionState& getBottomOffset() const { return cssOr().bottomOffset; }
    const DimensionState& getLeftOffset() const { return cssOr().leftOffset; }
    bool isMarginAuto(int side) const { return m_marginAuto[side]; }
    void applyDimension(bool isWidth, std::string text);
    void applyDimension(bool isWidth, Unit unit, int value);
    // The number a dimension was declared with: a stored px or em value of a document's widget
    // holds its paddings too.
    int declaredLength(const DimensionState& state) const;
    void setWidth(const std::string& text) { applyDimension(true, text); }
    void setHeight(const std::string& text) { applyDimension(false, text); }
    void setWidth_px(int width);
    void setHeight_px(int height);
    UIWidgetPtr getVirtualParent() const;
    void refreshHtml(bool alignSiblings);
    void scheduleHtmlTask(FlagProp prop);
    // After a size task or a content measure resized the widget: its parent holds the new size.
    void parentHoldsNewSize(const Size& oldSize);
    // The HTML layer's size task: sizes from CSS dimensions and content, flex containers laid out.
    void updateSize();
    // Runs the queued size and alignment tasks in bounded batches; only run as the deferred event.
    static void flushPendingHtmlWidgets();
    static int sizeVersionCounter();
    // The alignment task: anchors from the normal flow, floats, tables and placement.
    void applyAnchorAlignment();

    // HTML document link.
    const HtmlNodePtr& getHtmlNode() const { return m_htmlNode; }
    void setHtmlNode(const HtmlNodePtr& node)
    {
        m_htmlNode = node;
        invalidateHitBounds();
        if (m_parent)
            m_parent->m_flags &= ~static_cast<uint64_t>(PropHtmlChildrenAligning);
    }
    uint32_t getHtmlRootId() const { return m_htmlRootId; }
    void setHtmlRootId(uint32_t id) { m_htmlRootId = id; }
    bool isHtmlLayoutEnabled() const { return m_htmlLayoutEnabled; }
    void setHtmlLayoutEnabled(bool enabled) { m_htmlLayoutEnabled = enabled; }
    // A fresh "html_N" name; the node's id unless another node of the document holds it.
    void ensureUniqueId();

    // DOM calls for scripts.
    UIWidgetList querySelectorAll(const std::string& selector);
    UIWidgetPtr querySelector(const std::string& selector);
    UIWidgetPtr insert(int32_t position, const std::string& html);
    UIWidgetPtr append(const std::string& html);
    UIWidgetPtr prepend(const std::string& html) { return insert(1, html); }
    UIWidgetPtr html(const std::string& html);
    size_t remove(const std::string& selector);

    // StatsWidget.
    std::string statsId() const override { return m_id; }
    std::string statsSource() const override { return m_source; }
    int statsUseCount() const override { return getUseCount(); }
    std::vector<StatsWidget*> statsChildren() const override;

    // Lays the text out again after any change of it, its font or the widget's size.
    virtual void updateText();
    virtual bool isTextEdit() const { return false; }

    // Input dispatch: each answers whether the event was handled.
    bool propagateOnKeyText(std::string_view keyText);
    bool propagateOnKeyDown(uint8_t keyCode, int keyboardModifiers);
    bool propagateOnKeyPress(uint8_t keyCode, int keyboardModifiers, int autoRepeatTicks);
    bool propagateOnKeyUp(uint8_t keyCode, int keyboardModifiers);
    // Appends the widgets under the point, innermost first; answers whether this subtree stops the search.
    bool propagateOnMouseEvent(const Point& mousePos, UIWidgetList& widgetList, bool checkContainsPoint = true);
    bool propagateOnMouseMove(const Point& mousePos, const Point& mouseMoved, UIWidgetList& widgetList);
    UIWidgetPtr getHoveredChild() const;
    bool isChildHovered() const;
    void setAutoRepeatDelay(uint16_t delay) { m_autoRepeatDelay = delay; }
    uint16_t getAutoRepeatDelay() const { return m_autoRepeatDelay; }
    const Point& getLastClickPosition() const { return rareOr().lastClickPosition; }

    // Event operations; the base versions ask the scripts.
    virtual bool onKeyText(std::string_view keyText);
    virtual bool onKeyDown(uint8_t keyCode, int keyboardModifiers);
    virtual bool onKeyPress(uint8_t keyCode, int keyboardModifiers, int autoRepeatTicks);
    virtual bool onKeyUp(uint8_t keyCode, int keyboardModifiers);
    virtual bool onMousePress(const Point& mousePos, Fw::MouseButton button);
    virtual bool onMouseRelease(const Point& mousePos, Fw::MouseButton button);
    virtual bool onMouseMove(const Point& mousePos, const Point& mouseMoved);
    virtual bool onMouseWheel(const Point& mousePos, Fw::MouseWheelDirection direction);
    virtual bool onClick(const Point& mousePos);
    virtual bool onDoubleClick(const Point& mousePos);
    virtual bool onDragEnter(const Point& mousePos);
    virtual bool onDragLeave(UIWidgetPtr droppedWidget, const Point& mousePos);
    virtual bool onDragMove(const Point& mousePos, const Point& mouseMoved);
    virtual bool onDrop(UIWidgetPtr draggedWidget, const Point& mousePos);
    virtual void onHoverChange(bool hovered);
    virtual void onTextHoverChange(std::string_view text, bool hovered);

protected:
    // Hooks that subclasses extend; the base versions tell the scripts.
    virtual void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode);
    virtual void onGeometryChange(const Rect& oldRect, const Rect& newRect);
    virtual void onLayoutUpdate();
    virtual void onFocusChange(bool focused, Fw::FocusReason reason);
    virtual void onChildFocusChange(const UIWidgetPtr& focusedChild, const UIWidgetPtr& unfocusedChild, Fw::FocusReason reason);
    virtual void onVisibilityChange(bool visible);
    virtual void onTextChange(std::string_view text, std::string_view oldText);
    virtual void onFontChange(std::string_view font);
    virtual void parseCustomStyle(const VOVANodePtr&) {}

    void parseBaseStyle(const VOVANodePtr& styleNode);
    void parseImageStyle(const VOVANodePtr& styleNode);
    void parseTextStyle(const VOVANodePtr& styleNode);

    void drawBackground(const Rect& screenCoords);
    void drawBorder(const Rect& screenCoords);
    void drawIcon(const Rect& screenCoords);
    void drawImage(const Rect& screenCoords);
    void drawText(const Rect& screenCoords);

private:
    friend class UILayout;
    friend class UIManager;
    friend class UIAnchor;
    friend class UITextEdit;
    friend class UIQrCode;

    void initBaseStyle();
    void mergeStyleInto(const VOVANodePtr& styleNode, MergedStyles* shareWith);
    void internalDestroy();
    // The smallest rect holding every point the point searches can find in this subtree: the
    // widget's rect and, unless it clips, the hit bounds of its visible children. Cached until any
    // widget changes a rect, a visibility, a clipping or a child list (one generation for all).
    const Rect& hitBounds() const;
    static void invalidateHitBounds() { ++s_hitBoundsGeneration; }
    void updateChildrenIndexStatesNow();
    bool computeState(Fw::WidgetState state, bool newStatus) const;
    // The first child that a focus move can give the focus to, in its search order; null for none.
    UIWidgetPtr focusCandidate(bool forward, bool rotate) const;
    void applyLuaFieldKeys(const VOVANodePtr& styleNode);
    void parseLayoutKey(const VOVANodePtr& node);
    void parseAnchorKey(const VOVANodePtr& node, std::string_view edgeText);
    void applyMarginShorthand(std::string_view text);
    void applyPaddingShorthand(std::string_view text);
    void applyMarginKey(int sideIndex, const std::string& text);
    void renumberChildren(size_t from, size_t to);
    // False, with the error logged, when this widget holds MAX_CHILDREN children already.
    bool hasRoomForChild(const UIWidget& child) const;
    // Keep the HTML document in step with the child list (uiwidgethtml.cpp).
    // `inserted` (insertChild) also realigns this widget's siblings, wherever the child lands.
    void htmlChildAttached(const UIWidgetPtr& child, bool inserted);
    void htmlChildDetached(const UIWidgetPtr& child);
    void htmlChildMoved(const UIWidgetPtr& child);
    void placeChildNode(const UIWidgetPtr& child);
    void htmlWidgetDestroyed();
    // The size task's steps, after its guards (uiwidgethtml.cpp).
    void resolveSize();
    // What the widget holds changed: sized again by its next size task where its content sizes it.
    void htmlContentChanged();
    // The widget's content box changed: the children sized against it are sized again.
    void resizeHtmlChildren(bool widthChanged, bool heightChanged);
    // The display changed: the declared lengths mean other sizes, the siblings after flow otherwise.
    void htmlDisplayChanged();
    // The widget came under a new parent: laid out elsewhere before, it is placed and sized again.
    void htmlParentChanged();
    // A margin changed: what holds the widget and the siblings that flow after it follow.
    void htmlMarginChanged();
    // Innermost first, topmost first: the visible descendants whose rect (or margin rect) holds the point.
    UIWidgetList childrenContaining(const Point& childPos, bool byMargin) const;
    void onMarginChanged();
    void onPaddingChanged();
    void completeMove();
    void notifyGeometryChange(const Rect& oldRect);
    // Work deferred to the end of the poll, run in the order queued; consecutive deferrals share
    // one dispatcher event (uiwidgetgeometry.cpp).
    enum class Deferred : uint8_t
    {
        GeometryNotification,
        StyleUpdate,
    };
    struct DeferredBatch;
    void defer(Deferred work, const Rect& oldRect = {});
    // Widgets being made by UIManager's native factories (no bound create on the Lua stack).
    static inline int s_nativeCreations = 0;
    void parseBorderShorthand(const VOVANodePtr& node);
    void parseCssKey(const VOVANodePtr& node, const std::string& tag);
    void parseEventsKey(std::string_view text);
    void inheritHtmlText();
    void invalidateImage()
    {
        if (m_rare)
            m_rare->imageCachedScreenCoords = {};
    }
    void addImageRect(const Rect& dest, Rect texCoords, bool repeated);
    // The text cut to the overflow length, with the overflow suffix.
    std::string cutText() const;
    void resizeTo(const Size& textSize, float scale);
    // The font scale the text sizes the widget by: at least 1, and finite.
    float textSizingScale() const;
    // The size of the undrawn text in one line, for the HTML layout.
    void measureNaturalSize();
    void clearColoredText();
    std::string tagProcessed(std::string_view piece, size_t resultLength);
    void updateItemLayout();

    struct TrueTypeFont
    {
        std::string file;
        std::string stem;
        int size{ 0 };
        int strokeWidth{ 0 };
        Color strokeColor{ Color::black };
    };

    // What most widgets never set: an image, an icon, border colours, a background rect, a rotation,
    // a shader, a TrueType font, locked children, destroy callbacks and a click. Made on the first
    // write; a widget without it reads the defaults.
    struct Rare
    {
        std::string imageSource;
        TexturePtr imageTexture;
        Rect imageRect;
        Rect imageClip;
        Color imageColor{ Color::white };
        EdgeGroup imageBorder;
        CoordsBufferPtr imageCoordsBuffer;
        Rect imageCachedScreenCoords;
        const AtlasRegion* imageAtlasRegion{ nullptr };

        TexturePtr icon;
        Color iconColor{ Color::white };
        Rect iconRect;
        Rect iconClip;
        Fw::AlignmentFlag iconAlign{ Fw::AlignNone };
        Point iconOffset;
        // top, right, bottom, left
        Color borderColor[4]{ Color::black, Color::black, Color::black, Color::black };
        Rect backgroundRect;
        float rotation{ 0.f };
        PainterShaderProgramPtr shader;

        TrueTypeFont ttf;
        UIWidgetList lockedChildren;
        std::unordered_map<std::string, std::function<void()>> onDestroyCallbacks;

        // The last left press, for the double click.
        Point lastClickPosition;
        Timer clickTimer{ [] {
            Timer timer;
            timer.stop();
            return timer;
        }() };
    };
    static const Rare s_noRare;
    Rare& rare()
    {
        if (!m_rare)
            m_rare = std::make_unique<Rare>();
        return *m_rare;
    }
    const Rare& rareOr() const { return m_rare ? *m_rare : s_noRare; }
    std::unique_ptr<Rare> m_rare;

    // The text as drawn and what only a widget with text, coloured text or tagged words uses.
    // Made when the widget gets a text or one of these is set; an empty widget reads the defaults.
    struct TextState
    {
        std::string drawText;
        std::string overflowCharacter{ "..." };
        WrapOptions wrapOptions;
        std::string lang;
        std::vector<Point> glyphsPositions;
        CoordsBufferPtr coordsBuffer;
        Rect cachedScreenCoords;
        std::optional<Rect> cachedShownArea;
        const AtlasRegion* fontAtlasRegion{ nullptr };
        // Coloured text and tagged words.
        TextColors colors;
        TextColors drawColors;
        Color baseColor{ Color::white };
        BitmapFont::ColorCoords colorCoordsBuffer;
        std::vector<TextEvent> events;
        std::vector<std::pair<Rect, std::string>> rectToWord;
        std::vector<Rect> glyphsRects;
        CoordsBufferPtr underline;
    };
    static const TextState s_noTextState;
    TextState& textState()
    {
        if (!m_textState)
            m_textState = std::make_unique<TextState>();
        return *m_textState;
    }
    const TextState& textOr() const { return m_textState ? *m_textState : s_noTextState; }
    std::unique_ptr<TextState> m_textState;

    // The CSS box and flex values a widget only has when a style sets them.
    struct CssState
    {
        FlexDirection flexDirection{ FlexDirection::Row };
        FlexWrap flexWrap{ FlexWrap::NoWrap };
        JustifyContent justifyContent{ JustifyContent::FlexStart };
        AlignItems alignItems{ AlignItems::Stretch };
        AlignContent alignContent{ AlignContent::Stretch };
        AlignSelf alignSelf{ AlignSelf::Auto };
        uint8_t justifyItems{ 0 };
        int32_t placement{ 0 };
        int32_t rowGap{ 0 };
        int32_t columnGap{ 0 };
        int32_t flexOrder{ 0 };
        float flexGrow{ 0.f };
        float flexShrink{ 1.f };
        FlexBasis flexBasis;
        DimensionState lineHeightState;
        DimensionState topOffset{ Unit::Auto };
        DimensionState rightOffset{ Unit::Auto };
        DimensionState bottomOffset{ Unit::Auto };
        DimensionState leftOffset{ Unit::Auto };
        UIWidgetWeak htmlScrollBar;
    };
    static const CssState s_noCssState;
    CssState& css()
    {
        if (!m_css)
            m_css = std::make_unique<CssState>();
        return *m_css;
    }
    const CssState& cssOr() const { return m_css ? *m_css : s_noCssState; }
    std::unique_ptr<CssState> m_css;

    std::string m_id;
    std::string m_source;
    UIWidgetPtr m_parent;
    // Vectors: an empty one allocates nothing, and positions are renumbered on insertion anyway.
    UIWidgetList m_children;
    // Open addressing: adding a child allocates no node, and a lookup touches one slot group.
    absl::flat_hash_map<std::string, UIWidgetPtr> m_childrenById;
    UIWidgetPtr m_focusedChild;
    UILayoutPtr m_layout;
    // The widget's style; see PropSharedStyle.
    const VOVANodePtr& ownStyle();

    VOVANodePtr m_style;
    VOVANodePtr m_stateStyle;
    uint64_t m_flags{ PropEnabled | PropVisible | PropFocusable | PropFirstOnStyle };
    int32_t m_states{ Fw::DefaultState };
    int32_t m_childInsertIndex{ -1 };
    int16_t m_childIndex{ -1 };
    Fw::FocusReason m_lastFocusReason{ Fw::ActiveFocusReason };
    Fw::AutoFocusPolicy m_autoFocusPolicy{ Fw::AutoFocusLast };
    uint16_t m_autoRepeatDelay{ 500 };

    // Geometry.
    Rect m_rect;
    mutable Rect m_hitBounds;
    mutable uint64_t m_hitBoundsGeneration{ 0 };
    static uint64_t s_hitBoundsGeneration;
    Point m_virtualOffset;
    Size m_minSize{ -1, -1 };
    Size m_maxSize{ -1, -1 };
    EdgeGroup m_margin;
    EdgeGroup m_padding;
    // top, right, bottom, left
    bool m_marginAuto[4]{ false, false, false, false };

    // Drawing.
    Color m_color{ Color::white };
    Color m_backgroundColor{ Color::alpha };
    EdgeGroup m_borderWidth;
    float m_opacity{ 1.f };
    uint8_t m_backgroundDrawOrder{ 0 };
    uint8_t m_imageDrawOrder{ 0 };
    uint8_t m_iconDrawOrder{ 0 };
    uint8_t m_borderDrawOrder{ 0 };
    uint8_t m_textDrawOrder{ 0 };

    // Image.
    Timer m_imageAnimatorTimer;
    uint32_t m_currentFrame{ 0 };

    // Text.
    std::string m_text;
    BitmapFontPtr m_font;
    Fw::AlignmentFlag m_textAlign{ Fw::AlignCenter };
    uint8_t m_events{ 0 };
    uint16_t m_textOverflowLength{ 0 };
    Point m_textOffset;
    float m_fontScale{ 1.f };
    Size m_textSize{ -1, -1 };
    Size m_naturalSize;

    // HTML layer.
    HtmlNodePtr m_htmlNode;
    uint32_t m_htmlRootId{ 0 };
    // N of the widget's "html_N" name.
    uint32_t m_htmlUniqueId{ 0 };
    bool m_hasHtmlUniqueId{ false };
    bool m_htmlLayoutEnabled{ true };
    bool m_flexLayoutActive{ false };
    DisplayType m_display{ DisplayType::Inline };
    DisplayType m_savedDisplay{ DisplayType::Inline };
    OverflowType m_overflow{ OverflowType::Hidden };
    PositionType m_positionType{ PositionType::Static };
    FloatType m_floatType{ FloatType::None };
    ClearType m_clearType{ ClearType::None };
    int m_skippedColumnsWidth{ 0 };
    DimensionState m_widthState;
    DimensionState m_heightState;
};

// The CSS unit a length text ends with: "auto", "fit-content", "px", "em", "%"; px otherwise.
Unit detectUnit(std::string_view text);
