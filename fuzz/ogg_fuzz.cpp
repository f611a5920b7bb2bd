// Sound files: the format probe and the Ogg Vorbis decoder, decoded to the end and rewound.
#include "fuzzsupport.h"
#include "sound/soundfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::fileSystem();
    fuzz::writeFile("sounds/fuzz.ogg", std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        const SoundFilePtr file = SoundFile::loadSoundFile("/sounds/fuzz.ogg");
        if (!file)
            return 0;
        char buffer[16384];
        // A bound on the decoded bytes: a tiny file may claim hours of sound.
        for (int total = 0; total < (8 << 20);) {
            const int n = file->read(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            total += n;
        }
        file->reset();
        file->read(buffer, sizeof(buffer));
    } catch (const std::exception&) {
    }
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
