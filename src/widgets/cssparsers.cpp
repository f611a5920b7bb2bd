/*
 * Turns the text of flex style values into enum codes and bounded numbers. The table parsers, from
 * parseFlexDirection() to parseAlignSelf(), lower the text, compare it with their words and end in
 * a default, so they have no way to report a bad value; they do not trim, and a keyword with
 * spaces around it gets the default. The number parsers rest on strtof, strtol or
 * stdext::to_number, and lengths pass through clampCssLength(). applyFlexShorthand() combines
 * parseFloat() and parseFlexBasis() and writes the result to the widget.
 */
#include "widgets/cssparsers.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "runtime/stdext_string.h"
#include "widgets/uiwidget.h"

namespace css {

namespace {

std::string lowered(std::string_view text)
{
    std::string result(text);
    stdext::tolower(result);
    return result;
}

std::string trimmedLowered(std::string_view text)
{
    std::string result = lowered(text);
    stdext::trim(result);
    return result;
}

// The number at the start of the text, 0 when there is none.
float leadingNumber(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

} // namespace

FlexDirection parseFlexDirection(std::string_view text)
{
    const std::string value = lowered(text);
    if (value == "row-reverse")
        return FlexDirection::RowReverse;
    if (value == "column")
        return FlexDirection::Column;
    if (value == "column-reverse")
        return FlexDirection::ColumnReverse;
    return FlexDirection::Row;
}

FlexWrap parseFlexWrap(std::string_view text)
{
    const std::string value = lowered(text);
    if (value == "wrap")
        return FlexWrap::Wrap;
    if (value == "wrap-reverse")
        return FlexWrap::WrapReverse;
    return FlexWrap::NoWrap;
}

JustifyContent parseJustifyContent(std::string_view text)
{
    const std::string value = lowered(text);
    // The synonyms share one code, so the layout needs no extra cases for them.
    if (value == "flex-end" || value == "end" || value == "right")
        return JustifyContent::FlexEnd;
    if (value == "center")
        return JustifyContent::Center;
    if (value == "space-between")
        return JustifyContent::SpaceBetween;
    if (value == "space-around")
        return JustifyContent::SpaceAround;
    if (value == "space-evenly")
        return JustifyContent::SpaceEvenly;
    return JustifyContent::FlexStart;
}

AlignItems parseAlignItems(std::string_view text)
{
    const std::string value = lowered(text);
    if (value == "flex-start" || value == "start" || value == "top")
        return AlignItems::FlexStart;
    if (value == "flex-end" || value == "end" || value == "bottom")
        return AlignItems::FlexEnd;
    if (value == "center")
        return AlignItems::Center;
    if (value == "baseline")
        return AlignItems::Baseline;
    return AlignItems::Stretch;
}

AlignContent parseAlignContent(std::string_view text)
{
    const std::string value = lowered(text);
    if (value == "flex-start" || value == "start" || value == "top")
        return AlignContent::FlexStart;
    if (value == "flex-end" || value == "end" || value == "bottom")
        return AlignContent::FlexEnd;
    if (value == "center")
        return AlignContent::Center;
    if (value == "space-between")
        return AlignContent::SpaceBetween;
    if (value == "space-around")
        return AlignContent::SpaceAround;
    if (value == "space-evenly")
        return AlignContent::SpaceEvenly;
    return AlignContent::Stretch;
}

AlignSelf parseAlignSelf(std::string_view text)
{
    const std::string value = lowered(text);
    // Auto leaves the choice to the container's align-items, which the flex layout looks up when
    // it aligns the item.
    if (value == "auto")
        return AlignSelf::Auto;
    if (value == "flex-start" || value == "start" || value == "top")
        return AlignSelf::FlexStart;
    if (value == "flex-end" || value == "end" || value == "bottom")
        return AlignSelf::FlexEnd;
    if (value == "center")
        return AlignSelf::Center;
    if (value == "baseline")
        return AlignSelf::Baseline;
    return AlignSelf::Stretch;
}

int parseLength(std::string_view text) { return clampCssLength(stdext::to_number(text)); }

int parseGapLength(std::string_view text)
{
    std::string value(text);
    stdext::trim(value);
    if (value.empty() || lowered(value) == "normal")
        return 0;
    // "12px" becomes "12"; the size test leaves a bare "px" as it is.
    if (value.size() > 2 && value.ends_with("px"))
        value.resize(value.size() - 2);
    return parseLength(value);
}

FlexBasis parseFlexBasis(std::string_view text)
{
    // Trimmed and lowered once for the tests below, so " 10PX " reads as 10 pixels.
    std::string value = trimmedLowered(text);
    if (value == "auto")
        return { FlexBasis::Auto, 0.f };
    if (value == "content")
        return { FlexBasis::Content, 0.f };
    // The suffixes are tested before the plain number because parseFloat() refuses text after the
    // digits. "50%" gives Percent 50, and a bare "%" leaves an empty text, which reads as 0.
    if (value.ends_with("%")) {
        value.pop_back();
        return { FlexBasis::Percent, clampCssLength(leadingNumber(value)) };
    }
    if (value.size() >= 2 && value.ends_with("px")) {
        value.resize(value.size() - 2);
        return { FlexBasis::Length, clampCssLength(leadingNumber(value)) };
    }
    // A number without a unit counts as pixels, while one with another unit, such as "2em", fails
    // here and falls through to auto.
    float length = 0.f;
    if (parseFloat(value, length))
        return { FlexBasis::Length, clampCssLength(length) };
    return { FlexBasis::Auto, 0.f };
}

bool parseFloat(std::string_view text, float& out)
{
    const std::string value(text);
    if (value.empty())
        return false;
    char* end = nullptr;
    const float number = std::strtof(value.c_str(), &end);
    // strtof leaves end at the first character it did not use: at the start when it found no
    // number, at the "p" for "12px". Both are refused and out keeps its value, which
    // applyFlexShorthand() relies on for its defaults.
    if (end == value.c_str() || *end != '\0')
        return false;
    // Past the float range strtof gives infinity: held at the largest finite value instead.
    out = number != number ? number : std::clamp(number, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    return true;
}

bool parseInt(std::string_view text, int& out)
{
    const std::string value(text);
    if (value.empty())
        return false;
    char* end = nullptr;
    // strtol holds what is past its range at its ends; the int range the same.
    const long number = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0')
        return false;
    // 3000000000 becomes 2147483647 whether long has 32 or 64 bits.
    out = static_cast<int>(std::clamp<long>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return true;
}

bool isAutoKeyword(std::string_view text) { return trimmedLowered(text) == "auto"; }

void applyFlexShorthand(UIWidget& widget, std::string_view text)
{
    const auto tokens = stdext::split(text, " \t\n\r");
    if (tokens.empty())
        return;

    // A lone keyword sets the three values at once: "none" is 0 0 auto and "auto" is 1 1 auto.
    // After a number, "auto" is read as the basis instead.
    if (tokens.size() == 1) {
        const std::string keyword = lowered(tokens[0]);
        if (keyword == "none" || keyword == "auto") {
            const float factor = keyword == "auto" ? 1.f : 0.f;
            widget.setFlexGrow(factor);
            widget.setFlexShrink(factor);
            widget.setFlexBasis({ FlexBasis::Auto, 0.f });
            return;
        }
    }

    // A factor left out is 1, as in CSS ("flex: 10px" is "1 1 10px").
    size_t next = 0;
    float grow = 1.f;
    float shrink = 1.f;
    // next moves only past a token that is a number, so "1 200px" gives grow 1, leaves shrink at 1
    // and hands "200px" to the basis.
    if (next < tokens.size() && parseFloat(tokens[next], grow))
        ++next;
    if (next < tokens.size() && parseFloat(tokens[next], shrink))
        ++next;
    // With no token left the basis is 0 pixels, not auto: "2" means 2 1 0px, so the item's own
    // size plays no part in sharing the line.
    const FlexBasis basis = next < tokens.size() ? parseFlexBasis(tokens[next]) : FlexBasis{ FlexBasis::Length, 0.f };

    widget.setFlexGrow(grow);
    widget.setFlexShrink(shrink);
    widget.setFlexBasis(basis);
}

} // namespace css
