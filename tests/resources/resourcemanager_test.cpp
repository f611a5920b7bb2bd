/*
 * Drives the global resource manager against real folders below a temporary root and checks its
 * answers from outside: against PhysFS's own search path, against files read through the operating
 * system, and against the last log message. The fixture initialises the manager and the HTTP
 * client; a test then writes files, usually mounts a work directory first and a write directory
 * after it, and only then asks for virtual paths. The current directory, the environment and the
 * manager are shared by the whole process, so folder changes are scoped and the fixture resets
 * what a test has installed.
 */
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <physfs.h>

#include "resources/filestream.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "support/downloads.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Writes the entries in the order given. libarchive needs the format chosen before the file is
// opened, and an entry's path, size and type set before its header is written, with the data
// following that header. ASSERT_EQ can only stand in a function returning void, and on failure it
// leaves this helper, not the calling test.
void makeZip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries)
{
    archive* zip = archive_write_new();
    archive_write_set_format_zip(zip);
    ASSERT_EQ(archive_write_open_filename(zip, file.c_str()), ARCHIVE_OK);
    for (const auto& [name, content] : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_write_header(zip, entry);
        archive_write_data(zip, content.data(), content.size());
        archive_entry_free(entry);
    }
    archive_write_close(zip);
    archive_write_free(zip);
}

// Asks PhysFS itself, because the manager's getSearchPaths() leaves out the work directory. The
// list ends with a null pointer and belongs to PhysFS, so the strings are copied before it is
// freed.
std::vector<std::string> physfsSearchPath()
{
    std::vector<std::string> paths;
    char** list = PHYSFS_getSearchPath();
    for (char** it = list; it && *it; ++it)
        paths.emplace_back(*it);
    PHYSFS_freeList(list);
    return paths;
}

// Lists folders as well as files, relative to `dir` and with '/' between parts. Directory
// iteration has no defined order, hence the sort. Comparing the whole listing also shows up files
// that should not be there, such as leftover temporary ones.
std::vector<std::string> osFilesBelow(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(entry.path(), dir).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

// After entering a folder, tests compare with this instead of m_root: the system reports the
// resolved path, which is spelled differently if a symbolic link lies on the way.
std::string current()
{
    return fs::current_path().string();
}

// Gives each test a freshly initialised manager and its own folder tree. Nothing is mounted by
// SetUp; a test picks its mounts with useWorkDir() and useWriteDir().
class ResourceManagerTest : public ::testing::Test
{
protected:
    // The environment variable is set before init(), replacing any inherited value, so that the
    // user directory is never looked up in the real home. "empty" is a folder to stand in when a
    // lookup through the current directory has to fail.
    void SetUp() override
    {
        // The preference directory lives in the test's own folder.
        ::setenv("XDG_DATA_HOME", (m_root.path() / "xdg").c_str(), 1);
        fs::create_directories(m_root.path() / "empty");
        g_resources.init(selfExecutable().c_str());
        g_http.init();
    }

    // The override and the two callbacks are put back by hand so that the next test starts without
    // them. ResolvePath installs a probe that refers to a local variable of the test, so it must
    // not be called once that test has returned.
    void TearDown() override
    {
        g_resources.terminate();
        g_resources.setUserDirOverride("");
        g_resources.setSourcePathProvider(nullptr);
        g_resources.setPreDrawingProbe(nullptr);
        g_http.terminate();
    }

    // A work directory holding `init.lua`, found through the current directory.
    void useWorkDir()
    {
        // The file has to exist before discoverWorkDir(), which accepts a directory only if it
        // finds this name there.
        m_root.write("work/init.lua", "-- init");
        ScopedCurrentDir cwd(m_root.path() / "work");
        ASSERT_TRUE(g_resources.discoverWorkDir("init.lua"));
    }

    // A write directory given as the user-directory override.
    void useWriteDir(const std::string& name = "user")
    {
        // The override must be set before setupUserWriteDir(), which then uses that folder as it
        // is; the name passed there does not become part of the path.
        g_resources.setUserDirOverride((m_root.path() / name).string());
        ASSERT_TRUE(g_resources.setupUserWriteDir("vantorel"));
    }

    // These match the "work/..." and "user/..." prefixes given to m_root.write(), so a test can
    // prepare a file by one route and check it by the other.
    fs::path work() const { return m_root.path() / "work"; }
    fs::path user() const { return m_root.path() / "user"; }

    TempDir m_root;
};

} // namespace

// ---------------------------------------------------------------- directories

TEST_F(ResourceManagerTest, WorkDirFoundInCurrentDirectory)
{
    // The work directory is recorded with a trailing slash and mounted in PhysFS, yet it does not
    // appear in getSearchPaths(). Both lists are checked to pin down that difference.
    m_root.write("work/init.lua", "-- init");
    ScopedCurrentDir cwd(work());
    ASSERT_TRUE(g_resources.discoverWorkDir("init.lua"));
    EXPECT_EQ(g_resources.getWorkDir(), current() + "/");
    EXPECT_TRUE(g_resources.getSearchPaths().empty());
    EXPECT_THAT(physfsSearchPath(), ElementsAre(current() + "/"));
    EXPECT_EQ(g_resources.readFileContents("/init.lua"), "-- init");
}

