// The base family of style keys: Lua fields, geometry, colours, background, icon, border, switches,
// margins, paddings, the layout, the anchors, the text events and the CSS keys of the HTML layer.
#include "widgets/uiwidget.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "html/htmllayout.h"
#include "markup/vovaexception.h"

#include "markup/vovanode.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"
#include "script/luainterface.h"
#include "widgets/cssparsers.h"
#include "widgets/stylekeys.h"
#include "widgets/translator.h"
#include "widgets/uianchorlayout.h"
#include "widgets/uigridlayout.h"
#include "widgets/uihorizontallayout.h"
#include "widgets/uiverticallayout.h"

namespace {

// These values double as indexes into the list returned by boxSides, so their order has to stay
// top, right, bottom, left. SideTop is 0 and SideLeft is 3; reordering them would send shorthand
// values to the wrong sides.
enum Side
{
    SideTop,
    SideRight,
    SideBottom,
    SideLeft
};

// A box length (border width, padding, limit) of a style key.
int numberOf(const VOVANodePtr& node) { return css::parseLength(node->value<std::string>()); }

// The CSS order of 1 to 4 values: top, right, bottom, left.
std::vector<std::string> boxSides(const std::vector<std::string>& pieces)
{
    // Missing sides borrow the value of the opposite side, or of the only one given: "1 2 3"
    // becomes 1, 2, 3, 2, so left copies right. The default case reads four elements without
    // checking, so callers turn away an empty list first. Pieces past the fourth are not read.
    switch (pieces.size()) {
        case 1:
            return { pieces[0], pieces[0], pieces[0], pieces[0] };
        case 2:
            return { pieces[0], pieces[1], pieces[0], pieces[1] };
        case 3:
            return { pieces[0], pieces[1], pieces[2], pieces[1] };
        default:
            return { pieces[0], pieces[1], pieces[2], pieces[3] };
    }
}

// Five order lists: the value's low byte, past the last list the last one.
uint8_t drawOrderOf(const VOVANodePtr& node) { return static_cast<uint8_t>(node->value<int>()); }

// The argument is taken by value, so lowering it in place leaves the caller's text alone.
// Surrounding blanks stay, and a padded keyword will not equal a bare one.
std::string lowered(std::string text)
{
    stdext::tolower(text);
    return text;
}

// Used where the value goes on to a setter or a word comparison that should see neither blanks nor
// capitals.
std::string trimmedLowered(std::string text)
{
    stdext::trim(text);
    stdext::tolower(text);
    return text;
}

// The position of a word in the list becomes the DisplayType value, so the list must keep the same
// order as that enum: "grid" stands at index 6 and yields the enumerator with value 6. A word
// inserted in the middle shifts the ones after it. The comparison is exact, which is why the
// caller lowers the keyword first.
DisplayType displayOf(const VOVANodePtr& node, const std::string& keyword)
{
    static constexpr std::string_view names[] = { "none",
                                                  "block",
                                                  "inline",
                                                  "inline-block",
                                                  "flex",
                                                  "inline-flex",
                                                  "grid",
                                                  "inline-grid",
                                                  "table",
                                                  "table-row-group",
                                                  "table-header-group",
                                                  "table-footer-group",
                                                  "table-row",
                                                  "table-cell",
                                                  "table-column-group",
                                                  "table-column",
                                                  "table-caption",
                                                  "list-item",
                                                  "run-in",
                                                  "contents",
                                                  "initial",
                                                  "inherit" };
    for (size_t code = 0; code < std::size(names); ++code) {
        if (names[code] == keyword)
            return static_cast<DisplayType>(code);
    }
    // An unknown word stops the style here instead of falling back to a default. Keys handled
    // before this one have already been applied and stay so.
    throw VOVAException(node, fmt::format("Invalid display value '{}'", keyword));
}

// A factor or an order given as a whole number, else through the node's own conversion.
float floatOf(const VOVANodePtr& node)
{
    // The node's own conversion runs only when parseFloat reports failure, so its result and its
    // errors matter just for texts that parseFloat turns down.
    float value = 0.f;
    return css::parseFloat(node->value<std::string>(), value) ? value : node->value<float>();
}

int intOf(const VOVANodePtr& node)
{
    int value = 0;
    return css::parseInt(node->value<std::string>(), value) ? value : node->value<int>();
}

} // namespace

