#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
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

namespace detail {

// The text and tables behind the rules of one sheet, filled by the parser and read-only after it.
// A rule's filter selectors stand one after another in the text, separated by ",".
struct SheetStore
{
    struct SelectorEntry
    {
        // One past the selector's last byte in the text.
        uint32_t end;
        // One past the selector's last state pseudo-class in `pseudos`.
        uint32_t pseudoEnd;
    };
    struct Pseudo
    {
        uint8_t name;
        bool negated;
    };
    struct DeclarationEntry
    {
        uint32_t property;
        uint32_t propertySize;
        uint32_t value;
        uint32_t valueSize;
        bool important;
    };

    std::string text;
    std::deque<SelectorEntry> selectors;
    std::deque<Pseudo> pseudos;
    std::deque<DeclarationEntry> declarations;

    std::string_view textAt(uint32_t at, uint32_t size) const { return std::string_view(text).substr(at, size); }
};

// Iterates a list view by index, handing out its elements by value.
template<typename List, typename Value>
class IndexIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    IndexIterator() = default;
    IndexIterator(const List* list, size_t index) : m_list(list), m_index(index) {}
    value_type operator*() const { return (*m_list)[m_index]; }
    IndexIterator& operator++()
    {
        ++m_index;
        return *this;
    }
    IndexIterator operator++(int)
    {
        IndexIterator before = *this;
        ++m_index;
        return before;
    }
    bool operator==(const IndexIterator& other) const { return m_index == other.m_index; }

private:
    const List* m_list{ nullptr };
    size_t m_index{ 0 };
};

} // namespace detail

// The filter selectors of a rule, in list order.
class SelectorList
{
public:
    SelectorList(const detail::SheetStore* store, uint32_t textBegin, uint32_t first, uint32_t count)
        : m_store(store), m_textBegin(textBegin), m_first(first), m_count(count)
    {}
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    std::string_view operator[](size_t index) const;
    // The selectors joined with ",", as one selector list.
    std::string_view joined() const;
    detail::IndexIterator<SelectorList, std::string_view> begin() const { return { this, 0 }; }
    detail::IndexIterator<SelectorList, std::string_view> end() const { return { this, m_count }; }

private:
    const detail::SheetStore* m_store;
    uint32_t m_textBegin;
    uint32_t m_first;
    uint32_t m_count;
};

// The state pseudo-classes of each selector of a rule, in list order.
class MetaList
{
public:
    MetaList(const detail::SheetStore* store, uint32_t first, uint32_t count) : m_store(store), m_first(first), m_count(count) {}
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    SelectorMeta operator[](size_t index) const;
    // Whether any selector has a state pseudo-class.
    bool anyStates() const;
    detail::IndexIterator<MetaList, SelectorMeta> begin() const { return { this, 0 }; }
    detail::IndexIterator<MetaList, SelectorMeta> end() const { return { this, m_count }; }

private:
    const detail::SheetStore* m_store;
    uint32_t m_first;
    uint32_t m_count;
};

// The declarations of a rule, in source order.
class DeclarationList
{
public:
    DeclarationList(const detail::SheetStore* store, uint32_t first, uint32_t count) : m_store(store), m_first(first), m_count(count) {}
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    Declaration operator[](size_t index) const;
    // A declaration's property and importance, read in place.
    std::string_view property(size_t index) const;
    bool important(size_t index) const { return m_store->declarations[m_first + index].important; }
    detail::IndexIterator<DeclarationList, Declaration> begin() const { return { this, 0 }; }
    detail::IndexIterator<DeclarationList, Declaration> end() const { return { this, m_count }; }
    bool operator==(const std::vector<Declaration>& other) const;

private:
    const detail::SheetStore* m_store;
    uint32_t m_first;
    uint32_t m_count;
};

// One rule of a sheet. Its selectors, their state pseudo-classes and its declarations are read from the
// store the sheet's rules share, so that a rule costs a few dozen bytes besides its text.
class Rule
{
public:
    Rule() = default;
    Rule(std::shared_ptr<const detail::SheetStore> store, uint32_t textBegin, uint32_t firstSelector, uint32_t selectorCount,
         uint32_t firstDeclaration, uint32_t declarationCount, int32_t order)
        : order(order), m_store(std::move(store)), m_textBegin(textBegin), m_firstSelector(firstSelector),
          m_selectorCount(selectorCount), m_firstDeclaration(firstDeclaration), m_declarationCount(declarationCount)
    {}

    // Never empty for a parsed rule; "*" where nothing remained of a selector.
    SelectorList selectors() const { return { m_store.get(), m_textBegin, m_firstSelector, m_selectorCount }; }
    // As long as `selectors`, in the same order.
    MetaList meta() const { return { m_store.get(), m_firstSelector, m_selectorCount }; }
    // Repeated properties are all present.
    DeclarationList declarations() const { return { m_store.get(), m_firstDeclaration, m_declarationCount }; }

    int32_t order{ 0 };

private:
    std::shared_ptr<const detail::SheetStore> m_store;
    uint32_t m_textBegin{ 0 };
    uint32_t m_firstSelector{ 0 };
    uint32_t m_selectorCount{ 0 };
    uint32_t m_firstDeclaration{ 0 };
    uint32_t m_declarationCount{ 0 };
};

struct RuleIndex;

struct StyleSheet
{
    // Grows in chunks: a sheet of many rules is never copied whole while it is read.
    std::deque<Rule> rules;
    // How the style applier finds the nodes of the rules: made when the sheet is first applied, shared
    // by its copies.
    mutable std::shared_ptr<const RuleIndex> index;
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
