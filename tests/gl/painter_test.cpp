/*
 * Draws small shapes through the global painter into an off-screen target and reads back both the
 * pixels and GL's own state, so a wrong cached value shows up as well as a wrong picture. The
 * painter is shared by the whole test program, so the painter fixture binds a fresh target and
 * resets the painter before each of its tests, and resets it again afterwards. The shader program
 * test works on programs of its own without the painter fixture. The extra-texture test has a
 * fixture that sets up a temporary resource directory, because those textures are loaded by name.
 */
#include "glfixture.h"

#include <filesystem>

#include "render/coordsbuffer.h"
#include "render/framebuffer.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/paintershaderprogram.h"
#include "render/shadersources.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"

using namespace gltest;

namespace {

// Side of the square target in pixels, so valid positions run from 0 to 15 on both axes.
constexpr int PainterTarget = 16;

// A texture of w x h pixels, each given by a function of its position.
template<typename F> TexturePtr makeTexture(int w, int h, F pixel)
{
    auto image = std::make_shared<Image>(Size(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->setPixel(x, y, pixel(x, y));
    // The image must be filled before this point, since the texture is made from it and create()
    // then gives it its GL object. A GL context therefore has to be current when this helper is
    // called.
    auto texture = std::make_shared<Texture>(image);
    texture->create();
    return texture;
}

GLint glInteger(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

bool attributeEnabled(GLuint index)
{
    // The query returns the flag as an integer, and only for the attribute index asked for.
    GLint enabled = 0;
    glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    return enabled != 0;
}

} // namespace

// Gives each test its own bound target and a painter in its default state. A test may therefore
// leave colours, clips, programs or blend modes set when it ends.
class PainterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_target = std::make_shared<FrameBuffer>();
        m_target->resize({PainterTarget, PainterTarget});
        m_target->bind();
        // Reset comes after the bind, so the tests start from default drawing state with this
        // target current.
        g_painter->resetState();
    }
    void TearDown() override
    {
        g_painter->resetState();
        m_target->release();
    }

    // GL counts rows from the bottom, so the target's height is needed to address a pixel from the
    // top, as the painter's coordinates do.
    Rgba at(int x, int y) const { return pixelFromTop(x, y, PainterTarget); }

    FrameBufferPtr m_target;
};

TEST_F(PainterTest, ResolutionAndProjection)
{
    const Matrix3 projection = g_painter->getProjectionMatrix();
    // Nothing in the test has set a resolution yet: binding the 16 x 16 target has already given
    // the painter its projection.
    EXPECT_EQ(projection, Painter::getTransformMatrix({PainterTarget, PainterTarget}));

    // The same size with another projection changes nothing.
    g_painter->setResolution({PainterTarget, PainterTarget}, Painter::getTransformMatrix({3, 3}));
    EXPECT_EQ(g_painter->getProjectionMatrix(), projection);

    // The identity stands for the pixel-to-clip matrix of the new size.
    g_painter->setResolution({8, 4}, DEFAULT_MATRIX3);
    // Points are row vectors, so the last row is the translation. For x, 0 maps to -1 and 8 to 8 *
    // 0.25 - 1 = 1; for y, 0 maps to 1 and 4 to 4 * -0.5 + 1 = -1, which puts y = 0 at the top.
    const Matrix3 expected {2.f / 8, 0, 0, 0, -2.f / 4, 0, -1, 1, 1};
    EXPECT_EQ(g_painter->getProjectionMatrix(), expected);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    EXPECT_EQ(viewport[3], 4);
    // Puts back the target's size and the matrix read at the start, so the fixture releases the
    // target under the resolution it was bound with.
    g_painter->setResolution({PainterTarget, PainterTarget}, projection);
}

TEST_F(PainterTest, ClipRectAndClearRect)
{
    // Alpha writing is off after a reset, and the comparisons below include alpha. Without this
    // line the clear would leave the target's alpha untouched.
    g_painter->setAlphaWriting(true);
    g_painter->clear(Color::black);
    g_painter->clearRect(Color::red, Rect(2, 3, 4, 5));
    EXPECT_EQ(g_painter->getClipRect(), Rect(2, 3, 4, 5)) << "clearRect leaves its rectangle as the clip";
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    // The rectangle covers x 2 to 5 and y 3 to 7. The checks take its first and last pixel, then
    // the neighbours just right of, below and left of it.
    EXPECT_EQ(at(2, 3), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(at(5, 7), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(at(6, 7), (Rgba {0, 0, 0, 255}));
    EXPECT_EQ(at(5, 8), (Rgba {0, 0, 0, 255}));
    EXPECT_EQ(at(1, 3), (Rgba {0, 0, 0, 255}));

    // Drawing is clipped too.
    CoordsBuffer quad;
    // The quad covers the whole target, so any pixel that stays black was kept by the clip left
    // over from clearRect.
    quad.addRect(Rect(0, 0, PainterTarget, PainterTarget));
    g_painter->setColor(Color::green);
    g_painter->drawCoords(quad);
    EXPECT_EQ(at(3, 4), (Rgba {0, 255, 0, 255}));
    EXPECT_EQ(at(0, 0), (Rgba {0, 0, 0, 255}));

    // Right below left turns clipping off.
    g_painter->setClipRect(Rect(Point(5, 0), Point(4, 3)));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    g_painter->drawCoords(quad);
    EXPECT_EQ(at(0, 0), (Rgba {0, 255, 0, 255}));
}

TEST_F(PainterTest, TexturedAndFilledRectangles)
{
    g_painter->setAlphaWriting(true);
    g_painter->clear(Color::black);
    // Left half red, right half blue; the bottom row semi-transparent.
    const TexturePtr texture = makeTexture(4, 4, [](int x, int y) { return Color(x < 2 ? 255 : 0, 0, x < 2 ? 0 : 255, y == 3 ? 0 : 255); });

    CoordsBuffer textured;
    // Each texel covers 2 x 2 pixels: texel columns 0 and 1 fill x 0 to 3 in red, columns 2 and 3
    // fill x 4 to 7 in blue. Texel row 3, of alpha 0, falls on y 6 and 7.
    textured.addRect(Rect(0, 0, 8, 8), Rect(0, 0, 4, 4));
    g_painter->setTexture(texture);
    g_painter->drawCoords(textured);
    // The program is chosen from the state at the draw, so it has to be read before another draw
    // replaces it. Colour white and opacity 1 come from the fixture's reset.
    EXPECT_EQ(g_painter->getDrawProgram(), g_painter->getPlainTexturedProgram().get()) << "untinted: the texels as they are";
    EXPECT_EQ(at(0, 0), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(at(3, 5), (Rgba {255, 0, 0, 255}));
    EXPECT_EQ(at(4, 0), (Rgba {0, 0, 255, 255}));
    EXPECT_EQ(at(7, 5), (Rgba {0, 0, 255, 255}));
    EXPECT_EQ(at(0, 7), (Rgba {0, 0, 0, 255})) << "transparent texels leave the target";

    // Untextured after textured: the solid program, texture-coordinate array enabled again afterwards.
    CoordsBuffer filled;
    // Covers x 10 to 12 and y 10 to 11, so (13, 11) and (12, 12) are the first pixels outside.
    filled.addRect(Rect(10, 10, 3, 2));
    g_painter->setColor(Color::yellow);
    g_painter->drawCoords(filled);
    EXPECT_EQ(g_painter->getDrawProgram(), g_painter->getSolidProgram().get());
    EXPECT_TRUE(attributeEnabled(PainterShaderProgram::TEXCOORD_ATTR));
    EXPECT_EQ(at(10, 10), (Rgba {255, 255, 0, 255}));
    EXPECT_EQ(at(12, 11), (Rgba {255, 255, 0, 255}));
    EXPECT_EQ(at(13, 11), (Rgba {0, 0, 0, 255}));
    EXPECT_EQ(at(12, 12), (Rgba {0, 0, 0, 255}));

    // Colour tints textured draws; opacity scales alpha.
    g_painter->setColor(Color(128, 255, 255, 255));
    CoordsBuffer tinted;
    tinted.addRect(Rect(0, 0, 2, 2), Rect(0, 0, 1, 1));
    g_painter->drawCoords(tinted);
    EXPECT_EQ(g_painter->getDrawProgram(), g_painter->getTexturedProgram().get());
    // The red texel times the tint gives 255 * 128 / 255 = 128, with one step allowed for
    // rounding.
    EXPECT_NEAR(at(1, 1).r, 128, 1);
    EXPECT_EQ(at(1, 1).a, 255);
    g_painter->setColor(Color(255, 255, 255, 255));
    g_painter->setOpacity(0.5f);
    // Replace stores the source as it is, which makes the scaled alpha readable: 255 * 0.5 =
    // 127.5. Under Normal, red would be halved against the black target, and alpha would be added
    // to the 255 already there.
    g_painter->setCompositionMode(CompositionMode::Replace);
    CoordsBuffer corner;
    corner.addRect(Rect(14, 0, 1, 1), Rect(0, 0, 1, 1));
    g_painter->drawCoords(corner);
    const Rgba half = at(14, 0);
    EXPECT_EQ(half.r, 255);
    EXPECT_NEAR(half.a, 128, 1);

    // A textured buffer without a texture and an empty buffer draw nothing.
    g_painter->setTexture(nullptr);
    // Full opacity and white make a draw that got through visible: the quad covers x and y 14 to
    // 15, which includes the pixel checked.
    g_painter->setOpacity(1.f);
    g_painter->setColor(Color::white);
    CoordsBuffer untouched;
    untouched.addRect(Rect(14, 14, 2, 2), Rect(0, 0, 2, 2));
    g_painter->drawCoords(untouched);
    g_painter->drawCoords(CoordsBuffer());
    EXPECT_EQ(at(15, 15), (Rgba {0, 0, 0, 255}));
}

TEST_F(PainterTest, SilhouetteAndLine)
{
    g_painter->setAlphaWriting(true);
    g_painter->clear(Color::black);
    // Alphas 255, 2, 255, 10: the shape is where the alpha exceeds 0.01 (2.55 of 255).
    const TexturePtr shape = makeTexture(4, 1, [](int x, int) { return Color(10, 20, 30, x == 1 ? 2 : x == 3 ? 10 : 255); });
    CoordsBuffer quad;
    quad.addRect(Rect(0, 0, 4, 1), Rect(0, 0, 4, 1));
    g_painter->setTexture(shape);
    g_painter->setColor(Color::green);
    g_painter->setShaderProgram(g_painter->getSilhouetteProgram());
    g_painter->drawCoords(quad);
    EXPECT_EQ(at(0, 0), (Rgba {0, 255, 0, 255}));
    EXPECT_EQ(at(1, 0), (Rgba {0, 0, 0, 255}));
    EXPECT_EQ(at(2, 0), (Rgba {0, 255, 0, 255}));
    // Alpha 10 is above the threshold, and the result is still fully opaque green: texel colour
    // and alpha decide only whether a pixel is drawn, not how it looks.
    EXPECT_EQ(at(3, 0), (Rgba {0, 255, 0, 255}));

    // A set program takes untextured buffers too.
    CoordsBuffer plain;
    plain.addRect(Rect(0, 4, 2, 2));
    g_painter->drawCoords(plain);
    // Without a set program this buffer would have gone to the solid program, as in the filled
    // rectangle test.
    EXPECT_EQ(g_painter->getDrawProgram(), g_painter->getSilhouetteProgram().get());
    g_painter->resetShaderProgram();

    g_painter->setColor(Color::red);
    // Two points as x, y pairs. The half offsets put the line through the pixel centres of row 10,
    // so coverage does not hang on an edge between two rows.
    const std::vector<float> line = {0.5f, 10.5f, 15.5f, 10.5f};
    g_painter->drawLine(line, 2, 1);
    EXPECT_EQ(at(8, 10).r, 255);
    EXPECT_EQ(at(8, 12), (Rgba {0, 0, 0, 255}));
    EXPECT_TRUE(attributeEnabled(PainterShaderProgram::TEXCOORD_ATTR));
}

TEST_F(PainterTest, CompositionModesSetTheBlendFunction)
{
    struct Case
    {
        CompositionMode mode;
        GLint srcRgb, dstRgb, srcAlpha, dstAlpha;
    };
    // Normal stands last so that it is set from another mode; the fixture's reset has already
    // selected it. It is also the only row whose alpha factors differ from its colour factors.
    const Case cases[] = {
        {CompositionMode::Multiply, GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA},
        {CompositionMode::Addition, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR},
        {CompositionMode::Replace, GL_ONE, GL_ZERO, GL_ONE, GL_ZERO},
        {CompositionMode::DestBlending, GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA},
        {CompositionMode::Modulate, GL_ZERO, GL_SRC_COLOR, GL_ZERO, GL_SRC_COLOR},
        {CompositionMode::Normal, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE},
    };
    for (const Case& c : cases) {
        g_painter->setCompositionMode(c.mode);
        // The mode's number is added to the message because the loop runs the same checks for
        // every row.
        EXPECT_EQ(glInteger(GL_BLEND_SRC_RGB), c.srcRgb) << int(c.mode);
        EXPECT_EQ(glInteger(GL_BLEND_DST_RGB), c.dstRgb) << int(c.mode);
        EXPECT_EQ(glInteger(GL_BLEND_SRC_ALPHA), c.srcAlpha) << int(c.mode);
        EXPECT_EQ(glInteger(GL_BLEND_DST_ALPHA), c.dstAlpha) << int(c.mode);
    }

    // A value outside the table is kept but leaves GL as it was.
    g_painter->setCompositionMode(CompositionMode::Replace);
    // Replace is set just before, so the factors GL must still hold are known to be ONE and ZERO.
    g_painter->setCompositionMode(static_cast<CompositionMode>(9));
    EXPECT_EQ(g_painter->getCompositionMode(), static_cast<CompositionMode>(9));
    EXPECT_EQ(glInteger(GL_BLEND_SRC_RGB), GL_ONE);
    EXPECT_EQ(glInteger(GL_BLEND_DST_RGB), GL_ZERO);

    g_painter->setBlendEquation(BlendEquation::Max);
    EXPECT_EQ(glInteger(GL_BLEND_EQUATION_RGB), GL_MAX);
    g_painter->resetState();
    EXPECT_EQ(glInteger(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
    // Reset has to restore the Normal factors even though the mode it leaves is one that never
    // reached GL.
    EXPECT_EQ(glInteger(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
}

TEST_F(PainterTest, ResetStateRestoresTheDefaults)
{
    // Every value set here differs from its default; one that did not would make its check below
    // pass without a reset.
    g_painter->setColor(Color::red);
    g_painter->setOpacity(0.3f);
    g_painter->setClipRect(Rect(1, 1, 2, 2));
    g_painter->setAlphaWriting(true);
    g_painter->setShaderProgram(g_painter->getSilhouetteProgram());
    g_painter->setTransformMatrix(Matrix3 {2, 0, 0, 0, 2, 0, 0, 0, 1});
    g_painter->resetState();

    EXPECT_EQ(g_painter->getColor(), Color::white);
    EXPECT_EQ(g_painter->getOpacity(), 1.f);
    EXPECT_FALSE(g_painter->getClipRect().isValid());
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_FALSE(g_painter->getAlphaWriting());
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    // The mask is in the order red, green, blue, alpha, so index 3 shows that GL itself has alpha
    // writing off, not only the painter's flag.
    EXPECT_FALSE(mask[3]);
    EXPECT_EQ(g_painter->getShaderProgram(), nullptr);
    EXPECT_EQ(g_painter->getTransformMatrix(), DEFAULT_MATRIX3);
}

TEST_F(PainterTest, TextureBindingSurvivesTextureWork)
{
    g_painter->setAlphaWriting(true);
    g_painter->clear(Color::black);
    const TexturePtr red = makeTexture(2, 2, [](int, int) { return Color::red; });
    // Must come before the second texture is made: the test is about a binding that changes after
    // the painter was told its texture. If the painter relied on the old binding, the quad would
    // come out blue.
    g_painter->setTexture(red);
    // Creating another texture binds it for its upload; the painter's texture must still be the one drawn.
    const TexturePtr blue = makeTexture(2, 2, [](int, int) { return Color::blue; });
    blue->setSmooth(true);
    CoordsBuffer quad;
    quad.addRect(Rect(0, 0, 2, 2), Rect(0, 0, 2, 2));
    g_painter->drawCoords(quad);
    EXPECT_EQ(at(1, 1), (Rgba {255, 0, 0, 255}));
}

// Follows one program from its sources through linking, binding and setting uniforms to release,
// then checks that a shader that fails to compile is reported and not kept.
TEST(PainterShaderProgramTest, CachesUniformsAndLinksOnBind)
{
    auto program = std::make_shared<PainterShaderProgram>();
    ASSERT_TRUE(program->addShaderFromSourceCode(ShaderType::Vertex, ShaderSources::texturedVertexSource()));
    // Writes a constant and reads no uniform, so the linker drops the colour uniform and its
    // location is -1, while the matrices used by the vertex stage keep theirs.
    ASSERT_TRUE(program->addShaderFromSourceCode(ShaderType::Fragment, "void main() { gl_FragColor = vec4(1.0); }"));
    EXPECT_NE(program->getProgramHash(), 0u);
    EXPECT_FALSE(program->isLinked());
    EXPECT_TRUE(program->bind()) << "bind links first";
    EXPECT_TRUE(program->isLinked());
    // The return value tells whether the current program changed, not whether binding succeeded.
    EXPECT_FALSE(program->bind()) << "already current";
    EXPECT_EQ(ShaderProgram::getCurrentProgram(), program->getProgramId());
    EXPECT_NE(program->getUniformLocation(PainterShaderProgram::PROJECTION_MATRIX_UNIFORM), -1);
    EXPECT_EQ(program->getUniformLocation(PainterShaderProgram::COLOR_UNIFORM), -1) << "not used by this fragment stage";

    program->setColor(Color::red);
    GLint location = program->getUniformLocation(PainterShaderProgram::TRANSFORM_MATRIX_UNIFORM);
    const Matrix3 scale {3, 0, 0, 0, 3, 0, 0, 0, 1};
    // A uniform goes to the program in use, so this relies on the bind above still being in force.
    program->setTransformMatrix(scale);
    GLfloat uploaded[9];
    // A 3 x 3 matrix fills nine floats. Reading it back from GL shows that the value was really
    // uploaded.
    glGetUniformfv(program->getProgramId(), location, uploaded);
    EXPECT_EQ(uploaded[0], 3.f);
    ShaderProgram::release();
    EXPECT_EQ(ShaderProgram::getCurrentProgram(), 0u);

    // Capture starts only now, so the single line expected below can come only from the broken
    // shader.
    LogCapture log;
    auto broken = std::make_shared<PainterShaderProgram>();
    EXPECT_FALSE(broken->addShaderFromSourceCode(ShaderType::Fragment, "void main() { syntax error }"));
    // An assertion rather than an expectation, because the next line reads the first entry and
    // must not run on an empty list.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("Failed to compile shader: ")) << log.lines()[0];
    EXPECT_TRUE(broken->getShaders().empty());
}

// Provides a writable resource directory, so a test can save an image and load it back as a
// texture by name.
class MultiTextures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test runs that go on at the same time out of each other's
        // directory.
        m_dir = std::filesystem::temp_directory_path() / ("gl_painter_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        g_resources.init("painter_test");
        ASSERT_TRUE(g_resources.setWriteDir(m_dir.string()));
    }
    void TearDown() override
    {
        // Cached textures go first, so none loaded from this directory is handed to a later test;
        // the directory is deleted once the resource manager has shut down.
        g_textures.clearCache();
        g_resources.terminate();
        std::filesystem::remove_all(m_dir);
    }

    std::filesystem::path m_dir;
};

TEST_F(MultiTextures, AtMostThreeExtraTextures)
{
    // Saved by a relative name into the write directory, and found below as "/extra", without its
    // extension.
    Image(Size(2, 2)).savePNG("extra.png");
    auto program = std::make_shared<PainterShaderProgram>();
    LogCapture log;
    for (int i = 0; i < 3; ++i)
        program->addMultiTexture("/extra");
    // The same name added three times counts three times. The assertion guards the indexing by 0
    // and 2 below.
    ASSERT_EQ(program->getMultiTextures().size(), 3u);
    EXPECT_TRUE(log.lines().empty());
    const TexturePtr& texture = program->getMultiTextures()[0];
    EXPECT_TRUE(texture->isSmooth());
    EXPECT_TRUE(texture->isRepeat());
    EXPECT_NE(texture->getId(), 0u);

    // Bound to units 1 to 3; unit 0, the painter's, is the active unit again afterwards.
    program->bindMultiTextures();
    EXPECT_EQ(glInteger(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    // The binding query answers for the active unit only, so unit 3 is selected to see the third
    // texture (index 2). Unit 0 is made active again because later draws expect it.
    glActiveTexture(GL_TEXTURE3);
    EXPECT_EQ(glInteger(GL_TEXTURE_BINDING_2D), GLint(program->getMultiTextures()[2]->getId()));
    glActiveTexture(GL_TEXTURE0);

    program->addMultiTexture("/extra");
    EXPECT_EQ(program->getMultiTextures().size(), 3u);
    // The capture has been open since before the first three were added, so one line in all means
    // that only the fourth was refused.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "Cannot add more multi textures to shader, the max is 3");

    program->addMultiTexture("/missing");
    EXPECT_EQ(program->getMultiTextures().size(), 3u);
}
