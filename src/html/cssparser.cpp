/*
 * Turns style sheet text into rules whose selectors, states and declarations lie in one text store
 * shared by the sheet. parse() removes comments and SheetBuilder walks the blocks, writing each
 * rule's selectors first and its declarations after them. The list classes at the end read these
 * back by offset, so they depend on that exact write order. The functions in `detail` use the same
 * walkers but return copies. Reading is lenient: an unclosed quote, bracket or block runs to the
 * end of the text, while a rule nested too deeply is dropped with a warning.
 */
#include "html/cssparser.h"

#include <algorithm>
#include <unordered_set>

#include "runtime/logger.h"

namespace css {
namespace {

// Control characters count as space. The cast keeps bytes of 128 and above, as in UTF-8 text, from
// turning negative and passing as space.
bool isSpace(char c) { return static_cast<unsigned char>(c) <= 32; }

bool isNameChar(char c)
{
    // ASCII only: an escape or a UTF-8 byte ends a name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // Changes A to Z alone, independent of the locale, so the bytes of UTF-8 characters stay
        // as they are.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The state pseudo-classes a rule keeps, numbered as a sheet's store holds them.
constexpr std::string_view kStateNames[] = { "hover",   "focus",    "active",  "focus-visible", "focus-within",
                                             "checked", "disabled", "enabled", "pressed",       "dragging" };

const std::unordered_set<std::string_view>& eventPseudos()
{
    // Built from kStateNames itself, so each name accepted here also has a number in
    // stateNumber().
    static const std::unordered_set<std::string_view> kEventPseudos(std::begin(kStateNames), std::end(kStateNames));
    return kEventPseudos;
}

uint8_t stateNumber(std::string_view name)
{
    // The number is the position in kStateNames, such as 5 for "checked". MetaList turns it back
    // into the name through the same array.
    for (size_t i = 0; i < std::size(kStateNames); ++i) {
        if (kStateNames[i] == name)
            return static_cast<uint8_t>(i);
    }
    // 0 is also the number of "hover", so callers must pass known names. collect_pseudos reports
    // no others.
    return 0;
}

// The three bracket depths a selector list or a value is split at; they may go below zero.
struct Depths
{
    int paren{ 0 };
    int bracket{ 0 };
    int brace{ 0 };

    void track(char c)
    {
        // Each kind is counted by itself; whether the brackets are correctly interleaved is not
        // checked.
        switch (c) {
            case '(': ++paren; break;
            case ')': --paren; break;
            case '[': ++bracket; break;
            case ']': --bracket; break;
            case '{': ++brace; break;
            case '}': --brace; break;
            default: break;
        }
    }
    // Exactly zero is required: after a stray ")" the count is -1, and separators stop splitting
    // until it is balanced again.
    bool level() const { return paren == 0 && bracket == 0 && brace == 0; }
};

// End of the quoted run opened at pos (one past its closing quote, or the end of the text).
size_t skipQuoted(std::string_view text, size_t pos)
{
    // `pos` must point at the opening quote, whichever of the two kinds it is; the other kind is
    // plain text inside.
    const char quote = text[pos++];
    while (pos < text.size()) {
        if (text[pos] == '\\') {
            // Skips the escaped character, so \" does not end the run. This may step past the end,
            // which is why the function returns the text size and not `pos`.
            pos += 2;
            continue;
        }
        if (text[pos] == quote)
            return pos + 1;
        ++pos;
    }
    return text.size();
}

// One past the bracket matching the opening one at pos, or the end of the text when none matches;
// quoted runs inside are skipped.
size_t skipNested(std::string_view text, size_t pos, char open, char close, bool* closed = nullptr)
{
    // `pos` must point at the opening bracket. From 0 in "(a(b)c)d" the depth goes 1, 2, 1, 0 and
    // the result is 7, the position of "d".
    int depth = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"' || c == '\'') {
            pos = skipQuoted(text, pos);
            continue;
        }
        if (c == open) {
            ++depth;
        } else if (c == close && --depth == 0) {
            // Needed because a bracket closed by the last character and one never closed both
            // return the text size.
            if (closed)
                *closed = true;
            return pos + 1;
        }
        ++pos;
    }
    if (closed)
        *closed = false;
    return text.size();
}

// The argument of the pseudo-class whose "(" lies at pos, up to its matching ")" or, when none
// matches, to the end of the text; pos ends after it.
std::string_view readArgument(std::string_view text, size_t& pos)
{
    bool closed = false;
    const size_t end = skipNested(text, pos, '(', ')', &closed);
    // Leaves out the opening bracket, and the closing one if there is one: "(a)b" gives "a" and
    // "(ab" gives "ab".
    const std::string_view arg = text.substr(pos + 1, (closed ? end - 1 : end) - pos - 1);
    pos = end;
    return arg;
}

std::string_view readName(std::string_view text, size_t& pos)
{
    // May return an empty name with `pos` unmoved, so a caller must advance by other means.
    const size_t start = pos;
    while (pos < text.size() && isNameChar(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

// The body of a block whose opening brace lies just before pos; pos ends after the closing brace.
std::string_view readBody(std::string_view text, size_t& pos)
{
    const size_t start = pos;
    // Starts at 1 because the caller has already passed the opening brace. Braces inside quotes do
    // not count.
    int depth = 1;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"' || c == '\'') {
            pos = skipQuoted(text, pos);
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            const std::string_view body = text.substr(start, pos - start);
            ++pos;
            return body;
        }
        ++pos;
    }
    // No closing brace was found: the body is the rest of the text and `pos` is at its end.
    return text.substr(start);
}

std::string removeComments(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find("/*", pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        const size_t close = text.find("*/", open + 2);
        if (close == std::string_view::npos)
            break;
        pos = close + 2;
    }
    return out;
}

bool isFilterFunction(std::string_view name)
{
    // Compared by prefix. strip_pseudos_for_filter keeps the argument of these functions word for
    // word.
    return name.starts_with("nth-child") || name.starts_with("nth-last-child") || name.starts_with("nth-of-type") ||
           name.starts_with("nth-last-of-type");
}

bool isKeptStructural(std::string_view name)
{
    static const std::unordered_set<std::string_view> kKept{ "root",          "scope",        "empty",
                                                             "first-child",   "last-child",   "only-child",
                                                             "first-of-type", "last-of-type", "only-of-type" };
    return isFilterFunction(name) || kKept.contains(name);
}

std::string shortened(std::string_view text)
{
    // Limits how much of the sheet's text a log line quotes; the count is in bytes.
    constexpr size_t MAX_QUOTED = 60;
    return text.size() <= MAX_QUOTED ? std::string(text) : std::string(text.substr(0, MAX_QUOTED)) + "...";
}

std::string_view trimmedView(std::string_view text)
{
    // Narrows the view without copying, so the result is valid only as long as the text behind it.
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Calls visit(selector, body, isAtRule, prelude) for each block of the text, in order, as
// `detail::extract_blocks` lists them.
template<typename Visit>
void forEachBlock(std::string_view text, Visit&& visit)
{
    size_t pos = 0;
    while (true) {
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        if (text[pos] == '@') {
            // A ";" before any "{" means an at-rule without a block, such as "@import x;", which
            // is passed over without a visit.
            const size_t stop = text.find_first_of(";{", pos);
            if (stop == std::string_view::npos)
                break;
            // The prelude keeps its "@" and name, as in "@media (width > 1px)".
            const std::string_view prelude = trimmedView(text.substr(pos, stop - pos));
            pos = stop + 1;
            if (text[stop] == ';')
                continue;
            const std::string_view body = readBody(text, pos);
            visit(std::string_view(), body, true, prelude);
            continue;
        }
        // Everything up to the next brace is the selector list, handed on untrimmed. Text at the
        // end without a brace is ignored.
        const size_t brace = text.find('{', pos);
        if (brace == std::string_view::npos)
            break;
        const std::string_view selector = text.substr(pos, brace - pos);
        pos = brace + 1;
        const std::string_view body = readBody(text, pos);
        visit(selector, body, false, std::string_view());
    }
}

// Calls visit(selector) for each selector of a list, trimmed, as `detail::split_selector_list` lists them.
template<typename Visit>
void forEachSelector(std::string_view text, Visit&& visit)
{
    Depths depths;
    size_t start = 0;
    auto flush = [&](size_t end) {
        // Empty pieces are dropped, so "a,,b" gives two selectors.
        const std::string_view selector = trimmedView(text.substr(start, end - start));
        if (!selector.empty())
            visit(selector);
    };
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"' || c == '\'') {
            pos = skipQuoted(text, pos);
            continue;
        }
        depths.track(c);
        // Only commas outside brackets and quotes separate: "a, b:is(c, d)" gives "a" and "b:is(c,
        // d)".
        if (c == ',' && depths.level()) {
            flush(pos);
            start = pos + 1;
            depths = {};
        }
        ++pos;
    }
    flush(text.size());
}

// Calls visit(property, value, important) for each declaration of a body, as `detail::parse_decls`
// reads them: the property lower-cased without a leading "--", the value trimmed without its marker.
template<typename Visit>
void forEachDeclaration(std::string_view body, Visit&& visit)
{
    size_t pos = 0;
    while (true) {
        while (pos < body.size() && isSpace(body[pos]))
            ++pos;
        if (pos >= body.size())
            break;
        // A property name has to be ended by ":". Meeting ";" or a brace first shows that this
        // piece is no declaration.
        const size_t stop = body.find_first_of(":;{}", pos);
        std::string name = lower(trimmedView(body.substr(pos, stop == std::string_view::npos ? std::string_view::npos : stop - pos)));
        if (name.empty() || stop == std::string_view::npos || body[stop] != ':') {
            // Recovers after the next semicolon: in "color; width: 1px" the first piece is skipped
            // and `width` is still read. Without a further semicolon the rest of the body is given
            // up.
            const size_t semi = body.find(';', stop == std::string_view::npos ? body.size() : stop);
            if (semi == std::string_view::npos)
                break;
            pos = semi + 1;
            continue;
        }
        size_t end = stop + 1;
        Depths depths;
        bool endedAtSemicolon = false;
        while (end < body.size()) {
            const char c = body[end];
            if (c == '"' || c == '\'') {
                end = skipQuoted(body, end);
                continue;
            }
            // A semicolon inside brackets or quotes belongs to the value, so
            // "url(data:image/png;base64,x)" stays in one piece.
            if (c == ';' && depths.level()) {
                endedAtSemicolon = true;
                break;
            }
            depths.track(c);
            ++end;
        }
        std::string_view value = trimmedView(body.substr(stop + 1, end - stop - 1));
        bool important = false;
        // 10 is the length of "!important", matched in either case at the very end of the value.
        // The last "!" is then the marker's own, so "red !IMPORTANT" leaves "red".
        if (value.size() >= 10 && lower(value.substr(value.size() - 10)) == "!important") {
            important = true;
            value = trimmedView(value.substr(0, value.rfind('!')));
        }
        if (name.starts_with("--"))
            name.erase(0, 2);
        // An empty value is reported too, so "color:;" still reaches the visitor.
        visit(std::string_view(name), value, important);
        if (!endedAtSemicolon)
            break;
        pos = end + 1;
    }
}

// Fills a sheet and the store behind its rules.
class SheetBuilder
{
public:
    // The sheet is held by reference and must outlive the builder. The store is shared with the
    // rules, which refer to it by 32-bit offsets, so its text may grow while the sheet is built.
    SheetBuilder(StyleSheet& sheet, size_t textSize) : m_sheet(sheet), m_store(std::make_shared<detail::SheetStore>())
    {
        // Nothing written to the store is longer than the text it comes from.
        m_store->text.reserve(textSize);
    }

