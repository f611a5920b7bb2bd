/*
 * Encrypts and decrypts 64-bit blocks with XTEA, either one block given as two words or a whole
 * buffer in place. The buffer versions first work out all round constants from the key, then take
 * eight blocks at a time and finish the remaining whole blocks singly. Both paths must give the
 * same bytes, so a change to the round formula has to be made in each of them and mirrored in
 * decryption.
 */
#include "net/xtea.h"

namespace xtea {

namespace {

constexpr uint32_t Delta = 0x9E3779B9;
constexpr int Cycles = 32;

inline uint32_t loadLE(const uint8_t* p)
{
    // Built byte by byte, so the result depends on neither the machine's byte order nor the
    // alignment of p: 01 02 00 00 reads as 513.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void storeLE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

void encryptBlock(uint32_t& v0, uint32_t& v1, const Key& key)
{
    uint32_t a = v0, b = v1, sum = 0;
    for (int i = 0; i < Cycles; ++i) {
        a += (((b << 4) ^ (b >> 5)) + b) ^ (sum + key[sum & 3]);
        // Moved on between the two halves, so each half picks its key word from a different sum.
        sum += Delta;
        b += (((a << 4) ^ (a >> 5)) + a) ^ (sum + key[(sum >> 11) & 3]);
    }
    v0 = a;
    v1 = b;
}

void decryptBlock(uint32_t& v0, uint32_t& v1, const Key& key)
{
    // Starts from the sum encryption ended with, modulo 2^32, and undoes b before a because b was
    // changed last.
    uint32_t a = v0, b = v1, sum = Delta * Cycles; // 0xC6EF3720
    for (int i = 0; i < Cycles; ++i) {
        b -= (((a << 4) ^ (a >> 5)) + a) ^ (sum + key[(sum >> 11) & 3]);
        sum -= Delta;
        a -= (((b << 4) ^ (b >> 5)) + b) ^ (sum + key[sum & 3]);
    }
    v0 = a;
    v1 = b;
}

namespace {

// The 64 round constants sum + key[...] in encryption order.
struct Schedule
{
    uint32_t k[2 * Cycles];

    explicit Schedule(const Key& key)
    {
        uint32_t sum = 0;
        for (int i = 0; i < Cycles; ++i) {
            k[2 * i] = sum + key[sum & 3];
            sum += Delta;
            k[2 * i + 1] = sum + key[(sum >> 11) & 3];
        }
    }
};

} // namespace

// Blocks are independent, so several run side by side; the lanes give the compiler
// independent chains (and vector registers) to work with.
constexpr size_t Lanes = 8;

void encrypt(uint8_t* data, size_t size, const Key& key)
{
    const Schedule s(key);
    size_t off = 0;
    // For a size of 100 this runs once, the loop below handles four blocks up to 96, and the last
    // 4 bytes stay as they are.
    for (; off + 8 * Lanes <= size; off += 8 * Lanes) {
        uint32_t a[Lanes], b[Lanes];
        for (size_t l = 0; l < Lanes; ++l) {
            a[l] = loadLE(data + off + 8 * l);
            b[l] = loadLE(data + off + 8 * l + 4);
        }
        for (int i = 0; i < Cycles; ++i) {
            const uint32_t k0 = s.k[2 * i], k1 = s.k[2 * i + 1];
            for (size_t l = 0; l < Lanes; ++l)
                a[l] += (((b[l] << 4) ^ (b[l] >> 5)) + b[l]) ^ k0;
            // Uses the a values just written, so this loop has to follow the one above.
            for (size_t l = 0; l < Lanes; ++l)
                b[l] += (((a[l] << 4) ^ (a[l] >> 5)) + a[l]) ^ k1;
        }
        for (size_t l = 0; l < Lanes; ++l) {
            storeLE(data + off + 8 * l, a[l]);
            storeLE(data + off + 8 * l + 4, b[l]);
        }
    }
    for (; off + 8 <= size; off += 8) {
        uint32_t a = loadLE(data + off), b = loadLE(data + off + 4);
        for (int i = 0; i < Cycles; ++i) {
            a += (((b << 4) ^ (b >> 5)) + b) ^ s.k[2 * i];
            b += (((a << 4) ^ (a >> 5)) + a) ^ s.k[2 * i + 1];
        }
        storeLE(data + off, a);
        storeLE(data + off + 4, b);
    }
}

void decrypt(uint8_t* data, size_t size, const Key& key)
{
    const Schedule s(key);
    size_t off = 0;
    for (; off + 8 * Lanes <= size; off += 8 * Lanes) {
        uint32_t a[Lanes], b[Lanes];
        for (size_t l = 0; l < Lanes; ++l) {
            a[l] = loadLE(data + off + 8 * l);
            b[l] = loadLE(data + off + 8 * l + 4);
        }
        // Runs the constants from last to first, with k1 before k0, to take back each step in
        // reverse.
        for (int i = Cycles - 1; i >= 0; --i) {
            const uint32_t k0 = s.k[2 * i], k1 = s.k[2 * i + 1];
            for (size_t l = 0; l < Lanes; ++l)
                b[l] -= (((a[l] << 4) ^ (a[l] >> 5)) + a[l]) ^ k1;
            for (size_t l = 0; l < Lanes; ++l)
                a[l] -= (((b[l] << 4) ^ (b[l] >> 5)) + b[l]) ^ k0;
        }
        for (size_t l = 0; l < Lanes; ++l) {
            storeLE(data + off + 8 * l, a[l]);
            storeLE(data + off + 8 * l + 4, b[l]);
        }
    }
    for (; off + 8 <= size; off += 8) {
        uint32_t a = loadLE(data + off), b = loadLE(data + off + 4);
        for (int i = Cycles - 1; i >= 0; --i) {
            b -= (((a << 4) ^ (a >> 5)) + a) ^ s.k[2 * i + 1];
            a -= (((b << 4) ^ (b >> 5)) + b) ^ s.k[2 * i];
        }
        storeLE(data + off, a);
        storeLE(data + off + 4, b);
    }
}

} // namespace xtea
