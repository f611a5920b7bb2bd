#include <gtest/gtest.h>

#include "render/fontmanager.h"
#include "runtime/configmanager.h"
#include "session/gameconfig.h"
#include "support/gamefixture.h"

namespace {

class SetupFileTest : public testsupport::GameTest
{
protected:
    void TearDown() override
    {
        g_configs.applyPublicConfig("[font]\nwidget =\n", "config.ini");
        g_fonts.terminate();
        GameTest::TearDown();
    }

    GameConfig read(const std::string& text)
    {
        write("data/setup.vova", text);
        GameConfig config;
        config.init();
        return config;
    }
};

} // namespace

TEST_F(SetupFileTest, MissingFileKeepsDefaultsAndFontOverrides)
{
    g_configs.applyPublicConfig("[font]\nwidget = my-widget-font\n", "config.ini");
    GameConfig config;
    config.init();
    EXPECT_TRUE(logged("Failed to read config qvml '/data/setup': ")) << lines().size();
    EXPECT_EQ(config.getSpriteSize(), 32);
    EXPECT_EQ(config.getMapViewPort(), Size(8, 6));
    EXPECT_EQ(config.getMapMaxZ(), 15);
    EXPECT_EQ(config.getShieldBlinkTicks(), 500);
    EXPECT_EQ(config.getWidgetTextFontName(), "my-widget-font");
    EXPECT_EQ(config.getCreatureNameFontName(), "verdana-11px-rounded");
}

TEST_F(SetupFileTest, NodesKeysAndFailures)
{
    auto config = read("game\n"
                       "  map\n"
                       "    max-z: 12\n"
                       "    Sea-Floor: 3\n"
                       "  tile\n"
                       "    max-things: 4\n"
                       "    max-things: 6\n"
                       "  creature\n"
                       "    diagonal-walk-speed: 2.5\n"
                       "  player\n"
                       "    diagonal-walk-speed: 1.5\n"
                       "  render\n"
                       "    item-ticks-per-frame: 250\n"
                       "font\n"
                       "  item-count: tiny-font\n");
    EXPECT_TRUE(lines().empty()) << lines().front();
    EXPECT_EQ(config.getMapMaxZ(), 12);
    EXPECT_EQ(config.getMapViewPort(), Size(8, 6));
    EXPECT_EQ(config.getMapSeaFloor(), 7) << "keys are compared with their case";
    EXPECT_EQ(config.getTileMaxThings(), 6) << "a repeated key takes the later value";
    EXPECT_EQ(config.getCreatureDiagonalWalkSpeed(), 2.5);
    EXPECT_EQ(config.getPlayerDiagonalWalkSpeed(), 1.5);
    EXPECT_EQ(config.getItemTicksPerFrame(), 250);
    EXPECT_EQ(config.getItemCountFontName(), "tiny-font");

    clearLines();
    config = read("game\n"
                  "  sprite-size: 64\n"
                  "  map\n"
                  "    max-z: 9\n"
                  "    viewport: 10 x\n"
                  "    sea-floor: 5\n");
    EXPECT_TRUE(logged("Failed to read config qvml '/data/setup': ")) << lines().size();
    EXPECT_TRUE(logged("failed to cast node value '10 x'"));
    EXPECT_EQ(config.getSpriteSize(), 64);
    EXPECT_EQ(config.getMapMaxZ(), 9) << "read before the failing value";
    EXPECT_EQ(config.getMapSeaFloor(), 7) << "after it, the default";

    clearLines();
    config = read("game\n  sprite-size: 0\n  typing-icon: /icon\n");
    EXPECT_TRUE(logged("Failed to read config qvml '/data/setup': sprite-size must be at least 1, keeping 32'"));
    EXPECT_EQ(config.getSpriteSize(), 32);
    EXPECT_EQ(config.getTypingIcon(), "/images/game/console/typing");
}

TEST_F(SetupFileTest, FontDescriptorsImportTrueTypeFonts)
{
    ASSERT_TRUE(g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu")) << "fonts-dejavu-core is needed";
    g_fonts.init();
    auto config = read("font\n"
                       "  creature-text: DejaVuSans.ttf|14|-3\n"
                       "  animated-text: DejaVuSans.ttf|12|2|#ff0000\n"
                       "  static-text: DejaVuSans.ttf|0\n"
                       "  widget: DejaVuSans.ttf|\n");
    config.loadFonts();
    EXPECT_EQ(config.getCreatureNameFontName(), "DejaVuSans_14");
    EXPECT_EQ(config.getAnimatedTextFontName(), "DejaVuSans_12_s2_ff0000ff");
    // Descriptors that are not imported stay as names; their lookup falls back to the default.
    EXPECT_TRUE(logged("The font 'DejaVuSans.ttf|0' that the setup names for static texts (font static-text) is not loaded: "
                       "static texts use the font 'DejaVuSans_14'"));
    EXPECT_TRUE(logged("The font 'DejaVuSans.ttf|' that the setup names for widgets (font widget) is not loaded"));
    EXPECT_EQ(config.getStaticTextFontName(), "DejaVuSans_14");
    EXPECT_EQ(g_fonts.getDefaultWidgetFont(), config.getWidgetTextFont());
    config.terminate();
    EXPECT_EQ(config.getCreatureNameFont(), nullptr);
}
