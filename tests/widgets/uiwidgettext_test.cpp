/*
 * Checks how a widget picks its font, cuts and wraps its text, sizes itself to it and draws it.
 * The fixture imports one TrueType font at size 12 and makes it the default for widgets, and
 * expected sizes are measured with that same font instead of being written as pixel numbers. Table
 * tests build a widget from style keys with load(), read its getters and destroy it before the
 * next case. Drawing tests go through record() instead and inspect the vertices, texture, colour
 * and matrix of the objects it returns. Callback tests read the events with takeLog(), which also
 * empties the log for the next step.
 */
#include "widgets/widgetdrawfixture.h"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <tuple>

#include "render/bitmapfont.h"
#include "render/texture.h"
#include "render/textureatlas.h"

namespace {

class UIWidgetTextTest : public WidgetDrawTest
{
protected:
    void SetUp() override
    {
        WidgetDrawTest::SetUp();
        // The import answers with the name the font is registered under, the file's stem and the
        // size. A failed ASSERT leaves SetUp and googletest then skips the test body, so no test
        // runs with a null m_font.
        ASSERT_EQ(g_fonts.importTTF("DejaVuSans.ttf", 12), "DejaVuSans_12");
        m_font = g_fonts.getFont("DejaVuSans_12");
        // Widgets loaded without a font key take this one; the cases that expect "DejaVuSans_12"
        // without naming a font rest on it.
        g_fonts.setDefaultWidgetFont(m_font);
        installRecorder();
    }

    // The keys go below the "UIWidget" line, so each must be indented by two spaces and end with a
    // line break. The new widget is a child of the root and stays there until the caller destroys
    // it.
    static UIWidgetPtr load(const std::string& keys) { return g_ui.loadUIFromString("UIWidget\n" + keys, root()); }
    // The width at scale 1: a font scale has to be multiplied in by the caller.
    int widthOf(std::string_view text) const { return m_font->calculateTextRectSize(text).width(); }

