#pragma once

#include <array>

#include "sound/soundsource.h"

// A source that decodes its file piece by piece into four queued buffers and refills them as
// they are played; loops by rewinding the file and can keep one channel of a 16-bit stereo file.
class StreamSoundSource : public SoundSource
{
public:
    enum DownMix : int32_t
    {
        MixNone = 0,
        MixLeft = 1,
        MixRight = 2,
    };

    static constexpr int STREAM_BUFFER_SIZE = 102400;
    static constexpr int STREAM_FRAGMENTS = 4;

    StreamSoundSource();
    ~StreamSoundSource() override;

    void play() override;
    void stop() override;
    bool isPlaying() override { return m_playing; }
    void setLooping(bool looping) override { m_looping = looping; }
    void update() override;

    // Loads the named file on the calling thread; its exceptions pass to the caller.
    void setFile(std::string filename);
    // Sets the decoded file; a stream told to play before starts now.
    void setSoundFile(const SoundFilePtr& soundFile);
    void downMix(DownMix mode) { m_downMix = mode; }

    // Fills and queues buffers until four are queued or the file has no more.
    void queueBuffers();
    void unqueueBuffers();
    // Decodes the next chunk into the buffer and queues it; true when a further chunk can follow.
    bool fillBufferAndQueue(uint32_t buffer);

    const SoundFilePtr& getSoundFile() const { return m_soundFile; }
    bool isLooping() const { return m_looping; }
    bool isEndOfFile() const { return m_eof; }
    bool isWaitingFile() const { return m_waitingFile; }

private:
    // Reads `size` bytes, rewinding a looping file as often as needed; answers the bytes read.
    int readChunk(uint8_t* data, int size);

    SoundFilePtr m_soundFile;
    std::array<SoundBufferPtr, STREAM_FRAGMENTS> m_buffers;
    DownMix m_downMix{ MixNone };
    bool m_looping{ false };
    bool m_playing{ false };
    bool m_eof{ false };
    bool m_waitingFile{ false };
};
