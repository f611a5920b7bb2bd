#include "widgets/widgetdrawfixture.h"

#include "render/animatedtexture.h"
#include "render/texture.h"
#include "runtime/clock.h"
#include "runtime/crypt.h"

namespace {

struct Quad
{
    Rect dest;
    Rect tex;
    bool operator==(const Quad&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Quad& q)
{
    return out << "{" << q.dest.x() << "," << q.dest.y() << " " << q.dest.width() << "x" << q.dest.height() << " <- " << q.tex.x() << ","
               << q.tex.y() << " " << q.tex.width() << "x" << q.tex.height() << "}";
}

// The rectangles of a buffer: six vertices (and texture coordinates) each.
std::vector<Quad> quadsOf(const CoordsBuffer& coords)
{
    const auto& v = coords.getVertices();
    const auto& t = coords.getTextureCoords();
    const auto rect = [](const FloatArray& f, size_t i) { return Rect(Point(int(f[i]), int(f[i + 1])), Point(int(f[i + 10]) - 1, int(f[i + 11]) - 1)); };
    std::vector<Quad> quads;
    for (size_t i = 0; i + 12 <= v.size(); i += 12)
        quads.push_back({ rect(v, i), i + 12 <= t.size() ? rect(t, i) : Rect() });
    return quads;
}

class UIWidgetImageTest : public WidgetDrawTest
{
protected:
    UIWidgetPtr imageWidget(const std::string& keys)
    {
        return g_ui.loadUIFromString("UIWidget\n" + keys, root());
    }
};

TEST_F(UIWidgetImageTest, CoordinateBuffersOfEachMode)
{
    writePng("tile.png", 20, 20);
    writePng("wide.png", 100, 50);
    struct Case
    {
        const char* keys;
        size_t count;
        std::vector<std::pair<size_t, Quad>> quads; // (index, quad)
    };
    const Case cases[] = {
        // Nine slices: 24 centre tiles of 12 x 12, 4 corners once, 16 + 6 edge tiles.
        { "  image-source: /tile\n  image-border: 4\n  rect: 0 0 100 40\n",
          50,
          { { 0, { Rect(4, 4, 12, 12), Rect(4, 4, 12, 12) } },
            { 23, { Rect(88, 28, 8, 8), Rect(4, 4, 8, 8) } },
            { 24, { Rect(0, 0, 4, 4), Rect(0, 0, 4, 4) } },
            { 25, { Rect(4, 0, 12, 4), Rect(4, 0, 12, 4) } },
            { 49, { Rect(96, 36, 4, 4), Rect(16, 16, 4, 4) } } } },
        // Each border keeps its own side: top 1, right 2, bottom 3, left 4 on a 30 by 30 widget.
        { "  image-source: /tile\n  image-border-top: 1\n  image-border-right: 2\n  image-border-bottom: 3\n  image-border-left: 4\n  rect: 0 0 30 30\n",
          16,
          { { 0, { Rect(4, 1, 14, 16), Rect(4, 1, 14, 16) } },
            { 4, { Rect(0, 0, 4, 1), Rect(0, 0, 4, 1) } },
            { 7, { Rect(28, 0, 2, 1), Rect(18, 0, 2, 1) } },
            { 12, { Rect(0, 27, 4, 3), Rect(0, 17, 4, 3) } },
            { 15, { Rect(28, 27, 2, 3), Rect(18, 17, 2, 3) } } } },
        // A centre of one pixel is still drawn.
        { "  image-source: /tile\n  image-border: 4\n  rect: 0 0 9 9\n", 9, { { 0, { Rect(4, 4, 1, 1), Rect(4, 4, 1, 1) } } } },
        // A border of 0 still switches the nine slices on: the centre is tiled, not stretched.
        { "  image-source: /tile\n  image-border: 0\n  rect: 0 0 50 30\n", 6, { { 5, { Rect(40, 20, 10, 10), Rect(0, 0, 10, 10) } } } },
        // Smaller than its borders: only the four corners are valid.
        { "  image-source: /tile\n  image-border: 4\n  rect: 0 0 6 6\n",
          4,
          { { 0, { Rect(0, 0, 4, 4), Rect(0, 0, 4, 4) } }, { 3, { Rect(2, 2, 4, 4), Rect(16, 16, 4, 4) } } } },
        { "  image-source: /wide\n  image-fixed-ratio: true\n  rect: 0 0 50 50\n",
          1,
          { { 0, { Rect(0, 0, 50, 50), Rect(Point(25, 0), Point(74, 49)) } } } },
        { "  image-source: /wide\n  image-fixed-ratio: true\n  image-clip: 0 0 10 10\n  rect: 0 0 200 50\n",
          1,
          { { 0, { Rect(0, 0, 200, 50), Rect(Point(0, 12), Point(99, 36)) } } } },
        { "  image-source: /tile\n  image-repeated: true\n  rect: 0 0 50 30\n",
          6,
          { { 0, { Rect(0, 0, 20, 20), Rect(0, 0, 20, 20) } }, { 5, { Rect(40, 20, 10, 10), Rect(0, 0, 10, 10) } } } },
        { "  image-source: /wide\n  image-clip: 2 2 8 8\n  image-offset: 5 6\n  rect: 10 10 40 40\n",
          1,
          { { 0, { Rect(15, 16, 40, 40), Rect(2, 2, 8, 8) } } } },
        // An offset moves the image rect and keeps its size.
        { "  image-source: /wide\n  image-rect: 0 0 30 20\n  image-offset: 5 6\n  rect: 10 10 40 40\n", 1, { { 0, { Rect(15, 16, 30, 20), Rect(0, 0, 100, 50) } } } },
        { "  image-source: /wide\n  image-rect: 5 6 30 20\n  rect: 10 10 40 40\n", 1, { { 0, { Rect(15, 16, 30, 20), Rect(0, 0, 100, 50) } } } },
        // Offsets and sizes apply in the order written: a width is measured from the left edge of its time.
        { "  image-source: /wide\n  image-width: 30\n  image-offset-x: 5\n  image-height: 20\n  rect: 10 10 40 40\n",
          1,
          { { 0, { Rect(15, 10, 25, 20), Rect(0, 0, 100, 50) } } } },
        { "  image-source: /wide\n  image-offset-x: 5\n  image-width: 30\n  image-height: 20\n  rect: 10 10 40 40\n",
          1,
          { { 0, { Rect(15, 10, 30, 20), Rect(0, 0, 100, 50) } } } },
    };
    for (const auto& c : cases) {
        const auto widget = imageWidget(c.keys);
        ASSERT_TRUE(widget) << c.keys;
        record(widget);
        const auto quads = quadsOf(*widget->getImageCoords());
        ASSERT_EQ(quads.size(), c.count) << c.keys;
        for (const auto& [index, quad] : c.quads)
            EXPECT_EQ(quads[index], quad) << c.keys << " #" << index;
        widget->destroy();
    }
}

TEST_F(UIWidgetImageTest, CachedCoordinatesFollowTheRectAndTheMappingSetters)
{
    writePng("tile.png", 20, 20);
    const auto widget = imageWidget("  image-source: /tile\n  rect: 0 0 20 20\n");
    record(widget);
    const CoordsBufferPtr coords = widget->getImageCoords();
    EXPECT_EQ(quadsOf(*coords)[0].dest, Rect(0, 0, 20, 20));

    widget->setRect(Rect(30, 0, 20, 20));
    record(widget);
    EXPECT_EQ(quadsOf(*coords)[0].dest, Rect(30, 0, 20, 20)) << "a moved widget rebuilds";

    widget->setImageClip(Rect(0, 0, 5, 5));
    record(widget);
    EXPECT_EQ(quadsOf(*coords)[0].tex, Rect(0, 0, 5, 5));

    // Each setter of the mapping makes the next draw rebuild them.
    widget->setImageRepeated(true);
    record(widget);
    EXPECT_EQ(quadsOf(*coords).size(), 16u) << "5 by 5 tiles";
    widget->setImageRect(Rect(0, 0, 10, 10));
    record(widget);
    EXPECT_EQ(quadsOf(*coords).size(), 4u) << "the image rect alone rebuilds";
    widget->setImageOffset(Point(2, 3));
    record(widget);
    ASSERT_EQ(quadsOf(*coords).size(), 4u);
    EXPECT_EQ(quadsOf(*coords)[0].dest, Rect(32, 3, 5, 5)) << "the offset keeps the image rect's size";
    widget->setImageBorderLeft(2);
    record(widget);
    ASSERT_EQ(quadsOf(*coords).size(), 8u) << "six centre tiles and two of the left edge";
    EXPECT_EQ(quadsOf(*coords)[6], (Quad{ Rect(32, 3, 2, 5), Rect(0, 0, 2, 5) }));

    // The colour is applied to the draw, the coordinates stay.
    widget->setImageColor(Color::red);
    const auto objects = record(widget);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].state.color, Color::red);
}

