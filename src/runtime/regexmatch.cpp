/*
 * Searches a text with an ECMAScript pattern by rewriting the pattern into PCRE2 syntax and
 * running that engine over the bytes. regexMatch hands the pattern to PatternTranslator, which
 * either consumes it from left to right or throws with the offset of the offending piece. The
 * result is compiled, to machine code where possible, and searched repeatedly, each search
 * starting where the previous match ended. The byte-set helpers define the classes independently
 * of any locale. Failures reach the caller as stdext::exception, while finding no match yields an
 * empty result.
 */
#include "runtime/regexmatch.h"

// Must come before pcre2.h: the header maps its unsuffixed names, such as pcre2_match, to the
// variants for this code unit width.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "runtime/exception.h"

// Named, so that the helpers stay apart from those of the files compiled in the same unit.
namespace ecmaregex {

// Bounds of one search, so that a pattern that backtracks badly over long outside text (a chat line,
// an HTTP body) ends in an error instead of freezing or exhausting memory. Neither the compiled
// matcher (its own stack, below) nor the interpreter it falls back to recurses on the native stack.
constexpr uint32_t REGEX_MATCH_LIMIT = 1'000'000;
// The stack for compiled matchers starts at 32 KiB and can grow to 8 MiB; each thread that
// searches has its own.
constexpr size_t REGEX_JIT_STACK_START = 32 * 1024;
constexpr size_t REGEX_JIT_STACK_MAX = 8 * 1024 * 1024;
constexpr uint32_t REGEX_DEPTH_LIMIT = 1'000'000;
// Counted in KiB, the unit pcre2_set_heap_limit takes, so 64 * 1024 means 64 MiB.
constexpr size_t REGEX_HEAP_LIMIT_KIB = 64 * 1024;
// The largest count the engine takes in a {} quantifier.
constexpr uint32_t MAX_REPEAT_COUNT = 65535;

// These deleters let unique_ptr release the engine's objects on every way out of regexMatch,
// including its exceptions.
struct Pcre2CodeDeleter
{
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct Pcre2JitStackDeleter
{
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};
struct Pcre2MatchDataDeleter
{
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct Pcre2MatchContextDeleter
{
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};

std::string pcre2Message(int code)
{
    // The engine ends its message with a zero, so the buffer can be read as a C string; a negative
    // answer means there is no complete message to show and the bare number is used.
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof(buffer)) < 0)
        return fmt::format("error {}", code);
    return reinterpret_cast<const char*>(buffer);
}

// The offset counts bytes from 0 in the caller's pattern, not in the rewritten one. As this never
// returns, callers go on below it as if the check had passed.
[[noreturn]] void refuse(size_t offset, std::string_view reason)
{
    throw stdext::exception("regexMatch: the pattern does not compile at offset {}: {}", offset, reason);
}

using ByteSet = std::bitset<256>;

// Both ends are included and must lie within 0 to 255, because bitset::set throws outside its
// size. With `from` above `to` the set is empty.
ByteSet rangeSet(int from, int to)
{
    ByteSet set;
    // The counter is an int so that a range ending at 255 terminates; a byte would wrap round to
    // 0.
    for (int c = from; c <= to; ++c)
        set.set(static_cast<size_t>(c));
    return set;
}

ByteSet digitSet() { return rangeSet('0', '9'); }
// '\t' to '\r' covers codes 9 to 13: tab, newline, vertical tab, form feed and carriage return.
ByteSet spaceSet() { return rangeSet('\t', '\r') | rangeSet(' ', ' '); }
ByteSet upperSet() { return rangeSet('A', 'Z'); }
ByteSet lowerSet() { return rangeSet('a', 'z'); }
ByteSet alnumSet() { return digitSet() | upperSet() | lowerSet(); }
ByteSet wordSet() { return alnumSet() | rangeSet('_', '_'); }

// Takes an int so that the -1 which peek gives past the end is simply not a digit; isLetter and
// hexValue rely on the same.
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hexValue(int c)
{
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// \d \D \s \S \w \W; the classes hold ASCII characters only, as in the "C" locale.
std::optional<ByteSet> classEscape(char letter)
{
    // The complements run over all 256 values, so \D, \S and \W also match the bytes from 0x80 up.
    switch (letter) {
    case 'd': return digitSet();
    case 'D': return ~digitSet();
    case 's': return spaceSet();
    case 'S': return ~spaceSet();
    case 'w': return wordSet();
    case 'W': return ~wordSet();
    default: return std::nullopt;
    }
}

// The class names of "[[:name:]]" in the "C" locale; letter case does not matter.
std::optional<ByteSet> namedClass(std::string name)
{
    for (char& c : name)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const ByteSet graph = rangeSet(0x21, 0x7E);
    if (name == "alnum") return alnumSet();
    if (name == "alpha") return upperSet() | lowerSet();
    if (name == "blank") return rangeSet('\t', '\t') | rangeSet(' ', ' ');
    if (name == "cntrl") return rangeSet(0x00, 0x1F) | rangeSet(0x7F, 0x7F);
    if (name == "digit" || name == "d") return digitSet();
    if (name == "graph") return graph;
    if (name == "lower") return lowerSet();
    if (name == "print") return rangeSet(0x20, 0x7E);
    // Whatever is printable, not a space and not alphanumeric, so the underscore counts as
    // punctuation although wordSet holds it too.
    if (name == "punct") return graph & ~alnumSet();
    if (name == "space" || name == "s") return spaceSet();
    if (name == "upper") return upperSet();
    if (name == "xdigit") return digitSet() | rangeSet('A', 'F') | rangeSet('a', 'f');
    if (name == "w") return wordSet();
    return std::nullopt;
}

// The names of the characters below 128 in "[[.name.]]" (the portable character set); a single
// character names itself.
constexpr std::array<std::string_view, 128> CHARACTER_NAMES = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "alert", "backspace", "tab", "newline", "vertical-tab", "form-feed",
    "carriage-return", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "IS4",
    "IS3", "IS2", "IS1", "space", "exclamation-mark", "quotation-mark", "number-sign", "dollar-sign", "percent-sign",
    "ampersand", "apostrophe", "left-parenthesis", "right-parenthesis", "asterisk", "plus-sign", "comma", "hyphen", "period",
    "slash", "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "colon", "semicolon",
    "less-than-sign", "equals-sign", "greater-than-sign", "question-mark", "commercial-at", "A", "B", "C", "D", "E", "F", "G",
    "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "left-square-bracket",
    "backslash", "right-square-bracket", "circumflex", "underscore", "grave-accent", "a", "b", "c", "d", "e", "f", "g", "h",
    "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "left-curly-bracket",
    "vertical-line", "right-curly-bracket", "tilde", "DEL",
};

// The index in the table is the character's code: "hyphen" stands at 45, which is 0x2D. Longer
// names are compared exactly, with letter case.
std::optional<int> namedCharacter(std::string_view name)
{
    if (name.size() == 1)
        return static_cast<uint8_t>(name.front());
    for (size_t c = 0; c < CHARACTER_NAMES.size(); ++c) {
        if (CHARACTER_NAMES[c] == name)
            return static_cast<int>(c);
    }
    return std::nullopt;
}

// A class that no byte matches: what a code unit above 0xFF, or an empty class, stands for.
constexpr std::string_view NO_BYTE = "[^\\x00-\\xff]";

// Only digits and letters are written as they are; everything else becomes a two-digit escape, so
// no literal can act as an operator in the engine. An escaped "." comes out as \x2e.
void appendByte(std::string& out, int c)
{
    if (c > 0xFF)
        out += NO_BYTE;
    else if (isDigit(c) || isLetter(c))
        out += static_cast<char>(c);
    else
        out += fmt::format("\\x{:02x}", c);
}

// Writes each run of neighbouring bytes as one range: the digits become [\x30-\x39], and a lone
// underscore [\x5f].
void appendSet(std::string& out, const ByteSet& set)
{
    // An empty pair of brackets would not do here, since the engine takes a "]" right after "[" as
    // a literal member.
    if (set.none()) {
        out += NO_BYTE;
        return;
    }
    out += '[';
    for (int c = 0; c < 256;) {
        if (!set.test(static_cast<size_t>(c))) {
            ++c;
            continue;
        }
        int last = c;
        // The bound of 255 is checked first, because testing bit 256 would throw.
        while (last < 255 && set.test(static_cast<size_t>(last + 1)))
            ++last;
        out += fmt::format("\\x{:02x}", c);
        if (last > c)
            out += fmt::format("-\\x{:02x}", last);
        c = last + 1;
    }
    out += ']';
}

// Reads the ECMAScript grammar and writes every construct in the engine's own syntax: literals as
// hexadecimal escapes, classes as explicit byte ranges, "^" and "$" as the subject's ends. What the
// grammar refuses is refused here, so that the engine never reads its own extensions.
class PatternTranslator
{
public:
    // Keeps only a view, so the pattern's text must outlive the translator.
    explicit PatternTranslator(std::string_view pattern)
        : m_pattern(pattern)
    {}

