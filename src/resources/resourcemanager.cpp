/*
 * Gives the program one view of files through PhysFS: reads search an ordered list of mounted
 * folders and packages, writes go to a single write directory, and finished downloads are served
 * from memory. Whole-file reads pass through resolvePath, which makes the name absolute, and throw
 * on failure; whole-file writes log the error and return false. init must run before the other
 * steps, then discoverWorkDir finds the program's data and setWriteDir selects where saves go.
 * m_searchPaths lists the mounts made through addSearchPath, and m_updatePaths those of them that
 * mountUpdates owns, so both change together with PhysFS.
 */
#include "resources/resourcemanager.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

#include <physfs.h>

#include "app/graphicalapplication.h"
#include "net/http.h"
#include "resources/atomicfile.h"
#include "resources/filestream.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/platform.h"
#include "script/luainterface.h"

namespace fs = std::filesystem;

ResourceManager g_resources;

namespace {

// Downloads held in memory are named by paths under this folder only. A path that merely holds
// "/downloads" further on ("/modules/x/downloads/a.png") names a file of the search path, which a
// test for "/downloads" anywhere would report missing.
constexpr std::string_view DownloadsPrefix = "/downloads/";

// PhysFS takes C strings: a name holding a NUL would reach it cut short and name another file
// (a listing would descend into its own folder for ever). Such a name names no file.
bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// The message shows the NUL as "\0": a C string of it would end there.
std::string nulError(std::string_view action, std::string_view path)
{
    std::string shown;
    for (const char c : path) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return fmt::format("{} '{}': the name holds a NUL character", action, shown);
}

// Folder below the write directory whose contents take precedence over the installed files once
// mountUpdates has mounted it.
constexpr std::string_view UpdateFolder = "actualizacion";

// Backslashes become "/" and leading "/" go: the form PhysFS takes for write paths.
std::string toWritePath(std::string_view path)
{
    // For example "\data\a.txt" becomes "/data/a.txt" and then "data/a.txt". A path made only of
    // slashes becomes "".
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    const size_t first = result.find_first_not_of('/');
    return first == std::string::npos ? std::string() : result.substr(first);
}

// A path relative to the work directory that cannot leave it; "" when refused.
std::string safeRelativePath(std::string_view path)
{
    if (holdsNul(path)) return {};
    const std::string cleaned = toWritePath(path);
    if (cleaned.empty()) return {};
    // Normalising is done on the text alone, without touching the disk: "a/../b" becomes "b" and
    // is accepted, while "a/../../b" becomes "../b" and is refused. "a/.." becomes ".", which
    // names the work directory itself and is refused too.
    const fs::path normal = fs::path(cleaned).lexically_normal();
    const std::string text = normal.generic_string();
    if (text.empty() || normal.has_root_directory() || text == "." || text == ".." || text.starts_with("../")) return {};
    return text;
}

// The last argument of PHYSFS_mount says whether to append: 0 puts the entry ahead of the others,
// so its files win over files of the same name, and 1 puts it last. The null mount point places
// the contents at the root "/".
bool mountPath(const std::string& path, bool pushFront)
{
    return PHYSFS_mount(path.c_str(), nullptr, pushFront ? 0 : 1) != 0;
}

} // namespace

// ---------------------------------------------------------------- directories

void ResourceManager::init(const char* argv0)
{
    if (!PHYSFS_init(argv0)) g_logger.error("Unable to initialize the file system: {}", physfsError());
    // PhysFS ignores symbolic links unless told otherwise, so linked files and folders in the
    // mounts would not be found.
    PHYSFS_permitSymbolicLinks(1);
    // A path that cannot be made absolute (the current directory was removed) is logged, not thrown: an
    // exception here would end the program before it starts, while only a later restart needs the path.
    std::error_code ec;
    const fs::path binary = fs::absolute(fs::path(argv0 ? argv0 : ""), ec);
    if (ec)
        g_logger.error("Unable to resolve the executable path '{}': {}", argv0 ? argv0 : "", ec.message());
    else
        m_binaryPath = binary.string();
}

void ResourceManager::terminate()
{
    PHYSFS_deinit();
    // Every mount ended with PhysFS.
    m_searchPaths.clear();
    m_updatePaths.clear();
    // The executable path, the user directory override and the installed providers are kept; only
    // what depended on the mounts is cleared.
    m_workDir.clear();
    m_writeDir.clear();
}

