/*
 * Gives a named binary file one interface over two modes: direct access through a PhysFS handle,
 * or access to the memory buffer m_data at position m_pos. The typed getters and adders go through
 * readCached() and writeCached(), which choose the mode by m_caching and use little-endian order
 * in both. cache() loads a readable file and closes its handle, whereas a writeable stream keeps
 * the handle and copies its buffer there in flush(). close() does not write the buffer, so cached
 * writes need a flush() first. With a replace target set, closing also moves the temporary file
 * over the final one.
 */
#include "resources/filestream.h"

#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>
#include <utility>

#include <physfs.h>

#include "resources/atomicfile.h"
#include "resources/binarytree.h"
#include "runtime/exception.h"
#include "runtime/logger.h"

namespace {

// getString() refuses this length and above, so 8191 bytes is the longest string it reads.
constexpr uint16_t MaxStringLength = 8192;

// Picks the PhysFS call for the type; the last branch serves the one-byte types. The 64-bit
// pointers are cast because uint64_t and PHYSFS_uint64 can be distinct types of the same size.
template<typename T> bool physfsReadLE(PHYSFS_File* file, T& value)
{
    if constexpr (std::is_same_v<T, uint16_t>)
        return PHYSFS_readULE16(file, &value) != 0;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return PHYSFS_readULE32(file, &value) != 0;
    else if constexpr (std::is_same_v<T, uint64_t>)
        return PHYSFS_readULE64(file, reinterpret_cast<PHYSFS_uint64*>(&value)) != 0;
    else if constexpr (std::is_same_v<T, int16_t>)
        return PHYSFS_readSLE16(file, &value) != 0;
    else if constexpr (std::is_same_v<T, int32_t>)
        return PHYSFS_readSLE32(file, &value) != 0;
    else if constexpr (std::is_same_v<T, int64_t>)
        return PHYSFS_readSLE64(file, reinterpret_cast<PHYSFS_sint64*>(&value)) != 0;
    else
        return PHYSFS_readBytes(file, &value, 1) == 1;
}

template<typename T> bool physfsWriteLE(PHYSFS_File* file, T value)
{
    if constexpr (std::is_same_v<T, uint16_t>)
        return PHYSFS_writeULE16(file, value) != 0;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return PHYSFS_writeULE32(file, value) != 0;
    else if constexpr (std::is_same_v<T, uint64_t>)
        return PHYSFS_writeULE64(file, value) != 0;
    else if constexpr (std::is_same_v<T, int16_t>)
        return PHYSFS_writeSLE16(file, value) != 0;
    else if constexpr (std::is_same_v<T, int32_t>)
        return PHYSFS_writeSLE32(file, value) != 0;
    else if constexpr (std::is_same_v<T, int64_t>)
        return PHYSFS_writeSLE64(file, value) != 0;
    else
        return PHYSFS_writeBytes(file, &value, 1) == 1;
}

} // namespace

// Counting the exceptions already in flight lets the destructor tell a new failure from one that
// was unwinding when the stream was opened.
FileStream::FileStream(std::string name, PHYSFS_File* fileHandle, bool writeable)
    : m_name(std::move(name))
    , m_fileHandle(fileHandle)
    , m_writeable(writeable)
    , m_uncaughtAtOpen(std::uncaught_exceptions())
{
}

// Works on its own copy of the data and is in caching mode from the start, without a handle.
FileStream::FileStream(std::string name, std::string_view data)
    : m_data(data.begin(), data.end())
    , m_name(std::move(name))
    , m_caching(true)
    , m_uncaughtAtOpen(std::uncaught_exceptions())
{
}

// Also after the application's terminate: a created file whose handle is left open would never replace
// its target (the save would be lost); once the file system is shut down the handle is left alone.
FileStream::~FileStream()
{
    // A stream dropped while an exception unwinds holds an unfinished file: its
    // temporary file is thrown away instead of replacing the target.
    if (!m_tempPath.empty() && std::uncaught_exceptions() > m_uncaughtAtOpen) {
        discardTemporary();
        return;
    }
    // An exception leaving a destructor would end the program, so a failed close is logged here.
    // Callers that must know about it call close() themselves.
    try {
        close();
    } catch (const std::exception& e) {
        g_logger.error("{}", e.what());
    }
}

// A non-empty m_tempPath marks a replacement as pending. Both paths are relative to the PhysFS
// write directory, as atomicfile expects.
void FileStream::setReplaceTarget(std::string tempPath, std::string finalPath)
{
    m_tempPath = std::move(tempPath);
    m_finalPath = std::move(finalPath);
}

