/*
 * Decodes Ogg Vorbis data to 16-bit PCM by letting vorbisfile pull its bytes from a FileStream
 * through four static callbacks. prepareOgg has to succeed before read or reset is of use, because
 * it opens the decoder state that both work on. Exceptions from reading, seeking and closing are
 * turned into return values or a log line, since the decoder calling them is a C library.
 */
#include "sound/oggsoundfile.h"

#include <cstdio>
#include <exception>

#include "resources/filestream.h"
#include "runtime/logger.h"

namespace {

// Consecutive decoder errors after which a read gives up on the rest of a damaged stream.
constexpr int MAX_CONSECUTIVE_ERRORS = 64;

FileStream* streamOf(void* source) { return static_cast<FileStream*>(source); }

} // namespace

const ov_callbacks OggSoundFile::s_callbacks = { cb_read, cb_seek, cb_close, cb_tell };

OggSoundFile::OggSoundFile(FileStreamPtr file) : SoundFile(std::move(file)) {}

// Runs before the base class lets go of the stream, so the close callback, which ov_clear calls
// for an opened decoder, still finds it alive. The zeroed m_vorbisFile makes this harmless when
// nothing was opened.
OggSoundFile::~OggSoundFile() { ov_clear(&m_vorbisFile); }

bool OggSoundFile::prepareOgg()
{
    // A refused stream leaves no stream information, which ov_info reports below.
    ov_open_callbacks(m_file.get(), &m_vorbisFile, nullptr, 0, s_callbacks);

    const vorbis_info* info = ov_info(&m_vorbisFile, -1);
    if (!info) {
        g_logger.error("Ogg file not supported: {}", getName());
        return false;
    }

    m_channels = info->channels;
    m_rate = static_cast<int>(info->rate);
    m_bitsPerSample = 16;
    // Bytes per sample times samples per channel times channels, multiplied in 64 bits: 44100
    // stereo samples give 2 * 44100 * 2 = 176400.
    const int64_t size = static_cast<int64_t>(m_bitsPerSample / 8) * ov_pcm_total(&m_vorbisFile, -1) * m_channels;
    m_size = static_cast<int32_t>(size);
    return true;
}

int OggSoundFile::read(void* buffer, int bufferSize)
{
    if (bufferSize <= 0)
        return 0;

    auto* out = static_cast<char*>(buffer);
    int total = 0;
    int bitstream = 0;
    int errors = 0;
    while (total < bufferSize) {
        // One call may deliver far less than asked for, hence the loop. The arguments 0, 2, 1 ask
        // for little-endian, two-byte, signed samples, which matches m_bitsPerSample.
        const long bytes = ov_read(&m_vorbisFile, out + total, bufferSize - total, 0, 2, 1, &bitstream);
        if (bytes == 0)
            break;
        if (bytes < 0) {
            // A damaged part (a hole or a bad link) is skipped; decoding goes on behind it.
            if (++errors >= MAX_CONSECUTIVE_ERRORS)
                break;
            continue;
        }
        // Only errors in a row count towards the limit, so scattered damage does not end a long
        // stream.
        errors = 0;
        total += static_cast<int>(bytes);
    }
    return total;
}

void OggSoundFile::reset() { ov_pcm_seek(&m_vorbisFile, 0); }

size_t OggSoundFile::cb_read(void* ptr, size_t size, size_t nmemb, void* source)
{
    try {
        // Answers as fread does, with the number of records read; a failure becomes 0.
        const int records = streamOf(source)->read(ptr, static_cast<uint32_t>(size), static_cast<uint32_t>(nmemb));
        return records > 0 ? static_cast<size_t>(records) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int OggSoundFile::cb_seek(void* source, ogg_int64_t offset, int whence)
{
    FileStream* stream = streamOf(source);
    // No exception may unwind through the decoder: a refused seek answers -1.
    try {
        switch (whence) {
            case SEEK_SET:
                stream->seek(static_cast<uint32_t>(offset));
                return 0;
            case SEEK_CUR:
                stream->seek(stream->tell() + static_cast<uint32_t>(offset));
                return 0;
            case SEEK_END:
                stream->seek(stream->size() + static_cast<uint32_t>(offset));
                return 0;
            default:
                return -1;
        }
    } catch (const std::exception&) {
        return -1;
    }
}

int OggSoundFile::cb_close(void* source)
{
    try {
        streamOf(source)->close();
    } catch (const std::exception& e) {
        g_logger.error("{}", e.what());
    }
    return 0;
}

long OggSoundFile::cb_tell(void* source) { return static_cast<long>(streamOf(source)->tell()); }
