#pragma once

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "sound/soundfile.h"

// Ogg Vorbis decoded by vorbisfile through callbacks on the in-memory file stream.
class OggSoundFile : public SoundFile
{
public:
    explicit OggSoundFile(FileStreamPtr file);
    ~OggSoundFile() override;

    // Opens the Vorbis stream and fills channels, rate, sample size and decoded size.
    bool prepareOgg();

    int read(void* buffer, int bufferSize) override;
    void reset() override;

    // The decoder's data-source callbacks over the FileStream given as `source`.
    static size_t cb_read(void* ptr, size_t size, size_t nmemb, void* source);
    static int cb_seek(void* source, ogg_int64_t offset, int whence);
    static int cb_close(void* source);
    static long cb_tell(void* source);

private:
    static const ov_callbacks s_callbacks;

    OggVorbis_File m_vorbisFile{};
};
