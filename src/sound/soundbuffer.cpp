/*
 * Owns one OpenAL buffer name and fills it in a single step: the file is decoded completely into
 * memory, then uploaded with its format and rate. Failures are logged and answered with false.
 */
#include "sound/soundbuffer.h"

#include <AL/al.h>

#include "runtime/logger.h"
#include "sound/openal/alerror.h"
#include "sound/soundfile.h"

SoundBuffer::SoundBuffer() { alGenBuffers(1, &m_bufferId); }

SoundBuffer::~SoundBuffer()
{
    // 0 means that no buffer was generated.
    if (m_bufferId != 0)
        alDeleteBuffers(1, &m_bufferId);
}

bool SoundBuffer::fillBuffer(const SoundFilePtr& soundFile)
{
    const int format = soundFile->getSampleFormat();
    if (format == AL_UNDETERMINED) {
        g_logger.error("Unable to determine sample format for '{}'", soundFile->getName());
        return false;
    }

    // A negative size counts as 0; the read then gets no room, delivers nothing and ends in the
    // error below.
    std::vector<uint8_t> samples(static_cast<size_t>(std::max(soundFile->getSize(), 0)));
    const int read = soundFile->read(samples.data(), static_cast<int>(samples.size()));
    if (read == 0) {
        g_logger.error("Unable to fill audio buffer data for '{}'", soundFile->getName());
        return false;
    }
    return fillBuffer(format, samples, static_cast<int>(samples.size()), soundFile->getRate());
}

bool SoundBuffer::fillBuffer(int format, const std::vector<uint8_t>& data, int size, int rate) const
{
    // Drops an older error, so the check after the upload judges this call alone.
    openal::clearError();
    alBufferData(m_bufferId, format, data.data(), size, rate);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        g_logger.error("Unable to fill audio buffer data: {}", openal::errorText(error));
        return false;
    }
    return true;
}
