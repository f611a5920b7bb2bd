// The PNG sprite container (.cwm): its index and the PNG of each sprite.
#include "assetsupport.h"
#include "fuzzsupport.h"
#include "session/gameconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::startAssets();
    // The container is read only with sprites of 64 pixels or more.
    static const bool largeSprites = [] {
        fuzz::writeFile("data/setup.vova", "game\n  sprite-size: 64\n");
        g_gameConfig.init();
        return g_gameConfig.getSpriteSize() == 64;
    }();
    (void)largeSprites;
    fuzz::useVersion(3); // 860
    fuzz::writeFile("things/Quelra.cwm", std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::readSprites("/things/Quelra");
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
