/*
 * Checks the CSS parser by flattening what it returns into short strings or structs and comparing
 * them with tables of expected results. Whole sheets go through rules(), which calls pseudos() for
 * the states of each selector, so one line shows how the text was split and numbered. Declarations
 * do not appear in that string and are compared as structs instead. The nesting test builds its
 * input by repetition around the parser's own limit.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "html/cssparser.h"

namespace {

// Joins a selector's states with commas in the order the parser stored them, with "!" before a
// negated one: a:not(:disabled) gives "!disabled", and a selector without states gives an empty
// string.
std::string pseudos(const css::SelectorMeta& meta)
{
    std::string out;
    for (const auto& p : meta.pseudos)
        out += fmt::format("{}{}{}", out.empty() ? "" : ",", p.negated ? "!" : "", p.name);
    return out;
}

// Each rule as "filter1|filter2[pseudos;pseudos]#order".
std::string rules(std::string_view text)
{
    std::string out;
    for (const auto& rule : css::parse(text).rules) {
        if (!out.empty())
            out += ' ';
        std::string filters, metas;
        // meta() runs parallel to selectors(), so entry i holds the states of selector i. The ";"
        // is written even beside an empty entry: "a, b:hover" gives "[;hover]", and the position
        // tells which selector owns the state.
        for (size_t i = 0; i < rule.selectors().size(); ++i) {
            filters += fmt::format("{}{}", i ? "|" : "", rule.selectors()[i]);
            metas += fmt::format("{}{}", i ? ";" : "", pseudos(rule.meta()[i]));
        }
        // The number comes from the rule and is not counted here, so the cases also pin that
        // numbering runs on through @media blocks and that a dropped rule uses none: "{x:y} a{}"
        // gives "a[]#0".
        out += filters + "[" + metas + "]#" + std::to_string(rule.order);
    }
    return out;
}

TEST(CssParser, SplitsSelectorsIntoFiltersAndStates)
{
    // States leave the filter text, while structural pseudo-classes such as :first-child stay in
    // it. Negation does not cancel out: a:not(:not(:hover)) still gives "!hover".
    const struct
    {
        const char* sheet;
        const char* expected;
    } cases[] = {
        { "", "" },
        { " /* only */ ", "" },
        { "a{}", "a[]#0" },
        { "{color:red}", "" },
        { "a , , b{x:y}", "a|b[;]#0" },
        { "a, b:hover, c:focus:active{}", "a|b|c[;hover;focus,active]#0" },
        { "a[title='x,y'], b{}", "a[title='x,y']|b[;]#0" },
        { "a[title='x]'], b{}", "a[title='x]']|b[;]#0" },
        { ":hover{color:red}", "*[hover]#0" },
        { "button:checked:hover{}", "button[checked,hover]#0" },
        { "a:not(:disabled){}", "a[!disabled]#0" },
        { "a:is(.x:hover, .y){}", "a:is(.x,.y)[hover]#0" },
        { "li:NTH-CHILD(2N+1){}", "li:nth-child(2N+1)[]#0" },
        { "li:first-child:focus{}", "li:first-child[focus]#0" },
        { "a::hover{}", "ahover[hover]#0" },
        { "p::before{}", "pbefore[]#0" },
        { "a:visited{}", "a[]#0" },
        { "a:not(:not(:hover)){}", "a[!hover]#0" },
        { "a:not(.x:is(:hover)){}", "a:not(.x)[!hover]#0" },
        { "@import url(x.css); a{}", "a[]#0" },
        { "@media screen { a{} b{} } c{}", "a[]#0 b[]#1 c[]#2" },
        { "@font-face { font-family: x; }", "" },
        { "@keyframes k { from{} 50%{} }", "from[]#0 50%[]#1" },
        { "@media", "" },
        { "a{color:red} /* unclosed", "a[]#0" },
        { "a/**/b{}", "ab[]#0" },
        { "a{} trailing", "a[]#0" },
        { "a{b{}}c{}", "a[]#0 c[]#1" },
        { "a/*/ x */b{}", "ab[]#0" },
        { "\ta,\nb\f{}", "a|b[;]#0" },
        { "a{content:'}'} b{}", "a[]#0 b[]#1" },
        { "{x:y} a{}", "a[]#0" },
        { "A[X=1,2], b{}", "A[X=1,2]|b[;]#0" },
        { ":focus-visible:focus-within:pressed:dragging:enabled:active{}",
          "*[focus-visible,focus-within,pressed,dragging,enabled,active]#0" },
        { "a::not(:hover){}", "anot()[hover]#0" },
        { "a:hover(x){}", "a[hover]#0" },
        // An argument left open runs to the end of the selector, its last ")" included.
        { "a:is(b(c){}", "a:is(b(c))[]#0" },
        { "a:not(:hover, b(c){}", "a:not(b(c))[!hover]#0" },
        { "p:root:scope:empty:only-child:only-of-type:nth-of-type(2n):LAST-CHILD{}",
          "p:root:scope:empty:only-child:only-of-type:nth-of-type(2n):last-child[]#0" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rules(c.sheet), c.expected) << c.sheet;
}