    // The rules of the blocks in order, at-rule blocks opened in place.
    void addRules(std::string_view text, int depth)
    {
        // The prelude serves only the log line here; its condition is not evaluated and the rules
        // inside are added either way.
        forEachBlock(text, [&](std::string_view selector, std::string_view body, bool isAtRule, std::string_view prelude) {
            if (!isAtRule) {
                addRule(selector, body);
                return;
            }
            // Bounds the recursion. Only this block is left out; the blocks beside it are still
            // read.
            if (depth >= MAX_NESTING_DEPTH) {
                g_logger.warning("CSS block '{}' skipped with its rules: blocks nest deeper than {} levels", shortened(prelude),
                                 MAX_NESTING_DEPTH);
                return;
            }
            addRules(body, depth + 1);
        });
    }

private:
    void addRule(std::string_view selectorText, std::string_view body)
    {
        detail::SheetStore& store = *m_store;
        // These sizes are the marks to which the store is cut back if the rule has to be dropped
        // halfway.
        const size_t textBefore = store.text.size();
        const size_t selectorsBefore = store.selectors.size();
        const size_t pseudosBefore = store.pseudos.size();
        bool tooDeep = false;
        forEachSelector(selectorText, [&](std::string_view selector) {
            // The walker cannot be stopped from inside the visitor, so the remaining selectors are
            // passed over by this flag.
            if (tooDeep)
                return;
            // Tested before the two calls below, because both recurse once per nested
            // pseudo-class.
            if (parenthesisDepth(selector) > MAX_NESTING_DEPTH) {
                g_logger.warning("CSS rule '{}' skipped: its selector nests deeper than {} levels", shortened(selector), MAX_NESTING_DEPTH);
                tooDeep = true;
                return;
            }
            m_pseudos.clear();
            // The selector is split in two: its states go to `pseudos`, the rest becomes the
            // filter text. "button:hover:not(:checked)" stores "button" with hover and a negated
            // checked.
            detail::collect_pseudos(selector, m_pseudos, false);
            for (const auto& pseudo : m_pseudos)
                store.pseudos.push_back({ stateNumber(pseudo.name), pseudo.negated });
            std::string filter = detail::strip_pseudos_for_filter(selector);
            detail::trim_inplace(filter);
            // Selectors of a rule are separated by exactly one comma and no space; SelectorList
            // relies on that single byte.
            if (store.selectors.size() > selectorsBefore)
                store.text += ',';
            store.text += filter.empty() ? std::string_view("*") : std::string_view(filter);
            // Only ends are stored. The start follows from the entry before, so entries must stay
            // in the order in which their text and states were written.
            store.selectors.push_back({ static_cast<uint32_t>(store.text.size()), static_cast<uint32_t>(store.pseudos.size()) });
        });
        // One selector that is too deep drops the whole rule. All three containers are cut back
        // together, else the next rule's start offsets would be wrong.
        if (tooDeep) {
            store.text.resize(textBefore);
            store.selectors.resize(selectorsBefore);
            store.pseudos.resize(pseudosBefore);
            return;
        }
        // A list of nothing but spaces and commas makes no rule.
        if (store.selectors.size() == selectorsBefore)
            return;
        const size_t declarationsBefore = store.declarations.size();
        forEachDeclaration(body, [&](std::string_view property, std::string_view value, bool important) {
            // Property and value lie back to back without a separator, so each needs its own
            // offset and size: "color" at 20 puts its value at 25.
            const auto propertyAt = static_cast<uint32_t>(store.text.size());
            store.text += property;
            const auto valueAt = static_cast<uint32_t>(store.text.size());
            store.text += value;
            store.declarations.push_back({ propertyAt, static_cast<uint32_t>(property.size()), valueAt,
                                           static_cast<uint32_t>(value.size()), important });
        });
        // A rule with no declarations is still added. The counter numbers added rules from 0 in
        // source order; dropped ones use no number.
        m_sheet.rules.emplace_back(m_store, static_cast<uint32_t>(textBefore), static_cast<uint32_t>(selectorsBefore),
                                   static_cast<uint32_t>(store.selectors.size() - selectorsBefore),
                                   static_cast<uint32_t>(declarationsBefore),
                                   static_cast<uint32_t>(store.declarations.size() - declarationsBefore), m_counter++);
    }

