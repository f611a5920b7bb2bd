#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "runtime/exception.h"
#include "runtime/regexmatch.h"

namespace {

// "[group0,group1][...]" for each match, or "error: " and the message.
std::string matches(const std::string& text, const std::string& pattern)
{
    std::string out;
    try {
        for (const auto& groups : regexMatch(text, pattern)) {
            out += '[';
            for (size_t i = 0; i < groups.size(); ++i) {
                if (i > 0)
                    out += ',';
                out += groups[i];
            }
            out += ']';
        }
    } catch (const stdext::exception& e) {
        out = std::string("error: ") + e.what();
    }
    return out;
}

// The same form from the standard library's reader of the grammar, or "error".
std::string standardMatches(const std::string& text, const std::string& pattern)
{
    try {
        const std::regex expression(pattern, std::regex::ECMAScript);
        std::string out;
        std::string rest = text;
        std::smatch match;
        for (size_t n = 0; n < MAX_REGEX_MATCHES && std::regex_search(rest, match, expression); ++n) {
            out += '[';
            for (size_t i = 0; i < match.size(); ++i) {
                if (i > 0)
                    out += ',';
                out += match[i].str();
            }
            out += ']';
            rest = match.suffix().str();
        }
        return out;
    } catch (const std::regex_error&) {
        return "error";
    }
}

struct Case
{
    const char* pattern;
    std::string text;
    std::string expected;
};

} // namespace

