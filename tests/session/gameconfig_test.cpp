/*
 * Checks how a GameConfig takes its values from a setup file, from the font overrides of the
 * public config and from its built-in defaults. The tests write data/setup.vova through the
 * fixture, run init on a new GameConfig and compare its getters with the expected values; one test
 * leaves the file out. Problems show up as captured log lines, so a test that reads several setups
 * clears them in between. For fonts, the search path and g_fonts.init come first, then init,
 * loadFonts and terminate on the config. Overrides and fonts live in globals, which the fixture
 * resets after a test.
 */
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
        // Empty overrides leave the names alone, so this text takes back what a test has set.
        // Without it, names such as my-count-font could replace the ones a later test reads from
        // its setup. A new override key used by a test needs its empty line here too.
        g_configs.applyPublicConfig("[font]\nwidget =\nstatic-text =\nanimated-text =\ncreature-text =\nitem-count =\n", "config.ini");
        // Runs after tests that did not call g_fonts.init as well, so terminate has to cope with
        // fonts that were not started.
        g_fonts.terminate();
        GameTest::TearDown();
    }

    // Overwrites the previous setup and parses it into a new object, so a key left out shows its
    // default and not the value of an earlier read. The captured log lines are not cleared here;
    // the caller does that where it matters.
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
    // Each override replaces its own name; an empty one leaves the name alone.
    g_configs.applyPublicConfig("[font]\nwidget = my-widget-font\nstatic-text = my-static-font\nanimated-text = my-animated-font\n"
                                "item-count = my-count-font\ncreature-text =\n",
                                "config.ini");
    // No setup is written before init, so the message below is the one for an absent file, and the
    // getters show the defaults.
    GameConfig config;
    config.init();
    EXPECT_TRUE(logged("Failed to read config qvml '/data/setup': ")) << lines().size();
    EXPECT_EQ(config.getSpriteSize(), 32);
    EXPECT_EQ(config.getMapViewPort(), Size(8, 6));
    EXPECT_EQ(config.getMapMaxZ(), 15);
    EXPECT_EQ(config.getShieldBlinkTicks(), 500);
    EXPECT_EQ(config.getWidgetTextFontName(), "my-widget-font");
    EXPECT_EQ(config.getStaticTextFontName(), "my-static-font");
    EXPECT_EQ(config.getAnimatedTextFontName(), "my-animated-font");
    EXPECT_EQ(config.getItemCountFontName(), "my-count-font");
    // The override for creature-text is empty, so this name stays the default while the other four
    // change.
    EXPECT_EQ(config.getCreatureNameFontName(), "verdana-11px-rounded");
}

TEST_F(SetupFileTest, NodesKeysAndFailures)
{
    // Two spaces of indentation make one level. The text holds near misses on purpose: a key with
    // the wrong case, a key given twice, one key name under two nodes, and a node whose name
    // differs from "font" by one letter.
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
                       "  item-count: tiny-font\n"
                       "fonts\n"
                       "  item-count: other-font\n");
    // Unknown keys and nodes pass without a message. The streamed front() is evaluated only when
    // the check fails, and then there is a line to show.
    EXPECT_TRUE(lines().empty()) << lines().front();
    EXPECT_EQ(config.getMapMaxZ(), 12);
    EXPECT_EQ(config.getMapViewPort(), Size(8, 6));
    EXPECT_EQ(config.getMapSeaFloor(), 7) << "keys are compared with their case";
    EXPECT_EQ(config.getTileMaxThings(), 6) << "a repeated key takes the later value";
    // The same key name under creature and player sets two separate fields.
    EXPECT_EQ(config.getCreatureDiagonalWalkSpeed(), 2.5);
    EXPECT_EQ(config.getPlayerDiagonalWalkSpeed(), 1.5);
    EXPECT_EQ(config.getItemTicksPerFrame(), 250);
    EXPECT_EQ(config.getItemCountFontName(), "tiny-font") << "only the node \"font\" names fonts";

    clearLines();
    // The order of the keys matters: viewport fails at its second part, so max-z stands before it
    // and sea-floor after it.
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
    // Zero casts well but is below the least size of 1, so this covers the range check, not the
    // cast.
    config = read("game\n  sprite-size: 0\n  typing-icon: /icon\n");
    EXPECT_TRUE(logged("Failed to read config qvml '/data/setup': sprite-size must be at least 1, keeping 32'"));
    EXPECT_EQ(config.getSpriteSize(), 32);
    // The icon stands after the refused size and is not taken either.
    EXPECT_EQ(config.getTypingIcon(), "/images/game/console/typing");
}

