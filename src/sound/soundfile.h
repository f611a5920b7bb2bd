#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "resources/declarations.h"
#include "sound/declarations.h"

// A decoded sound file: channel count, rate, sample size and decoded size, PCM on request.
class SoundFile : public std::enable_shared_from_this<SoundFile>
{
public:
    explicit SoundFile(FileStreamPtr file) : m_file(std::move(file)) {}
    virtual ~SoundFile() = default;
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    // Opens the file into memory and prepares the decoder its first four bytes name. Throws
    // stdext::exception on a file that cannot be opened or an unknown format; answers null when
    // the decoder refuses the content.
    static SoundFilePtr loadSoundFile(const std::string& filename);

    // Decodes up to `bufferSize` bytes of PCM into `buffer`; answers the bytes written.
    virtual int read(void* buffer, int bufferSize);
    // Rewinds decoding to the first sample.
    virtual void reset() {}

    // The OpenAL sample format of the channel count and sample size, or AL_UNDETERMINED.
    int getSampleFormat() const;
    std::string getName() const;
    bool eof() const;

    int getChannels() const { return m_channels; }
    int getRate() const { return m_rate; }
    int getBitsPerSample() const { return m_bitsPerSample; }
    int getSize() const { return m_size; }

protected:
    FileStreamPtr m_file;
    int m_channels{ 0 };
    int m_rate{ 0 };
    int m_bitsPerSample{ 0 };
    int m_size{ 0 };
};