// Escapes and groups that other grammars give a meaning of their own: in ECMAScript an escaped
// letter without a meaning is the letter itself.
TEST(RegexMatch, ReadsEscapesAndClassesAsTheEcmaScriptGrammar)
{
    const Case cases[] = {
        { "a\\vb", "a\nb a\vb", "[a\vb]" },
        { "\\h", "\t h", "[h]" },
        { "\\A\\E\\z\\Z", "AEzZ", "[AEzZ]" },
        { "\\R\\e\\Q\\K", "\r\n\x1b" "RQK ReQK", "[ReQK]" },
        { "\\k<n>\\g1\\N\\X\\C\\G\\a", "k<n>g1NXCGa", "[k<n>g1NXCGa]" },
        { "\\o{2}", "o{2} oo", "[oo]" },
        { "\\/\\-\\#\\ ", "/-# ", "[/-# ]" },
        { "\\x41\\u0042\\cC\\0", std::string("AB\x03\0", 4), std::string("[AB\x03\0]", 6) },
        // Texts are bytes: \u names one byte up to 0xff, and above it none.
        { "\\u00e9", "\xc3\xa9\xe9", "[\xe9]" },
        { "\\u0100|x", std::string("\x01\x00x", 3), "[x]" },
        { "\\s+", "a \t\n\v\f\rb\xa0", "[ \t\n\v\f\r]" },
        { "\\w+\\W", "a_Z9\xc3!", "[a_Z9\xc3]" },
        { ".", "\r\n\v", "[\v]" },
        { "a$", "a\n", "" },
        { "^a", "aaa", "[a][a][a]" },
        { "a+?", "aa", "[a][a]" },
        { "a{1,2}", "aaa", "[aa][a]" },
        { "a{2,}b{0}", "aaab", "[aaa]" },
        // A back reference to a group that took no part, or has not yet, matches the empty text.
        { "(a)?\\1b", "b", "[b,]" },
        { "\\1(a)", "a", "[a,a]" },
        { "(a)(b)\\2\\1", "abba", "[abba,a,b]" },
        { "(\\w)(?=(\\d))(?!\\d\\d)", "a12 b3", "[1,1,2][b,b,3]" },
        { "[\\b][\\B][\\e\\h]", "\bBe \bBh", "[\bBe][\bBh]" },
        { "[]a|[^]", "\na", "[\n][a]" },
        { "[a-][-b][a-b-d]", "a-- bbd", "[a--]" },
        { "[\\d-][^\\s\\w]", "1! 2_", "[1!]" },
        { "[[:alpha:]]+[[:DIGIT:]]", "ab1", "[ab1]" },
        { "[[.space.][.hyphen.]x]+", " -xX", "[ -x]" },
        { "[[.NUL.]-\\x02]", std::string("\x01", 1), "[\x01]" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(matches(c.text, c.pattern), c.expected) << "pattern " << c.pattern;
}

// What the grammar does not allow is refused with the place and the reason, also where another
// grammar reads a look-behind, an inline flag, a named group, a possessive quantifier or a literal.
TEST(RegexMatch, RefusesWhatTheGrammarDoesNotAllow)
{
    const Case cases[] = {
        { "(?<=b)a", "ba", "at offset 0: only (?:, (?= and (?! groups are known" },
        { "(?i)a", "A", "at offset 0: only (?:, (?= and (?! groups are known" },
        { "(?<n>a)b", "ab", "at offset 0: only (?:, (?= and (?! groups are known" },
        { "(?#x)a", "a", "at offset 0: only (?:, (?= and (?! groups are known" },
        { "(*UTF)a", "a", "at offset 1: nothing to repeat" },
        { "a{b", "a{b", "at offset 1: incomplete quantifier" },
        { "a{,2}", "a", "at offset 1: incomplete quantifier" },
        { "\\p{L}", "p", "at offset 2: incomplete quantifier" },
        { "a{2,1}", "aa", "at offset 1: numbers out of order in {} quantifier" },
        { "a{65536}", "a", "at offset 1: number too big in {} quantifier (the largest is 65535)" },
        { "{", "{", "at offset 0: nothing to repeat" },
        { "a}", "a}", "at offset 1: unmatched '}'" },
        { "]", "]", "at offset 0: unmatched ']'" },
        { "a*+", "aa", "at offset 2: a quantifier follows a quantifier" },
        { "a?+", "a", "at offset 2: a quantifier follows a quantifier" },
        { "a{2}+", "aa", "at offset 4: a quantifier follows a quantifier" },
        { "a**", "aa", "at offset 2: a quantifier follows a quantifier" },
        { "^*", "a", "at offset 1: nothing to repeat" },
        { "a$?", "a", "at offset 2: nothing to repeat" },
        { "\\b+", "a", "at offset 2: nothing to repeat" },
        { "(?=a)*", "a", "at offset 5: nothing to repeat" },
        { "a|*", "a", "at offset 2: nothing to repeat" },
        { "()+(*)", "a", "at offset 4: nothing to repeat" },
        { "a)", "a", "at offset 1: unmatched closing parenthesis" },
        { "(a(b)", "ab", "at offset 0: missing closing parenthesis" },
        { "[a", "a", "at offset 0: missing terminating ] for character class" },
        { "a\\", "a", "at offset 1: \\ at end of pattern" },
        { "(a)\\2", "aa", "at offset 3: reference to a group that does not exist" },
        { "\\c1", "c1", "at offset 0: \\c must be followed by a letter" },
        { "\\x4g", "x4g", "at offset 0: \\x must be followed by 2 hexadecimal digits" },
        { "\\u41", "u41", "at offset 0: \\u must be followed by 4 hexadecimal digits" },
        { "\\01", "\x01", "at offset 0: \\0 must not be followed by a digit" },
        { "(a)[\\1]", "a", "at offset 4: a back reference cannot stand in a character class" },
        { "[b-a]", "a", "at offset 2: range out of order in character class" },
        { "[\\d-z]", "a", "at offset 3: a class cannot begin or end a range" },
        { "[a-[:digit:]]", "a", "at offset 2: a class cannot begin or end a range" },
        { "[[:foo:]]", "a", "at offset 1: unknown class name 'foo'" },
        { "[[:alpha]", "a", "at offset 1: missing terminating :] after [:" },
        { "[[.Space.]]", " ", "at offset 1: unknown character name 'Space'" },
        { "[[=a=]]", "a", "at offset 1: equivalence classes are not available" },
    };
    for (const auto& c : cases) {
        const std::string answer = matches(c.text, c.pattern);
        EXPECT_EQ(answer, std::string("error: regexMatch: the pattern does not compile ") + c.expected) << "pattern " << c.pattern;
    }
}

// Small random patterns over short texts, against the standard library's reader of the grammar.
// Left out are the places where that reader departs from the grammar: it takes a quantifier after
// a quantifier and a bare ']' or '}' as text, refuses back references to groups not yet closed and
// fails those to groups that took no part, misreads "\c" and "\0" before a digit, refuses "[\B]"
// and sees no word boundary inside a look-ahead.
TEST(RegexMatch, AgreesWithTheStandardReaderOnSmallPatterns)
{
    const std::vector<std::string> pieces = { "a", "b", "-", ".", "|", "(", ")", "(?:", "(?=", "(?!", "*", "+", "?", "*?", "{1,2}",
                                              "{2}", "{0}", "{1,}", "{", "}", "[", "]", "[^", "\\d", "\\D", "\\w", "\\W", "\\s",
                                              "\\S", "\\b", "^", "$", "\\v", "\\h", "\\n", "\\t", "\\f", "\\r", "\\.", "\\-",
                                              "\\/", "\\A", "\\z", "\\K", "\\e", "a-b", "[:alpha:]", "[.space.]", "[.hyphen.]",
                                              "\\x61", "\\x", "\\u0062", "\\u", "0", "1", "," };
    const std::vector<std::string> texts = { "ab", "a-b", "ba\nb", "aab b", "1a_b", "a\vb", "h-ab", "abab", "b a1", "x" };
    std::mt19937 random(11);
    size_t compared = 0;
    size_t matched = 0;
    for (int round = 0; round < 10000; ++round) {
        std::string pattern;
        for (int n = 1 + static_cast<int>(random() % 7); n > 0; --n)
            pattern += pieces[random() % pieces.size()];
        const std::string& text = texts[random() % texts.size()];
        const bool lookAhead = pattern.find("(?=") != std::string::npos || pattern.find("(?!") != std::string::npos;
        if (lookAhead && pattern.find("\\b") != std::string::npos)
            continue;
        const std::string expected = standardMatches(text, pattern);
        const std::string answer = matches(text, pattern);
        if (expected != "error" && (answer.find("a quantifier follows a quantifier") != std::string::npos ||
                                    answer.find("unmatched ']'") != std::string::npos || answer.find("unmatched '}'") != std::string::npos))
            continue;
        ++compared;
        matched += expected != "error" ? 1 : 0;
        ASSERT_EQ(answer.starts_with("error: ") ? "error" : answer, expected) << "pattern " << pattern << " text " << text;
    }
    EXPECT_GT(compared, 8000u);
    EXPECT_GT(matched, 2000u);
}
