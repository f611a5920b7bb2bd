// Legacy sprite files (.spr): the index and every sprite's pixel runs; the first byte picks
// the client version (alpha channel, 32-bit count).
#include "assets/spritemanager.h"
#include "assetsupport.h"
#include "fuzzsupport.h"
#include "render/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::startAssets();
    fuzz::Input input(data, size);
    fuzz::useVersion(input.u8());
    fuzz::writeFile("things/Quelra.spr", input.rest());
    if (g_sprites.loadSpr("/things/Quelra.spr")) {
        const int count = std::min(g_sprites.getSpritesCount(), 64);
        for (int id = 0; id <= count + 1; ++id) {
            bool retry = false;
            g_sprites.getSpriteImage(id, retry);
        }
    }
    g_sprites.unload();
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