void FileStream::throwError(std::string_view message, bool withPhysfsError) const
{
    // The PhysFS error is fetched here, so no other PhysFS call should come between the failure
    // and this one.
    if (withPhysfsError) throw stdext::exception("in file '{}': {}: {}", m_name, message, physfsError());
    throw stdext::exception("in file '{}': {}", m_name, message);
}

void FileStream::requireHandle(std::string_view message) const
{
    if (!m_fileHandle) throw stdext::exception("in file '{}': {}: file is closed", m_name, message);
}

void FileStream::cache(bool)
{
    m_caching = true;
    // For a writeable stream the switch is all that happens: existing content is not loaded. A
    // stream without a handle has nothing to load.
    if (m_writeable || !m_fileHandle) return;

    // Remembered because loading rewinds the handle; reading then goes on in memory from the same
    // place.
    const PHYSFS_sint64 position = PHYSFS_tell(m_fileHandle);
    const PHYSFS_sint64 length = PHYSFS_fileLength(m_fileHandle);
    if (position < 0 || length < 0 || length > std::numeric_limits<int32_t>::max() || !PHYSFS_seek(m_fileHandle, 0))
        throwError("unable to read file data", true);

    m_data.resize(static_cast<size_t>(length));
    const PHYSFS_sint64 read = PHYSFS_readBytes(m_fileHandle, m_data.data(), static_cast<PHYSFS_uint64>(length));
    if (read < 0) throwError("unable to read file data", true);
    // A file that shrank since its length was read holds what was read, not zeros read back as data.
    m_data.resize(static_cast<size_t>(read));
    m_pos = static_cast<uint32_t>(position);

    // The buffer now holds the whole content, so later reads need no handle.
    PHYSFS_close(m_fileHandle);
    m_fileHandle = nullptr;
}

void FileStream::closeHandle()
{
    // After PhysFS has shut down its handles must not be touched, so this does nothing then.
    if (!m_fileHandle || !PHYSFS_isInit()) return;
    if (!PHYSFS_close(m_fileHandle)) {
        // The handle stays open; the unfinished temporary file must not replace the target.
        discardTemporary();
        throwError("close failed", true);
    }
    // Cleared before the replacement, so that a failing rename cannot lead to a second close of
    // the same handle.
    m_fileHandle = nullptr;

    if (!m_tempPath.empty()) {
        std::string error;
        // Emptying m_tempPath first means the replacement is tried once; the destructor's close()
        // will not repeat it after a failure.
        const std::string tempPath = std::exchange(m_tempPath, {});
        if (!atomicfile::replaceInWriteDir(tempPath, m_finalPath, error)) throwError(fmt::format("close failed: {}", error));
    }
}

void FileStream::discardTemporary()
{
    if (m_tempPath.empty() || !PHYSFS_isInit()) return;
    // The handle is closed before the file is deleted, and it is kept if PhysFS refuses to close
    // it.
    if (m_fileHandle && PHYSFS_close(m_fileHandle)) m_fileHandle = nullptr;
    atomicfile::discardInWriteDir(std::exchange(m_tempPath, {}));
}

void FileStream::close()
{
    // If this throws, the buffer and position stay as they were. A second close() finds no handle
    // and does no harm.
    closeHandle();
    m_data.clear();
    m_pos = 0;
}

void FileStream::flush()
{
    if (!m_writeable) throwError("filestream is not writeable");
    if (!m_fileHandle) return;

    if (m_caching) {
        // Each flush writes the whole buffer from offset 0, so repeated calls overwrite the same
        // bytes instead of appending. m_pos is left alone.
        if (!PHYSFS_seek(m_fileHandle, 0)) throwError("flush seek failed", true);
        const PHYSFS_sint64 written = m_data.empty() ? 0 : PHYSFS_writeBytes(m_fileHandle, m_data.data(), m_data.size());
        if (written != static_cast<PHYSFS_sint64>(m_data.size())) throwError("flush write failed", true);
    }

    if (!PHYSFS_flush(m_fileHandle)) throwError("flush failed", true);
}