    // Meant for one call per object, since the output is moved out at the end.
    std::string translate()
    {
        // Each term consumes at least one byte or throws, so the loop ends.
        while (m_pos < m_pattern.size())
            term();
        // The last entry is the innermost group still open: "(a(b" is reported at offset 2.
        if (!m_openGroups.empty())
            refuse(m_openGroups.back().offset, "missing closing parenthesis");
        // Checked once all groups are counted, so a reference may precede its group: "\1(a)"
        // passes, while "(a)\2" is refused at offset 3.
        if (m_highestReference > m_groupCount)
            refuse(m_highestReferenceOffset, "reference to a group that does not exist");
        return std::move(m_out);
    }

private:
    // What the last piece written can take: a quantifier follows only an atom.
    enum class Last { Nothing, Atom, Assertion, Quantifier };
    struct OpenGroup
    {
        // Where the "(" stands, for the message when the group is never closed.
        size_t offset;
        // True for lookaheads, which cannot be repeated once closed.
        bool assertion;
    };

    // Bytes are widened without sign, so 0x80 and above stay positive and -1 can only mean the end
    // of the pattern.
    int peek(size_t ahead = 0) const
    {
        return m_pos + ahead < m_pattern.size() ? static_cast<uint8_t>(m_pattern[m_pos + ahead]) : -1;
    }

