// The painter's and the framebuffers' shortcuts against the plain drawing they stand for, over random targets,
// images and painter states: a fill that clears, the program that takes texels as they are, nearest sampling of an
// image shown at its own size, and an image drawn without its transparent area.

#include "glfixture.h"

#include <array>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "render/coordsbuffer.h"
#include "render/framebuffer.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/paintershaderprogram.h"
#include "render/shadermanager.h"
#include "render/texture.h"

using namespace gltest;

namespace {

// The target is a square of this side. difference() turns a byte index into a pixel position with
// it, so it fits only images of that width.
constexpr int SIDE = 16;
// Each test runs this many cases, and two of them also require more than a quarter of it, 100, to
// have met the shortcut's conditions.
constexpr int CASES = 400;
// A fixed seed makes a failing case come back on the next run. Cases share one sequence, so case
// 57 is reached only by running the ones before it, and one more random draw anywhere changes all
// the cases after it.
constexpr uint32_t SEED = 20261217;

// A program sampling off the texel centres, and one that ignores its texture, with no opacity of their own.
constexpr const char* OFF_CENTRE_FRAGMENT = R"glsl(
varying mediump vec2 v_TexCoord;
uniform lowp vec4 u_Color;
uniform sampler2D u_Tex0;
void main()
{
    gl_FragColor = texture2D(u_Tex0, v_TexCoord + vec2(0.03, 0.02)) * u_Color;
}
)glsl";

// The output has alpha 0.8 and reordered channels whatever the colour is, so under this program an
// opaque u_Color does not give opaque pixels of that colour.
constexpr const char* FLAT_FRAGMENT = R"glsl(
uniform lowp vec4 u_Color;
void main()
{
    gl_FragColor = vec4(u_Color.g, u_Color.b, u_Color.r, 0.8);
}
)glsl";

using Pixels = std::vector<uint8_t>;

// The painter's drawing state, drawn at random, the rare states included.
struct PainterState
{
    CompositionMode mode {CompositionMode::Normal};
    BlendEquation equation {BlendEquation::Add};
    float opacity {1.f};
    Color color {Color::white};
    Matrix3 transform = DEFAULT_MATRIX3;
    Rect clip;
    // Not owned: it points into the fixture's m_programs. Null means that the case sets no program
    // of its own.
    PainterShaderProgram* program {nullptr};
    // The description for the failure trace; apply() does not use it.
    std::string text;

    // Sets every field, defaults included, so nothing set earlier survives in them. Texture and
    // alpha writing are left alone: the tests and the framebuffer see to those.
    void apply() const
    {
        g_painter->setCompositionMode(mode);
        g_painter->setBlendEquation(equation);
        g_painter->setOpacity(opacity);
        g_painter->setColor(color);
        g_painter->setTransformMatrix(transform);
        g_painter->setClipRect(clip);
        g_painter->setShaderProgram(program);
    }
};

