/*
 * Turns a file name into a prepared decoder chosen by the file's leading bytes, and maps a
 * decoder's channel count and sample size to an OpenAL format. The base read only answers -1, so
 * producing PCM is left to the derived class.
 */
#include "sound/soundfile.h"

#include <cstring>

#include <AL/al.h>

#include "resources/filestream.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "sound/oggsoundfile.h"

SoundFilePtr SoundFile::loadSoundFile(const std::string& filename)
{
    const FileStreamPtr file = g_resources.openFile(filename);
    if (!file)
        throw stdext::exception("unable to open {}", filename);
    file->cache();

    // Zeroed, so that bytes a very short file does not fill cannot match the signature by chance.
    char magic[4] = {};
    file->read(magic, 4, 1);
    // The decoder parses from the first byte, signature included.
    file->seek(0);

    // The content decides the format, never the file name.
    if (std::memcmp(magic, "OggS", 4) == 0) {
        auto ogg = std::make_shared<OggSoundFile>(file);
        if (ogg->prepareOgg())
            return ogg;
        return nullptr;
    }
    throw stdext::exception("unknown sound file format {}", filename);
}

int SoundFile::read(void*, int) { return -1; }

int SoundFile::getSampleFormat() const
{
    if (m_channels == 1) {
        if (m_bitsPerSample == 8)
            return AL_FORMAT_MONO8;
        if (m_bitsPerSample == 16)
            return AL_FORMAT_MONO16;
    } else if (m_channels == 2) {
        if (m_bitsPerSample == 8)
            return AL_FORMAT_STEREO8;
        if (m_bitsPerSample == 16)
            return AL_FORMAT_STEREO16;
    }
    // Six channels or 24-bit samples, for example, end here.
    return AL_UNDETERMINED;
}

std::string SoundFile::getName() const { return m_file ? m_file->name() : std::string(); }

bool SoundFile::eof() const { return m_file->eof(); }