TEST_F(ResourceManagerTest, WorkDirFoundBesideExecutableAfterCurrentDirectory)
{
    // The executable's directory is shared with other test runs, so the probe takes the temporary
    // folder's name to keep them from finding each other's file.
    const std::string probe = fmt::format("probe-{}.lua", m_root.path().filename().string());
    const fs::path probeFile = fs::path(g_resources.getBaseDir()) / probe;
    {
        // The unnamed stream is destroyed at the end of the statement, so the file is written out
        // and closed before the search looks for it.
        std::ofstream(probeFile) << "x";
    }
    ScopedCurrentDir cwd(m_root.path() / "empty");
    const bool found = g_resources.discoverWorkDir(probe);
    // Removed before the assertion, because a failing ASSERT returns at once and would leave the
    // probe beside the executable.
    fs::remove(probeFile);

    ASSERT_TRUE(found);
    EXPECT_EQ(g_resources.getWorkDir(), g_resources.getBaseDir());
    EXPECT_THAT(physfsSearchPath(), ElementsAre(g_resources.getBaseDir()));
    EXPECT_TRUE(g_resources.getSearchPaths().empty());
}

TEST_F(ResourceManagerTest, CurrentDirectoryWinsOverTheExecutablesDirectory)
{
    const std::string probe = fmt::format("probe-{}.lua", m_root.path().filename().string());
    const fs::path probeFile = fs::path(g_resources.getBaseDir()) / probe;
    {
        std::ofstream(probeFile) << "x";
    }
    // Now both candidate directories hold the probe, so the result depends only on which one is
    // tried first.
    m_root.write("work/" + probe, "y");
    ScopedCurrentDir cwd(work());
    const bool found = g_resources.discoverWorkDir(probe);
    fs::remove(probeFile);

    ASSERT_TRUE(found);
    EXPECT_EQ(g_resources.getWorkDir(), current() + "/");
}

TEST_F(ResourceManagerTest, NoWorkDirLeavesNothingMounted)
{
    // Neither the current directory nor the executable's holds the name. The failed search must
    // leave the recorded work directory empty and PhysFS without a mount.
    ScopedCurrentDir cwd(m_root.path() / "empty");
    EXPECT_FALSE(g_resources.discoverWorkDir("no-such-probe-file.lua"));
    EXPECT_EQ(g_resources.getWorkDir(), "");
    EXPECT_TRUE(physfsSearchPath().empty());
}

TEST_F(ResourceManagerTest, DefaultWriteDirIsHiddenFolderInUserDir)
{
    // Without an override the user directory comes from the XDG_DATA_HOME set in SetUp. It already
    // ends in "/", so the expected write directory is formed by appending ".vantorel" directly.
    const std::string userDir = g_resources.getUserDir();
    EXPECT_THAT(userDir, StartsWith((m_root.path() / "xdg").string()));
    EXPECT_TRUE(userDir.ends_with("/"));
    EXPECT_TRUE(fs::is_directory(userDir));

    ASSERT_TRUE(g_resources.setupUserWriteDir("vantorel"));
    EXPECT_EQ(g_resources.getWriteDir(), userDir + ".vantorel");
    EXPECT_TRUE(fs::is_directory(userDir + ".vantorel"));
    EXPECT_THAT(g_resources.getSearchPaths(), ElementsAre(userDir + ".vantorel"));
}

TEST_F(ResourceManagerTest, RelativeUserDirOverrideIsMadeAbsoluteAndCreated)
{
    // The relative override is resolved against the current directory, which is why the test
    // enters the root first. Neither "profiles" nor "alice" exists yet, so both levels have to be
    // created.
    ScopedCurrentDir cwd(m_root.path());
    g_resources.setUserDirOverride("profiles/alice");
    ASSERT_TRUE(g_resources.setupUserWriteDir("ignored"));
    EXPECT_EQ(g_resources.getWriteDir(), current() + "/profiles/alice");
    EXPECT_TRUE(fs::is_directory(m_root.path() / "profiles/alice"));
}

