// Where the map's speech bubbles, rising numbers and tile countdowns land when they are recorded into
// a draw pool (on the CPU: the glyph quads of the recorded text, no GL context), and what they show.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "app/graphicalapplication.h"
#include "map/tile.h"
#include "support/vertexbounds.h"
#include "render/bitmapfont.h"
#include "render/cachedtext.h"
#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "render/graphics.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "world/animatedtext.h"
#include "world/statictext.h"

namespace {

// One recorded text: the box of its glyph quads and the colour it was drawn in.
struct Drawn
{
    Rect box;
    Color color;
};

class TextDrawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_dispatcher.init();
        g_textDispatcher.init();
        g_drawPool.init(0);
        g_resources.init("text_draw_test");
        ASSERT_TRUE(g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu")) << "fonts-dejavu-core is needed";
        g_fonts.init();
        ASSERT_EQ(g_fonts.importTTF("DejaVuSans.ttf", 12), "DejaVuSans_12");
        m_font = g_fonts.getFont("DejaVuSans_12");
        g_logger.setOnLog([](Fw::LogLevel, std::string_view, int64_t) {}); // the setup's font names are unknown here
        g_gameConfig.loadFonts();
        g_dispatcher.poll(); // log lines reach the callback through the dispatcher
        g_logger.setOnLog(nullptr);
        g_clock.setMillis(1'000'000);
    }

    void TearDown() override
    {
        g_app.setStaticTextScale(1.0f);
        g_app.setAnimatedTextScale(1.0f);
        g_game.disableFeature(Zel::GameDriftingAnimatedText);
        g_gameConfig.terminate();
        m_font.reset();
        g_fonts.terminate();
        g_textures.clearCache();
        g_resources.terminate();
        g_drawPool.terminate();
        // The text queue is shared with the other suites of this program: run out what is left
        // instead of shutting it down, which would leave it refusing events for good.
        g_clock.setMillis(1'000'000 + 3'600'000);
        g_textDispatcher.poll();
        g_dispatcher.poll();
    }

    // The texts one recording of the foreground pool holds, in draw order.
    static std::vector<Drawn> record(const std::function<void()>& draw)
    {
        g_drawPool.preDraw(DrawPoolType::FOREGROUND, draw, nullptr, Rect(), Rect());
        DrawPool* pool = g_drawPool.get(DrawPoolType::FOREGROUND);
        pool->takeFrame();
        std::vector<Drawn> texts;
        for (const auto& object : pool->getDrawingObjects()) {
            if (object.coords && !object.coords->isEmpty())
                texts.push_back({ bounds(*object.coords), object.state.color });
        }
        return texts;
    }

    static Rect bounds(const CoordsBuffer& coords) { return testsupport::vertexBounds(coords.getVertices()); }

    // The top-left corner of the rectangle a text was laid into: its glyph box less the glyph box of the
    // same text laid into a rectangle of its own size at (0, 0).
    static Point placed(const Drawn& drawn, const CachedText& text)
    {
        CachedText reference;
        reference.setFont(text.getFont());
        reference.setAlign(text.getAlign());
        reference.setText(text.getText());
        const auto texts = record([&] { reference.draw(Rect(Point(0, 0), reference.getTextSize()), Color::white); });
        return drawn.box.topLeft() - texts.at(0).box.topLeft();
    }

    BitmapFontPtr m_font;
};

// A bubble stands 20 pixels right of and 5 pixels below its point, centred and above it; with the scale 1
// it is moved (not resized) into its parent, right and bottom edges first.
TEST_F(TextDrawTest, StaticTextStandsAboveItsPointInsideItsParent)
{
    auto text = std::make_shared<StaticText>();
    text->setFont("DejaVuSans_12");
    text->setText("Ann says:");
    text->setColor(Color(239, 239, 0));
    const Size size = text->getCachedText().getTextSize();
    ASSERT_GT(size.width(), 0);
    const int w = size.width(), h = size.height();
    const Rect parent(0, 0, 400, 300);

    struct Case
    {
        const char* what;
        float scale;
        Point dest;
        Rect parent;
        Point topLeft;
    };
    const Case cases[] = {
        { "in the middle", 1, { 200, 150 }, parent, { 220 - w / 2, 155 - h } },
        { "past the right edge", 1, { 390, 150 }, parent, { 400 - w, 155 - h } },
        { "above the top", 1, { 200, 0 }, parent, { 220 - w / 2, 0 } },
        { "left of and below the parent", 1, { -50, 400 }, parent, { 0, 300 - h } },
        { "larger than the parent", 1, { 100, 100 }, Rect(10, 20, 8, 4), { 10, 20 } },
        { "no parent", 1, { 390, 150 }, Rect(), { 410 - w / 2, 155 - h } },
        { "scale 2, not moved", 2, { 390, 150 }, parent, { 400 - w / 2, 152 - h } },
    };
    for (const Case& c : cases) {
        g_app.setStaticTextScale(c.scale);
        const auto texts = record([&] { text->drawText(c.dest, c.parent); });
        ASSERT_EQ(texts.size(), 1u) << c.what;
        EXPECT_EQ(placed(texts[0], text->getCachedText()), c.topLeft) << c.what;
        EXPECT_EQ(texts[0].color, Color(239, 239, 0)) << c.what;
    }
}