    // Translates one piece and records in m_last what may follow it. Quantifiers are checked
    // against the record left by the piece before.
    void term()
    {
        const size_t at = m_pos;
        const char c = m_pattern[m_pos];
        switch (c) {
        case '|':
            ++m_pos;
            m_out += '|';
            // A new alternative starts with nothing to repeat, so "a|*" is refused.
            m_last = Last::Nothing;
            return;
        case '(':
            openGroup();
            return;
        case ')':
            if (m_openGroups.empty())
                refuse(at, "unmatched closing parenthesis");
            ++m_pos;
            m_out += ')';
            // A closed group becomes one atom, so "(ab)*" is accepted and "(?=a)*" is not.
            m_last = m_openGroups.back().assertion ? Last::Assertion : Last::Atom;
            m_openGroups.pop_back();
            return;
        case '*':
        case '+':
        case '?':
            requireAtom(at);
            ++m_pos;
            m_out += c;
            lazySuffix();
            return;
        case '{':
            requireAtom(at);
            bracedQuantifier();
            lazySuffix();
            return;
        case '}':
        case ']':
            refuse(at, fmt::format("unmatched '{}'", c));
        case '^':
            ++m_pos;
            // \A and \z hold only at the very ends of the subject. The engine's own "$" would also
            // match before a final newline.
            m_out += "\\A";
            m_last = Last::Assertion;
            return;
        case '$':
            ++m_pos;
            m_out += "\\z";
            m_last = Last::Assertion;
            return;
        case '.':
            ++m_pos;
            m_out += "[^\\x0a\\x0d]";
            m_last = Last::Atom;
            return;
        case '[':
            characterClass();
            m_last = Last::Atom;
            return;
        case '\\':
            atomEscape();
            return;
        default:
            ++m_pos;
            appendByte(m_out, static_cast<uint8_t>(c));
            m_last = Last::Atom;
            return;
        }
    }