// Each key of each node sets its own field; without the key the field keeps its default.
TEST_F(SetupFileTest, EveryKeySetsItsOwnFieldOverItsDefault)
{
    // One row of the table. Numbers, booleans and speeds all pass through double, so one loop can
    // compare them; the lambdas capture nothing and so convert to plain function pointers.
    struct Key
    {
        const char* node;
        const char* key;
        const char* value;
        double (*get)(const GameConfig&);
        // This has to differ from the value read, or the row would pass even if its key were
        // ignored.
        double fallback;
        double read;
    };
    // Rows of one node must stand together, because the loop below opens a node when the name
    // changes. Viewport packs two numbers into one: 8 by 6 gives 806, 10 by 7 gives 1007. Fields
    // that share a default, such as the two of 500 under render, get different values (401 and
    // 402), so swapped fields are noticed.
    const Key keys[] = {
        { "game", "sprite-size", "64", [](const GameConfig& c) -> double { return c.getSpriteSize(); }, 32, 64 },
        { "map", "max-z", "12", [](const GameConfig& c) -> double { return c.getMapMaxZ(); }, 15, 12 },
        { "map", "sea-floor", "5", [](const GameConfig& c) -> double { return c.getMapSeaFloor(); }, 7, 5 },
        { "map", "underground-floor", "3", [](const GameConfig& c) -> double { return c.getMapUndergroundFloor(); }, 2, 3 },
        { "map", "aware-underground-floor-range", "4", [](const GameConfig& c) -> double { return c.getMapAwareUndergroundFloorRange(); }, 2, 4 },
        { "map", "extended-view-ui", "true", [](const GameConfig& c) -> double { return c.isExtendedViewUI(); }, 0, 1 },
        { "map", "viewport", "10 7", [](const GameConfig& c) -> double { return c.getMapViewPort().width() * 100 + c.getMapViewPort().height(); }, 806, 1007 },
        { "tile", "max-elevation", "30", [](const GameConfig& c) -> double { return c.getTileMaxElevation(); }, 24, 30 },
        { "tile", "max-things", "6", [](const GameConfig& c) -> double { return c.getTileMaxThings(); }, 10, 6 },
        { "tile", "transparent-floor-view-range", "5", [](const GameConfig& c) -> double { return c.getTileTransparentFloorViewRange(); }, 2, 5 },
        { "creature", "draw-information-by-widget-beta", "true", [](const GameConfig& c) -> double { return c.isDrawingInformationByWidget(); }, 0, 1 },
        { "creature", "force-new-walking-formula", "false", [](const GameConfig& c) -> double { return c.isForcingNewWalkingFormula(); }, 1, 0 },
        { "creature", "adjust-creature-information-based-crop-size", "true",
          [](const GameConfig& c) -> double { return c.isAdjustCreatureInformationBasedCropSize(); }, 0, 1 },
        { "creature", "use-crop-size-for-ui-draw", "false", [](const GameConfig& c) -> double { return c.isUseCropSizeForUIDraw(); }, 1, 0 },
        { "creature", "shield-blink-ticks", "300", [](const GameConfig& c) -> double { return c.getShieldBlinkTicks(); }, 500, 300 },
        { "creature", "volatile-square-duration", "700", [](const GameConfig& c) -> double { return c.getVolatileSquareDuration(); }, 1000, 700 },
        { "creature", "diagonal-walk-speed", "2.5", [](const GameConfig& c) -> double { return c.getCreatureDiagonalWalkSpeed(); }, 3, 2.5 },
        { "player", "diagonal-walk-speed", "1.5", [](const GameConfig& c) -> double { return c.getPlayerDiagonalWalkSpeed(); }, 3, 1.5 },
        { "render", "invisible-ticks-per-frame", "401", [](const GameConfig& c) -> double { return c.getInvisibleTicksPerFrame(); }, 500, 401 },
        { "render", "item-ticks-per-frame", "402", [](const GameConfig& c) -> double { return c.getItemTicksPerFrame(); }, 500, 402 },
        { "render", "effect-ticks-per-frame", "60", [](const GameConfig& c) -> double { return c.getEffectTicksPerFrame(); }, 75, 60 },
        { "render", "missile-ticks-per-frame", "61", [](const GameConfig& c) -> double { return c.getMissileTicksPerFrame(); }, 75, 61 },
        { "render", "animated-text-duration", "900", [](const GameConfig& c) -> double { return c.getAnimatedTextDuration(); }, 1000, 900 },
        { "render", "static-duration-per-character", "50", [](const GameConfig& c) -> double { return c.getStaticDurationPerCharacter(); }, 60, 50 },
        { "render", "min-static-text-duration", "2500", [](const GameConfig& c) -> double { return c.getMinStaticTextDuration(); }, 3000, 2500 },
    };
    // Not initialised from a file, so it holds the values of the constructor.
    const GameConfig defaults;
    std::string file = "game\n";
    std::string node;
    for (const Key& k : keys) {
        EXPECT_EQ(k.get(defaults), k.fallback) << k.node << " " << k.key << " default";
        // Keys of game itself are indented by two spaces and open no node. They have to come
        // before the other rows, or they would land after an opened child node.
        if (std::string_view(k.node) == "game") {
            file += std::string("  ") + k.key + ": " + k.value + "\n";
            continue;
        }
        // The assignment in the expression both remembers the node and yields its text. The first
        // map row adds the line "map" and then "max-z: 12"; the next map rows add just their key.
        if (node != k.node)
            file += std::string("  ") + (node = k.node) + "\n";
        file += std::string("    ") + k.key + ": " + k.value + "\n";
    }
    // The keys are read together from one file, so a key that wrote into a neighbour's field would
    // show in that row.
    const GameConfig config = read(file);
    EXPECT_TRUE(lines().empty()) << lines().front();
    for (const Key& k : keys)
        EXPECT_EQ(k.get(config), k.read) << k.node << " " << k.key;
}

