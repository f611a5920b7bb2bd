/*
 * Checks how downloaded data becomes files on disk and how a newer copy of the program takes over.
 * Archives and compressed streams are built in memory, put in the download store, and passed to
 * the resource manager; the results are then read with plain file calls, so the manager is not its
 * own witness. The resource, HTTP and crypt objects are process-wide, so a fixture has to start
 * and stop what it uses around each test. Update tests work with a work folder and a user folder
 * under one temporary root; relaunch tests fill a single folder with fake program copies whose
 * modification times decide the outcome.
 */
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>
#include <utime.h>

#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "resources/resourceupdates.h"
#include "runtime/crypt.h"
#include "script/luatestfixture.h"
#include "support/downloads.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip archive in memory; names ending with "/" become folders.
std::string makeZip(const Entries& entries)
{
    // The buffer is given to libarchive as fixed memory and must not be reallocated while the
    // archive is open, so its size is estimated generously. An entry's name is stored twice in a
    // zip, beside the data and in the central directory; one entry "a.txt" holding 10 bytes
    // reserves 65536 + 15 + 10 + 256 = 65817 bytes.
    size_t capacity = 1 << 16;
    for (const auto& [name, content] : entries)
        capacity += name.size() * 3 + content.size() + 256;
    std::string buffer(capacity, '\0');
    size_t used = 0;

    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    EXPECT_EQ(archive_write_open_memory(zip, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
    for (const auto& [name, content] : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        const bool folder = name.ends_with('/');
        archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, folder ? 0755 : 0644);
        // The size has to be set before the header is written; folders pass 0 because their
        // content is empty.
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        EXPECT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << name;
        if (!content.empty()) archive_write_data(zip, content.data(), content.size());
        archive_entry_free(entry);
    }
    // Closing writes the central directory and brings `used` up to its final value, so the buffer
    // can be trimmed only after this.
    archive_write_close(zip);
    archive_write_free(zip);
    buffer.resize(used);
    return buffer;
}

// The two containers the decoder has to recognise: the .xz format with an integrity check, and the
// older .lzma format.
enum class LzmaFormat
{
    Xz,
    Alone
};

// Compresses the whole input in one go with the fastest preset and returns the finished stream.
std::string lzmaCompress(std::string_view data, LzmaFormat format)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 0);
    const lzma_ret init = format == LzmaFormat::Xz ? lzma_easy_encoder(&stream, 0, LZMA_CHECK_CRC32) : lzma_alone_encoder(&stream, &options);
    EXPECT_EQ(init, LZMA_OK);
    stream.next_in = reinterpret_cast<const uint8_t*>(data.data());
    stream.avail_in = data.size();
    std::string out;
    uint8_t buffer[4096];
    lzma_ret ret = LZMA_OK;
    // The input is complete from the start, so LZMA_FINISH is passed on each call. A call that
    // fills the 4096 bytes returns LZMA_OK and the loop drains it; the end marker or an error
    // leaves the loop.
    while (ret == LZMA_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof(buffer);
        ret = lzma_code(&stream, LZMA_FINISH);
        // The last round usually fills just part of the buffer: with 4000 bytes still free, 96 are
        // appended.
        out.append(reinterpret_cast<const char*>(buffer), sizeof(buffer) - stream.avail_out);
    }
    EXPECT_EQ(ret, LZMA_STREAM_END);
    lzma_end(&stream);
    return out;
}

