// PNG and APNG: the decoder behind images, textures and sprite containers.
#include "fuzzsupport.h"
#include "render/apngloader.h"
#include "render/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    try {
        const DecodedPng png = decode_apng(data, size);
        if (png.pixels.size() != png.frameBytes() * png.framesCount)
            __builtin_trap();
    } catch (const std::exception&) {
    }
    Image::loadPNG(reinterpret_cast<const char*>(data), size);
    return 0;
}