    BitmapFontPtr m_font;
};

TEST_F(UIWidgetTextTest, DrawnTextIsCutAndWrapped)
{
    struct Case
    {
        const char* keys;
        const char* drawn;
    };
    // The limit includes the mark: with 10, the 12 letters keep 10 - 3 = 7 and gain "...", while
    // exactly 10 letters stay whole. With "+" and a limit of 5, four letters are kept. A limit of
    // 2 is shorter than the "..." itself; then nothing is cut off and the mark is still appended.
    const Case cases[] = {
        { "  text-overflow-length: 10\n  text: abcdefghijkl\n", "abcdefg..." },
        { "  text-overflow-length: 10\n  text: abcdefghij\n", "abcdefghij" },
        { "  text-overflow-length: 2\n  text: abcd\n", "abcd..." },
        { "  text-overflow-length: 5\n  text-overflow-character: +\n  text: abcdefg\n", "abcd+" },
        // Bytes are counted: the cut may split a character.
        { "  text-overflow-length: 4\n  text-overflow-character: .\n  text: \xc3\xa9\xc3\xa9\xc3\xa9\n", "\xc3\xa9\xc3." },
        { "  text-only-upper-case: true\n  text: shout\n", "SHOUT" },
    };
    for (const auto& c : cases) {
        const auto widget = load(c.keys);
        EXPECT_EQ(widget->getDrawText(), c.drawn) << c.keys;
        widget->destroy();
    }

    // The wrap width is the widget's width minus the text offset.
    const std::string text = "aaaa bbbb";
    const auto widget = makeChild(root());
    widget->setFont("DejaVuSans_12");
    // Two pixels to spare: the text fits on one line until the offset of 5 takes the room down to
    // the text's width minus 3. The break then falls after the space, which stays at the end of
    // the first line.
    widget->setRect(Rect(0, 0, widthOf(text) + 2, 20));
    widget->setTextWrap(true);
    widget->setText(text);
    EXPECT_EQ(widget->getDrawText(), text);
    widget->setTextOffset(Point(5, 3));
    EXPECT_EQ(widget->getDrawText(), "aaaa \nbbbb");
    EXPECT_GT(widget->getTextSize().height(), m_font->calculateTextRectSize(text).height()) << "two lines";

    // A new width wraps the text again once the widget is told of it.
    widget->resize(widthOf(text) + 20, 20);
    // The new wrap is only expected once pending events have run. The room is then the text's
    // width + 20 - 5, which is enough for one line again.
    poll();
    EXPECT_EQ(widget->getDrawText(), text);
}

TEST_F(UIWidgetTextTest, AutoResizeFollowsTheTextTimesTheLargerScale)
{
    // Must stay the same word as in the keys below, since the expected sizes are measured from it.
    const std::string text = "Hello";
    const int textWidth = widthOf(text);
    const int textHeight = m_font->calculateTextRectSize(text).height();
    struct Case
    {
        const char* keys;
        Size expected;
    };
    // Padding counts on both sides, the first number vertical and the second horizontal, so "1 2"
    // adds 4 to the width and 2 to the height. An offset is added once. With wrapping on, the
    // given width of 100 stays and only the height follows the text. The scale used is the larger
    // of the font scale and 1, hence the plain text size at 0.5.
    const Case cases[] = {
        // Without a size the widget takes the text's.
        { "  padding: 1 2\n  text: Hello\n", { textWidth + 4, textHeight + 2 } },
        { "  size: 100 50\n  text-horizontal-auto-resize: true\n  text-offset: 3 0\n  text: Hello\n", { textWidth + 3, 50 } },
        { "  size: 100 50\n  text-wrap: true\n  text-auto-resize: true\n  text: Hello\n", { 100, textHeight } },
        { "  size: 100 50\n  font-scale: 2\n  text-auto-resize: true\n  text: Hello\n", { 2 * textWidth, 2 * textHeight } },
        { "  size: 100 50\n  font-scale: 0.5\n  text-auto-resize: true\n  text: Hello\n", { textWidth, textHeight } },
        { "  size: 100 50\n  text: Hello\n", { 100, 50 } },
        { "  size: 100 50\n  text-vertical-auto-resize: true\n  text-offset: 0 4\n  text: Hello\n", { 100, textHeight + 4 } },
        // A font size past every number holds at the largest one; the widget at the edge of the range.
        { "  size: 100 50\n  font-size: 18446744073709551626\n  text-auto-resize: true\n  text: Hello\n",
          { UIWidget::MAX_COORDINATE, UIWidget::MAX_COORDINATE } },
    };
    for (const auto& c : cases) {
        const auto widget = load(c.keys);
        EXPECT_EQ(widget->getSize(), c.expected) << c.keys;
        widget->destroy();
    }

    const auto widget = load("  size: 10 10\n  text: Hello\n  padding: 4\n");
    // This widget has no auto-resize key, so it keeps its 10 by 10 until it is asked. The padding
    // of 4 on each side adds 8 both ways.
    widget->resizeToText();
    EXPECT_EQ(widget->getSize(), Size(textWidth + 8, textHeight + 8));
    widget->setFontScale(0.5f);
    widget->resizeToText();
    EXPECT_EQ(widget->getSize(), Size(textWidth + 8, textHeight + 8)) << "a scale below 1 does not shrink the widget";

    // A scale that is not a number or not finite sizes as 1, by the text's auto-resize too.
    const auto autoSized = load("  text-auto-resize: true\n  text: Hello\n  padding: 4\n");
    // A NaN compares false with every number, so the larger of it and 1 would depend on the order
    // of the operands; both signs are tried along with infinity.
    for (const float scale : {std::nanf(""), -std::nanf(""), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(scale);
        widget->setFontScale(scale);
        widget->resizeToText();
        EXPECT_EQ(widget->getSize(), Size(textWidth + 8, textHeight + 8));
        // No resizeToText() here: with auto-resize, setting the scale alone has to bring the size
        // up to date.
        autoSized->setFontScale(scale);
        EXPECT_EQ(autoSized->getSize(), Size(textWidth + 8, textHeight + 8));
    }
    // With the padding gone only the text counts. Zero times infinity is NaN, so an empty text
    // needs its own care when the scale is infinite.
    widget->setPadding(0);
    widget->setText("");
    widget->setFontScale(std::numeric_limits<float>::infinity());
    widget->resizeToText();
    EXPECT_EQ(widget->getWidth(), 0) << "an empty text has no width at any scale";
}

TEST_F(UIWidgetTextTest, FontAndTextKeys)
{
    struct Case
    {
        const char* keys;
        const char* font;
        float scale;
        int align;
    };
    // Keys apply in the order written. font-size is ten times the scale, so 12 gives 1.2, and 0
    // gives 1. A font name is the stem without its folder, the size (12 if none is given) and, for
    // a stroke wider than 0, "_s", the width and the colour. In the green case "1.5" is no whole
    // number, so that line sets width 0 and its red is dropped; the later width of 1 brings the
    // stroke back with the earlier green. 18446744073709551626 is 2^64 + 10: wrapped around it
    // would read as 10 and pass for scale 1, so the case expects the largest 64-bit value instead.
    const Case cases[] = {
        { "  ttf-font: DejaVuSans.ttf\n  ttf-font-size: 24\n", "DejaVuSans_24", 1.f, Fw::AlignCenter },
        { "  font: DejaVuSans_12\n  ttf-font: DejaVuSans.ttf\n  ttf-font-size: 16\n", "DejaVuSans_16", 1.f, Fw::AlignCenter },
        { "  ttf-font: fonts/DejaVuSans.ttf\n  stroke: 2 #ff0000ff\n", "DejaVuSans_12_s2_ff0000ff", 1.f, Fw::AlignCenter },
        { "  font-size: 12\n  text-align: Top Left\n", "DejaVuSans_12", 1.2f, Fw::AlignTopLeft },
        { "  font-size: 0\n  text-align: bottom\n", "DejaVuSans_12", 1.f, Fw::AlignBottomCenter },
        { "  font-size: 1\n", "DejaVuSans_12", 0.1f, Fw::AlignCenter },
        // A stroke whose width is no number has width 0, whatever came before, and its colour does not count.
        { "  ttf-font: DejaVuSans.ttf\n  ttf-stroke-width: 2\n  stroke: x #ff0000ff\n", "DejaVuSans_12", 1.f, Fw::AlignCenter },
        { "  ttf-font: DejaVuSans.ttf\n  stroke: x #ff0000ff\n  ttf-stroke-width: 2\n", "DejaVuSans_12_s2_000000ff", 1.f, Fw::AlignCenter },
        { "  ttf-font: DejaVuSans.ttf\n  ttf-stroke-color: #00ff00ff\n  ttf-stroke: 1.5 #ff0000ff\n  ttf-stroke-width: 1\n",
          "DejaVuSans_12_s1_00ff00ff", 1.f, Fw::AlignCenter },
        { "  ttf-font: DejaVuSans.ttf\n  ttf-stroke: 3\n", "DejaVuSans_12_s3_000000ff", 1.f, Fw::AlignCenter },
        { "  font-size: 18446744073709551626\n", "DejaVuSans_12", static_cast<float>(std::numeric_limits<int64_t>::max()) / 10.f, Fw::AlignCenter },
        { "  font-scale: 0.75\n", "DejaVuSans_12", 0.75f, Fw::AlignCenter },
    };
    // Puts a copy in a subfolder for the case that names the font by path; it has to exist before
    // the loop loads that case.
    m_dir.write("fonts/DejaVuSans.ttf", readOsFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    for (const auto& c : cases) {
        const auto widget = load(c.keys);
        EXPECT_EQ(widget->getFont(), c.font) << c.keys;
        // Scales such as 1.2 and 0.1 have no exact float form, so the comparison allows for
        // rounding.
        EXPECT_FLOAT_EQ(widget->getFontScale(), c.scale) << c.keys;
        EXPECT_EQ(widget->getTextAlign(), c.align) << c.keys;
        widget->destroy();
    }

    // Wrap modes: the keywords, and the default for any other text; the language is kept with them.
    struct WrapCase
    {
        const char* keys;
        // The expected numbers follow from the keywords: word-break has break-all 1 and keep-all
        // 2; overflow-wrap has break-word 1 and anywhere 2; hyphens has none 0, manual 1 and auto
        // 2.
        int wordBreak, overflowWrap, hyphens;
        const char* lang;
    };
    // Keywords are case-sensitive, so "Keep-All" falls back to 0. For overflow-wrap an unknown
    // word is not the same as a missing key: "wrap" gives 0, while the last case, which leaves the
    // key out, gives 1.
    const WrapCase wrapCases[] = {
        { "  word-break: keep-all\n  overflow-wrap: anywhere\n  hyphens: none\n  text-lang: ja\n", 2, 2, 0, "ja" },
        { "  word-break: break-all\n  overflow-wrap: break-word\n  hyphens: auto\n", 1, 1, 2, "" },
        { "  word-break: Keep-All\n  overflow-wrap: wrap\n  hyphens: manual\n", 0, 0, 1, "" },
        { "  text-lang: de\n", 0, 1, 1, "de" },
    };
    for (const auto& c : wrapCases) {
        const auto widget = load(c.keys);
        const WrapOptions& options = widget->getTextWrapOptions();
        EXPECT_EQ(options.wordBreak, c.wordBreak) << c.keys;
        EXPECT_EQ(options.overflowWrap, c.overflowWrap) << c.keys;
        EXPECT_EQ(options.hyphens, c.hyphens) << c.keys;
        EXPECT_EQ(widget->getTextLang(), c.lang) << c.keys;
        widget->destroy();
    }

    // Starts before the load, so that the error raised while the keys are applied is caught.
    const LogCapture log;
    const auto widget = load("  font: nonexistent\n  ttf-font: missing.ttf\n");
    EXPECT_EQ(widget->getFont(), "DejaVuSans_12") << "a font that does not load keeps the widget's";
    EXPECT_EQ(log.count(Fw::LogError, "Failed to load TTF font: missing.ttf"), 1u);
}

TEST_F(UIWidgetTextTest, TextChangesAndTheirCallbacks)
{
    const auto widget = makeChild(root(), "label");
    // Registers the Lua handlers that write each event as name, widget id and arguments, joined by
    // colons. For onTextChange the arguments are the new text and then the old one.
    run("label = g_ui.getRootWidget():getChildById('label') record(label, 'onTextChange') record(label, 'onFontChange')");
    widget->setText("one");
    // The same text again raises no event.
    widget->setText("one");
    // The second argument keeps the change silent, yet it is stored: the next event names "two" as
    // the old text.
    widget->setText("two", true);
    // The explicit length of 12 carries the zero byte into the view; a view made from the literal
    // alone would end there. The widget keeps only "three", the part before the zero.
    widget->setText(std::string_view("three\0hidden", 12));
    widget->clearText();
    widget->setFont("DejaVuSans_12");
    // The event carries the argument as it was passed, here the file name, and not the name of the
    // font that results.
    widget->setTTFFont("DejaVuSans.ttf", 13);
    EXPECT_EQ(takeLog(), "onTextChange:label:one: onTextChange:label:three:two onTextChange:label::three onFontChange:label:DejaVuSans_12 "
                         "onFontChange:label:DejaVuSans.ttf");

    widget->setText("abc");
    // Empties the log, so that the check below sees only what the style does.
    takeLog();
    // The second widget exists only to supply a style node. Applying it rewrites the text already
    // stored and reports the change like any other.
    widget->applyStyle(load("  text-only-upper-case: true\n")->getStyle());
    EXPECT_EQ(widget->getText(), "ABC");
    EXPECT_EQ(takeLog(), "onTextChange:label:ABC:abc");
}

TEST_F(UIWidgetTextTest, StrokeReloadsTrueTypeFontsAndIsKeptForBitmapFontsWithoutASize)
{
    const auto widget = makeChild(root());
    widget->setTTFFont("DejaVuSans.ttf", 14);
    EXPECT_EQ(widget->getFont(), "DejaVuSans_14");
    // The stroke is part of the font's name, so a stroked font is a separate font next to the
    // plain one.
    widget->setStroke(2, Color::black);
    EXPECT_EQ(widget->getFont(), "DejaVuSans_14_s2_000000ff");

    // A font known only by its name is loaded again from its stem; setFont forgets the TrueType file.
    widget->setFont("DejaVuSans_12");
    // The name is split at "_" into the stem and the size. The result has size 12 and not 14,
    // which shows that the file set above no longer plays a part.
    widget->setStroke(1, Color::red);
    EXPECT_EQ(widget->getFont(), "DejaVuSans_12_s1_ff0000ff");

    // A bitmap font whose name has no "_" keeps its font and records the stroke; one whose name ends in "_"
    // and a text that is no size is refused with an error to the caller.
    writePng("sheet.png", 128, 140);
    m_dir.write("plain.qvfont", "Font\n  name: plain\n  texture: sheet\n  height: 10\n  glyph-size: 8 10\n");
    // The name key inside the file is what setFont looks up, not the file name: sheet_font.qvfont
    // registers "my_font".
    m_dir.write("sheet_font.qvfont", "Font\n  name: my_font\n  texture: sheet\n  height: 10\n  glyph-size: 8 10\n");
    ASSERT_TRUE(g_fonts.importFont("/plain"));
    ASSERT_TRUE(g_fonts.importFont("/sheet_font"));
    widget->setFont("plain");
    widget->setStroke(3, Color::blue);
    EXPECT_EQ(widget->getFont(), "plain");
    EXPECT_EQ(widget->getStrokeWidth(), 3);
    EXPECT_EQ(widget->getStrokeColor(), Color::blue);

    widget->setFont("my_font");
    // "font", the part after the "_", is not a size. The error comes before the new stroke is
    // stored, so the width below is still the 3 set with the plain font.
    EXPECT_THROW(widget->setStroke(4, Color::red), std::invalid_argument);
    EXPECT_EQ(widget->getFont(), "my_font");
    EXPECT_EQ(widget->getStrokeWidth(), 3);
}

TEST_F(UIWidgetTextTest, AlignmentPutsTheTextBoxAgainstTheNamedEdges)
{
    const Size box = m_font->calculateTextRectSize("Hi");
    // The free space around the text box inside the 100 by 30 widget; each alignment shares it out
    // differently.
    const Point room(100 - box.width(), 30 - box.height());
    const auto drawnAt = [&](const std::string& align) {
        const auto widget = load("  rect: 20 40 100 30\n  text-align: " + align + "\n  text: Hi\n");
        const auto objects = record(widget);
        widget->destroy();
        // Anything but one drawn object gives a point far outside the widget, so the comparisons
        // fail with readable numbers and nothing is indexed out of range.
        return objects.size() == 1 ? bounds(*objects[0].coords).topLeft() : Point(-1000, -1000);
    };
    // Measuring against the top-left case cancels the gap between the text box and its first
    // glyph.
    const Point topLeft = drawnAt("topleft");
    EXPECT_EQ(drawnAt("topright") - topLeft, Point(room.x, 0));
    EXPECT_EQ(drawnAt("bottomleft") - topLeft, Point(0, room.y));
    // Whole-number halves: an odd free space of 85 would put the text at 42.
    EXPECT_EQ(drawnAt("center") - topLeft, Point(room.x / 2, room.y / 2));
}

TEST_F(UIWidgetTextTest, DrawnTextIsScaledByThePool)
{
    const auto widget = load("  rect: 20 40 100 30\n  text-align: top-left\n  color: #ff0000\n  text: Hi\n");
    auto objects = record(widget);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].state.texture, m_font->getTexture());
    EXPECT_EQ(objects[0].state.color, Color::red);
    EXPECT_EQ(objects[0].state.transformMatrix, DEFAULT_MATRIX3);
    const Point unscaled = bounds(*objects[0].coords).topLeft();
    // A glyph may start a little off the edge of its text box, hence the tolerance of two pixels.
    EXPECT_LE(std::abs(unscaled.x - 20), 2);

    // The widget's corner (20, 40) is halved to (10, 20) for the layout, so the recorded vertices
    // move by (-10, -20), and the matrix brings them back to the same place on the screen.
    widget->setFontScale(2.f);
    objects = record(widget);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(bounds(*objects[0].coords).topLeft(), unscaled - Point(10, 20)) << "laid out at half, the pool's scale doubles it back";
    EXPECT_NE(objects[0].state.transformMatrix, DEFAULT_MATRIX3);

    // The text's order list, and the pool's scale back at 1 for the layers after it.
    widget->setTextDrawOrder(4);
    widget->setBorderWidthTop(1);
    objects = record(widget);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].state.texture, nullptr) << "the border, order 0, first";
    EXPECT_EQ(objects[0].state.transformMatrix, DEFAULT_MATRIX3);
    EXPECT_EQ(objects[1].state.texture, m_font->getTexture());

    // The text offset moves the drawn text.
    widget->setFontScale(1.f);
    // Without the border the text is the only object again, which the size check and the index 0
    // below need.
    widget->setBorderWidthTop(0);
    widget->setTextOffset(Point(5, 3));
    objects = record(widget);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(bounds(*objects[0].coords).topLeft(), unscaled + Point(5, 3));

    widget->setColor(Color::alpha);
    EXPECT_TRUE(record(widget).empty());
}

