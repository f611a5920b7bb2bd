#pragma once

#include <string_view>

#include "widgets/declarations.h"
#include "widgets/htmltypes.h"

// CSS values of the flex and box style keys turned into the widget's stored codes. Keywords are
// compared lower-cased; unknown ones give each table's fallback and unreadable numbers give 0.
namespace css {

FlexDirection parseFlexDirection(std::string_view text);
FlexWrap parseFlexWrap(std::string_view text);
JustifyContent parseJustifyContent(std::string_view text);
AlignItems parseAlignItems(std::string_view text);
AlignContent parseAlignContent(std::string_view text);
// Falls back to stretch, not to auto.
AlignSelf parseAlignSelf(std::string_view text);
// The number of a length's text (stdext::to_number) held within MAX_CSS_LENGTH.
int parseLength(std::string_view text);
// Pixels, possibly negative; "normal" and the empty text are 0.
int parseGapLength(std::string_view text);
FlexBasis parseFlexBasis(std::string_view text);
// True only when the whole text is a base-10 number; `out` is set only then.
bool parseFloat(std::string_view text, float& out);
bool parseInt(std::string_view text, int& out);
bool isAutoKeyword(std::string_view text);
// The "flex" shorthand into grow, shrink and basis.
void applyFlexShorthand(UIWidget& widget, std::string_view text);

} // namespace css
