/*
 * Checks the markup scanners against regular expressions that define the same grammar. Each
 * scanner and its expression have a describe function that writes all finds of a text as one
 * string in a shared format, so comparing two strings compares positions and contents at once.
 * Fixed cases and random texts go through these pairs, while very long inputs go to the scanners
 * alone.
 */
#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "widgets/textmarkup.h"

namespace {

// The grammar of the markup written as ECMAScript expressions: the scanners must find what these find.
const std::regex& referenceGroup()
{
    // The first part is greedy, so the last comma that still leaves a colour splits the group.
    // Both parts need at least one character and may contain line breaks or an opening brace, but
    // no closing one.
    static const std::regex pattern(R"(\{([^\}]+),[ ]*([^\}]+)\})", std::regex::ECMAScript);
    return pattern;
}

const std::regex& referenceEvent()
{
    // The dot matches no line break, so both tags must stand on one line, and the lazy repeat ends
    // at the nearest closing tag.
    static const std::regex pattern(R"(\[text-event\](.*?)\[/text-event\])", std::regex::ECMAScript);
    return pattern;
}

std::string describeGroups(const std::string& text)
{
    std::string out;
    size_t from = 0;
    // The end is one past the closing brace, so the search resumes right behind each find: "a{b,
    // red}c" gives "1-9<b|red>".
    while (const auto g = textmarkup::findColorGroup(text, from)) {
        out += std::to_string(g->begin) + "-" + std::to_string(g->end) + "<" + std::string(g->text) + "|" + std::string(g->color) + ">";
        from = g->end;
    }
    return out;
}

std::string describeGroupsByReference(const std::string& text)
{
    std::string out;
    // The iterator counts positions from the start of the whole text for later matches too, which
    // makes them comparable with the scanner's.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), referenceGroup()); it != std::sregex_iterator(); ++it)
        out += std::to_string(it->position()) + "-" + std::to_string(it->position() + it->length()) + "<" + (*it)[1].str() + "|" + (*it)[2].str() + ">";
    return out;
}

std::string describeEvents(const std::string& text)
{
    std::string out;
    size_t from = 0;
    while (const auto e = textmarkup::findTextEvent(text, from)) {
        out += std::to_string(e->begin) + "-" + std::to_string(e->end) + "<" + std::string(e->word) + ">";
        from = e->end;
    }
    return out;
}

std::string describeEventsByReference(const std::string& text)
{
    std::string out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), referenceEvent()); it != std::sregex_iterator(); ++it)
        out += std::to_string(it->position()) + "-" + std::to_string(it->position() + it->length()) + "<" + (*it)[1].str() + ">";
    return out;
}

std::string randomText(std::mt19937& random, const std::vector<std::string>& pieces, size_t count)
{
    std::string text;
    // Taking the generator's numbers directly, without a library distribution, gives the same
    // texts for a seed on every platform.
    for (size_t i = 0; i < count; ++i)
        text += pieces[random() % pieces.size()];
    return text;
}

} // namespace

TEST(TextMarkup, GroupsAndTagsMatchTheirGrammar)
{
    struct Case
    {
        const char* text;
        const char* groups;
    };
    const Case cases[] = {
        { "a{b, red}c", "1-9<b|red>" },
        { "{a,b,c}", "0-7<a,b|c>" },    // the last comma
        { "{a,b,}", "0-6<a|b,>" },      // ... that leaves a colour
        { "{,a}{x,  }", "4-10<x| >" },  // no text before the comma; spaces give way to one colour character
        { "{{a, b}", "0-7<{a|b>" },     // the leftmost brace
        { "{a}{b,c", "" },
        { "{a,\n b}", "0-7<a|\n b>" },
    };
    // The table is held against the expressions as well, so a wrong expectation or a wrong
    // reference shows up here before the random rounds rely on it.
    for (const auto& c : cases) {
        EXPECT_EQ(describeGroups(c.text), c.groups) << c.text;
        EXPECT_EQ(describeGroupsByReference(c.text), c.groups) << c.text;
    }

    // Random texts built from the characters that matter, compared with the expressions.
    std::mt19937 random(7);
    const std::vector<std::string> groupPieces = { "{", "}", ",", " ", "a", "\n" };
    // Whole tags are single pieces, since random characters would hardly ever spell one.
    const std::vector<std::string> eventPieces = { "[text-event]", "[/text-event]", "a", "\n", "\r", "[", "]" };
    for (int round = 0; round < 3000; ++round) {
        const std::string groups = randomText(random, groupPieces, random() % 14);
        ASSERT_EQ(describeGroups(groups), describeGroupsByReference(groups)) << groups;
        const std::string events = randomText(random, eventPieces, random() % 8);
        ASSERT_EQ(describeEvents(events), describeEventsByReference(events)) << events;
    }
}

TEST(TextMarkup, LongInputsScanWithoutRecursion)
{
    // Each of these once recursed per character or rescanned the rest of the text per brace or tag.
    const size_t n = 4'000'000;
    const std::string word(n, 'x');
    const auto group = textmarkup::findColorGroup("{" + word + ", red}", 0);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->text.size(), n);
    const auto event = textmarkup::findTextEvent("[text-event]" + word + "[/text-event]", 0);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->word.size(), n);

    // A million groups without a colour: a closing brace cannot be part of a group, so none can
    // borrow text from the next.
    std::string braces;
    for (size_t i = 0; i < n / 4; ++i)
        braces += "{a,}";
    EXPECT_FALSE(textmarkup::findColorGroup(braces, 0));
    EXPECT_FALSE(textmarkup::findColorGroup(std::string(n, '{') + "}", 0));
    // Every opening tag is cut off by a line break before the only closing tag, so 250,000
    // candidates all fail.
    std::string lines;
    for (size_t i = 0; i < n / 16; ++i)
        lines += "[text-event]a\n";
    lines += "[/text-event]";
    EXPECT_FALSE(textmarkup::findTextEvent(lines, 0));
}
