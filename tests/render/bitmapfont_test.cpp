#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "markup/vovadocument.h"
#include "render/bitmapfont.h"
#include "render/cachedtext.h"
#include "render/coordsbuffer.h"
#include "render/texture.h"
#include "render/textureatlas.h"

#include "render/fonttestfixture.h"

using namespace fonttest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Quads = BitmapFont::GlyphQuads;

namespace {

const auto* const g_bitmapFontEnvironment = ::testing::AddGlobalTestEnvironment(new DispatcherEnvironment);

// Top-left corner of a glyph's cell in the generated sheet.
Point cellOf(int glyph)
{
    return Point(((glyph - 32) % 16) * CELL_WIDTH, ((glyph - 32) / 16) * CELL_HEIGHT);
}

Rect rectOf(int left, int top, int right, int bottom)
{
    Rect r;
    r.setCoords(left, top, right, bottom);
    return r;
}

class BitmapFontTest : public FontFiles
{
protected:
    void SetUp() override
    {
        FontFiles::SetUp();
        ASSERT_TRUE(g_fonts.importFont("/fonts/sheet"));
        ASSERT_TRUE(g_fonts.importFont("/fonts/mono.qvfont"));
        m_sheet = g_fonts.getFont("sheet");
        m_mono = g_fonts.getFont("mono");
        ASSERT_TRUE(m_sheet && m_mono);
        ASSERT_TRUE(m_log.lines().empty()) << m_log.lines().front();
    }

    // Layout into a fresh vector, with the box.
    std::vector<Point> layOut(const BitmapFontPtr& font, std::string_view text, Fw::AlignmentFlag align, Size* box = nullptr)
    {
        std::vector<Point> positions;
        font->calculateGlyphsPositions(text, align, positions, box);
        return positions;
    }

    Quads quadsOf(std::string_view text, Fw::AlignmentFlag align, const Rect& target)
    {
        Size box;
        const auto positions = layOut(m_sheet, text, align, &box);
        return m_sheet->getDrawTextCoords(text, box, align, target, positions);
    }