TEST_F(UIWidgetImageTest, DrawOrderAtlasPlacementAndSmoothing)
{
    writePng("tile.png", 20, 20);
    const auto widget = imageWidget("  image-source: /tile\n  image-smooth: true\n  rect: 0 0 20 20\n");
    EXPECT_TRUE(widget->getImageTexture()->isSmooth()) << "the smoothing of a style is known before its source loads";
    widget->setImageSmooth(false);
    EXPECT_TRUE(widget->getImageTexture()->isSmooth()) << "nothing changes before the source is set again";
    widget->setImageSource("/tile");
    EXPECT_FALSE(widget->getImageTexture()->isSmooth());

    // The image goes into its own order list; what is drawn after it returns to the first.
    const auto child = makeChild(widget);
    child->setRect(Rect(0, 0, 5, 5));
    child->setBackgroundColor(Color::red);
    widget->setImageDrawOrder(1);
    const auto objects = record(widget);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].state.color, Color::red);
    EXPECT_EQ(objects[1].state.texture, widget->getImageTexture());

    // A texture placed in the recording pool's atlas later: its source rect moves to its region.
    EXPECT_EQ(quadsOf(*widget->getImageCoords())[0].tex, Rect(0, 0, 20, 20));
    AtlasRegion region;
    region.x = 300;
    region.y = 40;
    region.ready = true;
    Texture::setAtlasLinks(nullptr, [] { return int(Fw::ForegroundAtlas); });
    widget->getImageTexture()->setAtlasRegion(Fw::ForegroundAtlas, &region);
    record(widget);
    widget->getImageTexture()->setAtlasRegion(Fw::ForegroundAtlas, nullptr);
    Texture::setAtlasLinks(nullptr, nullptr);
    EXPECT_EQ(quadsOf(*widget->getImageCoords())[0].tex, Rect(300, 40, 20, 20));
}

