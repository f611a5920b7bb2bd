/*
 * Exercises configuration at three levels: ini text applied to a ConfigManager, an in-memory
 * Config holding values, lists and nodes, and the registry of files the manager loads, creates and
 * unloads. The fixture starts g_resources on a temporary directory first, since loading and saving
 * go through it. Settings changes are stored when the manager terminates, while plain value
 * changes in other files stay in memory. A second manager then reads the settings back from disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "markup/vovanode.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "runtime/configmanager.h"
#include "runtime/logger.h"

using ::testing::StartsWith;

namespace {

// A write directory that is also on the search path, so saved files read back.
class ConfigTest : public ::testing::Test
{
protected:
    // A failed ASSERT in here skips the test body, but GoogleTest still calls TearDown, so
    // g_resources is terminated in that case too.
    void SetUp() override
    {
        g_resources.init(selfExecutable().c_str());
        g_resources.setSourcePathProvider([] { return std::string(); });
        ASSERT_TRUE(g_resources.setWriteDir(dir.str()));
        ASSERT_TRUE(g_resources.addSearchPath(dir.str()));
    }
    void TearDown() override { g_resources.terminate(); }

    // As a fixture member it outlives TearDown, so the directory object still exists while
    // g_resources shuts down.
    TempDir dir;
};

} // namespace

TEST_F(ConfigTest, PublicConfigRules)
{
    struct Case
    {
        const char* ini;
        // Sixteen bits wide like the stored size: 70000 - 65536 = 4464 is the expected result of
        // one row.
        uint16_t maxAtlas;
        uint16_t foregroundAtlas;
        const char* widgetFont;
    };
    // A row without a maxAtlasSize key shows the default of 8192. The value -1 ends at the 2048
    // floor, not at 65535, which is what it would be in 16 bits. The foreground size has no such
    // floor, so 512 is kept, and its default is 2048.
    const Case cases[] = {
        { "[graphics]\nmaxAtlasSize=1024\n", 2048, 2048, "" },
        { "[graphics]\nmaxAtlasSize=-1\n", 2048, 2048, "" },
        // kept in 16 bits, and never below 2048 once kept: 65536 would be 0, 66000 would be 464
        { "[graphics]\nmaxAtlasSize=65536\n", 2048, 2048, "" },
        { "[graphics]\nmaxAtlasSize=66000\n", 2048, 2048, "" },
        { "[graphics]\nmaxAtlasSize=70000\n", 4464, 2048, "" },
        { "[graphics]\nmaxAtlasSize=4096\nforegroundAtlasSize=512\n", 4096, 512, "" },
        { "[font]\nwidget=verdana-11px\n", 8192, 2048, "verdana-11px" },
        // an unreadable line does not stop the keys after it
        { "[graphics]\nthis line is broken\nmaxAtlasSize=4096\n[font]\nwidget=sans\n", 4096, 2048, "sans" },
    };
    for (const auto& c : cases) {
        // A new manager per row keeps a value set by one row from hiding a missing key in the
        // next.
        ConfigManager configs;
        configs.applyPublicConfig(c.ini, "config.ini");
        EXPECT_EQ(configs.getMaxAtlasSize(), c.maxAtlas) << c.ini;
        EXPECT_EQ(configs.getForegroundAtlasSize(), c.foregroundAtlas) << c.ini;
        EXPECT_EQ(configs.getMapAtlasSize(), 0) << c.ini;
        EXPECT_EQ(configs.getWidgetFont(), c.widgetFont) << c.ini;
    }

    // every font role has its own key
    ConfigManager fonts;
    // Each key gets a different letter, so two roles that were swapped or shared would show up in
    // the comparison.
    fonts.applyPublicConfig("[font]\nwidget=w\nstatic-text=s\nanimated-text=a\ncreature-text=c\nitem-count=i\n", "config.ini");
    EXPECT_EQ((std::vector<std::string>{ fonts.getWidgetFont(), fonts.getStaticTextFont(), fonts.getAnimatedTextFont(),
                                         fonts.getCreatureTextFont(), fonts.getItemCountFont() }),
              (std::vector<std::string>{ "w", "s", "a", "c", "i" }));

    // This part has to run before config.ini is written below: with no file to read, the defaults
    // stay in force.
    ConfigManager missing;
    missing.loadPublicConfig("config.ini");
    EXPECT_EQ(missing.getMaxAtlasSize(), 8192);

    dir.write("config.ini", "[graphics]\nmapAtlasSize=1024\n");
    ConfigManager fromFile;
    fromFile.loadPublicConfig("config.ini");
    // The map atlas size is taken as given, below the 2048 floor that applies to the maximum.
    EXPECT_EQ(fromFile.getMapAtlasSize(), 1024);
}

TEST_F(ConfigTest, ValuesListsAndNodes)
{
    Config config;
    config.setValue("volume", "80");
    EXPECT_EQ(config.getValue("volume"), "80");
    config.setValue("volume", "60");
    EXPECT_EQ(config.getValue("volume"), "60");
    // Setting an empty value removes the key, so an empty result from getValue means the key holds
    // no value.
    config.setValue("volume", "");
    EXPECT_FALSE(config.exists("volume"));
    EXPECT_EQ(config.getValue("missing"), "");

    config.setList("servers", { "a", "b", "c" });
    EXPECT_EQ(config.getList("servers"), (std::vector<std::string>{ "a", "b", "c" }));
    EXPECT_EQ(config.getNodeSize("servers"), 3);
    // An empty list removes its key, in the same way as an empty value.
    config.setList("servers", {});
    EXPECT_FALSE(config.exists("servers"));

    // The node is stored under the key passed to getOrCreateNode, whatever tag it was created
    // with.
    auto defaults = VOVANode::create("ignored");
    defaults->writeAt("width", 10);
    const auto created = config.getOrCreateNode("window", defaults);
    EXPECT_EQ(created, defaults);
    EXPECT_EQ(config.getNode("window")->valueAt<int>("width"), 10);
    // The first call handed back the caller's own node, but a later call for the same key does
    // not. Callers should not rely on node identity across calls.
    EXPECT_NE(config.getOrCreateNode("window", VOVANode::create()), defaults);

    // mergeNode keeps what the key held; setNode replaces it. Either way the key stays one node.
    auto height = VOVANode::create();
    height->writeAt("height", 20);
    config.mergeNode("window", height);
    EXPECT_EQ(config.getNode("window")->valueAt<int>("width"), 10);
    EXPECT_EQ(config.getNode("window")->valueAt<int>("height"), 20);
    config.setNode("window", height);
    // The merge above kept width beside height; after setNode only the content of the new node is
    // left.
    EXPECT_FALSE(config.getNode("window")->get("width"));
    EXPECT_EQ(config.getNode("window")->valueAt<int>("height"), 20);
    config.remove("window");
    EXPECT_FALSE(config.exists("window"));
}

TEST_F(ConfigTest, ManagerLoadCreateAndShutdown)
{
    ConfigManager configs;
    configs.init();
    // Reads the newest entry of the log history, so each check must directly follow the call whose
    // message it expects.
    const auto lastLine = [] { return g_logger.getHistory().back().message; };
    EXPECT_THAT(lastLine(), StartsWith("Failed to parse public config 'config.ini': "));
    EXPECT_EQ(configs.load(""), nullptr);
    EXPECT_EQ(lastLine(), "Must provide a configuration file to load.");
    // Both calls log the same text. The marker in between proves that the second message is new
    // and not the one left by load.
    g_logger.info("marker");
    EXPECT_EQ(configs.loadSettings(""), nullptr);
    EXPECT_EQ(lastLine(), "Must provide a configuration file to load.");
    EXPECT_EQ(configs.load("/absent.vova"), nullptr);

    const auto created = configs.create("/created.vova");
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "created.vova"));
    // Creating a file also registers it, so load returns the existing object instead of parsing
    // the file a second time.
    EXPECT_EQ(configs.load("/created.vova"), created);
    EXPECT_EQ(configs.get("/created.vova"), created);
    EXPECT_EQ(configs.get("/created"), nullptr); // names match whole

    dir.write("loaded.vova", "k: v\n");
    const auto loaded = configs.load("/loaded.vova");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getValue("k"), "v");
    EXPECT_EQ(configs.load("/loaded.vova"), loaded);

    // a default node taken into a bound file is written at once
    auto defaults = VOVANode::create();
    defaults->writeAt("width", 10);
    created->getOrCreateNode("window", defaults);
    EXPECT_NE(readOsFile(dir.path() / "created.vova").find("width: 10"), std::string::npos);

    // an unloaded file leaves the registry: no lookup finds it any more
    const auto other = configs.create("/other.vova");
    // The local pointer keeps the unloaded Config alive, so its state can still be asked for. A
    // second unload finds nothing and returns false.
    EXPECT_TRUE(configs.unload("/other.vova"));
    EXPECT_FALSE(other->isLoaded());
    EXPECT_EQ(configs.get("/other.vova"), nullptr);
    EXPECT_EQ(configs.get(""), nullptr);
    EXPECT_FALSE(configs.unload("/other.vova"));

    // first run: the settings file does not exist yet, but is bound and written at exit
    EXPECT_EQ(configs.loadSettings("/settings.vova"), nullptr);
    configs.getSettings()->setValue("language", "en");
    // A plain setValue stays in memory, unlike the default node above, and terminate does not
    // write this file, so the value is expected to be missing on disk.
    created->setValue("unsaved", "1");
    configs.terminate();

    EXPECT_NE(readOsFile(dir.path() / "settings.vova").find("language: en"), std::string::npos);
    EXPECT_EQ(readOsFile(dir.path() / "created.vova").find("unsaved"), std::string::npos);

    // With a new manager nothing is registered yet, so the language value can only come from the
    // saved file.
    ConfigManager next;
    next.init();
    ASSERT_NE(next.loadSettings("/settings.vova"), nullptr);
    EXPECT_EQ(next.getSettings()->getValue("language"), "en");
    next.terminate();
}
