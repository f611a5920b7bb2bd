/*
 * Replaces whole files so that a reader sees either the old content or the new one. A writer fills
 * a file named by temporaryPathFor(), and renameSynced() then syncs it and renames it over the
 * target. The functions for the write directory resolve their paths against PhysFS's write
 * directory, while writeOsFile() does the whole sequence on an ordinary path. The process id
 * inside the temporary name lets removeStaleTemporaryFiles() recognise leftovers of processes that
 * have ended.
 */
#include "resources/atomicfile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <physfs.h>

namespace fs = std::filesystem;

namespace {

// Keeps names apart within one process; the process id keeps them apart between processes running
// at the same time.
std::atomic<uint64_t> g_tempCounter {0};

bool syncPath(const fs::path& path, bool directory)
{
    const int fd = ::open(path.c_str(), directory ? (O_RDONLY | O_DIRECTORY) : O_RDONLY);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool renameSynced(const fs::path& from, const fs::path& to, std::string& error)
{
    // The sync comes before the rename: otherwise a crash could leave the target's name on content
    // that never reached the disk.
    if (!syncPath(from, false)) {
        error = fmt::format("unable to sync '{}': {}", from.string(), std::strerror(errno));
        return false;
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        error = fmt::format("unable to rename '{}' to '{}': {}", from.string(), to.string(), ec.message());
        return false;
    }
    // The rename itself is durable once the folder is synced; a failure here loses nothing.
    const fs::path parent = to.has_parent_path() ? to.parent_path() : fs::path(".");
    syncPath(parent, true);
    return true;
}

// The writer's process id in a name made by temporaryPathFor ("<file>.<pid>.<n>.tmp"), or 0.
long writerOf(const std::string& name)
{
    // For "a.cfg.123.4.tmp" the stem is "a.cfg.123.4": the counter's digits start at index 10, the
    // id's at 6, and the result is 123.
    constexpr std::string_view suffix = ".tmp";
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return 0;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - suffix.size());
    const auto digitsBefore = [](std::string_view text, size_t end) {
        size_t begin = end;
        while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9')
            --begin;
        return begin;
    };
    const size_t counter = digitsBefore(stem, stem.size());
    if (counter == stem.size() || counter == 0 || stem[counter - 1] != '.') return 0;
    const size_t pid = digitsBefore(stem, counter - 1);
    // At least one character must precede the dot before the id, and nine digits at most keep the
    // number within stol's range.
    if (pid == counter - 1 || pid < 2 || stem[pid - 1] != '.' || counter - 1 - pid > 9) return 0;
    return std::stol(std::string(stem.substr(pid, counter - 1 - pid)));
}

bool processRuns(long pid)
{
    // Signal 0 delivers nothing and just tests for the process; EPERM means it exists but belongs
    // to another user. The id must be positive, as kill() treats 0 and negative values as groups.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

fs::path writeDirPath(const std::string& path)
{
    const char* writeDir = PHYSFS_getWriteDir();
    std::string_view relative = path;
    // Leading slashes must go: appending an absolute path with "/" would discard the write
    // directory.
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    return fs::path(writeDir ? writeDir : "") / fs::path(relative);
}

} // namespace

namespace atomicfile {

std::string temporaryPathFor(std::string_view path)
{
    // "save.dat" in process 123 gives "save.dat.123.0.tmp" at first. writerOf() parses this form,
    // so the two must change together.
    return fmt::format("{}.{}.{}.tmp", path, static_cast<long>(::getpid()), g_tempCounter.fetch_add(1));
}

bool replaceInWriteDir(const std::string& tempPath, const std::string& finalPath, std::string& error)
{
    if (!PHYSFS_getWriteDir()) {
        error = "no write directory";
        discardInWriteDir(tempPath);
        return false;
    }
    if (!renameSynced(writeDirPath(tempPath), writeDirPath(finalPath), error)) {
        discardInWriteDir(tempPath);
        return false;
    }
    return true;
}

void discardInWriteDir(const std::string& tempPath)
{
    // Without a write directory the path would resolve against the process's current folder.
    if (!PHYSFS_getWriteDir()) return;
    std::error_code ec;
    fs::remove(writeDirPath(tempPath), ec);
}

int removeStaleTemporaryFiles(const std::string& folder)
{
    int removed = 0;
    std::error_code ec;
    const long self = static_cast<long>(::getpid());
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const long pid = writerOf(it->path().filename().string());
        // This process's own files may still be in use, and so may those of any running process.
        if (pid <= 0 || pid == self || processRuns(pid)) continue;
        // A separate error code, so that a file that cannot be removed does not end the walk.
        std::error_code removeError;
        if (fs::remove(it->path(), removeError)) ++removed;
    }
    return removed;
}

bool writeOsFile(const std::string& path, std::string_view contents, std::string& error)
{
    const fs::path target(path);
    const fs::path temp(temporaryPathFor(path));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = fmt::format("unable to create '{}': {}", temp.string(), std::strerror(errno));
        return false;
    }
    struct stat existing
    {
    };
    // The rename puts a new file in the target's place, so the old permission bits are copied
    // first; a new target keeps those from open().
    if (::stat(target.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
    size_t written = 0;
    while (written < contents.size()) {
        // write() may take fewer bytes than asked, so the loop continues from what was accepted,
        // and a call interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = fmt::format("unable to write '{}': {}", temp.string(), std::strerror(errno));
            ::close(fd);
            std::error_code ec;
            fs::remove(temp, ec);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write at close, so this is checked before the target is
    // replaced.
    if (::close(fd) != 0) {
        error = fmt::format("unable to close '{}': {}", temp.string(), std::strerror(errno));
        std::error_code ec;
        fs::remove(temp, ec);
        return false;
    }
    if (!renameSynced(temp, target, error)) {
        std::error_code ec;
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace atomicfile