TEST_F(ResourceManagerTest, SearchOrderUpdatesThenWorkDirThenWriteDir)
{
    // Each file name occurs in one layer fewer than the one above it in the search order: all.txt
    // in updates, work and write directory, both.txt in the last two, writeonly.txt in the last.
    // The content names the layer that answered.
    m_root.write("work/both.txt", "work");
    m_root.write("work/all.txt", "work");
    m_root.write("user/both.txt", "write");
    m_root.write("user/all.txt", "write");
    m_root.write("user/writeonly.txt", "write");
    m_root.write("user/actualizacion/data/all.txt", "update");
    m_root.write("user/actualizacion/modules/m.txt", "modules");
    m_root.write("user/actualizacion/mods/m.txt", "mods");
    useWorkDir();
    useWriteDir();

    EXPECT_EQ(g_resources.readFileContents("/all.txt"), "update");
    EXPECT_EQ(g_resources.readFileContents("/both.txt"), "work");
    EXPECT_EQ(g_resources.readFileContents("/writeonly.txt"), "write");

    const std::string update = (user() / "actualizacion").string();
    // m.txt exists in both modules and mods. Update folders are mounted one after another at the
    // front, so mods, mounted last, wins.
    EXPECT_EQ(g_resources.readFileContents("/m.txt"), "mods");
    // Update paths are listed in mounting order and search paths in lookup order, so the same four
    // entries appear reversed in the second list. The work directory is searched between `update`
    // and the write directory but is not listed.
    EXPECT_THAT(g_resources.getUpdatePaths(), ElementsAre(update, update + "/data", update + "/modules", update + "/mods"));
    EXPECT_THAT(g_resources.getSearchPaths(), ElementsAre(update + "/mods", update + "/modules", update + "/data", update, user().string()));
}

TEST_F(ResourceManagerTest, NewWriteDirReplacesOldOneAndItsUpdates)
{
    m_root.write("user/actualizacion/mods/m.txt", "old");
    m_root.write("other/o.txt", "new");
    useWriteDir();
    // Makes sure the old update folder was really mounted; otherwise its absence after the switch
    // would prove nothing.
    ASSERT_TRUE(g_resources.fileExists("/m.txt"));

    useWriteDir("other");
    // "other" has no update folder, so only the new write directory may remain. Leaving the old
    // mounts in place would let files of the former user directory shadow the new ones.
    EXPECT_THAT(g_resources.getSearchPaths(), ElementsAre((m_root.path() / "other").string()));
    EXPECT_TRUE(g_resources.getUpdatePaths().empty());
    EXPECT_FALSE(g_resources.fileExists("/m.txt"));
    EXPECT_TRUE(g_resources.fileExists("/o.txt"));
}

TEST_F(ResourceManagerTest, FailedSetWriteDirChangesNothing)
{
    useWriteDir();
    // The folder does not exist and setWriteDir() does not create it. The manager's record,
    // PhysFS's write directory and the search path must all still name the old folder, or writes
    // and reads would go to different places.
    EXPECT_FALSE(g_resources.setWriteDir((m_root.path() / "missing/dir").string()));
    EXPECT_EQ(g_resources.getWriteDir(), user().string());
    EXPECT_EQ(std::string(PHYSFS_getWriteDir()), user().string());
    EXPECT_THAT(g_resources.getSearchPaths(), ElementsAre(user().string()));
}

TEST_F(ResourceManagerTest, SearchPathsAddedAndRemoved)
{
    m_root.write("lib/sub/s.txt", "s");
    // Standing in an empty folder keeps "sub" from being found relative to the current directory.
    ScopedCurrentDir cwd(m_root.path() / "empty");

    ASSERT_TRUE(g_resources.addSearchPath((m_root.path() / "lib").string() + "/"));
    // "sub" alone is not mountable; appended to the recorded entry it is.
    ASSERT_TRUE(g_resources.addSearchPath("sub", true));
    // The recorded entry keeps its trailing slash, so appending "sub" gives ".../lib/sub" with a
    // single separator. Removal later needs this full spelling, not the "sub" that was passed in.
    const std::string sub = (m_root.path() / "lib").string() + "/sub";
    EXPECT_THAT(g_resources.getSearchPaths(), ElementsAre(sub, (m_root.path() / "lib").string() + "/"));
    EXPECT_EQ(g_resources.readFileContents("/s.txt"), "s");

    // A failed add and a failed remove both report false and leave the two existing entries alone.
    EXPECT_FALSE(g_resources.addSearchPath("nowhere"));
    EXPECT_FALSE(g_resources.removeSearchPath("never-mounted"));
    EXPECT_EQ(g_resources.getSearchPaths().size(), 2u);

    EXPECT_TRUE(g_resources.removeSearchPath(sub));
    EXPECT_THAT(g_resources.getSearchPaths(), ElementsAre((m_root.path() / "lib").string() + "/"));
    // Without that mount the file can be reached only as "/sub/s.txt", through lib.
    EXPECT_FALSE(g_resources.fileExists("/s.txt"));
}

