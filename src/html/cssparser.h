#pragma once

#include <string>
#include <string_view>
#include <vector>

// A forgiving CSS style-sheet scanner: never fails, skips what it cannot read. Every selector is split
// into a filter selector (state pseudo-classes removed) and the list of the state pseudo-classes.
namespace css {

struct PseudoInfo
{
    std::string name;
    bool negated{ false };

    bool operator==(const PseudoInfo&) const = default;
};

struct SelectorMeta
{
    std::vector<PseudoInfo> pseudos;
};

struct Declaration
{
    std::string property;
    std::string value;
    bool important{ false };

    bool operator==(const Declaration&) const = default;
};

struct Rule
{
    std::vector<std::string> selectors;
    std::vector<SelectorMeta> meta;
    std::vector<Declaration> declarations;
    int32_t order{ 0 };
};

struct StyleSheet
{
    std::vector<Rule> rules;
};

// At-rule blocks and the parentheses of a selector nest at most this deep. Real sheets use a few levels;
// each level costs the parser and the selector engine another pass over the nested text. A deeper
// block or rule is skipped with a warning, a deeper query selector is refused with an error.
constexpr int MAX_NESTING_DEPTH = 32;
// The deepest nesting of parentheses in a text.
int parenthesisDepth(std::string_view text);

StyleSheet parse(std::string_view text);
std::vector<Declaration> parseDeclarationList(std::string_view text);

namespace detail {

struct RawBlock
{
    std::string selector;
    std::string body;
    bool isAtRule{ false };
    std::string prelude;
};

void trim_inplace(std::string& text);
std::vector<RawBlock> extract_blocks(std::string_view text);
std::vector<std::string> split_selector_list(std::string_view text);
void collect_pseudos(std::string_view selector, std::vector<PseudoInfo>& out, bool negated);
std::string strip_pseudos_for_filter(std::string_view selector);
std::vector<Declaration> parse_decls(std::string_view body);

} // namespace detail
} // namespace css