// Mounts the candidates one at a time and keeps the first that makes existentFile visible.
// PHYSFS_exists looks through the whole search path, so the file must not already be visible from
// an earlier mount, or the first candidate that mounts would be taken.
bool ResourceManager::discoverWorkDir(const std::string& existentFile)
{
    const std::string currentDir = g_platform.getCurrentDir();
    const std::string baseDir = getBaseDir();
    // In a macOS bundle the executable lies in Contents/MacOS and the data in Contents/Resources,
    // hence the step up. This uses m_binaryPath, which init sets.
    const std::string bundleResources = (fs::path(m_binaryPath).parent_path() / ".." / "Resources").string() + "/";

    // The order is the preference: the current directory comes before the one holding the
    // executable. PhysFS ends the base directory with a separator, so "../" can be added directly:
    // "/opt/app/bin/" gives "/opt/app/bin/../share/" and so on.
    const std::string candidates[] = {
        currentDir,
        baseDir,
        baseDir + "/game_data/",
        baseDir + "../",
        baseDir + "../share/" + applicationNames().compactName + "/",
        bundleResources,
    };

    for (const std::string& dir : candidates) {
        if (dir.empty() || !mountPath(dir, true)) continue;
        if (PHYSFS_exists(existentFile.c_str())) {
            m_workDir = dir;
            return true;
        }
        // A candidate without the file must not stay mounted, or its contents would mix with those
        // of the directory chosen later.
        PHYSFS_unmount(dir.c_str());
    }
    return false;
}

std::string ResourceManager::getBaseDir() const
{
    const char* dir = PHYSFS_getBaseDir();
    return dir ? dir : "";
}

ResourceManager::ApplicationNames ResourceManager::applicationNames() const
{
    if (m_namesProvider) return m_namesProvider();
    return {g_app.getOrganizationName(), g_app.getCompactName()};
}

std::string ResourceManager::getUserDir()
{
    if (!PHYSFS_isInit()) return "";
    // The names are fixed by the first call that gets this far. Installing another provider or
    // renaming the application afterwards does not move the user directory for the rest of the
    // run.
    static const ApplicationNames names = applicationNames();
    const char* dir = PHYSFS_getPrefDir(names.organization.c_str(), names.compactName.c_str());
    return dir ? dir : "";
}

bool ResourceManager::setupUserWriteDir(const std::string& appWriteDirName)
{
    // An override is used as the write directory itself: it is created with its parents when
    // missing, and appWriteDirName is not added to it.
    if (!m_userDirOverride.empty()) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(fs::path(m_userDirOverride), ec);
        if (ec) {
            g_logger.error("Unable to resolve user directory '{}': {}", m_userDirOverride, ec.message());
            return false;
        }
        fs::create_directories(absolute, ec);
        if (ec) {
            g_logger.error("Unable to create user directory '{}': {}", absolute.string(), ec.message());
            return false;
        }
        return setWriteDir(absolute.string());
    }

    const std::string userDir = getUserDir();
    const std::string dirName = fmt::format(".{}", appWriteDirName);
    const std::string writeDir = userDir + dirName;

    // PhysFS cannot select a directory that does not exist, and PHYSFS_mkdir works only inside the
    // current write directory. So when the first attempt fails, the user directory becomes the
    // write directory for a moment, the dot folder is made in it, and setWriteDir then selects
    // that folder.
    if (!PHYSFS_setWriteDir(writeDir.c_str())) {
        if (!PHYSFS_setWriteDir(userDir.c_str()) || !PHYSFS_mkdir(dirName.c_str())) {
            // The message is taken before the next PhysFS call, which may change the last error.
            const std::string error = physfsError();
            // Leave PhysFS writing where it wrote before.
            PHYSFS_setWriteDir(m_writeDir.empty() ? nullptr : m_writeDir.c_str());
            g_logger.error("Unable to create write directory '{}': {}", writeDir, error);
            return false;
        }
    }
    return setWriteDir(writeDir);
}

