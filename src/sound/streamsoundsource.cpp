/*
 * Streams a sound by decoding it in chunks into a few OpenAL buffers queued on one source. play()
 * fills the queue and starts the source; update() refills the buffers OpenAL has finished with
 * and, once the source has stopped, restarts or ends the stream. Both go through
 * fillBufferAndQueue(), which reads with readChunk(). m_eof, set by a short read, tells play() to
 * rewind, and m_waitingFile remembers a play() made before setSoundFile() gave a file.
 */
#include "sound/streamsoundsource.h"

#include <vector>

#include <AL/al.h>

#include "resources/resourcemanager.h"
#include "runtime/logger.h"
#include "sound/openal/alerror.h"
#include "sound/soundbuffer.h"
#include "sound/soundfile.h"

StreamSoundSource::StreamSoundSource()
{
    for (auto& buffer : m_buffers)
        buffer = std::make_shared<SoundBuffer>();
}

StreamSoundSource::~StreamSoundSource()
{
    // Runs before the buffers are released, because OpenAL does not delete a buffer that is still
    // queued on a source.
    StreamSoundSource::stop();
    for (auto& buffer : m_buffers)
        buffer.reset();
    m_soundFile.reset();
}

void StreamSoundSource::setFile(std::string filename)
{
    filename = g_resources.resolvePath(g_resources.guessFilePath(filename, "ogg"));
    const SoundFilePtr soundFile = SoundFile::loadSoundFile(filename);
    // A failed load changes nothing here: a stream that waits for its file goes on waiting.
    if (!soundFile) {
        g_logger.error("Unable to load sound file '{}'", filename);
        return;
    }
    setSoundFile(soundFile);
}

void StreamSoundSource::setSoundFile(const SoundFilePtr& soundFile)
{
    m_soundFile = soundFile;
    if (m_waitingFile) {
        m_waitingFile = false;
        play();
    }
}

void StreamSoundSource::play()
{
    m_playing = true;
    if (!m_soundFile) {
        m_waitingFile = true;
        return;
    }
    // A stream that reached its end starts over; without the rewind the next read would find no
    // data.
    if (m_eof) {
        m_soundFile->reset();
        m_eof = false;
    }
    queueBuffers();
    alSourcePlay(m_sourceId);
}

void StreamSoundSource::stop()
{
    m_playing = false;
    if (m_waitingFile)
        return;
    // The stop must come before unqueueBuffers(): OpenAL gives back only processed buffers, and a
    // stopped source counts its whole queue as processed.
    SoundSource::stop();
    unqueueBuffers();
}

void StreamSoundSource::queueBuffers()
{
    ALint queued = 0;
    alGetSourcei(m_sourceId, AL_BUFFERS_QUEUED, &queued);
    if (queued > STREAM_FRAGMENTS - 1)
        return;
    for (int i = 0; i < STREAM_FRAGMENTS - queued; ++i) {
        if (!fillBufferAndQueue(m_buffers[static_cast<size_t>(i)]->getBufferId()))
            break;
    }
}

void StreamSoundSource::unqueueBuffers()
{
    ALint queued = 0;
    alGetSourcei(m_sourceId, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = 0; i < queued; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(m_sourceId, 1, &buffer);
    }
}

void StreamSoundSource::update()
{
    if (m_waitingFile)
        return;

    SoundSource::update();

    ALint processed = 0;
    alGetSourcei(m_sourceId, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(m_sourceId, 1, &buffer);
        if (!fillBufferAndQueue(buffer))
            break;
    }

    ALint state = AL_PLAYING;
    alGetSourcei(m_sourceId, AL_SOURCE_STATE, &state);
    if (state != AL_STOPPED || !m_playing)
        return;

    if (m_looping || !m_eof) {
        if (processed == 0) {
            g_logger.traceError("audio buffer underrun");
            play();
        } else if (m_looping) {
            play();
        }
    } else {
        // Reached once OpenAL has stopped the source, not when the file ends, so the last queued
        // chunk is still heard.
        stop();
    }
}

int StreamSoundSource::readChunk(uint8_t* data, int size)
{
    int bytesRead = std::max(m_soundFile->read(data, size), 0);
    if (bytesRead >= size || !m_looping)
        return bytesRead;

    // A file shorter than the chunk is read several times: with 40000 bytes of sound and a size of
    // 102400 the reads give 40000, 40000 and 22400.
    while (bytesRead < size) {
        m_soundFile->reset();
        const int more = m_soundFile->read(data + bytesRead, size - bytesRead);
        if (more <= 0) {
            // Nothing comes after a rewind: the file cannot loop, so the stream ends here.
            g_logger.error("Unable to loop sound file '{}': no sound data after rewinding", m_soundFile->getName());
            m_looping = false;
            break;
        }
        bytesRead += more;
    }
    return bytesRead;
}

bool StreamSoundSource::fillBufferAndQueue(uint32_t buffer)
{
    if (m_waitingFile)
        return false;

    // One decode buffer serves every stream: all of them run on the logic thread.
    static std::vector<uint8_t> bufferData(2 * STREAM_BUFFER_SIZE);

    int format = m_soundFile->getSampleFormat();
    // Dropping one channel halves the data, so twice as much is read: 204800 stereo bytes become
    // 102400 mono bytes, one full buffer.
    const int maxRead = m_downMix != MixNone ? 2 * STREAM_BUFFER_SIZE : STREAM_BUFFER_SIZE;

    const int bytesRead = readChunk(bufferData.data(), maxRead);
    if (bytesRead < maxRead) {
        m_eof = true;
        if (bytesRead == 0)
            return false;
    }

    int size = bytesRead;
    if (m_downMix != MixNone && format == AL_FORMAT_STEREO16) {
        auto* samples = reinterpret_cast<int16_t*>(bufferData.data());
        const size_t channel = m_downMix == MixLeft ? 0 : 1;
        const int frames = bytesRead / 4;
        // Works in place: sample i comes from 2i or 2i + 1, which is never behind the write
        // position, so no sample is overwritten before it is read.
        for (int i = 0; i < frames; ++i)
            samples[i] = samples[2 * static_cast<size_t>(i) + channel];
        size = bytesRead / 2;
        format = AL_FORMAT_MONO16;
    }

    // OpenAL keeps an error until it is read, so an older one would otherwise be reported as a
    // failure of alBufferData.
    openal::clearError();
    alBufferData(buffer, format, bufferData.data(), size, m_soundFile->getRate());
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        g_logger.error("Unable to refill audio buffer for '{}': {}", m_soundFile->getName(), openal::errorText(error));

    alSourceQueueBuffers(m_sourceId, 1, &buffer);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR)
        g_logger.error("Unable to queue audio buffer for '{}': {}", m_soundFile->getName(), openal::errorText(error));

    return size >= STREAM_BUFFER_SIZE && !m_eof;
}