// Each case is drawn twice over the same random background, once in the way that may take a
// shortcut and once plainly, and the two results must agree byte for byte. state() and
// randomPixels() make the inputs, onTarget() runs one drawing on m_target and reads it back, and
// difference() reports the first mismatch. Both runs of a case must use the same values, so random
// numbers are drawn before the runs and not inside them.
class DrawShortcutDifferentialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_painter->resetState();
        g_shaders.init();
        for (const auto& [name, code] : {std::pair {"off-centre", OFF_CENTRE_FRAGMENT}, std::pair {"flat", FLAT_FRAGMENT}}) {
            g_shaders.createFragmentShaderFromCode(name, code);
            m_programs.push_back(g_shaders.getShader(name));
            // A fatal failure here leaves SetUp before the target exists; the test body is then
            // not run, but TearDown is.
            ASSERT_TRUE(m_programs.back() && m_programs.back()->isLinked()) << name;
        }
        m_target = std::make_shared<FrameBuffer>();
        m_target->resize(Size(SIDE, SIDE));
        // Binding must keep what the target holds, as the background is written under one bind and
        // drawn over under another.
        m_target->setAutoClear(false);
    }

    void TearDown() override
    {
        g_painter->resetState();
        g_shaders.terminate();
    }

    // Both ends are included: number(0, 3) can index an array of four. low must not exceed high.
    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_rng); }

    // About a third of the colours are white and about another third are other opaque ones, so the
    // conditions of the shortcuts come up often; the rest have a random alpha.
    Color color()
    {
        if (chance(0.3)) return Color::white;
        const uint8_t alpha = chance(0.5) ? 255 : uint8_t(number(0, 255));
        return Color(uint8_t(number(0, 255)), uint8_t(number(0, 255)), uint8_t(number(0, 255)), alpha);
    }

    // With programs false the state never carries a program, which leaves the choice to a test
    // that compares programs itself.
    PainterState state(bool programs)
    {
        PainterState s;
        std::ostringstream text;
        if (chance(0.4)) s.mode = CompositionMode(number(0, 5));
        if (chance(0.2)) {
            static const BlendEquation equations[] = {BlendEquation::Subtract, BlendEquation::ReverseSubtract, BlendEquation::Min, BlendEquation::Max};
            s.equation = equations[number(0, 3)];
        }
        // Quarters from 0 to 1, which a float holds exactly. Full opacity is among them, so about
        // 24% of the states are less than opaque.
        if (chance(0.3)) s.opacity = float(number(0, 4)) / 4.f;
        s.color = color();
        switch (chance(0.6) ? 0 : number(1, 3)) {
        // The shift sits in the third row. Whole pixels keep texels aligned with pixels; the next
        // case shifts by fractions and breaks that.
        case 1: s.transform = Matrix3 {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, float(number(-3, 3)), float(number(-3, 3)), 1.f}; break;
        case 2: s.transform = Matrix3 {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.5f, 0.25f, 1.f}; break;
        // A rotation without scaling, as 0.8 and 0.6 squared add up to 1, with a shift that keeps
        // part of the drawing on the target.
        case 3: s.transform = Matrix3 {0.8f, 0.6f, 0.f, -0.6f, 0.8f, 0.f, 4.f, -2.f, 1.f}; break;
        default: break;
        }
        // The clip may reach past the target: from 8 with a width of 12 it ends at 20, beyond the
        // side of 16.
        if (chance(0.2)) s.clip = Rect(number(0, 8), number(0, 8), number(1, 12), number(1, 12));
        if (programs && chance(0.25)) s.program = m_programs[size_t(number(0, int(m_programs.size()) - 1))].get();
        text << "mode " << int(s.mode) << " equation " << std::hex << uint32_t(s.equation) << std::dec << " opacity " << s.opacity << " colour "
             << std::hex << s.color.rgba() << std::dec << " transform " << s.transform.hash() << " clip " << s.clip.left() << "," << s.clip.top()
             << " " << s.clip.width() << "x" << s.clip.height() << " program " << (s.program ? s.program->getProgramId() : 0);
        s.text = text.str();
        return s;
    }

    // Random pixels, some translucent, some fully transparent.
    Pixels randomPixels(int width, int height)
    {
        Pixels pixels(size_t(width) * size_t(height) * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            // A quarter of the pixels are zero in all four channels, a quarter are opaque, and
            // half get a random alpha, so colour under a very low alpha occurs too.
            const int kind = number(0, 3);
            for (size_t c = 0; c < 3; ++c)
                pixels[i + c] = kind == 0 ? 0 : uint8_t(number(0, 255));
            pixels[i + 3] = kind == 0 ? 0 : kind == 1 ? 255 : uint8_t(number(0, 255));
        }
        return pixels;
    }

    // Puts pixels (rows from the top) into a framebuffer as they are.
    static void fill(const FrameBufferPtr& framebuffer, const Pixels& pixels)
    {
        const Size size = framebuffer->getSize();
        auto image = std::make_shared<Image>(size, 4, Pixels(pixels));
        auto texture = std::make_shared<Texture>(image);
        texture->create();
        // This stays off after the call, so later binds of the framebuffer keep the pixels written
        // here.
        framebuffer->setAutoClear(false);
        framebuffer->bind();
        g_painter->resetState();
        // Replace alone is not enough: without alpha writing the framebuffer would keep its old
        // alpha. Both are set after the reset, which would otherwise come between them and the
        // draw.
        g_painter->setAlphaWriting(true);
        g_painter->setCompositionMode(CompositionMode::Replace);
        g_painter->setTexture(texture);
        CoordsBuffer quad;
        // Source and destination are the same rectangle, so each texel lands on exactly one pixel.
        quad.addRect(Rect(Point(0, 0), size), Rect(Point(0, 0), size));
        g_painter->drawCoords(quad);
        g_painter->resetState();
        framebuffer->release();
    }

    static Pixels read(const FrameBufferPtr& framebuffer)
    {
        framebuffer->internalBind();
        const Size size = framebuffer->getSize();
        Pixels pixels = readPixels(0, 0, size.width(), size.height());
        framebuffer->internalRelease();
        return pixels;
    }

    // Runs one way of drawing on the target holding background: the target's pixels afterwards.
    Pixels onTarget(const Pixels& background, bool alphaWriting, const std::function<void()>& draw)
    {
        fill(m_target, background);
        m_target->setAlphaWriting(alphaWriting);
        m_target->bind();
        draw();
        g_painter->resetState();
        m_target->release();
        m_target->setAlphaWriting(true);
        return read(m_target);
    }

    // An empty string means equal. There is no tolerance: one step in one channel is a mismatch.
    // Byte 70, for example, belongs to pixel 17, which is reported as 1,1 channel 2. Both inputs
    // must have the same length.
    static std::string difference(const Pixels& fast, const Pixels& plain)
    {
        for (size_t i = 0; i < fast.size(); ++i) {
            if (fast[i] == plain[i]) continue;
            std::ostringstream out;
            const size_t pixel = i / 4;
            out << "pixel " << pixel % SIDE << "," << pixel / SIDE << " (rows from the bottom) channel " << i % 4 << ": fast " << int(fast[i])
                << ", plain " << int(plain[i]);
            return out.str();
        }
        return {};
    }

    // The fixture is built anew for each test, so each test starts the sequence from the seed and
    // does not depend on which others ran.
    std::mt19937 m_rng {SEED};
    // Holds the programs for the whole test, as the states carry only raw pointers to them.
    std::vector<PainterShaderProgramPtr> m_programs;
    FrameBufferPtr m_target;
};