    StyleSheet& m_sheet;
    std::shared_ptr<detail::SheetStore> m_store;
    // Scratch list kept between selectors to reuse its memory; it must be cleared before each use.
    std::vector<PseudoInfo> m_pseudos;
    int32_t m_counter{ 0 };
};

} // namespace

namespace detail {

void trim_inplace(std::string& text)
{
    // Text made only of spaces ends with both positions equal and becomes empty.
    size_t start = 0;
    while (start < text.size() && isSpace(text[start]))
        ++start;
    size_t end = text.size();
    while (end > start && isSpace(text[end - 1]))
        --end;
    text = text.substr(start, end - start);
}

std::vector<RawBlock> extract_blocks(std::string_view text)
{
    std::vector<RawBlock> blocks;
    // The walker's views point into `text`; copying them makes the result independent of it.
    forEachBlock(text, [&](std::string_view selector, std::string_view body, bool isAtRule, std::string_view prelude) {
        blocks.push_back({ std::string(selector), std::string(body), isAtRule, std::string(prelude) });
    });
    return blocks;
}

std::vector<std::string> split_selector_list(std::string_view text)
{
    std::vector<std::string> out;
    forEachSelector(text, [&](std::string_view selector) { out.emplace_back(selector); });
    return out;
}

void collect_pseudos(std::string_view selector, std::vector<PseudoInfo>& out, bool negated)
{
    size_t pos = 0;
    while (pos < selector.size()) {
        const char c = selector[pos];
        // Quotes and attribute brackets are passed over whole, so the colon in [href="a:hover"] is
        // not taken for a state.
        if (c == '"' || c == '\'') {
            pos = skipQuoted(selector, pos);
            continue;
        }
        if (c == '[') {
            pos = skipNested(selector, pos, '[', ']');
            continue;
        }
        if (c != ':') {
            ++pos;
            continue;
        }
        ++pos;
        bool element = false;
        if (pos < selector.size() && selector[pos] == ':') {
            element = true;
            ++pos;
        }
        const std::string name = lower(readName(selector, pos));
        if (!element && pos < selector.size() && selector[pos] == '(') {
            const std::string_view arg = readArgument(selector, pos);
            // The argument is itself a selector list, so each part is searched in turn. Negation
            // is passed down: ":not(:is(:hover, :focus))" reports both states as negated.
            if (name == "is" || name == "has" || name == "where" || name == "not") {
                for (const auto& inner : split_selector_list(arg))
                    collect_pseudos(inner, out, negated || name == "not");
            } else if (eventPseudos().contains(name)) {
                // A state written with an argument is recorded by name and the argument is
                // ignored.
                out.push_back({ name, negated });
            }
            continue;
        }
        if (eventPseudos().contains(name))
            out.push_back({ name, negated });
    }
}

std::string strip_pseudos_for_filter(std::string_view selector)
{
    std::string out;
    size_t pos = 0;
    while (pos < selector.size()) {
        const char c = selector[pos];
        if (c == '"' || c == '\'') {
            const size_t end = skipQuoted(selector, pos);
            // Copied unchanged, so attribute values keep their colons and spaces.
            out.append(selector.substr(pos, end - pos));
            pos = end;
            continue;
        }
        if (c == '[') {
            const size_t end = skipNested(selector, pos, '[', ']');
            out.append(selector.substr(pos, end - pos));
            pos = end;
            continue;
        }
        if (c != ':') {
            out += c;
            ++pos;
            continue;
        }
        if (pos + 1 < selector.size() && selector[pos + 1] == ':') {
            pos += 2;
            continue;
        }
        ++pos;
        const std::string name = lower(readName(selector, pos));
        if (pos < selector.size() && selector[pos] == '(') {
            const std::string_view arg = readArgument(selector, pos);
            // Each part is filtered by itself and joined again: ":is(a:hover, b)" becomes
            // ":is(a,b)". Parts reduced to "*" are left out, and if none remain the pseudo-class
            // disappears, as with ":not(:hover)".
            if (name == "is" || name == "not" || name == "has" || name == "where") {
                std::string joined;
                for (const auto& inner : split_selector_list(arg)) {
                    std::string filter = strip_pseudos_for_filter(inner);
                    trim_inplace(filter);
                    if (filter == "*")
                        continue;
                    if (!joined.empty())
                        joined += ',';
                    joined += filter;
                }
                trim_inplace(joined);
                if (!joined.empty())
                    out += ":" + name + "(" + joined + ")";
            } else if (isFilterFunction(name)) {
                // The original argument is kept as written, for example "2n+1".
                out += ":" + name + "(" + std::string(arg) + ")";
            }
            continue;
        }
        // States and unknown names fall through here and are dropped; collect_pseudos has to be
        // run on the original selector to get the states.
        if (isKeptStructural(name))
            out += ":" + name;
    }
    trim_inplace(out);
    // ":hover" alone leaves nothing, and "*" then stands for any element, so the result is never
    // empty.
    return out.empty() ? "*" : out;
}

std::vector<Declaration> parse_decls(std::string_view body)
{
    std::vector<Declaration> out;
    forEachDeclaration(body, [&](std::string_view property, std::string_view value, bool important) {
        out.push_back({ std::string(property), std::string(value), important });
    });
    return out;
}

} // namespace detail

