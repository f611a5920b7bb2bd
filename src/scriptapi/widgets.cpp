/*
 * Makes the widget toolkit scriptable by filling Lua tables through the shared binder g_lua: a
 * singleton table, g_ui, and a class table for each widget or layout type. A block first registers
 * its table and then attaches functions to it, and a class that names a base is registered after
 * that base. registerWidgetClasses runs the private helpers in a fixed order, while the manager
 * and the particles widget have entry points of their own. The quoted text is the name scripts use
 * and the member pointer selects the C++ method, so a renamed string breaks scripts only at run
 * time, not at compile time.
 */
#include "scriptapi/widgets.h"

#include "markup/vovanode.h"
#include "script/luainterface.h"
#include "widgets/uianchorlayout.h"
#include "widgets/uigridlayout.h"
#include "widgets/uihorizontallayout.h"
#include "widgets/uimanager.h"
#include "widgets/uiparticles.h"
#include "widgets/uiqrcode.h"
#include "widgets/uitextedit.h"
#include "widgets/uiverticallayout.h"
#include "widgets/uiwidget.h"

namespace scriptapi {

// Binds methods of the one g_ui object. The trailing &g_ui supplies the instance that a member
// pointer lacks, so scripts call functions on the table and do not pass a manager themselves.
void registerUIManager()
{
    // The table name is repeated as a string in each bind below. A misspelled repeat would still
    // compile, since it is ordinary text, but it would no longer refer to the table registered
    // here.
    g_lua.registerSingletonClass("g_ui");
    g_lua.bindSingletonFunction("g_ui", "clearStyles", &UIManager::clearStyles, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "importStyle", &UIManager::importStyle, &g_ui);
    // UIWidget binds its own getStyle and getStyleName. These run on the manager and those run on
    // one widget; the equal names do not clash because they are attached to different tables.
    g_lua.bindSingletonFunction("g_ui", "getStyle", &UIManager::getStyle, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "getStyleName", &UIManager::getStyleName, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "getStyleClass", &UIManager::getStyleClass, &g_ui);
    // loadUI and loadUIFromString carry separate script names because a bind links one string to
    // one member pointer. displayUI is a third method in its own right, not an alias of loadUI.
    g_lua.bindSingletonFunction("g_ui", "loadUI", &UIManager::loadUI, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "loadUIFromString", &UIManager::loadUIFromString, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "displayUI", &UIManager::displayUI, &g_ui);
    // Widget classes also receive a class-level create function through bindWidgetCreate. Scripts
    // thus have more than one route to a new widget, and a change to construction has to be
    // checked on each of them.
    g_lua.bindSingletonFunction("g_ui", "createWidget", &UIManager::createWidget, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "createWidgetFromVOVA", &UIManager::createWidgetFromVOVA, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "getRootWidget", &UIManager::getRootWidget, &g_ui);
    // The manager is asked which widget is being dragged or pressed; the reverse question, put to
    // one widget, is bound on UIWidget as isDragging and isPressed.
    g_lua.bindSingletonFunction("g_ui", "getDraggingWidget", &UIManager::getDraggingWidget, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "getPressedWidget", &UIManager::getPressedWidget, &g_ui);
    // The setter and its reader do not share a word order: setDebugBoxesDrawing goes with
    // isDrawingDebugBoxes. Scripts depend on both spellings as they stand.
    g_lua.bindSingletonFunction("g_ui", "setDebugBoxesDrawing", &UIManager::setDebugBoxesDrawing, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "isDrawingDebugBoxes", &UIManager::isDrawingDebugBoxes, &g_ui);
    // These two only ask. Taking and releasing a grab is bound on UIWidget, as grabMouse,
    // ungrabMouse, grabKeyboard and ungrabKeyboard, so a script acts through a widget and queries
    // through g_ui.
    g_lua.bindSingletonFunction("g_ui", "isMouseGrabbed", &UIManager::isMouseGrabbed, &g_ui);
    g_lua.bindSingletonFunction("g_ui", "isKeyboardGrabbed", &UIManager::isKeyboardGrabbed, &g_ui);
}

namespace {

// The UIWidget methods in their registration order; input dispatch and HTML documents add theirs
// in the gaps.
void registerWidget()
{
    using W = UIWidget;
    // Registered before its first bind and, through the call order in registerWidgetClasses, ahead
    // of UITextEdit and UIQrCode, which name it as their base. The template argument in each bind
    // says which class table receives the function; the alias W only shortens the member pointers.
    g_lua.registerClass<UIWidget>();
    // UIWidget, UITextEdit, UIQrCode and UIParticles get their create function from this one
    // template, so a change to it reaches all four. The layouts do not use it; they bind their own
    // lambdas.
    bindWidgetCreate<UIWidget>();
    // A bare &W::name compiles only while the name stands for a single method. Adding a second
    // addChild overload to UIWidget would make this pointer ambiguous and stop the build here,
    // until a cast picks one signature as is done for setOverflow below.
    g_lua.bindClassMemberFunction<UIWidget>("addChild", &W::addChild);
    g_lua.bindClassMemberFunction<UIWidget>("insertChild", &W::insertChild);
    // Removal by widget and removal by index are two C++ methods under two script names. The
    // script chooses between them by name, not by the type of the argument it passes.
    g_lua.bindClassMemberFunction<UIWidget>("removeChild", &W::removeChild);
    g_lua.bindClassMemberFunction<UIWidget>("removeChildByIndex", &W::removeChildByIndex);
    // The Child forms of focus, lower, raise, lock and unlock are called on the parent. The short
    // forms bound further down are called on the widget concerned. They are separate member
    // pointers, so changing the parameters of one form does not change the script signature of the
    // other.
    g_lua.bindClassMemberFunction<UIWidget>("focusChild", &W::focusChild);
    g_lua.bindClassMemberFunction<UIWidget>("focusNextChild", &W::focusNextChild);
    g_lua.bindClassMemberFunction<UIWidget>("focusPreviousChild", &W::focusPreviousChild);
    g_lua.bindClassMemberFunction<UIWidget>("lowerChild", &W::lowerChild);
    g_lua.bindClassMemberFunction<UIWidget>("raiseChild", &W::raiseChild);
    g_lua.bindClassMemberFunction<UIWidget>("moveChildToIndex", &W::moveChildToIndex);
    g_lua.bindClassMemberFunction<UIWidget>("reorderChildren", &W::reorderChildren);
    g_lua.bindClassMemberFunction<UIWidget>("lockChild", &W::lockChild);
    g_lua.bindClassMemberFunction<UIWidget>("unlockChild", &W::unlockChild);
    // mergeStyle and applyStyle join setStyle and setStyleFromNode further down as four separate
    // ways into a widget's style. UILayout binds an applyStyle too, which is a method of the
    // layout and not this one.
    g_lua.bindClassMemberFunction<UIWidget>("mergeStyle", &W::mergeStyle);
    g_lua.bindClassMemberFunction<UIWidget>("applyStyle", &W::applyStyle);
    // The anchor calls from here to breakAnchors are made on a widget. UIAnchorLayout binds its
    // own fill, centerIn and removeAnchors, made on the layout object. Parameters come from each
    // class separately, so the two sets of calls need not take the same arguments.
    g_lua.bindClassMemberFunction<UIWidget>("addAnchor", &W::addAnchor);
    g_lua.bindClassMemberFunction<UIWidget>("removeAnchor", &W::removeAnchor);
    g_lua.bindClassMemberFunction<UIWidget>("fill", &W::fill);
    g_lua.bindClassMemberFunction<UIWidget>("centerIn", &W::centerIn);
    g_lua.bindClassMemberFunction<UIWidget>("breakAnchors", &W::breakAnchors);
    // Both calls start from a widget. A script that already holds the layout object has update and
    // updateLater on UILayout instead, so changes to layout timing touch two sets of bindings.
    g_lua.bindClassMemberFunction<UIWidget>("updateParentLayout", &W::updateParentLayout);
    g_lua.bindClassMemberFunction<UIWidget>("updateLayout", &W::updateLayout);
    g_lua.bindClassMemberFunction<UIWidget>("lock", &W::lock);
    g_lua.bindClassMemberFunction<UIWidget>("unlock", &W::unlock);
    g_lua.bindClassMemberFunction<UIWidget>("focus", &W::focus);
    g_lua.bindClassMemberFunction<UIWidget>("lower", &W::lower);
    g_lua.bindClassMemberFunction<UIWidget>("raise", &W::raise);
    // Grab and release are separate functions for the mouse and for the keyboard. The binding adds
    // no release of its own, so whatever ends a grab lies in the calling script or in UIWidget.
    g_lua.bindClassMemberFunction<UIWidget>("grabMouse", &W::grabMouse);
    g_lua.bindClassMemberFunction<UIWidget>("ungrabMouse", &W::ungrabMouse);
    g_lua.bindClassMemberFunction<UIWidget>("grabKeyboard", &W::grabKeyboard);
    g_lua.bindClassMemberFunction<UIWidget>("ungrabKeyboard", &W::ungrabKeyboard);
    g_lua.bindClassMemberFunction<UIWidget>("bindRectToParent", &W::bindRectToParent);
    // destroy, destroyChildren, removeChildren and hideChildren each point to their own method and
    // are not interchangeable. isDestroyed is bound below, so a script that still holds a widget
    // can ask before using it.
    g_lua.bindClassMemberFunction<UIWidget>("destroy", &W::destroy);
    g_lua.bindClassMemberFunction<UIWidget>("destroyChildren", &W::destroyChildren);
    g_lua.bindClassMemberFunction<UIWidget>("removeChildren", &W::removeChildren);
    g_lua.bindClassMemberFunction<UIWidget>("hideChildren", &W::hideChildren);
    g_lua.bindClassMemberFunction<UIWidget>("showChildren", &W::showChildren);
    g_lua.bindClassMemberFunction<UIWidget>("setId", &W::setId);
    // Second script name for the method bound just above. Both strings lead to setId, so the two
    // cannot drift apart, and a change to setId reaches callers of either name. Only the setter is
    // doubled: the reader is bound as getId alone.
    g_lua.bindClassMemberFunction<UIWidget>("setWidgetId", &W::setId);
    g_lua.bindClassMemberFunction<UIWidget>("setParent", &W::setParent);
    g_lua.bindClassMemberFunction<UIWidget>("setLayout", &W::setLayout);
    g_lua.bindClassMemberFunction<UIWidget>("setRect", &W::setRect);
    g_lua.bindClassMemberFunction<UIWidget>("setStyle", &W::setStyle);
    g_lua.bindClassMemberFunction<UIWidget>("setStyleFromNode", &W::setStyleFromNode);
    // setEnabled and setDisabled are two methods, and enable and disable are bound separately
    // further down. setVisible likewise stands beside show and hide. A rule added to only one of
    // these methods is not shared by the others unless UIWidget routes them through common code.
    g_lua.bindClassMemberFunction<UIWidget>("setEnabled", &W::setEnabled);
    g_lua.bindClassMemberFunction<UIWidget>("setDisabled", &W::setDisabled);
    g_lua.bindClassMemberFunction<UIWidget>("setVisible", &W::setVisible);
    g_lua.bindClassMemberFunction<UIWidget>("setDisplay", &W::setDisplay);
    g_lua.bindClassMemberFunction<UIWidget>("getDisplay", &W::getDisplay);
    // The cast pins this bind to the overload that returns void and takes const std::string&, so
    // scripts pass the value as text. Any other overload stays out of reach of this name. If the
    // signature changes, for example to std::string_view, the cast stops matching and the build
    // fails here instead of quietly binding a different overload.
    g_lua.bindClassMemberFunction<UIWidget>("setOverflow", static_cast<void (W::*)(const std::string&)>(&W::setOverflow));
    // Bound without a cast, so it has to resolve to one method. Its return type is whatever
    // UIWidget declares and need not be the text the setter accepts; check that before passing a
    // read value back to setOverflow.
    g_lua.bindClassMemberFunction<UIWidget>("getOverflow", &W::getOverflow);
    // The script name differs from the C++ name: scripts call setConditionIf, and the method that
    // runs is setResultConditionIf. Searching the C++ sources for the script name alone will miss
    // the implementation.
    g_lua.bindClassMemberFunction<UIWidget>("setConditionIf", &W::setResultConditionIf);
    // From here to setVirtualOffset each setter has a reader bound later in this function, with an
    // is or get prefix: setPhantom goes with isPhantom, and setAutoRepeatDelay with
    // getAutoRepeatDelay. A new setter in this run should bring its reader along to keep the
    // pairing.
    g_lua.bindClassMemberFunction<UIWidget>("setOn", &W::setOn);
    g_lua.bindClassMemberFunction<UIWidget>("setChecked", &W::setChecked);
    g_lua.bindClassMemberFunction<UIWidget>("setFocusable", &W::setFocusable);
    g_lua.bindClassMemberFunction<UIWidget>("setPhantom", &W::setPhantom);
    g_lua.bindClassMemberFunction<UIWidget>("setDraggable", &W::setDraggable);
    g_lua.bindClassMemberFunction<UIWidget>("setFixedSize", &W::setFixedSize);
    g_lua.bindClassMemberFunction<UIWidget>("setClipping", &W::setClipping);
    g_lua.bindClassMemberFunction<UIWidget>("setLastFocusReason", &W::setLastFocusReason);
    g_lua.bindClassMemberFunction<UIWidget>("setAutoFocusPolicy", &W::setAutoFocusPolicy);
    g_lua.bindClassMemberFunction<UIWidget>("setAutoRepeatDelay", &W::setAutoRepeatDelay);
    g_lua.bindClassMemberFunction<UIWidget>("setVirtualOffset", &W::setVirtualOffset);
    // isVisible and isEffectivelyVisible are separate queries, as are isHidden and
    // isExplicitlyVisible further down. They lead to four different methods, so read them in
    // UIWidget before swapping one for another in a script.
    g_lua.bindClassMemberFunction<UIWidget>("isVisible", &W::isVisible);
    g_lua.bindClassMemberFunction<UIWidget>("isEffectivelyVisible", &W::isEffectivelyVisible);
    g_lua.bindClassMemberFunction<UIWidget>("isChildLocked", &W::isChildLocked);
    g_lua.bindClassMemberFunction<UIWidget>("hasChild", &W::hasChild);
    g_lua.bindClassMemberFunction<UIWidget>("getChildIndex", &W::getChildIndex);
    // Margin, padding and plain rectangles have separate readers, the plain one being getRect
    // further down. The same split returns in the contains and intersects functions, so a test
    // against a rectangle read here should use the variant of the same kind.
    g_lua.bindClassMemberFunction<UIWidget>("getMarginRect", &W::getMarginRect);
    g_lua.bindClassMemberFunction<UIWidget>("getPaddingRect", &W::getPaddingRect);
    g_lua.bindClassMemberFunction<UIWidget>("getChildrenRect", &W::getChildrenRect);
    // Has a yes-or-no companion, hasAnchoredLayout, which is bound near the end of this function
    // rather than beside it.
    g_lua.bindClassMemberFunction<UIWidget>("getAnchoredLayout", &W::getAnchoredLayout);
    g_lua.bindClassMemberFunction<UIWidget>("getAnchors", &W::getAnchors);
    g_lua.bindClassMemberFunction<UIWidget>("getAnchorType", &W::getAnchorType);
    g_lua.bindClassMemberFunction<UIWidget>("getRootParent", &W::getRootParent);
    // Asked of the parent about one of its children. getNextWidget and getPrevWidget, bound much
    // later, are asked of the widget itself.
    g_lua.bindClassMemberFunction<UIWidget>("getChildAfter", &W::getChildAfter);
    g_lua.bindClassMemberFunction<UIWidget>("getChildBefore", &W::getChildBefore);
    // Each way of choosing a child has its own name. The id, position and state lookups also have
    // a recursive single-result form below. The index lookup has no recursive form, and the
    // style-name lookup has only the plural one, recursiveGetChildrenByStyleName.
    g_lua.bindClassMemberFunction<UIWidget>("getChildById", &W::getChildById);
    g_lua.bindClassMemberFunction<UIWidget>("getChildByPos", &W::getChildByPos);
    // No index is shifted by the binding, so the numbering scripts see is the one the UIWidget
    // methods use. insertChild, removeChildByIndex, moveChildToIndex and getChildIndex have to
    // agree with it. Lua lists conventionally count from 1 and C++ containers from 0, which makes
    // this worth checking before any change.
    g_lua.bindClassMemberFunction<UIWidget>("getChildByIndex", &W::getChildByIndex);
    g_lua.bindClassMemberFunction<UIWidget>("getChildByState", &W::getChildByState);
    g_lua.bindClassMemberFunction<UIWidget>("getChildByStyleName", &W::getChildByStyleName);
    g_lua.bindClassMemberFunction<UIWidget>("getNearestChild", &W::getNearestChild);
    // Child and Children in these names mark different methods, not spelling variants.
    // recursiveGetChildByPos and recursiveGetChildrenByPos are both bound, and a script written
    // for one result cannot simply be switched to the plural form.
    g_lua.bindClassMemberFunction<UIWidget>("recursiveGetChildById", &W::recursiveGetChildById);
    g_lua.bindClassMemberFunction<UIWidget>("recursiveGetChildByPos", &W::recursiveGetChildByPos);
    g_lua.bindClassMemberFunction<UIWidget>("recursiveGetChildByState", &W::recursiveGetChildByState);
    g_lua.bindClassMemberFunction<UIWidget>("recursiveGetChildren", &W::recursiveGetChildren);
    g_lua.bindClassMemberFunction<UIWidget>("recursiveGetChildrenByPos", &W::recursiveGetChildrenByPos);
    g_lua.bindClassMemberFunction<UIWidget>("recursiveGetChildrenByMarginPos", &W::recursiveGetChildrenByMarginPos);
    g_lua.bindClassMemberFunction<UIWidget>("recursiveGetChildrenByState", &W::recursiveGetChildrenByState);
    g_lua.bindClassMemberFunction<UIWidget>("recursiveGetChildrenByStyleName", &W::recursiveGetChildrenByStyleName);
    // Unlike the lookups above, the name says Widget and not Child, and the method is bound on its
    // own with no variants by position, state or style.
    g_lua.bindClassMemberFunction<UIWidget>("backwardsGetWidgetById", &W::backwardsGetWidgetById);
    // resize, move and rotate stand beside setSize, setPosition and setRotation, which are bound
    // later. They are different member pointers, so compare the method bodies before treating a
    // pair as equivalent.
    g_lua.bindClassMemberFunction<UIWidget>("resize", &W::resize);
    g_lua.bindClassMemberFunction<UIWidget>("move", &W::move);
    g_lua.bindClassMemberFunction<UIWidget>("rotate", &W::rotate);
    g_lua.bindClassMemberFunction<UIWidget>("hide", &W::hide);
    g_lua.bindClassMemberFunction<UIWidget>("show", &W::show);
    g_lua.bindClassMemberFunction<UIWidget>("disable", &W::disable);
    g_lua.bindClassMemberFunction<UIWidget>("enable", &W::enable);
    // The run of is functions from here to isTextWrap reads state and has no setter mixed in.
    // Several answers, such as isHovered and isPressed, have no matching setter in this list, so
    // scripts can observe those states but not assign them through these bindings.
    g_lua.bindClassMemberFunction<UIWidget>("isActive", &W::isActive);
    g_lua.bindClassMemberFunction<UIWidget>("isEnabled", &W::isEnabled);
    g_lua.bindClassMemberFunction<UIWidget>("isDisabled", &W::isDisabled);
    g_lua.bindClassMemberFunction<UIWidget>("isFocused", &W::isFocused);
    g_lua.bindClassMemberFunction<UIWidget>("isHovered", &W::isHovered);
    g_lua.bindClassMemberFunction<UIWidget>("isChildHovered", &W::isChildHovered);
    g_lua.bindClassMemberFunction<UIWidget>("isPressed", &W::isPressed);
    g_lua.bindClassMemberFunction<UIWidget>("isFirst", &W::isFirst);
    g_lua.bindClassMemberFunction<UIWidget>("isMiddle", &W::isMiddle);
    g_lua.bindClassMemberFunction<UIWidget>("isLast", &W::isLast);
    g_lua.bindClassMemberFunction<UIWidget>("isAlternate", &W::isAlternate);
    g_lua.bindClassMemberFunction<UIWidget>("isChecked", &W::isChecked);
    g_lua.bindClassMemberFunction<UIWidget>("isOn", &W::isOn);
    g_lua.bindClassMemberFunction<UIWidget>("isDragging", &W::isDragging);
    g_lua.bindClassMemberFunction<UIWidget>("isHidden", &W::isHidden);
    // The two Explicitly queries are bound in addition to isEnabled and isVisible and lead to
    // methods of their own. Scripts can therefore tell apart answers that a single flag would
    // merge, provided UIWidget keeps the methods distinct.
    g_lua.bindClassMemberFunction<UIWidget>("isExplicitlyEnabled", &W::isExplicitlyEnabled);
    g_lua.bindClassMemberFunction<UIWidget>("isExplicitlyVisible", &W::isExplicitlyVisible);
    g_lua.bindClassMemberFunction<UIWidget>("isFocusable", &W::isFocusable);
    g_lua.bindClassMemberFunction<UIWidget>("isPhantom", &W::isPhantom);
    g_lua.bindClassMemberFunction<UIWidget>("isDraggable", &W::isDraggable);
    g_lua.bindClassMemberFunction<UIWidget>("isFixedSize", &W::isFixedSize);
    g_lua.bindClassMemberFunction<UIWidget>("isClipping", &W::isClipping);
    g_lua.bindClassMemberFunction<UIWidget>("isDestroyed", &W::isDestroyed);
    g_lua.bindClassMemberFunction<UIWidget>("isFirstOnStyle", &W::isFirstOnStyle);
    g_lua.bindClassMemberFunction<UIWidget>("isTextWrap", &W::isTextWrap);
    g_lua.bindClassMemberFunction<UIWidget>("hasChildren", &W::hasChildren);
    // Three point tests, for margin, padding and the plain rectangle, followed by three intersects
    // tests in a different order: plain, margin, padding. Take care when copying lines between the
    // two groups, because a mismatched name and pointer would still compile.
    g_lua.bindClassMemberFunction<UIWidget>("containsMarginPoint", &W::containsMarginPoint);
    g_lua.bindClassMemberFunction<UIWidget>("containsPaddingPoint", &W::containsPaddingPoint);
    g_lua.bindClassMemberFunction<UIWidget>("containsPoint", &W::containsPoint);
    g_lua.bindClassMemberFunction<UIWidget>("intersects", &W::intersects);
    g_lua.bindClassMemberFunction<UIWidget>("intersectsMargin", &W::intersectsMargin);
    g_lua.bindClassMemberFunction<UIWidget>("intersectsPadding", &W::intersectsPadding);
    g_lua.bindClassMemberFunction<UIWidget>("getId", &W::getId);
    g_lua.bindClassMemberFunction<UIWidget>("getSource", &W::getSource);
    g_lua.bindClassMemberFunction<UIWidget>("getParent", &W::getParent);
    g_lua.bindClassMemberFunction<UIWidget>("getFocusedChild", &W::getFocusedChild);
    g_lua.bindClassMemberFunction<UIWidget>("getHoveredChild", &W::getHoveredChild);
    // getChildren and getReverseChildren are two methods, so the order is chosen by name.
    // getFirstChild, getLastChild and getChildCount serve scripts that need only an end or the
    // number and not the whole list.
    g_lua.bindClassMemberFunction<UIWidget>("getChildren", &W::getChildren);
    g_lua.bindClassMemberFunction<UIWidget>("getReverseChildren", &W::getReverseChildren);
    g_lua.bindClassMemberFunction<UIWidget>("getFirstChild", &W::getFirstChild);
    g_lua.bindClassMemberFunction<UIWidget>("getLastChild", &W::getLastChild);
    g_lua.bindClassMemberFunction<UIWidget>("getLayout", &W::getLayout);
    g_lua.bindClassMemberFunction<UIWidget>("getStyle", &W::getStyle);
    g_lua.bindClassMemberFunction<UIWidget>("getChildCount", &W::getChildCount);
    g_lua.bindClassMemberFunction<UIWidget>("getLastFocusReason", &W::getLastFocusReason);
    g_lua.bindClassMemberFunction<UIWidget>("getAutoFocusPolicy", &W::getAutoFocusPolicy);
    g_lua.bindClassMemberFunction<UIWidget>("getAutoRepeatDelay", &W::getAutoRepeatDelay);
    g_lua.bindClassMemberFunction<UIWidget>("getVirtualOffset", &W::getVirtualOffset);
    g_lua.bindClassMemberFunction<UIWidget>("getStyleName", &W::getStyleName);
    g_lua.bindClassMemberFunction<UIWidget>("getLastClickPosition", &W::getLastClickPosition);
    // Position and size can be set by single axis here or together through setSize, setPosition
    // and setRect. Each has its own pointer, so any clamping or layout update belongs in UIWidget,
    // where all of these routes can share it, and not in this table.
    g_lua.bindClassMemberFunction<UIWidget>("setX", &W::setX);
    g_lua.bindClassMemberFunction<UIWidget>("setY", &W::setY);
    g_lua.bindClassMemberFunction<UIWidget>("setWidth", &W::setWidth);
    g_lua.bindClassMemberFunction<UIWidget>("setHeight", &W::setHeight);
    g_lua.bindClassMemberFunction<UIWidget>("setSize", &W::setSize);
    // Minimum and maximum limits are offered per axis and as a pair, and the readers further down
    // mirror the same six names. Adding a limit means adding both sides.
    g_lua.bindClassMemberFunction<UIWidget>("setMinWidth", &W::setMinWidth);
    g_lua.bindClassMemberFunction<UIWidget>("setMaxWidth", &W::setMaxWidth);
    g_lua.bindClassMemberFunction<UIWidget>("setMinHeight", &W::setMinHeight);
    g_lua.bindClassMemberFunction<UIWidget>("setMaxHeight", &W::setMaxHeight);
    g_lua.bindClassMemberFunction<UIWidget>("setMinSize", &W::setMinSize);
    g_lua.bindClassMemberFunction<UIWidget>("setMaxSize", &W::setMaxSize);
    g_lua.bindClassMemberFunction<UIWidget>("setPosition", &W::setPosition);
    g_lua.bindClassMemberFunction<UIWidget>("setColor", &W::setColor);
    g_lua.bindClassMemberFunction<UIWidget>("setBackgroundColor", &W::setBackgroundColor);
    // Background, icon and image repeat one naming scheme for offset, width, height, size and
    // rectangle. A script helper that assembles names from a prefix and a suffix relies on that
    // regularity, so a new suffix is best added to all three.
    g_lua.bindClassMemberFunction<UIWidget>("setBackgroundOffsetX", &W::setBackgroundOffsetX);
    g_lua.bindClassMemberFunction<UIWidget>("setBackgroundOffsetY", &W::setBackgroundOffsetY);
    g_lua.bindClassMemberFunction<UIWidget>("setBackgroundOffset", &W::setBackgroundOffset);
    g_lua.bindClassMemberFunction<UIWidget>("setBackgroundWidth", &W::setBackgroundWidth);
    g_lua.bindClassMemberFunction<UIWidget>("setBackgroundHeight", &W::setBackgroundHeight);
    g_lua.bindClassMemberFunction<UIWidget>("setBackgroundSize", &W::setBackgroundSize);
    g_lua.bindClassMemberFunction<UIWidget>("setBackgroundRect", &W::setBackgroundRect);
    // Sets the icon itself, while the calls below adjust its colour, placement and clip. Those
    // properties can be read back with getters of the same suffix; the icon source has no reader
    // in this function, unlike the image, which has getImageSource.
    g_lua.bindClassMemberFunction<UIWidget>("setIcon", &W::setIcon);
    g_lua.bindClassMemberFunction<UIWidget>("setIconColor", &W::setIconColor);
    g_lua.bindClassMemberFunction<UIWidget>("setIconOffsetX", &W::setIconOffsetX);
    g_lua.bindClassMemberFunction<UIWidget>("setIconOffsetY", &W::setIconOffsetY);
    g_lua.bindClassMemberFunction<UIWidget>("setIconOffset", &W::setIconOffset);
    g_lua.bindClassMemberFunction<UIWidget>("setIconWidth", &W::setIconWidth);
    g_lua.bindClassMemberFunction<UIWidget>("setIconHeight", &W::setIconHeight);
    g_lua.bindClassMemberFunction<UIWidget>("setIconSize", &W::setIconSize);
    g_lua.bindClassMemberFunction<UIWidget>("setIconRect", &W::setIconRect);
    g_lua.bindClassMemberFunction<UIWidget>("setIconClip", &W::setIconClip);
    g_lua.bindClassMemberFunction<UIWidget>("setIconAlign", &W::setIconAlign);
    // Setters put the side last, as in setBorderWidthTop, but the readers bound later put it in
    // the middle, as in getBorderTopWidth. Colours follow the same pattern: setBorderColorLeft is
    // read with getBorderLeftColor. Replacing set with get in a name does not work for single
    // sides.
    g_lua.bindClassMemberFunction<UIWidget>("setBorderWidth", &W::setBorderWidth);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderWidthTop", &W::setBorderWidthTop);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderWidthRight", &W::setBorderWidthRight);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderWidthBottom", &W::setBorderWidthBottom);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderWidthLeft", &W::setBorderWidthLeft);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderColor", &W::setBorderColor);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderColorTop", &W::setBorderColorTop);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderColorRight", &W::setBorderColorRight);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderColorBottom", &W::setBorderColorBottom);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderColorLeft", &W::setBorderColorLeft);
    // The whole-margin, horizontal and vertical setters have no reader of their own. To read a
    // margin back, scripts use the four side getters; after a change to the horizontal margin, for
    // example, they ask getMarginLeft and getMarginRight.
    g_lua.bindClassMemberFunction<UIWidget>("setMargin", &W::setMargin);
    g_lua.bindClassMemberFunction<UIWidget>("setMarginHorizontal", &W::setMarginHorizontal);
    g_lua.bindClassMemberFunction<UIWidget>("setMarginVertical", &W::setMarginVertical);
    g_lua.bindClassMemberFunction<UIWidget>("setMarginTop", &W::setMarginTop);
    g_lua.bindClassMemberFunction<UIWidget>("setMarginRight", &W::setMarginRight);
    g_lua.bindClassMemberFunction<UIWidget>("setMarginBottom", &W::setMarginBottom);
    g_lua.bindClassMemberFunction<UIWidget>("setMarginLeft", &W::setMarginLeft);
    // Padding copies the margin scheme exactly: three combined setters, four single-side setters,
    // and readers for single sides only.
    g_lua.bindClassMemberFunction<UIWidget>("setPadding", &W::setPadding);
    g_lua.bindClassMemberFunction<UIWidget>("setPaddingHorizontal", &W::setPaddingHorizontal);
    g_lua.bindClassMemberFunction<UIWidget>("setPaddingVertical", &W::setPaddingVertical);
    g_lua.bindClassMemberFunction<UIWidget>("setPaddingTop", &W::setPaddingTop);
    g_lua.bindClassMemberFunction<UIWidget>("setPaddingRight", &W::setPaddingRight);
    g_lua.bindClassMemberFunction<UIWidget>("setPaddingBottom", &W::setPaddingBottom);
    g_lua.bindClassMemberFunction<UIWidget>("setPaddingLeft", &W::setPaddingLeft);
    g_lua.bindClassMemberFunction<UIWidget>("setOpacity", &W::setOpacity);
    g_lua.bindClassMemberFunction<UIWidget>("setRotation", &W::setRotation);
    // setTop, setBottom, setRight and setLeft are separate from the margin setters of similar name
    // and from the anchor calls. No getTop or getLeft is bound here, so scripts read the resulting
    // place through getPosition or getRect.
    g_lua.bindClassMemberFunction<UIWidget>("setTop", &W::setTop);
    g_lua.bindClassMemberFunction<UIWidget>("setBottom", &W::setBottom);
    g_lua.bindClassMemberFunction<UIWidget>("setRight", &W::setRight);
    g_lua.bindClassMemberFunction<UIWidget>("setLeft", &W::setLeft);
    g_lua.bindClassMemberFunction<UIWidget>("setPlacement", &W::setPlacement);
    // From here to getRotation come the readers, largely in the order of the setters above, which
    // makes a missing pair easy to spot. getCenter is an exception with no setter; centerIn is a
    // different method, bound with the anchor calls.
    g_lua.bindClassMemberFunction<UIWidget>("getX", &W::getX);
    g_lua.bindClassMemberFunction<UIWidget>("getY", &W::getY);
    g_lua.bindClassMemberFunction<UIWidget>("getPosition", &W::getPosition);
    g_lua.bindClassMemberFunction<UIWidget>("getCenter", &W::getCenter);
    g_lua.bindClassMemberFunction<UIWidget>("getWidth", &W::getWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getHeight", &W::getHeight);
    g_lua.bindClassMemberFunction<UIWidget>("getSize", &W::getSize);
    g_lua.bindClassMemberFunction<UIWidget>("getRect", &W::getRect);
    g_lua.bindClassMemberFunction<UIWidget>("getMinWidth", &W::getMinWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getMaxWidth", &W::getMaxWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getMinHeight", &W::getMinHeight);
    g_lua.bindClassMemberFunction<UIWidget>("getMaxHeight", &W::getMaxHeight);
    g_lua.bindClassMemberFunction<UIWidget>("getMinSize", &W::getMinSize);
    g_lua.bindClassMemberFunction<UIWidget>("getMaxSize", &W::getMaxSize);
    g_lua.bindClassMemberFunction<UIWidget>("getColor", &W::getColor);
    g_lua.bindClassMemberFunction<UIWidget>("getBackgroundColor", &W::getBackgroundColor);
    g_lua.bindClassMemberFunction<UIWidget>("getBackgroundOffsetX", &W::getBackgroundOffsetX);
    g_lua.bindClassMemberFunction<UIWidget>("getBackgroundOffsetY", &W::getBackgroundOffsetY);
    g_lua.bindClassMemberFunction<UIWidget>("getBackgroundOffset", &W::getBackgroundOffset);
    g_lua.bindClassMemberFunction<UIWidget>("getBackgroundWidth", &W::getBackgroundWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getBackgroundHeight", &W::getBackgroundHeight);
    g_lua.bindClassMemberFunction<UIWidget>("getBackgroundSize", &W::getBackgroundSize);
    g_lua.bindClassMemberFunction<UIWidget>("getBackgroundRect", &W::getBackgroundRect);
    g_lua.bindClassMemberFunction<UIWidget>("getIconColor", &W::getIconColor);
    g_lua.bindClassMemberFunction<UIWidget>("getIconOffsetX", &W::getIconOffsetX);
    g_lua.bindClassMemberFunction<UIWidget>("getIconOffsetY", &W::getIconOffsetY);
    g_lua.bindClassMemberFunction<UIWidget>("getIconOffset", &W::getIconOffset);
    g_lua.bindClassMemberFunction<UIWidget>("getIconWidth", &W::getIconWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getIconHeight", &W::getIconHeight);
    g_lua.bindClassMemberFunction<UIWidget>("getIconSize", &W::getIconSize);
    g_lua.bindClassMemberFunction<UIWidget>("getIconRect", &W::getIconRect);
    g_lua.bindClassMemberFunction<UIWidget>("getIconClip", &W::getIconClip);
    g_lua.bindClassMemberFunction<UIWidget>("getIconAlign", &W::getIconAlign);
    // Reader names carry the side before the property, the reverse of the setters. Scripts rely on
    // the spelling, so making the two sets uniform would mean adding names, not renaming these.
    g_lua.bindClassMemberFunction<UIWidget>("getBorderTopColor", &W::getBorderTopColor);
    g_lua.bindClassMemberFunction<UIWidget>("getBorderRightColor", &W::getBorderRightColor);
    g_lua.bindClassMemberFunction<UIWidget>("getBorderBottomColor", &W::getBorderBottomColor);
    g_lua.bindClassMemberFunction<UIWidget>("getBorderLeftColor", &W::getBorderLeftColor);
    g_lua.bindClassMemberFunction<UIWidget>("getBorderTopWidth", &W::getBorderTopWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getBorderRightWidth", &W::getBorderRightWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getBorderBottomWidth", &W::getBorderBottomWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getBorderLeftWidth", &W::getBorderLeftWidth);
    // Sits between the border and margin readers, away from the other image readers. Its setter,
    // setImageSource, opens the image group further down.
    g_lua.bindClassMemberFunction<UIWidget>("getImageSource", &W::getImageSource);
    g_lua.bindClassMemberFunction<UIWidget>("getMarginTop", &W::getMarginTop);
    g_lua.bindClassMemberFunction<UIWidget>("getMarginRight", &W::getMarginRight);
    g_lua.bindClassMemberFunction<UIWidget>("getMarginBottom", &W::getMarginBottom);
    g_lua.bindClassMemberFunction<UIWidget>("getMarginLeft", &W::getMarginLeft);
    g_lua.bindClassMemberFunction<UIWidget>("getPaddingTop", &W::getPaddingTop);
    g_lua.bindClassMemberFunction<UIWidget>("getPaddingRight", &W::getPaddingRight);
    g_lua.bindClassMemberFunction<UIWidget>("getPaddingBottom", &W::getPaddingBottom);
    g_lua.bindClassMemberFunction<UIWidget>("getPaddingLeft", &W::getPaddingLeft);
    g_lua.bindClassMemberFunction<UIWidget>("getOpacity", &W::getOpacity);
    g_lua.bindClassMemberFunction<UIWidget>("getRotation", &W::getRotation);
    // Starts the image group, which has the same offset, size and rectangle calls as background
    // and icon, plus scaling, smoothing and border options that those two lack.
    g_lua.bindClassMemberFunction<UIWidget>("setImageSource", &W::setImageSource);
    g_lua.bindClassMemberFunction<UIWidget>("setImageClip", &W::setImageClip);
    g_lua.bindClassMemberFunction<UIWidget>("setImageOffsetX", &W::setImageOffsetX);
    g_lua.bindClassMemberFunction<UIWidget>("setImageOffsetY", &W::setImageOffsetY);
    g_lua.bindClassMemberFunction<UIWidget>("setImageOffset", &W::setImageOffset);
    g_lua.bindClassMemberFunction<UIWidget>("setImageWidth", &W::setImageWidth);
    g_lua.bindClassMemberFunction<UIWidget>("setImageHeight", &W::setImageHeight);
    g_lua.bindClassMemberFunction<UIWidget>("setImageSize", &W::setImageSize);
    g_lua.bindClassMemberFunction<UIWidget>("setImageRect", &W::setImageRect);
    g_lua.bindClassMemberFunction<UIWidget>("setImageColor", &W::setImageColor);
    g_lua.bindClassMemberFunction<UIWidget>("setImageFixedRatio", &W::setImageFixedRatio);
    // The one flag in this group without a reader: fixed ratio, smooth and auto-resize each have
    // an is function below, but repeated does not.
    g_lua.bindClassMemberFunction<UIWidget>("setImageRepeated", &W::setImageRepeated);
    g_lua.bindClassMemberFunction<UIWidget>("setImageSmooth", &W::setImageSmooth);
    g_lua.bindClassMemberFunction<UIWidget>("setImageAutoResize", &W::setImageAutoResize);
    g_lua.bindClassMemberFunction<UIWidget>("setImageBorderTop", &W::setImageBorderTop);
    g_lua.bindClassMemberFunction<UIWidget>("setImageBorderRight", &W::setImageBorderRight);
    g_lua.bindClassMemberFunction<UIWidget>("setImageBorderBottom", &W::setImageBorderBottom);
    g_lua.bindClassMemberFunction<UIWidget>("setImageBorderLeft", &W::setImageBorderLeft);
    // Sets the border through one call, but reading is by side only, with getImageBorderTop and
    // its three siblings. These values belong to the image and are separate from the widget border
    // set with setBorderWidth.
    g_lua.bindClassMemberFunction<UIWidget>("setImageBorder", &W::setImageBorder);
    g_lua.bindClassMemberFunction<UIWidget>("getImageClip", &W::getImageClip);
    g_lua.bindClassMemberFunction<UIWidget>("getImageOffsetX", &W::getImageOffsetX);
    g_lua.bindClassMemberFunction<UIWidget>("getImageOffsetY", &W::getImageOffsetY);
    g_lua.bindClassMemberFunction<UIWidget>("getImageOffset", &W::getImageOffset);
    g_lua.bindClassMemberFunction<UIWidget>("getImageWidth", &W::getImageWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getImageHeight", &W::getImageHeight);
    g_lua.bindClassMemberFunction<UIWidget>("getImageSize", &W::getImageSize);
    g_lua.bindClassMemberFunction<UIWidget>("getImageRect", &W::getImageRect);
    g_lua.bindClassMemberFunction<UIWidget>("getImageColor", &W::getImageColor);
    g_lua.bindClassMemberFunction<UIWidget>("isImageFixedRatio", &W::isImageFixedRatio);
    g_lua.bindClassMemberFunction<UIWidget>("isImageSmooth", &W::isImageSmooth);
    g_lua.bindClassMemberFunction<UIWidget>("isImageAutoResize", &W::isImageAutoResize);
    g_lua.bindClassMemberFunction<UIWidget>("getImageBorderTop", &W::getImageBorderTop);
    g_lua.bindClassMemberFunction<UIWidget>("getImageBorderRight", &W::getImageBorderRight);
    g_lua.bindClassMemberFunction<UIWidget>("getImageBorderBottom", &W::getImageBorderBottom);
    g_lua.bindClassMemberFunction<UIWidget>("getImageBorderLeft", &W::getImageBorderLeft);
    // Reports the texture's dimensions, not the drawn size returned by getImageWidth and
    // getImageHeight. There is no setter, because scripts change the texture only through the
    // image calls above.
    g_lua.bindClassMemberFunction<UIWidget>("getImageTextureWidth", &W::getImageTextureWidth);
    g_lua.bindClassMemberFunction<UIWidget>("getImageTextureHeight", &W::getImageTextureHeight);
    // Called on demand, whereas the setTextAutoResize family below switches a behaviour on or off.
    // A script that needs a single adjustment can use this one without changing those settings.
    g_lua.bindClassMemberFunction<UIWidget>("resizeToText", &W::resizeToText);
    g_lua.bindClassMemberFunction<UIWidget>("clearText", &W::clearText);
    g_lua.bindClassMemberFunction<UIWidget>("setText", &W::setText);
    // A separate method from setText. The readers bound below are getText and getDrawText, also
    // two methods, so a script that compares text with what it set should know which of the two it
    // is asking.
    g_lua.bindClassMemberFunction<UIWidget>("setColoredText", &W::setColoredText);
    g_lua.bindClassMemberFunction<UIWidget>("setTextAlign", &W::setTextAlign);
    g_lua.bindClassMemberFunction<UIWidget>("setTextOffset", &W::setTextOffset);
    g_lua.bindClassMemberFunction<UIWidget>("setTextWrap", &W::setTextWrap);
    // General, vertical and horizontal auto-resize are three methods and none of them has a reader
    // in this list. A script that has to restore the earlier setting must remember it itself.
    g_lua.bindClassMemberFunction<UIWidget>("setTextAutoResize", &W::setTextAutoResize);
    g_lua.bindClassMemberFunction<UIWidget>("setTextVerticalAutoResize", &W::setTextVerticalAutoResize);
    g_lua.bindClassMemberFunction<UIWidget>("setTextHorizontalAutoResize", &W::setTextHorizontalAutoResize);
    // Font, font scale, TrueType font and stroke are set through separate methods. Only the font
    // is read back here, with getFont.
    g_lua.bindClassMemberFunction<UIWidget>("setFont", &W::setFont);
    g_lua.bindClassMemberFunction<UIWidget>("setFontScale", &W::setFontScale);
    g_lua.bindClassMemberFunction<UIWidget>("setTTFFont", &W::setTTFFont);
    g_lua.bindClassMemberFunction<UIWidget>("setStroke", &W::setStroke);
    // Scripts can set a shader and ask through hasShader whether there is one, but no bind here
    // returns which shader it is.
    g_lua.bindClassMemberFunction<UIWidget>("setShader", &W::setShader);
    g_lua.bindClassMemberFunction<UIWidget>("getText", &W::getText);
    g_lua.bindClassMemberFunction<UIWidget>("getDrawText", &W::getDrawText);
    g_lua.bindClassMemberFunction<UIWidget>("getTextAlign", &W::getTextAlign);
    g_lua.bindClassMemberFunction<UIWidget>("getTextOffset", &W::getTextOffset);
    g_lua.bindClassMemberFunction<UIWidget>("getFont", &W::getFont);
    g_lua.bindClassMemberFunction<UIWidget>("getTextSize", &W::getTextSize);
    g_lua.bindClassMemberFunction<UIWidget>("hasShader", &W::hasShader);
    // No matching enable call is bound beside it. The name says the effect is temporary, so its
    // end is decided inside UIWidget and not by a second call from the script.
    g_lua.bindClassMemberFunction<UIWidget>("disableUpdateTemporarily", &W::disableUpdateTemporarily);
    g_lua.bindClassMemberFunction<UIWidget>("getNextWidget", &W::getNextWidget);
    g_lua.bindClassMemberFunction<UIWidget>("getPrevWidget", &W::getPrevWidget);
    g_lua.bindClassMemberFunction<UIWidget>("hasAnchoredLayout", &W::hasAnchoredLayout);
    g_lua.bindClassMemberFunction<UIWidget>("isOnHtml", &W::isOnHtml);
    // append, prepend, insert, html and remove are methods of their own, despite names close to
    // addChild, insertChild, removeChild and destroy. Pick by the method's body in UIWidget, since
    // calls in the two sets can differ in what they expect.
    g_lua.bindClassMemberFunction<UIWidget>("append", &W::append);
    g_lua.bindClassMemberFunction<UIWidget>("prepend", &W::prepend);
    g_lua.bindClassMemberFunction<UIWidget>("insert", &W::insert);
    g_lua.bindClassMemberFunction<UIWidget>("html", &W::html);
    g_lua.bindClassMemberFunction<UIWidget>("remove", &W::remove);
    // Separate from getId, and bound without a setter: setId and setWidgetId both lead to the
    // widget id and not to this value.
    g_lua.bindClassMemberFunction<UIWidget>("getHtmlId", &W::getHtmlId);
    // Background, image, icon, text and border each have their own draw-order setter and no reader
    // here. A new drawable part of a widget needs a sixth line in this run to be orderable from
    // scripts.
    g_lua.bindClassMemberFunction<UIWidget>("setBackgroundDrawOrder", &W::setBackgroundDrawOrder);
    g_lua.bindClassMemberFunction<UIWidget>("setImageDrawOrder", &W::setImageDrawOrder);
    g_lua.bindClassMemberFunction<UIWidget>("setIconDrawOrder", &W::setIconDrawOrder);
    g_lua.bindClassMemberFunction<UIWidget>("setTextDrawOrder", &W::setTextDrawOrder);
    g_lua.bindClassMemberFunction<UIWidget>("setBorderDrawOrder", &W::setBorderDrawOrder);
    // The plural and singular forms are two methods, in the style of the familiar DOM functions.
    // They take a selector, in contrast to the recursive lookups above, which are split by name
    // into id, position, state and style.
    g_lua.bindClassMemberFunction<UIWidget>("querySelectorAll", &W::querySelectorAll);
    g_lua.bindClassMemberFunction<UIWidget>("querySelector", &W::querySelector);
    g_lua.bindClassMemberFunction<UIWidget>("getTextByPos", &W::getTextByPos);
    // Set, remove and has form a complete set on one widget. Changing how a listener is identified
    // means changing all three together, or scripts could set a listener that they can no longer
    // find or remove.
    g_lua.bindClassMemberFunction<UIWidget>("setEventListener", &W::setEventListener);
    g_lua.bindClassMemberFunction<UIWidget>("removeEventListener", &W::removeEventListener);
    g_lua.bindClassMemberFunction<UIWidget>("hasEventListener", &W::hasEventListener);
    // These two concern the widget's text and are unrelated in name and binding to setOverflow,
    // which takes a string through the cast overload. Neither has a reader here.
    g_lua.bindClassMemberFunction<UIWidget>("setTextOverflowLength", &W::setTextOverflowLength);
    g_lua.bindClassMemberFunction<UIWidget>("setTextOverflowCharacter", &W::setTextOverflowCharacter);
}

// Registers the layout tree base first: UILayout, then UIBoxLayout with its vertical and
// horizontal forms, then the grid and anchor layouts directly under UILayout. Keep a new layout
// below the class it names as base.
void registerLayouts()
{
    // No create is bound for UILayout or UIBoxLayout, so scripts build one of the four concrete
    // layouts and use these functions through the named base. For example, update called on a
    // vertical layout belongs two levels up, past UIBoxLayout.
    g_lua.registerClass<UILayout>();
    g_lua.bindClassMemberFunction<UILayout>("update", &UILayout::update);
    g_lua.bindClassMemberFunction<UILayout>("updateLater", &UILayout::updateLater);
    g_lua.bindClassMemberFunction<UILayout>("applyStyle", &UILayout::applyStyle);
    g_lua.bindClassMemberFunction<UILayout>("addWidget", &UILayout::addWidget);
    g_lua.bindClassMemberFunction<UILayout>("removeWidget", &UILayout::removeWidget);
    // The pair lets a script hold back layout work around a batch of changes, and isUpdateDisabled
    // below reports the state. isUpdating is a different question, about an update in progress.
    g_lua.bindClassMemberFunction<UILayout>("disableUpdates", &UILayout::disableUpdates);
    g_lua.bindClassMemberFunction<UILayout>("enableUpdates", &UILayout::enableUpdates);
    g_lua.bindClassMemberFunction<UILayout>("setParent", &UILayout::setParent);
    g_lua.bindClassMemberFunction<UILayout>("getParentWidget", &UILayout::getParentWidget);
    g_lua.bindClassMemberFunction<UILayout>("isUpdateDisabled", &UILayout::isUpdateDisabled);
    g_lua.bindClassMemberFunction<UILayout>("isUpdating", &UILayout::isUpdating);
    // The type queries are bound on the base, so a script holding some layout, for instance from
    // getLayout on a widget, can ask what kind it is before calling functions that only one kind
    // has.
    g_lua.bindClassMemberFunction<UILayout>("isUIAnchorLayout", &UILayout::isUIAnchorLayout);
    g_lua.bindClassMemberFunction<UILayout>("isUIBoxLayout", &UILayout::isUIBoxLayout);
    g_lua.bindClassMemberFunction<UILayout>("isUIHorizontalLayout", &UILayout::isUIHorizontalLayout);
    g_lua.bindClassMemberFunction<UILayout>("isUIVerticalLayout", &UILayout::isUIVerticalLayout);
    g_lua.bindClassMemberFunction<UILayout>("isUIGridLayout", &UILayout::isUIGridLayout);

    // Holds what the vertical and horizontal layouts share. Their own blocks therefore bind only
    // alignment and create, and setSpacing is not repeated there.
    g_lua.registerClass<UIBoxLayout, UILayout>();
    g_lua.bindClassMemberFunction<UIBoxLayout>("setSpacing", &UIBoxLayout::setSpacing);
    g_lua.bindClassMemberFunction<UIBoxLayout>("setFitChildren", &UIBoxLayout::setFitChildren);

    g_lua.registerClass<UIVerticalLayout, UIBoxLayout>();
    // make_shared is a template whose address cannot be bound like a member function, so a small
    // lambda fixes the type and the parameter. The parent widget is passed to the constructor, and
    // the result is returned in a std::shared_ptr.
    g_lua.bindClassStaticFunction<UIVerticalLayout>("create", [](const UIWidgetPtr& parent) { return std::make_shared<UIVerticalLayout>(parent); });
    g_lua.bindClassMemberFunction<UIVerticalLayout>("setAlignBottom", &UIVerticalLayout::setAlignBottom);
    g_lua.bindClassMemberFunction<UIVerticalLayout>("isAlignBottom", &UIVerticalLayout::isAlignBottom);

    g_lua.registerClass<UIHorizontalLayout, UIBoxLayout>();
    g_lua.bindClassStaticFunction<UIHorizontalLayout>("create",
                                                      [](const UIWidgetPtr& parent) { return std::make_shared<UIHorizontalLayout>(parent); });
    // Counterpart of setAlignBottom on the vertical layout. Only the vertical layout also binds a
    // reader, isAlignBottom.
    g_lua.bindClassMemberFunction<UIHorizontalLayout>("setAlignRight", &UIHorizontalLayout::setAlignRight);

    g_lua.registerClass<UIGridLayout, UILayout>();
    g_lua.bindClassStaticFunction<UIGridLayout>("create", [](const UIWidgetPtr& parent) { return std::make_shared<UIGridLayout>(parent); });
    // Cell size can be given whole or by width and height, but it is read back only whole, through
    // getCellSize.
    g_lua.bindClassMemberFunction<UIGridLayout>("setCellSize", &UIGridLayout::setCellSize);
    g_lua.bindClassMemberFunction<UIGridLayout>("setCellWidth", &UIGridLayout::setCellWidth);
    g_lua.bindClassMemberFunction<UIGridLayout>("setCellHeight", &UIGridLayout::setCellHeight);
    g_lua.bindClassMemberFunction<UIGridLayout>("setCellSpacing", &UIGridLayout::setCellSpacing);
    g_lua.bindClassMemberFunction<UIGridLayout>("setFlow", &UIGridLayout::setFlow);
    // The grid counts columns and lines, not rows, in both setters and readers, so a script
    // looking for a rows function will find it under Lines.
    g_lua.bindClassMemberFunction<UIGridLayout>("setNumColumns", &UIGridLayout::setNumColumns);
    g_lua.bindClassMemberFunction<UIGridLayout>("setNumLines", &UIGridLayout::setNumLines);
    g_lua.bindClassMemberFunction<UIGridLayout>("getNumColumns", &UIGridLayout::getNumColumns);
    g_lua.bindClassMemberFunction<UIGridLayout>("getNumLines", &UIGridLayout::getNumLines);
    g_lua.bindClassMemberFunction<UIGridLayout>("getCellSize", &UIGridLayout::getCellSize);
    g_lua.bindClassMemberFunction<UIGridLayout>("getCellSpacing", &UIGridLayout::getCellSpacing);
    // The same name is already bound on UILayout. This line binds it again on the derived class,
    // with a pointer named through UIGridLayout; the other layouts rely on the base binding alone.
    g_lua.bindClassMemberFunction<UIGridLayout>("isUIGridLayout", &UIGridLayout::isUIGridLayout);

    g_lua.registerClass<UIAnchorLayout, UILayout>();
    g_lua.bindClassStaticFunction<UIAnchorLayout>("create", [](const UIWidgetPtr& parent) { return std::make_shared<UIAnchorLayout>(parent); });
    // Removes anchors through the layout object. From a widget, the nearest calls are removeAnchor
    // and breakAnchors, bound in registerWidget.
    g_lua.bindClassMemberFunction<UIAnchorLayout>("removeAnchors", &UIAnchorLayout::removeAnchors);
    g_lua.bindClassMemberFunction<UIAnchorLayout>("centerIn", &UIAnchorLayout::centerIn);
    g_lua.bindClassMemberFunction<UIAnchorLayout>("fill", &UIAnchorLayout::fill);
}

// Adds only what an editable text field has beyond a widget. Text, font and colour calls come from
// UIWidget, named as the base, so registerWidget has to run first. The alias T stands for
// UITextEdit in the member pointers, while the template argument is written out in full.
void registerTextEdit()
{
    using T = UITextEdit;
    g_lua.registerClass<UITextEdit, UIWidget>();
    bindWidgetCreate<UITextEdit>();
    g_lua.bindClassMemberFunction<UITextEdit>("setCursorPos", &T::setCursorPos);
    g_lua.bindClassMemberFunction<UITextEdit>("setSelection", &T::setSelection);
    g_lua.bindClassMemberFunction<UITextEdit>("setCursorVisible", &T::setCursorVisible);
    // Paired with isChangingCursorImage, where the word order shifts, and with getCursorPos and
    // setCursorPos following the regular scheme. Look up the spelling before deriving a reader's
    // name from its setter.
    g_lua.bindClassMemberFunction<UITextEdit>("setChangeCursorImage", &T::setChangeCursorImage);
    g_lua.bindClassMemberFunction<UITextEdit>("setTextHidden", &T::setTextHidden);
    // No reader is bound for the permitted characters, although the neighbouring flags have one.
    // getMaxLength exists, so the length limit can be read and the character filter cannot.
    g_lua.bindClassMemberFunction<UITextEdit>("setValidCharacters", &T::setValidCharacters);
    g_lua.bindClassMemberFunction<UITextEdit>("setShiftNavigation", &T::setShiftNavigation);
    g_lua.bindClassMemberFunction<UITextEdit>("setMultiline", &T::setMultiline);
    g_lua.bindClassMemberFunction<UITextEdit>("setEditable", &T::setEditable);
    g_lua.bindClassMemberFunction<UITextEdit>("setSelectable", &T::setSelectable);
    g_lua.bindClassMemberFunction<UITextEdit>("setSelectionColor", &T::setSelectionColor);
    g_lua.bindClassMemberFunction<UITextEdit>("setSelectionBackgroundColor", &T::setSelectionBackgroundColor);
    g_lua.bindClassMemberFunction<UITextEdit>("setMaxLength", &T::setMaxLength);
    // Distinct from setVirtualOffset, which a text field also has through UIWidget: this one
    // carries Text in its name and moves with getTextVirtualSize and getTextTotalSize, the values
    // a scrollbar script would read together with it.
    g_lua.bindClassMemberFunction<UITextEdit>("setTextVirtualOffset", &T::setTextVirtualOffset);
    g_lua.bindClassMemberFunction<UITextEdit>("getTextVirtualOffset", &T::getTextVirtualOffset);
    g_lua.bindClassMemberFunction<UITextEdit>("getTextVirtualSize", &T::getTextVirtualSize);
    g_lua.bindClassMemberFunction<UITextEdit>("getTextTotalSize", &T::getTextTotalSize);
    g_lua.bindClassMemberFunction<UITextEdit>("moveCursorHorizontally", &T::moveCursorHorizontally);
    g_lua.bindClassMemberFunction<UITextEdit>("moveCursorVertically", &T::moveCursorVertically);
    // appendText is separate from setText on the base, so a script can add to the field without
    // reading the text and writing it all back.
    g_lua.bindClassMemberFunction<UITextEdit>("appendText", &T::appendText);
    g_lua.bindClassMemberFunction<UITextEdit>("wrapText", &T::wrapText);
    g_lua.bindClassMemberFunction<UITextEdit>("removeCharacter", &T::removeCharacter);
    g_lua.bindClassMemberFunction<UITextEdit>("blinkCursor", &T::blinkCursor);
    // The short name is what scripts see. removeCharacter is bound two lines earlier as a method
    // of its own, so the two are not aliases.
    g_lua.bindClassMemberFunction<UITextEdit>("del", &T::del);
    g_lua.bindClassMemberFunction<UITextEdit>("paste", &T::paste);
    g_lua.bindClassMemberFunction<UITextEdit>("copy", &T::copy);
    g_lua.bindClassMemberFunction<UITextEdit>("cut", &T::cut);
    g_lua.bindClassMemberFunction<UITextEdit>("selectAll", &T::selectAll);
    g_lua.bindClassMemberFunction<UITextEdit>("clearSelection", &T::clearSelection);
    // One of several text readers available on a field: getText and getDrawText come from
    // UIWidget, and getSelection returns the selected part. Hidden text, set with setTextHidden,
    // is a reason to choose deliberately between them.
    g_lua.bindClassMemberFunction<UITextEdit>("getDisplayedText", &T::getDisplayedText);
    g_lua.bindClassMemberFunction<UITextEdit>("getSelection", &T::getSelection);
    g_lua.bindClassMemberFunction<UITextEdit>("getTextPos", &T::getTextPos);
    g_lua.bindClassMemberFunction<UITextEdit>("getCursorPos", &T::getCursorPos);
    g_lua.bindClassMemberFunction<UITextEdit>("getMaxLength", &T::getMaxLength);
    // Start and end are read separately, while setSelection is a single call. hasSelection answers
    // whether there is one, which spares scripts from interpreting the two positions themselves.
    g_lua.bindClassMemberFunction<UITextEdit>("getSelectionStart", &T::getSelectionStart);
    g_lua.bindClassMemberFunction<UITextEdit>("getSelectionEnd", &T::getSelectionEnd);
    g_lua.bindClassMemberFunction<UITextEdit>("getSelectionColor", &T::getSelectionColor);
    g_lua.bindClassMemberFunction<UITextEdit>("getSelectionBackgroundColor", &T::getSelectionBackgroundColor);
    g_lua.bindClassMemberFunction<UITextEdit>("hasSelection", &T::hasSelection);
    g_lua.bindClassMemberFunction<UITextEdit>("isEditable", &T::isEditable);
    g_lua.bindClassMemberFunction<UITextEdit>("isSelectable", &T::isSelectable);
    g_lua.bindClassMemberFunction<UITextEdit>("isCursorVisible", &T::isCursorVisible);
    g_lua.bindClassMemberFunction<UITextEdit>("isChangingCursorImage", &T::isChangingCursorImage);
    g_lua.bindClassMemberFunction<UITextEdit>("isTextHidden", &T::isTextHidden);
    g_lua.bindClassMemberFunction<UITextEdit>("isShiftNavigation", &T::isShiftNavigation);
    g_lua.bindClassMemberFunction<UITextEdit>("isMultiline", &T::isMultiline);
}

// Registered last of the private helpers and dependent only on UIWidget as its base. The code and
// its border each have a getter and a setter; setCodeBorder is unrelated to the widget borders
// inherited from the base.
void registerQrCode()
{
    g_lua.registerClass<UIQrCode, UIWidget>();
    bindWidgetCreate<UIQrCode>();
    g_lua.bindClassMemberFunction<UIQrCode>("getCode", &UIQrCode::getCode);
    g_lua.bindClassMemberFunction<UIQrCode>("getCodeBorder", &UIQrCode::getCodeBorder);
    g_lua.bindClassMemberFunction<UIQrCode>("setCode", &UIQrCode::setCode);
    g_lua.bindClassMemberFunction<UIQrCode>("setCodeBorder", &UIQrCode::setCodeBorder);
}

} // namespace

// Entry point for the helpers above. registerWidget must stay first because the text field and the
// QR code name UIWidget as their base; the layouts have their own root, so their place in the
// sequence is not tied to it.
void registerWidgetClasses()
{
    registerWidget();
    registerLayouts();
    registerTextEdit();
    registerQrCode();
}

// Kept outside registerWidgetClasses as a separate call, so a caller can leave particles out.
// Because UIParticles names UIWidget as its base, it belongs after registerWidgetClasses whenever
// both are used.
void registerParticlesWidgetClass()
{
    g_lua.registerClass<UIParticles, UIWidget>();
    bindWidgetCreate<UIParticles>();
    // addEffect and setEffect are two methods, with clearEffects to empty the list. No reader is
    // bound, so a script that needs to know which effects are attached has to keep track itself.
    g_lua.bindClassMemberFunction<UIParticles>("addEffect", &UIParticles::addEffect);
    g_lua.bindClassMemberFunction<UIParticles>("setEffect", &UIParticles::setEffect);
    g_lua.bindClassMemberFunction<UIParticles>("clearEffects", &UIParticles::clearEffects);
}

} // namespace scriptapi