    BitmapFontPtr m_sheet;
    BitmapFontPtr m_mono;
};

TEST_F(BitmapFontTest, DescriptorGlyphTables)
{
    EXPECT_EQ(m_sheet->getGlyphHeight(), 10);
    EXPECT_EQ(m_sheet->getYOffset(), 3);
    EXPECT_EQ(m_sheet->getFirstGlyph(), 32);
    EXPECT_EQ(m_sheet->getGlyphSpacing(), Size(1, 2));
    ASSERT_TRUE(m_sheet->getTexture());
    EXPECT_EQ(m_sheet->getTexture()->getSize(), Size(128, 140));

    // Widths measured from the sheet; a transparent cell keeps the cell width.
    const auto& sizes = m_sheet->getGlyphsSize();
    const auto& advances = m_sheet->getGlyphsAdvance();
    const auto& coords = m_sheet->getGlyphsTextureCoords();
    for (const int glyph : std::initializer_list<int> {'A', 'B', 'C', 'E', 'i', 'z', 200, 255}) {
        const int width = sheetGlyphWidth(glyph) == 0 ? CELL_WIDTH : sheetGlyphWidth(glyph);
        EXPECT_EQ(sizes[glyph], Size(width, 10)) << glyph;
        EXPECT_EQ(advances[glyph], width) << glyph;
        EXPECT_EQ(coords[glyph], Rect(cellOf(glyph), width, 10)) << glyph;
        EXPECT_EQ(m_sheet->getGlyphsOffset()[glyph], Point(0, 0));
    }
    // The fixed glyphs.
    EXPECT_EQ(sizes[' '], Size(4, 10));
    EXPECT_EQ(advances[' '], 4);
    EXPECT_EQ(sizes[127].width(), 1);
    EXPECT_EQ(sizes['\n'], Size(1, 10));
    EXPECT_EQ(advances['\n'], 0);
    EXPECT_EQ(sizes[31], Size(0, 0));

    // Null optional values take their defaults; a fixed width replaces the measured ones.
    EXPECT_EQ(m_mono->getYOffset(), 0);
    EXPECT_EQ(m_mono->getGlyphSpacing(), Size(0, 0));
    EXPECT_EQ(m_mono->getGlyphsSize()['A'], Size(5, 10));
    EXPECT_EQ(m_mono->getGlyphsAdvance()['B'], 5);
    EXPECT_EQ(m_mono->getGlyphsTextureCoords()['B'], Rect(cellOf('B'), 5, 10));

    // Glyphs lower than their cells: widths are measured over the glyph's rows only (the last inked column of
    // the sheet's glyphs lies in row 5), cells stay where the cell height puts them, and the space is a cell wide.
    ASSERT_TRUE(g_fonts.importFont("/fonts/short.qvfont"));
    const BitmapFontPtr low = g_fonts.getFont("short");
    EXPECT_EQ(low->getGlyphsSize()['A'], Size(6, 5));
    EXPECT_EQ(low->getGlyphsTextureCoords()['Q'], Rect(cellOf('Q'), 5, 5));
    EXPECT_EQ(low->getGlyphsSize()[' '], Size(CELL_WIDTH, 5));
}

TEST_F(BitmapFontTest, MeasuresLinesAndBoxes)
{
    EXPECT_EQ(m_sheet->calculateTextRectSize(""), Size(0, 13));
    EXPECT_EQ(m_sheet->calculateTextRectSize("AB"), Size(7 + 1 + 8, 13));
    EXPECT_EQ(m_sheet->calculateTextRectSize("A\nBC"), Size(8 + 1 + 5, 2 * 10 + 2 + 3));
    EXPECT_EQ(m_sheet->calculateTextRectSize("AB\n"), Size(16, 12 + 13)) << "a trailing newline opens an empty line";
    EXPECT_EQ(m_sheet->calculateTextRectSize("\x01"
                                             "A"),
        Size(7, 13))
        << "control bytes measure nothing";

    // An empty text leaves the positions alone; others grow the vector and never shrink it.
    std::vector<Point> positions(1, Point(-9, -9));
    Size box;
    m_sheet->calculateGlyphsPositions("", Fw::AlignTopLeft, positions, &box);
    EXPECT_EQ(box, Size(0, 13));
    EXPECT_THAT(positions, ElementsAre(Point(-9, -9)));
    positions.assign(6, Point(-9, -9));
    m_sheet->calculateGlyphsPositions("\tAB", Fw::AlignTopLeft, positions);
    EXPECT_THAT(positions, ElementsAre(Point(-9, -9), Point(0, 0), Point(8, 0), Point(-9, -9), Point(-9, -9), Point(-9, -9)));
}

TEST_F(BitmapFontTest, AlignsLinesHorizontally)
{
    // Lines of 7 ("A") and 14 ("BC") pixels; the newline gets no position.
    struct Case
    {
        int align;
        Point a, b, c;
    };
    const Case cases[] = {
        {Fw::AlignTopLeft, {0, 0}, {0, 12}, {9, 12}},
        {Fw::AlignTopRight, {7, 0}, {0, 12}, {9, 12}},
        {Fw::AlignTopCenter, {3, 0}, {0, 12}, {9, 12}},
        {Fw::AlignRight | Fw::AlignHorizontalCenter, {7, 0}, {0, 12}, {9, 12}},
    };
    for (const Case& c : cases) {
        std::vector<Point> positions(4, Point(-1, -1));
        Size box;
        m_sheet->calculateGlyphsPositions("A\nBC", Fw::AlignmentFlag(c.align), positions, &box);
        EXPECT_THAT(positions, ElementsAre(c.a, Point(-1, -1), c.b, c.c)) << c.align;
        EXPECT_EQ(box, Size(14, 25));
    }
    // Without a box and left-aligned nothing is measured, with the same positions.
    std::vector<Point> positions;
    m_sheet->calculateGlyphsPositions("A\nBC", Fw::AlignLeft, positions);
    EXPECT_EQ(positions[3], Point(9, 12));
}

TEST_F(BitmapFontTest, GlyphQuadsAreAlignedAndClipped)
{
    const Point a = cellOf('A');
    const Point b = cellOf('B');
    struct Case
    {
        const char* name;
        std::string text;
        int align;
        Rect target;
        Quads expected;
    };
    const Case cases[] = {
        {"top-left", "AB", Fw::AlignTopLeft, Rect(100, 50, 40, 20),
            {{Rect(100, 50, 7, 10), Rect(a, 7, 10)}, {Rect(108, 50, 8, 10), Rect(b, 8, 10)}}},
        // Box 16 x 13: moved by (40 - 16, 20 - 13).
        {"bottom-right", "AB", Fw::AlignBottomRight, Rect(100, 50, 40, 20),
            {{Rect(124, 57, 7, 10), Rect(a, 7, 10)}, {Rect(132, 57, 8, 10), Rect(b, 8, 10)}}},
        // Both vertical flags: bottom wins, moved by (0, 20 - 13).
        {"bottom over vertical centre", "AB", Fw::AlignBottom | Fw::AlignVerticalCenter, Rect(100, 50, 40, 20),
            {{Rect(100, 57, 7, 10), Rect(a, 7, 10)}, {Rect(108, 57, 8, 10), Rect(b, 8, 10)}}},
        // Centred in a smaller target: offset (-3, -4); cut on every side with the sources moved alike.
        {"cut on all sides", "AB", Fw::AlignCenter, Rect(0, 0, 10, 5),
            {{rectOf(0, 0, 3, 4), rectOf(a.x + 3, a.y + 4, a.x + 6, a.y + 8)},
                {rectOf(5, 0, 9, 4), rectOf(b.x, b.y + 4, b.x + 4, b.y + 8)}}},
        // The same cut inside a target away from the origin.
        {"cut in a moved target", "AB", Fw::AlignCenter, Rect(20, 30, 10, 5),
            {{rectOf(20, 30, 23, 34), rectOf(a.x + 3, a.y + 4, a.x + 6, a.y + 8)},
                {rectOf(25, 30, 29, 34), rectOf(b.x, b.y + 4, b.x + 4, b.y + 8)}}},
        // Cut at the bottom and the right; C starts right of the target.
        {"wholly outside", "ABC", Fw::AlignTopLeft, Rect(0, 0, 10, 5),
            {{rectOf(0, 0, 6, 4), rectOf(a.x, a.y, a.x + 6, a.y + 4)}, {rectOf(8, 0, 9, 4), rectOf(b.x, b.y, b.x + 1, b.y + 4)}}},
        {"above", "A\nB", Fw::AlignBottomLeft, Rect(0, 0, 10, 5), {{rectOf(0, 0, 7, 1), rectOf(b.x, b.y + 8, b.x + 7, b.y + 9)}}},
        {"control bytes and glyphs without size", std::string("\x01\x05\nA", 4), Fw::AlignTopLeft, Rect(0, 0, 50, 50),
            {{Rect(0, 12, 7, 10), Rect(a, 7, 10)}}},
        {"invalid target", "AB", Fw::AlignTopLeft, Rect(), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quadsOf(c.text, Fw::AlignmentFlag(c.align), c.target), c.expected) << c.name;

    // Fewer positions than bytes: only the positioned bytes are drawn.
    std::vector<Point> positions(1);
    EXPECT_EQ(m_sheet->getDrawTextCoords("AB", Size(16, 13), Fw::AlignTopLeft, Rect(0, 0, 50, 50), positions).size(), 1u);
    // Without a sheet nothing is drawn.
    BitmapFont empty("empty");
    EXPECT_TRUE(empty.getDrawTextCoords("AB", Size(16, 13), Fw::AlignTopLeft, Rect(0, 0, 50, 50), positions).empty());
    // Glyphs with a width but no height draw nothing either (centred, so that they lie inside the target).
    ASSERT_TRUE(g_fonts.importFont("/fonts/flat.qvfont"));
    const BitmapFontPtr flat = g_fonts.getFont("flat");
    Size box;
    flat->calculateGlyphsPositions("AB", Fw::AlignLeftCenter, positions, &box);
    ASSERT_GT(flat->getGlyphsSize()['A'].width(), 0);
    EXPECT_TRUE(flat->getDrawTextCoords("AB", box, Fw::AlignLeftCenter, Rect(0, 0, 50, 50), positions).empty());
}

TEST_F(BitmapFontTest, CoordinateBuffersFollowTheAtlas)
{
    const std::string text = "AB\nCi";
    Size box;
    const auto positions = layOut(m_sheet, text, Fw::AlignCenter, &box);
    const Rect target(10, 10, 30, 30);
    const Quads quads = m_sheet->getDrawTextCoords(text, box, Fw::AlignCenter, target, positions);
    ASSERT_EQ(quads.size(), 4u);

    const auto bufferOf = [&](Point atlasOffset) {
        CoordsBuffer expected;
        for (const auto& [dest, src] : quads)
            expected.addRect(dest, src.translated(atlasOffset));
        return expected;
    };

    CoordsBuffer coords;
    coords.addRect(Rect(0, 0, 1, 1));
    m_sheet->fillTextCoords(coords, text, box, Fw::AlignCenter, target, positions);
    EXPECT_EQ(coords.getVertices(), bufferOf({}).getVertices());
    EXPECT_EQ(coords.getTextureCoords(), bufferOf({}).getTextureCoords());

    // Once the sheet has a ready region in the atlas of the recording pool, sources address the atlas layer.
    AtlasRegion region;
    region.x = 300;
    region.y = 40;
    region.ready = true;
    Texture::setAtlasLinks(nullptr, [] { return int(Fw::ForegroundAtlas); });
    m_sheet->getTexture()->setAtlasRegion(Fw::ForegroundAtlas, &region);
    EXPECT_EQ(m_sheet->getAtlasRegion(), &region);
    m_sheet->fillTextCoords(coords, text, box, Fw::AlignCenter, target, positions);
    EXPECT_EQ(coords.getVertices(), bufferOf({}).getVertices());
    EXPECT_EQ(coords.getTextureCoords(), bufferOf({300, 40}).getTextureCoords());

    BitmapFont::ColorCoords colored;
    m_sheet->fillTextColorCoords(colored, text, {}, box, Fw::AlignCenter, target, positions);
    ASSERT_EQ(colored.size(), 1u);
    EXPECT_EQ(colored[0].second->getTextureCoords(), bufferOf({300, 40}).getTextureCoords());

    m_sheet->getTexture()->setAtlasRegion(Fw::ForegroundAtlas, nullptr);
    Texture::setAtlasLinks(nullptr, nullptr);

    // An invalid target leaves the buffer empty.
    m_sheet->fillTextCoords(coords, text, box, Fw::AlignCenter, Rect(), positions);
    EXPECT_TRUE(coords.isEmpty());
}

TEST_F(BitmapFontTest, ColourRunsSplitQuadsByColour)
{
    const std::string text = "A\nBCi";
    Size box;
    const auto positions = layOut(m_sheet, text, Fw::AlignTopLeft, &box);
    const Rect target(0, 0, 100, 100);
    const Quads quads = m_sheet->getDrawTextCoords(text, box, Fw::AlignTopLeft, target, positions);
    ASSERT_EQ(quads.size(), 4u);

    const auto vertexCounts = [&](const TextColors& runs) {
        BitmapFont::ColorCoords colored {{Color::green, std::make_shared<CoordsBuffer>()}};
        m_sheet->fillTextColorCoords(colored, text, runs, box, Fw::AlignTopLeft, target, positions);
        std::map<uint32_t, FloatArray> result;
        for (const auto& [color, buffer] : colored)
            result[color.rgba()] = buffer->getVertices();
        return result;
    };
    const auto verticesOf = [&](std::initializer_list<size_t> glyphs) {
        CoordsBuffer buffer;
        for (const size_t i : glyphs)
            buffer.addRect(quads[i].first, quads[i].second);
        return buffer.getVertices();
    };

    // A switch at the undrawn newline takes effect at the next glyph; colours compare packed.
    const auto split = vertexCounts({{0, Color::red}, {1, Color::blue}, {4, Color(1.0f, 0.0f, 0.0f, 1.0f)}});
    EXPECT_EQ(split.size(), 2u);
    EXPECT_EQ(split.at(Color::red.rgba()), verticesOf({0, 3}));
    EXPECT_EQ(split.at(Color::blue.rgba()), verticesOf({1, 2}));

    // Runs that start at the same byte: the last one wins.
    const auto same = vertexCounts({{0, Color::red}, {2, Color::blue}, {2, Color::yellow}});
    EXPECT_EQ(same.at(Color::red.rgba()), verticesOf({0}));
    EXPECT_EQ(same.at(Color::yellow.rgba()), verticesOf({1, 2, 3}));
    EXPECT_FALSE(same.contains(Color::blue.rgba()));

    // Without runs every glyph goes to packed colour 0.
    const auto plain = vertexCounts({});
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain.at(0), verticesOf({0, 1, 2, 3}));
}

// With a shown area, exactly the quads that reach into it are kept, unchanged, by all three ways of taking them:
// random texts, alignments, targets and areas (inside, across and outside the target, empty ones too).
TEST_F(BitmapFontTest, AShownAreaKeepsExactlyTheQuadsThatReachIntoIt)
{
    std::mt19937 random(11);
    const auto between = [&](int low, int high) { return low + int(random() % uint32_t(high - low + 1)); };
    const std::string bytes = "ABCi \n";
    const int aligns[] = {Fw::AlignTopLeft, Fw::AlignCenter, Fw::AlignBottomRight, Fw::AlignTopRight, Fw::AlignLeftCenter};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = between(0, 40); n > 0; --n)
            text += bytes[size_t(between(0, int(bytes.size()) - 1))];
        const auto align = Fw::AlignmentFlag(aligns[between(0, 4)]);
        const Rect target(between(-30, 30), between(-30, 30), between(0, 90), between(0, 60));
        const Rect shown(between(-40, 80), between(-40, 80), between(-1, 60), between(-1, 40));
        SCOPED_TRACE(fmt::format("round {}: '{}' target {} {} {} {} shown {} {} {} {}", round, text, target.x(), target.y(), target.width(),
            target.height(), shown.x(), shown.y(), shown.width(), shown.height()));
        Size box;
        const auto positions = layOut(m_sheet, text, align, &box);