// Turns the "@" and "&" keys of a style into fields of the widget's Lua object. Each branch leaves
// one value on the Lua stack, a loaded function or the result of an expression, and the shared
// luaSetField call at the end stores it. A new branch must also leave one value there, or skip the
// store with continue.
void UIWidget::applyLuaFieldKeys(const VOVANodePtr& styleNode)
{
    // Styles without such keys leave here and are spared the walk over their children.
    if (!hasKeyStartingWith(*styleNode, { "@", "&" }))
        return;
    for (const auto& node : styleNode->children()) {
        const std::string& tag = node->tag();
        // The emptiness test has to come first, because front() on an empty string is undefined.
        if (tag.empty() || (tag.front() != '@' && tag.front() != '&'))
            continue;
        // The marker is cut off, so "@onClick" fills the field onClick.
        const std::string field = tag.substr(1);
        // Lua quotes the chunk name in its error messages, so a faulty script points to its style
        // source and key. The key is put in with its marker to tell a function from an expression.
        const std::string chunkName = fmt::format("@{}: [{}]", node->source(), tag);
        if (tag.front() == '@') {
            // Functions are set only while PropFirstOnStyle is on. Later passes of a style leave
            // the field as it is, so a handler assigned from a script in the meantime is not
            // overwritten. The "&" keys have no such test and are evaluated again each time.
            if (!hasProp(PropFirstOnStyle))
                continue;
            g_lua.loadFunction(node->value<std::string>(), chunkName);
        } else {
            std::string value = node->value<std::string>();
            stdext::trim(value);
            // In Lua a leading "#" is the length operator, so a colour such as #ff0000 would not
            // evaluate to its own text. Values of this form are therefore pushed as plain strings,
            // which also means that an expression here cannot begin with the length operator. The
            // trim above makes the test work with leading blanks.
            if (!value.empty() && value.front() == '#')
                g_lua.pushString(value);
            else
                g_lua.evaluateExpression(value, chunkName);
        }
        luaSetField(field);
    }
}

