#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "html/htmlnode.h"

// CSS selector matching over HTML documents: parsed selectors are cached by their text; matching runs
// right to left from candidates seeded from the document's id, class and tag indexes.

enum class Combinator : int32_t
{
    Descendant = 0,
    Child = 1,
    Adjacent = 2,
    Sibling = 3
};

enum class AttrOp : int32_t
{
    Exists = 0,
    Equals = 1,
    Includes = 2,
    Prefix = 3,
    Suffix = 4,
    Substring = 5,
    DashMatch = 6
};

struct AttrTest
{
    std::string name;
    std::string value;
    AttrOp op{ AttrOp::Exists };
};

struct Selector;

// A pseudo-class that a node may fail, with the parsed selectors of a logical one's argument.
struct PseudoCheck
{
    std::string text;
    std::vector<std::shared_ptr<const Selector>> selectors;
};

struct SimpleSelector
{
    std::string tag;
    std::string id;
    std::vector<std::string> classes;
    std::vector<AttrTest> attrs;
    // As written, in order.
    std::vector<std::string> pseudos;
    // What matching tests: each distinct pseudo-class once, without those that every node passes.
    std::vector<PseudoCheck> checks;
};

struct SelectorStep
{
    SimpleSelector compound;
    Combinator combinator{ Combinator::Descendant };
};

struct Selector
{
    // Right to left: the first step is the subject.
    std::vector<SelectorStep> steps;

    static std::vector<std::string> splitSelectorList(std::string_view text);
    static Selector parse(std::string_view text);
    static std::vector<std::string> tokenize(std::string_view text);
    static SimpleSelector parseCompound(std::string_view text);
    static bool matchesSimple(const HtmlNode& node, const SimpleSelector& compound);
    static bool attrMatch(std::string_view actual, const AttrTest& test);
    // Throws stdext::exception when a part of the an+b expression holds no number.
    static bool matchesNth(int position, std::string_view expression);
};

HtmlNodeList querySelectorAll(const HtmlNodePtr& root, std::string_view selectors);
HtmlNodePtr querySelector(const HtmlNodePtr& root, std::string_view selectors);
// Parsed selectors are kept by their text. Scripts may make selector texts without end (an id
// per item): past this many the cache starts over. A selector in use stays alive through it.
constexpr size_t MAX_CACHED_SELECTORS = 4096;
std::shared_ptr<const Selector> getOrParseSelector(const std::string& text);
size_t cachedSelectorCount();
bool wantsNodeAll(const SimpleSelector& compound);
bool isDescendantOf(const HtmlNode* node, const HtmlNode* ancestor);

// Selector lists indexed by the id, first class or tag of each selector's subject, for matching many
// lists against a whole document at once: a node is tried only against the selectors whose subject
// names its id, one of its classes or its tag, and against those whose subject names none of them or
// selects text nodes too. Lists are split and parsed as queries split and parse them.
class SelectorIndex
{
public:
    // Lists given more than once are indexed once, under one number.
    explicit SelectorIndex(const std::vector<std::string_view>& lists);
    // The index points into its own copy of the texts.
    SelectorIndex(const SelectorIndex&) = delete;
    SelectorIndex& operator=(const SelectorIndex&) = delete;
    // The number of the list given at `given`, counted from 0 over the distinct lists.
    uint32_t numberOf(size_t given) const { return m_numbers[given]; }
    size_t size() const { return m_listCount; }

    class Matches
    {
    public:
        // The nodes that `keep` accepted among those a query of the list from the root finds, by the
        // first of the list's selectors that matches them, then in document order.
        const HtmlNodeList& nodes(uint32_t list) const;
        // Why the first of the list's selectors that a query fails on failed; empty where none fails.
        std::string_view error(uint32_t list) const;

    private:
        friend class SelectorIndex;
        std::unordered_map<uint32_t, HtmlNodeList> m_nodes;
        std::unordered_map<uint32_t, std::pair<uint32_t, std::string>> m_errors;
    };
    Matches match(const HtmlNodePtr& root, const std::function<bool(const HtmlNode&)>& keep) const;

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    // One selector, in the chain of the entries filed under a name of its subject.
    struct Entry
    {
        uint32_t list;
        uint32_t selector;
        std::string_view text;
        uint32_t next{ kNone };
    };
    // The first and last entry of a chain.
    struct Chain
    {
        uint32_t first{ kNone };
        uint32_t last{ kNone };
    };
    // Chains by name, in one table with open addressing; the names point into the index's texts.
    class ChainTable
    {
    public:
        // The chain of the name, empty when the name is new.
        Chain& operator[](std::string_view name);
        const Chain* find(std::string_view name) const;

    private:
        struct Slot
        {
            std::string_view name;
            Chain chain;
        };
        // The slot that holds the name, or the free one where it goes.
        size_t slotOf(std::string_view name) const;

        std::vector<Slot> m_slots;
        size_t m_used{ 0 };
    };
    void file(Chain& chain, const Entry& entry);
    // The tag, lower-cased where it has capitals.
    std::string_view lowerTag(std::string_view tag);

    // The texts of the distinct lists, one after another.
    std::string m_text;
    // Tags written with capitals, lower-cased.
    std::deque<std::string> m_lowerTags;
    std::vector<uint32_t> m_numbers;
    size_t m_listCount{ 0 };
    std::vector<Entry> m_entries;
    ChainTable m_byId;
    ChainTable m_byClass;
    ChainTable m_byTag;
    Chain m_universal;
    // Lists with a selector that cannot be parsed: its number and why.
    std::unordered_map<uint32_t, std::pair<uint32_t, std::string>> m_parseErrors;
};