// A long text draws what its clip shows of it: the glyphs that reach into the clipping parent, not the 65,000 of
// it, and none of those is lost, also when the pool scales the text up or down (below 0.4 a glyph that starts in
// the last pixel of the clip still reaches into it). The label is wider than its clip: lines cross its right edge.
TEST_F(UIWidgetTextTest, ALongTextDrawsOnlyTheGlyphsItsClipShows)
{
    std::string text;
    while (text.size() < 65000)
        text += "Quelra lies beyond the sea. ";
    const Rect clip(10, 10, 200, 60);
    const auto panel = makeChild(root());
    panel->setRect(clip);
    panel->setClipping(true);
    const auto label = makeChild(panel);
    label->setFont("DejaVuSans_12");
    label->setTextAlign(Fw::AlignTopLeft);
    // The label starts far above the clip and ends far below it, so glyphs on every side of the
    // clip have to be left out.
    label->setRect(Rect(10, -4000, 320, 100000));
    label->setTextWrap(true);
    label->setText(text);

    // The glyph quads drawn, as (left, top, right, bottom) on the screen.
    const auto quadsOf = [&](float scale) {
        std::set<std::tuple<float, float, float, float>> quads;
        for (const auto& object : record(root())) {
            // The text is told apart by the font's texture; objects drawn with another one are
            // passed over.
            if (object.state.texture != m_font->getTexture())
                continue;
            const auto& v = object.coords->getVertices();
            // Each quad is two triangles, so 6 vertices of 2 floats. The first vertex is the top
            // left corner and the last, at i + 10, the bottom right. Multiplying by the scale
            // turns layout coordinates into screen ones.
            for (size_t i = 0; i + 12 <= v.size(); i += 12)
                quads.emplace(v[i] * scale, v[i + 1] * scale, v[i + 10] * scale, v[i + 11] * scale);
        }
        return quads;
    };
    const auto reachesIntoClip = [&](const auto& quad) {
        const auto& [left, top, right, bottom] = quad;
        // right() and bottom() name the last pixel inside the clip, 209 and 69 here, so the edge a
        // glyph must start before is one further.
        return right > float(clip.left()) && left < float(clip.right() + 1) && bottom > float(clip.top()) && top < float(clip.bottom() + 1);
    };
    for (const float scale : {0.25f, 0.3f, 0.35f, 0.5f, 1.f, 2.f}) {
        SCOPED_TRACE(scale);
        label->setFontScale(scale);
        // A foreground whose framebuffer has no size yet cannot tell what shows: every glyph is drawn.
        g_drawPool.terminate();
        // A fresh pool forgets the framebuffer size set in the round before; without this only the
        // first scale would get its full reference set.
        g_drawPool.init(0);
        const auto all = quadsOf(scale);
        foreground()->setFramebuffer(Size(800, 600));
        const auto shown = quadsOf(scale);
        EXPECT_GT(all.size(), 20000u) << "without a size the glyphs of the whole rectangle are drawn";
        EXPECT_LT(shown.size(), all.size() / 10);
        size_t showing = 0, atTheEdges = 0;
        for (const auto& quad : all) {
            if (reachesIntoClip(quad)) {
                ++showing;
                const auto& [left, top, right, bottom] = quad;
                // Counts the glyphs that reach past the start of the last column or row, the ones
                // a clip test off by one pixel would lose first.
                atTheEdges += right > float(clip.right()) || bottom > float(clip.bottom());
                // Both sets come from the same layout at the same scale, so the floats can be
                // compared exactly.
                EXPECT_TRUE(shown.contains(quad));
            }
        }
        EXPECT_GT(showing, 20u);
        EXPECT_GT(atTheEdges, 2u) << "glyphs cross the right and bottom edges of the clip";
        // The other direction: leaving glyphs out must neither move one nor add one.
        for (const auto& quad : shown)
            EXPECT_TRUE(all.contains(quad));
    }
}