int FileStream::read(void* buffer, uint32_t size, uint32_t count)
{
    if (!m_caching) {
        requireHandle("read failed");
        const uint64_t bytes = static_cast<uint64_t>(size) * count;
        const PHYSFS_sint64 read = PHYSFS_readBytes(m_fileHandle, buffer, bytes);
        if (read < 0) throwError("read failed", true);
        return static_cast<int>(read);
    }

    uint32_t records = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    // Copies whole records: with size 4, count 3 and 10 bytes left it returns 2 and leaves 2 bytes
    // unread. A size of 0 counts records without moving.
    while (records < count && static_cast<uint64_t>(m_pos) + size <= m_data.size()) {
        if (size) {
            std::memcpy(out, m_data.data() + m_pos, size);
            out += size;
            m_pos += size;
        }
        ++records;
    }
    return static_cast<int>(records);
}

void FileStream::write(const void* buffer, uint32_t count)
{
    if (!m_caching) {
        requireHandle("write failed");
        if (PHYSFS_writeBytes(m_fileHandle, buffer, count) != static_cast<PHYSFS_sint64>(count)) throwError("write failed", true);
        return;
    }

    // At position 2 in a 5-byte buffer, writing 4 bytes gives end 6 and grows the buffer by one; a
    // write ending inside the buffer keeps the bytes behind it.
    const uint64_t end = static_cast<uint64_t>(m_pos) + count;
    if (end > std::numeric_limits<uint32_t>::max()) throwError("write failed");
    if (m_data.size() < end) m_data.resize(end);
    if (count) std::memcpy(m_data.data() + m_pos, buffer, count);
    m_pos = static_cast<uint32_t>(end);
}

void FileStream::seek(uint32_t pos)
{
    if (!m_caching) {
        requireHandle("seek failed");
        if (!PHYSFS_seek(m_fileHandle, pos)) throwError("seek failed", true);
        return;
    }
    // Seeking to the exact end is allowed, so that writes can continue there; the cached position
    // cannot be placed beyond it.
    if (pos > m_data.size()) throwError("seek failed");
    m_pos = pos;
}

void FileStream::skip(uint32_t count)
{
    if (!m_caching) {
        requireHandle("seek failed");
        const PHYSFS_sint64 position = PHYSFS_tell(m_fileHandle);
        // PhysFS seeks to absolute offsets, so the current position is added first, in 64 bits.
        if (position < 0 || !PHYSFS_seek(m_fileHandle, static_cast<PHYSFS_uint64>(position) + count)) throwError("seek failed", true);
        return;
    }
    if (static_cast<uint64_t>(m_pos) + count > m_data.size()) throwError("seek failed");
    m_pos += count;
}

uint32_t FileStream::tell()
{
    if (!m_caching) {
        requireHandle("tell failed");
        return static_cast<uint32_t>(PHYSFS_tell(m_fileHandle));
    }
    return m_pos;
}

uint32_t FileStream::size()
{
    if (!m_caching) {
        requireHandle("size failed");
        return static_cast<uint32_t>(PHYSFS_fileLength(m_fileHandle));
    }
    return static_cast<uint32_t>(m_data.size());
}

bool FileStream::eof()
{
    if (!m_caching) {
        requireHandle("eof failed");
        return PHYSFS_eof(m_fileHandle) != 0;
    }
    // The comparison also covers a position beyond the data, which cache() can leave when the file
    // shrank while being loaded.
    return m_pos >= m_data.size();
}

template<typename T> T FileStream::readCached(std::string_view what)
{
    if (!m_caching) {
        requireHandle(what);
        T value {};
        if (!physfsReadLE(m_fileHandle, value)) throwError(what, true);
        return value;
    }
    // Checked before any byte is taken, so a failed cached read leaves the position unchanged.
    if (static_cast<uint64_t>(m_pos) + sizeof(T) > m_data.size()) throwError(what);
    // Built as unsigned so that no sign bits spread while shifting: FE FF read as int16_t becomes
    // 0xFFFE, then -2.
    std::make_unsigned_t<T> raw = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        raw |= static_cast<std::make_unsigned_t<T>>(static_cast<std::make_unsigned_t<T>>(m_data[m_pos + i]) << (8 * i));
    m_pos += sizeof(T);
    return static_cast<T>(raw);
}