        Quads expected;
        for (const auto& quad : m_sheet->getDrawTextCoords(text, box, align, target, positions)) {
            if (shown.intersects(quad.first)) expected.push_back(quad);
        }
        ASSERT_EQ(m_sheet->getDrawTextCoords(text, box, align, target, positions, shown), expected);

        CoordsBuffer plain;
        for (const auto& [dest, src] : expected)
            plain.addRect(dest, src);
        CoordsBuffer coords;
        m_sheet->fillTextCoords(coords, text, box, align, target, positions, shown);
        ASSERT_EQ(coords.getVertices(), plain.getVertices());
        ASSERT_EQ(coords.getTextureCoords(), plain.getTextureCoords());
        BitmapFont::ColorCoords colored;
        m_sheet->fillTextColorCoords(colored, text, {{0, Color::red}}, box, align, target, positions, shown);
        ASSERT_EQ(colored.empty() ? 0 : colored[0].second->getVertexCount(), plain.getVertexCount());
    }
}

// A text of 65,000 bytes costs what can show of it: a cached text holds the quads of the glyphs inside the shown
// area only, at most as many as fit into it side by side, and fills them again when the area changes.
TEST_F(BitmapFontTest, ACachedTextHoldsOnlyTheGlyphsThatCanShow)
{
    std::string name;
    while (name.size() < 65000)
        name += "AB";
    std::string speech;
    while (speech.size() < 65000)
        speech += "ABC iB\n";
    // A and B are 7 and 8 wide with one pixel between them: at most 81 on a line of 640 pixels; lines are 12 high.
    const Rect window(0, 0, 640, 480);
    struct Case
    {
        const char* name;
        const std::string& text;
        int top;
        size_t mostGlyphs;
    };
    // The line runs out of the window on the right; the lines above and below it.
    for (const Case& c : {Case{"one line", name, 10, 81}, Case{"many lines", speech, -200, 81 * (480 / 12 + 1)}}) {
        SCOPED_TRACE(c.name);
        CachedText text;
        text.setFont(m_sheet);
        text.setAlign(Fw::AlignTopLeft);
        text.setText(c.text);
        const Rect rect(Point(10, c.top), text.getTextSize());
        ASSERT_TRUE(text.prepareCoords(rect, window));
        const CoordsBuffer& coords = *text.getCoords();
        EXPECT_GT(coords.getVertexCount(), 0);
        EXPECT_LE(size_t(coords.getVertexCount()) / 6, c.mostGlyphs);
        EXPECT_LE(coords.getVertices().capacity() + coords.getTextureCoords().capacity(), 2 * 2 * 12 * c.mostGlyphs) << "floats held";

        // The same rectangle and area keep the quads; another area fills them again.
        text.getCoords()->clear();
        text.prepareCoords(rect, window);
        EXPECT_TRUE(coords.isEmpty());
        text.prepareCoords(rect, Rect(0, 0, 320, 480));
        EXPECT_GT(coords.getVertexCount(), 0);
        EXPECT_LE(size_t(coords.getVertexCount()) / 6, (c.mostGlyphs + 1) / 2 + 1);
        text.prepareCoords(rect, Rect());
        EXPECT_TRUE(coords.isEmpty()) << "nothing can show";

        // The positions take what the text needs, also once its breaks have made it longer.
        text.wrapText(200);
        EXPECT_EQ(text.getGlyphsPositions().capacity(), text.getText().size());
    }
}

