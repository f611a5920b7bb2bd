/*
 * Pins the numbers that five Fw translate functions give for keywords. The first test sends every
 * row through all five, because a word known to one table may be unknown to the next and must then
 * give that table's fallback. The second walks lists of accepted spellings, one function at a
 * time. The tests share no state, so a row can be added to either alone.
 */
#include <gtest/gtest.h>

#include "widgets/translator.h"

TEST(Translators, KeywordsAndFallbacks)
{
    struct Case
    {
        const char* keyword;
        int alignment;
        // An unknown word gives 5, the same number as "top-left"; in these rows just the empty
        // string and "auto" give 0.
        int placement;
        int anchorEdge;
        // A word that names no state gives -1; the known ones give a single bit, such as 4 for
        // hover.
        int state;
        int focusPolicy;
    };
    // The rows also fix how case and blanks count. "  CENTER " still aligns as 48 but is placed as
    // 5, while "Middle" is placed as 48 like "middle": placement ignores case but not blanks.
    const Case cases[] = {
        { "center", 48, 48, 0, -1, 0 },
        { "  CENTER ", 48, 5, 0, -1, 0 },
        { "middle", 0, 48, 0, 256, 0 },
        { "Middle", 0, 48, 0, 256, 0 },
        { "top left", 5, 5, 0, -1, 0 },
        { "Top Left", 5, 5, 0, -1, 0 },
        { "top-left", 0, 5, 0, -1, 0 },
        { " top-left", 0, 5, 0, -1, 0 },
        { "left", 33, 5, 3, -1, 0 },
        { "bottom", 24, 5, 2, -1, 0 },
        { "", 0, 0, 0, -1, 0 },
        { "auto", 0, 0, 0, -1, 0 },
        { "center-bottom", 0, 24, 0, -1, 0 },
        { "Horizontal Center", 0, 5, 6, -1, 0 },
        { "verticalCenter", 0, 5, 5, -1, 0 },
        { "centerIn", 0, 5, 0, -1, 0 },
        { " HOVER ", 0, 5, 0, 4, 0 },
        { "hovered", 0, 5, 0, -1, 0 },
        { "mobile", 0, 5, 0, 8192, 0 },
        { "FIRST", 0, 5, 0, 128, 1 },
        { "last", 0, 5, 0, 512, 2 },
        { " Last ", 0, 5, 0, 512, 2 },
        { "none", 0, 5, 0, -1, 0 },
    };
    for (const auto& c : cases) {
        // The quotes in the message make leading and trailing blanks of a failing keyword visible.
        EXPECT_EQ(Fw::translateAlignment(c.keyword), c.alignment) << '"' << c.keyword << '"';
        EXPECT_EQ(Fw::translatePlacement(c.keyword), c.placement) << '"' << c.keyword << '"';
        EXPECT_EQ(Fw::translateAnchorEdge(c.keyword), c.anchorEdge) << '"' << c.keyword << '"';
        EXPECT_EQ(Fw::translateState(c.keyword), c.state) << '"' << c.keyword << '"';
        EXPECT_EQ(Fw::translateAutoFocusPolicy(c.keyword), c.focusPolicy) << '"' << c.keyword << '"';
    }
}

// Scripts and style code use the numbers, so every keyword of every table is pinned.
TEST(Translators, EveryKeywordGivesItsNumber)
{
    // The numbers combine as bits: "topleft" 5 is 4 + 1, "left" 33 is 32 + 1 and "center" 48 is 32
    // + 16.
    const std::pair<const char*, int> alignments[] = { { "topleft", 5 }, { "topright", 6 }, { "bottomleft", 9 }, { "bottomright", 10 },
                                                       { "left", 33 },   { "right", 34 },   { "top", 20 },        { "bottom", 24 },
                                                       { "center", 48 } };
    for (const auto& [keyword, value] : alignments)
        EXPECT_EQ(Fw::translateAlignment(keyword), value) << keyword;

    const std::pair<const char*, int> placements[] = {
        { "top-left", 5 },       { "top-right", 6 },     { "bottom-left", 9 },  { "bottom-right", 10 }, { "left-center", 33 },
        { "center-left", 33 },   { "right-center", 34 }, { "center-right", 34 }, { "top-center", 20 },  { "center-top", 20 },
        { "bottom-center", 24 }, { "center-bottom", 24 }, { "center", 48 },     { "middle", 48 },       { "elsewhere", 5 },
    };
    for (const auto& [keyword, value] : placements)
        EXPECT_EQ(Fw::translatePlacement(keyword), value) << keyword;

    const char* edges[] = { "", "top", "bottom", "left", "right", "verticalcenter", "horizontalcenter" };
    // Starts at 1 because slot 0 only fills the index: 0 is what an unknown edge gives.
    for (int value = 1; value < 7; ++value)
        EXPECT_EQ(Fw::translateAnchorEdge(edges[value]), value) << edges[value];

    const char* states[] = { "active", "focus",  "hover",     "pressed",  "disabled", "checked", "on",
                             "first",  "middle", "last",      "alternate", "dragging", "hidden",  "mobile" };
    // The position in the list is the bit number, so the order matters: "middle" at index 8 must
    // give 256.
    for (int bit = 0; bit < 14; ++bit)
        EXPECT_EQ(Fw::translateState(states[bit]), 1 << bit) << states[bit];
}