template<typename T> void FileStream::writeCached(T value)
{
    if (!m_caching) {
        requireHandle("write failed");
        if (!physfsWriteLE(m_fileHandle, value)) throwError("write failed", true);
        return;
    }
    if constexpr (sizeof(T) == 1) {
        // Single bytes are appended, wherever the position is.
        m_data.push_back(static_cast<uint8_t>(value));
        ++m_pos;
    } else {
        // Wider values overwrite at the current position and grow the buffer just as far as
        // needed; the 32-bit limit keeps m_pos from wrapping.
        const uint64_t end = static_cast<uint64_t>(m_pos) + sizeof(T);
        if (end > std::numeric_limits<uint32_t>::max()) throwError("write failed");
        if (m_data.size() < end) m_data.resize(end);
        const auto raw = static_cast<std::make_unsigned_t<T>>(value);
        for (size_t i = 0; i < sizeof(T); ++i)
            m_data[m_pos + i] = static_cast<uint8_t>(raw >> (8 * i));
        m_pos = static_cast<uint32_t>(end);
    }
}

uint8_t FileStream::getU8()
{
    return readCached<uint8_t>("read failed");
}
uint16_t FileStream::getU16()
{
    return readCached<uint16_t>("read failed");
}
uint32_t FileStream::getU32()
{
    return readCached<uint32_t>("read failed");
}
uint64_t FileStream::getU64()
{
    return readCached<uint64_t>("read failed");
}
int8_t FileStream::get8()
{
    return readCached<int8_t>("read failed");
}
int16_t FileStream::get16()
{
    return readCached<int16_t>("read failed");
}
int32_t FileStream::get32()
{
    return readCached<int32_t>("read failed");
}
int64_t FileStream::get64()
{
    return readCached<int64_t>("read failed");
}

std::string FileStream::getString()
{
    // Used in caching mode to step back to before the length when the string is refused, so the
    // caller finds the position unchanged.
    const uint32_t start = m_pos;
    const uint16_t length = readCached<uint16_t>("read failed");
    if (length == 0) return {};

    if (length >= MaxStringLength) {
        if (m_caching) m_pos = start;
        throwError("[FileStream::getString] - Read failed because string is too big");
    }

    std::string text(length, '\0');
    if (m_caching) {
        // Checked against the buffer because the length comes from the file and may promise more
        // bytes than follow.
        if (static_cast<uint64_t>(m_pos) + length > m_data.size()) {
            m_pos = start;
            throwError("[FileStream::getString] - Read failed");
        }
        std::memcpy(text.data(), m_data.data() + m_pos, length);
        m_pos += length;
        return text;
    }

    // A short read counts as a failure, so no partly filled string is returned.
    if (PHYSFS_readBytes(m_fileHandle, text.data(), length) != static_cast<PHYSFS_sint64>(length)) throwError("read failed", true);
    return text;
}

void FileStream::addU8(uint8_t v)
{
    writeCached(v);
}
void FileStream::addU16(uint16_t v)
{
    writeCached(v);
}
void FileStream::addU32(uint32_t v)
{
    writeCached(v);
}
void FileStream::addU64(uint64_t v)
{
    writeCached(v);
}
void FileStream::add8(int8_t v)
{
    writeCached(v);
}
void FileStream::add16(int16_t v)
{
    writeCached(v);
}
void FileStream::add32(int32_t v)
{
    writeCached(v);
}
void FileStream::add64(int64_t v)
{
    writeCached(v);
}

void FileStream::addString(std::string_view v)
{
    // The length field holds 16 bits; a longer string would corrupt the file.
    if (v.size() > std::numeric_limits<uint16_t>::max()) throwError("too long string");
    // The text follows its length without a terminator: "ab" is stored as 02 00 61 62.
    addU16(static_cast<uint16_t>(v.size()));
    write(v.data(), static_cast<uint32_t>(v.size()));
}

BinaryTreePtr FileStream::getBinaryTree()
{
    // Consumes the root's marker, because the tree takes the position behind it as its start.
    const uint8_t byte = getU8();
    if (byte != BinaryTree::NodeStart) throwError(fmt::format("failed to read node start (getBinaryTree): {}", byte));
    // The tree shares ownership of this stream, which must therefore itself be held by a
    // shared_ptr.
    return std::make_shared<BinaryTree>(shared_from_this());
}

void FileStream::startNode(uint8_t type)
{
    addU8(BinaryTree::NodeStart);
    // The type is written unescaped, so it must be 252 or lower to read back as data and not as a
    // marker.
    addU8(type);
}

void FileStream::endNode()
{
    addU8(BinaryTree::NodeEnd);
}

std::string physfsError()
{
    // Fetching the code also resets it in PhysFS, so call this once per failure and keep the text.
    const char* text = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return text ? text : "unknown error";
}