// Applies the keys of one style node to the widget. Lua fields are set first, so setters called
// afterwards already find them in place. The other keys run in the order of the node's children,
// and a later key overrides an earlier one: "margin-top: 5" followed by "margin: 2" ends with a
// top margin of 2. What no branch claims goes to parseCssKey. An exception from any key ends the
// pass with the earlier keys applied.
void UIWidget::parseBaseStyle(const VOVANodePtr& styleNode)
{
    applyLuaFieldKeys(styleNode);

    for (const auto& node : styleNode->children()) {
        // Views compare their lengths before their bytes.
        const std::string& tagText = node->tag();
        const std::string_view tag = tagText;
        if (tag == "inherit-text") {
            // Outside documents the key does nothing.
            if (m_htmlNode && node->value<bool>())
                inheritHtmlText();
        } else if (tag == "background-draw-order")
            setBackgroundDrawOrder(drawOrderOf(node));
        else if (tag == "border-draw-order")
            setBorderDrawOrder(drawOrderOf(node));
        else if (tag == "icon-draw-order")
            setIconDrawOrder(drawOrderOf(node));
        else if (tag == "image-draw-order")
            setImageDrawOrder(drawOrderOf(node));
        else if (tag == "text-draw-order")
            setTextDrawOrder(drawOrderOf(node));
        else if (tag == "color")
            setColor(node->value<Color>());
        else if (tag == "shader")
            setShader(node->value<std::string>());
        else if (tag == "x")
            move(node->value<int>(), getY());
        else if (tag == "y")
            move(getX(), node->value<int>());
        else if (tag == "pos") {
            // Both coordinates go into one move, whereas the x and y keys each pass the current
            // value of the other axis along.
            const Point pos = node->value<Point>();
            move(pos.x, pos.y);
        } else if (tag == "width")
            setWidth(node->value<std::string>());
        else if (tag == "height")
            setHeight(node->value<std::string>());
        else if (tag == "min-width")
            setMinWidth(numberOf(node));
        else if (tag == "max-width")
            setMaxWidth(numberOf(node));
        else if (tag == "min-height")
            setMinHeight(numberOf(node));
        else if (tag == "max-height")
            setMaxHeight(numberOf(node));
        else if (tag == "rect")
            setRect(node->value<Rect>());
        else if (tag == "background" || tag == "background-color")
            setBackgroundColor(node->value<Color>());
        else if (tag == "background-offset-x")
            setBackgroundOffsetX(node->value<int>());
        else if (tag == "background-offset-y")
            setBackgroundOffsetY(node->value<int>());
        else if (tag == "background-offset")
            setBackgroundOffset(node->value<Point>());
        else if (tag == "background-width")
            setBackgroundWidth(node->value<int>());
        else if (tag == "background-height")
            setBackgroundHeight(node->value<int>());
        else if (tag == "background-size")
            setBackgroundSize(node->value<Size>());
        else if (tag == "background-rect")
            setBackgroundRect(node->value<Rect>());
        else if (tag == "icon" || tag == "icon-source")
            setIcon(stdext::resolve_path(node->value<std::string>(), node->source()));
        else if (tag == "icon-color")
            setIconColor(node->value<Color>());
        else if (tag == "icon-offset-x")
            setIconOffsetX(node->value<int>());
        else if (tag == "icon-offset-y")
            setIconOffsetY(node->value<int>());
        else if (tag == "icon-offset")
            setIconOffset(node->value<Point>());
        else if (tag == "icon-width")
            setIconWidth(node->value<int>());
        else if (tag == "icon-height")
            setIconHeight(node->value<int>());
        else if (tag == "icon-size")
            setIconSize(node->value<Size>());
        else if (tag == "icon-rect")
            setIconRect(node->value<Rect>());
        else if (tag == "icon-clip")
            setIconClip(node->value<Rect>());
        else if (tag == "icon-align")
            setIconAlign(Fw::translateAlignment(node->value<std::string>()));
        else if (tag == "opacity")
            setOpacity(node->value<float>());
        else if (tag == "rotation")
            setRotation(node->value<float>());
        else if (tag == "enabled")
            setEnabled(node->value<bool>());
        else if (tag == "visible")
            setVisible(node->value<bool>());
        else if (tag == "visibility")
            setVisible(node->value<std::string>() == "visible");
        else if (tag == "checked")
            setChecked(node->value<bool>());
        else if (tag == "draggable")
            setDraggable(node->value<bool>());
        else if (tag == "on")
            setOn(node->value<bool>());
        else if (tag == "focusable")
            setFocusable(node->value<bool>());
        else if (tag == "auto-focus")
            setAutoFocusPolicy(Fw::translateAutoFocusPolicy(node->value<std::string>()));
        else if (tag == "phantom")
            setPhantom(node->value<bool>());
        else if (tag == "pointer-events")
            setPhantom(node->value<std::string>() == "none");
        else if (tag == "size") {
            // The HTML layer sizes widgets of documents: their size and the base keys after it do not apply.
            if (isOnHtml())
                break;
            // The break above leaves the whole loop, not just this key. With the keys color, size
            // and opacity, a widget on HTML gets its colour but not its opacity. Lua fields are
            // not affected by their place in the style, since they were set before the loop began.
            setSize(node->value<Size>());
        } else if (tag == "fixed-size")
            setFixedSize(node->value<bool>());
        else if (tag == "min-size")
            setMinSize(node->value<Size>());
        else if (tag == "max-size")
            setMaxSize(node->value<Size>());
        else if (tag == "clipping")
            setClipping(node->value<bool>());
        else if (tag == "border")
            parseBorderShorthand(node);
        else if (tag == "border-width")
            setBorderWidth(numberOf(node));
        else if (tag == "border-width-top" || tag == "border-top-width")
            setBorderWidthTop(numberOf(node));
        else if (tag == "border-width-right" || tag == "border-right-width")
            setBorderWidthRight(numberOf(node));
        else if (tag == "border-width-bottom" || tag == "border-bottom-width")
            setBorderWidthBottom(numberOf(node));
        else if (tag == "border-width-left" || tag == "border-left-width")
            setBorderWidthLeft(numberOf(node));
        else if (tag == "border-color")
            setBorderColor(node->value<Color>());
        else if (tag == "border-color-top")
            setBorderColorTop(node->value<Color>());
        else if (tag == "border-color-right")
            setBorderColorRight(node->value<Color>());
        else if (tag == "border-color-bottom")
            setBorderColorBottom(node->value<Color>());
        else if (tag == "border-color-left")
            setBorderColorLeft(node->value<Color>());
        else if (tag == "margin-top")
            applyMarginKey(SideTop, node->value<std::string>());
        else if (tag == "margin-right")
            applyMarginKey(SideRight, node->value<std::string>());
        else if (tag == "margin-bottom")
            applyMarginKey(SideBottom, node->value<std::string>());
        else if (tag == "margin-left")
            applyMarginKey(SideLeft, node->value<std::string>());
        else if (tag == "margin")
            applyMarginShorthand(node->value<std::string>());
        else if (tag == "padding-top")
            setPaddingTop(numberOf(node));
        else if (tag == "padding-right")
            setPaddingRight(numberOf(node));
        else if (tag == "padding-bottom")
            setPaddingBottom(numberOf(node));
        else if (tag == "padding-left")
            setPaddingLeft(numberOf(node));
        else if (tag == "padding")
            applyPaddingShorthand(node->value<std::string>());
        else if (tag == "layout")
            parseLayoutKey(node);
        else if (tag.starts_with("anchors."))
            parseAnchorKey(node, std::string_view(tag).substr(8));
        else if (tag == "events")
            parseEventsKey(node->value<std::string>());
        else
            parseCssKey(node, tagText);
    }
}