// The directory must already exist. On failure the members and the mounts stay as they were; on
// success the old write directory and its updates are replaced by the new ones.
bool ResourceManager::setWriteDir(const std::string& writeDir, bool)
{
    if (!PHYSFS_setWriteDir(writeDir.c_str())) {
        const std::string error = physfsError();
        // Selects the previous write directory again, or none when there was none, so that PhysFS
        // and m_writeDir keep agreeing.
        PHYSFS_setWriteDir(m_writeDir.empty() ? nullptr : m_writeDir.c_str());
        g_logger.error("Unable to set write directory '{}': {}", writeDir, error);
        return false;
    }

    // The old directory and the updates below it have to be unmounted while m_writeDir still names
    // it. Otherwise files of the previous write directory would go on answering reads.
    if (!m_writeDir.empty()) removeSearchPath(m_writeDir);
    for (const std::string& path : m_updatePaths)
        removeSearchPath(path);
    m_updatePaths.clear();

    m_writeDir = writeDir;
    // Saves cut short by the end of an earlier run leave their temporary files behind.
    if (const int removed = atomicfile::removeStaleTemporaryFiles(writeDir); removed > 0)
        g_logger.info("Removed {} temporary file(s) left by an earlier run from '{}'", removed, writeDir);
    // Appended last, so a file here does not hide one of the same name in an earlier mount. Only
    // the update folders, mounted next, go in front. A failure to mount is logged but does not
    // undo the choice of write directory.
    if (!addSearchPath(writeDir, false)) g_logger.error("Unable to add write '{}' directory to search path", writeDir);

    mountUpdates();
    return true;
}

bool ResourceManager::addSearchPath(const std::string& path, bool pushFront)
{
    std::string mounted = path;
    if (!mountPath(path, pushFront)) {
        bool found = false;
        for (const std::string& entry : m_searchPaths) {
            // The path may be given relative to an entry already listed. The two are joined
            // without a separator, so one of them must supply the slash: "/opt/app/" and "mods"
            // give "/opt/app/mods".
            const std::string candidate = entry + path;
            if (mountPath(candidate, pushFront)) {
                mounted = candidate;
                found = true;
                break;
            }
        }
        if (!found) return false;
    }

    // The name recorded is the one PhysFS mounted, which may be the joined candidate and not the
    // argument. removeSearchPath needs that same name.
    if (pushFront)
        m_searchPaths.push_front(mounted);
    else
        m_searchPaths.push_back(mounted);
    return true;
}

bool ResourceManager::removeSearchPath(const std::string& path)
{
    // PhysFS refuses to unmount an entry while files opened from it are still in use. The list
    // entry then stays, as the mount does.
    if (!PHYSFS_unmount(path.c_str())) return false;
    const auto it = std::find(m_searchPaths.begin(), m_searchPaths.end(), path);
    if (it != m_searchPaths.end()) m_searchPaths.erase(it);
    return true;
}

void ResourceManager::mountUpdates()
{
    // The earlier mounts are dropped first, so the method can be called again after files have
    // changed and picks up folders that were created or removed since.
    for (const std::string& path : m_updatePaths)
        removeSearchPath(path);
    m_updatePaths.clear();

    if (m_writeDir.empty()) return;

    const fs::path updateDir = fs::path(m_writeDir) / UpdateFolder;
    // Each folder goes to the front, so the last one mounted is searched first: "mods", then
    // "modules", "data" and the update folder itself. Each is mounted at the root, so "data/x.txt"
    // in the update folder answers both "/data/x.txt" and "/x.txt".
    for (const char* sub : {"", "data", "modules", "mods"}) {
        const fs::path folder = *sub ? updateDir / sub : updateDir;
        std::error_code ec;
        if (!fs::is_directory(folder, ec) || ec) continue;
        if (addSearchPath(folder.string(), true)) m_updatePaths.push_back(folder.string());
    }
}

void ResourceManager::searchAndAddPackages(const std::string& packagesDir, const std::string& packageExt)
{
    const std::list<std::string> files = listDirectoryFiles(packagesDir);
    if (files.empty()) return;
    // getRealDir answers the search-path entry; the packages folder lies below it.
    const fs::path folder = fs::path(getRealDir(packagesDir)) / fs::path(resolvePath(packagesDir)).relative_path();
    // The list is sorted and each package goes to the front, so walking it backwards leaves the
    // first name with the highest priority. With "a.pak" and "b.pak", b is mounted first and a
    // then goes ahead of it, so a file in both comes from a.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const std::string& file = *it;
        if (!file.ends_with(packageExt)) continue;
        const std::string package = (folder / file).string();
        if (!addSearchPath(package, true)) g_logger.error("Unable to read package '{}': {}", package, physfsError());
    }
}