    // Only plain "(" groups take a number; "(?:" and the lookaheads leave m_groupCount alone, as
    // they do the engine's numbering.
    void openGroup()
    {
        const size_t at = m_pos++;
        bool assertion = false;
        if (peek() == '?') {
            const int kind = peek(1);
            if (kind != ':' && kind != '=' && kind != '!')
                refuse(at, "only (?:, (?= and (?! groups are known");
            assertion = kind != ':';
            m_out += "(?";
            m_out += static_cast<char>(kind);
            m_pos += 2;
        } else {
            ++m_groupCount;
            m_out += '(';
        }
        m_openGroups.push_back({ at, assertion });
        // With nothing to repeat yet, "(*" is refused, which also keeps the engine's "(*VERB)"
        // syntax out of reach.
        m_last = Last::Nothing;
    }

    // Refusing a second quantifier matters because the engine would read "a++" as possessive. In
    // "a+?" the "?" never gets here, since lazySuffix has consumed it.
    void requireAtom(size_t at) const
    {
        if (m_last == Last::Quantifier)
            refuse(at, "a quantifier follows a quantifier");
        if (m_last != Last::Atom)
            refuse(at, "nothing to repeat");
    }

    void lazySuffix()
    {
        if (peek() == '?') {
            ++m_pos;
            m_out += '?';
        }
        m_last = Last::Quantifier;
    }

    // Digits at the position, saturating above the largest count; none read answers nothing.
    std::optional<uint32_t> decimal()
    {
        if (!isDigit(peek()))
            return std::nullopt;
        uint32_t value = 0;
        while (isDigit(peek())) {
            // The cap keeps the arithmetic within 32 bits: the largest intermediate value is
            // 10'000'000 * 10 + 9. Longer numbers stay too big for any quantifier.
            value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(peek() - '0'), 10'000'000);
            ++m_pos;
        }
        return value;
    }

    // {n}, {n,} or {n,m}; any other text after an atom's '{' is refused, never read as literal.
    void bracedQuantifier()
    {
        const size_t at = m_pos++;
        const std::optional<uint32_t> low = decimal();
        // "{3}" keeps high equal to low, "{2,}" leaves high empty and sets open, and "{,5}" has no
        // low and is refused.
        std::optional<uint32_t> high = low;
        bool open = false;
        if (low && peek() == ',') {
            ++m_pos;
            high = decimal();
            open = !high;
        }
        if (!low || peek() != '}')
            refuse(at, "incomplete quantifier");
        ++m_pos;
        if (*low > MAX_REPEAT_COUNT || (high && *high > MAX_REPEAT_COUNT))
            refuse(at, fmt::format("number too big in {{}} quantifier (the largest is {})", MAX_REPEAT_COUNT));
        if (high && *high < *low)
            refuse(at, "numbers out of order in {} quantifier");
        // Without open, high holds a value, so the branches below may dereference it. "{3,3}" is
        // shortened to "{3}".
        if (open)
            m_out += fmt::format("{{{},}}", *low);
        else if (*high == *low)
            m_out += fmt::format("{{{}}}", *low);
        else
            m_out += fmt::format("{{{},{}}}", *low, *high);
    }

