// Bitmap-font descriptors (.qvfont) with their glyph sheet: the descriptor is a length-prefixed
// piece, the rest is the sheet "/fonts/sheet.png".
#include "fuzzsupport.h"
#include "render/fontmanager.h"
#include "render/texturemanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::fileSystem();
    fuzz::Input input(data, size);
    fuzz::writeFile("fonts/fuzz.qvfont", input.piece());
    fuzz::writeFile("fonts/sheet.png", input.rest());
    FontManager fonts;
    fonts.importFont("/fonts/fuzz.qvfont");
    // The sheet is read again for the next input.
    g_textures.clearCache();
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
