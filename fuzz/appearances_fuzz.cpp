// The protobuf asset set: catalog-content.json, appearances.dat and staticdata.dat. The input
// is three length-prefixed pieces, one per file.
#include "assets/thingtypemanager.h"
#include "assetsupport.h"
#include "fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::startAssets();
    fuzz::Input input(data, size);
    fuzz::useVersion(11); // 1340
    fuzz::writeFile("assets/catalog-content.json", input.piece());
    fuzz::writeFile("assets/appearances.dat", input.piece());
    fuzz::writeFile("assets/staticdata.dat", input.rest());
    if (g_things.loadAppearances("/assets/"))
        g_things.loadStaticData("/assets/");
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
