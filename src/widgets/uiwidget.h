#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "markup/declarations.h"
#include "runtime/const.h"
#include "runtime/geometry.h"
#include "runtime/stats.h"
#include "script/luaobject.h"
#include "widgets/declarations.h"
#include "widgets/htmltypes.h"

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
// uiwidgetgeometry.cpp and uiwidgethtml.cpp. Logic thread only.
class UIWidget : public LuaObject, public StatsWidget
{
public:
    UIWidget();
    ~UIWidget() override;
    UIWidget(const UIWidget&) = delete;
    UIWidget& operator=(const UIWidget&) = delete;

    UIWidgetPtr asUIWidget() { return static_self_cast<UIWidget>(); }
    UIWidgetPtr selfPtr() const { return std::const_pointer_cast<UIWidget>(std::static_pointer_cast<const UIWidget>(shared_from_this())); }

    // Tree.
    void addChild(const UIWidgetPtr& child);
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
    bool isHovered() const { return hasState(Fw::HoverState); }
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
    void mergeStyle(const VOVANodePtr& styleNode);
    void applyStyle(const VOVANodePtr& styleNode);
    void updateStyle();
    VOVANodePtr getStyle() const { return m_style; }
    void setProp(FlagProp prop, bool value, bool notify = false);
    bool hasProp(FlagProp prop) const { return (m_flags & prop) != 0; }

    // Geometry.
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

    // Layout fields of other layers that the layouts read.
    Fw::AlignmentFlag getTextAlign() const { return m_textAlign; }

    // HTML layer: the CSS state every widget carries; its node stays null outside documents.
    bool isOnHtml() const { return m_htmlNode != nullptr; }
    const std::string& getHtmlId() const { return m_htmlId; }
    DisplayType getDisplay() const { return m_display; }
    OverflowType getOverflow() const { return m_overflow; }
    PositionType getPositionType() const { return m_positionType; }
    void setPositionTypeValue(PositionType type) { m_positionType = type; }
    FloatType getFloatType() const { return m_floatType; }
    ClearType getClearType() const { return m_clearType; }
    uint8_t getJustifyItems() const { return m_justifyItems; }
    int32_t getChildInsertIndex() const { return m_childInsertIndex; }
    void setChildInsertIndex(int32_t index) { m_childInsertIndex = index; }
    const DimensionState& getWidthState() const { return m_widthState; }
    const DimensionState& getHeightState() const { return m_heightState; }
    const DimensionState& getLineHeightState() const { return m_lineHeightState; }
    const DimensionState& getTopOffset() const { return m_topOffset; }
    const DimensionState& getRightOffset() const { return m_rightOffset; }
    const DimensionState& getBottomOffset() const { return m_bottomOffset; }
    const DimensionState& getLeftOffset() const { return m_leftOffset; }
    bool isMarginAuto(int side) const { return m_marginAuto[side]; }
    void applyDimension(bool isWidth, std::string text);
    void applyDimension(bool isWidth, Unit unit, int value);
    void setWidth(const std::string& text) { applyDimension(true, text); }
    void setHeight(const std::string& text) { applyDimension(false, text); }
    void setWidth_px(int width);
    void setHeight_px(int height);
    UIWidgetPtr getVirtualParent() const;
    void refreshHtml(bool alignSiblings);
    void scheduleHtmlTask(FlagProp prop);

    // StatsWidget.
    std::string statsId() const override { return m_id; }
    std::string statsSource() const override { return m_source; }
    int statsUseCount() const override { return getUseCount(); }
    std::vector<StatsWidget*> statsChildren() const override;

protected:
    // Hooks that subclasses extend; the base versions tell the scripts.
    virtual void onStyleApply(std::string_view styleName, const VOVANodePtr& styleNode);
    virtual void onGeometryChange(const Rect& oldRect, const Rect& newRect);
    virtual void onLayoutUpdate();
    virtual void onFocusChange(bool focused, Fw::FocusReason reason);
    virtual void onChildFocusChange(const UIWidgetPtr& focusedChild, const UIWidgetPtr& unfocusedChild, Fw::FocusReason reason);
    virtual void onVisibilityChange(bool visible);
    virtual void updateText() {}
    virtual void parseCustomStyle(const VOVANodePtr&) {}