// Last stop for a key that parseBaseStyle did not recognise. A tag that matches nothing here
// either, including the "@" and "&" tags already handled as Lua fields, passes through without
// effect or error. How strictly a value is read differs from key to key: display throws on unknown
// words, while position, float and clear fall back to a default.
void UIWidget::parseCssKey(const VOVANodePtr& node, const std::string& tagText)
{
    const std::string_view tag = tagText;
    if (tag == "top" || tag == "right" || tag == "bottom" || tag == "left")
        setPositions(tag, trimmedLowered(node->value<std::string>()));
    else if (tag == "display")
        setDisplay(displayOf(node, lowered(node->value<std::string>())));
    else if (tag == "flex-direction")
        setFlexDirection(css::parseFlexDirection(node->value<std::string>()));
    else if (tag == "flex-wrap")
        setFlexWrap(css::parseFlexWrap(node->value<std::string>()));
    else if (tag == "flex-flow") {
        // Each word is sorted by its spelling, so "column wrap" and "wrap column" give the same
        // result. Unknown words are skipped, and a part that is not named keeps its current
        // setting: "wrap" alone does not touch the direction.
        for (const auto& piece : stdext::split(node->value<std::string>(), " \t\n\r")) {
            const std::string token = trimmedLowered(piece);
            if (token == "row" || token == "row-reverse" || token == "column" || token == "column-reverse")
                setFlexDirection(css::parseFlexDirection(token));
            else if (token == "wrap" || token == "nowrap" || token == "wrap-reverse")
                setFlexWrap(css::parseFlexWrap(token));
        }
    } else if (tag == "justify-content")
        setJustifyContent(css::parseJustifyContent(node->value<std::string>()));
    else if (tag == "align-items")
        setAlignItems(css::parseAlignItems(node->value<std::string>()));
    else if (tag == "align-content")
        setAlignContent(css::parseAlignContent(node->value<std::string>()));
    else if (tag == "gap") {
        // One parsed length serves rows and columns alike; row-gap and column-gap set them apart.
        const int gap = css::parseGapLength(node->value<std::string>());
        setGap(gap, gap);
    } else if (tag == "row-gap")
        setRowGap(css::parseGapLength(node->value<std::string>()));
    else if (tag == "column-gap")
        setColumnGap(css::parseGapLength(node->value<std::string>()));
    else if (tag == "flex")
        css::applyFlexShorthand(*this, node->value<std::string>());
    else if (tag == "flex-grow")
        setFlexGrow(floatOf(node));
    else if (tag == "flex-shrink")
        setFlexShrink(floatOf(node));
    else if (tag == "flex-basis")
        setFlexBasis(css::parseFlexBasis(node->value<std::string>()));
    else if (tag == "order")
        setFlexOrder(intOf(node));
    else if (tag == "align-self")
        setAlignSelf(css::parseAlignSelf(node->value<std::string>()));
    else if (tag == "overflow")
        setOverflow(node->value<std::string>());
    else if (tag == "position") {
        const std::string value = lowered(node->value<std::string>());
        // Anything other than "absolute" or "relative" ends as Static, so a later style can return
        // a widget to that state with the word "static".
        setPositionType(value == "absolute" ? PositionType::Absolute : value == "relative" ? PositionType::Relative : PositionType::Static);
    } else if (tag == "float") {
        static constexpr std::pair<std::string_view, FloatType> table[] = {
            { "left", FloatType::Left }, { "right", FloatType::Right }, { "inline-start", FloatType::InlineStart }, { "inline-end", FloatType::InlineEnd }
        };
        const std::string value = lowered(node->value<std::string>());
        // The type starts as None and is set even when no word matches, so "float: none" clears an
        // earlier float.
        FloatType type = FloatType::None;
        for (const auto& [word, code] : table) {
            if (word == value)
                type = code;
        }
        setFloatType(type);
    } else if (tag == "clear") {
        static constexpr std::pair<std::string_view, ClearType> table[] = { { "left", ClearType::Left },
                                                                            { "right", ClearType::Right },
                                                                            { "both", ClearType::Both },
                                                                            { "inline-start", ClearType::InlineStart },
                                                                            { "inline-end", ClearType::InlineEnd } };
        const std::string value = lowered(node->value<std::string>());
        // Works like float above: "none" or an unknown word resets the type rather than leaving
        // the old one.
        ClearType type = ClearType::None;
        for (const auto& [word, code] : table) {
            if (word == value)
                type = code;
        }
        setClearType(type);
    } else if (tag == "justify-items") {
        const std::string value = node->value<std::string>();
        // Several spellings share one code, for example "start" and "flex-start" both give 2.
        // Words outside the three groups keep 0. The value is compared as written, without
        // lowering.
        uint8_t code = 0;
        if (value == "center")
            code = 1;
        else if (value == "left" || value == "flex-start" || value == "start" || value == "inline-start")
            code = 2;
        else if (value == "right" || value == "flex-end" || value == "end" || value == "inline-end")
            code = 3;
        setJustifyItems(code);
    } else if (tag == "line-height")
        setLineHeight(node->value<std::string>());
}

