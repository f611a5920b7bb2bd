/*
 * Checks the outfit value type on its own, without a map, game session or fixture. One test pins
 * how a palette index becomes an RGB colour, including indexes outside the palette. The other
 * takes a single outfit through setters, comparison and reset in order, so later expectations rest
 * on values set earlier.
 */
#include <gtest/gtest.h>

#include <functional>

#include "world/outfit.h"

TEST(Outfit, PaletteColours)
{
    struct Case
    {
        int index;
        uint8_t r, g, b;
    };
    // An index is 19 times the row plus the hue, and hue 0 is the row's grey: 91 is row 4, hue 15,
    // and 114 is row 6, hue 0. Seven rows end at 132, so 133, 255 and -3 fall outside and give
    // opaque white.
    const Case cases[] = {
        { 0, 255, 255, 255 }, { 1, 255, 212, 191 }, { 19, 218, 218, 218 }, { 91, 254, 0, 255 }, { 114, 36, 36, 36 },
        // The first hue of each row: saturation and value by row.
        { 20, 191, 159, 143 }, { 39, 191, 127, 95 }, { 58, 191, 106, 63 }, { 96, 191, 63, 0 }, { 115, 127, 42, 0 },
        // Round the hue circle in the palest row: one index in each sextant.
        { 4, 233, 255, 191 }, { 7, 191, 255, 212 }, { 10, 191, 233, 255 }, { 13, 212, 191, 255 },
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
    // Repeating the same index must leave the derived colour unchanged.
    outfit.setHead(19);
    EXPECT_EQ(outfit.getHeadColor(), Outfit::getColor(19));
    outfit.setBody(91);
    outfit.setAddons(3);
    outfit.setMount(7);
    outfit.setShader("glow");

    outfit.setLegs(38);
    outfit.setFeet(57);
    EXPECT_EQ(outfit.getLegsColor(), Outfit::getColor(38));
    EXPECT_EQ(outfit.getFeetColor(), Outfit::getColor(57));
    outfit.setWings(4);
    outfit.setFamiliar(5);

    Outfit copy = outfit;
    copy.setTemp(true);
    EXPECT_EQ(copy, outfit) << "the temp flag is not compared";
    // Each setter runs on a fresh copy with a value unlike the one above, so a failure names the
    // setter whose change the comparison missed.
    const std::pair<const char*, std::function<void(Outfit&)>> changes[] = {
        { "shader", [](Outfit& o) { o.setShader("other"); } },
        { "category", [](Outfit& o) { o.setCategory(ThingCategoryItem); } },
        { "aux id", [](Outfit& o) { o.setAuxId(9); } },
        { "addons", [](Outfit& o) { o.setAddons(1); } },
        { "mount", [](Outfit& o) { o.setMount(8); } },
        { "wings", [](Outfit& o) { o.setWings(1); } },
    };
    for (const auto& [what, change] : changes) {
        Outfit changed = outfit;
        change(changed);
        EXPECT_NE(changed, outfit) << what;
    }

    // Colour indexes, mount, wings and familiar drop to 0, and index 0 is white; addons keep their
    // 3, while the shader returns from "glow" to the default name.
    outfit.resetClothes();
    EXPECT_EQ(outfit.getHead(), 0);
    EXPECT_EQ(outfit.getBody(), 0);
    EXPECT_EQ(outfit.getBodyColor(), Color::white);
    EXPECT_EQ(outfit.getFeet(), 0);
    EXPECT_EQ(outfit.getFeetColor(), Color::white);
    EXPECT_EQ(outfit.getMount(), 0);
    EXPECT_EQ(outfit.getWings(), 0);
    EXPECT_EQ(outfit.getFamiliar(), 0);
    EXPECT_EQ(outfit.getAddons(), 3);
    EXPECT_EQ(outfit.getShader(), "Outfit - Default");
}