TEST_F(SetupFileTest, FontDescriptorsImportTrueTypeFonts)
{
    // Makes the font reachable by its bare file name, as the descriptors use it.
    ASSERT_TRUE(g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu")) << "fonts-dejavu-core is needed";
    g_fonts.init();
    // The parts are file, size, stroke width and stroke colour. The last two lines have no usable
    // size: one is 0, the other empty.
    auto config = read("font\n"
                       "  creature-text: DejaVuSans.ttf|14|-3\n"
                       "  animated-text: DejaVuSans.ttf|12|2|#ff0000\n"
                       "  static-text: DejaVuSans.ttf|0\n"
                       "  widget: DejaVuSans.ttf|\n");
    // Until here the config holds descriptors as names; this call imports them and puts the
    // imported names in their place.
    config.loadFonts();
    // The stroke of -3 counts as none, so the name has no stroke part.
    EXPECT_EQ(config.getCreatureNameFontName(), "DejaVuSans_14");
    // The colour is given without alpha and appears in the name with ff added: #ff0000 becomes
    // ff0000ff.
    EXPECT_EQ(config.getAnimatedTextFontName(), "DejaVuSans_12_s2_ff0000ff");
    // Descriptors that are not imported stay as names; their lookup falls back to the default.
    EXPECT_TRUE(logged("The font 'DejaVuSans.ttf|0' that the setup names for static texts (font static-text) is not loaded: "
                       "static texts use the font 'DejaVuSans_14'"));
    EXPECT_TRUE(logged("The font 'DejaVuSans.ttf|' that the setup names for widgets (font widget) is not loaded"));
    // After the fallback the getter answers the name of the font in use, no longer the descriptor.
    EXPECT_EQ(config.getStaticTextFontName(), "DejaVuSans_14");
    EXPECT_EQ(g_fonts.getDefaultWidgetFont(), config.getWidgetTextFont());
    config.terminate();
    EXPECT_EQ(config.getCreatureNameFont(), nullptr);

    // A stroke without a colour is black; a stroke that is not a number is none; a size of 1 is a size.
    clearLines();
    // The sizes differ from those above, so a font left from the first setup cannot satisfy these
    // checks.
    config = read("font\n"
                  "  creature-text: DejaVuSans.ttf|11|2\n"
                  "  static-text: DejaVuSans.ttf|1\n"
                  "  item-count: DejaVuSans.ttf|10|x\n");
    config.loadFonts();
    EXPECT_EQ(config.getCreatureNameFontName(), "DejaVuSans_11_s2_000000ff");
    EXPECT_EQ(config.getStaticTextFontName(), "DejaVuSans_1");
    EXPECT_EQ(config.getItemCountFontName(), "DejaVuSans_10");
    config.terminate();
    EXPECT_EQ(config.getAnimatedTextFont(), nullptr);
    EXPECT_EQ(config.getStaticTextFont(), nullptr);
    EXPECT_EQ(config.getWidgetTextFont(), nullptr);
    EXPECT_EQ(config.getItemCountFont(), nullptr);
}

// A descriptor whose size is not a number or below 1 stays a name without an import being tried (the
// reason goes to the debug level, below what the log keeps); a stroke colour that cannot be read leaves
// the stroke black.
TEST_F(SetupFileTest, FontDescriptorsThatCannotBeReadAreNotImported)
{
    ASSERT_TRUE(g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu")) << "fonts-dejavu-core is needed";
    g_fonts.init();
    // The second member is the name of the imported font, or null where no import may happen.
    const std::pair<const char*, const char*> cases[] = {
        { "DejaVuSans.ttf|x", nullptr },
        { "DejaVuSans.ttf|0", nullptr },
        { "DejaVuSans.ttf|-4|1", nullptr },
        { "DejaVuSans.ttf|12|1|#zzzzzz", "DejaVuSans_12_s1_000000ff" },
    };
    for (const auto& [descriptor, imported] : cases) {
        SCOPED_TRACE(descriptor);
        auto config = read(std::string("font\n  creature-text: ") + descriptor + "\n");
        // Cleared after the read, so the loop below sees just the lines of loadFonts.
        clearLines();
        config.loadFonts();
        // With no import expected, the descriptor itself is looked up and must not exist as a
        // font; otherwise the imported name must exist.
        EXPECT_EQ(g_fonts.fontExists(imported ? imported : descriptor), imported != nullptr);
        for (const auto& line : lines())
            EXPECT_EQ(line.find("TTF font"), std::string::npos) << "no import is tried: " << line;
        config.terminate();
    }
}
