#pragma once

#include <memory>
#include <string>
#include <string_view>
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