TEST_F(UIWidgetImageTest, SourcesAndAutoResize)
{
    writePng("styles/images/pic.png", 30, 20);
    m_dir.write("styles/window.qvui", "Picture < UIWidget\n  image-source: images/pic\n\nIconic < UIWidget\n  icon: images/pic\n");
    ASSERT_TRUE(g_ui.importStyle("/styles/window"));

    // An icon path of a style is taken from the style file's folder too.
    const auto iconic = g_ui.createWidget("Iconic", root());
    poll();
    ASSERT_TRUE(iconic->getIcon());
    EXPECT_EQ(iconic->getIcon()->getWidth(), 30);

    // A relative source is taken from the style file's folder; a widget without size takes the texture's.
    const auto picture = g_ui.createWidget("Picture", root());
    EXPECT_EQ(picture->getImageSource(), "/styles/images/pic");
    EXPECT_EQ(picture->getImageTextureWidth(), 30);
    EXPECT_EQ(picture->getSize(), Size(30, 20));

    // Base64 data: loaded from the text, not cached, the source string left alone.
    const std::string data = g_crypt.base64Encode(pngfixtures::encodeRgba(8, 6, pngfixtures::solid(8, 6, 1, 2, 3, 255)));
    const auto inline64 = imageWidget("  image-source: base64:" + data + "\n");
    EXPECT_EQ(inline64->getImageSource(), "");
    EXPECT_EQ(inline64->getImageTextureHeight(), 6);
    EXPECT_EQ(inline64->getSize(), Size(8, 6));
    EXPECT_EQ(g_textures.getCachedCount(), 1u);

    const LogCapture log;
    const auto broken = imageWidget("  rect: 0 0 4 4\n  image-source: base64:not-a-png\n  image-color: red\n");
    EXPECT_FALSE(broken->getImageTexture());
    EXPECT_EQ(broken->getSize(), Size(4, 4));
    EXPECT_EQ(broken->getImageColor(), Color::red) << "the style goes on";
    EXPECT_TRUE(log.lines(Fw::LogError).empty());

    // Only a first piece "base64" makes the rest data; another first piece is dropped and the rest is a path.
    EXPECT_EQ(imageWidget("  image-source: file:/styles/images/pic\n")->getImageSource(), "/styles/images/pic");

    for (const char* clear : { "none", "" }) {
        picture->applyStyle(g_ui.loadUIFromString(std::string("UIWidget\n  image-source: ") + clear + "\n", nullptr)->getStyle());
        EXPECT_FALSE(picture->getImageTexture()) << clear;
        EXPECT_EQ(picture->getImageSource(), "") << clear;
    }

    // Auto-resize: off keeps a valid rect, fills in a missing width; on always takes the texture's size.
    struct Case
    {
        Rect rect;
        bool autoResize;
        Rect expected;
    };
    for (const auto& c : { Case{ Rect(10, 10, 0, 0), false, Rect(10, 10, 30, 20) }, Case{ Rect(10, 10, 5, 0), false, Rect(10, 10, 5, 20) },
                           Case{ Rect(10, 10, 5, 5), false, Rect(10, 10, 5, 5) }, Case{ Rect(10, 10, 5, 5), true, Rect(10, 10, 30, 20) } }) {
        const auto widget = makeChild(nullptr);
        widget->setRect(c.rect);
        widget->setImageAutoResize(c.autoResize);
        widget->setImageSource("/styles/images/pic");
        EXPECT_EQ(widget->getRect(), c.expected);
    }
}

