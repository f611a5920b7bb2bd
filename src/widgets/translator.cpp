/*
 * Turns keywords from styles into the enum values the widgets use. Each translator normalises its
 * own by-value copy of the keyword, then hands it to one shared exact-match search over a constant
 * table. A word that is not in the table raises no error but yields the fallback that translator
 * passes in, so callers see a typo only as that value. The functions share no mutable state and
 * can be called in any order.
 */
#include "widgets/translator.h"

#include <string_view>
#include <utility>

#include "runtime/stdext_string.h"

namespace Fw {

namespace {

// Scans linearly and returns the first match, so an earlier row would win over a duplicate. The
// comparison is case-sensitive, which is why table words must be lower case. T is deduced from
// both the table and the fallback, so the two must agree in type.
template<typename T, size_t N>
T lookup(const std::pair<std::string_view, T> (&table)[N], std::string_view keyword, T fallback)
{
    for (const auto& [word, value] : table) {
        if (word == keyword)
            return value;
    }
    return fallback;
}

} // namespace

AlignmentFlag translateAlignment(std::string keyword)
{
    static constexpr std::pair<std::string_view, AlignmentFlag> table[] = {
        { "topleft", AlignTopLeft },       { "topright", AlignTopRight }, { "bottomleft", AlignBottomLeft },
        { "bottomright", AlignBottomRight }, { "left", AlignLeftCenter }, { "right", AlignRightCenter },
        { "top", AlignTopCenter },         { "bottom", AlignBottomCenter }, { "center", AlignCenter },
    };
    // Lower-casing and dropping spaces lets "Top Left" match "topleft"; a hyphen stays, so
    // "top-left" ends as AlignNone.
    stdext::tolower(keyword);
    stdext::eraseWhiteSpace(keyword);
    return lookup(table, keyword, AlignNone);
}

AlignmentFlag translatePlacement(std::string keyword)
{
    static constexpr std::pair<std::string_view, AlignmentFlag> table[] = {
        { "", AlignNone },
        { "auto", AlignNone },
        { "top-left", AlignTopLeft },
        { "top-right", AlignTopRight },
        { "bottom-left", AlignBottomLeft },
        { "bottom-right", AlignBottomRight },
        { "left-center", AlignLeftCenter },
        { "center-left", AlignLeftCenter },
        { "right-center", AlignRightCenter },
        { "center-right", AlignRightCenter },
        { "top-center", AlignTopCenter },
        { "center-top", AlignTopCenter },
        { "bottom-center", AlignBottomCenter },
        { "center-bottom", AlignBottomCenter },
        { "center", AlignCenter },
        { "middle", AlignCenter },
    };
    stdext::tolower(keyword);
    // Unlike translateAlignment, an unknown word gives a real position: "top" alone has no row
    // here and becomes AlignTopLeft, while "auto" gives AlignNone.
    return lookup(table, keyword, AlignTopLeft);
}

AnchorEdge translateAnchorEdge(std::string keyword)
{
    static constexpr std::pair<std::string_view, AnchorEdge> table[] = {
        { "top", AnchorTop },
        { "bottom", AnchorBottom },
        { "left", AnchorLeft },
        { "right", AnchorRight },
        { "verticalcenter", AnchorVerticalCenter },
        { "horizontalcenter", AnchorHorizontalCenter },
    };
    stdext::tolower(keyword);
    // "Vertical Center" becomes "verticalcenter" and matches.
    stdext::eraseWhiteSpace(keyword);
    return lookup(table, keyword, AnchorNone);
}

WidgetState translateState(std::string keyword)
{
    static constexpr std::pair<std::string_view, WidgetState> table[] = {
        { "active", ActiveState },   { "focus", FocusState },   { "hover", HoverState },         { "pressed", PressedState },
        { "disabled", DisabledState }, { "checked", CheckedState }, { "on", OnState },             { "first", FirstState },
        { "middle", MiddleState },   { "last", LastState },     { "alternate", AlternateState }, { "dragging", DraggingState },
        { "hidden", HiddenState },   { "mobile", MobileState },
    };
    stdext::tolower(keyword);
    stdext::trim(keyword);
    // One state per call: the whole trimmed text must equal a row, so "hover on" gives
    // InvalidState.
    return lookup(table, keyword, InvalidState);
}

AutoFocusPolicy translateAutoFocusPolicy(std::string keyword)
{
    static constexpr std::pair<std::string_view, AutoFocusPolicy> table[] = {
        { "first", AutoFocusFirst },
        { "last", AutoFocusLast },
    };
    stdext::tolower(keyword);
    stdext::trim(keyword);
    return lookup(table, keyword, AutoFocusNone);
}

} // namespace Fw
