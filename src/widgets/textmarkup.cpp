#include "widgets/textmarkup.h"

#include <algorithm>

namespace textmarkup {

namespace {

constexpr std::string_view OPEN_TAG = "[text-event]";
constexpr std::string_view CLOSE_TAG = "[/text-event]";

} // namespace

std::optional<ColorGroup> findColorGroup(std::string_view text, size_t from)
{
    size_t open = text.find('{', from);
    while (open != std::string_view::npos) {
        const size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        // Every opening brace before `close` shares its closing brace and the candidate commas, of which
        // the last one in range wins; when the first brace has none, the later ones have none either.
        for (size_t comma = close - 1; comma-- > open + 2;) {
            if (text[comma] != ',')
                continue;
            size_t colorBegin = comma + 1;
            while (colorBegin + 1 < close && text[colorBegin] == ' ')
                ++colorBegin;
            return ColorGroup{ open, close + 1, text.substr(open + 1, comma - open - 1), text.substr(colorBegin, close - colorBegin) };
        }
        open = text.find('{', close + 1);
    }
    return std::nullopt;
}

std::optional<TextEvent> findTextEvent(std::string_view text, size_t from)
{
    size_t open = text.find(OPEN_TAG, from);
    while (open != std::string_view::npos) {
        const size_t wordBegin = open + OPEN_TAG.size();
        const size_t lineEnd = std::min(text.find_first_of("\r\n", wordBegin), text.size());
        const size_t close = text.substr(0, lineEnd).find(CLOSE_TAG, wordBegin);
        if (close != std::string_view::npos)
            return TextEvent{ open, close + CLOSE_TAG.size(), text.substr(wordBegin, close - wordBegin) };
        // Every opening tag before the line end fails the same way.
        if (lineEnd == text.size())
            return std::nullopt;
        open = text.find(OPEN_TAG, lineEnd + 1);
    }
    return std::nullopt;
}

} // namespace textmarkup
