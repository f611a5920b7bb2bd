#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "resources/declarations.h"

struct PHYSFS_File;

// Binary stream over one file of the virtual file system, or over a block of
// bytes held in memory. In cached mode the whole file sits in `m_data`.
class FileStream : public std::enable_shared_from_this<FileStream>
{
public:
    FileStream(std::string name, PHYSFS_File* fileHandle, bool writeable);
    FileStream(std::string name, std::string_view data);
    ~FileStream();

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Switches to cached mode; a read-only stream loads the whole file and releases its handle.
    void cache(bool unused = true);
    void close();
    void flush();

    // Direct mode answers bytes read, cached mode whole records copied.
    int read(void* buffer, uint32_t size, uint32_t count = 1);
    void write(const void* buffer, uint32_t count);
    void seek(uint32_t pos);
    void skip(uint32_t count);
    uint32_t tell();
    uint32_t size();
    bool eof();

    uint8_t getU8();
    uint16_t getU16();
    uint32_t getU32();
    uint64_t getU64();
    int8_t get8();
    int16_t get16();
    int32_t get32();
    int64_t get64();
    std::string getString();

    void addU8(uint8_t v);
    void addU16(uint16_t v);
    void addU32(uint32_t v);
    void addU64(uint64_t v);
    void add8(int8_t v);
    void add16(int16_t v);
    void add32(int32_t v);
    void add64(int64_t v);
    void addString(std::string_view v);

    BinaryTreePtr getBinaryTree();
    void startNode(uint8_t type);
    void endNode();

    const std::string& name() const { return m_name; }
    bool isWriteable() const { return m_writeable; }
    bool isCaching() const { return m_caching; }
    const std::vector<uint8_t>& data() const { return m_data; }

    // The handle writes a temporary file of the write directory; a successful close
    // moves it over `finalPath`, so the previous file survives an interrupted write.
    void setReplaceTarget(std::string tempPath, std::string finalPath);

    [[noreturn]] void throwError(std::string_view message, bool withPhysfsError = false) const;

private:
    template<typename T> T readCached(std::string_view what);
    template<typename T> void writeCached(T value);
    void requireHandle(std::string_view message) const;
    void closeHandle();
    void discardTemporary();

    std::vector<uint8_t> m_data;
    std::string m_name;
    PHYSFS_File* m_fileHandle {nullptr};
    uint32_t m_pos {0};
    bool m_writeable {false};
    bool m_caching {false};

    std::string m_tempPath;
    std::string m_finalPath;
    int m_uncaughtAtOpen {0};
};

// The file system library's message for its last error on this thread.
std::string physfsError();
