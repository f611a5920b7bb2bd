// CSS values of the flex and box style keys.
#include "fuzzsupport.h"
#include "widgets/cssparsers.h"

// Gives the same raw bytes to each parser in turn. The view may be empty, hold any byte and lack a
// closing zero. Results are dropped, since only a crash or sanitizer report matters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    css::parseFlexDirection(text);
    css::parseFlexWrap(text);
    css::parseJustifyContent(text);
    css::parseAlignItems(text);
    css::parseAlignContent(text);
    css::parseAlignSelf(text);
    css::parseGapLength(text);
    css::parseFlexBasis(text);
    float f = 0;
    css::parseFloat(text, f);
    int i = 0;
    css::parseInt(text, i);
    css::isAutoKeyword(text);
    return 0;
}