// Lists what is not a folder, relative to `dir`, with forward slashes and sorted, so results
// compare directly with literal lists. A missing folder gives an empty list, which lets tests
// check a target that was never created.
std::vector<std::string> osRegularFilesBelow(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory()) names.push_back(fs::relative(it->path(), dir).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Sets access and modification time in whole seconds. It must come after the last write to the
// file, since writing moves the time to now.
void setFileTime(const fs::path& file, std::time_t time)
{
    const utimbuf times { time, time };
    ASSERT_EQ(::utime(file.c_str(), &times), 0) << file;
}

// Polls for a file that another process writes.
bool waitForFile(const fs::path& file)
{
    // The steady clock keeps the 20 second limit independent of changes to the system time. The
    // limit matters only on failure, as the loop ends within about 5 ms of the file appearing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A work directory (the current directory when it is found) and a write directory, both
// below a fresh folder.
class UpdatesTest : public ::testing::Test
{
protected:
    // Leaves the manager with a work directory but no write directory; tests choose when to add
    // that through useWriteDir.
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", (m_root.path() / "xdg").c_str(), 1);
        // Must precede discoverWorkDir, which needs a started manager.
        g_resources.init(selfExecutable().c_str());
        m_root.write("work/init.lua", "-- init");
        {
            // Discovery looks in the current directory. The guard restores it at the end of the
            // block, also when the assertion returns early.
            ScopedCurrentDir cwd(m_root.path() / "work");
            ASSERT_TRUE(g_resources.discoverWorkDir("init.lua"));
        }
        fs::create_directories(user());
        g_http.init();
    }

    // The override would outlive this test in the global manager, so it is cleared for the next
    // one.
    void TearDown() override
    {
        g_resources.terminate();
        g_resources.setUserDirOverride("");
        g_http.terminate();
    }

    // Separate from SetUp because setting up the write directory also mounts an update folder
    // found inside it; a test that wants such a folder must create it first.
    void useWriteDir()
    {
        g_resources.setUserDirOverride(user().string());
        ASSERT_TRUE(g_resources.setupUserWriteDir("vantorel"));
    }

    fs::path work() const { return m_root.path() / "work"; }
    fs::path user() const { return m_root.path() / "user"; }

    // Destroyed after TearDown has run, so the manager has let go of the folders before they are
    // deleted.
    TempDir m_root;
};

using UpdatesDeathTest = UpdatesTest;

// ---------------------------------------------------------------- checksums

TEST_F(UpdatesTest, FileChecksumIsCachedPerPathText)
{
    useWriteDir();
    // The cache lives as long as the process: a name of this run's own.
    const std::string name = m_root.path().filename().string() + ".txt";
    // A missing file answers with an empty text that is not cached; otherwise the lookup after the
    // file is written would still be empty.
    EXPECT_EQ(g_resources.fileChecksum(name), "");
    m_root.write("work/" + name, "first");
    const std::string first = g_crypt.crc32("first", false);
    EXPECT_EQ(g_resources.fileChecksum(name), first);

    // The content changes but the old checksum comes back, because the entry is found by its path
    // text and the file is not read again.
    m_root.write("work/" + name, "second");
    EXPECT_EQ(g_resources.fileChecksum(name), first);
    // The leading slash makes a different key for the same file, so this lookup reads the new
    // content.
    EXPECT_EQ(g_resources.fileChecksum("/" + name), g_crypt.crc32("second", false));
}

TEST_F(UpdatesTest, ChecksumsOfTheTreeAndOfFiles)
{
    useWriteDir();
    m_root.write("work/data/things.bin", "abc");
    m_root.write("user/settings.vova", "x: 1");

    // The map joins both directories into one tree, with keys that start with a slash whichever
    // directory a file comes from.
    const auto all = g_resources.filesChecksums();
    EXPECT_EQ(all.at("/init.lua"), g_crypt.crc32("-- init", false));
    EXPECT_EQ(all.at("/data/things.bin"), g_crypt.crc32("abc", false));
    EXPECT_EQ(all.at("/settings.vova"), g_crypt.crc32("x: 1", false));
    // The exact count shows that nothing else, such as a folder entry, gets a checksum.
    EXPECT_EQ(all.size(), 3u);

    EXPECT_EQ(g_resources.fileSha256("/data/things.bin"), g_crypt.sha256("abc"));
    // An unreadable file is reported by an empty result, not by an exception.
    EXPECT_EQ(g_resources.fileSha256("/data/none.bin"), "");
    EXPECT_EQ(g_resources.fileSha256InWorkDir("data/things.bin"), g_crypt.sha256("abc"));
    EXPECT_EQ(g_resources.fileSha256InWorkDir("settings.vova"), ""); // not in the work directory
    // The file does exist at that place on disk, so the empty answer comes from refusing the
    // parent step.
    EXPECT_EQ(g_resources.fileSha256InWorkDir("../user/settings.vova"), "");

    // The expected value is taken from the bytes of the running test program, as the manager was
    // started with that path.
    const std::string self = readOsFile(selfExecutable());
    EXPECT_EQ(g_resources.selfChecksum(), g_crypt.crc32(self, false));
}

// ---------------------------------------------------------------- downloaded files

TEST_F(UpdatesTest, WriteDownloadedFileNormalisesNamesAndTargets)
{
    useWriteDir();
    testsupport::storeDownload("x.bin", "payload");
    // Backslashes count as slashes, and a leading "downloads" folder is dropped from the source
    // name, so this finds "x.bin". The target's leading slash means the root of the write
    // directory.
    EXPECT_TRUE(g_resources.writeDownloadedFile("\\downloads\\x.bin", "\\sub\\x.bin", false));
    EXPECT_EQ(readOsFile(user() / "sub/x.bin"), "payload");
    EXPECT_TRUE(g_resources.writeDownloadedFile("/x.bin", "top.bin", false));
    EXPECT_EQ(readOsFile(user() / "top.bin"), "payload");

    LogCapture log;
    EXPECT_FALSE(g_resources.writeDownloadedFile("y.bin", "y.bin", false));
    EXPECT_EQ(log.count(Fw::LogError, "Cannot find downloaded file 'y.bin'"), 1u);

    // Some of these leave the write directory, others name no file: "a/../../x.bin" climbs one
    // level too far, and "sub/.." folds to nothing. Each is refused with its own log line, hence
    // the count of seven.
    for (const char* target : { "", "/", "..", "../x.bin", "a/../../x.bin", "./", "sub/.." })
        EXPECT_FALSE(g_resources.writeDownloadedFile("x.bin", target, false)) << target;
    EXPECT_EQ(log.count(Fw::LogError, "Invalid target path"), 7u);
    // The refused targets left no file behind, and the work directory was not touched.
    EXPECT_THAT(osRegularFilesBelow(user()), ElementsAre("sub/x.bin", "top.bin"));
    EXPECT_THAT(osRegularFilesBelow(m_root.path() / "work"), ElementsAre("init.lua"));
}

TEST_F(UpdatesTest, WriteDownloadedFileDecodesXzAndLzma)
{
    useWriteDir();
    std::string text;
    // Gives 48890 bytes (70 + 720 + 8100 + 40000 for one to four digit numbers), well above the
    // 4096 byte buffer of lzmaCompress, so the streams are made in a realistic size.
    for (int i = 0; i < 5000; ++i)
        text += fmt::format("line {}\n", i);
    testsupport::storeDownload("a.xz", lzmaCompress(text, LzmaFormat::Xz));
    testsupport::storeDownload("a.lzma", lzmaCompress(text, LzmaFormat::Alone));
    // The container is recognised from the data: both formats go through the same call with just
    // the decompress flag set.
    EXPECT_TRUE(g_resources.writeDownloadedFile("a.xz", "a.txt", true));
    EXPECT_TRUE(g_resources.writeDownloadedFile("a.lzma", "b.txt", true));
    EXPECT_EQ(readOsFile(user() / "a.txt"), text);
    EXPECT_EQ(readOsFile(user() / "b.txt"), text);

    std::string truncated = lzmaCompress(text, LzmaFormat::Xz);
    // Half a stream starts validly and then breaks off. The decoder has to treat the missing end
    // as a failure instead of accepting the part it could decode.
    truncated.resize(truncated.size() / 2);
    testsupport::storeDownload("bad.xz", truncated);
    testsupport::storeDownload("plain", "not compressed at all");
    LogCapture log;
    EXPECT_FALSE(g_resources.writeDownloadedFile("bad.xz", "bad.txt", true));
    EXPECT_FALSE(g_resources.writeDownloadedFile("plain", "plain.txt", true));
    EXPECT_EQ(log.count(Fw::LogError, "LZMA decompression failed: "), 2u);
    // Decoding finishes before the target is opened for writing, so a failure leaves no partial
    // file.
    EXPECT_FALSE(fs::exists(user() / "bad.txt"));
    EXPECT_FALSE(fs::exists(user() / "plain.txt"));
}

// Calls the decoder directly with a small limit, which spares the test from producing data near
// the real maximum.
TEST(UpdateDecoding, LzmaOutputLimit)
{
    constexpr uint64_t limit = 100000;
    const std::string exact(limit, 'z');
    std::string output;
    // The limit is inclusive: 100000 bytes of output pass, and one byte more fails below.
    EXPECT_TRUE(updates::lzmaDecode(lzmaCompress(exact, LzmaFormat::Xz), output, limit));
    EXPECT_EQ(output, exact);

    LogCapture log;
    EXPECT_FALSE(updates::lzmaDecode(lzmaCompress(exact + "z", LzmaFormat::Alone), output, limit));
    EXPECT_EQ(log.count(Fw::LogError, "LZMA decompression output exceeded limit (100000 bytes)"), 1u);
    // 256 * 1024 * 1024, the bound for real updates. A change to it has to be made here too.
    EXPECT_EQ(ResourceManager::MaxUpdateDataSize, 268435456u);
}

// ---------------------------------------------------------------- archives

TEST_F(UpdatesTest, ArchiveEntriesMapThroughFilterAndStrip)
{
    useWriteDir();
    // Covers nested and top-level files, a folder entry, a leading "./" and a backslash.
    // "metadata" stands beside "data" to show that a filter matches whole path components, not the
    // end of a name.
    const Entries entries {
        { "root/", "" },
        { "root/a/b.txt", "b" },
        { "c.txt", "c" },
        { "pkg/data/x.dat", "x" },
        { "pkg/metadata/y.dat", "y" },
        { "bin/client.bin", "exe" },
        { "./dot/lead.txt", "d" },
        { "win\\path.txt", "w" },
    };
    testsupport::storeDownload("update.zip", makeZip(entries));

    // One extraction per case. With no filter, strip drops the first folder, so "root/a/b.txt"
    // becomes "a/b.txt" while "c.txt", having no folder, stays. A filter finds its component
    // anywhere in the path and drops what stands before it: "pkg/data/x.dat" with "data" gives
    // "data/x.dat", and strip then removes the matched part too, leaving "x.dat".
    const struct
    {
        std::string filter;
        bool strip;
        // False when no file came out. Filter "client.bin" with strip is such a case: the match is
        // the whole remaining name, so nothing is left to write.
        bool result;
        std::vector<std::string> files;
    } cases[] = {
        { "", false, true, { "bin/client.bin", "c.txt", "dot/lead.txt", "pkg/data/x.dat", "pkg/metadata/y.dat", "root/a/b.txt", "win/path.txt" } },
        { "", true, true, { "a/b.txt", "c.txt", "client.bin", "data/x.dat", "lead.txt", "metadata/y.dat", "path.txt" } },
        { "data", true, true, { "x.dat" } },
        { "/data", false, true, { "data/x.dat" } },
        { "data/", false, true, { "data/x.dat" } },
        { "client.bin", false, true, { "client.bin" } },
        { "client.bin", true, false, {} },
        { "nothing", false, false, {} },
    };
    int index = 0;
    for (const auto& c : cases) {
        // A folder per case keeps files of one extraction out of the next listing.
        const std::string target = fmt::format("out{}", index++);
        EXPECT_EQ(g_resources.extractDownloadedArchive("update.zip", target, c.filter, c.strip), c.result) << c.filter << " " << c.strip;
        EXPECT_EQ(osRegularFilesBelow(user() / target), c.files) << c.filter << " " << c.strip;
    }
}

TEST_F(UpdatesTest, ArchiveNamesCannotLeaveTheTargetFolder)
{
    useWriteDir();
    // Names that climb out, start at the root or name no file, and one that has dots but stays
    // inside.
    const Entries entries {
        { "../x", "1" },
        { "/abs/path", "2" },
        { "a/../../b", "3" },
        { ".", "4" },
        { "a/./b/../c", "5" },
    };
    testsupport::storeDownload("evil.zip", makeZip(entries));

    // Refused entries are skipped without failing the archive; the call succeeds because
    // "a/./b/../c" folds to "a/c" and is written.
    EXPECT_TRUE(g_resources.extractDownloadedArchive("evil.zip", "plain", "", false));
    EXPECT_THAT(osRegularFilesBelow(user() / "plain"), ElementsAre("a/c"));
    EXPECT_EQ(readOsFile(user() / "plain/a/c"), "5");

    // Strip drops the first component before the checks.
    EXPECT_TRUE(g_resources.extractDownloadedArchive("evil.zip", "strip", "", true));
    // "../x" loses its ".." and becomes harmless, and "/abs/path" loses the empty component before
    // its slash. "a/../../b" turns into "../../b" and is still refused.
    EXPECT_THAT(osRegularFilesBelow(user() / "strip"), ElementsAre("abs/path", "c", "x"));
    EXPECT_EQ(readOsFile(user() / "strip/abs/path"), "2");
    EXPECT_EQ(readOsFile(user() / "strip/x"), "1");
    EXPECT_THAT(osRegularFilesBelow(m_root.path()), ::testing::Not(::testing::Contains("b")));
    EXPECT_THAT(osRegularFilesBelow(m_root.path()), ::testing::Not(::testing::Contains("x")));

    LogCapture log;
    // A bad target folder fails the whole call, unlike a bad entry name.
    EXPECT_FALSE(g_resources.extractDownloadedArchive("evil.zip", "../outside", "", false));
    EXPECT_EQ(log.count(Fw::LogError, "Invalid target folder '../outside'"), 1u);
    EXPECT_FALSE(fs::exists(m_root.path() / "outside"));
}

TEST_F(UpdatesTest, ArchiveFailures)
{
    useWriteDir();
    testsupport::storeDownload("empty.zip", "");
    testsupport::storeDownload("garbage.zip", "this is not an archive");
    // A valid archive without a single file, for the case where nothing is wrong but nothing gets
    // written.
    testsupport::storeDownload("folders.zip", makeZip({ { "a/", "" }, { "a/b/", "" } }));
    std::string cut = makeZip({ { "one.txt", std::string(20000, 'o') }, { "two.txt", std::string(20000, 't') } });
    // Cuts away the later half, and with it the central directory at the end of the zip.
    cut.resize(cut.size() / 2);
    testsupport::storeDownload("cut.zip", cut);

    LogCapture log;
    EXPECT_FALSE(g_resources.extractDownloadedArchive("missing.zip", "", "", false));
    EXPECT_FALSE(g_resources.extractDownloadedArchive("empty.zip", "", "", false));
    EXPECT_FALSE(g_resources.extractDownloadedArchive("garbage.zip", "", "", false));
    EXPECT_EQ(log.count(Fw::LogError, "Cannot find downloaded archive 'missing.zip'"), 1u);
    EXPECT_EQ(log.count(Fw::LogError, "Downloaded archive 'empty.zip' is empty"), 1u);
    EXPECT_EQ(log.count(Fw::LogError, "Unable to open downloaded archive 'garbage.zip': "), 1u);

    // Remembers the error count so that the next call can be shown to add none: an archive with
    // just folders answers false without an error.
    const size_t errors = log.lines(Fw::LogError).size();
    EXPECT_FALSE(g_resources.extractDownloadedZip("folders.zip", "f", "", false));
    EXPECT_EQ(log.lines(Fw::LogError).size(), errors);

    EXPECT_FALSE(g_resources.extractDownloadedArchive("cut.zip", "cut", "", false));
    // Where the reader notices the cut decides between a message about an entry and one about the
    // archive. The sum requires exactly one of them.
    EXPECT_EQ(log.count(Fw::LogError, "from 'cut.zip'") + log.count(Fw::LogError, "Unable to read archive 'cut.zip'"), 1u);
}

TEST_F(UpdatesTest, ArchiveSizeLimits)
{
    useWriteDir();
    // The limit applies to unpacked content. It bounds a single entry as well as the running
    // total, and the two have separate messages.
    constexpr uint64_t limit = 30000;
    // The second entry is 30001 bytes and breaks the limit by itself, after "small.txt" has been
    // extracted.
    const std::string big = makeZip({ { "small.txt", "s" }, { "big.bin", std::string(limit + 1, 'b') } });
    // No entry is too large alone: 15000 + 15000 reaches the limit exactly, and the single byte of
    // "3.bin" makes the total 30001.
    const std::string many = makeZip({ { "1.bin", std::string(limit / 2, '1') }, { "2.bin", std::string(limit / 2, '2') }, { "3.bin", "3" } });
    const std::string fits = makeZip({ { "1.bin", std::string(limit / 2, '1') }, { "2.bin", std::string(limit / 2, '2') } });

    LogCapture log;
    EXPECT_FALSE(updates::extractArchive(g_resources, "big", big, "big", "", false, limit));
    EXPECT_EQ(log.count(Fw::LogError, "Archive entry 'big.bin' from 'big' exceeds the size limit (30000 bytes)"), 1u);
    EXPECT_FALSE(updates::extractArchive(g_resources, "many", many, "many", "", false, limit));
    EXPECT_EQ(log.count(Fw::LogError, "Downloaded archive 'many' exceeds the total size limit (30000 bytes)"), 1u);
    // What was written before the failure stays.
    EXPECT_THAT(osRegularFilesBelow(user() / "big"), ElementsAre("small.txt"));
    EXPECT_THAT(osRegularFilesBelow(user() / "many"), ElementsAre("1.bin", "2.bin"));

    // A total equal to the limit is accepted.
    EXPECT_TRUE(updates::extractArchive(g_resources, "fits", fits, "fits", "", false, limit));
    EXPECT_THAT(osRegularFilesBelow(user() / "fits"), ElementsAre("1.bin", "2.bin"));
}

// ---------------------------------------------------------------- work directory

TEST_F(UpdatesTest, WorkDirectoryOperationsPutTheWorkDirectoryFirst)
{
    // The same name in both places shows which directory is searched first. The update copy has to
    // exist before useWriteDir, which mounts the update folder.
    m_root.write("work/shared.txt", "work");
    m_root.write("user/actualizacion/shared.txt", "update");
    useWriteDir();
    ASSERT_EQ(g_resources.readFileContents("/shared.txt"), "update");

    testsupport::storeDownload("file.txt", "downloaded");
    testsupport::storeDownload("pack.zip", makeZip({ { "pack/inner.txt", "inner" } }));

    // Writing to the work directory needs it as write directory for a moment. It also moves to the
    // front of the search path and stays there, so "/shared.txt" now reads "work".
    EXPECT_TRUE(g_resources.writeDownloadedFileToWorkDir("file.txt", "dl/file.txt", false));
    EXPECT_EQ(g_resources.readFileContents("/shared.txt"), "work");
    EXPECT_TRUE(g_resources.extractDownloadedArchiveToWorkDir("pack.zip", "unpacked", "", true));
    EXPECT_TRUE(g_resources.writeFileContentsToWorkDir("/notes/n.txt", "note"));
    // The previous write directory is back after the three operations.
    EXPECT_EQ(g_resources.getWriteDir(), user().string());

    EXPECT_EQ(readOsFile(work() / "dl/file.txt"), "downloaded");
    EXPECT_EQ(readOsFile(work() / "unpacked/inner.txt"), "inner");
    EXPECT_EQ(readOsFile(work() / "notes/n.txt"), "note");
    EXPECT_EQ(g_resources.readFileContents("/shared.txt"), "work");

    LogCapture log;
    EXPECT_FALSE(g_resources.writeFileContentsToWorkDir("../escape.txt", "x"));
    EXPECT_FALSE(g_resources.writeDownloadedFileToWorkDir("file.txt", "../escape.txt", false));
    EXPECT_FALSE(fs::exists(m_root.path() / "escape.txt"));
    // The refused calls must restore the write directory as well, or later user files would land
    // among the work files.
    EXPECT_EQ(g_resources.getWriteDir(), user().string());
}

// ---------------------------------------------------------------- client update

TEST_F(UpdatesTest, UpdateFilesWritesTheUpdateFolderAndMountsIt)
{
    useWriteDir();
    testsupport::storeDownload("a.lua", "return 'a'");
    testsupport::storeDownload("b.lua", "return 'b'");
    testsupport::storeDownload("modules/m.lua", "return 'm'");
    // Stored so that the refusal below comes from the name and not from a missing download.
    testsupport::storeDownload("../evil.lua", "evil");
    m_root.write("work/b.lua", "old b");

    LogCapture log;
    // One leading slash is removed, so "/a.lua" is fine while "//abs.lua" is still absolute. The
    // empty name is skipped silently but counts in the logged total of 7. A bad or missing name
    // does not stop the others.
    g_resources.updateFiles({ "/a.lua", "b.lua", "modules/m.lua", "", "../evil.lua", "//abs.lua", "missing.lua" });
    EXPECT_EQ(log.count(Fw::LogInfo, "Updating client, 7 files"), 1u);
    EXPECT_EQ(log.count(Fw::LogError, "Cannot find file: missing.lua in downloads"), 1u);
    EXPECT_EQ(log.count(Fw::LogError, "Invalid update file name: ../evil.lua"), 1u);
    EXPECT_EQ(log.count(Fw::LogError, "Invalid update file name: /abs.lua"), 1u);
    EXPECT_THAT(osRegularFilesBelow(user()), ElementsAre("actualizacion/a.lua", "actualizacion/b.lua", "actualizacion/modules/m.lua"));
    EXPECT_FALSE(fs::exists(m_root.path() / "evil.lua"));

    // The update folder is searched before the work directory, so the new copy hides "old b".
    EXPECT_EQ(g_resources.readFileContents("/b.lua"), "return 'b'");
    EXPECT_EQ(g_resources.readFileContents("/m.lua"), "return 'm'"); // the "modules" sub-folder is mounted too
}

TEST_F(UpdatesTest, UpdateExecutableWritesAnExecutableCopyBesideTheWorkFiles)
{
    useWriteDir();
    const std::string body = "#!/bin/sh\nexit 0\n";
    testsupport::storeDownload("client.bin", body);
    // Kept for comparison, since writing into the work directory must this time leave the search
    // path alone, unlike the operations that move it to the front.
    const auto searchPaths = g_resources.getSearchPaths();
    const std::string stem = fs::path(selfExecutable()).stem().string();

    // The new file's name carries the time of the update, so the two readings bracket the number
    // expected in it.
    const std::time_t before = std::time(nullptr);
    g_resources.updateExecutable("/client.bin");
    const std::time_t after = std::time(nullptr);

    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(work()))
        if (entry.path().filename().string().starts_with(stem + "-")) written.push_back(entry.path().filename().string());
    ASSERT_EQ(written.size(), 1u);
    // Skips the stem and the dash: a "client-1700000000" would give 1700000000. Text that is no
    // number makes stoll throw and fails the test.
    const long long time = std::stoll(written[0].substr(stem.size() + 1));
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    EXPECT_EQ(readOsFile(work() / written[0]), body);
    // The execute bits are needed for the copy to be started later.
    EXPECT_EQ(fs::status(work() / written[0]).permissions() & fs::perms::all, fs::perms(0755));

    // Nothing else moved: the write directory and the search path are as they were.
    EXPECT_EQ(g_resources.getSearchPaths(), searchPaths);
    EXPECT_EQ(g_resources.getWriteDir(), user().string());
    EXPECT_EQ(g_resources.readFileContents("/init.lua"), "-- init");
    EXPECT_THAT(osRegularFilesBelow(work()), ElementsAre("init.lua", written[0]));
}

