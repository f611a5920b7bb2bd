// The file side of self-update: checksums, downloads written or unpacked into the write
// directory, new executables, and the start of the newest executable at launch.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <lzma.h>
#include <physfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include "resources/resourceupdates.h"

#include "resources/atomicfile.h"
#include "resources/resourcemanager.h"
#include "runtime/crypt.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/platform.h"
#include "runtime/stdext_string.h"

namespace fs = std::filesystem;

namespace {

// Prefix that updateFiles puts in front of each confined file name. The ending slash is needed
// because the two are simply joined: "data/a.txt" is written to "actualizacion/data/a.txt".
constexpr std::string_view UpdateFolderPrefix = "actualizacion/";
// Buffer size for both lzmaDecode and extractArchive. Limits are checked once per chunk before the
// chunk is kept, so at most this many bytes are unpacked beyond a limit before the refusal.
constexpr size_t ChunkSize = 8192;
// Decoder memory: enough for any dictionary the encoders' presets use.
constexpr uint64_t LzmaMemoryLimit = 512ull * 1024 * 1024;

// Has to run before any path check: where a backslash is an ordinary character, "..\x" would count
// as one file name and its ".." would go unnoticed.
std::string slashed(std::string_view path)
{
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// Turns "/data/a.txt" into "data/a.txt", which confinedPath accepts; with the slash left on, it
// would be refused as absolute. A path made of slashes alone gives "".
std::string withoutLeadingSlashes(std::string path)
{
    const size_t first = path.find_first_not_of('/');
    return first == std::string::npos ? std::string() : path.substr(first);
}

// A relative path that stays below the folder it is joined to, in normal form; "" when
// the path is empty, absolute, names no file, or climbs out with "..".
std::string confinedPath(std::string_view path)
{
    if (path.empty()) return {};
    // Normalising first resolves inner "..", so one look at the start is enough: "a/../b" becomes
    // "b" and passes, while "a/../../b" becomes "../b" and is refused. The work is on the text
    // alone, so the path need not exist.
    const fs::path normal = fs::path(std::string(path)).lexically_normal();
    const std::string text = normal.generic_string();
    if (text.empty() || normal.has_root_directory() || text == "." || text == ".." || text.starts_with("../")) return {};
    return text;
}

// Lets callers name a download in several ways: "\downloads\map.bin", "/downloads/map.bin" and
// "map.bin" all look up the key "map.bin". The result is null when there is no such download, and
// callers test for that.
std::shared_ptr<const std::string> findDownload(const ResourceManager& resources, std::string_view name)
{
    std::string key = withoutLeadingSlashes(slashed(name));
    // 10 is the length of "downloads/". Just one such prefix is dropped, so
    // "downloads/downloads/a" looks up "downloads/a".
    if (key.size() >= 10 && key.starts_with("downloads/")) key.erase(0, 10);
    return resources.getDownload(key);
}

// A whole file of the virtual file system, opened as given; none when it cannot be read.
std::optional<std::string> readPhysfsFile(const std::string& path)
{
    PHYSFS_File* file = PHYSFS_openRead(path.c_str());
    if (!file) return std::nullopt;
    const PHYSFS_sint64 length = PHYSFS_fileLength(file);
    std::optional<std::string> result;
    // PhysFS reports -1 when the length cannot be determined, and that must not reach the cast to
    // size_t. A short read leaves the result unset, so a caller gets the whole file or nothing.
    if (length >= 0 && length <= std::numeric_limits<int32_t>::max()) {
        std::string buffer(static_cast<size_t>(length), '\0');
        if (PHYSFS_readBytes(file, buffer.data(), static_cast<PHYSFS_uint64>(length)) == length) result = std::move(buffer);
    }
    PHYSFS_close(file);
    return result;
}

// Where an archive entry goes below the target folder; "" to skip it.
std::string mapArchiveEntry(std::string_view entryName, std::string_view sourceFilter, bool strip)
{
    std::string name = slashed(entryName);
    // Without this, strip would remove the "./" as the first folder: "./pkg/a.txt" would give
    // "pkg/a.txt" instead of "a.txt".
    while (name.starts_with("./"))
        name.erase(0, 2);
    std::string filter = withoutLeadingSlashes(slashed(sourceFilter));
    // A filter without extension names a folder, one with an extension a file.
    if (!filter.empty() && fs::path(filter).extension().empty() && !filter.ends_with('/')) filter += '/';

    std::string relative;
    if (filter.empty()) {
        relative = name;
        if (strip) {
            const size_t slash = relative.find('/');
            // Drops only the top folder: "pkg/data/a.txt" becomes "data/a.txt". An entry with no
            // slash keeps its name, and the folder entry "pkg/" becomes "" and is skipped.
            if (slash != std::string::npos) relative.erase(0, slash + 1);
        }
    } else {
        size_t pos = name.find(filter);
        // The filter may match at any depth but only at the start of a path component. With
        // "data/", the match inside "olddata/x" is passed over, while "pkg/data/x" matches at 4.
        while (pos != std::string::npos && pos > 0 && name[pos - 1] != '/')
            pos = name.find(filter, pos + 1);
        if (pos == std::string::npos) return {};
        // For "pkg/data/a.txt" and the filter "data/", strip gives "a.txt"; without strip the
        // result keeps the matched folder, "data/a.txt". What stood before the match is dropped in
        // both cases.
        relative = strip ? name.substr(pos + filter.size()) : name.substr(pos);
    }

    std::string confined = confinedPath(relative);
    // Normalising keeps an ending slash, so this is how a folder entry is still recognised here.
    if (confined.ends_with('/')) return {};
    return confined;
}

// Runs a write operation with the work directory as the write directory, then puts the
// old write directory back and the work directory first on the search path.
bool inWorkDir(ResourceManager& resources, const std::function<bool()>& operation)
{
    // Has to be read before setWriteDir replaces it, since it is what gets restored below.
    const std::string previousWriteDir = resources.getWriteDir();
    const std::string workDir = resources.getWorkDir();
    // Nothing has changed yet when this fails, so there is nothing to put back and the operation
    // is not run.
    if (!resources.setWriteDir(workDir)) return false;
    const bool result = operation();
    // Restored whether or not the operation succeeded. With no earlier write directory, the work
    // directory stays the write directory.
    if (!previousWriteDir.empty()) resources.setWriteDir(previousWriteDir);
    resources.addSearchPath(workDir, true);
    return result;
}

// Writes an executable file through a temporary name in the same folder: the size written
// is checked, the data synced, the mode set to 0755, and only then is it renamed into place.
bool writeExecutable(const fs::path& target, std::string_view data, std::string& error)
{
    const std::string temp = atomicfile::temporaryPathFor(target.string());
    // O_EXCL makes the open fail if the temporary name is already taken, so another file is not
    // overwritten. Until the data is complete, the file is accessible to its owner only.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }

    size_t written = 0;
    // write() may take only part of the data, or be interrupted before taking any; the loop goes
    // on from the bytes already written. An empty download skips it and gives an empty file.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : std::string("nothing written");
            break;
        }
        written += static_cast<size_t>(n);
    }
    // From here on `error` also serves as the state: each step runs only while it is empty, and
    // the first failure is the one reported. The caller must therefore pass in an empty string.
    if (error.empty() && written != data.size()) error = fmt::format("{} of {} bytes written", written, data.size());
    // fchmod is used because the mode given to open() is reduced by the process umask, while this
    // one is set exactly.
    if (error.empty() && ::fchmod(fd, 0755) != 0) error = std::strerror(errno);
    if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
    // Closed after any failure too, so the descriptor does not leak; a close error counts only if
    // nothing failed earlier.
    if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);

    std::error_code ec;
    if (error.empty()) {
        struct stat st {};
        if (::stat(temp.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) != data.size())
            error = fmt::format("size on disk differs from the {} bytes written", data.size());
    }
    if (error.empty()) {
        // Both names are in the same folder, so the rename replaces the target in one step and
        // launchCorrect cannot meet a half-written program under the final name.
        fs::rename(temp, target, ec);
        if (ec) error = ec.message();
    }
    if (!error.empty()) {
        // Reuses `ec` only to keep remove() from throwing; the message in `error` has already been
        // taken.
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

// Name of the program without the "-<digits>" suffixes that updates add, lower-cased.
std::string updateBaseName(std::string stem)
{
    stdext::tolower(stem);
    // Loops because an update of an updated program carries several suffixes:
    // "Vantorel-1700000000-1700005000" gives "vantorel". A name ending in "-" or in a part with
    // other characters, such as "vantorel-notes", stops it.
    while (true) {
        const size_t dash = stem.rfind('-');
        if (dash == std::string::npos || dash + 1 == stem.size()) break;
        if (!std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dash) + 1, stem.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            break;
        stem.erase(dash);
    }
    return stem;
}

// Whether `file` is an update of the program: its base name, one or more "-<digits>", and
// the program's extension.
bool isUpdateOf(const fs::path& file, const std::string& baseName, const std::string& extension)
{
    // The extension is compared with its case, the stem without; `baseName` must already come from
    // updateBaseName, or the lower-cased comparison below could miss.
    if (file.extension().string() != extension) return false;
    std::string stem = file.stem().string();
    stdext::tolower(stem);
    // The dash test keeps "vantorel2-5" from counting as an update of "vantorel", and the last
    // test requires everything after the base name to be digit suffixes. The plain name itself is
    // not an update.
    return stem.size() > baseName.size() && stem.starts_with(baseName) && stem[baseName.size()] == '-'
        && updateBaseName(stem) == baseName;
}

} // namespace