// Blocks and selectors past the nesting limit are skipped with a warning; the rest of the sheet stays,
// and the parser works through the nested text a bounded number of times.
TEST(CssParser, NestingPastTheLimitSkipsTheBlockOrRule)
{
    const auto repeat = [](std::string_view text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    const int limit = css::MAX_NESTING_DEPTH;
    // The two inputs differ by one level around the limit. They are joined with c{} behind them,
    // so c coming out as #1 shows that parsing resumes after the skipped block and that b took no
    // number.
    const std::string deepestKept = repeat("@media{", limit) + "a{}" + repeat("}", limit);
    const std::string tooDeep = repeat("@media{", limit + 1) + "b{}" + repeat("}", limit + 1);
    EXPECT_EQ(rules(deepestKept + tooDeep + "c{}"), "a[]#0 c[]#1");
    EXPECT_EQ(rules(repeat("@media{", 100000) + "a{}"), "");

    // nots(2) is "a:not(:not(:hover))". At the limit the selector is kept with a single "!hover";
    // one level more drops the whole rule, not just the state, so no bare "a[]" appears.
    const auto nots = [&](int levels) { return "a" + repeat(":not(", levels) + ":hover" + repeat(")", levels); };
    EXPECT_EQ(rules(nots(limit) + "{} " + nots(limit + 1) + "{} c{}"), "a[!hover]#0 c[]#1");
    EXPECT_EQ(rules(nots(100000) + "{}"), "");
}

// Names are lower-cased and lose a leading "--", while values keep their case. Quotes and
// parentheses shield a semicolon. An entry without a colon or a name is dropped, but one with an
// empty value is kept. Only an unbroken "!important" at the end sets the flag, so "x ! important"
// stays plain text.
TEST(CssParser, ReadsDeclarations)
{
    using D = css::Declaration;
    const struct
    {
        const char* body;
        std::vector<D> expected;
    } cases[] = {
        { "COLOR : Red ; --Gap: 4px;color:blue!IMPORTANT",
          { { "color", "Red", false }, { "gap", "4px", false }, { "color", "blue", true } } },
        { "content: ';' ; width: calc(1px; 2px)", { { "content", "';'", false }, { "width", "calc(1px; 2px)", false } } },
        { "foo; color: red", { { "color", "red", false } } },
        { ":red; a:b", { { "a", "b", false } } },
        { "a: x ! important; b:y", { { "a", "x ! important", false }, { "b", "y", false } } },
        { "a:", { { "a", "", false } } },
        { "a: 'unterminated; b: c", { { "a", "'unterminated; b: c", false } } },
        { "a:b}c:d", { { "a", "b}c:d", false } } },
        { "a:!important", { { "a", "", true } } },
        { "a:b!c!important", { { "a", "b!c", true } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(css::parseDeclarationList(c.body), c.expected) << c.body;

    // A block still open at the end of the text yields its rule and declarations. The size is
    // asserted first because indexing an empty list would be undefined.
    const auto sheet = css::parse("a{color:red");
    ASSERT_EQ(sheet.rules.size(), 1u);
    EXPECT_EQ(sheet.rules[0].declarations(), (std::vector<D>{ { "color", "red", false } }));
}

} // namespace
