/*
 * Drives the framework bindings from Lua chunks and compares the text each chunk answers with an
 * expected string. One fixture starts the dispatcher and the script engine for the whole suite, so
 * the tests run in one Lua state and a global set by one chunk is still there for the next. Script
 * failures come back from eval as text beginning with "error: ", which lets a refusal be checked
 * like a result. Where C++ has to act between two chunks, such as polling events or closing the
 * application, the test stores script globals first and reads them back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/graphicalapplication.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "scriptapi/luaeval.h"
#include "scriptapi/framework.h"

namespace {

// Holds no members of its own: what the tests share is the set of global singletons and the Lua
// globals left behind by earlier chunks. A test that installs a handler or changes a singleton has
// to undo it itself.
class FrameworkApiTest : public ::testing::Test
{
protected:
    // Runs once before the first test. The engine has to be initialised before registerFramework,
    // which adds its functions and classes to it.
    static void SetUpTestSuite()
    {
        g_dispatcher.init();
        g_lua.init();
        scriptapi::registerFramework();
    }
    static void TearDownTestSuite() { g_lua.terminate(); }

    static std::string eval(const std::string& code) { return luaeval::eval(code); }
};

} // namespace

TEST_F(FrameworkApiTest, TextConversions)
{
    struct Case
    {
        const char* code;
        const char* expected;
    };
    // The address rows show that the first octet sits in the lowest byte: 127 + 1 * 2^24 =
    // 16777343. A /24 leaves 8 host bits, so 2^8 - 2 = 254 addresses. In the regex rows, entry 1
    // of a match is the whole text and the groups follow, an unmatched group being empty. A
    // pattern that matches nothing-wide, like 'x*' on 'abc', stops at 10000 entries, while an
    // empty subject or pattern gives none. '^a' matches three times in 'aaa' because the anchor
    // holds again where the previous match ended.
    const Case cases[] = {
        { "local r = torect('1 2 3 4') return r.x .. ',' .. r.y .. ',' .. r.width .. ',' .. r.height", "1,2,3,4" },
        { "return recttostring(torect('5 5 0 0'))", "5 5 0 0" },
        { "local p = topoint('3 -4') return p.x .. ',' .. p.y", "3,-4" },
        { "local s = tosize('10 20') return s.width .. ',' .. s.height", "10,20" },
        { "local c = tocolor('#ff0000') return c.r .. ',' .. c.g .. ',' .. c.b .. ',' .. c.a", "255,0,0,255" },
        { "return colortostring({r = 1, g = 2, b = 255, a = 128})", "#0102ff80" },
        { "return iptostring(16777343)", "127.0.0.1" },
        { "return stringtoip('127.0.0.1')", "16777343" },
        { "return #listSubnetAddresses(stringtoip('192.168.1.77'), 24)", "254" },
        { "return ucwords('hello  wORLD')", "Hello  WORLD" },
        { "local m = regexMatch('a1b22', '[a-z](\\\\d+)') return #m .. m[1][1] .. m[1][2] .. m[2][1] .. m[2][2]", "2a11b2222" },
        { "return #regexMatch('abc', 'x*')", "10000" },
        { "return #regexMatch('', 'x*') .. #regexMatch('abc', '')", "00" },
        { "local m = regexMatch('ab', 'a(x)?b') return #m .. m[1][1] .. '|' .. m[1][2] .. '|'", "1ab||" },
        { "return #regexMatch('aaa', '^a')", "3" },
        { "return #regexMatch('a\\n', 'a$')", "0" },
        { "return #regexMatch('a\\rb', 'a.b')", "0" },
        { "return regexMatch('xAy', '\\\\u0041')[1][1]", "A" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.code), c.expected) << c.code;

    // The parsers are strict: a trailing space or a missing number fails the cast instead of
    // giving a partly filled rectangle. rfind with position 0 can match only at the start, so the
    // comparison with 0 means "begins with".
    for (const char* bad : { "return torect('1 2 3 4 ')", "return torect('1 2 3')", "return stringtoip('localhost')" })
        EXPECT_EQ(eval(bad).rfind("error: ", 0), 0u) << bad;
    EXPECT_NE(eval("return torect('1 2 3')").find("failed to cast value"), std::string::npos);
    // A prefix of 4 leaves 28 host bits, 2^28 = 268435456 addresses, so the call must refuse
    // before building such a table.
    EXPECT_NE(eval("return #listSubnetAddresses(stringtoip('10.1.2.3'), 4)").find("a prefix of 4 would list 268435456 addresses"),
              std::string::npos);
}

// Long outside text (a chat line, an HTTP body) either matches or ends in a script error: the search
// never takes the client down, however the pattern backtracks.
TEST_F(FrameworkApiTest, RegexMatchOverLongTextEndsOrFailsAsAScriptError)
{
    const struct
    {
        // A Lua expression, pasted into the chunk without quotes so that it can refer to the
        // global "long"; the pattern beside it is pasted between quotes.
        const char* subject;
        const char* pattern;
        const char* expected; // matches and the length of the first, or the start of the error
    } cases[] = {
        { "long .. 'c'", "(a|b)*c", "1 200001" },
        { "long", "(?:a|b)+", "1 200000" },
        { "long", "([a-z])*(x|y)*z", "0" },
        { "string.rep(long, 20) .. 'c'", "(a|b)*c", "error: regexMatch: matching 4000001 bytes of text failed: heap limit exceeded" },
        { "long .. '!'", "((a+)+)+$", "error: regexMatch: matching 200001 bytes of text failed: match limit exceeded" },
    };
    // Stored as a global because every case below reads it from a chunk of its own. With the
    // closing 'c' the subject is 200001 bytes, and twenty copies and a 'c' make the 4000001 named
    // in the heap limit message.
    eval("long = string.rep('a', 200000) return ''");
    for (const auto& c : cases) {
        // pcall turns a failed search into an ordinary answer, its message, so the limit errors
        // arrive here as returned text. A search without matches answers "0" alone, since there is
        // no m[1] whose length could be taken.
        const std::string answer = eval(std::string("local ok, m = pcall(regexMatch, ") + c.subject + ", '" + c.pattern +
                                        "') if not ok then return m end "
                                        "if #m == 0 then return '0' end return #m .. ' ' .. #m[1][1]");
        // Skips the 7 characters of "error: " and looks for the rest anywhere in the answer, as a
        // message caught by pcall need not carry that prefix.
        if (std::string_view(c.expected).starts_with("error: "))
            EXPECT_NE(answer.find(c.expected + 7), std::string::npos) << c.pattern << ": " << answer;
        else
            EXPECT_EQ(answer, c.expected) << c.pattern;
    }
    EXPECT_NE(eval("return select(2, pcall(regexMatch, 'abc', 'a(b'))").find("regexMatch: the pattern does not compile"),
              std::string::npos);
}

TEST_F(FrameworkApiTest, SingletonsAndDispatcherEvents)
{
    // Pins the number of entries in g_app, so adding or removing a binding means changing this
    // count too.
    EXPECT_EQ(eval("local n = 0 for _ in pairs(g_app) do n = n + 1 end return n"), "41");
    // Clearing the shaders is handed to the render thread: the call takes nothing and answers nothing.
    EXPECT_EQ(eval("return select('#', g_shaders.clear(1, 2))"), "0");
    EXPECT_EQ(eval("return g_app.getOs()"), "linux");
    EXPECT_EQ(eval("return g_crypt.sha256('abc')"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The dispatcher holds its callbacks weakly: the script keeps them.
    eval("fired = 0 function fire() fired = fired + 1 end ev = g_dispatcher.addEvent(fire) return ''");
    // Runs the queued event between the two chunks. Without it "fired" would still be 0 and the
    // event not yet executed.
    g_dispatcher.poll();
    EXPECT_EQ(eval("return fired .. tostring(ev:isExecuted())"), "1true");
    // "idle" is a global for the same reason as "fire", and the next chunk schedules it again, so
    // this line has to run first.
    EXPECT_EQ(eval("function idle() end local e = g_dispatcher.scheduleEvent(idle, 100) return e:delay()"), "100");
    // Executing a scheduled event through the base class's name runs the scheduled event's own step, which counts the cycle.
    EXPECT_EQ(eval("local e = g_dispatcher.scheduleEvent(idle, 100) e:execute() return e:cyclesExecuted() .. ' ' .. tostring(e:isExecuted())"),
              "1 true");

    // The clock answers in the unit each name says.
    g_clock.setMillis(1234567);
    // 1234567 ms are 1234567 * 1000 = 1234567000 microseconds and 1234.567 seconds; the format
    // fixes three decimals so the text compares exactly.
    EXPECT_EQ(eval("return g_clock.millis() .. ' ' .. g_clock.micros() .. ' ' .. string.format('%.3f', g_clock.seconds())"),
              "1234567 1234567000 1234.567");
    g_clock.update();
}

// The window's close request reaches the scripts as an input event; a refusal keeps the application running.
TEST_F(FrameworkApiTest, CloseRequestIsAnInputEventTheScriptsMayRefuse)
{
    // The handler notes the input-event flag in a global, as the flag is true only while the
    // handler runs. Returning true is the refusal.
    eval("g_app.onClose = function() duringClose = g_app.isOnInputEvent() return true end return ''");
    g_app.close();
    // Read after close has returned: the flag was set during the call, is cleared again, and the
    // application is not stopping.
    EXPECT_EQ(eval("return tostring(duringClose) .. ' ' .. tostring(g_app.isOnInputEvent()) .. ' ' .. tostring(g_app.isStopping())"),
              "true false false");
    // Removes the handler, since the Lua state outlives this test and a later close request would
    // still be refused.
    eval("g_app.onClose = nil return ''");
}

TEST_F(FrameworkApiTest, ClassesAnswerTheNamesOfTheScriptApiAndNoOthers)
{
    // The names may stand in any order, separated by blanks, but the set must be exact: a missing
    // name and an extra one both fail.
    const std::pair<const char*, const char*> classes[] = {
        { "Protocol", "connect disconnect isConnected isConnecting getConnection setConnection send recv setXteaKey getXteaKey "
                      "generateXteaKey enableXteaEncryption enabledSequencedPackets enableChecksum create" },
        { "InputMessage", "create setBuffer getBuffer skipBytes getU8 getU16 getU32 getU64 getString peekU8 peekU16 peekU32 peekU64 "
                          "decryptRsa getReadSize getUnreadSize getMessageSize eof" },
        { "OutputMessage", "create setBuffer getBuffer reset addU8 addU16 addU32 addU64 addString addBytes addPaddingBytes encryptRsa "
                           "getMessageSize setMessageSize getWritePos setWritePos" },
        { "ParticleEffectType", "create getName getDescription" },
        { "PainterShaderProgram", "addMultiTexture" },
        { "Server", "create close isOpen acceptNext" },
        { "Connection", "getIp" },
    };
    for (const auto& [name, functions] : classes) {
        // The class table's own functions, sorted (the engine's "__" keys left out).
        const std::string listed = eval(std::string("local names = {} for k in pairs(") + name +
                                        ") do if k:sub(1, 2) ~= '__' then names[#names + 1] = k end end "
                                        "table.sort(names) return table.concat(names, ' ')");
        std::vector<std::string> expected;
        std::istringstream words(functions);
        for (std::string word; words >> word;)
            expected.push_back(word);
        // pairs promises no order, so both sides are sorted before they are joined. As pairs does
        // not follow metatables either, functions inherited from a base class must not be listed
        // above.
        std::sort(expected.begin(), expected.end());
        std::string joined;
        for (const auto& word : expected)
            joined += (joined.empty() ? "" : " ") + word;
        EXPECT_EQ(listed, joined) << name;
    }

    // The painter programs' base is LuaObject: what scripts add to ShaderProgram is not theirs.
    EXPECT_EQ(eval("return tostring(getmetatable(PainterShaderProgram).__index == LuaObject)"), "true");
    EXPECT_EQ(eval("return type(ParticleEffectType.create():getName())"), "string");
}

// Scripts build and read packets of their own protocols: every field is little-endian, a peek leaves
// the read position alone and a string is a 16-bit count and its bytes.
TEST_F(FrameworkApiTest, ScriptMessagesReadBackWhatWasWritten)
{
    // The body is 1 + 2 + 4 + 8 bytes of numbers, 2 + 2 for 'hi' with its count, 2 for 'xy' and 2
    // of padding, 23 in all. The write position is 8 ahead of that size, so writing begins at
    // offset 8 of the buffer.
    EXPECT_EQ(eval("local out = OutputMessage.create() "
                   "out:addU8(0x01) out:addU16(0x0302) out:addU32(0x07060504) out:addU64(0x00000A0000000B0C) "
                   "out:addString('hi') out:addBytes('xy') out:addPaddingBytes(2, 0x5A) "
                   "local wire = out:getBuffer() "
                   "local hex = wire:gsub('.', function(c) return string.format('%02x', c:byte()) end) "
                   "return hex .. ' ' .. out:getMessageSize() .. ' ' .. (out:getWritePos() - out:getMessageSize())"),
              "010203040506070c0b0000000a00000200686978795a5a 23 8");
    // Lua's \ddd escapes are decimal: \3\2 is 3 + 2 * 256 = 515. Each peek is paired with a get of
    // the same width, so a peek that moved the position would spoil the values after it. The
    // numbers end at 15, the string takes 4 more, and one of the 20 bytes is left for skipBytes to
    // reach the end.
    EXPECT_EQ(eval("local m = InputMessage.create() "
                   "m:setBuffer('\\1\\3\\2\\4\\5\\6\\7\\12\\11\\0\\0\\0\\10\\0\\0\\2\\0hiz') "
                   "local r = { m:peekU8(), m:getU8(), m:peekU16(), m:getU16(), m:peekU32(), m:getU32(), "
                   "            m:peekU64(), m:getU64(), m:getReadSize(), m:getString(), m:getUnreadSize(), "
                   "            tostring(m:eof()), m:getMessageSize() } "
                   "m:skipBytes(1) r[#r + 1] = tostring(m:eof()) "
                   "return table.concat(r, ' ')"),
              "1 1 515 515 117835012 117835012 10995116280588 10995116280588 15 hi 1 false 20 true");
}

TEST_F(FrameworkApiTest, SoundSingletonAndClassesAreRegistered)
{
    // Matches the thirteen names checked for g_sounds below; a new function there needs both this
    // count and that list changed.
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
        // snprintf cuts what does not fit, and a cut chunk would no longer be valid Lua. Longer
        // name lists need a larger buffer.
        char code[1024];
        // Fills the name list first and the table second. The chunk indexes the table, which
        // follows metatables, so inherited functions count here; the answer is the first missing
        // name or 'ok'.
        std::snprintf(code, sizeof(code), check, c.names, c.table);
        EXPECT_EQ(eval(code), "ok") << c.table;
    }

    EXPECT_EQ(eval("return SoundSource.create():getClassName()"), "SoundSource");
    // Without a device nothing plays.
    EXPECT_EQ(eval("return tostring(g_sounds.play('x')) .. ' ' .. tostring(g_sounds.isAudioEnabled())"), "nil false");
}
