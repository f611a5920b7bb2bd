#include "html/cssparser.h"

#include <algorithm>
#include <unordered_set>

#include "runtime/logger.h"

namespace css {
namespace {

bool isSpace(char c) { return static_cast<unsigned char>(c) <= 32; }

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

const std::unordered_set<std::string_view>& eventPseudos()
{
    static const std::unordered_set<std::string_view> kEventPseudos{ "hover",   "focus",    "active",   "focus-visible",
                                                                     "focus-within", "checked", "disabled", "enabled",
                                                                     "pressed", "dragging" };
    return kEventPseudos;
}

// The three bracket depths a selector list or a value is split at; they may go below zero.
struct Depths
{
    int paren{ 0 };
    int bracket{ 0 };
    int brace{ 0 };

    void track(char c)
    {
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
    bool level() const { return paren == 0 && bracket == 0 && brace == 0; }
};

// End of the quoted run opened at pos (one past its closing quote, or the end of the text).
size_t skipQuoted(std::string_view text, size_t pos)
{
    const char quote = text[pos++];
    while (pos < text.size()) {
        if (text[pos] == '\\') {
            pos += 2;
            continue;
        }
        if (text[pos] == quote)
            return pos + 1;
        ++pos;
    }
    return text.size();
}

// One past the bracket matching the opening one at pos; quoted runs inside are skipped.
size_t skipNested(std::string_view text, size_t pos, char open, char close)
{
    int depth = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"' || c == '\'') {
            pos = skipQuoted(text, pos);
            continue;
        }
        if (c == open)
            ++depth;
        else if (c == close && --depth == 0)
            return pos + 1;
        ++pos;
    }
    return text.size();
}

std::string_view readName(std::string_view text, size_t& pos)
{
    const size_t start = pos;
    while (pos < text.size() && isNameChar(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

// The body of a block whose opening brace lies just before pos; pos ends after the closing brace.
std::string readBody(std::string_view text, size_t& pos)
{
    const size_t start = pos;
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
            std::string body(text.substr(start, pos - start));
            ++pos;
            return body;
        }
        ++pos;
    }
    return std::string(text.substr(start));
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
    constexpr size_t MAX_QUOTED = 60;
    return text.size() <= MAX_QUOTED ? std::string(text) : std::string(text.substr(0, MAX_QUOTED)) + "...";
}

void addRule(const detail::RawBlock& block, StyleSheet& sheet, int32_t& counter)
{
    const auto selectors = detail::split_selector_list(block.selector);
    if (selectors.empty())
        return;
    Rule rule;
    for (const auto& selector : selectors) {
        if (parenthesisDepth(selector) > MAX_NESTING_DEPTH) {
            g_logger.warning("CSS rule '{}' skipped: its selector nests deeper than {} levels", shortened(selector), MAX_NESTING_DEPTH);
            return;
        }
        SelectorMeta meta;
        detail::collect_pseudos(selector, meta.pseudos, false);
        rule.meta.push_back(std::move(meta));
        std::string filter = detail::strip_pseudos_for_filter(selector);
        detail::trim_inplace(filter);
        rule.selectors.push_back(filter.empty() ? "*" : std::move(filter));
    }
    rule.declarations = detail::parse_decls(block.body);
    rule.order = counter++;
    sheet.rules.push_back(std::move(rule));
}

// The rules of the blocks in order, at-rule blocks opened in place, with a stack of its own.
void addRules(std::vector<detail::RawBlock> blocks, StyleSheet& sheet)
{
    struct Level
    {
        std::vector<detail::RawBlock> blocks;
        size_t next;
    };
    std::vector<Level> levels;
    levels.push_back({ std::move(blocks), 0 });
    int32_t counter = 0;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.blocks.size()) {
            levels.pop_back();
            continue;
        }
        const detail::RawBlock& block = level.blocks[level.next++];
        if (!block.isAtRule) {
            addRule(block, sheet, counter);
            continue;
        }
        if (levels.size() > static_cast<size_t>(MAX_NESTING_DEPTH)) {
            g_logger.warning("CSS block '{}' skipped with its rules: blocks nest deeper than {} levels", shortened(block.prelude),
                             MAX_NESTING_DEPTH);
            continue;
        }
        auto inner = detail::extract_blocks(block.body);
        levels.push_back({ std::move(inner), 0 });
    }
}

} // namespace