TEST_F(UpdatesDeathTest, UpdateExecutableEndsTheProgramWithoutAnExecutable)
{
    // This style runs the test program anew for the child instead of only forking, which is the
    // dependable way when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Called inside the death statement, so the handler is replaced in the child alone. Printing
    // to stderr is what lets EXPECT_EXIT match the message.
    const auto fatalToStderr = [] { g_logger.setFatalErrorHandler([](std::string_view message) { std::cerr << message << std::endl; }); };
    // Exit status 255 is how a parent sees exit(-1). "/x" is refused for its name; "/none.bin"
    // passes that check and fails on the lookup, reported without its slash.
    EXPECT_EXIT((fatalToStderr(), g_resources.updateExecutable("/x")), ::testing::ExitedWithCode(255), "Invalid executable name");
    EXPECT_EXIT((fatalToStderr(), g_resources.updateExecutable("/none.bin")), ::testing::ExitedWithCode(255), "Cannot find executable: none.bin in downloads");
}

// ---------------------------------------------------------------- relaunch

class LaunchCorrectTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (m_initialized) g_resources.terminate();
    }

    // Starts the manager as if `binary` were the running program; launchCorrect then looks for
    // updates in that file's folder. Calling it again plays the next process in the chain.
    void runAs(const fs::path& binary)
    {
        // PhysFS must not be shut down before its first start.
        if (m_initialized) g_resources.terminate();
        g_resources.init(binary.c_str());
        m_initialized = true;
    }

    // A program that records its arguments in "<name>.args".
    fs::path writeProgram(const std::string& name, std::time_t time) const
    {
        const fs::path file = m_root.path() / name;
        const fs::path record = m_root.path() / (name + ".args");
        // Arguments go one per line to a temporary name that is then renamed, so the record
        // appears complete or not at all and waitForFile needs to test just for existence.
        m_root.write(name, fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > '{0}.tmp' && mv '{0}.tmp' '{0}'\n", record.string()));
        fs::permissions(file, fs::perms(0755));
        // Set last, because writing the script had moved the time to now.
        setFileTime(file, time);
        return file;
    }

    fs::path writeFile(const std::string& name, std::time_t time) const
    {
        const fs::path file = m_root.write(name, name);
        setFileTime(file, time);
        return file;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(m_root.path()))
            result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    // A base in the past leaves room for offsets that order the files without reaching into the
    // future.
    std::time_t m_past = std::time(nullptr) - 10000;
    bool m_initialized = false;
    TempDir m_root;
};