namespace updates {

// Decodes chunk by chunk, so the limit is enforced on real output, not on a size the stream
// declares. After a failure `output` may hold the part decoded so far, and writeDownloadedFile
// returns without using it.
bool lzmaDecode(std::string_view input, std::string& output, uint64_t limit)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret ret = lzma_auto_decoder(&stream, LzmaMemoryLimit, 0);
    if (ret != LZMA_OK) {
        g_logger.error("Unable to initialize LZMA decoder: {}", static_cast<int>(ret));
        return false;
    }

    stream.next_in = reinterpret_cast<const uint8_t*>(input.data());
    stream.avail_in = input.size();
    output.clear();
    uint8_t buffer[ChunkSize];
    do {
        stream.next_out = buffer;
        stream.avail_out = sizeof(buffer);
        // The whole input is supplied at the start, hence LZMA_FINISH from the first call.
        // Truncated input then ends in an error once no progress is possible, so the loop cannot
        // run forever.
        ret = lzma_code(&stream, LZMA_FINISH);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END) {
            lzma_end(&stream);
            g_logger.error("LZMA decompression failed: {}", static_cast<int>(ret));
            return false;
        }
        const size_t produced = sizeof(buffer) - stream.avail_out;
        // Checked before the append, and also for the last chunk, which arrives together with
        // LZMA_STREAM_END. An output of exactly `limit` bytes is accepted.
        if (output.size() + produced > limit) {
            lzma_end(&stream);
            g_logger.error("LZMA decompression output exceeded limit ({} bytes)", limit);
            return false;
        }
        output.append(reinterpret_cast<const char*>(buffer), produced);
    } while (ret != LZMA_STREAM_END);
    lzma_end(&stream);
    return true;
}

