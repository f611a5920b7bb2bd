/*
 * Renders character codes 32 to 255 of a TrueType or OpenType font into one sheet of 16 by 16
 * cells and builds a BitmapFont from it, with an optional coloured outline behind white glyphs.
 * load takes the mutex and hands over to loadFont, which measures and rasterises all glyphs first,
 * then sizes and fills the sheet, and last derives offsets and advances. The FreeType library
 * handle is shared static state under that mutex, so init must succeed before a load. Failures are
 * logged and give null.
 */
#include "render/ttfloader.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "render/bitmapfont.h"
#include "render/image.h"
#include "render/texture.h"
#include "resources/resourcemanager.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"

FT_LibraryRec_* TTFLoader::s_library = nullptr;
bool TTFLoader::s_initialized = false;
std::mutex TTFLoader::s_mutex;

namespace {

constexpr int GRID = 16;
constexpr int FIRST_CODE = 32;

// These deleters let the handles below free FreeType objects on every early return and when an
// exception passes through.
struct FaceDeleter
{
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct GlyphDeleter
{
    void operator()(FT_Glyph glyph) const { FT_Done_Glyph(glyph); }
};
struct StrokerDeleter
{
    void operator()(FT_Stroker stroker) const { FT_Stroker_Done(stroker); }
};
using FaceHandle = std::unique_ptr<FT_FaceRec_, FaceDeleter>;
using GlyphHandle = std::unique_ptr<FT_GlyphRec_, GlyphDeleter>;
using StrokerHandle = std::unique_ptr<FT_StrokerRec_, StrokerDeleter>;

struct GlyphMetrics
{
    int width {0};
    int rows {0};
    int left {0};
    int top {0};
    int advance {0};
};

enum class StrokeResult
{
    Bitmap,
    NoGlyph, // FT_Get_Glyph failed: the code keeps zero metrics
    Skipped // stroking or rasterising failed, or another format came out
};

// The outside border of the slot's outline, rasterised.
StrokeResult strokeGlyph(FT_GlyphSlot slot, FT_Stroker stroker, GlyphHandle& bitmap)
{
    FT_Glyph glyph = nullptr;
    // FT_Get_Glyph copies the slot's glyph, so stroking leaves the slot itself untouched for a
    // later plain rendering.
    if (FT_Get_Glyph(slot, &glyph) != 0) return StrokeResult::NoGlyph;
    GlyphHandle original(glyph);

    // Without destroying, a failure leaves the original to us and a success hands out a stroked copy.
    FT_Glyph stroked = glyph;
    if (FT_Glyph_StrokeBorder(&stroked, stroker, 0, 0) != 0 || !stroked) return StrokeResult::Skipped;
    GlyphHandle result(stroked);
    original.reset();

    if (result->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Glyph rendered = result.get();
        // The last argument asks FreeType to destroy the source glyph, which it does only on
        // success. After a failure result still owns the outline and frees it.
        if (FT_Glyph_To_Bitmap(&rendered, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) return StrokeResult::Skipped;
        (void)result.release(); // destroyed by FT_Glyph_To_Bitmap
        result.reset(rendered);
    }
    if (result->format != FT_GLYPH_FORMAT_BITMAP) return StrokeResult::Skipped;
    bitmap = std::move(result);
    return StrokeResult::Bitmap;
}

// Coverage 0..255 of a pixel of a grey or monochrome bitmap; rows of a negative pitch are stored bottom-up.
uint8_t coverageAt(const FT_Bitmap& bitmap, int x, int row)
{
    if (x < 0 || row < 0 || x >= int(bitmap.width) || row >= int(bitmap.rows) || !bitmap.buffer) return 0;
    const int pitch = bitmap.pitch;
    // With 3 rows and a pitch of -4, row 0 starts at byte 8, the last line in memory.
    const unsigned char* line
        = pitch >= 0 ? bitmap.buffer + ptrdiff_t(row) * pitch : bitmap.buffer + ptrdiff_t(int(bitmap.rows) - 1 - row) * -pitch;
    switch (bitmap.pixel_mode) {
    case FT_PIXEL_MODE_GRAY:
        return line[x];
    case FT_PIXEL_MODE_MONO:
        // Eight pixels share a byte, leftmost in the highest bit: x = 10 reads byte 1 with mask
        // 0x20.
        return (line[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    default:
        // Other pixel modes count as empty, so such glyphs come out blank.
        return 0;
    }
}

// A rendered bitmap's coverage, rows top-down, with its origin.
struct Coverage
{
    Coverage() = default;
    Coverage(const FT_Bitmap& bitmap, int left_, int top_)
        : width(int(bitmap.width))
        , rows(int(bitmap.rows))
        , left(left_)
        , top(top_)
        , values(size_t(width) * size_t(rows))
    {
        for (int row = 0; row < rows; ++row) {
            for (int x = 0; x < width; ++x)
                values[size_t(row) * size_t(width) + size_t(x)] = coverageAt(bitmap, x, row);
        }
    }

    // Does no range check; callers keep x and row within width and rows.
    uint8_t at(int x, int row) const { return values[size_t(row) * size_t(width) + size_t(x)]; }

    // width and rows must stay declared before values: members are initialised in this order, and
    // values takes its size from them.
    int width {0};
    int rows {0};
    int left {0};
    int top {0};
    std::vector<uint8_t> values;
};

uint8_t toByte(float value)
{
    // The fraction is cut off, not rounded: 0.5 gives 127.
    return uint8_t(std::clamp(value * 255.0f, 0.0f, 255.0f));
}

// Source over destination, colours not premultiplied.
void blendPixel(uint8_t* dst, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha)
{
    if (alpha == 0) return;
    const float a = alpha / 255.0f;
    const float d = dst[3] / 255.0f;
    const float outAlpha = a + d * (1.0f - a);
    if (outAlpha <= 0.0f) {
        dst[0] = dst[1] = dst[2] = dst[3] = 0;
        return;
    }
    // Dividing by outAlpha takes the alpha weighting out again. On a fully transparent destination
    // d is 0, so the source colour comes through unchanged and only its alpha is low.
    const auto channel = [&](uint8_t src, uint8_t dest) { return toByte((src / 255.0f * a + dest / 255.0f * d * (1.0f - a)) / outAlpha); };
    dst[0] = channel(r, dst[0]);
    dst[1] = channel(g, dst[1]);
    dst[2] = channel(b, dst[2]);
    dst[3] = toByte(outAlpha);
}

// Gives null outside the image, so callers can skip such pixels. At 4 bytes per pixel, (3, 2) in
// an image 16 wide is byte 140.
uint8_t* pixelAt(Image& image, int x, int y)
{
    if (x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight()) return nullptr;
    return image.getPixelData() + (size_t(y) * size_t(image.getWidth()) + size_t(x)) * 4;
}

} // namespace

void TTFLoader::init()
{
    std::lock_guard lock(s_mutex);
    // A repeated call does nothing, while a failed one leaves the flag false so that init can be
    // tried again.
    if (s_initialized) return;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        g_logger.error("Failed to initialize FreeType library");
        return;
    }
    s_library = library;
    s_initialized = true;
}

void TTFLoader::terminate()
{
    std::lock_guard lock(s_mutex);
    if (!s_initialized) return;
    // Faces and strokers live only inside loadFont, which runs under the same mutex, so none is in
    // use here.
    FT_Done_FreeType(s_library);
    s_library = nullptr;
    s_initialized = false;
}

bool TTFLoader::isInitialized()
{
    std::lock_guard lock(s_mutex);
    return s_initialized;
}

// Builds the font's name from the bare file name, the size and, for a stroke of at least 1, the
// stroke and its colour as RGBA hex. "/fonts/text.ttf" at size 16 with an opaque black stroke of 2
// gives "text_16_s2_000000ff".
std::string TTFLoader::makeFontName(std::string_view file, int size, int stroke, const Color& strokeColor)
{
    // The directory goes first: a dot in a directory's name starts no extension.
    std::string_view stem = file;
    if (const size_t slash = stem.find_last_of("/\\"); slash != std::string_view::npos) stem.remove_prefix(slash + 1);
    if (const size_t dot = stem.rfind('.'); dot != std::string_view::npos) stem = stem.substr(0, dot);
    std::string name = fmt::format("{}_{}", stem, size);
    if (stroke >= 1)
        name += fmt::format("_s{}_{:02x}{:02x}{:02x}{:02x}", stroke, strokeColor.r(), strokeColor.g(), strokeColor.b(), strokeColor.a());
    return name;
}

BitmapFontPtr TTFLoader::load(const std::string& file, int size, int stroke, const Color& strokeColor)
{
    // Held for the whole load: loadFont reads the static state without locking, and FreeType needs
    // calls that create or free faces on one library to be serialised.
    std::lock_guard lock(s_mutex);
    try {
        return loadFont(file, size, stroke, strokeColor);
    } catch (const std::exception& e) {
        g_logger.error("Exception loading TTF font {}: {}", file, e.what());
        return nullptr;
    }
}

BitmapFontPtr TTFLoader::loadFont(const std::string& file, int size, int stroke, const Color& strokeColor)
{
    if (!s_initialized) {
        g_logger.error("FreeType library not initialized. Call TTFLoader::init() first");
        return nullptr;
    }
    if (size < 1 || size > MAX_PIXEL_SIZE) {
        g_logger.error("Invalid TTF font size {} (1 to {}): {}", size, MAX_PIXEL_SIZE, file);
        return nullptr;
    }
    if (stroke > MAX_STROKE) {
        g_logger.error("Invalid TTF font stroke {} (at most {}): {}", stroke, MAX_STROKE, file);
        return nullptr;
    }

    std::string searchName = file;
    std::string lowerName = file;
    stdext::tolower(lowerName);
    // The lower-case copy serves only this test; the search keeps the caller's spelling. "text" is
    // looked up as "text.ttf", while "Text.OTF" stays as it is.
    if (!lowerName.ends_with(".ttf") && !lowerName.ends_with(".otf")) searchName += ".ttf";
    std::string path;
    // A name with a leading slash is tried as it stands; others are tried as given and then in the
    // font directory.
    if (searchName.starts_with('/')) {
        if (g_resources.fileExists(searchName)) path = searchName;
    } else {
        for (const std::string& candidate : {searchName, "/data/fonts/ttf/" + searchName, "data/fonts/ttf/" + searchName}) {
            if (g_resources.fileExists(candidate)) {
                path = candidate;
                break;
            }
        }
    }
    if (path.empty()) {
        g_logger.error("TTF font file not found: {} (searched in /data/fonts/ and other locations)", file);
        return nullptr;
    }

    // FreeType does not copy a memory face's data, so contents must outlive face. Being declared
    // first, it is destroyed last.
    const std::string contents = g_resources.readFileContents(path);
    if (contents.empty()) {
        g_logger.error("Failed to read TTF file: {}", file);
        return nullptr;
    }

    FT_Face rawFace = nullptr;
    if (FT_New_Memory_Face(s_library, reinterpret_cast<const FT_Byte*>(contents.data()), FT_Long(contents.size()), 0, &rawFace) != 0) {
        g_logger.error("Failed to load TTF font: {}", file);
        return nullptr;
    }
    const FaceHandle face(rawFace);
    // A width of 0 means the same as the height.
    if (FT_Set_Pixel_Sizes(face.get(), 0, FT_UInt(size)) != 0) {
        g_logger.error("Failed to set font size: {}", file);
        return nullptr;
    }

    const std::string name = makeFontName(file, size, stroke, strokeColor);

    StrokerHandle stroker;
    if (stroke >= 1) {
        FT_Stroker rawStroker = nullptr;
        if (FT_Stroker_New(s_library, &rawStroker) != 0) {
            g_logger.error("Failed to create FreeType stroker");
            // Without a stroker the font is still built, just without an outline. stroke is added
            // to each advance later, so it must be 0 here and for negative values below.
            stroke = 0;
        } else {
            stroker.reset(rawStroker);
            // The radius is in 1/64 pixels: a stroke of 2 becomes 128 and widens the outline by 2
            // pixels on each side.
            FT_Stroker_Set(stroker.get(), FT_Fixed(stroke) * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        }
    } else {
        stroke = 0;
    }

    // One pass renders every glyph and keeps its coverage; the sheet is filled once the cell size is known.
    const FT_GlyphSlot slot = face->glyph;
    std::array<GlyphMetrics, 256> metrics {};
    std::array<Coverage, 256> outlines {};
    std::array<Coverage, 256> bodies {};
    int maxWidth = 0;
    int maxRows = 0;
    for (int code = FIRST_CODE; code < 256; ++code) {
        // A code that fails to load keeps zero size and zero advance, and does not affect the cell
        // size.
        if (FT_Load_Char(face.get(), FT_ULong(code), FT_LOAD_DEFAULT) != 0) continue;
        GlyphMetrics& glyph = metrics[code];
        if (stroker) {
            GlyphHandle bitmap;
            const StrokeResult result = strokeGlyph(slot, stroker.get(), bitmap);
            // A skipped code also loses its advance. NoGlyph goes on instead: its size stays zero,
            // but it still gets an advance below.
            if (result == StrokeResult::Skipped) continue;
            if (result == StrokeResult::Bitmap) {
                const auto* bitmapGlyph = reinterpret_cast<const FT_BitmapGlyphRec*>(bitmap.get());
                glyph.width = int(bitmapGlyph->bitmap.width);
                glyph.rows = int(bitmapGlyph->bitmap.rows);
                glyph.left = bitmapGlyph->left;
                glyph.top = bitmapGlyph->top;
                outlines[code] = Coverage(bitmapGlyph->bitmap, bitmapGlyph->left, bitmapGlyph->top);
                // Must follow strokeGlyph, because rendering turns the slot's outline into a
                // bitmap that can no longer be stroked. If it fails, the outline is drawn without
                // a body.
                if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0)
                    bodies[code] = Coverage(slot->bitmap, slot->bitmap_left, slot->bitmap_top);
            }
        } else if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
            glyph.width = int(slot->bitmap.width);
            glyph.rows = int(slot->bitmap.rows);
            glyph.left = slot->bitmap_left;
            glyph.top = slot->bitmap_top;
            bodies[code] = Coverage(slot->bitmap, slot->bitmap_left, slot->bitmap_top);
        }
        // Adding 32 before the shift rounds 1/64 pixels to the nearest whole: 600 gives 9, and 11
        // with a stroke of 2.
        glyph.advance = stroke + int((slot->advance.x + 32) >> 6);
        maxWidth = std::max(maxWidth, glyph.width);
        maxRows = std::max(maxRows, glyph.rows);
    }

    // The 2 spare texels in each direction keep smooth filtering from picking up the neighbouring
    // glyph. A largest glyph of 14x18 gives cells of 16x20 and a sheet of 256x320.
    const Size cellSize(maxWidth + 2, maxRows + 2);
    if (cellSize.width() * GRID > MAX_SHEET_SIDE || cellSize.height() * GRID > MAX_SHEET_SIDE) {
        g_logger.error("TTF font glyphs too large for one sheet ({} x {} cells): {}", cellSize.width(), cellSize.height(), file);
        return nullptr;
    }
    const auto image = std::make_shared<Image>(Size(cellSize.width() * GRID, cellSize.height() * GRID), 4);

    std::array<Rect, 256> textureCoords {};
    const uint8_t strokeAlpha = strokeColor.a();
    for (int code = FIRST_CODE; code < 256; ++code) {
        const GlyphMetrics& glyph = metrics[code];
        if (glyph.width < 1 || glyph.rows < 1) continue;
        // The code is the cell index, so the first two rows stay empty for codes below 32. With
        // 16x20 cells, 'A' (65) is in column 1, row 4, at (16, 80).
        const Point cell((code % GRID) * cellSize.width(), (code / GRID) * cellSize.height());
        textureCoords[code] = Rect(cell, glyph.width, glyph.rows);
        const Coverage& body = bodies[code];

        if (!stroker) {
            for (int row = 0; row < std::min(glyph.rows, body.rows); ++row) {
                for (int x = 0; x < std::min(glyph.width, body.width); ++x) {
                    if (uint8_t* pixel = pixelAt(*image, cell.x + x, cell.y + row)) {
                        // Colour is white even where coverage is 0, so filtering within the
                        // glyph's box changes only alpha and leaves no dark fringe.
                        pixel[0] = pixel[1] = pixel[2] = 255;
                        pixel[3] = body.at(x, row);
                    }
                }
            }
            continue;
        }

        const Coverage& outline = outlines[code];
        for (int row = 0; row < std::min(glyph.rows, outline.rows); ++row) {
            for (int x = 0; x < std::min(glyph.width, outline.width); ++x) {
                const int weighted = strokeAlpha * outline.at(x, row);
                // Drops values that the rounded division below would turn into 0: 127 gives 0 and
                // 128 gives 1. A stroke alpha of 128 at full coverage gives 128.
                if (weighted <= 127) continue;
                if (uint8_t* pixel = pixelAt(*image, cell.x + x, cell.y + row))
                    blendPixel(pixel, strokeColor.r(), strokeColor.g(), strokeColor.b(), uint8_t((weighted + 127) / 255));
            }
        }

        // The plain glyph over its outline, placed by the two bitmaps' origins and cut to the outline's size.
        const int shiftX = body.left - outline.left;
        // top counts upwards from the baseline while rows run down, so the operands are swapped
        // compared with shiftX. An outline at left -2, top 14 and a body at left 0, top 12 shift
        // the body by (2, 2).
        const int shiftY = outline.top - body.top;
        for (int row = 0; row < body.rows; ++row) {
            for (int x = 0; x < body.width; ++x) {
                const uint8_t coverage = body.at(x, row);
                const int tx = x + shiftX;
                const int ty = row + shiftY;
                if (coverage == 0 || tx < 0 || ty < 0 || tx >= glyph.width || ty >= glyph.rows) continue;
                if (uint8_t* pixel = pixelAt(*image, cell.x + tx, cell.y + ty)) blendPixel(pixel, 255, 255, 255, coverage);
            }
        }
    }

    const int ascender = int(face->size->metrics.ascender >> 6);
    const int lineHeight = int(face->size->metrics.height >> 6);
    int minTop = 0;
    int maxBottom = 0;
    for (int code = FIRST_CODE; code < 256; ++code) {
        const GlyphMetrics& glyph = metrics[code];
        if (glyph.rows < 1) continue;
        // Finds how far glyphs rise above the ascender line and reach below it. With an ascender
        // of 12, a glyph with top 14 and 18 rows spans -2 to 16.
        minTop = std::min(minTop, ascender - glyph.top);
        maxBottom = std::max(maxBottom, ascender - glyph.top + glyph.rows);
    }

    auto font = std::make_shared<BitmapFont>(name);
    font->m_texture = std::make_shared<Texture>(image, false, false);
    font->m_texture->setSmooth(true);
    // Moves every glyph down by the highest overshoot, so no vertical offset is negative. In the
    // example above the shift is 2, the glyph's offset 2 + 12 - 14 = 0 and the height at least 18.
    font->m_yOffset = -minTop;
    font->m_glyphHeight = std::max(maxBottom - minTop, lineHeight);
    font->m_firstGlyph = FIRST_CODE;
    font->m_glyphSpacing = Size(0, 0);

    for (int code = 0; code < 256; ++code) {
        const GlyphMetrics& glyph = metrics[code];
        font->m_glyphsSize[code] = Size(glyph.width, glyph.rows);
        font->m_glyphsTextureCoords[code] = textureCoords[code];
        font->m_glyphsOffset[code] = glyph.rows >= 1 ? Point(glyph.left, font->m_yOffset + ascender - glyph.top) : Point(0, 0);
        if (glyph.advance >= 1)
            font->m_glyphsAdvance[code] = glyph.advance;
        else if (glyph.width >= 1)
            font->m_glyphsAdvance[code] = std::max(glyph.left, 0) + glyph.width;
        else
            font->m_glyphsAdvance[code] = 0;
    }

    // These special cases must follow the loop, which writes all 256 entries. A space without an
    // advance gets a third of the font size, 5 pixels at size 16.
    if (font->m_glyphsAdvance[' '] < 1) font->m_glyphsAdvance[' '] = size / 3;
    font->m_glyphsSize[' '] = Size(0, 0);
    font->m_glyphsOffset[' '] = Point(0, 0);
    font->m_glyphsSize[127].setWidth(1);
    font->m_glyphsAdvance[127] = 1;
    // The line break takes the full glyph height but moves the pen by nothing.
    font->m_glyphsSize['\n'] = Size(1, font->m_glyphHeight);
    font->m_glyphsAdvance['\n'] = 0;
    return font;
}