struct WrapCase
{
    const char* name;
    std::string text;
    int width;
    WrapOptions options;
    std::string expected;
};

WrapOptions withOptions(int wordBreak, int overflowWrap, int hyphens, bool keepCJK = false)
{
    WrapOptions options;
    options.wordBreak = wordBreak;
    options.overflowWrap = overflowWrap;
    options.hyphens = hyphens;
    options.keepCJK = keepCJK;
    return options;
}

TEST_F(BitmapFontTest, WrapsTextByTheRules)
{
    // Mono font: every byte 5 wide, so a two-byte sequence is 10 and a three-byte one 15.
    const WrapOptions defaults;
    const WrapOptions normal = withOptions(0, 0, 1);
    const WrapOptions normalAuto = withOptions(0, 0, 2);
    const WrapOptions hyphensAuto = withOptions(0, 1, 2);
    const WrapOptions hyphensNone = withOptions(0, 1, 0);
    const std::string cjk = "\xE4\xB8\xAD";
    const std::string e = "\xC3\xA9";
    const std::string nbsp = "\xC2\xA0";
    const std::string shy = "\xC2\xAD";
    const std::string zwsp = "\xE2\x80\x8B";
    const std::string joiner = "\xE2\x81\xA0";
    WrapOptions plainNbsp = normalAuto;
    plainNbsp.nonBreakingSpace = false;
    WrapOptions specialsOff;
    specialsOff.nonBreakingSpace = specialsOff.softHyphen = specialsOff.zeroWidthSpace = specialsOff.wordJoiner = false;

    const WrapCase cases[] = {
        {"fits", "aaa bbb", 35, defaults, "aaa bbb"},
        {"space stays on the first line", "aaa bbb", 25, defaults, "aaa \nbbb"},
        {"newline resets the line", "aaaa\nbbbb", 20, defaults, "aaaa\nbbbb"},
        {"tab becomes a space", "a\tb", 100, defaults, "a b"},
        {"space that does not fit starts the next line", "aaaa b", 20, defaults, "aaaa\n b"},
        {"hyphen is a break point", "aa-bbb", 25, defaults, "aa-\nbbb"},
        {"long word cut without hyphen", "abcdefgh", 20, defaults, "abcd\nefgh"},
        {"long word cut with auto hyphen", "abcdefgh", 20, hyphensAuto, "abcd-\nefgh"},
        {"normal: word moves whole, then is cut", "aa bbbbbbb", 20, normal, "aa \nbbbb\nbbb"},
        {"normal: no hyphen at a cut even when auto", "aa bbbbbbb", 20, normalAuto, "aa \nbbbb\nbbb"},
        {"break-all", "aa bbbbbbb", 20, withOptions(1, 0, 2), "aa \nbbbb-\nbbb"},
        {"keep-all wraps like normal", "aa bbbbbbb", 20, withOptions(2, 0, 1), "aa \nbbbb\nbbb"},
        {"CJK starts a new line", "aaa" + cjk, 20, normal, "aaa\n" + cjk},
        {"CJK with auto hyphens", "aaa" + cjk, 20, normalAuto, "aaa-\n" + cjk},
        {"kept CJK is no break opportunity", "aaa" + cjk, 20, withOptions(0, 0, 2, true), "aaa\n" + cjk},
        {"other sequence, normal", e + e + e, 20, normalAuto, e + e + "\n" + e},
        {"other sequence, anywhere", e + e + e, 20, withOptions(0, 2, 2), e + e + "-\n" + e},
        {"soft hyphen chosen shows a hyphen", "aaa" + shy + "bbb", 25, defaults, "aaa-\nbbb"},
        {"soft hyphen with auto hyphens", "aaa" + shy + "bbb", 25, hyphensAuto, "aaa-\nbbb"},
        {"soft hyphen with hyphens none", "aaa" + shy + "bbb", 25, hyphensNone, "aaa\nbbb"},
        {"soft hyphen not chosen is dropped", "aa" + shy + "bb", 100, defaults, "aabb"},
        {"zero-width space is a silent break point", "aaa" + zwsp + "bbb", 25, defaults, "aaa\nbbb"},
        {"non-breaking space moves down with its word", "aa bb" + nbsp + "cc", 30, defaults, "aa \nbb" + nbsp + "cc"},
        {"non-breaking space without break point", "bbbb" + nbsp, 20, defaults, "bbbb\n" + nbsp},
        {"non-breaking space without break point, auto", "bbbb" + nbsp, 20, hyphensAuto, "bbbb-\n" + nbsp},
        {"lone 0xA0 byte is a non-breaking space", "bbbb\xA0", 20, hyphensAuto, "bbbb-\n\xA0"},
        {"word joiner", "aa bb" + joiner, 25, defaults, "aa \nbb" + joiner},
        {"special characters switched off", "aaa" + shy + "bbb", 25, specialsOff, "aaa" + shy + "\nbbb"},
        {"cut-off sequence counts as a byte", "aaaa\xE4\xB8", 20, defaults, "aaaa\n\xE4\xB8"},
        {"a glyph wider than the line does not leave an empty line", "ab", 3, defaults, "a\nb"},
        {"a break point with nothing before it is not used", zwsp + "aaaa", 10, defaults, "aa\naa"},
        {"empty text", "", 10, defaults, ""},
        {"no width", "aaa bbb", 0, defaults, "aaa bbb"},
        // The edges of the CJK ranges: inside, a cut shows the auto hyphen; outside it does not.
        {"first hiragana is CJK", "aaa\xE3\x81\x80", 20, normalAuto, "aaa-\n\xE3\x81\x80"},
        {"first unified ideograph is CJK", "aaa\xE4\xB8\x80", 20, normalAuto, "aaa-\n\xE4\xB8\x80"},
        {"last hangul syllable is CJK", "aaa\xED\x9E\xAF", 20, normalAuto, "aaa-\n\xED\x9E\xAF"},
        {"past the hangul syllables is not", "aaa\xED\x9E\xB0", 20, normalAuto, "aaa\n\xED\x9E\xB0"},
        {"non-breaking space switched off is an ordinary character", "bbbb" + nbsp, 20, plainNbsp, "bbbb\n" + nbsp},
        {"other sequence, break-word", e + e + e, 20, hyphensAuto, e + e + "-\n" + e},
        {"a two-byte sequence at the end stays whole", "aaa" + e, 20, normalAuto, "aaa\n" + e},
    };
    for (const WrapCase& c : cases)
        EXPECT_EQ(m_mono->wrapText(c.text, c.width, c.options), c.expected) << c.name;

    // A byte is as wide as its advance plus the spacing width (sheet: 'A' advances 7, spacing 1).
    EXPECT_EQ(m_sheet->wrapText("AAA", 23, defaults), "AA\nA");
    EXPECT_EQ(m_sheet->wrapText("AAA", 24, defaults), "AAA");
}

