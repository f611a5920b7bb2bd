/*
 * Tests the font registry g_fonts and the TTFLoader behind it, from text descriptors and TrueType
 * files up to the Lua bindings. Each test starts on the FontFiles fixture, writes the files it
 * needs into m_dir, imports them and then checks three things: the registered names, the two
 * defaults and the lines in m_log. The registry and the log are shared by all steps of a test, so
 * a step often relies on the fonts left by the one before it, and m_log is cleared wherever exact
 * lines are expected next. The TrueType tests read the DejaVu fonts installed on the system.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "render/bitmapfont.h"
#include "render/texture.h"
#include "render/ttfloader.h"
#include "script/luainterface.h"
#include "scriptapi/fonts.h"

#include "render/fonttestfixture.h"

using namespace fonttest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// GoogleTest wants environments added before RUN_ALL_TESTS, so the call runs as the initializer of
// a global. The framework owns the object; the pointer must not be deleted.
const auto* const g_fontManagerEnvironment = ::testing::AddGlobalTestEnvironment(new DispatcherEnvironment);

// Must stay above DEJAVU_FILE, which is built from it: globals of one source file are initialized
// in the order they are written.
const std::string DEJAVU_DIR = "/usr/share/fonts/truetype/dejavu";
const std::string DEJAVU_FILE = DEJAVU_DIR + "/DejaVuSans.ttf";

// Adds the system font folder to the search path, so tests can import "DejaVuSans.ttf" by its bare
// name.
class FontManagerTest : public FontFiles
{
protected:
    void SetUp() override
    {
        FontFiles::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing package gives
        // this one message and not a row of odd ones.
        ASSERT_TRUE(g_resources.addSearchPath(DEJAVU_DIR)) << "fonts-dejavu-core is needed";
    }

    // Names in registry order. The order matters to callers, because it shows whether a font was
    // appended, kept or moved.
    static std::vector<std::string> names()
    {
        std::vector<std::string> result;
        for (const auto& font : g_fonts.getFonts())
            result.push_back(font->getName());
        return result;
    }

    // Writes the first length bytes of DejaVuSans.ttf to a path below m_dir and returns the full
    // path. The default npos copies the whole file, since substr stops at the end; a small length
    // makes a damaged font.
    std::string copyOfDejaVu(std::string_view relative, size_t length = std::string::npos)
    {
        return m_dir.write(relative, readOsFile(DEJAVU_FILE).substr(0, length)).string();
    }
};

// One long sequence on a single registry: each block builds on the fonts and defaults left by the
// block before, so steps can't be reordered freely.
TEST_F(FontManagerTest, DescriptorsChooseTheDefaults)
{
    EXPECT_EQ(g_fonts.getFont("sheet"), nullptr) << "no default before any import";
    EXPECT_THAT(m_log.lines(), ElementsAre("Font 'sheet' not found"));

    // The first descriptor becomes the default font, the second the widget default.
    ASSERT_TRUE(g_fonts.importFont("/fonts/sheet"));
    ASSERT_TRUE(g_fonts.importFont("/fonts/mono"));
    // Both are kept for later comparisons; mono is needed to prove that a second import creates
    // another object.
    const BitmapFontPtr sheet = g_fonts.getFont("sheet");
    const BitmapFontPtr mono = g_fonts.getFont("mono");
    EXPECT_EQ(g_fonts.getDefaultFont(), sheet);
    EXPECT_EQ(g_fonts.getDefaultWidgetFont(), mono);

    // "default: true" takes the default's place; the widget default stays.
    ASSERT_TRUE(g_fonts.importFont("/fonts/chosen-default.qvfont"));
    EXPECT_EQ(g_fonts.getDefaultFont(), g_fonts.getFont("chosen-default"));
    EXPECT_EQ(g_fonts.getDefaultWidgetFont(), mono);
    EXPECT_THAT(names(), ElementsAre("sheet", "mono", "chosen-default"));

    // Unknown names answer the default font, with an error.
    m_log.clear();
    EXPECT_EQ(g_fonts.getFont("nope"), g_fonts.getDefaultFont());
    EXPECT_THAT(m_log.lines(), ElementsAre("Font 'nope' not found"));

    // Importing a name again replaces the font, also as a default.
    ASSERT_TRUE(g_fonts.importFont("/fonts/mono"));
    // "mono" moves from the middle to the end: the old entry is removed and the new one appended.
    EXPECT_THAT(names(), ElementsAre("sheet", "chosen-default", "mono"));
    EXPECT_NE(g_fonts.getFont("mono"), mono);
    EXPECT_EQ(g_fonts.getDefaultWidgetFont(), g_fonts.getFont("mono"));

    // Later descriptors take the widget default only when they say so.
    m_dir.write("fonts/for-widgets.qvfont", "Font\n  name: for-widgets\n  widget-default: true\n  texture: sheet\n  height: 10\n  glyph-size: 8 10\n");
    ASSERT_TRUE(g_fonts.importFont("/fonts/flat"));
    // A widget default already exists, so "flat", which doesn't ask for the role, leaves it with
    // "mono".
    EXPECT_EQ(g_fonts.getDefaultWidgetFont(), g_fonts.getFont("mono"));
    ASSERT_TRUE(g_fonts.importFont("/fonts/for-widgets"));
    EXPECT_EQ(g_fonts.getDefaultWidgetFont(), g_fonts.getFont("for-widgets"));
    EXPECT_EQ(g_fonts.getDefaultFont(), g_fonts.getFont("chosen-default"));

    g_fonts.clearFonts();
    EXPECT_TRUE(names().empty());
    // Clearing has to reset both defaults too, or they would still hand out fonts that are no
    // longer registered.
    EXPECT_EQ(g_fonts.getDefaultFont(), nullptr);
    EXPECT_EQ(g_fonts.getDefaultWidgetFont(), nullptr);
}

// Every case must fail with exactly one log line and leave the one good font in place, as the same
// object.
TEST_F(FontManagerTest, BadDescriptorsAreReportedAndChangeNothing)
{
    ASSERT_TRUE(g_fonts.importFont("/fonts/sheet"));
    const BitmapFontPtr sheet = g_fonts.getFont("sheet");
    m_dir.write("fonts/bad-value.qvfont", "Font\n  name: bad-value\n  texture: sheet\n  height: tall\n  glyph-size: 8 10\n");
    m_dir.write(
        "fonts/bad-first.qvfont", "Font\n  name: bad-first\n  texture: sheet\n  height: 10\n  glyph-size: 8 10\n  first-glyph: -4\n");
    m_dir.write("fonts/wide-cell.qvfont", "Font\n  name: wide-cell\n  texture: sheet\n  height: 10\n  glyph-size: 200 10\n");
    // The length is given because the text holds a zero byte; without it the string would end
    // after the first byte. The nine bytes include the spaces and the tab.
    m_dir.write("fonts/garbage.qvfont", std::string("\xff\x00\x01 :: \t\x80", 9));

    // Files are named without an extension, while the expected message has ".qvfont" at the end:
    // importFont adds it. The reason is the part of the message that tells the cases apart.
    const std::pair<const char*, const char*> cases[] = {
        {"/fonts/no-font", "child node with tag 'Font' not found"},
        {"/fonts/no-name", "child node with tag 'name' not found"},
        {"/fonts/no-height", "child node with tag 'height' not found"},
        {"/fonts/bad-value", ""},
        {"/fonts/bad-first", "invalid first-glyph -4"},
        {"/fonts/zero-cell", "invalid glyph-size 0 10"},
        {"/fonts/wide-cell", "narrower than one glyph cell"},
        {"/fonts/garbage", ""},
        {"/fonts/absent", ""},
    };
    for (const auto& [file, reason] : cases) {
        m_log.clear();
        EXPECT_FALSE(g_fonts.importFont(file)) << file;
        // Fatal on purpose: the next lines read element 0, which doesn't exist if nothing was
        // logged.
        ASSERT_EQ(m_log.lines().size(), 1u) << file;
        EXPECT_THAT(m_log.lines()[0], HasSubstr(fmt::format("Unable to load font from file '{}.qvfont': ", file)));
        EXPECT_THAT(m_log.lines()[0], HasSubstr(reason));
        // The broken "no-height" descriptor names "sheet": the working font stays registered.
        EXPECT_THAT(names(), ElementsAre("sheet")) << file;
        EXPECT_EQ(g_fonts.getFont("sheet"), sheet);
    }
}

TEST_F(FontManagerTest, UnusualDescriptorsLoad)
{
    // Rows below the sheet count as transparent and are not scanned.
    m_dir.write("fonts/tall.qvfont", "Font\n  name: tall\n  texture: sheet\n  height: 1000000000\n  glyph-size: 8 10\n");
    // With a cell height of 1000000000, a loader that walked every row of the cell would keep this
    // test busy for ages; only rows inside the image may be read.
    ASSERT_TRUE(g_fonts.importFont("/fonts/tall"));
    EXPECT_EQ(g_fonts.getFont("tall")->getGlyphsSize()['A'].height(), 1000000000);

    // A first glyph beyond the byte range gives a font without glyphs.
    m_dir.write("fonts/high.qvfont", "Font\n  name: high\n  texture: sheet\n  height: 10\n  glyph-size: 8 10\n  first-glyph: 300\n");
    ASSERT_TRUE(g_fonts.importFont("/fonts/high"));
    // Byte codes end at 255, so with a first glyph of 300 neither "A" nor "B" has a width. The
    // line height of 10 still counts.
    EXPECT_EQ(g_fonts.getFont("high")->calculateTextRectSize("AB"), Size(0, 10));
    // The streamed front() is evaluated only when the check fails, that is when there is at least
    // one line.
    EXPECT_TRUE(m_log.lines().empty()) << m_log.lines().front();
}

TEST_F(FontManagerTest, DescriptorWithoutTextureMeasuresAndDrawsNothing)
{
    // A missing sheet image doesn't fail the import: the error is logged and the font is
    // registered without a texture.
    ASSERT_TRUE(g_fonts.importFont("/fonts/no-texture"));
    EXPECT_THAT(m_log.lines(), Contains(HasSubstr("Unable to load texture '/fonts/missing-sheet'")));
    const BitmapFontPtr font = g_fonts.getFont("no-texture");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->getTexture(), nullptr);
    // Width is zero without glyphs, but the line keeps the height of 12.
    EXPECT_EQ(font->calculateTextRectSize("some text"), Size(0, 12));
    std::vector<Point> positions;
    Size box;
    // Positions and box are filled here first because getDrawTextCoords takes both as input.
    font->calculateGlyphsPositions("abc", Fw::AlignTopLeft, positions, &box);
    EXPECT_TRUE(font->getDrawTextCoords("abc", box, Fw::AlignTopLeft, Rect(0, 0, 100, 100), positions).empty());
}

TEST_F(FontManagerTest, TrueTypeFontBuildsItsSheet)
{
    // No size is passed, and the name checked next shows that 12 is then used.
    ASSERT_TRUE(g_fonts.importFont("DejaVuSans.ttf"));
    EXPECT_TRUE(g_fonts.fontExists("DejaVuSans_12"));
    const BitmapFontPtr font = g_fonts.getFont("DejaVuSans_12");
    ASSERT_TRUE(font);
    EXPECT_EQ(g_fonts.getDefaultFont(), font) << "the first font becomes the default";
    EXPECT_EQ(g_fonts.getDefaultWidgetFont(), nullptr) << "TrueType imports never set the widget default";

    // The sheet waits for its first draw, smooth, in a 16 x 16 grid of equal cells.
    const TexturePtr& texture = font->getTexture();
    ASSERT_TRUE(texture);
    EXPECT_TRUE(texture->hasPendingImage());
    EXPECT_TRUE(texture->isSmooth());
    EXPECT_EQ(texture->getWidth() % 16, 0);
    EXPECT_EQ(texture->getHeight() % 16, 0);
    const Size cell(texture->getWidth() / 16, texture->getHeight() / 16);

    const auto& sizes = font->getGlyphsSize();
    // Cells are the widest and the tallest glyph with a pixel of margin on each side; every glyph stands below the
    // top of the line box and above its bottom.
    int widest = 0;
    int tallest = 0;
    // Starts at 32 because the control codes aren't drawn glyphs: '\n' is given the full line
    // height, which would spoil the tallest value.
    for (int code = 32; code < 256; ++code) {
        widest = std::max(widest, sizes[code].width());
        tallest = std::max(tallest, sizes[code].height());
        // Codes without pixels, such as the space, have no place in the line box to check, and 127
        // is a special entry tested further down.
        if (sizes[code].height() < 1 || code == 127) continue;
        EXPECT_GE(font->getGlyphsOffset()[code].y, 0) << code;
        EXPECT_LE(font->getGlyphsOffset()[code].y + sizes[code].height(), font->getGlyphHeight()) << code;
    }
    // The 2 is one pixel on either side: a widest glyph of 14 and a tallest of 15 would give cells
    // of 16 x 17.
    EXPECT_EQ(cell, Size(widest + 2, tallest + 2));
    EXPECT_GT(font->getGlyphsOffset()['l'].x, 0) << "a glyph starts its left bearing after the pen";
    const auto& coords = font->getGlyphsTextureCoords();
    const auto& advances = font->getGlyphsAdvance();
    // The list type is spelled out because characters and the integer 0xE9 are mixed, from which
    // no common type would be deduced. 0xE9 covers the codes above 127.
    for (const int code : std::initializer_list<int> {'A', 'g', 'W', 0xE9}) {
        ASSERT_GT(sizes[code].width(), 0) << code;
        ASSERT_GT(sizes[code].height(), 0) << code;
        EXPECT_LE(sizes[code].width() + 2, cell.width());
        // The code itself picks the cell, 16 to a row: 'A' is 65, so column 1 of row 4, and 0xE9
        // is 233, column 9 of row 14. The rectangle has the size of the glyph, not of the cell.
        EXPECT_EQ(coords[code], Rect(Point((code % 16) * cell.width(), (code / 16) * cell.height()), sizes[code])) << code;
        EXPECT_GT(advances[code], 0);
        // Offsets keep every glyph inside the line box.
        EXPECT_GE(font->getGlyphsOffset()[code].y, 0);
        EXPECT_LE(font->getGlyphsOffset()[code].y + sizes[code].height(), font->getGlyphHeight() + font->getYOffset());
    }
    EXPECT_GT(font->getGlyphsOffset()['g'].y + sizes['g'].height(), font->getGlyphsOffset()['A'].y + sizes['A'].height())
        << "descenders reach below the base line";
    EXPECT_EQ(font->getFirstGlyph(), 32);
    EXPECT_GE(font->getGlyphHeight(), 12);
    EXPECT_EQ(font->getGlyphSpacing(), Size(0, 0));

    // A space advances the pen but draws nothing; codes below 32 have nothing.
    EXPECT_EQ(sizes[' '], Size(0, 0));
    EXPECT_GT(advances[' '], 0);
    EXPECT_EQ(coords[31], Rect());
    EXPECT_EQ(sizes['\n'], Size(1, font->getGlyphHeight()));
    EXPECT_EQ(advances['\n'], 0);
    EXPECT_EQ(advances[127], 1);
    EXPECT_EQ(sizes[127].width(), 1);

    std::vector<Point> positions;
    Size box;
    font->calculateGlyphsPositions("A A", Fw::AlignTopLeft, positions, &box);
    // Index 2 is the second 'A', which starts after the advances of the first one and of the
    // space.
    EXPECT_EQ(positions[2].x, advances['A'] + advances[' ']);
    EXPECT_EQ(box, Size(advances['A'] * 2 + advances[' '], font->getGlyphHeight() + font->getYOffset()));
    // Three characters give two rectangles, as the space has nothing to draw.
    EXPECT_EQ(font->getDrawTextCoords("A A", box, Fw::AlignTopLeft, Rect(0, 0, 200, 50), positions).size(), 2u);

    // Importing again renders anew and replaces the font, also as the default.
    ASSERT_EQ(g_fonts.importTTF("DejaVuSans.ttf", 12), "DejaVuSans_12");
    // Still one entry, since the same file and size give the same name and so replace the font.
    EXPECT_EQ(g_fonts.getFonts().size(), 1u);
    EXPECT_NE(g_fonts.getFont("DejaVuSans_12"), font);
    EXPECT_EQ(g_fonts.getDefaultFont(), g_fonts.getFont("DejaVuSans_12"));

    // A face whose glyphs reach 2 pixels above its ascender and span 21 pixels, with lines of 22 (DejaVu Math at
    // 18 pixels): the line box starts at the highest glyph and is at least a line high.
    const BitmapFontPtr math = TTFLoader::load("DejaVuMathTeXGyre.ttf", 18);
    // Loaded straight through TTFLoader, so this font never enters the registry.
    ASSERT_TRUE(math);
    EXPECT_EQ(math->getYOffset(), 2);
    EXPECT_EQ(math->getGlyphHeight(), 22);

    ASSERT_TRUE(g_fonts.importFont("/DejaVuSans.ttf", 20));
    EXPECT_GT(g_fonts.getFont("DejaVuSans_20")->getGlyphHeight(), font->getGlyphHeight());
    EXPECT_TRUE(m_log.lines().empty()) << m_log.lines().front();
}

TEST_F(FontManagerTest, TrueTypeNamesAndSearch)
{
    struct Case
    {
        const char* file;
        int size;
        int stroke;
        Color color;
        const char* name;
    };
    // The folder and the last extension are dropped and the size is added. A stroke above zero
    // also adds its width and the color as two hex digits each for red, green, blue and alpha; a
    // stroke of -1 counts as none. The dot in "fonts.d" belongs to the folder and must not be
    // taken for an extension.
    const Case cases[] = {
        {"serif.ttf", 12, 0, Color::black, "serif_12"},
        {"serif.ttf", 12, 2, Color::black, "serif_12_s2_000000ff"},
        {"serif.ttf", 12, -1, Color::red, "serif_12"},
        {"/data/fonts/ttf/Sans.Bold.otf", 9, 1, Color(0x10, 0x20, 0xab, 0x80), "Sans.Bold_9_s1_1020ab80"},
        {"fonts.d/serif", 14, 0, Color::black, "serif_14"},
        {"C:\\fonts\\serif.ttf", 8, 0, Color::black, "serif_8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TTFLoader::makeFontName(c.file, c.size, c.stroke, c.color), c.name) << c.file;

    // ".ttf" is added to a name without a font extension; the fonts folder is searched after the name itself.
    copyOfDejaVu("data/fonts/ttf/Other.ttf");
    // The upper-case extension checks that ".TTF" is recognized as well, both in the search and
    // when the name is built.
    copyOfDejaVu("data/fonts/ttf/Upper.TTF");
    EXPECT_EQ(g_fonts.importTTF("DejaVuSans", 10), "DejaVuSans_10");
    EXPECT_EQ(g_fonts.importTTF("Other", 10), "Other_10");
    EXPECT_EQ(g_fonts.importTTF("Upper.TTF", 10), "Upper_10");
    // importFont: ".otf" is TrueType too; a name with ".qvfont" is a descriptor whatever else it holds.
    copyOfDejaVu("Face.otf");
    EXPECT_TRUE(g_fonts.importFont("Face.otf"));
    EXPECT_TRUE(g_fonts.fontExists("Face_12"));
    m_dir.write("fonts/serif.ttf.qvfont", "Font\n  name: serif-sheet\n  texture: sheet\n  height: 10\n  glyph-size: 8 10\n");
    EXPECT_TRUE(g_fonts.importFont("/fonts/serif.ttf.qvfont"));
    EXPECT_TRUE(g_fonts.fontExists("serif-sheet"));
    // Candidates that don't exist are passed over silently; only a search that finds nothing logs
    // an error.
    EXPECT_TRUE(m_log.lines().empty()) << m_log.lines().front();
    // Relative names are searched from the calling script's folder, then under "/data/fonts/ttf/", then under
    // "data/fonts/ttf/" from the script's folder; the first found is used.
    g_resources.setSourcePathProvider([] { return std::string("/mods"); });
    copyOfDejaVu("mods/Mine.ttf");
    // A decoy that can't be loaded: importing "Mine" succeeds only if the copy in the script's
    // folder is tried first.
    m_dir.write("data/fonts/ttf/Mine.ttf", "no font");
    copyOfDejaVu("mods/data/fonts/ttf/Third.ttf");
    EXPECT_EQ(g_fonts.importTTF("Other", 11), "Other_11");
    EXPECT_EQ(g_fonts.importTTF("Mine", 11), "Mine_11");
    // "Third" exists in the last of the searched places alone, so the search has to get past the
    // other two.
    EXPECT_EQ(g_fonts.importTTF("Third", 11), "Third_11");
    // g_resources is global, so the provider is removed before the checks that expect no script
    // folder.
    g_resources.setSourcePathProvider(nullptr);
    EXPECT_TRUE(m_log.lines().empty()) << m_log.lines().front();

    // A name from the root is the only candidate.
    EXPECT_EQ(g_fonts.importTTF("/Other", 10), "");
    // Other.ttf does lie in the fonts folder, as the imports above show, but the leading slash
    // rules that folder out.
    EXPECT_THAT(m_log.lines(), Contains("TTF font file not found: /Other (searched in /data/fonts/ and other locations)"));
}

// Compares the same face and size with and without a stroke of 2, glyph by glyph.
TEST_F(FontManagerTest, StrokeWidensGlyphs)
{
    const BitmapFontPtr plain = TTFLoader::load("DejaVuSans.ttf", 16);
    ASSERT_EQ(g_fonts.importTTF("DejaVuSans.ttf", 16, 2, Color::red), "DejaVuSans_16_s2_ff0000ff");
    const BitmapFontPtr stroked = g_fonts.getFont("DejaVuSans_16_s2_ff0000ff");
    ASSERT_TRUE(plain && stroked);
    for (int code = 33; code < 256; ++code) {
        if (plain->getGlyphsSize()[code].width() == 0 || code == 127) continue;
        // The advance grows by exactly the stroke width, while the drawn size grows by more,
        // because the outline extends the glyph on both sides.
        EXPECT_EQ(stroked->getGlyphsAdvance()[code], plain->getGlyphsAdvance()[code] + 2) << code;
        const int extraWidth = stroked->getGlyphsSize()[code].width() - plain->getGlyphsSize()[code].width();
        const int extraRows = stroked->getGlyphsSize()[code].height() - plain->getGlyphsSize()[code].height();
        // Two pixels on each side make 4; a range is accepted because glyph edges fall on whole
        // pixels.
        EXPECT_TRUE(extraWidth >= 3 && extraWidth <= 6) << code << ": " << extraWidth;
        EXPECT_TRUE(extraRows >= 3 && extraRows <= 6) << code << ": " << extraRows;
    }
    EXPECT_GT(stroked->getTexture()->getWidth(), plain->getTexture()->getWidth());
    EXPECT_TRUE(m_log.lines().empty()) << m_log.lines().front();
}

TEST_F(FontManagerTest, BadTrueTypeInputIsReported)
{
    ASSERT_TRUE(g_fonts.importFont("/fonts/sheet"));
    m_dir.write("broken.ttf", "this is no font at all");
    m_dir.write("empty.ttf", "");
    // Begins like a real font but breaks off after 2000 bytes, unlike broken.ttf, which is wrong
    // from the first byte.
    copyOfDejaVu("truncated.ttf", 2000);

    struct Case
    {
        const char* file;
        int size;
        int stroke;
        const char* message;
    };
    // The last case passes the size check, as 400 lies within 1 to 512, and fails only when 16 x
    // 16 cells of that size have to fit one sheet.
    const Case cases[] = {
        {"broken.ttf", 12, 0, "Failed to load TTF font: broken.ttf"},
        {"truncated.ttf", 12, 0, "Failed to load TTF font: truncated.ttf"},
        {"empty.ttf", 12, 0, "Failed to read TTF file: empty.ttf"},
        {"missing", 12, 0, "TTF font file not found: missing (searched in /data/fonts/ and other locations)"},
        {"DejaVuSans.ttf", 0, 0, "Invalid TTF font size 0 (1 to 512): DejaVuSans.ttf"},
        {"DejaVuSans.ttf", -3, 0, "Invalid TTF font size -3"},
        {"DejaVuSans.ttf", 100000, 0, "Invalid TTF font size 100000"},
        {"DejaVuSans.ttf", 12, 100000, "Invalid TTF font stroke 100000"},
        {"DejaVuSans.ttf", 400, 0, "TTF font glyphs too large for one sheet"},
    };
    for (const Case& c : cases) {
        m_log.clear();
        EXPECT_EQ(g_fonts.importTTF(c.file, c.size, c.stroke), "") << c.file;
        EXPECT_THAT(m_log.lines(), Contains(HasSubstr(c.message))) << c.file;
        // The general message naming the file comes last, after any line with the specific cause.
        EXPECT_THAT(m_log.lines().back(), HasSubstr(std::string("Failed to load TTF font: ") + c.file));
        EXPECT_THAT(names(), ElementsAre("sheet"));
    }
    // The same failures must reach callers of importFont as false, with or without a size.
    EXPECT_FALSE(g_fonts.importFont("broken.ttf"));
    EXPECT_FALSE(g_fonts.importFont("empty.ttf", 10));

    // Without FreeType started every load fails.
    TTFLoader::terminate();
    m_log.clear();
    EXPECT_EQ(g_fonts.importTTF("DejaVuSans.ttf", 12), "");
    EXPECT_THAT(m_log.lines(), Contains("FreeType library not initialized. Call TTFLoader::init() first"));
    // Starts FreeType again, which the import below needs, and keeps the fonts already registered.
    g_fonts.init();
    EXPECT_EQ(g_fonts.importTTF("DejaVuSans.ttf", 12), "DejaVuSans_12");
    EXPECT_EQ(g_fonts.getDefaultFont(), g_fonts.getFont("sheet")) << "a TrueType import keeps an existing default";
}

TEST_F(FontManagerTest, ScriptsReachTheRegistry)
{
    g_luaThreadId = -1;
    g_lua.init();
    // Comes after g_lua.init() and before the script, which calls the functions bound here.
    scriptapi::registerFonts();
    // Each assert raises a Lua error on a wrong answer. Scripts pass a size through
    // importFontWithSize, where C++ callers give importFont a second argument.
    g_lua.runBuffer(R"(
        assert(g_fonts.importFont('/fonts/sheet'))
        assert(g_fonts.fontExists('sheet'))
        assert(not g_fonts.fontExists('mono'))
        assert(g_fonts.importFontWithSize('DejaVuSans.ttf', 14))
        assert(g_fonts.fontExists('DejaVuSans_14'))
        assert(not g_fonts.importFont('/fonts/no-name'))
        g_fonts.clearFonts()
        assert(not g_fonts.fontExists('sheet'))
    )",
        "=test");
    g_lua.terminate();
    // The one deliberate failure, "no-name", must be the only thing logged by the whole script.
    EXPECT_THAT(m_log.lines(), ElementsAre(HasSubstr("Unable to load font from file '/fonts/no-name.qvfont'")));
    // The script's clearFonts emptied the very registry that C++ sees.
    EXPECT_TRUE(g_fonts.getFonts().empty());
}

} // namespace