TEST_F(LaunchCorrectTest, StartsTheNewestUpdateAndRemovesTheOlderCopies)
{
    // Names are compared without regard to case, so "Client" and "client-100" belong together. The
    // newest modification time wins, here that of "client-1700000000".
    const fs::path running = writeFile("Client", m_past);
    writeFile("client-100", m_past + 1);
    writeProgram("client-1700000000", m_past + 50);
    // Not updates of this program: other names, extensions or folders.
    writeFile("client-notes", m_past + 90);
    writeFile("client-1800000000.tmp", m_past + 90);
    writeFile("clientele-1800000000", m_past + 90);
    writeFile("other", m_past + 90);
    // Freshly created and thus newer than the files, so it would win if folders were considered.
    fs::create_directories(m_root.path() / "client-1900000000");

    runAs(running);
    EXPECT_TRUE(g_resources.launchCorrect({ running.string(), "--user-dir=/tmp/u", "two words" }));
    ASSERT_TRUE(waitForFile(m_root.path() / "client-1700000000.args"));
    // The first argument, the old program's own path, is not passed on. "two words" arrives as one
    // argument, so nothing splits it at the space.
    EXPECT_EQ(readOsFile(m_root.path() / "client-1700000000.args"), "--user-dir=/tmp/u\ntwo words\n");
    // "Client" and "client-100" are gone: the replaced program is removed along with older updates
    // once the new one has started.
    EXPECT_THAT(names(),
        ElementsAre("client-1700000000", "client-1700000000.args", "client-1800000000.tmp", "client-1900000000", "client-notes",
            "clientele-1800000000", "other"));

    // The started copy finds nothing newer and runs.
    runAs(m_root.path() / "client-1700000000");
    EXPECT_FALSE(g_resources.launchCorrect({ "client-1700000000" }));
    EXPECT_TRUE(fs::exists(m_root.path() / "client-1700000000"));
}