TEST_F(UIWidgetTextTest, DrawnTextFollowsTheFontsAtlasPlacement)
{
    const auto widget = load("  rect: 20 40 100 30\n  text: Hi\n");
    auto objects = record(widget);
    ASSERT_EQ(objects.size(), 1u);
    // The glyphs' source rectangle while the font's sheet still stands alone, kept as the
    // reference for the shifted one.
    const Rect sources = testsupport::vertexBounds(objects[0].coords->getTextureCoords());

    // The sheet placed in the atlas later: at the same screen rect the glyphs take their sources there.
    AtlasRegion region;
    region.x = 300;
    region.y = 40;
    region.ready = true;
    // The second function answers which atlas is in use, so that drawing asks the texture for its
    // region in the foreground atlas.
    Texture::setAtlasLinks(nullptr, [] { return int(Fw::ForegroundAtlas); });
    m_font->getTexture()->setAtlasRegion(Fw::ForegroundAtlas, &region);
    objects = record(widget);
    // The texture holds a pointer to the local region, so it is cleared right after recording. It
    // has to come before the ASSERT below, which leaves the function on failure and would let the
    // pointer outlive the region.
    m_font->getTexture()->setAtlasRegion(Fw::ForegroundAtlas, nullptr);
    Texture::setAtlasLinks(nullptr, nullptr);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(testsupport::vertexBounds(objects[0].coords->getTextureCoords()).topLeft(), sources.topLeft() + Point(300, 40));
}

} // namespace
