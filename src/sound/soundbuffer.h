#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sound/declarations.h"

// One OpenAL buffer holding the whole decoded content of one file.
class SoundBuffer : public std::enable_shared_from_this<SoundBuffer>
{
public:
    SoundBuffer();
    ~SoundBuffer();
    SoundBuffer(const SoundBuffer&) = delete;
    SoundBuffer& operator=(const SoundBuffer&) = delete;

    // Decodes the whole file into the buffer.
    bool fillBuffer(const SoundFilePtr& soundFile);
    // Uploads raw PCM.
    bool fillBuffer(int format, const std::vector<uint8_t>& data, int size, int rate) const;

    uint32_t getBufferId() const { return m_bufferId; }

private:
    uint32_t m_bufferId{ 0 };
};