    // The code unit of a character escape whose letter is at the position (after the backslash
    // at `at`): control letters, \cX, \xHH, \uHHHH, \0, or the character itself.
    int characterEscape(size_t at)
    {
        // Both callers have already refused a pattern that ends after the backslash, so there is a
        // character to read.
        const int c = peek();
        ++m_pos;
        switch (c) {
        case 'f': return 0x0C;
        case 'n': return 0x0A;
        case 'r': return 0x0D;
        case 't': return 0x09;
        case 'v': return 0x0B;
        case 'c':
        {
            const int letter = peek();
            if (!isLetter(letter))
                refuse(at, "\\c must be followed by a letter");
            ++m_pos;
            // The low five bits give the control code, whatever the letter case: 'J' is 74 and 'j'
            // is 106, and both leave 10, a newline.
            return letter % 32;
        }
        case 'x': return hexDigits(2, at);
        case 'u': return hexDigits(4, at);
        case '0':
            // Refused because "\01" would otherwise look like an octal escape, which this grammar
            // does not have.
            if (isDigit(peek()))
                refuse(at, "\\0 must not be followed by a digit");
            return 0;
        default: return c;
        }
    }

    int hexDigits(int count, size_t at)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const int digit = hexValue(peek(static_cast<size_t>(i)));
            if (digit < 0)
                refuse(at, fmt::format("\\{} must be followed by {} hexadecimal digits", count == 2 ? 'x' : 'u', count));
            value = value * 16 + digit;
        }
        m_pos += static_cast<size_t>(count);
        return value;
    }

    // The order of the branches matters: characterEscape takes any unknown character literally, so
    // \b, the classes and the references must be picked out before it.
    void atomEscape()
    {
        const size_t at = m_pos++;
        const int c = peek();
        if (c < 0)
            refuse(at, "\\ at end of pattern");
        m_last = Last::Atom;
        if (c == 'b' || c == 'B') {
            ++m_pos;
            m_out += '\\';
            m_out += static_cast<char>(c);
            m_last = Last::Assertion;
        } else if (const auto set = classEscape(static_cast<char>(c))) {
            ++m_pos;
            appendSet(m_out, *set);
        } else if (c >= '1' && c <= '9') {
            // Takes all the digits, so "\12" means group 12 and never group 1 followed by a "2".
            const uint32_t group = *decimal();
            if (group > m_highestReference) {
                m_highestReference = group;
                m_highestReferenceOffset = at;
            }
            // The braces mark where the number ends; the engine could read a bare \12 as an octal
            // code.
            m_out += fmt::format("\\g{{{}}}", group);
        } else {
            appendByte(m_out, characterEscape(at));
        }
    }

    // One member of a class: a single code unit, or a set (\d, [:name:]) that cannot end a range.
    struct ClassAtom
    {
        // -1 says that `set` holds the member instead.
        int unit = -1;
        ByteSet set;
    };

    ClassAtom classAtom()
    {
        const size_t at = m_pos;
        const int c = peek();
        if (c == '\\') {
            ++m_pos;
            const int letter = peek();
            if (letter < 0)
                refuse(at, "\\ at end of pattern");
            // Inside a class \b is the backspace character, not the word boundary it is in
            // atomEscape.
            if (letter == 'b') {
                ++m_pos;
                return { 0x08, {} };
            }
            if (const auto set = classEscape(static_cast<char>(letter))) {
                ++m_pos;
                return { -1, *set };
            }
            if (letter >= '1' && letter <= '9')
                refuse(at, "a back reference cannot stand in a character class");
            return { characterEscape(at), {} };
        }
        if (c == '[' && (peek(1) == ':' || peek(1) == '.' || peek(1) == '=')) {
            const char kind = static_cast<char>(peek(1));
            const size_t end = m_pattern.find(std::string{ kind, ']' }, m_pos + 2);
            if (end == std::string_view::npos)
                refuse(at, fmt::format("missing terminating {}] after [{}", kind, kind));
            // In "[[:alpha:]]" m_pos is 1 and end is 8, so the name is the 5 characters from 3 on,
            // and reading resumes at 10, the outer "]".
            const std::string_view name = m_pattern.substr(m_pos + 2, end - m_pos - 2);
            m_pos = end + 2;
            if (kind == ':') {
                const auto set = namedClass(std::string(name));
                if (!set)
                    refuse(at, fmt::format("unknown class name '{}'", name));
                return { -1, *set };
            }
            // Equivalence classes rest on primary sort keys, which the "C" locale does not give.
            if (kind == '=')
                refuse(at, "equivalence classes are not available");
            const auto unit = namedCharacter(name);
            if (!unit)
                refuse(at, fmt::format("unknown character name '{}'", name));
            return { *unit, {} };
        }
        // Anything else stands for itself, including "[", a "^" that is not first, and a "-" that
        // forms no range.
        ++m_pos;
        return { c, {} };
    }

    // Collects all members into one byte set and writes it once, so overlaps and duplicates do not
    // matter.
    void characterClass()
    {
        const size_t at = m_pos++;
        const bool negated = peek() == '^';
        if (negated)
            ++m_pos;
        ByteSet set;
        while (true) {
            if (peek() < 0)
                refuse(at, "missing terminating ] for character class");
            // A "]" closes the class even in first place: "[]" matches nothing and "[^]" matches
            // any byte.
            if (peek() == ']') {
                ++m_pos;
                break;
            }
            const ClassAtom first = classAtom();
            // A "-" just before the closing "]" is a literal, so "[a-]" holds "a" and "-".
            if (peek() == '-' && peek(1) >= 0 && peek(1) != ']') {
                const size_t dash = m_pos++;
                const ClassAtom last = classAtom();
                if (first.unit < 0 || last.unit < 0)
                    refuse(dash, "a class cannot begin or end a range");
                if (first.unit > last.unit)
                    refuse(dash, "range out of order in character class");
                if (first.unit <= 0xFF)
                    set |= rangeSet(first.unit, std::min(last.unit, 0xFF));
            } else if (first.unit < 0) {
                set |= first.set;
            } else if (first.unit <= 0xFF) {
                set.set(static_cast<size_t>(first.unit));
            }
        }
        appendSet(m_out, negated ? ~set : set);
    }

    std::string_view m_pattern;
    size_t m_pos = 0;
    std::string m_out;
    Last m_last = Last::Nothing;
    // A stack with the innermost group last; closing parentheses take from its end.
    std::vector<OpenGroup> m_openGroups;
    // Groups are numbered by their opening parenthesis, so the final count is also the highest
    // number a reference may use.
    uint32_t m_groupCount = 0;
    uint32_t m_highestReference = 0;
    // Where the highest reference first appears, kept for the message in translate.
    size_t m_highestReferenceOffset = 0;
};

} // namespace ecmaregex

