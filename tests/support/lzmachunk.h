/*
 * Compresses a string in memory with liblzma in a single call and puts a header of one repeated
 * byte before the result.
 */
#pragma once

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <string>

namespace testsupport {

// A satellite chunk: 32 header bytes of `headerByte`, then `content` as an LZMA-alone stream.
inline std::string lzmaChunk(const std::string& content, char headerByte)
{
    lzma_stream lz = LZMA_STREAM_INIT;
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    EXPECT_EQ(lzma_alone_encoder(&lz, &options), LZMA_OK);
    // The slack covers the stream's own header and input that barely shrinks, since one call has
    // to finish the stream.
    std::string out(content.size() + 4096, '\0');
    lz.next_in = reinterpret_cast<const uint8_t*>(content.data());
    lz.avail_in = content.size();
    lz.next_out = reinterpret_cast<uint8_t*>(out.data());
    lz.avail_out = out.size();
    EXPECT_EQ(lzma_code(&lz, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(out.size() - lz.avail_out);
    lzma_end(&lz);
    return std::string(32, headerByte) + out;
}

} // namespace testsupport
