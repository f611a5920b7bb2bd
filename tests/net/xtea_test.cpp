/*
 * Checks the XTEA code in two steps. The block functions are compared with known vectors in both
 * directions; the buffer functions are then compared with the block functions, so the second test
 * relies on what the first has shown.
 */
#include <gtest/gtest.h>

#include <vector>

#include "net/xtea.h"

namespace {

// Published test vectors: key, plain text and cipher text as big-endian words.
struct Vector
{
    xtea::Key key;
    uint32_t plain[2];
    uint32_t cipher[2];
};

constexpr xtea::Key Zero{ 0, 0, 0, 0 };
constexpr xtea::Key Counting{ 0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f };

const Vector Vectors[] = {
    { Zero, { 0x00000000, 0x00000000 }, { 0xdee9d4d8, 0xf7131ed9 } },
    { Counting, { 0x41424344, 0x45464748 }, { 0x497df3d0, 0x72612cb5 } },
    { Counting, { 0x41414141, 0x41414141 }, { 0xe78f2d13, 0x744341d8 } },
    { Counting, { 0x5a5b6e27, 0x8948d77f }, { 0x41414141, 0x41414141 } },
    { Zero, { 0x41424344, 0x45464748 }, { 0xa0390589, 0xf8b8efa5 } },
    { Zero, { 0x41414141, 0x41414141 }, { 0xed23375a, 0x821a8c2d } },
    { Zero, { 0x70e1225d, 0x6e4e7655 }, { 0x41414141, 0x41414141 } },
};

TEST(XteaTest, PublishedVectors)
{
    for (const auto& v : Vectors) {
        // Both calls work in place, so decryption starts from the words encryption just produced
        // and has to lead back to the plain text.
        uint32_t a = v.plain[0], b = v.plain[1];
        xtea::encryptBlock(a, b, v.key);
        EXPECT_EQ(a, v.cipher[0]);
        EXPECT_EQ(b, v.cipher[1]);
        xtea::decryptBlock(a, b, v.key);
        EXPECT_EQ(a, v.plain[0]);
        EXPECT_EQ(b, v.plain[1]);
    }
}

TEST(XteaTest, BuffersAreIndependentLittleEndianBlocks)
{
    const xtea::Key key{ 1, 2, 3, 4 };
    // Enough blocks for the side-by-side path and a remainder, plus a partial block left alone.
    std::vector<uint8_t> data(8 * 19 + 5);
    // 37 is odd, so all 157 bytes differ and no two blocks are alike; a swapped or repeated block
    // would show.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    const auto original = data;

    xtea::encrypt(data.data(), data.size(), key);
    // The last full block starts at 144; at 152 just five bytes remain and the loop stops.
    for (size_t off = 0; off + 8 <= data.size(); off += 8) {
        uint32_t a = 0, b = 0;
        for (int i = 0; i < 4; ++i) {
            // The lowest byte comes first: the opening bytes 0B 30 55 7A form 0x7A55300B.
            a |= uint32_t(original[off + i]) << (8 * i);
            b |= uint32_t(original[off + 4 + i]) << (8 * i);
        }
        // Each block is encrypted from the original bytes alone, so any chaining between blocks
        // would fail the comparison.
        xtea::encryptBlock(a, b, key);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(data[off + i], uint8_t(a >> (8 * i))) << off;
            ASSERT_EQ(data[off + 4 + i], uint8_t(b >> (8 * i))) << off;
        }
    }
    EXPECT_TRUE(std::equal(data.end() - 5, data.end(), original.end() - 5));

    xtea::decrypt(data.data(), data.size(), key);
    EXPECT_EQ(data, original);
}

} // namespace