// Reads a width and a colour in either order, so "2 solid red" and "red solid 2" are meant alike.
// The first word that converts to a colour and the first that gives a width are kept. Both are
// collected in optionals before any setter runs, so a value that throws leaves the border
// unchanged.
void UIWidget::parseBorderShorthand(const VOVANodePtr& node)
{
    const auto pieces = stdext::split(node->value<std::string>(), " \t\n\r");
    // A lone "none" or "hidden" has neither width nor colour and would fail the check at the end,
    // so it is settled here by removing the border. Next to other words the two are merely skipped
    // as line styles.
    if (pieces.size() == 1) {
        const std::string only = lowered(pieces[0]);
        if (only == "none" || only == "hidden") {
            setBorderWidth(0);
            setBorderColor(Color::alpha);
            return;
        }
    }

    // Line styles are accepted but have no effect on the border. They are dropped before the
    // colour and width attempts so that they cannot be taken for either.
    static constexpr std::string_view ignored[] = { "solid", "dashed", "dotted", "double", "groove", "ridge", "inset", "outset", "hidden", "none" };
    std::optional<Color> color;
    std::optional<int> width;
    for (const auto& piece : pieces) {
        if (color && width)
            break;
        const std::string word = lowered(piece);
        if (std::find(std::begin(ignored), std::end(ignored), word) != std::end(ignored))
            continue;
        // Colour is tried before width, so while no colour is known, a word that could be read as
        // both counts as the colour. Once a colour is found, the remaining words can only supply
        // the width.
        if (!color) {
            Color parsed;
            bool isColor = false;
            // A conversion that throws is treated like one that returns false. The word then still
            // gets its chance as a width, which an escaping exception would prevent. The cast
            // receives the piece in its original case, while the keyword tests use the lowered
            // copy.
            try {
                isColor = stdext::cast(piece, parsed);
            } catch (const std::exception&) {
            }
            if (isColor) {
                color = parsed;
                continue;
            }
        }
        // Reached with a word that is not the missing colour; as the width is already known, the
        // first one stands.
        if (width)
            continue;
        // The three keywords map to 1, 2 and 3. Any other word must contain a digit before it is
        // parsed as a length, so a misspelt colour does not count as a width and the missing
        // colour is reported below.
        if (word == "thin")
            width = 1;
        else if (word == "medium")
            width = 2;
        else if (word == "thick")
            width = 3;
        else if (word.find_first_of("0123456789") != std::string::npos)
            width = css::parseLength(word);
    }
    // An empty value ends here too, since the loop finds nothing to collect.
    if (!color || !width)
        throw VOVAException(node, "border param must include width and color");
    setBorderWidth(*width);
    setBorderColor(*color);
}

