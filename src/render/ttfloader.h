#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/color.h"

class BitmapFont;
using BitmapFontPtr = std::shared_ptr<BitmapFont>;
struct FT_LibraryRec_;

// Turns a TrueType or OpenType file at one pixel size, with an optional coloured outline, into a BitmapFont
// whose sheet holds glyphs 32 to 255 in a 16 by 16 grid of equal cells. Owns the FreeType library handle.
class TTFLoader
{
public:
    // Largest pixel size and stroke accepted; larger ones would ask for sheets beyond any texture size.
    static constexpr int MAX_PIXEL_SIZE = 512;
    static constexpr int MAX_STROKE = 255;
    static constexpr int MAX_SHEET_SIDE = 4096;

    static void init();
    static void terminate();
    static bool isInitialized();

    // Logs what failed and returns null on any failure. The sheet is uploaded at its first draw.
    static BitmapFontPtr load(const std::string& file, int size, int stroke = 0, const Color& strokeColor = Color::black);

    // The name a font loaded with these parameters is registered under: the file's name without directory and
    // extension, "_" and the size; with a stroke of 1 or more also "_s", the stroke, "_" and the stroke colour
    // as eight lower-case hexadecimal digits (red, green, blue, alpha).
    static std::string makeFontName(std::string_view file, int size, int stroke, const Color& strokeColor);

private:
    static BitmapFontPtr loadFont(const std::string& file, int size, int stroke, const Color& strokeColor);

    static FT_LibraryRec_* s_library;
    static bool s_initialized;
    static std::mutex s_mutex; // FreeType's library handle is not shared between threads at once
};