std::string ecmaScriptToEnginePattern(std::string_view pattern)
{
    return ecmaregex::PatternTranslator(pattern).translate();
}

// Gives one entry per match: the whole match, then its groups. "([a-z])(\d)" on "a1b22" yields
// {"a1", "a", "1"} and {"b2", "b", "2"}; the remaining "2" does not match. An empty text gives no
// matches, even for a pattern that could match nothing.
std::vector<std::vector<std::string>> regexMatch(const std::string& text, const std::string& pattern)
{
    using namespace ecmaregex;
    std::vector<std::vector<std::string>> result;
    if (text.empty() || pattern.empty())
        return result;

    const std::string enginePattern = ecmaScriptToEnginePattern(pattern);
    // A back reference to a group that took no part matches the empty text, as in ECMAScript.
    int errorCode = 0;
    // Counts in the rewritten pattern, so it does not point into the one the caller passed.
    PCRE2_SIZE errorOffset = 0;
    const std::unique_ptr<pcre2_code, Pcre2CodeDeleter> expression(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(enginePattern.data()), enginePattern.size(), PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_UTF,
                      &errorCode, &errorOffset, nullptr));
    if (!expression)
        throw stdext::exception("regexMatch: the pattern does not compile: {}", pcre2Message(errorCode));

    // Sized from the pattern, with room for the whole match and every group, so a successful
    // search never runs out of offset pairs.
    const std::unique_ptr<pcre2_match_data, Pcre2MatchDataDeleter> match(pcre2_match_data_create_from_pattern(expression.get(), nullptr));
    const std::unique_ptr<pcre2_match_context, Pcre2MatchContextDeleter> context(pcre2_match_context_create(nullptr));
    if (!match || !context)
        throw stdext::exception("regexMatch: out of memory");
    // The limits apply to each pcre2_match call separately, not to the search of the whole text.
    pcre2_set_match_limit(context.get(), REGEX_MATCH_LIMIT);
    pcre2_set_depth_limit(context.get(), REGEX_DEPTH_LIMIT);
    pcre2_set_heap_limit(context.get(), REGEX_HEAP_LIMIT_KIB);
    // Compiled to machine code where the platform allows; that code runs on a stack of its own.
    thread_local const std::unique_ptr<pcre2_jit_stack, Pcre2JitStackDeleter> jitStack(
        pcre2_jit_stack_create(REGEX_JIT_STACK_START, REGEX_JIT_STACK_MAX, nullptr));
    // If there is no stack or the compilation fails, pcre2_match uses the interpreter by itself.
    // The stack belongs to the thread and outlives the context it is assigned to.
    if (jitStack && pcre2_jit_compile(expression.get(), PCRE2_JIT_COMPLETE) == 0)
        pcre2_jit_stack_assign(context.get(), nullptr, jitStack.get());

    // Each search takes the text after the previous match as a new subject, so "^" matches at the
    // start of every remainder and an empty match repeats until the limit.
    size_t start = 0;
    while (result.size() < MAX_REGEX_MATCHES) {
        // Text before `start` is invisible to the engine, so a word boundary can hold at the cut:
        // "a|\bb" on "ab" matches both letters. At the end of the text the subject is empty and
        // may still match.
        const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data() + start);
        int found = pcre2_match(expression.get(), subject, text.size() - start, 0, 0, match.get(), context.get());
        // Past the compiled code's stack the interpreter goes on, within the heap limit.
        if (found == PCRE2_ERROR_JIT_STACKLIMIT)
            found = pcre2_match(expression.get(), subject, text.size() - start, 0, PCRE2_NO_JIT, match.get(), context.get());
        if (found == PCRE2_ERROR_NOMATCH)
            break;
        // Throwing drops the matches collected so far; the caller gets all of them or an error.
        if (found < 0)
            throw stdext::exception("regexMatch: matching {} bytes of text failed: {}", text.size() - start, pcre2Message(found));
        // These offsets live in the match data, which the next search overwrites, so the groups
        // are copied out as strings first.
        const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match.get());
        const uint32_t groupCount = pcre2_get_ovector_count(match.get());
        std::vector<std::string> groups;
        groups.reserve(groupCount);
        for (uint32_t group = 0; group < groupCount; ++group) {
            const PCRE2_SIZE from = offsets[2 * group], to = offsets[2 * group + 1];
            // Offsets are relative to the subject, hence the added start. A group that took no
            // part gives an empty string: "(a)|(b)" on "b" yields {"b", "", "b"}.
            groups.push_back(from == PCRE2_UNSET ? std::string() : text.substr(start + from, to - from));
        }
        result.push_back(std::move(groups));
        // offsets[1] is the end of the whole match within the subject, so this steps over both the
        // skipped text and the match.
        start += offsets[1];
    }
    return result;
}