int parenthesisDepth(std::string_view text)
{
    // Counts the deepest level and not the number of pairs: "a:not(:is(b)):is(c)" gives 2. A ")"
    // without an opening one is ignored.
    int depth = 0;
    int deepest = 0;
    for (const char c : text) {
        if (c == '(')
            deepest = std::max(deepest, ++depth);
        else if (c == ')' && depth > 0)
            --depth;
    }
    return deepest;
}

StyleSheet parse(std::string_view text)
{
    StyleSheet sheet;
    // Text without comments is read in place and not copied. Otherwise `uncommented` has to live
    // until the rules are built, since `readable` points into it.
    const bool hasComments = text.find("/*") != std::string_view::npos;
    const std::string uncommented = hasComments ? removeComments(text) : std::string();
    const std::string_view readable = hasComments ? std::string_view(uncommented) : text;
    // The builder is a temporary, but the store lives on through the pointer given to each rule.
    // Rules hold copied text, so the sheet does not depend on `text`.
    SheetBuilder(sheet, readable.size()).addRules(readable, 0);
    return sheet;
}

std::string_view SelectorList::operator[](size_t index) const
{
    // `index` is not checked and must be below the count.
    const size_t at = m_first + index;
    // The first selector needs the rule's own start, because the previous rule's declarations lie
    // before it. Later ones start one past the previous end, over the comma: for "a,b" at 10 the
    // ends are 11 and 13, so "b" starts at 12.
    const uint32_t begin = index == 0 ? m_textBegin : m_store->selectors[at - 1].end + 1;
    return m_store->textAt(begin, m_store->selectors[at].end - begin);
}

