// Legacy appearance files (.dat) of every layout; the first byte picks the client version.
#include "assets/thingtypemanager.h"
#include "assetsupport.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::startAssets();
    fuzz::Input input(data, size);
    fuzz::useVersion(input.u8());
    fuzz::writeFile("things/Quelra.dat", input.rest());
    g_things.loadDat("/things/Quelra");
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