// Words only switch listeners on. Leaving a word out of a later style does not switch its listener
// off, and words other than these two are ignored.
void UIWidget::parseEventsKey(std::string_view text)
{
    for (const auto& word : stdext::split(text, " \t\n\r")) {
        if (word == "text-click")
            setEventListener(EventTextClick);
        else if (word == "text-hover")
            setEventListener(EventTextHover);
    }
}

// Sets one margin either to a length or to auto. The side is a Side value, and the default case of
// both switches stands for the left. The returns hand back the void result of the setter simply to
// leave the function.
void UIWidget::applyMarginKey(int side, const std::string& text)
{
    if (!css::isAutoKeyword(text)) {
        const int margin = css::parseLength(text);
        switch (side) {
            case SideTop:
                return setMarginTop(margin);
            case SideRight:
                return setMarginRight(margin);
            case SideBottom:
                return setMarginBottom(margin);
            default:
                return setMarginLeft(margin);
        }
    }
    // This branch writes m_margin directly instead of going through setMarginTop and its siblings,
    // so the geometry change is noted here, before the field and the auto flag are altered.
    noteFlowGeometryChange(*this);
    // The stored length is zeroed along with setting the flag. Otherwise a margin of 12 from an
    // earlier style would remain in the field beside the auto flag.
    switch (side) {
        case SideTop:
            m_margin.top = 0;
            return setMarginTopAuto(true);
        case SideRight:
            m_margin.right = 0;
            return setMarginRightAuto(true);
        case SideBottom:
            m_margin.bottom = 0;
            return setMarginBottomAuto(true);
        default:
            m_margin.left = 0;
            return setMarginLeftAuto(true);
    }
}

// Spreads one to four values over the sides and sends each through applyMarginKey, so lengths and
// auto can be mixed: "0 auto" gives 0 at top and bottom and auto at right and left.
void UIWidget::applyMarginShorthand(std::string_view text)
{
    const auto pieces = stdext::split(text, " \t\n\r");
    // An empty list must not reach boxSides, where it would land in the default case and read
    // elements that do not exist. The margins then stay as they were.
    if (pieces.empty())
        return;
    const auto sides = boxSides(pieces);
    // Values are looked up by side, so the visiting order does not change which value a side
    // receives.
    for (const int side : { SideTop, SideBottom, SideRight, SideLeft })
        applyMarginKey(side, sides[side]);
}

// Follows the same side rules as the margin shorthand but takes each piece as a length, with no
// auto. "4 8" gives 4 at top and bottom and 8 at right and left.
void UIWidget::applyPaddingShorthand(std::string_view text)
{
    const auto pieces = stdext::split(text, " \t\n\r");
    // More than four pieces leave the padding untouched, as does an empty value.
    if (pieces.empty() || pieces.size() > 4)
        return;
    const auto sides = boxSides(pieces);
    setPaddingTop(css::parseLength(sides[SideTop]));
    setPaddingRight(css::parseLength(sides[SideRight]));
    setPaddingBottom(css::parseLength(sides[SideBottom]));
    setPaddingLeft(css::parseLength(sides[SideLeft]));
}

