/*
 * Checks the sound functions that scripts get, by running Lua snippets in a state set up once for
 * the suite. Each snippet answers text that is compared with the expected text, so a mismatch
 * shows Lua's own answer. What is covered is the registration and the answers given without a
 * device.
 */
#include <gtest/gtest.h>

#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"

namespace {

class SoundApiTest : public ::testing::Test
{
protected:
    // The classes are registered into the Lua state, so g_lua.init() has to come before that.
    static void SetUpTestSuite()
    {
        g_dispatcher.init();
        g_lua.init();
        scriptapi::registerFramework();
    }
    static void TearDownTestSuite() { g_lua.terminate(); }

    static std::string eval(const std::string& code)
    {
        // The pcall inside the chunk turns a Lua error into returned text, so a failing snippet
        // shows up as an unequal string.
        g_lua.loadBuffer("local ok, r = pcall(function() " + code + " end) "
                         "if ok then return tostring(r) else return 'error: ' .. tostring(r) end",
                         "test");
        g_lua.safeCall(0, 1);
        return g_lua.castValue<std::string>(-1);
    }
};

} // namespace

TEST_F(SoundApiTest, SoundSingletonAndClassesAreRegistered)
{
    // The list for g_sounds below has the same 13 names: the count catches an added entry, the
    // list a renamed one.
    EXPECT_EQ(eval("local n = 0 for _ in pairs(g_sounds) do n = n + 1 end return n"), "13");

    // Every listed name is a function of the class table; the subclasses answer SoundSource's.
    const char* check = "for _, name in ipairs({%s}) do if type(%s[name]) ~= 'function' then return name end end return 'ok'";
    struct Case
    {
        const char* table;
        const char* names;
    };
    const Case cases[] = {
        { "g_sounds", "'preload', 'play', 'getChannel', 'stopAll', 'enableAudio', 'disableAudio', 'setAudioEnabled', "
                      "'isAudioEnabled', 'setPosition', 'createSoundEffect', 'isEaxEnabled', 'loadClientFiles', 'getAudioFileNameById'" },
        { "SoundSource", "'create', 'setName', 'play', 'stop', 'isPlaying', 'setGain', 'setPosition', 'setVelocity', 'setFading', "
                         "'setLooping', 'setRelative', 'setReferenceDistance', 'setEffect', 'removeEffect'" },
        { "StreamSoundSource", "'play', 'setFading', 'setEffect'" },
        { "CombinedSoundSource", "'play', 'setFading', 'setEffect'" },
        { "SoundEffect", "'setPreset'" },
        { "SoundChannel", "'play', 'stop', 'enqueue', 'enable', 'disable', 'setGain', 'getGain', 'setEnabled', 'isEnabled', 'getId'" },
    };
    for (const auto& c : cases) {
        char code[1024];
        // The names fill the first %s and the table the second; text past 1023 characters would be
        // cut.
        std::snprintf(code, sizeof(code), check, c.names, c.table);
        EXPECT_EQ(eval(code), "ok") << c.table;
    }

    EXPECT_EQ(eval("return SoundSource.create():getClassName()"), "SoundSource");
    // Without a device nothing plays.
    EXPECT_EQ(eval("return tostring(g_sounds.play('x')) .. ' ' .. tostring(g_sounds.isAudioEnabled())"), "nil false");
}
