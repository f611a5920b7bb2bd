#include <gtest/gtest.h>

#include "world/outfit.h"

TEST(Outfit, PaletteColours)
{
    struct Case
    {
        int index;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        { 0, 255, 255, 255 }, { 1, 255, 212, 191 }, { 19, 218, 218, 218 }, { 91, 254, 0, 255 }, { 114, 36, 36, 36 },
        // The first hue of each row: saturation and value by row.
        { 20, 191, 159, 143 }, { 39, 191, 127, 95 }, { 58, 191, 106, 63 }, { 96, 191, 63, 0 }, { 115, 127, 42, 0 },
        { 133, 255, 255, 255 }, { 255, 255, 255, 255 }, { -3, 255, 255, 255 },
    };
    for (const auto& c : cases) {
        const Color color = Outfit::getColor(c.index);
        EXPECT_EQ(color.r(), c.r) << c.index;
        EXPECT_EQ(color.g(), c.g) << c.index;
        EXPECT_EQ(color.b(), c.b) << c.index;
        EXPECT_EQ(color.a(), 255) << c.index;
    }
    // Hue 18 closes the circle on red: value for red, the row's floor for green and blue.
    const Color red = Outfit::getColor(18);
    EXPECT_EQ(red.r(), 255);
    EXPECT_EQ(red.g(), 191);
    EXPECT_EQ(red.b(), 191);
}

TEST(Outfit, SettersEqualityAndReset)
{
    Outfit outfit;
    EXPECT_EQ(outfit.getCategory(), ThingInvalidCategory);
    outfit.setHead(19);
    EXPECT_EQ(outfit.getHeadColor(), Outfit::getColor(19));
    outfit.setHead(19);
    EXPECT_EQ(outfit.getHeadColor(), Outfit::getColor(19));
    outfit.setBody(91);
    outfit.setAddons(3);
    outfit.setMount(7);
    outfit.setShader("glow");

    Outfit copy = outfit;
    copy.setTemp(true);
    EXPECT_EQ(copy, outfit) << "the temp flag is not compared";
    copy.setShader("other");
    EXPECT_NE(copy, outfit);

    outfit.resetClothes();
    EXPECT_EQ(outfit.getHead(), 0);
    EXPECT_EQ(outfit.getBody(), 0);
    EXPECT_EQ(outfit.getBodyColor(), Color::white);
    EXPECT_EQ(outfit.getMount(), 0);
    EXPECT_EQ(outfit.getAddons(), 3);
    EXPECT_EQ(outfit.getShader(), "Outfit - Default");
}