bool extractArchive(ResourceManager& resources, std::string_view name, std::string_view data, std::string targetFolder,
    std::string_view sourceFilter, bool strip, uint64_t limit)
{
    targetFolder = withoutLeadingSlashes(slashed(targetFolder));
    if (!targetFolder.empty()) {
        // An empty target means the write directory itself and skips this check; any other must
        // stay below it. Testing here refuses a bad target before anything is unpacked.
        if (confinedPath(targetFolder).empty()) {
            g_logger.error("Invalid target folder '{}' for downloaded archive '{}'", targetFolder, name);
            return false;
        }
        if (!targetFolder.ends_with('/')) targetFolder += '/';
    }

    archive* reader = archive_read_new();
    if (!reader) {
        g_logger.error("Unable to initialize archive reader for '{}'", name);
        return false;
    }
    // Every error exit after this point goes through here so that the reader is freed. Files
    // written before the error stay on disk, although the result is false.
    const auto fail = [&] {
        archive_read_free(reader);
        return false;
    };

    archive_read_support_format_zip(reader);
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_support_filter_all(reader);
    // libarchive reads straight from this memory and does not copy it, so `data` must stay alive
    // until the reader is freed; extractDownloadedArchive holds the download for that long.
    if (archive_read_open_memory(reader, data.data(), data.size()) != ARCHIVE_OK) {
        g_logger.error("Unable to open downloaded archive '{}': {}", name, archive_error_string(reader) ? archive_error_string(reader) : "");
        return fail();
    }

    bool wroteFile = false;
    uint64_t totalSize = 0;
    std::string contents;
    char buffer[ChunkSize];
    while (true) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            g_logger.error("Unable to read archive '{}': {}", name, archive_error_string(reader) ? archive_error_string(reader) : "");
            return fail();
        }

        const char* utf8Name = archive_entry_pathname_utf8(entry);
        // The UTF-8 form is null when the stored name cannot be converted, and then the raw name
        // is used. With neither, the name is "" and the entry is skipped.
        const char* plainName = utf8Name ? utf8Name : archive_entry_pathname(entry);
        const std::string entryName = plainName ? plainName : "";
        const bool isFolder = entryName.ends_with('/') || entryName.ends_with('\\');
        const std::string relative = mapArchiveEntry(entryName, sourceFilter, strip);
        if (isFolder || relative.empty()) {
            archive_read_data_skip(reader);
            continue;
        }

        // An early refusal that saves unpacking. The size may be missing from the header, so the
        // bytes actually read are counted below as well.
        if (archive_entry_size_is_set(entry) && static_cast<uint64_t>(archive_entry_size(entry)) > limit) {
            g_logger.error("Archive entry '{}' from '{}' exceeds the size limit ({} bytes)", entryName, name, limit);
            return fail();
        }

        contents.clear();
        while (true) {
            const la_ssize_t n = archive_read_data(reader, buffer, sizeof(buffer));
            if (n < 0) {
                g_logger.error("Unable to read archive entry '{}' from '{}': {}", entryName, name,
                    archive_error_string(reader) ? archive_error_string(reader) : "");
                return fail();
            }
            if (n == 0) break;
            // The total below includes this entry's bytes, so it would stop the same data; this
            // test comes first so that the message names the entry when one file alone is too
            // large.
            if (contents.size() + static_cast<size_t>(n) > limit) {
                g_logger.error("Archive entry '{}' from '{}' exceeds the size limit ({} bytes)", entryName, name, limit);
                return fail();
            }
            // Counts only entries that are written, since skipped ones never reach this loop. With
            // a limit of 100, two files of 60 bytes each pass the entry test, but the second fails
            // here.
            if (totalSize + static_cast<uint64_t>(n) > limit) {
                g_logger.error("Downloaded archive '{}' exceeds the total size limit ({} bytes)", name, limit);
                return fail();
            }
            totalSize += static_cast<uint64_t>(n);
            contents.append(buffer, static_cast<size_t>(n));
        }

        if (!resources.writeFileBuffer(targetFolder + relative, reinterpret_cast<const uint8_t*>(contents.data()), static_cast<uint32_t>(contents.size()), true))
            return fail();
        wroteFile = true;
    }

    archive_read_free(reader);
    // An archive that was read without error but had no entry matching the filter gives false.
    return wroteFile;
}

} // namespace updates