    void parseBaseStyle(const VOVANodePtr& styleNode);

private:
    friend class UILayout;
    friend class UIManager;

    void initBaseStyle();
    void internalDestroy();
    void updateChildrenIndexStatesNow();
    bool computeState(Fw::WidgetState state, bool newStatus) const;
    // The children searched by the focus moves, in their search order.
    UIWidgetList focusCandidates(bool forward, bool rotate) const;
    void applyLuaFieldKeys(const VOVANodePtr& styleNode);
    void parseLayoutKey(const VOVANodePtr& node);
    void parseAnchorKey(const VOVANodePtr& node, std::string_view edgeText);
    void applyMarginShorthand(std::string_view text);
    void applyPaddingShorthand(std::string_view text);
    void applyMarginKey(int sideIndex, const std::string& text);
    void renumberChildren(size_t from, size_t to);
    // Innermost first, topmost first: the visible descendants whose rect (or margin rect) holds the point.
    UIWidgetList childrenContaining(const Point& childPos, bool byMargin) const;
    void onMarginChanged();
    void completeMove();
    void notifyGeometryChange(const Rect& oldRect);

    std::string m_id;
    std::string m_source;
    UIWidgetPtr m_parent;
    std::deque<UIWidgetPtr> m_children;
    std::unordered_map<std::string, UIWidgetPtr> m_childrenById;
    std::deque<UIWidgetPtr> m_lockedChildren;
    UIWidgetPtr m_focusedChild;
    UILayoutPtr m_layout;
    std::unordered_map<std::string, std::function<void()>> m_onDestroyCallbacks;
    VOVANodePtr m_style;
    VOVANodePtr m_stateStyle;
    uint64_t m_flags{ PropEnabled | PropVisible | PropFocusable | PropFirstOnStyle };
    int32_t m_states{ Fw::DefaultState };
    int32_t m_childInsertIndex{ -1 };
    int16_t m_childIndex{ -1 };
    Fw::FocusReason m_lastFocusReason{ Fw::ActiveFocusReason };
    Fw::AutoFocusPolicy m_autoFocusPolicy{ Fw::AutoFocusLast };

    // Geometry.
    Rect m_rect;
    Point m_virtualOffset;
    Size m_minSize{ -1, -1 };
    Size m_maxSize{ -1, -1 };
    EdgeGroup m_margin;
    EdgeGroup m_padding;
    // top, right, bottom, left
    bool m_marginAuto[4]{ false, false, false, false };

    Fw::AlignmentFlag m_textAlign{ Fw::AlignCenter };

    // HTML layer.
    HtmlNodePtr m_htmlNode;
    std::string m_htmlId;
    uint32_t m_htmlRootId{ 0 };
    DisplayType m_display{ DisplayType::Inline };
    OverflowType m_overflow{ OverflowType::Hidden };
    PositionType m_positionType{ PositionType::Static };
    FloatType m_floatType{ FloatType::None };
    ClearType m_clearType{ ClearType::None };
    uint8_t m_justifyItems{ 0 };
    DimensionState m_widthState;
    DimensionState m_heightState;
    DimensionState m_lineHeightState;
    DimensionState m_topOffset{ Unit::Auto };
    DimensionState m_rightOffset{ Unit::Auto };
    DimensionState m_bottomOffset{ Unit::Auto };
    DimensionState m_leftOffset{ Unit::Auto };
};

// The CSS unit a length text ends with: "auto", "fit-content", "px", "em", "%"; px otherwise.
Unit detectUnit(std::string_view text);