TEST_F(LaunchCorrectTest, RunningNewestKeepsItselfAndRemovesEqualOrOlderUpdates)
{
    const fs::path running = writeFile("client-200", m_past + 10);
    // Has the same time as the running copy. A start requires a strictly newer file, so equal
    // counts as old and is removed; otherwise two copies could keep starting each other.
    writeFile("client-5", m_past + 10);
    writeFile("Client-7", m_past);
    writeFile("client", m_past + 20); // the plain name is no update: left alone
    runAs(running);
    // False tells the caller to go on as the current program.
    EXPECT_FALSE(g_resources.launchCorrect({ running.string() }));
    EXPECT_THAT(names(), ElementsAre("client", "client-200"));
}

TEST_F(LaunchCorrectTest, ChainedUpdateNamesCount)
{
    // A copy that is itself an update gets a second number when it updates, so "game-100-200.bin"
    // must count as a successor of "game-100.bin" with the same extension.
    const fs::path running = writeFile("game-100.bin", m_past);
    writeProgram("game-100-200.bin", m_past + 5);
    runAs(running);
    EXPECT_TRUE(g_resources.launchCorrect({ running.string() }));
    ASSERT_TRUE(waitForFile(m_root.path() / "game-100-200.bin.args"));
    // No arguments were left to pass; printf with none prints its format once, which gives a lone
    // newline.
    EXPECT_EQ(readOsFile(m_root.path() / "game-100-200.bin.args"), "\n");
    EXPECT_FALSE(fs::exists(running));
}

TEST_F(LaunchCorrectTest, FailedStartRemovesNothing)
{
    const fs::path running = writeFile("client", m_past);
    // Newer and rightly named, so it is chosen, but a plainly written file has no execute
    // permission.
    writeFile("client-300", m_past + 5); // not executable
    runAs(running);
    LogCapture log;
    EXPECT_FALSE(g_resources.launchCorrect({ running.string() }));
    EXPECT_EQ(log.count(Fw::LogError, "Unable to start the updated executable"), 1u);
    // Cleaning up waits for a successful start, so a broken update never costs the user the
    // working program.
    EXPECT_THAT(names(), ElementsAre("client", "client-300"));
}

TEST_F(LaunchCorrectTest, MissingFolderAnswersFalse)
{
    // The folder does not exist, so listing it fails; that must end in a normal start instead of
    // an exception.
    runAs(m_root.path() / "gone" / "client");
    EXPECT_FALSE(g_resources.launchCorrect({ "client" }));
}

} // namespace