TEST_F(UIWidgetImageTest, IndividualAnimationRunsOnTheWidgetsOwnFrames)
{
    pngfixtures::ApngBuilder apng;
    apng.width = 4;
    apng.height = 4;
    for (const uint8_t shade : { 10, 20 })
        apng.frames.push_back({ 4, 4, 0, 0, 1, 10, 0, 0, pngfixtures::solid(4, 4, shade, shade, shade, 255) });
    m_dir.write("anim.png", apng.build());

    // The widget's timer reads the clock snapshot, driven here: earlier tests in this process may have left it anywhere.
    constexpr int64_t start = 10'000;
    g_clock.setMillis(start);
    const auto widget = imageWidget("  image-individual-animation: true\n  image-source: /anim\n  rect: 0 0 4 4\n");
    const auto animated = std::dynamic_pointer_cast<AnimatedTexture>(widget->getImageTexture());
    ASSERT_TRUE(animated);
    ASSERT_EQ(animated->getFrameCount(), 2u);

    const auto drawnTexture = [&] { return record(widget).at(0).state.texture; };
    const TexturePtr first = drawnTexture();
    EXPECT_NE(first, widget->getImageTexture()) << "a frame of its own is drawn";
    g_clock.setMillis(start + 99);
    EXPECT_EQ(drawnTexture(), first) << "the first frame's 100 ms delay has not passed";
    g_clock.setMillis(start + 100);
    const TexturePtr second = drawnTexture();
    EXPECT_NE(second, first) << "the widget's own timer moved it on";
    g_clock.setMillis(start + 199);
    EXPECT_EQ(drawnTexture(), second);
    g_clock.setMillis(start + 200);
    EXPECT_EQ(drawnTexture(), first) << "after the last frame the first comes again";

    // Setting the source again restarts the widget's own timer.
    g_clock.setMillis(start + 250);
    widget->setImageSource("/anim");
    g_clock.setMillis(start + 349);
    EXPECT_EQ(drawnTexture(), first);
    g_clock.setMillis(start + 350);
    EXPECT_EQ(drawnTexture(), second);
}

} // namespace
