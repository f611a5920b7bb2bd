/*
 * Loads fonts through the font manager and TTFLoader, reads their sheets back from GL and checks
 * the glyph pixels. The fixture's checkSheet uploads a sheet, walks its grid of 16 by 16 cells and
 * hands the pixels inside glyph rectangles to the test's callback, which checks colours and
 * counts. Counts compared afterwards keep a blank sheet from passing. Pixels can be read only once
 * the texture has been created, so checkSheet has to run before a test reads a TrueType sheet
 * itself.
 */
#include "glfixture.h"

#include <map>

#include "render/bitmapfont.h"
#include "render/texture.h"
#include "render/ttfloader.h"

#include "render/fonttestfixture.h"

using namespace gltest;

namespace {

// Registered during static initialisation, before the tests run; googletest owns the object and
// deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new fonttest::DispatcherEnvironment);

// RGBA rows of a texture, top row first.
std::vector<uint8_t> texturePixels(Texture& texture)
{
    // glGetTexImage writes the whole of level 0, so the buffer must hold width * height * 4 bytes.
    std::vector<uint8_t> pixels(size_t(texture.getWidth()) * size_t(texture.getHeight()) * 4, 0);
    glBindTexture(GL_TEXTURE_2D, texture.getId());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

Rgba pixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y)
{
    // Four bytes per pixel: in a sheet 256 wide, (3, 2) starts at byte (2 * 256 + 3) * 4 = 2060.
    const uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

class FontSheets : public fonttest::FontFiles
{
protected:
    void SetUp() override
    {
        FontFiles::SetUp();
        // A fatal failure in SetUp makes googletest skip the test body, so a missing font
        // directory is reported here.
        ASSERT_TRUE(g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu"));
    }

    // Every pixel of every glyph cell outside the glyph's rectangle is transparent; fn sees the others.
    template<typename Fn> void checkSheet(const BitmapFontPtr& font, Fn&& fn)
    {
        Texture& texture = *font->getTexture();
        ASSERT_TRUE(texture.hasPendingImage()) << "TrueType sheets wait for their first draw";
        texture.create();
        ASSERT_FALSE(texture.isEmpty());
        const auto pixels = texturePixels(texture);
        // The character code gives the cell: 'A' is 65, so column 65 % 16 = 1 and row 65 / 16 = 4.
        // The walk starts at code 32, which leaves the first two rows unchecked.
        const Size cell(texture.getWidth() / 16, texture.getHeight() / 16);
        for (int code = 32; code < 256; ++code) {
            const Rect& glyph = font->getGlyphsTextureCoords()[code];
            const Point cellTopLeft((code % 16) * cell.width(), (code / 16) * cell.height());
            for (int y = cellTopLeft.y; y < cellTopLeft.y + cell.height(); ++y) {
                for (int x = cellTopLeft.x; x < cellTopLeft.x + cell.width(); ++x) {
                    const Rgba pixel = pixelAt(pixels, texture.getWidth(), x, y);
                    // An ASSERT inside fn returns from fn alone and the walk goes on, while the
                    // ASSERT in the other branch ends the walk.
                    if (glyph.contains(Point(x, y)))
                        fn(code, pixel);
                    else
                        ASSERT_EQ(pixel, Rgba({0, 0, 0, 0})) << code << " at " << x << "," << y;
                }
            }
        }
    }
};

TEST_F(FontSheets, DescriptorSheetIsUploadedAtLoad)
{
    ASSERT_TRUE(g_fonts.importFont("/fonts/sheet"));
    const TexturePtr& texture = g_fonts.getFont("sheet")->getTexture();
    ASSERT_TRUE(texture);
    EXPECT_FALSE(texture->isEmpty());
    EXPECT_FALSE(texture->hasPendingImage());
}

TEST_F(FontSheets, TrueTypeGlyphsAreWhiteCoverage)
{
    const BitmapFontPtr font = TTFLoader::load("DejaVuSans.ttf", 18);
    ASSERT_TRUE(font);
    int opaque = 0;
    checkSheet(font, [&](int code, const Rgba& pixel) {
        // The expected value borrows the pixel's own alpha, so coverage may vary but the colour
        // must be white even where alpha is 0.
        ASSERT_EQ(Rgba({255, 255, 255, pixel.a}), pixel) << code;
        opaque += pixel.a == 255;
    });
    EXPECT_GT(opaque, 500);
}

TEST_F(FontSheets, StrokeSurroundsWhiteGlyphs)
{
    const BitmapFontPtr font = TTFLoader::load("DejaVuSans.ttf", 18, 2, Color(255, 0, 0, 255));
    ASSERT_TRUE(font);
    std::map<int, std::pair<int, int>> redAndWhite;
    checkSheet(font, [&](int code, const Rgba& pixel) {
        if (pixel.a == 0) return;
        ASSERT_EQ(pixel.r, 255) << code;
        // Mixing red (255, 0, 0) with white moves green and blue up together and leaves red at
        // 255.
        ASSERT_EQ(pixel.g, pixel.b) << code << " is blended from red and white only";
        if (pixel.g == 0 && pixel.a > 200) ++redAndWhite[code].first;
        if (pixel.g == 255 && pixel.a == 255) ++redAndWhite[code].second;
    });
    // A code the walk never counted reads as a pair of zeros, so a missing glyph fails these
    // checks.
    for (const int code : {'I', 'O', 'W', 'g'}) {
        EXPECT_GT(redAndWhite[code].first, 10) << char(code) << " has a red border";
        EXPECT_GT(redAndWhite[code].second, 5) << char(code) << " has a white body";
    }

    // The body sits inside its border: on every row the outermost visible pixels on both sides are border only.
    Texture& texture = *font->getTexture();
    const auto pixels = texturePixels(texture);
    for (const int code : {'I', 'O', 'H'}) {
        const Rect& glyph = font->getGlyphsTextureCoords()[code];
        for (int y = glyph.top(); y <= glyph.bottom(); ++y) {
            // Starting just outside both edges marks a row without visible pixels: a glyph from 10
            // to 20 starts with left 21 and right 9, and such a row is skipped.
            int left = glyph.right() + 1;
            int right = glyph.left() - 1;
            for (int x = glyph.left(); x <= glyph.right(); ++x) {
                if (pixelAt(pixels, texture.getWidth(), x, y).a == 0) continue;
                left = std::min(left, x);
                right = std::max(right, x);
            }
            if (left > right) continue;
            // Green alone decides, because visible pixels were already checked for full red and
            // for equal green and blue.
            EXPECT_EQ(pixelAt(pixels, texture.getWidth(), left, y).g, 0) << char(code) << " row " << y;
            EXPECT_EQ(pixelAt(pixels, texture.getWidth(), right, y).g, 0) << char(code) << " row " << y;
        }
    }
}

} // namespace
