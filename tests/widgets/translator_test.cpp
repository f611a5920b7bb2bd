#include <gtest/gtest.h>

#include "widgets/translator.h"

TEST(Translators, KeywordsAndFallbacks)
{
    struct Case
    {
        const char* keyword;
        int alignment;
        int placement;
        int anchorEdge;
        int state;
        int focusPolicy;
    };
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
        { "none", 0, 5, 0, -1, 0 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fw::translateAlignment(c.keyword), c.alignment) << '"' << c.keyword << '"';
        EXPECT_EQ(Fw::translatePlacement(c.keyword), c.placement) << '"' << c.keyword << '"';
        EXPECT_EQ(Fw::translateAnchorEdge(c.keyword), c.anchorEdge) << '"' << c.keyword << '"';
        EXPECT_EQ(Fw::translateState(c.keyword), c.state) << '"' << c.keyword << '"';
        EXPECT_EQ(Fw::translateAutoFocusPolicy(c.keyword), c.focusPolicy) << '"' << c.keyword << '"';
    }
}