// What a speaker's messages compose into: the header and colour by message mode.
TEST_F(TextDrawTest, StaticTextHeaderAndColourByMode)
{
    struct Case
    {
        int mode;
        const char* shown;
        Color color;
    };
    const Case cases[] = {
        { 1, "Ann says:\nhi\nho", Color(239, 239, 0) },    { 2, "Ann whispers:\nhi\nho", Color(239, 239, 0) },
        { 3, "Ann yells:\nhi\nho", Color(239, 239, 0) },   { 10, "Ann says:\nhi\nho", Color(95, 247, 247) },
        { 51, "Ann says:\nhi\nho", Color(95, 247, 247) },  { 9, "hi\nho", Color(254, 101, 0) },
        { 44, "hi\nho", Color(254, 101, 0) },              { 7, "hi\nho", Color::white },
    };
    std::vector<std::string> warnings;
    g_logger.setOnLog([&](Fw::LogLevel level, std::string_view message, int64_t) {
        if (level == Fw::LogWarning)
            warnings.emplace_back(message);
    });
    for (const Case& c : cases) {
        auto text = std::make_shared<StaticText>();
        ASSERT_TRUE(text->addMessage("Ann", static_cast<Zel::MessageMode>(c.mode), "hi"));
        ASSERT_TRUE(text->addMessage("Ann", static_cast<Zel::MessageMode>(c.mode), "ho"));
        EXPECT_EQ(text->getText(), c.shown) << "mode " << c.mode;
        EXPECT_EQ(text->getColor(), c.color) << "mode " << c.mode;
    }
    g_dispatcher.poll();
    g_logger.setOnLog(nullptr);
    EXPECT_EQ(warnings, std::vector<std::string>({ "Unknown speak type: 7", "Unknown speak type: 7" }));
}