std::string ResourceManager::getRealDir(const std::string& path)
{
    if (holdsNul(path)) return "";
    // Answers the first entry of the search path that holds the path, which is a folder or a
    // package file, and not the full path of the file.
    const char* dir = PHYSFS_getRealDir(resolvePath(path).c_str());
    return dir ? dir : "";
}

// ---------------------------------------------------------------- paths and existence

std::string ResourceManager::resolvePath(std::string_view path)
{
    // A leading "/" keeps the path as it is. A relative one is placed at the root while the
    // calling thread records a frame, and otherwise below the running script's folder: "img/a.png"
    // with the source path "/modules/shop" gives "//modules/shop/img/a.png", which collapses to
    // "/modules/shop/img/a.png". Parts such as ".." are left in place.
    std::string result;
    if (!path.empty() && path.front() == '/')
        result = path;
    else if (m_preDrawingProbe && m_preDrawingProbe())
        result = fmt::format("/{}", path);
    else {
        const std::string sourcePath = m_sourcePathProvider ? m_sourcePathProvider() : g_lua.getCurrentSourcePath(0);
        result = fmt::format("/{}/{}", sourcePath, path);
    }

    // Runs of "/" collapse to one.
    std::string collapsed;
    collapsed.reserve(result.size());
    for (const char c : result) {
        if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
        collapsed.push_back(c);
    }
    return collapsed;
}

bool ResourceManager::fileExists(const std::string& fileName)
{
    const std::string path = resolvePath(fileName);
    // Under this prefix only the downloads held in memory count; the mounts are not asked.
    if (path.starts_with(DownloadsPrefix)) return getDownload(std::string_view(path).substr(DownloadsPrefix.size())) != nullptr;
    if (holdsNul(path)) return false;
    // PHYSFS_exists is also true for folders, so those have to be ruled out separately.
    return PHYSFS_exists(path.c_str()) && !directoryExists(fileName);
}

bool ResourceManager::directoryExists(const std::string& directoryName)
{
    // The downloads folder exists in no mount, so it is answered here, for this exact spelling
    // only.
    if (directoryName == "/downloads") return true;
    if (holdsNul(directoryName)) return false;
    PHYSFS_Stat stat {};
    return PHYSFS_stat(resolvePath(directoryName).c_str(), &stat) && stat.filetype == PHYSFS_FILETYPE_DIRECTORY;
}

bool ResourceManager::fileExistsInWorkDir(const std::string& fileName) const
{
    // Looks at the disk directly and not through the mounts, so a copy in an update folder or a
    // package does not count.
    const std::string relative = safeRelativePath(fileName);
    if (relative.empty()) return false;
    std::error_code ec;
    return fs::is_regular_file(fs::path(m_workDir) / relative, ec) && !ec;
}

// ---------------------------------------------------------------- reads

std::string ResourceManager::readFileContents(const std::string& fileName)
{
    const std::string fullPath = resolvePath(fileName);

    if (fullPath.starts_with(DownloadsPrefix)) {
        // When no download has that name, the read goes on to the mounts, where a real "downloads"
        // folder may hold the file.
        if (const auto download = getDownload(std::string_view(fullPath).substr(DownloadsPrefix.size()))) return *download;
    }

    if (!PHYSFS_isInit()) throw stdext::exception("unable to open file '{}': file system not initialized", fullPath);
    if (holdsNul(fullPath)) throw stdext::exception(nulError("unable to open file", fullPath));
    PHYSFS_File* file = PHYSFS_openRead(fullPath.c_str());
    if (!file) throw stdext::exception("unable to open file '{}': {}", fullPath, physfsError());

    const PHYSFS_sint64 length = PHYSFS_fileLength(file);
    // PhysFS reports an unknown length as -1. Anything above 2147483647 bytes is refused before
    // the buffer is allocated.
    if (length < 0 || length > std::numeric_limits<int32_t>::max()) {
        // The message has to be read before the file is closed, since closing may change the last
        // error.
        const std::string error = length < 0 ? physfsError() : std::string("file too large");
        PHYSFS_close(file);
        throw stdext::exception("unable to read file '{}': {}", fullPath, error);
    }

    std::string buffer(static_cast<size_t>(length), '\0');
    const PHYSFS_sint64 read = PHYSFS_readBytes(file, buffer.data(), static_cast<PHYSFS_uint64>(length));
    if (read < 0) {
        const std::string error = physfsError();
        PHYSFS_close(file);
        throw stdext::exception("unable to read file '{}': {}", fullPath, error);
    }
    PHYSFS_close(file);
    // A file that shrank since its length was read gives what it holds, not zeros in place of the rest.
    buffer.resize(static_cast<size_t>(read));
    return buffer;
}