// Binding a framebuffer fills it with its colour: an opaque colour blended normally at full opacity is a clear.
TEST_F(DrawShortcutDifferentialTest, AFillThatClearsWritesWhatTheFillWould)
{
    for (int i = 0; i < CASES; ++i) {
        const Pixels background = randomPixels(SIDE, SIDE);
        const PainterState painter = state(true);
        // Most fills are opaque, as the shortcut needs; the others check that a fill which must
        // blend is still blended.
        const Color fillColor = chance(0.7) ? Color(uint8_t(number(0, 255)), uint8_t(number(0, 255)), uint8_t(number(0, 255)), 255) : color();
        const bool alphaWriting = chance(0.8);
        SCOPED_TRACE("seed " + std::to_string(SEED) + " case " + std::to_string(i) + ": " + painter.text + " fill " + std::to_string(fillColor.rgba()));
        const Pixels fast = onTarget(background, alphaWriting, [&] {
            // onTarget() has already bound the target, but it is the act of binding that fills. It
            // is released so that the bind below happens under the painter state of the case.
            m_target->release();
            painter.apply();
            m_target->prepare(Rect(), Rect(), fillColor);
            m_target->setAutoClear(true);
            m_target->bind();
            // Switched off at once, or the next bind, for reading or for the following background,
            // could wipe the pixels.
            m_target->setAutoClear(false);
            m_target->prepare(Rect(), Rect(), Color::alpha);
        });
        const Pixels plain = onTarget(background, alphaWriting, [&] {
            m_target->release();
            painter.apply();
            // The same release, state and bind as in the fast run, but with auto clear off, so the
            // fill is left to the quad below.
            m_target->bind();
            CoordsBuffer whole;
            whole.addRect(Rect(0, 0, SIDE, SIDE));
            g_painter->setTexture(nullptr);
            // Replaces the colour set by apply(); the rest of the case's state stays in force.
            g_painter->setColor(fillColor);
            g_painter->drawCoords(whole);
        });
        ASSERT_EQ(difference(fast, plain), "");
    }
}

// An untinted textured draw at full opacity takes the texels as they are; the tinting program gives the same pixels.
TEST_F(DrawShortcutDifferentialTest, TheUntintedProgramDrawsWhatTheTintingOneWould)
{
    std::vector<TexturePtr> textures;
    for (int i = 0; i < 12; ++i) {
        const Size size(number(1, 8), number(1, 8));
        textures.push_back(std::make_shared<Texture>(std::make_shared<Image>(size, 4, randomPixels(size.width(), size.height()))));
        textures.back()->create();
        // Textures 0, 3, 6 and 9 are smooth, the other eight are not.
        textures.back()->setSmooth(i % 3 == 0);
    }
    int untinted = 0;
    for (int i = 0; i < CASES; ++i) {
        const Pixels background = randomPixels(SIDE, SIDE);
        const TexturePtr& texture = textures[size_t(number(0, int(textures.size()) - 1))];
        const Size size = texture->getSize();
        PainterState painter = state(false);
        // Half the cases are made untinted outright, so that the untinted program is met often
        // enough for the count at the end.
        if (chance(0.5)) {
            painter.color = Color::white;
            painter.opacity = 1.f;
        }
        const Rect dest(number(-2, 8), number(-2, 8), number(1, 12), number(1, 12));
        const Rect src(0, 0, size.width(), size.height());
        SCOPED_TRACE("seed " + std::to_string(SEED) + " case " + std::to_string(i) + ": " + painter.text);
        const auto draw = [&](bool tinting) {
            // tinting is captured by value because the parameter is gone by the time the returned
            // function runs; the rest outlives both runs.
            return [&, tinting] {
                painter.apply();
                // Comes after apply(), which has just set a null program, and so forces the
                // tinting program.
                if (tinting) g_painter->setShaderProgram(g_painter->getTexturedProgram());
                g_painter->setTexture(texture);
                CoordsBuffer quad;
                quad.addRect(dest, src);
                g_painter->drawCoords(quad);
                // Asked after the draw, so it counts the program really used and shows that the
                // comparison was not of the tinting program with itself.
                if (!tinting) untinted += g_painter->getDrawProgram() == g_painter->getPlainTexturedProgram().get();
            };
        };
        const bool alphaWriting = chance(0.7);
        const Pixels fast = onTarget(background, alphaWriting, draw(false));
        const Pixels plain = onTarget(background, alphaWriting, draw(true));
        ASSERT_EQ(difference(fast, plain), "");
    }
    EXPECT_GT(untinted, CASES / 4) << "the untinted program drew a good part of the cases";
}