TEST_F(BitmapFontTest, WrappingMovesColourRuns)
{
    struct Case
    {
        const char* name;
        std::string text;
        int width;
        WrapOptions options;
        std::vector<int> starts;
        std::string expected;
        std::vector<int> movedStarts;
    };
    const Case cases[] = {
        // Newline inserted at 4: starts beyond it move, one at it stays.
        {"break point", "aaa bbb", 25, {}, {0, 4, 5}, "aaa \nbbb", {0, 4, 6}},
        // '-' appended at 4, then the newline at 5.
        {"forced break with auto hyphen", "abcdefgh", 20, withOptions(0, 1, 2), {0, 2, 4, 6}, "abcd-\nefgh", {0, 2, 4, 8}},
        // The soft hyphen's two bytes are gone; '-' and the newline go in at its place.
        {"soft hyphen",
            "aaa\xC2\xAD"
            "bbb",
            25, {}, {0, 5, 6}, "aaa-\nbbb", {0, 3, 6}},
        {"dropped soft hyphen",
            "aa\xC2\xAD"
            "bb",
            100, {}, {0, 3, 4, 5}, "aabb", {0, 2, 2, 3}},
        {"dropped zero-width space",
            "a\xE2\x80\x8B"
            "b",
            100, {}, {0, 4}, "ab", {0, 1}},
    };
    for (const Case& c : cases) {
        TextColors colors;
        for (const int start : c.starts)
            colors.emplace_back(start, Color::red);
        EXPECT_EQ(m_mono->wrapText(c.text, c.width, c.options, &colors), c.expected) << c.name;
        std::vector<int> moved;
        for (const auto& run : colors)
            moved.push_back(run.first);
        EXPECT_EQ(moved, c.movedStarts) << c.name;
    }
}