TEST_F(ResourceManagerTest, PackagesMountAtFrontInSortedOrder)
{
    fs::create_directories(work() / "packages");
    // b.zip is made before a.zip so that creation order differs from the expected sorted order.
    // x.txt is in both archives to show which is searched first.
    makeZip(work() / "packages/b.zip", {{"x.txt", "from b"}, {"onlyb.txt", "b"}});
    makeZip(work() / "packages/a.zip", {{"x.txt", "from a"}});
    m_root.write("work/packages/readme.txt", "not a package");
    makeZip(work() / "packages/c.zip.txt", {{"x.txt", "from c"}}); // a zip, but not by its name
    useWorkDir();

    // "/packages" is a virtual path, so the work directory has to be mounted before this call. The
    // search paths then hold host paths of the archives: a.zip comes first and supplies x.txt,
    // while onlyb.txt falls through to b.zip.
    g_resources.searchAndAddPackages("/packages", ".zip");
    EXPECT_THAT(g_resources.getSearchPaths(), ElementsAre((work() / "packages/a.zip").string(), (work() / "packages/b.zip").string()));
    EXPECT_EQ(g_resources.readFileContents("/x.txt"), "from a");
    EXPECT_EQ(g_resources.readFileContents("/onlyb.txt"), "b");
    EXPECT_EQ(g_resources.getRealDir("/onlyb.txt"), (work() / "packages/b.zip").string());
}

// ---------------------------------------------------------------- paths

TEST_F(ResourceManagerTest, ResolvePath)
{
    // With no source path provider a relative name is taken from the root, and doubled slashes
    // shrink to one: "a//b" becomes "/a/b".
    EXPECT_EQ(g_resources.resolvePath("a//b"), "/a/b");
    EXPECT_EQ(g_resources.resolvePath("/images/a.png"), "/images/a.png");

    // The provider's folder is put before relative names only; a path starting with "/" stays as
    // it is. An empty name yields the folder with a trailing slash.
    g_resources.setSourcePathProvider([] { return std::string("/modules/ui"); });
    EXPECT_EQ(g_resources.resolvePath("images/a.png"), "/modules/ui/images/a.png");
    EXPECT_EQ(g_resources.resolvePath("/images/a.png"), "/images/a.png");
    EXPECT_EQ(g_resources.resolvePath(""), "/modules/ui/");

    bool drawing = true;
    // While the probe returns true, the provider is passed over and relative names start at the
    // root. The lambda captures `drawing` by reference, so changing the variable shows that the
    // probe is asked on each resolution, not once when installed.
    g_resources.setPreDrawingProbe([&] { return drawing; });
    EXPECT_EQ(g_resources.resolvePath("images/a.png"), "/images/a.png");
    drawing = false;
    EXPECT_EQ(g_resources.resolvePath("images/a.png"), "/modules/ui/images/a.png");
}

TEST_F(ResourceManagerTest, ExistenceOfFilesAndDirectories)
{
    m_root.write("work/dir/file.txt", "f");
    useWorkDir();
    // The two checks exclude each other: a folder is not a file and a file is not a folder.
    // "/downloads" counts as a directory although no such folder was written.
    EXPECT_TRUE(g_resources.fileExists("/dir/file.txt"));
    EXPECT_FALSE(g_resources.fileExists("/dir"));
    EXPECT_TRUE(g_resources.directoryExists("/dir"));
    EXPECT_FALSE(g_resources.directoryExists("/dir/file.txt"));
    EXPECT_FALSE(g_resources.fileExists("/nope.txt"));
    EXPECT_TRUE(g_resources.directoryExists("/downloads"));

    // Existence checks resolve relative names too: "file.txt" becomes "/dir/file.txt".
    g_resources.setSourcePathProvider([] { return std::string("/dir"); });
    EXPECT_TRUE(g_resources.fileExists("file.txt"));
}

TEST_F(ResourceManagerTest, DownloadsServedOnlyUnderTheirPrefix)
{
    // A file on disk with "downloads" in the middle of its path, holding other text than the
    // download, so the content read tells which source answered.
    m_root.write("work/mods/downloads/x", "disk");
    useWorkDir();
    testsupport::storeDownload("/x", "memory");

    EXPECT_TRUE(g_resources.fileExists("/downloads/x"));
    EXPECT_EQ(g_resources.readFileContents("/downloads/x"), "memory");
    EXPECT_FALSE(g_resources.fileExists("/downloads/y"));

    // "/downloads" elsewhere in a path is an ordinary path.
    EXPECT_TRUE(g_resources.fileExists("/mods/downloads/x"));
    EXPECT_EQ(g_resources.readFileContents("/mods/downloads/x"), "disk");
    // The prefix must end at a path separator; "/downloadsx" merely begins with the same letters.
    EXPECT_FALSE(g_resources.fileExists("/downloadsx"));

    // Downloads last until the HTTP client terminates.
    g_http.terminate();
    EXPECT_FALSE(g_resources.fileExists("/downloads/x"));
}

