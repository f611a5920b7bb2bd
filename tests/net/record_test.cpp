/*
 * Covers packet records from their text form up to a whole client run. The fixture cases share one
 * scratch directory, a clock, a dispatcher and a version number that the session hook reads when
 * called. Records are written by hand or by a recorder, then parsed directly or replayed into a
 * protocol, where the test drives progress by moving the clock and polling the dispatcher. A
 * replay's end arrives as a connection error, so most waits are for that error. The last case
 * starts the built client and judges it by its output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "loopback.h"
#include "net/gamesessioninfo.h"
#include "net/neterror.h"
#include "net/packetplayer.h"
#include "net/packetrecorder.h"
#include "net/recordfiles.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "support/subprocess.h"

using namespace nettest;

namespace {

// Read through the lambda installed in SetUp, so a test may change it at any point and the next
// query sees the new value. SetUp puts it back to 1098, which keeps a test that picked 1200 from
// affecting the next one.
uint16_t g_recordVersion = 1098;

class RecordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_dispatcher.init();
        g_clock.update();
        // The process id keeps test processes that run side by side apart. Tests within one
        // process share the path, hence the removal both before and after each test.
        m_dir = std::filesystem::temp_directory_path() / fmt::format("vantorel-records-{}", ::getpid());
        std::filesystem::remove_all(m_dir);
        RecordFiles::setBaseDirectory(m_dir);
        g_recordVersion = 1098;
        GameSessionInfo::install([] { return g_recordVersion; }, [] { return std::string("World"); });
    }
    void TearDown() override
    {
        GameSessionInfo::uninstall();
        RecordFiles::setBaseDirectory({});
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path recordPath(const std::string& name) const { return m_dir / "records" / name; }

    // Binary mode keeps line ends and noise bytes exactly as given. The temporary stream closes at
    // the end of its statement, so the text is on disk before a player opens the file.
    void writeRecord(const std::string& name, const std::string& text) const
    {
        std::filesystem::create_directories(m_dir / "records");
        std::ofstream(recordPath(name), std::ios::binary) << text;
    }

    // A file that cannot be opened yields an empty string, the same as an empty file, so callers
    // compare against expected text.
    std::string readRecord(const std::string& name) const
    {
        std::ifstream file(recordPath(name), std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Runs the dispatcher and the connection poll, as the logic thread does.
    static bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        // The clock is updated before the poll so that due events are judged by the current time.
        // This replaces a time set by hand, so a test that needs an exact time polls the
        // dispatcher itself.
        return pollUntil(
            [&] {
                g_clock.update();
                g_dispatcher.poll();
                return done();
            },
            timeout);
    }

    std::filesystem::path m_dir;
};

// Taking ints lets callers write plain literals. Each value is narrowed to one byte by the
// vector's range constructor, so values should stay within 0 to 255.
std::vector<uint8_t> v(std::initializer_list<int> values) { return { values.begin(), values.end() }; }

TEST_F(RecordTest, ParsesLineByLine)
{
    size_t stoppedAt = 0;
    const auto packets = PacketPlayer::parse("< 0 0a0b\n"
                                             "> 10 14\n"         // sent: not replayed
                                             "< 20\n"            // empty body
                                             "< 30 abc\n"        // odd digit count
                                             "\n"                // blank line
                                             "< 40 zz1g\n"       // not hex
                                             "< x 00\n"          // malformed time ends the record
                                             "< 50 01\n", &stoppedAt);
    EXPECT_EQ(stoppedAt, 7u);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].first, 0);
    EXPECT_EQ(*packets[0].second, v({ 0x0A, 0x0B }));
    EXPECT_EQ(packets[1].first, 20);
    EXPECT_TRUE(packets[1].second->empty());
    // Digits pair up from the left and a lone last digit is a byte of its own: "abc" gives ab and
    // c, so 0x0C and not 0xC0.
    EXPECT_EQ(*packets[2].second, v({ 0xAB, 0x0C }));
    // A pair counts only up to its first character that is not hex: "zz" gives 0 and "1g" gives 1.
    // The line still yields a body.
    EXPECT_EQ(*packets[3].second, v({ 0x00, 0x01 }));
}

TEST_F(RecordTest, RecorderWritesBodiesAndSkipsEverythingUpToTheLogin)
{
    for (const uint16_t version : { uint16_t(1098), uint16_t(1200) }) {
        SCOPED_TRACE(version);
        g_recordVersion = version;
        {
            // Setting the clock by hand makes the times exact: output at 50000 is stored as 0,
            // input at 51500 as 1500.
            g_clock.setMillis(50000);
            // The enclosing block ends the recorder's life before the file is read back, so no
            // text is still buffered.
            PacketRecorder recorder("session.rec");
            ASSERT_TRUE(recorder.isOpen());
            const auto out = OutputMessage::create();
            // The preamble must not be taken for the login. If it used up the skip, the login that
            // follows would be stored; both versions therefore expect the same text.
            if (version >= 1200) {
                out->addBytes("World\n");
                recorder.addOutputPacket(*out, true); // preamble
                out->reset();
            }
            out->addBytes("secret login");
            recorder.addOutputPacket(*out, false);
            out->reset();
            out->addU8(0x1E);
            recorder.addOutputPacket(*out, false);

            g_clock.setMillis(51500);
            const auto in = InputMessage::create();
            in->setBuffer(str({ 0x0A, 0xFF }));
            recorder.addInputPacket(*in);
            in->setBuffer("");
            recorder.addInputPacket(*in);
        }
        const std::string text = readRecord("session.rec");
        // times count from the start of the recording
        EXPECT_EQ(text, "> 0 1e\n< 1500 0aff\n< 1500 \n");
        EXPECT_EQ(text.find("736563726574"), std::string::npos) << "the login packet is not stored";

        // the empty body reads back as empty, not as the next line's field
        const auto packets = PacketPlayer::parse(text);
        // Two and not three, because the sent line is left out of a replay.
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(*packets[0].second, v({ 0x0A, 0xFF }));
        EXPECT_TRUE(packets[1].second->empty());
    }
}

TEST_F(RecordTest, RecordNamesAreBareFileNames)
{
    // The explicit length keeps the embedded null, which would otherwise end the string at "nul".
    // Two dots in a row are refused even inside a name such as "x..y", while single dots are fine,
    // as the last check shows.
    for (const std::string& name : { std::string("../escape"), std::string("a/b"), std::string("a\\b"), std::string("x..y"), std::string(""),
                                     std::string("nul\0x", 5), std::string("/etc/passwd") }) {
        SCOPED_TRACE(name);
        LogCapture log;
        PacketRecorder recorder(name);
        EXPECT_FALSE(recorder.isOpen());
        EXPECT_TRUE(log.contains("invalid packet record name")) << log.all();
        PacketPlayer player(name);
        EXPECT_EQ(player.getPendingPackets(), 0u);
    }
    // This is where "../escape" would land when resolved from the records folder.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "escape"));
    EXPECT_TRUE(RecordFiles::isValidName("my-record.2024.txt"));
}

TEST_F(RecordTest, ReplayFollowsTheRecordedTiming)
{
    writeRecord("replay.rec", "< 0 0a0b\n> 10 99\n< 150 0c\n");
    const auto protocol = TestProtocol::make();
    protocol->readOnConnect = false;
    std::vector<int64_t> arrivals;
    const auto player = std::make_shared<PacketPlayer>("replay.rec");
    ASSERT_EQ(player->getPendingPackets(), 2u);

    g_clock.update();
    const int64_t start = g_clock.millis();
    protocol->playRecord(player);
    // The connect is reported within playRecord itself, before any poll.
    EXPECT_EQ(protocol->connects, 1);
    EXPECT_TRUE(protocol->isConnected());

    size_t seen = 0;
    ASSERT_TRUE(runUntil([&] {
        // Stamps the bodies that came in since the previous pass. Several bodies from one poll get
        // the same time.
        while (seen < protocol->bodies.size()) {
            arrivals.push_back(g_clock.millis() - start);
            ++seen;
        }
        return !protocol->errors.empty();
    }));
    ASSERT_EQ(protocol->bodies.size(), 2u);
    EXPECT_EQ(protocol->bodies[0], str({ 0x0A, 0x0B }));
    EXPECT_EQ(protocol->bodies[1], str({ 0x0C }));
    // Only lower bounds are checked, since a busy machine may deliver late. The one millisecond of
    // slack matches the replay's own tolerance: a body due at 150 may arrive at 149.
    EXPECT_GE(arrivals[0], PacketPlayer::START_DELAY - 1);
    EXPECT_GE(arrivals[1], 149);
    EXPECT_EQ(protocol->errors.size(), 1u);
    EXPECT_EQ(protocol->errors[0], asio::error::eof);
}

TEST_F(RecordTest, AStepWithinAMillisecondOfABodyReplaysItAtOnce)
{
    writeRecord("edge.rec", "< 51 0a\n");
    const auto protocol = TestProtocol::make();
    protocol->readOnConnect = false;
    const auto player = std::make_shared<PacketPlayer>("edge.rec");
    g_clock.setMillis(1000);
    protocol->playRecord(player);
    g_clock.setMillis(1000 + PacketPlayer::START_DELAY); // the first step, one millisecond before the body
    // The body is due at 1051 and this step runs at 1050. It must be taken now and not left for
    // another step.
    g_dispatcher.poll();
    EXPECT_EQ(player->getPendingPackets(), 0u);
}

TEST_F(RecordTest, ReplaySwallowsSendsAndEndsOnLogout)
{
    // The second body lies 100 seconds ahead, far beyond the waits here, so the replay cannot run
    // out by itself and the end seen below comes from the logout.
    writeRecord("logout.rec", "< 0 01\n< 100000 02\n");
    const auto protocol = TestProtocol::make();
    protocol->readOnConnect = false;
    protocol->playRecord(std::make_shared<PacketPlayer>("logout.rec"));
    ASSERT_TRUE(runUntil([&] { return protocol->bodies.size() == 1; }));

    const auto swallowed = OutputMessage::create();
    swallowed->addBytes(str({ 0x64, 1, 2 }));
    protocol->send(swallowed);
    EXPECT_EQ(swallowed->getBuffer(), str({ 0x64, 1, 2 })) << "a swallowed message is neither framed nor reset";
    // The condition is never true, so this just polls for 20 ms and gives an unwanted error time
    // to show up. The result is ignored on purpose.
    runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_TRUE(protocol->errors.empty());

    protocol->sendBody(str({ 0x14 })); // logout
    ASSERT_TRUE(runUntil([&] { return !protocol->errors.empty(); }));
    EXPECT_EQ(protocol->errors[0], asio::error::eof);
    runUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(protocol->errors.size(), 1u) << "the end is reported once";
    EXPECT_EQ(protocol->bodies.size(), 1u);
}

TEST_F(RecordTest, UnreadableRecordsEndWithTheirErrorAtTheFirstStep)
{
    std::filesystem::create_directories(m_dir / "records" / "folder.rec");
    // Bytes that are no record at all, as a damaged file may hold.
    std::mt19937 random(42);
    // The generator is seeded with a constant and its sequence is fixed by the standard, so these
    // are the same 4096 bytes in each run.
    std::string noise(4096, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());
    writeRecord("noise.rec", noise);
    // Pairs a record name with the error expected both in the log and at the protocol.
    struct Case
    {
        const char* name;
        std::error_code error;
    };
    for (const Case& c : { Case{ "missing.rec", std::make_error_code(std::errc::no_such_file_or_directory) },
                           Case{ "folder.rec", std::make_error_code(std::errc::is_a_directory) },
                           Case{ "noise.rec", make_error_code(NetError::MalformedRecord) } }) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const auto protocol = TestProtocol::make();
        protocol->readOnConnect = false;
        protocol->playRecord(std::make_shared<PacketPlayer>(c.name));
        // The failure is already logged before the dispatcher has been polled; the protocol hears
        // of it only in the wait that follows.
        EXPECT_TRUE(log.contains(fmt::format("Unable to play the packet record '{}': {}", recordPath(c.name).string(), c.error.message())))
            << log.all();
        ASSERT_TRUE(runUntil([&] { return !protocol->errors.empty(); }));
        // Equality of error codes covers the category as well as the number, so an equal number
        // from another category would fail.
        EXPECT_TRUE(protocol->errors[0] == c.error) << protocol->errors[0].message();
        EXPECT_TRUE(protocol->bodies.empty());
    }

    // An empty record is an empty replay, not an error.
    writeRecord("empty.rec", "");
    const auto protocol = TestProtocol::make();
    protocol->readOnConnect = false;
    protocol->playRecord(std::make_shared<PacketPlayer>("empty.rec"));
    ASSERT_TRUE(runUntil([&] { return !protocol->errors.empty(); }));
    EXPECT_EQ(protocol->errors[0], asio::error::eof);

    // A record damaged after its start plays up to the damage, which is logged.
    writeRecord("damaged.rec", "< 0 0a0b\n" + noise);
    LogCapture log;
    const auto damaged = TestProtocol::make();
    damaged->readOnConnect = false;
    damaged->playRecord(std::make_shared<PacketPlayer>("damaged.rec"));
    EXPECT_TRUE(log.contains(fmt::format("The packet record '{}' cannot be read from line 2 on", recordPath("damaged.rec").string())))
        << log.all();
    ASSERT_TRUE(runUntil([&] { return !damaged->errors.empty(); }));
    // Since a body could be read before the damage, the replay ends like a complete one and not
    // with MalformedRecord.
    EXPECT_EQ(damaged->errors[0], asio::error::eof);
    EXPECT_EQ(damaged->bodies, std::vector<std::string>{ "\x0a\x0b" });
}

TEST_F(RecordTest, RecordedSessionReplaysIntoAProtocol)
{
    // Record a session against an echo peer, then replay it without the peer. From version
    // 1200 the frames carry sequence numbers; the checksum switch stays off.
    g_recordVersion = 1200;
    {
        const auto peer = LoopbackPeer::start(LoopbackPeer::Mode::Echo);
        peer->skipPreamble = true;
        const auto protocol = TestProtocol::make();
        protocol->enableXteaEncryption();
        protocol->generateXteaKey();
        // Set before connecting, so that the recorder sees the very first send and can leave out
        // the login.
        protocol->setRecorder(std::make_shared<PacketRecorder>("echo.rec"));
        protocol->connect("127.0.0.1", peer->port());
        ASSERT_TRUE(pollUntil([&] { return protocol->connects == 1; }));
        EXPECT_TRUE(protocol->isSequencedPackets());
        EXPECT_FALSE(protocol->isChecksumEnabled());
        // As the first body sent, this one counts as the login and gets no sent line. Its echo is
        // ordinary input and is stored, which is why the replay below yields three bodies while
        // the pattern looks for two sent ones.
        protocol->sendBody("login with password");
        protocol->sendBody("first");
        protocol->sendBody("second");
        ASSERT_TRUE(pollUntil([&] { return protocol->bodies.size() == 3 || !protocol->errors.empty(); }));
        protocol->disconnect();
    }
    g_lua.collectGarbage(); // the script side held the protocol (and so its recorder)
    const std::string text = readRecord("echo.rec");
    // The times come from a real run, so any digits match. The two lines must be adjacent: the
    // bodies were sent back to back, with no poll between them that could let an echo in.
    EXPECT_TRUE(std::regex_search(text, std::regex("> \\d+ " + hex("first") + "\n> \\d+ " + hex("second") + "\n"))) << text;

    const auto replayed = TestProtocol::make();
    replayed->readOnConnect = false;
    replayed->playRecord(std::make_shared<PacketPlayer>("echo.rec"));
    ASSERT_TRUE(runUntil([&] { return !replayed->errors.empty(); }));
    // The replaying protocol was given no key, yet the bodies match the plain text, so the record
    // holds them decrypted.
    const std::vector<std::string> expected{ "login with password", "first", "second" };
    EXPECT_EQ(replayed->bodies, expected);
}

} // namespace

// The built client replays records from its init.lua: a missing record, and a file that is no
// record, reach the scripts as a connection error and the log names the file; a replay logs in
// without an RSA key, as the character "Player" of the world "Record".
TEST(RecordReplayClient, MissingRecordIsAnErrorAndAReplayNeedsNoKey)
{
    testsupport::TempDir work;
    std::filesystem::create_directories(work.path() / "records");
    // Records are read from the current directory, not from the write directory.
    std::filesystem::create_directories(work.path() / "user");
    // The login (player id, server beat, bug reports) and a text message, at 760.
    std::ofstream(work.path() / "records/replay.rec") << "< 0 0a01000010320001\n< 20 b41702006869\n";
    // The length of 9 takes in the literal's terminating null as the last byte.
    std::ofstream(work.path() / "records/noise.rec", std::ios::binary) << std::string("\x8f\x02\xd1 \xee\n\x13\xa0", 9);
    // The script runs as a chain: the missing record raises an error, whose callback queues
    // noise.rec, whose error queues replay.rec, which logs in, shows its text and ends the game.
    // Queuing through the dispatcher lets each error callback return before the next replay
    // starts.
    std::ofstream(work.path() / "init.lua") << R"lua(
local function say(...) g_logger.info('[check] ' .. table.concat({...}, ' ')) end
g_resources.setWriteDir(g_resources.getWorkDir() .. 'user')
g_gameConfig.setLastSupportedVersion(760)
g_game.setClientVersion(760)
g_game.setProtocolVersion(760)
g_game.enableFeature(63)
callbacks = {}
-- Each connection error plays the next record.
callbacks.records = { 'noise.rec', 'replay.rec' }
callbacks.replay = function() g_game.playRecord(table.remove(callbacks.records, 1)) end
callbacks.connectionError = function(text)
  say('connection error', text)
  g_dispatcher.addEvent(callbacks.replay)
end
callbacks.login = function() say('login', g_game.getCharacterName(), g_game.getWorldName(), g_game.getLocalPlayer():getName()) end
callbacks.text = function(mode, text) say('text', text) end
callbacks.gameEnd = function() say('game end') g_app.exit() end
callbacks.timeout = function() say('timed out') g_app.exit() end
g_game.onConnectionError = callbacks.connectionError
g_game.onLogin = callbacks.login
g_game.onTextMessage = callbacks.text
g_game.onGameEnd = callbacks.gameEnd
g_dispatcher.scheduleEvent(callbacks.timeout, 20000)
g_game.playRecord('missing.rec')
)lua";
    testsupport::Subprocess client(VANTOREL_EXE, {}, work.path());
    // The script's own limit of 20 seconds falls well within these 60, so a stuck run normally
    // still exits by itself and leaves its output. It leaves through the same exit call as a good
    // run, so the lines checked below are what tells them apart.
    ASSERT_EQ(client.wait(std::chrono::seconds(60)), 0) << client.output();
    const std::string out = client.output();
    size_t at = 0;
    // The log message is split in two because the directory between the parts differs from run to
    // run.
    for (const char* line : { "Unable to play the packet record '", "records/missing.rec': No such file or directory",
                              "[check] connection error No such file or directory", "records/noise.rec': not a packet record",
                              "[check] connection error not a packet record", "[check] login Player Record Player", "[check] text hi",
                              "[check] game end" }) {
        const size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
        // Continuing behind each match enforces the order: a line that appears only before the
        // previous one is reported as missing.
        at = found + std::string_view(line).size();
    }
}