std::string_view SelectorList::joined() const
{
    // Has to come first: with no selectors the index below would point before the rule's own
    // entries.
    if (m_count == 0)
        return {};
    // The selectors and their commas lie in one unbroken stretch, so the whole list is a single
    // view without copying.
    return m_store->textAt(m_textBegin, m_store->selectors[m_first + m_count - 1].end - m_textBegin);
}

namespace {

uint32_t pseudoBegin(const detail::SheetStore& store, size_t selector)
{
    // States of all rules follow each other without gaps, so a selector's states begin where those
    // of the selector before it end, even across rules.
    return selector == 0 ? 0 : store.selectors[selector - 1].pseudoEnd;
}

} // namespace

SelectorMeta MetaList::operator[](size_t index) const
{
    const size_t at = m_first + index;
    SelectorMeta meta;
    // Builds new strings on each call; anyStates() answers the plain question of whether there are
    // states without doing so.
    for (uint32_t i = pseudoBegin(*m_store, at); i < m_store->selectors[at].pseudoEnd; ++i) {
        const auto& pseudo = m_store->pseudos[i];
        meta.pseudos.push_back({ std::string(kStateNames[pseudo.name]), pseudo.negated });
    }
    return meta;
}

bool MetaList::anyStates() const
{
    // Compares where the first selector's states begin with where the last one's end; equal
    // positions mean that no selector has any.
    return m_count != 0 && pseudoBegin(*m_store, m_first) != m_store->selectors[m_first + m_count - 1].pseudoEnd;
}

Declaration DeclarationList::operator[](size_t index) const
{
    // Returns copies that outlive the store, while property() below returns a view into it.
    const auto& entry = m_store->declarations[m_first + index];
    return { std::string(m_store->textAt(entry.property, entry.propertySize)), std::string(m_store->textAt(entry.value, entry.valueSize)),
             entry.important };
}

std::string_view DeclarationList::property(size_t index) const
{
    const auto& entry = m_store->declarations[m_first + index];
    return m_store->textAt(entry.property, entry.propertySize);
}

bool DeclarationList::operator==(const std::vector<Declaration>& other) const
{
    if (other.size() != m_count)
        return false;
    // Order counts: the same declarations in another order are not equal.
    for (size_t i = 0; i < m_count; ++i) {
        if ((*this)[i] != other[i])
            return false;
    }
    return true;
}

// Reads the text as given: comments are removed in parse() alone, not here.
std::vector<Declaration> parseDeclarationList(std::string_view text) { return detail::parse_decls(text); }

} // namespace css