// ---------------------------------------------------------------- checksums

std::string ResourceManager::fileChecksum(const std::string& path)
{
    // Kept for the life of the process: once a path has a checksum, later calls return it without
    // reading the file, even if its contents have changed since. filesChecksums does not use this
    // cache and reads every time.
    static std::unordered_map<std::string, std::string> cache;
    if (const auto it = cache.find(path); it != cache.end()) return it->second;

    const auto contents = readPhysfsFile(path);
    // A failed read is not cached, so a file that appears later is picked up by the next call.
    if (!contents) return {};
    std::string checksum = g_crypt.crc32(*contents, false);
    cache.emplace(path, checksum);
    return checksum;
}

std::unordered_map<std::string, std::string> ResourceManager::filesChecksums()
{
    std::unordered_map<std::string, std::string> checksums;
    for (const std::string& path : listDirectoryFiles("/", true, false, true)) {
        // Unreadable files are left out of the map rather than listed with an empty checksum.
        if (const auto contents = readPhysfsFile(path)) checksums[path] = g_crypt.crc32(*contents, false);
    }
    return checksums;
}

// An unreadable file yields "" and a debug line instead of an exception, so callers must test for
// "" before comparing.
std::string ResourceManager::fileSha256(const std::string& path)
{
    try {
        return g_crypt.sha256(readFileContents(path));
    } catch (const stdext::exception& e) {
        g_logger.debug("Unable to read '{}' for SHA-256: {}", path, e.what());
        return {};
    }
}

std::string ResourceManager::fileSha256InWorkDir(const std::string& path)
{
    try {
        return g_crypt.sha256(readFileContentsFromWorkDir(path));
    } catch (const stdext::exception& e) {
        g_logger.debug("Unable to read workdir file '{}' for SHA-256: {}", path, e.what());
        return {};
    }
}

std::string ResourceManager::selfChecksum()
{
    // Computed once and then reused. Failures return before it is set, so the next call tries
    // again.
    static std::string checksum;
    if (!checksum.empty()) return checksum;

    std::ifstream in(m_binaryPath, std::ios::binary);
    if (!in) return {};
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    checksum = g_crypt.crc32(contents, false);
    return checksum;
}