TEST_F(ResourceManagerTest, WorkDirPathsCannotLeaveTheWorkDir)
{
    m_root.write("work/data/x.txt", "x");
    // Lies directly beside the work directory, so a path that climbed out by one level would find
    // a real file and fail the checks.
    m_root.write("secret.txt", "secret");
    useWorkDir();

    // Some of these climb above the root, also with backslashes, which count as separators;
    // others, such as "data/..", come back to the root itself and so name no file.
    // "data/../../secret.txt" enters one level but leaves two. The error quotes the path as it was
    // passed.
    for (const std::string path :
        {"", ".", "..", "/", "../secret.txt", "data/../../secret.txt", "/../secret.txt", "\\..\\secret.txt", "data/.."}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(g_resources.fileExistsInWorkDir(path));
        EXPECT_EQ(errorOf([&] { g_resources.readFileContentsFromWorkDir(path); }), fmt::format("invalid workdir file path '{}'", path));
    }
    // Different spellings of data/x.txt: backslashes, a leading slash, "." parts and doubled
    // slashes are evened out before the file is looked up.
    for (const std::string path : {"data/x.txt", "\\data\\x.txt", "/data/./x.txt", "//data//x.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(g_resources.fileExistsInWorkDir(path));
        EXPECT_EQ(g_resources.readFileContentsFromWorkDir(path), "x");
    }
    EXPECT_FALSE(g_resources.fileExistsInWorkDir("data"));
    // A well-formed path to an absent file fails when it is opened, with a different message from
    // that for an invalid path.
    EXPECT_THAT(errorOf([] { g_resources.readFileContentsFromWorkDir("data/none.txt"); }), StartsWith("unable to open workdir file '"));
}

TEST_F(ResourceManagerTest, ReadsAndTheirErrors)
{
    m_root.write("work/empty.txt", "");
    // The explicit length keeps the NUL and the 'b'; built from the literal alone, the string
    // would end after 'a'.
    m_root.write("work/bin.dat", std::string("a\0b", 3));
    useWorkDir();

    EXPECT_EQ(g_resources.readFileContents("/bin.dat"), std::string("a\0b", 3));
    // The message names the resolved path, so the relative name appears with its leading slash.
    EXPECT_THAT(errorOf([] { g_resources.readFileContents("missing.txt"); }), StartsWith("unable to open file '/missing.txt': "));
    EXPECT_THAT(errorOf([] { g_resources.openFile("/missing.txt"); }), StartsWith("unable to open file '/missing.txt': "));

    // The old content must be dropped even if the file is empty. The state is then exactly eofbit,
    // without failbit, so a caller can tell an empty file from a failed read.
    std::stringstream empty("leftover");
    g_resources.readFileStream("/empty.txt", empty);
    EXPECT_EQ(empty.rdstate(), std::ios::eofbit);

    std::stringstream full("zz");
    full.get(); // a stream already read from is rewound
    g_resources.readFileStream("/bin.dat", full);
    EXPECT_TRUE(full.good());
    EXPECT_EQ(full.str(), std::string("a\0b", 3));
    EXPECT_EQ(full.tellg(), 0);
}

// A file of the kernel's tree reports a length of a whole page and holds a few bytes: the read comes
// up short of the length.
TEST_F(ResourceManagerTest, AShortReadGivesWhatTheFileHolds)
{
    const fs::path folder = "/sys/devices/system/cpu";
    // Read through the operating system as the reference. The emptiness test below comes first
    // because file_size() throws for a file that does not exist. A result padded to the reported
    // length would not equal `held`.
    const std::string held = readOsFile(folder / "online");
    if (held.empty() || fs::file_size(folder / "online") <= held.size())
        GTEST_SKIP() << "no file here reports more than it holds";
    ASSERT_TRUE(g_resources.addSearchPath(folder.string()));
    EXPECT_EQ(g_resources.readFileContents("/online"), held);
}

// ---------------------------------------------------------------- writes

TEST_F(ResourceManagerTest, WritesGoToTheWriteDirectory)
{
    useWriteDir();
    EXPECT_TRUE(g_resources.writeFileContents("/top.txt", "top"));
    EXPECT_EQ(readOsFile(user() / "top.txt"), "top");
    // A second write replaces the content instead of appending, and a relative name lands in the
    // same file as "/top.txt".
    EXPECT_TRUE(g_resources.writeFileContents("top.txt", "again"));
    EXPECT_EQ(readOsFile(user() / "top.txt"), "again");

    // writeFileContents() does not create folders: the write fails and leaves no "nofolder"
    // behind. The writeFileBuffer() call below passes true as its last argument and gets "a/b"
    // made.
    EXPECT_FALSE(g_resources.writeFileContents("nofolder/x.txt", "x"));
    EXPECT_FALSE(fs::exists(user() / "nofolder"));

    const std::string data = "nested";
    EXPECT_TRUE(g_resources.writeFileBuffer(
        "\\a\\b\\c.txt", reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), true));
    EXPECT_EQ(readOsFile(user() / "a/b/c.txt"), "nested");

    std::stringstream stream("from stream");
    // The whole stream is written wherever its read position stands, and the position is put back
    // to 5 afterwards; otherwise the file would hold only "stream" or the caller would lose its
    // place.
    stream.seekg(5);
    EXPECT_TRUE(g_resources.writeFileStream("s.txt", stream));
    EXPECT_EQ(readOsFile(user() / "s.txt"), "from stream");
    EXPECT_EQ(stream.tellg(), 5);

    // The complete listing shows that neither the replaced file nor the failed write left anything
    // extra.
    EXPECT_THAT(osFilesBelow(user()), ElementsAre("a", "a/b", "a/b/c.txt", "s.txt", "top.txt"));
}

