// Legacy sprite files (.spr): the index and every sprite's pixel runs; the first byte picks
// the client version (alpha channel, 32-bit count).
#include "assetsupport.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::startAssets();
    fuzz::Input input(data, size);
    fuzz::useVersion(input.u8());
    fuzz::writeFile("things/Quelra.spr", input.rest());
    fuzz::readSprites("/things/Quelra.spr");
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