void ResourceManager::readFileStream(const std::string& fileName, std::iostream& out)
{
    const std::string buffer = readFileContents(fileName);
    if (buffer.empty()) {
        // An empty file leaves the stream at its end, so a caller that reads until the end stops
        // at once.
        out.clear(std::ios::eofbit);
        return;
    }
    // A stream still marked failed or at its end would ignore the write. The data goes in at the
    // current write position and older content is not removed, so the stream should be empty; the
    // seek afterwards lets the caller read from the start.
    out.clear(std::ios::goodbit);
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    out.seekg(0, std::ios::beg);
}

std::string ResourceManager::readFileContentsFromWorkDir(const std::string& fileName) const
{
    const std::string relative = safeRelativePath(fileName);
    // The empty result also stands for a name that holds a NUL or climbs out of the work
    // directory, so such names end in this exception.
    if (relative.empty()) throw stdext::exception("invalid workdir file path '{}'", fileName);

    const std::string fullPath = (fs::path(m_workDir) / relative).string();
    std::ifstream in(fullPath, std::ios::binary);
    if (!in) throw stdext::exception("unable to open workdir file '{}'", fullPath);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- writes

bool ResourceManager::createWriteDirFolders(const std::string& relativeFile)
{
    // Only the folders are made, from the top down: "a/b/c.txt" has the parent "a/b", so "a" is
    // handled first and then "a/b". A file name without a folder needs nothing.
    const std::string parent = fs::path(relativeFile).parent_path().generic_string();
    if (parent.empty()) return true;

    const char* writeDirText = PHYSFS_getWriteDir();
    const fs::path writeDir = writeDirText ? fs::path(writeDirText) : fs::path();

    std::string accumulated;
    size_t start = 0;
    // The comparison includes the size so that the last part is handled too. For "a/b", start goes
    // 0, 2, 4, and 4 is past the size of 3, which ends the loop.
    while (start <= parent.size()) {
        size_t end = parent.find('/', start);
        if (end == std::string::npos) end = parent.size();
        const std::string_view part = std::string_view(parent).substr(start, end - start);
        // Advanced before the checks below, because they continue the loop and would otherwise see
        // the same part again.
        start = end + 1;
        if (part.empty() || part == ".") continue;

        if (!accumulated.empty()) accumulated += '/';
        accumulated += part;

        // The folder must exist in the write directory itself: one that only the
        // search path holds does not take the file.
        if (writeDirText) {
            std::error_code ec;
            // Passing the error code selects the overload that does not throw; a missing folder
            // then simply counts as neither a directory nor an existing file and is created below.
            const fs::file_status status = fs::status(writeDir / accumulated, ec);
            if (fs::is_directory(status)) continue;
            if (fs::exists(status)) {
                g_logger.error("Unable to create directory '{}': path is a file", accumulated);
                return false;
            }
        }
        if (!PHYSFS_mkdir(accumulated.c_str())) {
            g_logger.error("Unable to create directory '{}': {}", accumulated, physfsError());
            return false;
        }
    }
    return true;
}

bool ResourceManager::writeFileBuffer(const std::string& fileName, const uint8_t* data, uint32_t size, bool createDirectory)
{
    if (holdsNul(fileName)) {
        g_logger.error("{}", nulError("Unable to write file", fileName));
        return false;
    }
    const std::string path = toWritePath(fileName);
    // Without createDirectory, the target's folder must already exist in the write directory, or
    // opening the temporary file fails.
    if (createDirectory && !createWriteDirFolders(path)) return false;

    // Written beside the target and renamed over it: an interrupted write never
    // leaves a truncated file behind.
    const std::string tempPath = atomicfile::temporaryPathFor(path);
    PHYSFS_File* file = PHYSFS_openWrite(tempPath.c_str());
    if (!file) {
        g_logger.error("Unable to write file '{}': {}", fileName, physfsError());
        return false;
    }

    // With size 0 nothing is written and data may be null; the result is an empty file.
    const PHYSFS_sint64 written = size ? PHYSFS_writeBytes(file, data, size) : 0;
    std::string error;
    if (written != static_cast<PHYSFS_sint64>(size)) error = physfsError();
    // PhysFS may still have buffered data to write when it closes, so a failed close is a failed
    // write. The first error is kept, as it is nearer to the cause.
    if (!PHYSFS_close(file) && error.empty()) error = physfsError();
    if (!error.empty()) {
        // The target has not been touched yet, so dropping the temporary file leaves its former
        // contents in place.
        atomicfile::discardInWriteDir(tempPath);
        g_logger.error("Unable to write file '{}': {}", fileName, error);
        return false;
    }

    if (!atomicfile::replaceInWriteDir(tempPath, path, error)) {
        g_logger.error("Unable to write file '{}': {}", fileName, error);
        return false;
    }
    return true;
}

bool ResourceManager::writeFileStream(const std::string& fileName, std::iostream& in)
{
    // A stream read to its end reports position -1 and refuses to seek until its flags are
    // cleared. The whole stream is written whatever its current position, which is put back
    // afterwards.
    in.clear();
    const std::streampos oldPos = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(0, std::ios::beg);
    const size_t size = end > 0 ? static_cast<size_t>(end) : 0;
    if (size > std::numeric_limits<uint32_t>::max()) {
        g_logger.error("Unable to write file '{}': stream too large", fileName);
        in.seekg(oldPos, std::ios::beg);
        return false;
    }
    std::vector<uint8_t> buffer(size);
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(size));
    const bool ok = writeFileBuffer(fileName, buffer.data(), static_cast<uint32_t>(size));
    // A read that came up short would leave flags set that block the seek back.
    in.clear();
    in.seekg(oldPos, std::ios::beg);
    return ok;
}

