// LZMA sprite sheets of the protobuf asset set: the padded header, the raw LZMA1 stream and
// the bitmap inside; every sprite of the sheet is cut from it.
#include "assets/spriteappearances.h"
#include "assetsupport.h"
#include "fuzzsupport.h"
#include "render/image.h"
#include "session/game.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::startAssets();
    fuzz::Input input(data, size);
    const uint8_t type = input.u8() % 5;
    fuzz::useVersion(8); // 1098, with the protocol of the sheets
    g_game.setProtocolVersion(1281);
    fuzz::writeFile("assets/sheet.bmp.lzma", input.rest());
    g_spriteAppearances.unload();
    g_spriteAppearances.setPath("/assets/");
    g_spriteAppearances.addSpriteSheet(std::make_shared<SpriteSheet>(1, 400, type, "sheet.bmp.lzma"));
    g_spriteAppearances.setSpritesCount(401);
    for (const int id : { 1, 2, 37, 143, 399 }) {
        bool retry = false;
        g_spriteAppearances.getSpriteImage(id, retry);
    }
    g_spriteAppearances.unload();
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