// Handles two forms: the type as the key's own value, as in "layout: verticalBox", or a nested
// block with a type entry and further settings. A block without a type adjusts the layout the
// widget already has.
void UIWidget::parseLayoutKey(const VOVANodePtr& node)
{
    std::string type = node->value<std::string>();
    // The empty default marks a missing type, which is not an error by itself; it just skips the
    // creation step.
    if (type.empty())
        type = node->valueAt<std::string>("type", "");

    // Type names are matched exactly. An unknown name throws before setLayout is called, so the
    // previous layout remains in use.
    if (!type.empty()) {
        UILayoutPtr layout;
        if (type == "horizontalBox")
            layout = std::make_shared<UIHorizontalLayout>(asUIWidget());
        else if (type == "verticalBox")
            layout = std::make_shared<UIVerticalLayout>(asUIWidget());
        else if (type == "grid")
            layout = std::make_shared<UIGridLayout>(asUIWidget());
        else if (type == "anchor")
            layout = std::make_shared<UIAnchorLayout>(asUIWidget());
        else
            throw VOVAException(node, "cannot determine layout type");
        // The new layout has to be installed before the nested keys are applied, because they are
        // passed on through m_layout and would otherwise go to the old one.
        setLayout(layout);
    }

    // The short form has no nested keys and is finished at this point.
    if (!node->hasChildren())
        return;
    // Nested keys without any layout to receive them cause a warning, not an exception, so the
    // rest of the style still applies.
    if (!m_layout) {
        g_logger.warning("Layout keys of widget '{}' skipped: the style names no layout type and the widget has no layout", m_id);
        return;
    }
    // The layout gets the whole node, so a nested type entry is among the children it sees.
    m_layout->applyStyle(node);
}

// Handles one "anchors." key; edgeText is the tag after that prefix, so "anchors.top" arrives as
// "top". The checks run from the widget's surroundings to the value: parent, anchor layout,
// whole-widget forms, removal, and then the "target.edge" form.
void UIWidget::parseAnchorKey(const VOVANodePtr& node, std::string_view edgeText)
{
    if (!m_parent) {
        // Without a parent there is nothing to anchor to. This is an error only while
        // PropFirstOnStyle is on; a style applied later to a widget without a parent skips its
        // anchors quietly.
        if (hasProp(PropFirstOnStyle))
            throw VOVAException(node, "cannot create anchor, there is no parent widget!");
        return;
    }
    // This comes before every form of the key, so fill, centerIn and "none" need a parent with an
    // anchor layout as well.
    if (!getAnchoredLayout())
        throw VOVAException(node, "cannot create anchor, the parent widget doesn't use anchor layout!");

    const std::string value = node->value<std::string>();
    // For fill and centerIn the entire value names the target. They return before the split, which
    // would reject a value without a dot.
    if (edgeText == "fill")
        return fill(value);
    if (edgeText == "centerIn")
        return centerIn(value);

    const Fw::AnchorEdge anchoredEdge = Fw::translateAnchorEdge(std::string(edgeText));
    // "none" contains no dot either, so it has to be handled before the check for two parts.
    if (value == "none")
        return addAnchor(anchoredEdge, "none", Fw::AnchorNone);

    // "parent.bottom" splits into the target "parent" and the edge "bottom". Exactly two parts are
    // required: "parent" alone and "a.b.c" both throw.
    const auto parts = stdext::split(value, ".");
    if (parts.size() != 2)
        throw VOVAException(node, "invalid anchor description");
    if (anchoredEdge == Fw::AnchorNone)
        throw VOVAException(node, "invalid anchor edge");
    // The target's edge is checked like the widget's own, so an edge name that translates to
    // AnchorNone does not get as far as addAnchor in this form.
    const Fw::AnchorEdge hookedEdge = Fw::translateAnchorEdge(parts[1]);
    if (hookedEdge == Fw::AnchorNone)
        throw VOVAException(node, "invalid anchor target edge");
    // For "anchors.top: parent.bottom" this ties the widget's top edge to the bottom edge of
    // "parent". The target is passed on as a name.
    addAnchor(anchoredEdge, parts[0], hookedEdge);
}
