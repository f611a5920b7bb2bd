#pragma once

#include <optional>
#include <string_view>

// Scanners for the markup of coloured text: "{text, colour}" groups and "[text-event]word[/text-event]"
// tags. Each finds the leftmost match at or after `from` in time linear in the text scanned.
namespace textmarkup {

struct ColorGroup
{
    size_t begin = 0; // the opening brace
    size_t end = 0;   // one past the closing brace
    std::string_view text;
    std::string_view color;
};

struct TextEvent
{
    size_t begin = 0; // the opening tag
    size_t end = 0;   // one past the closing tag
    std::string_view word;
};

// A group is "{", text, the last "," that leaves both sides non-empty, optional spaces, colour, "}",
// with no "}" inside; the spaces are skipped while at least one character of colour remains.
std::optional<ColorGroup> findColorGroup(std::string_view text, size_t from);

// The tagged word runs to the first closing tag and holds no line feed or carriage return.
std::optional<TextEvent> findTextEvent(std::string_view text, size_t from);

} // namespace textmarkup