bool ResourceManager::writeFileContents(const std::string& fileName, const std::string& data)
{
    // writeFileBuffer takes a 32-bit size. Without this check 4294967296 bytes would be cast to 0
    // and an empty file would be written.
    if (data.size() > std::numeric_limits<uint32_t>::max()) {
        g_logger.error("Unable to write file '{}': content too large", fileName);
        return false;
    }
    return writeFileBuffer(fileName, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
}

FileStreamPtr ResourceManager::openFile(const std::string& fileName)
{
    // Goes straight to the mounts; unlike readFileContents, it does not look among the downloads
    // in memory.
    const std::string fullPath = resolvePath(fileName);
    if (holdsNul(fullPath)) throw stdext::exception(nulError("unable to open file", fullPath));
    PHYSFS_File* file = PHYSFS_openRead(fullPath.c_str());
    if (!file) throw stdext::exception("unable to open file '{}': {}", fullPath, physfsError());
    return std::make_shared<FileStream>(fullPath, file, false);
}

FileStreamPtr ResourceManager::appendFile(const std::string& fileName)
{
    if (holdsNul(fileName)) throw stdext::exception(nulError("failed to append file", fileName));
    // Data is added to the file in place, with no temporary copy, and the name is taken relative
    // to the write directory without going through resolvePath.
    PHYSFS_File* file = PHYSFS_openAppend(fileName.c_str());
    if (!file) throw stdext::exception("failed to append file '{}': {}", fileName, physfsError());
    return std::make_shared<FileStream>(fileName, file, true);
}

FileStreamPtr ResourceManager::createFile(const std::string& fileName)
{
    // The stream fills a temporary file that replaces the target when it is closed.
    if (holdsNul(fileName)) throw stdext::exception(nulError("failed to create file", fileName));
    const std::string path = toWritePath(fileName);
    const std::string tempPath = atomicfile::temporaryPathFor(path);
    PHYSFS_File* file = PHYSFS_openWrite(tempPath.c_str());
    if (!file) throw stdext::exception("failed to create file '{}': {}", fileName, physfsError());
    auto stream = std::make_shared<FileStream>(fileName, file, true);
    // Gives the stream both names, so that closing it can put the finished file in place of the
    // target.
    stream->setReplaceTarget(tempPath, path);
    return stream;
}

bool ResourceManager::deleteFile(const std::string& fileName)
{
    if (holdsNul(fileName)) return false;
    // PhysFS deletes only inside the write directory. A relative name gets the running script's
    // folder put before it, unlike the names given to the write methods.
    return PHYSFS_delete(resolvePath(fileName).c_str()) != 0;
}

bool ResourceManager::makeDir(const std::string& directory)
{
    if (holdsNul(directory)) return false;
    // Missing parent folders are created as well, all of them below the write directory.
    return PHYSFS_mkdir(directory.c_str()) != 0;
}

// ---------------------------------------------------------------- listings

std::list<std::string> ResourceManager::listDirectoryFiles(const std::string& directoryPath, bool fullPath, bool raw, bool recursive)
{
    std::list<std::string> files;
    // raw takes the path as given, without adding the running script's folder.
    const std::string path = raw ? directoryPath : resolvePath(directoryPath);
    if (holdsNul(path)) return files;

    // PhysFS merges the contents of all mounts that hold this folder and gives each name once.
    char** names = PHYSFS_enumerateFiles(path.c_str());
    if (!names) return files;

    for (char** name = names; *name; ++name) {
        std::string entry = *name;
        // The root already ends in "/": "/" and "a" give "/a", while "/mods" and "a" give
        // "/mods/a".
        if (fullPath) entry = path == "/" ? path + entry : path + "/" + entry;

        if (recursive && directoryExists("/" + entry)) {
            files.splice(files.end(), listDirectoryFiles(entry, fullPath, raw, true));
            continue;
        }
        files.push_back(std::move(entry));
    }
    PHYSFS_freeList(names);

    // PhysFS promises no useful order. searchAndAddPackages depends on this sort for the priority
    // of packages.
    files.sort();
    return files;
}

void ResourceManager::collectDirectoryFiles(
    const std::string& path, bool filenameOnly, bool recursive, std::vector<std::string>& out, std::set<fs::path>& visited)
{
    // Walking has a side effect: each folder visited is mounted at the front of the search path,
    // so its files can then be opened by their bare names.
    addSearchPath(path, true);
    // Works on disk paths, and the order of entries is unspecified, so the result is not sorted.
    // The iterator throws when the path is not a readable directory. Without recursive, subfolders
    // are listed like files.
    for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
        if (recursive && entry.is_directory()) {
            // Symbolic links are followed; a folder already walked is not walked again.
            std::error_code ec;
            const fs::path canonical = fs::canonical(entry.path(), ec);
            // A folder whose canonical path cannot be determined is still walked; it just cannot
            // be remembered as visited.
            if (ec || visited.insert(canonical).second) collectDirectoryFiles(entry.path().string(), filenameOnly, recursive, out, visited);
            continue;
        }
        out.push_back(filenameOnly ? entry.path().filename().string() : entry.path().string());
    }
}