TEST_F(ResourceManagerTest, FolderCreationLooksAtTheWriteDirectory)
{
    // This makes modules/game visible through the search path. Asking there whether the folder
    // exists would say yes, and the write would then fail for want of it in the write directory.
    m_root.write("work/modules/game/init.lua", "");
    m_root.write("user/blocked", "a file");
    useWorkDir();
    useWriteDir();

    // "modules" exists only in the work directory: it is still created in the write directory.
    const std::string data = "saved";
    EXPECT_TRUE(g_resources.writeFileBuffer(
        "modules/game/save.txt", reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), true));
    EXPECT_EQ(readOsFile(user() / "modules/game/save.txt"), "saved");

    // "blocked" is a file in the write directory, so no folder of that name can be made. The write
    // must fail, keep the file's content and log the reason as its last message.
    EXPECT_FALSE(g_resources.writeFileBuffer(
        "blocked/x.txt", reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), true));
    EXPECT_EQ(readOsFile(user() / "blocked"), "a file");
    EXPECT_EQ(g_logger.getHistory().back().message, "Unable to create directory 'blocked': path is a file");
}

TEST_F(ResourceManagerTest, FailedReplacementKeepsTheTargetAndLeavesNoTemporaryFile)
{
    // Makes "taken" a folder with something in it, which a file cannot replace. The failure thus
    // comes at the target itself, and the listing afterwards must hold only what was there before.
    m_root.write("user/taken/inner.txt", "inner");
    useWriteDir();
    EXPECT_FALSE(g_resources.writeFileContents("taken", "x"));
    EXPECT_THAT(osFilesBelow(user()), ElementsAre("taken", "taken/inner.txt"));
}

TEST_F(ResourceManagerTest, FilesAndFoldersMadeAndDeleted)
{
    useWriteDir();
    // makeDir() creates the missing parent "x" too. The file is then written through the operating
    // system and deleted by its virtual path, and deleting it again reports false because it is
    // gone.
    EXPECT_TRUE(g_resources.makeDir("x/y"));
    EXPECT_TRUE(fs::is_directory(user() / "x/y"));
    m_root.write("user/x/y/f.txt", "f");
    EXPECT_TRUE(g_resources.deleteFile("/x/y/f.txt"));
    EXPECT_FALSE(fs::exists(user() / "x/y/f.txt"));
    EXPECT_FALSE(g_resources.deleteFile("/x/y/f.txt"));
}

// ---------------------------------------------------------------- listings and names

TEST_F(ResourceManagerTest, VirtualListingsAreSorted)
{
    // Written out of alphabetical order so that the sorted result cannot come from the order of
    // creation.
    m_root.write("tree/b.txt", "");
    m_root.write("tree/a.txt", "");
    m_root.write("tree/sub/c.txt", "");
    m_root.write("tree/sub/a.txt", "");
    ASSERT_TRUE(g_resources.addSearchPath((m_root.path() / "tree").string()));

    using List = std::list<std::string>;
    // A flat listing includes the folder "sub". With the fourth argument set, the folder is
    // replaced by the files inside it and does not appear itself. The second argument switches
    // from bare names to full virtual paths.
    EXPECT_EQ(g_resources.listDirectoryFiles("/"), (List {"a.txt", "b.txt", "sub"}));
    EXPECT_EQ(g_resources.listDirectoryFiles("/", true), (List {"/a.txt", "/b.txt", "/sub"}));
    EXPECT_EQ(g_resources.listDirectoryFiles("/", true, false, true), (List {"/a.txt", "/b.txt", "/sub/a.txt", "/sub/c.txt"}));
    EXPECT_EQ(g_resources.listDirectoryFiles("/sub", true), (List {"/sub/a.txt", "/sub/c.txt"}));
    EXPECT_EQ(g_resources.listDirectoryFiles("sub", false, true), (List {"a.txt", "c.txt"}));
    EXPECT_TRUE(g_resources.listDirectoryFiles("/none").empty());

    // A folder's files take their sorted place among the names of its level: '.' sorts before '/'.
    m_root.write("tree/sub.txt", "");
    // sub.txt was added after the folder was mounted, so the listing must reflect the disk as it
    // is now.
    EXPECT_EQ(g_resources.listDirectoryFiles("/", true, false, true), (List {"/a.txt", "/b.txt", "/sub.txt", "/sub/a.txt", "/sub/c.txt"}));
}