TEST_F(BitmapFontTest, LayoutScratchIsPerThread)
{
    // Each thread measures and draws its own text; shared scratch vectors would mix their results.
    const std::vector<std::pair<std::string, Size>> texts
        = {{"AB", Size(16, 13)}, {"A\nBC", Size(14, 25)}, {"iiiiiiiiiiiiiiii", Size(47, 13)}, {"C\nC\nC", Size(5, 37)}};
    std::atomic<int> mismatches {0};
    std::vector<std::thread> threads;
    for (const auto& [text, size] : texts) {
        threads.emplace_back([&, text, size] {
            std::vector<Point> positions;
            for (int i = 0; i < 20000; ++i) {
                if (m_sheet->calculateTextRectSize(text) != size) ++mismatches;
                m_sheet->calculateGlyphsPositions(text, Fw::AlignRight, positions);
                if (positions.back().x + m_sheet->getGlyphsSize()[uint8_t(text.back())].width() != size.width()) ++mismatches;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(BitmapFontTest, CachedTextRecomputesOnlyOnChange)
{
    CachedText text;
    EXPECT_EQ(text.getAlign(), Fw::AlignCenter);
    EXPECT_EQ(text.getTextSize(), Size(-1, -1));
    EXPECT_FALSE(text.prepareCoords(Rect(0, 0, 50, 50))) << "nothing to draw without a font";

    text.setText("AB");
    EXPECT_EQ(text.getTextSize(), Size(-1, -1)) << "no layout without a font";
    text.setFont(m_sheet);
    EXPECT_EQ(text.getTextSize(), Size(16, 13));

    const Rect rect(0, 0, 50, 50);
    const auto expected = [&](const Rect& target) {
        CoordsBuffer buffer;
        m_sheet->fillTextCoords(buffer, text.getText(), text.getTextSize(), text.getAlign(), target, text.getGlyphsPositions());
        return buffer.getVertices();
    };
    ASSERT_TRUE(text.prepareCoords(rect));
    EXPECT_EQ(text.getCoords()->getVertices(), expected(rect));

    // The same rectangle does not refill the buffer; another one does.
    text.getCoords()->clear();
    text.prepareCoords(rect);
    EXPECT_TRUE(text.getCoords()->isEmpty());
    const Rect moved(10, 0, 50, 50);
    text.prepareCoords(moved);
    EXPECT_EQ(text.getCoords()->getVertices(), expected(moved));

    // The sheet entering the atlas refills for the same rectangle.
    AtlasRegion region;
    region.x = 64;
    region.ready = true;
    Texture::setAtlasLinks(nullptr, [] { return int(Fw::MapAtlas); });
    m_sheet->getTexture()->setAtlasRegion(Fw::MapAtlas, &region);
    text.getCoords()->clear();
    text.prepareCoords(moved);
    EXPECT_FALSE(text.getCoords()->isEmpty());
    EXPECT_EQ(text.getCoords()->getTextureCoords().front(), float(cellOf('A').x + 64));
    m_sheet->getTexture()->setAtlasRegion(Fw::MapAtlas, nullptr);
    Texture::setAtlasLinks(nullptr, nullptr);

    // Text, font and alignment changes lay out again and make the quads stale.
    text.setAlign(Fw::AlignTopLeft);
    EXPECT_TRUE(text.getCoords()->isEmpty());
    text.prepareCoords(moved);
    EXPECT_EQ(text.getCoords()->getVertices(), expected(moved));
    text.setText("ABC");
    EXPECT_EQ(text.getTextSize(), Size(22, 13));
    text.setFont(m_mono);
    EXPECT_EQ(text.getTextSize(), Size(15, 10));
    EXPECT_TRUE(text.getCoords()->isEmpty());

    text.setText("abc def");
    text.wrapText(20);
    EXPECT_EQ(text.getText(), "abc \ndef");
    EXPECT_EQ(text.getTextSize(), Size(20, 20));
    text.setAlign(Fw::AlignTopRight);
    EXPECT_EQ(text.getGlyphsPositions()[5], Point(5, 10)) << "the shorter line moves right";

    // Wrapping is decided by the given width: 35 is the width of the whole line.
    text.setText("abc def");
    text.wrapText(35);
    EXPECT_EQ(text.getText(), "abc def");
    text.wrapText(34);
    EXPECT_EQ(text.getText(), "abc \ndef");
}

} // namespace
