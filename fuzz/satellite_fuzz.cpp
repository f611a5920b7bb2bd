// Satellite and minimap chunks as the map loads them: 32 bytes, an LZMA-alone stream, a BMP of
// 512 x 512. Odd first byte: the rest is the BMP itself (the compression keeps the fuzzer from
// reaching far into it); even: the rest is the chunk file.
#include "fuzzsupport.h"
#include "map/satellitemap.h"
#include "render/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    fuzz::Input input(data, size);
    const uint8_t mode = input.u8();
    const std::string rest(input.rest());
    const std::string bmp = (mode & 1) ? rest : SatelliteMap::decompressLzma(rest);
    if (bmp.empty())
        return 0;
    if (const auto image = SatelliteMap::parseBmp(bmp))
        image->getPixelCount();
    return 0;
}