// A smooth image shown at its own size is sampled nearest: the pixels of linear sampling, whatever samples it.
// And drawn without an area it holds transparent: the pixels of drawing it whole.
TEST_F(DrawShortcutDifferentialTest, AnImageDrawnByItsShortcutsShowsWhatItsPlainDrawWould)
{
    int exact = 0;
    for (int i = 0; i < CASES; ++i) {
        const Pixels background = randomPixels(SIDE, SIDE);
        const Size size(number(2, 12), number(2, 12));
        auto image = std::make_shared<FrameBuffer>();
        if (chance(0.2)) image->setSmooth(false);
        image->resize(size);
        Pixels content = randomPixels(size.width(), size.height());
        // A transparent area, as a map widget leaves in the widgets' image.
        const Rect hole(number(0, size.width() - 1), number(0, size.height() - 1), number(1, size.width()), number(1, size.height()));
        // The hole may stick out of the image, so the loops stop at its last row and column. With
        // a width of 4, a hole at 3 that is 4 wide has its right edge at 6 and clears column 3
        // only. drawExcept() still gets the uncut hole.
        for (int y = hole.top(); y <= std::min(hole.bottom(), size.height() - 1); ++y)
            for (int x = hole.left(); x <= std::min(hole.right(), size.width() - 1); ++x)
                std::fill_n(content.begin() + (size_t(y) * size_t(size.width()) + size_t(x)) * 4, 4, uint8_t(0));
        fill(image, content);
        const bool blendOff = chance(0.2);
        if (blendOff) image->disableBlend();
        const CompositionMode mode = chance(0.15) ? CompositionMode(number(1, 5)) : CompositionMode::Normal;
        image->setCompositionMode(mode);

        const bool ownSize = chance(0.7);
        // The smaller source drops the first row and column. Sizes start at 2, so at least one
        // texel remains.
        const Rect src = chance(0.8) ? Rect(Point(0, 0), size) : Rect(1, 1, size.width() - 1, size.height() - 1);
        const Rect dest = ownSize ? Rect(Point(number(-2, 8), number(-2, 8)), src.size()) : Rect(number(-2, 4), number(-2, 4), number(4, 16), number(4, 16));
        const uint8_t flip = chance(0.8) ? 0 : uint8_t(number(1, 2));
        const PainterState painter = state(true);
        const bool except = chance(0.5);
        SCOPED_TRACE("seed " + std::to_string(SEED) + " case " + std::to_string(i) + ": " + painter.text + (ownSize ? " own size" : " stretched") + " flip " + std::to_string(flip)
            + (except ? " without its transparent area" : ""));

        const Pixels fast = onTarget(background, true, [&] {
            painter.apply();
            image->prepare(dest, src, Color::alpha, flip);
            // Counts the cases that meet the conditions, not the sampling chosen. About 0.7 * 0.8
            // * 0.8 of them do, some 179 of 400, well above the 100 required.
            exact += ownSize && flip == 0 && image->isSmooth();
            if (except)
                image->drawExcept(hole);
            else
                image->draw();
        });
        // Plain: the image's texture drawn over the same quad, sampled as the texture is set.
        const Pixels plain = onTarget(background, true, [&] {
            painter.apply();
            // The image carries its blend setting and mode with it; here they are set by hand, the
            // mode after apply() so that it overrides the painter's own. Blending is enabled again
            // before leaving, so the next case does not inherit it.
            if (blendOff) glDisable(GL_BLEND);
            g_painter->setCompositionMode(mode);
            g_painter->setTexture(image->getTexture());
            g_painter->drawCoords(imageQuad(dest, src, flip), Painter::TriangleStrip);
            if (blendOff) glEnable(GL_BLEND);
        });
        ASSERT_EQ(difference(fast, plain), "");
    }
    EXPECT_GT(exact, CASES / 4) << "a good part of the cases was shown one texel per pixel";
}

} // namespace
