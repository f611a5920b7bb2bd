/*
 * Checks FileStream over bytes in memory and over files opened through g_resources, which are read
 * directly until cache() loads them. The expected values fix the byte layout, with little-endian
 * integers and a 16-bit length before each string, as well as the error texts and the position
 * after a failure. Tests on real files use a fixture that gives each of them a fresh write
 * directory and starts and stops g_resources around it.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "resources/filestream.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "runtime/exception.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// Length and content are separate so that a record can promise more than it holds: (5, 2) gives 05
// 00 'x' 'x'.
std::string stringRecord(uint16_t length, size_t present)
{
    std::string out = bytes({length & 0xFF, length >> 8});
    out.append(present, 'x');
    return out;
}

// Streams over real files: the write directory is a fresh temporary folder.
class FileStreamFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_resources.init(selfExecutable().c_str());
        // A fatal failure in SetUp() keeps the test body from running without a write directory.
        ASSERT_TRUE(g_resources.setWriteDir(m_dir.str()));
    }
    void TearDown() override { g_resources.terminate(); }

    TempDir m_dir;
};

} // namespace

TEST(FileStreamMemory, StringLengthLimits)
{
    FileStream ok("ok", stringRecord(8191, 8191));
    EXPECT_EQ(ok.getString().size(), 8191u);

    // All 8192 bytes are present, so it is the limit of 8191 that refuses the string. Afterwards
    // the position is back before the length prefix.
    FileStream big("big", stringRecord(8192, 8192));
    EXPECT_EQ(errorOf([&] { big.getString(); }), "in file 'big': [FileStream::getString] - Read failed because string is too big");
    EXPECT_EQ(big.tell(), 0u);

    FileStream empty("empty", bytes({0, 0}));
    EXPECT_EQ(empty.getString(), "");

    FileStream shortString("short", stringRecord(5, 2));
    EXPECT_EQ(errorOf([&] { shortString.getString(); }), "in file 'short': [FileStream::getString] - Read failed");
    EXPECT_EQ(shortString.tell(), 0u);
}

TEST(FileStreamMemory, ReadCountsWholeRecords)
{
    FileStream stream("ten", std::string(10, 'a'));
    char buffer[12] {};
    // Ten bytes hold two whole 4-byte records, so 2 is returned and the position stops at 8,
    // leaving the last two bytes unread.
    EXPECT_EQ(stream.read(buffer, 4, 3), 2);
    EXPECT_EQ(stream.tell(), 8u);
}

TEST(FileStreamMemory, BoundsErrorsKeepPosition)
{
    FileStream stream("f.bin", bytes({1, 2, 3, 4, 5}));
    stream.seek(3);
    stream.skip(2);
    EXPECT_TRUE(stream.eof());
    stream.seek(5);
    EXPECT_TRUE(stream.eof());
    // Position 5 is the end and is allowed; 6 is the first one refused.
    EXPECT_EQ(errorOf([&] { stream.seek(6); }), "in file 'f.bin': seek failed");
    EXPECT_EQ(errorOf([&] { stream.skip(1); }), "in file 'f.bin': seek failed");
    EXPECT_EQ(stream.tell(), 5u);

    stream.seek(2);
    // Three bytes remain and four are needed. None is consumed, so the next getU16() reads 3 and 4
    // as 0x0403.
    EXPECT_EQ(errorOf([&] { stream.getU32(); }), "in file 'f.bin': read failed");
    EXPECT_EQ(stream.tell(), 2u);
    EXPECT_EQ(stream.getU16(), 0x0403);
}

TEST(FileStreamMemory, IntegersAreLittleEndianAndSignExtend)
{
    // Read in turn as FF, then FE FF, then 01 02 03 04, then F0 followed by seven FF bytes, which
    // is -16 in 64 bits.
    FileStream stream("ints", bytes({0xFF, 0xFE, 0xFF, 0x01, 0x02, 0x03, 0x04, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(stream.get8(), -1);
    EXPECT_EQ(stream.get16(), -2);
    EXPECT_EQ(stream.getU32(), 0x0403'0201u);
    EXPECT_EQ(stream.get64(), -16);
}

TEST(FileStreamMemory, ByteWritersAppendWhileWiderWritersOverwrite)
{
    FileStream stream("w", bytes({1, 2, 3, 4}));
    stream.seek(0);
    // Goes to the end although the position is 0, while addU16() below replaces the first two
    // bytes. Code that seeks back to patch a value has to respect this difference.
    stream.addU8(9);
    EXPECT_EQ(stream.data(), (std::vector<uint8_t> {1, 2, 3, 4, 9}));
    stream.seek(0);
    stream.addU16(0xBBAA);
    EXPECT_EQ(stream.data(), (std::vector<uint8_t> {0xAA, 0xBB, 3, 4, 9}));
}

TEST(FileStreamMemory, RefusesWhatCannotBeDone)
{
    FileStream stream("ro", bytes({1}));
    EXPECT_EQ(errorOf([&] { stream.flush(); }), "in file 'ro': filestream is not writeable");
    // 70000 does not fit the 16-bit length. The check comes before any write, so the stream keeps
    // its single byte.
    EXPECT_EQ(errorOf([&] { stream.addString(std::string(70000, 'a')); }), "in file 'ro': too long string");
    EXPECT_EQ(stream.data().size(), 1u);
}

TEST_F(FileStreamFiles, CachedWriterTouchesDiskOnlyOnFlush)
{
    {
        FileStreamPtr out = g_resources.createFile("/flushed.bin");
        out->cache();
        out->addU16(0x1234);
        out->addString("hello");
        const std::vector<uint8_t> expected = out->data();
        out->flush();
        out->close();
        const std::string onDisk = readOsFile(m_dir.path() / "flushed.bin");
        EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.end()), expected);
    }
    {
        FileStreamPtr out = g_resources.createFile("unflushed.bin");
        out->cache();
        out->addU32(7);
        // Closing does not flush: the cached bytes are dropped and the file is left empty.
        out->close();
        EXPECT_EQ(readOsFile(m_dir.path() / "unflushed.bin"), "");
    }
}

TEST_F(FileStreamFiles, IntegersAndStringsRoundTripInBothModes)
{
    {
        FileStreamPtr out = g_resources.createFile("ints.bin");
        out->addU8(0xAB);
        out->addU16(0xBEEF);
        out->addU32(0xDEADBEEF);
        out->addU64(0x0102030405060708ull);
        out->add8(-2);
        out->add16(-3);
        out->add32(-4);
        out->add64(-5);
        out->addString("vantorel");
        out->close();
    }
    // The same file is read in both modes, which must give the same values.
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached" : "direct");
        FileStreamPtr in = g_resources.openFile("/ints.bin");
        if (cached) in->cache();
        // The sizes are in writing order and end with the string's 2-byte length and 8 characters,
        // 40 bytes in all.
        EXPECT_EQ(in->size(), 1u + 2 + 4 + 8 + 1 + 2 + 4 + 8 + 2 + 8);
        EXPECT_EQ(in->getU8(), 0xAB);
        EXPECT_EQ(in->getU16(), 0xBEEF);
        EXPECT_EQ(in->getU32(), 0xDEADBEEFu);
        EXPECT_EQ(in->getU64(), 0x0102030405060708ull);
        EXPECT_EQ(in->get8(), -2);
        EXPECT_EQ(in->get16(), -3);
        EXPECT_EQ(in->get32(), -4);
        EXPECT_EQ(in->get64(), -5);
        EXPECT_EQ(in->getString(), "vantorel");
        EXPECT_TRUE(in->eof());
    }
}

TEST_F(FileStreamFiles, CacheKeepsThePosition)
{
    m_dir.write("pos.bin", bytes({1, 2, 3, 4}));
    FileStreamPtr in = g_resources.openFile("/pos.bin");
    in->skip(2);
    // Loading the file must not rewind it: the next byte read is still the third.
    in->cache();
    EXPECT_EQ(in->tell(), 2u);
    EXPECT_EQ(in->getU8(), 3);
}

TEST_F(FileStreamFiles, TruncatedStringInDirectAndCachedMode)
{
    m_dir.write("trunc.bin", stringRecord(10, 3));
    FileStreamPtr direct = g_resources.openFile("/trunc.bin");
    // A direct read fails in the file layer, which adds its own text after the colon, so only the
    // start is compared. In cached mode the stream finds the shortage itself and words it
    // differently.
    EXPECT_THAT(errorOf([&] { direct->getString(); }), StartsWith("in file '/trunc.bin': read failed: "));

    FileStreamPtr cached = g_resources.openFile("/trunc.bin");
    cached->cache();
    EXPECT_EQ(errorOf([&] { cached->getString(); }), "in file '/trunc.bin': [FileStream::getString] - Read failed");
}

TEST_F(FileStreamFiles, DirectReadPastEndCarriesPhysfsText)
{
    m_dir.write("two.bin", bytes({1, 2}));
    FileStreamPtr in = g_resources.openFile("/two.bin");
    EXPECT_THAT(errorOf([&] { in->getU32(); }), StartsWith("in file '/two.bin': read failed: "));
}

TEST_F(FileStreamFiles, ClosedStreamThrowsInsteadOfCrashing)
{
    m_dir.write("c.bin", bytes({1, 2}));
    FileStreamPtr in = g_resources.openFile("/c.bin");
    in->close();
    EXPECT_THAT(errorOf([&] { in->getU8(); }), HasSubstr("file is closed"));
    EXPECT_THAT(errorOf([&] { in->seek(0); }), HasSubstr("file is closed"));
}

TEST_F(FileStreamFiles, CreatedFileReplacesTargetOnlyWhenClosed)
{
    m_dir.write("save.bin", "old");
    FileStreamPtr out = g_resources.createFile("save.bin");
    out->addString("new content");
    out->flush();
    // flush() does not touch the target; the old content remains until close().
    EXPECT_EQ(readOsFile(m_dir.path() / "save.bin"), "old");
    out->close();
    // 11 is the length of "new content", stored in two bytes, low byte first.
    EXPECT_EQ(readOsFile(m_dir.path() / "save.bin"), bytes({11, 0}) + "new content");

    // Dropped while an exception unwinds: the unfinished file never replaces the target.
    try {
        FileStreamPtr broken = g_resources.createFile("save.bin");
        broken->addU32(1);
        // `broken` is destroyed during unwinding, before the handler runs, and close() is never
        // called on it.
        throw std::runtime_error("writer failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readOsFile(m_dir.path() / "save.bin"), bytes({11, 0}) + "new content");

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        names.push_back(entry.path().filename().string());
    // Neither the finished nor the abandoned write may leave a temporary file beside the target.
    EXPECT_EQ(names, std::vector<std::string> {"save.bin"});
}

TEST_F(FileStreamFiles, AppendedFileKeepsWhatWasThere)
{
    m_dir.write("log.txt", "ab");
    // Unlike createFile(), this starts from the existing content, so the new byte lands after
    // "ab".
    FileStreamPtr out = g_resources.appendFile("log.txt");
    out->addU8('c');
    out->close();
    EXPECT_EQ(readOsFile(m_dir.path() / "log.txt"), "abc");
}