// A rising number: 24 pixels right of its point less half its width, 8 below it, rising 48 pixels over
// the duration (1000 ms) and fading from 1 / 1.2 of it; drawn only when wholly inside the visible area.
TEST_F(TextDrawTest, AnimatedTextRisesFadesAndIsDrawnOnlyWhenWhollyVisible)
{
    ASSERT_EQ(g_gameConfig.getAnimatedTextDuration(), 1000);
    auto text = std::make_shared<AnimatedText>("25", 180);
    text->onAppear();
    const int w = text->getCachedText().getTextSize().width();
    ASSERT_GT(w, 0);
    const Rect visible(0, 0, 400, 300);
    // 24 - w / 2 in single precision, truncated: half the width rounded up comes off.
    const int half = (w + 1) / 2;
    const int left = 124 - half; // at dest.x 100
    const int rightmost = 400 - 24 - w + half; // the dest.x whose text ends on the last visible column

    struct Case
    {
        const char* what;
        int64_t elapsed;
        Point dest;
        Point offset;
        std::optional<Point> topLeft; // none: not drawn
        float alpha;
    };
    const Case cases[] = {
        { "just appeared", 0, { 100, 100 }, {}, Point(left, 108), 1 },
        { "halfway up", 500, { 100, 100 }, {}, Point(left, 84), 1 },
        { "with the map's offset", 500, { 100, 100 }, { 3, 12 }, Point(left + 3, 96), 1 },
        { "not yet fading", 833, { 100, 100 }, {}, Point(left, 68), 1 },
        { "fading", 900, { 100, 100 }, {}, Point(left, 64), 0.6f },
        { "nearly risen the whole way", 990, { 100, 100 }, {}, Point(left, 60), 0.06f },
        { "just inside the right edge", 0, { rightmost, 100 }, {}, Point(400 - w, 108), 1 },
        { "one pixel past the right edge", 0, { rightmost + 1, 100 }, {}, std::nullopt, 1 },
        { "on the top edge", 0, { 100, -8 }, {}, Point(left, 0), 1 },
        { "one pixel above the top", 0, { 100, -9 }, {}, std::nullopt, 1 },
    };
    for (const Case& c : cases) {
        g_clock.setMillis(1'000'000 + c.elapsed);
        text->setOffset(c.offset);
        const auto texts = record([&] { text->drawText(c.dest, visible); });
        if (!c.topLeft) {
            EXPECT_TRUE(texts.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(texts.size(), 1u) << c.what;
        EXPECT_EQ(placed(texts[0], text->getCachedText()), *c.topLeft) << c.what;
        EXPECT_NEAR(texts[0].color.aF(), c.alpha, 0.01) << c.what;
        EXPECT_EQ(texts[0].color.r(), 255) << c.what;
    }
}

TEST_F(TextDrawTest, AnimatedTextDriftsLeftWithItsFeatureAndScales)
{
    auto text = std::make_shared<AnimatedText>("25", 180);
    text->onAppear();
    const int w = text->getCachedText().getTextSize().width();
    const Rect visible(0, 0, 400, 300);
    const int left = 124 - (w + 1) / 2;

    g_game.enableFeature(Zel::GameDriftingAnimatedText);
    g_clock.setMillis(1'000'000 + 500);
    // 4 t / D + 8 t² / D² = 2 + 2 pixels at half the duration.
    auto texts = record([&] { text->drawText(Point(100, 100), visible); });
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(placed(texts[0], text->getCachedText()), Point(left - 4, 84));
    g_game.disableFeature(Zel::GameDriftingAnimatedText);

    // Scale 2: 12 right and 4 below the point, rising 96 pixels; the place is then halved.
    g_app.setAnimatedTextScale(2.0f);
    g_clock.setMillis(1'000'000 + 250);
    texts = record([&] { text->drawText(Point(100, 100), visible); });
    ASSERT_EQ(texts.size(), 1u);
    const int x = 112 - (w + 1) / 2, y = 104 - 24;
    EXPECT_EQ(placed(texts[0], text->getCachedText()), Point(x / 2, y / 2));
}

// The countdown shows the remaining seconds with one decimal; with a text on the tile it stands 8 pixels
// higher and the text 16 pixels below it. An ended countdown is not shown.
TEST_F(TextDrawTest, TileCountdownAndTextAboveTheTile)
{
    auto tile = std::make_shared<Tile>(Position(100, 100, 7));
    const Point dest(200, 150);
    const auto topLeftAt = [](const StaticTextPtr& text, const Point& p) {
        const Size size = text->getCachedText().getTextSize();
        return Point(p.x + 20 - size.width() / 2, p.y + 5 - size.height());
    };

    struct Format
    {
        int remaining;
        const char* shown;
    };
    for (const Format& f : { Format{ 3500, "3.5" }, Format{ 300000, "300.0" }, Format{ 61249, "61.2" }, Format{ 40, "0.0" } }) {
        tile->setTimer(f.remaining, Color::red);
        const auto texts = record([&] { tile->drawTexts(dest); });
        ASSERT_EQ(texts.size(), 1u) << f.shown;
        EXPECT_EQ(tile->getTimerText()->getText(), f.shown);
        EXPECT_EQ(placed(texts[0], tile->getTimerText()->getCachedText()), topLeftAt(tile->getTimerText(), dest)) << f.shown;
        EXPECT_EQ(texts[0].color, Color::red);
    }

    tile->setTimer(3500, Color::red);
    tile->setText("sign", Color::green);
    auto texts = record([&] { tile->drawTexts(dest); });
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(tile->getTimerText()->getText(), "3.5");
    EXPECT_EQ(placed(texts[0], tile->getTimerText()->getCachedText()), topLeftAt(tile->getTimerText(), dest - Point(0, 8)));
    EXPECT_EQ(placed(texts[1], tile->getStaticText()->getCachedText()), topLeftAt(tile->getStaticText(), dest + Point(0, 8)));
    EXPECT_EQ(texts[1].color, Color::green);

    g_clock.setMillis(1'000'000 + 3500);
    texts = record([&] { tile->drawTexts(dest); });
    ASSERT_EQ(texts.size(), 1u) << "the countdown has ended";
    EXPECT_EQ(placed(texts[0], tile->getStaticText()->getCachedText()), topLeftAt(tile->getStaticText(), dest));
}

// A speech of 65,000 bytes drawn over a window of 640 x 480 pixels is recorded, and kept, with the glyphs the
// window can show: a few thousand at most, where without a window all of them are.
TEST_F(TextDrawTest, AHugeSpeechCostsWhatTheWindowShowsOfIt)
{
    std::string words;
    while (words.size() < 65000)
        words += "Quelra lies beyond the sea. ";
    auto text = std::make_shared<StaticText>();
    text->setFont("DejaVuSans_12");
    ASSERT_TRUE(text->addMessage("Crier", static_cast<Zel::MessageMode>(1), words));
    const Rect window(0, 0, 640, 480);
    const auto glyphsRecorded = [&] {
        size_t vertices = 0;
        g_drawPool.preDraw(DrawPoolType::FOREGROUND_MAP, [&] { text->drawText(Point(300, 300), window); }, nullptr, Rect(), Rect());
        DrawPool* pool = g_drawPool.get(DrawPoolType::FOREGROUND_MAP);
        pool->takeFrame();
        for (const auto& object : pool->getDrawingObjects())
            vertices += object.coords ? size_t(object.coords->getVertexCount()) : 0;
        return vertices / 6;
    };
    // Lines 275 pixels wide at most, no glyph advance below 3 pixels, lines at least 12 pixels apart.
    constexpr size_t MOST = (275 / 3 + 2) * (480 / 12 + 2);

    g_graphics.resize(window.size());
    const size_t shown = glyphsRecorded();
    EXPECT_GT(shown, 500u);
    EXPECT_LE(shown, MOST);
    EXPECT_LE(size_t(text->getCachedText().getCoords()->getVertexCount()) / 6, MOST) << "kept by the text";
    g_graphics.resize(Size(-1, -1));
    EXPECT_GT(glyphsRecorded(), 50000u) << "without a window every glyph is recorded";
}

} // namespace