// File names reach the file system as C strings: one holding a NUL names no file, instead of
// the file named by its part before the NUL (a recursive listing went round its own folder).
TEST_F(ResourceManagerTest, NamesHoldingANulNameNoFile)
{
    m_root.write("work/dir/a.lua", "x");
    useWorkDir();
    // The length is needed to carry text past the NUL: 10 characters of path, the NUL and 4 of
    // ".png" make 15. Cut at the NUL it would name the existing /dir/a.lua, so each call below
    // would succeed if it passed the name on unchecked.
    const std::string file("/dir/a.lua\0.png", 15);
    const std::string dir("/dir\0/x", 7);

    EXPECT_FALSE(g_resources.fileExists(file));
    EXPECT_FALSE(g_resources.directoryExists(dir));
    EXPECT_EQ(g_resources.getRealDir(file), "");
    EXPECT_TRUE(g_resources.listDirectoryFiles(dir, true, false, true).empty());
    EXPECT_THAT(errorOf([&] { g_resources.readFileContents(file); }), HasSubstr("the name holds a NUL character"));
    EXPECT_THAT(errorOf([&] { g_resources.openFile(file); }), HasSubstr("the name holds a NUL character"));
    // Cut short, this would create "/b.txt"; the whole write must be refused instead.
    EXPECT_FALSE(g_resources.writeFileContents(std::string("/b.txt\0c", 8), "y"));
    EXPECT_FALSE(g_resources.deleteFile(file));
    // The work directory's own operations take operating-system paths, also C strings.
    EXPECT_FALSE(g_resources.fileExistsInWorkDir(std::string("dir/a.lua\0x", 11)));
    EXPECT_THAT(errorOf([] { g_resources.readFileContentsFromWorkDir(std::string("dir/a.lua\0x", 11)); }), HasSubstr("invalid workdir file path"));
    // The real file is still there, so the refused deleteFile() above did not remove it under its
    // shortened name.
    EXPECT_EQ(g_resources.readFileContents("/dir/a.lua"), "x");
}

TEST_F(ResourceManagerTest, OperatingSystemListingMountsTheFolder)
{
    m_root.write("osdir/one.txt", "one");
    m_root.write("osdir/sub/two.txt", "two");
    // A link from inside the tree back to its top, which would make a walk that follows links
    // endless.
    fs::create_directory_symlink(m_root.path() / "osdir", m_root.path() / "osdir/sub/loop");
    const std::string dir = (m_root.path() / "osdir").string();
    // Mounted first with the same file name, so reading "/one.txt" later tells whether the listed
    // folder went in front of it.
    m_root.write("other/one.txt", "shadowed");
    ASSERT_TRUE(g_resources.addSearchPath((m_root.path() / "other").string()));

    std::vector<std::string> flat = g_resources.getDirectoryFiles(dir, false, false);
    std::sort(flat.begin(), flat.end());
    EXPECT_THAT(flat, ElementsAre(dir + "/one.txt", dir + "/sub"));
    // Listing has a side effect: the folder becomes the first search path, so its files now hide
    // those of the same name mounted earlier.
    EXPECT_EQ(g_resources.getSearchPaths().front(), dir);
    EXPECT_EQ(g_resources.readFileContents("/one.txt"), "one");

    // The symbolic link back to the top is not walked again.
    std::vector<std::string> names = g_resources.getDirectoryFiles(dir, true, true);
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names, ElementsAre("one.txt", "two.txt"));

    EXPECT_TRUE(g_resources.getDirectoryFiles((m_root.path() / "missing").string(), true, true).empty());
}