// ---------------------------------------------------------------- downloads

bool ResourceManager::writeDownloadedFile(const std::string& name, std::string target, bool decompress)
{
    // Holding the shared pointer keeps the bytes alive until the write is done, as `bytes` below
    // refers to them without a copy.
    const auto download = findDownload(*this, name);
    if (!download) {
        g_logger.error("Cannot find downloaded file '{}'", name);
        return false;
    }

    const std::string path = confinedPath(withoutLeadingSlashes(slashed(target)));
    if (path.empty()) {
        g_logger.error("Invalid target path '{}' for downloaded file '{}'", target, name);
        return false;
    }

    std::string decoded;
    // Decoding finishes in memory before the write begins, so a bad stream leaves an existing
    // target untouched.
    if (decompress && !updates::lzmaDecode(*download, decoded, MaxUpdateDataSize)) return false;
    const std::string& bytes = decompress ? decoded : *download;
    // The size is passed on as 32 bits; without this test a download of 4 GiB plus 10 bytes would
    // be cut to 10.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        g_logger.error("Downloaded file '{}' is too large", name);
        return false;
    }
    return writeFileBuffer(path, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), true);
}

bool ResourceManager::writeDownloadedFileToWorkDir(const std::string& name, std::string target, bool decompress)
{
    return inWorkDir(*this, [&] { return writeDownloadedFile(name, target, decompress); });
}

bool ResourceManager::extractDownloadedArchive(const std::string& name, std::string targetFolder, const std::string& sourceFilter, bool strip)
{
    const auto download = findDownload(*this, name);
    if (!download) {
        g_logger.error("Cannot find downloaded archive '{}'", name);
        return false;
    }
    if (download->empty()) {
        g_logger.error("Downloaded archive '{}' is empty", name);
        return false;
    }
    return updates::extractArchive(*this, name, *download, std::move(targetFolder), sourceFilter, strip, MaxUpdateDataSize);
}

bool ResourceManager::extractDownloadedArchiveToWorkDir(
    const std::string& name, std::string targetFolder, const std::string& sourceFilter, bool strip)
{
    return inWorkDir(*this, [&] { return extractDownloadedArchive(name, targetFolder, sourceFilter, strip); });
}

// Same as extractDownloadedArchive: the format is detected from the contents, so this accepts rar
// archives too.
bool ResourceManager::extractDownloadedZip(const std::string& name, std::string targetFolder, const std::string& sourceFilter, bool strip)
{
    return extractDownloadedArchive(name, std::move(targetFolder), sourceFilter, strip);
}

bool ResourceManager::writeFileContentsToWorkDir(const std::string& path, const std::string& data)
{
    // The path and size are checked before inWorkDir, so a refused call leaves the write directory
    // and the search path alone.
    const std::string relative = confinedPath(withoutLeadingSlashes(slashed(path)));
    if (relative.empty()) {
        g_logger.error("Invalid work directory path '{}'", path);
        return false;
    }
    if (data.size() > std::numeric_limits<uint32_t>::max()) {
        g_logger.error("Unable to write file '{}': content too large", path);
        return false;
    }
    return inWorkDir(*this, [&] {
        return writeFileBuffer(relative, reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()), true);
    });
}

// ---------------------------------------------------------------- client update

void ResourceManager::updateFiles(const std::set<std::string>& files)
{
    g_logger.info("Updating client, {} files", files.size());

    // One bad name, absent download or failed write is logged and the rest go on; mountUpdates()
    // runs afterwards in any case.
    for (const std::string& name : files) {
        if (name.empty()) continue;
        const std::string fileName = name.size() > 1 && name.front() == '/' ? name.substr(1) : name;

        const std::string relative = confinedPath(fileName);
        if (relative.empty()) {
            g_logger.error("Invalid update file name: {}", fileName);
            continue;
        }

        // Looked up under the name as given, less one leading slash, while the write uses the
        // normalised path: "./a.txt" is looked up as "./a.txt" but written as "a.txt".
        const auto download = getDownload(fileName);
        if (!download) {
            g_logger.error("Cannot find file: {} in downloads", fileName);
            continue;
        }
        if (download->size() > std::numeric_limits<uint32_t>::max()
            || !writeFileBuffer(std::string(UpdateFolderPrefix) + relative, reinterpret_cast<const uint8_t*>(download->data()),
                static_cast<uint32_t>(download->size()), true))
            g_logger.error("Cannot write file: {}", fileName);
    }

    mountUpdates();
}