std::vector<std::string> ResourceManager::getDirectoryFiles(const std::string& path, bool filenameOnly, bool recursive)
{
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::exists(path, ec)) return files;
    std::set<fs::path> visited;
    // The starting folder counts as visited too, so a link inside it that points back to it is not
    // followed into a second walk.
    if (const fs::path canonical = fs::canonical(path, ec); !ec) visited.insert(canonical);
    collectDirectoryFiles(path, filenameOnly, recursive, files, visited);
    return files;
}

// ---------------------------------------------------------------- names

std::string ResourceManager::getRealPath(const std::string& path)
{
    return getRealDir(path) + "/" + path;
}

bool ResourceManager::isFileType(const std::string& filename, const std::string& type) const
{
    // The dot is part of the match and case matters: for "png", "a.png" matches, while "apng" and
    // "a.PNG" do not.
    return filename.ends_with("." + type);
}

std::string ResourceManager::guessFilePath(const std::string& filename, const std::string& type) const
{
    // Another extension is kept, not replaced: "a.txt" with the type "png" gives "a.txt.png".
    return isFileType(filename, type) ? filename : filename + "." + type;
}

std::string ResourceManager::getFileName(const std::string& path) const
{
    // A path that ends in "/" has an empty file name, so "maps/" gives "".
    return fs::path(path).filename().string();
}

int64_t ResourceManager::getFileTime(const std::string& filename)
{
    return g_platform.getFileModificationTime(getRealPath(filename));
}

// ---------------------------------------------------------------- downloads

std::shared_ptr<const std::string> ResourceManager::getDownload(std::string_view name) const
{
    const HttpResultPtr download = g_http.getFile(name);
    if (!download) return nullptr;
    // The pointer refers to the response text but shares ownership of the whole record. The body
    // is not copied and stays valid for the caller even after the HTTP client lets go of the
    // record.
    return std::shared_ptr<const std::string>(download, &download->response);
}