namespace detail {

void trim_inplace(std::string& text)
{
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
    size_t pos = 0;
    while (true) {
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        if (pos >= text.size())
            break;
        if (text[pos] == '@') {
            const size_t stop = text.find_first_of(";{", pos);
            if (stop == std::string_view::npos)
                break;
            std::string prelude(text.substr(pos, stop - pos));
            trim_inplace(prelude);
            pos = stop + 1;
            if (text[stop] == ';')
                continue;
            RawBlock block;
            block.body = readBody(text, pos);
            block.isAtRule = true;
            block.prelude = std::move(prelude);
            blocks.push_back(std::move(block));
            continue;
        }
        const size_t brace = text.find('{', pos);
        if (brace == std::string_view::npos)
            break;
        RawBlock block;
        block.selector = std::string(text.substr(pos, brace - pos));
        pos = brace + 1;
        block.body = readBody(text, pos);
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<std::string> split_selector_list(std::string_view text)
{
    std::vector<std::string> out;
    std::string current;
    Depths depths;
    auto flush = [&] {
        trim_inplace(current);
        if (!current.empty())
            out.push_back(std::move(current));
        current.clear();
    };
    size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"' || c == '\'') {
            const size_t end = skipQuoted(text, pos);
            current.append(text.substr(pos, end - pos));
            pos = end;
            continue;
        }
        depths.track(c);
        if (c == ',' && depths.level()) {
            flush();
            depths = {};
        } else {
            current += c;
        }
        ++pos;
    }
    flush();
    return out;
}

void collect_pseudos(std::string_view selector, std::vector<PseudoInfo>& out, bool negated)
{
    size_t pos = 0;
    while (pos < selector.size()) {
        const char c = selector[pos];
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
            const size_t end = skipNested(selector, pos, '(', ')');
            const size_t argEnd = end > pos + 1 && end <= selector.size() && selector[end - 1] == ')' ? end - 1 : end;
            const std::string_view arg = selector.substr(pos + 1, argEnd - pos - 1);
            pos = end;
            if (name == "is" || name == "has" || name == "where" || name == "not") {
                for (const auto& inner : split_selector_list(arg))
                    collect_pseudos(inner, out, negated || name == "not");
            } else if (eventPseudos().contains(name)) {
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
            const size_t end = skipNested(selector, pos, '(', ')');
            const size_t argEnd = end > pos + 1 && selector[end - 1] == ')' ? end - 1 : end;
            const std::string_view arg = selector.substr(pos + 1, argEnd - pos - 1);
            pos = end;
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
                out += ":" + name + "(" + std::string(arg) + ")";
            }
            continue;
        }
        if (isKeptStructural(name))
            out += ":" + name;
    }
    trim_inplace(out);
    return out.empty() ? "*" : out;
}

std::vector<Declaration> parse_decls(std::string_view body)
{
    std::vector<Declaration> out;
    size_t pos = 0;
    while (true) {
        while (pos < body.size() && isSpace(body[pos]))
            ++pos;
        if (pos >= body.size())
            break;
        const size_t stop = body.find_first_of(":;{}", pos);
        std::string name(body.substr(pos, stop == std::string_view::npos ? std::string_view::npos : stop - pos));
        trim_inplace(name);
        name = lower(name);
        if (name.empty() || stop == std::string_view::npos || body[stop] != ':') {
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
            if (c == ';' && depths.level()) {
                endedAtSemicolon = true;
                break;
            }
            depths.track(c);
            ++end;
        }
        Declaration decl;
        decl.value = std::string(body.substr(stop + 1, end - stop - 1));
        trim_inplace(decl.value);
        if (decl.value.size() >= 10 && lower(std::string_view(decl.value).substr(decl.value.size() - 10)) == "!important") {
            decl.important = true;
            decl.value = decl.value.substr(0, decl.value.rfind('!'));
            trim_inplace(decl.value);
        }
        if (name.starts_with("--"))
            name.erase(0, 2);
        decl.property = std::move(name);
        out.push_back(std::move(decl));
        if (!endedAtSemicolon)
            break;
        pos = end + 1;
    }
    return out;
}

} // namespace detail

int parenthesisDepth(std::string_view text)
{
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
    addRules(detail::extract_blocks(removeComments(text)), sheet);
    return sheet;
}

std::vector<Declaration> parseDeclarationList(std::string_view text) { return detail::parse_decls(text); }

} // namespace css