void ResourceManager::updateExecutable(std::string fileName)
{
    if (fileName.size() <= 2) {
        g_logger.fatal("Invalid executable name");
        return;
    }
    if (fileName.front() == '/') fileName.erase(0, 1);

    const auto download = getDownload(fileName);
    if (!download) {
        g_logger.fatal("Cannot find executable: {} in downloads", fileName);
        return;
    }

    const fs::path binary(m_binaryPath);
    // The suffix is the Unix time, so "vantorel" becomes "vantorel-1700000000", the form
    // isUpdateOf recognises. Updating that copy adds a second suffix, which updateBaseName also
    // removes.
    const std::string newName = fmt::format("{}-{}{}", binary.stem().string(), static_cast<long long>(std::time(nullptr)), binary.extension().string());
    g_logger.info("Updating binary file: {}", newName);

    // Written straight into the work directory: the write directory and the search path stay as they are.
    std::string error;
    if (m_workDir.empty())
        error = "no work directory";
    else
        writeExecutable(fs::path(m_workDir) / newName, *download, error);
    if (!error.empty()) g_logger.fatal("Can't open {} for writing: {}", newName, error);
}

// Starts the most recently modified copy in the program's folder if it is not the running one,
// then deletes the others. True only when a newer copy was started. For example, with "vantorel"
// running and "vantorel-1" and "vantorel-2" each newer than the last, "vantorel-2" is started and
// the other two are removed.
bool ResourceManager::launchCorrect(const std::vector<std::string>& args)
{
    const fs::path binary = fs::path(m_binaryPath).lexically_normal();
    const fs::path folder = binary.parent_path();
    if (folder.empty()) return false;
    std::error_code ec;
    if (!fs::exists(folder, ec) || ec) return false;

    const std::string baseName = updateBaseName(binary.stem().string());
    const std::string extension = binary.extension().string();

    // Only the running program and its updates count ("<name>-<digits>" with its extension); another
    // file that merely shares the name before its first "-" ("vantorel-notes") is left alone.
    const auto isCandidate = [&](const fs::directory_entry& entry) {
        std::error_code typeError;
        if (entry.is_directory(typeError) || typeError) return false;
        return entry.path().lexically_normal() == binary || isUpdateOf(entry.path(), baseName, extension);
    };

    fs::path newest = binary;
    // The comparison uses modification times, not the digits in the names. If the running
    // program's time cannot be read, the minimum stands in, so a copy with a readable time wins.
    fs::file_time_type newestTime = fs::last_write_time(binary, ec);
    if (ec) newestTime = fs::file_time_type::min();

    std::vector<fs::path> copies;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isCandidate(*it)) continue;
        const fs::path path = it->path().lexically_normal();
        if (path != binary) copies.push_back(path);
        std::error_code timeError;
        const fs::file_time_type time = it->last_write_time(timeError);
        // Strictly later, so on equal times the running program stays the choice and no process is
        // started.
        if (!timeError && time > newestTime) {
            newest = path;
            newestTime = time;
        }
    }
    // A listing cut short may have missed the newest copy, so nothing is started or deleted on its
    // basis.
    if (ec) return false;

    const bool startNewest = newest != binary;
    if (startNewest) {
        // spawnProcess puts the program's own path first, so the running copy's path is left out of
        // the arguments: the new copy sees the command line the user gave. A copy that cannot be
        // started is logged and the running one goes on, and nothing is removed: ending here and
        // deleting the running copy would leave no program that starts.
        const std::vector<std::string> forwarded(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
        if (!g_platform.spawnProcess(newest.string(), forwarded)) {
            g_logger.error("Unable to start the updated executable '{}'", newest.string());
            return false;
        }
        // The running copy joins the removal list only after the new one has started.
        copies.push_back(binary);
    }

    // Also runs when the running program is the newest, which clears out older updates. A file
    // that cannot be removed is ignored and becomes a candidate again at the next launch.
    for (const fs::path& copy : copies) {
        if (copy == newest) continue;
        std::error_code removeError;
        fs::remove(copy, removeError);
    }
    return startNewest;
}

// ---------------------------------------------------------------- archives of scripts

std::string ResourceManager::createArchive(const std::unordered_map<std::string, std::string>&)
{
    return {};
}

std::unordered_map<std::string, std::string> ResourceManager::decompressArchive(std::string)
{
    return {};
}
