#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// XTEA block cipher: 32 cycles, delta 0x9E3779B9, independent 8-byte blocks (no chaining).
namespace xtea {

using Key = std::array<uint32_t, 4>;

// One block given as two words.
void encryptBlock(uint32_t& v0, uint32_t& v1, const Key& key);
void decryptBlock(uint32_t& v0, uint32_t& v1, const Key& key);

// Whole 8-byte blocks in place, each block's words read and written little-endian.
// size must be a multiple of 8; a trailing partial block is left untouched.
void encrypt(uint8_t* data, size_t size, const Key& key);
void decrypt(uint8_t* data, size_t size, const Key& key);

} // namespace xtea