TEST_F(ResourceManagerTest, FileNameHelpers)
{
    // One row per name: `guessed` is the expected guessFilePath() result and `isType` the expected
    // isFileType() result for `type`.
    struct Case
    {
        std::string name, type, guessed;
        bool isType;
    };
    // The match needs the dot and the exact case. "a.PNG" is not taken as "png" and gets a second
    // ending, "a.PNG.png"; "apng" ends in the right letters but has no dot.
    for (const Case& c : {Case {"a.png", "png", "a.png", true}, Case {"a", "png", "a.png", false},
             Case {"a.PNG", "png", "a.PNG.png", false}, Case {"apng", "png", "apng.png", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g_resources.guessFilePath(c.name, c.type), c.guessed);
        EXPECT_EQ(g_resources.isFileType(c.name, c.type), c.isType);
    }
    EXPECT_EQ(g_resources.getFileName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(g_resources.getFileName("/a/b/"), "");
}

TEST_F(ResourceManagerTest, RealPathAndFileTime)
{
    m_root.write("work/t.txt", "t");
    useWorkDir();
    EXPECT_EQ(g_resources.getRealDir("/t.txt"), g_resources.getWorkDir());
    // The result is directory, "/" and virtual path joined without tidying, so the slashes pile up
    // after the work directory's own trailing one. For an absent file the directory part is empty,
    // which leaves "//none.txt".
    EXPECT_EQ(g_resources.getRealPath("/t.txt"), g_resources.getWorkDir() + "//t.txt");
    EXPECT_EQ(g_resources.getRealPath("/none.txt"), "//none.txt");

    const auto written = fs::last_write_time(work() / "t.txt");
    // The file clock's epoch need not be the Unix one, so the time is converted to the system
    // clock before it is cut to whole seconds. An absent file gives 0 below.
    const auto seconds
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch()).count();
    EXPECT_EQ(g_resources.getFileTime("/t.txt"), seconds);
    EXPECT_EQ(g_resources.getFileTime("/none.txt"), 0);
}

// ---------------------------------------------------------------- encryption

TEST_F(ResourceManagerTest, CipherRoundTrip)
{
    const std::string zeros(3, '\0');
    const char k = 10;
    // Zero bytes lay bare what the cipher adds: at even position i the result is key minus i, at
    // odd positions i minus key. For key 10 that gives 10, -9, 8.
    EXPECT_EQ(g_resources.encrypt(zeros, std::string(1, k)), (std::string {k, static_cast<char>(1 - k), static_cast<char>(k - 2)}));

    // encrypt() takes its key as an argument but decrypt() uses the stored one, so the two must be
    // made equal before a round trip.
    g_resources.setDecryptionKey(std::string(1, k));
    EXPECT_EQ(g_resources.decrypt(g_resources.encrypt(zeros, std::string(1, k))), zeros);

    // Two key bytes: even positions use the first, odd the second.
    const std::string twoKey = g_resources.encrypt(std::string(4, '\0'), std::string {5, 9});
    EXPECT_EQ(twoKey, (std::string {5, static_cast<char>(1 - 9), static_cast<char>(5 - 2), static_cast<char>(3 - 9)}));

    // An empty key counts as key byte 0.
    EXPECT_EQ(g_resources.encrypt(zeros, ""), (std::string {0, 1, static_cast<char>(-2)}));

    EXPECT_EQ(g_resources.encrypt("", "key"), "");
    EXPECT_EQ(g_resources.decrypt(std::string()), "");

    // 300 bytes go past both the key's length and position 255, where a byte-sized index wraps.
    // Since 7 and 256 share no factor, the first 256 values i * 7 cover each byte value once,
    // negative chars included.
    std::string text(300, 'q');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(i * 7);
    g_resources.setDecryptionKey("a longer key");
    std::string buffer = g_resources.encrypt(text, "a longer key");
    // This overload decrypts in place and returns the pointer it was given. With the negative size
    // below it must return the same pointer and leave the buffer as it is.
    EXPECT_EQ(g_resources.decrypt(buffer.data(), static_cast<int32_t>(buffer.size())), buffer.data());
    EXPECT_EQ(buffer, text);
    EXPECT_EQ(g_resources.decrypt(buffer.data(), -1), buffer.data());
    EXPECT_EQ(buffer, text);

    // The key belongs to the global manager and TearDown does not reset it, so it is put back here
    // for later tests.
    g_resources.setDecryptionKey(std::string(ResourceManager::DefaultDecryptionKey));
}

TEST_F(ResourceManagerTest, RunEncryptionRewritesAllButSkippedTypes)
{
    m_root.write("enc/music.ogg", "ogg bytes");
    m_root.write("enc/data/things.dat", "thing data");
    m_root.write("enc/readme", "plain");
    // One file for each of these endings, which must come through unchanged. music.ogg, checked
    // separately below, is left as it is too.
    const std::vector<std::string> kept {"a.rar", "b.xml", "c.dll", "d.exe", "e.log", "f.qvb"};
    for (const std::string& name : kept)
        m_root.write("enc/kept/" + name, "raw " + name);
    // runEncryption() is given no folder and rewrites files below the current directory in place,
    // so the test must stand in its own folder before calling it. The relative paths below depend
    // on this as well.
    ScopedCurrentDir cwd(m_root.path() / "enc");

    g_resources.runEncryption("pw");
    for (const std::string& name : kept)
        EXPECT_EQ(readOsFile("kept/" + name), "raw " + name) << name;

    const std::string marker(ResourceManager::DefaultEncryptionMarker);
    EXPECT_EQ(g_resources.getEncryptionMarker(), marker);
    EXPECT_EQ(readOsFile("music.ogg"), "ogg bytes");
    // A rewritten file is the marker followed by the cipher text, and the marker itself is not
    // encrypted. A file without any ending, such as "readme", is rewritten as well.
    EXPECT_EQ(readOsFile("data/things.dat"), marker + g_resources.encrypt("thing data", "pw"));
    EXPECT_EQ(readOsFile("readme"), marker + g_resources.encrypt("plain", "pw"));
    // Names and folders stay as they were, with no temporary or backup file left beside them.
    EXPECT_THAT(osFilesBelow("."), ElementsAre("data", "data/things.dat", "kept", "kept/a.rar", "kept/b.xml", "kept/c.dll", "kept/d.exe", "kept/e.log", "kept/f.qvb", "music.ogg", "readme"));
}
