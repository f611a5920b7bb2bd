/*
 * Draws with programs registered through g_shaders into a small off-screen target and reads the
 * centre pixel back, so that a uniform's value shows as a colour. The fixture sets up the shared
 * globals g_resources, g_shaders and g_painter around each test, with a temporary directory as the
 * place for files. Tests write shader sources and textures there, register programs by name, name
 * their uniforms with a setup call, then fetch them by name or id. The rest covers id numbering,
 * the id a Thing holds, calls from another thread that wait for g_mainDispatcher.poll(), and
 * failures that register nothing.
 */
#include "glfixture.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "render/coordsbuffer.h"
#include "render/framebuffer.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/shadermanager.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"
#include "world/thing.h"

using namespace gltest;

namespace {

constexpr int TARGET = 8;

// The pixels are all alike, so a sample gives this colour whatever the texture coordinate or
// filter.
ImagePtr solidImage(const Color& color)
{
    auto image = std::make_shared<Image>(Size(2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            image->setPixel(x, y, color);
    return image;
}

// Red from the map zoom, green from the walk offset, blue from the extra texture on unit 1.
constexpr const char* MAP_FRAGMENT = R"glsl(
varying mediump vec2 v_TexCoord;
uniform sampler2D u_Tex1;
uniform float u_MapZoom;
void main()
{
    gl_FragColor = vec4(u_MapZoom, 0.0, texture2D(u_Tex1, v_TexCoord).b, 1.0);
}
)glsl";

// Takes x of one vector and y of the other, so a test that sets the offset to (1, 0) and the
// centre to (0, 1) would read 0 in red and green if the two slots were swapped.
constexpr const char* TEXT_FRAGMENT = R"glsl(
uniform lowp vec2 u_Offset;
uniform lowp vec2 u_Center;
uniform lowp vec4 u_Color;
void main()
{
    gl_FragColor = vec4(u_Offset.x, u_Center.y, u_Color.b, 1.0);
}
)glsl";

} // namespace

class ShaderManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's files.
        m_dir = std::filesystem::temp_directory_path() / ("gl_shader_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_dir);
        g_resources.init("shader_test");
        ASSERT_TRUE(g_resources.setWriteDir(m_dir.string()));
        // Relative names resolve against the directory of the calling script.
        g_resources.setSourcePathProvider([] { return std::string("mods"); });

        m_target = std::make_shared<FrameBuffer>();
        m_target->resize({TARGET, TARGET});
        // Stays bound for the whole test: drawWith neither binds a target nor checks for one, it
        // draws to and reads from whatever is current.
        m_target->bind();
        g_painter->resetState();
        g_shaders.init();
    }
    // Releases the target before the shaders and textures go, and removes the directory last, once
    // g_resources no longer uses it.
    void TearDown() override
    {
        g_painter->resetState();
        m_target->release();
        g_shaders.terminate();
        g_textures.clearCache();
        g_resources.setSourcePathProvider(nullptr);
        g_resources.terminate();
        std::filesystem::remove_all(m_dir);
    }

    // Takes a name relative to the write directory. The stream is a temporary, so the text is
    // flushed and the file closed when the statement ends, and a shader can be loaded from it at
    // once. An existing file is replaced.
    void write(const std::string& name, const std::string& text) const
    {
        std::filesystem::create_directories((m_dir / name).parent_path());
        std::ofstream(m_dir / name, std::ios::binary) << text;
    }

    // Draws a textured quad over the whole target with the program and returns the centre pixel.
    Rgba drawWith(const PainterShaderProgramPtr& program)
    {
        // Created on the first draw and reused by later draws of the same test.
        if (!m_texture) {
            m_texture = std::make_shared<Texture>(solidImage(Color::white));
            m_texture->create();
        }
        g_painter->setAlphaWriting(true);
        // Opaque black is what the pixel would keep if the program drew nothing. The painter's
        // colour is left alone, since callers choose it with setColor before they call.
        g_painter->clear(Color::black);
        CoordsBuffer quad;
        quad.addRect(Rect(0, 0, TARGET, TARGET), Rect(0, 0, 2, 2));
        g_painter->setTexture(m_texture);
        g_painter->setShaderProgram(program);
        g_painter->drawCoords(quad);
        g_painter->resetShaderProgram();
        // Read at 4,4 of the 8x8 target, well inside the quad, so edge coverage plays no part.
        return pixelFromTop(TARGET / 2, TARGET / 2, TARGET);
    }

    std::filesystem::path m_dir;
    FrameBufferPtr m_target;
    TexturePtr m_texture;
};

TEST_F(ShaderManagerTest, FragmentShaderFromFileDrawsWithMapUniformsAndExtraTexture)
{
    write("mods/shaders/map.frag", MAP_FRAGMENT);
    const ImagePtr blue = solidImage(Color::blue);
    std::filesystem::create_directories(m_dir / "mods/textures");
    blue->savePNG("/mods/textures/blue.png");

    // Given without directory or extension, the name becomes /mods/shaders/map.frag: the source
    // path provider supplies "mods", and the extension is filled in. The last argument is what
    // useFramebuffer() reports below.
    g_shaders.createFragmentShader("map", "shaders/map", true);
    g_shaders.setupMapShader("map");
    g_shaders.addMultiTexture("map", "textures/blue");

    const PainterShaderProgramPtr program = g_shaders.getShader("map");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->getId(), 1);
    EXPECT_EQ(g_shaders.getShaderById(1), program);
    EXPECT_TRUE(program->useFramebuffer());
    ASSERT_EQ(program->getMultiTextures().size(), 1u);

    // Only u_MapZoom is declared: the other map slots stay unbound.
    EXPECT_GE(program->getUniformLocation(ShaderManager::MAP_ZOOM_UNIFORM), 0);
    EXPECT_EQ(program->getUniformLocation(ShaderManager::MAP_WALK_OFFSET_UNIFORM), -1);
    EXPECT_EQ(program->getUniformLocation(ShaderManager::MAP_CENTER_COORD_UNIFORM), -1);
    EXPECT_EQ(program->getUniformLocation(ShaderManager::MAP_GLOBAL_COORD_UNIFORM), -1);

    // Red is the unset zoom, 0; green is a constant 0 in the shader; blue comes from the extra
    // texture; alpha is a constant 1.
    EXPECT_EQ(drawWith(program), (Rgba {0, 0, 255, 255})) << "an unsupplied uniform reads 0";

    // glUniform writes to the current program, and drawWith has just reset it, so the program is
    // bound again. The values belong to the program and last until the next draw, where a zoom of
    // 1 turns red from 0 to 255.
    program->bind();
    glUniform1f(program->getUniformLocation(ShaderManager::MAP_ZOOM_UNIFORM), 1.f);
    glUniform2f(program->getUniformLocation(ShaderManager::MAP_WALK_OFFSET_UNIFORM), 1.f, 1.f); // ignored by GL
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(drawWith(program), (Rgba {255, 0, 255, 255}));

    // A second program under the same name is dropped.
    g_shaders.createFragmentShaderFromCode("map", TEXT_FRAGMENT);
    EXPECT_EQ(g_shaders.getShader("map"), program);
    EXPECT_EQ(g_shaders.getShaderCount(), 1u);
}

TEST_F(ShaderManagerTest, FragmentShaderFromCodeDrawsWithTextUniforms)
{
    // Takes id 1 although it holds no shaders, which is why "text" gets id 2.
    g_shaders.createShader("empty");
    g_shaders.createFragmentShaderFromCode("text", TEXT_FRAGMENT);
    g_shaders.setupTextShader("text");

    const PainterShaderProgramPtr program = g_shaders.getShader("text");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->getId(), 2);
    EXPECT_FALSE(program->useFramebuffer());
    ASSERT_TRUE(g_shaders.getShader("empty"));
    EXPECT_TRUE(g_shaders.getShader("empty")->getShaders().empty());

    program->bind();
    glUniform2f(program->getUniformLocation(ShaderManager::TEXT_OFFSET_UNIFORM), 1.f, 0.f);
    glUniform2f(program->getUniformLocation(ShaderManager::TEXT_CENTER_UNIFORM), 0.f, 1.f);
    g_painter->setColor(Color::blue);
    // Offset x is 1, centre y is 1 and blue has b = 1, hence white. With black only b falls to 0,
    // which gives 255, 255, 0: the painter's colour reaches u_Color at each draw.
    EXPECT_EQ(drawWith(program), (Rgba {255, 255, 255, 255}));
    g_painter->setColor(Color::black);
    EXPECT_EQ(drawWith(program), (Rgba {255, 255, 0, 255}));

    // The other setups bind their own slots; names that are not registered change nothing.
    g_shaders.setupItemShader("text");
    g_shaders.setupOutfitShader("missing");
    g_shaders.addMultiTexture("missing", "textures/blue");
    // The program does not declare this uniform, so its slot is bound to location -1, which GL
    // ignores on writes.
    EXPECT_EQ(program->getUniformLocation(ShaderManager::ITEM_ID_UNIFORM), -1);
    EXPECT_FALSE(g_shaders.getShader("missing"));

    // Each map name goes to its own slot.
    g_shaders.createFragmentShaderFromCode("center", "uniform vec2 u_MapCenterCoord;\nvoid main() { gl_FragColor = vec4(u_MapCenterCoord, 0.0, 1.0); }\n");
    g_shaders.setupMapShader("center");
    ASSERT_TRUE(g_shaders.getShader("center"));
    EXPECT_GE(g_shaders.getShader("center")->getUniformLocation(ShaderManager::MAP_CENTER_COORD_UNIFORM), 0);
    EXPECT_EQ(g_shaders.getShader("center")->getUniformLocation(ShaderManager::MAP_GLOBAL_COORD_UNIFORM), -1);
}

// Ids start at 1 and follow the order of registration, which leaves 0 free to mean no shader.
// After a clear the count starts over, so "b" goes from id 2 to id 1.
TEST_F(ShaderManagerTest, IdsFollowRegistrationAndRestartAfterClear)
{
    g_shaders.createFragmentShaderFromCode("a", TEXT_FRAGMENT);
    g_shaders.createFragmentShaderFromCode("b", TEXT_FRAGMENT);
    EXPECT_EQ(g_shaders.getShader("a")->getId(), 1);
    EXPECT_EQ(g_shaders.getShader("b")->getId(), 2);
    EXPECT_EQ(g_shaders.getShaderById(2), g_shaders.getShader("b"));
    EXPECT_FALSE(g_shaders.getShaderById(0));
    EXPECT_FALSE(g_shaders.getShaderById(3));

    const PainterShaderProgramPtr kept = g_shaders.getShader("a");
    g_shaders.clear();
    EXPECT_FALSE(g_shaders.getShader("a"));
    EXPECT_TRUE(kept->isLinked()) << "holders keep their program";

    g_shaders.createFragmentShaderFromCode("b", TEXT_FRAGMENT);
    EXPECT_EQ(g_shaders.getShader("b")->getId(), 1);
}

// A thing keeps the id of the program it names; an empty or unknown name leaves it without one.
TEST_F(ShaderManagerTest, AThingNamesItsShaderAndAnEmptyNameRemovesIt)
{
    // Has no thing type, which is enough here because only the shader calls are used.
    struct Plain : Thing
    {
        ThingType* getThingType() const override { return nullptr; }
    } thing;
    g_shaders.createFragmentShaderFromCode("a", TEXT_FRAGMENT);
    g_shaders.createFragmentShaderFromCode("b", TEXT_FRAGMENT);

    thing.setShader("b");
    EXPECT_TRUE(thing.hasShader());
    EXPECT_EQ(thing.getShader(), g_shaders.getShader("b"));
    thing.setShader("");
    EXPECT_FALSE(thing.hasShader());
    EXPECT_FALSE(thing.getShader());
    // Set first, so that the unknown name has a shader to remove.
    thing.setShader("a");
    thing.setShader("missing");
    EXPECT_FALSE(thing.hasShader()) << "an unknown name removes the shader too";
    EXPECT_FALSE(thing.getShader());

    thing.setShader("b");
    // The thing still holds id 2 while the list is now empty, so the lookup yields null rather
    // than a stale program.
    g_shaders.clear();
    EXPECT_FALSE(thing.getShader()) << "an id beyond the list names no program";
}

TEST_F(ShaderManagerTest, CallsFromAnotherThreadRunAtTheNextMainPoll)
{
    write("mods/shaders/map.frag", MAP_FRAGMENT);
    std::filesystem::create_directories(m_dir / "mods/textures");
    solidImage(Color::blue)->savePNG("/mods/textures/blue.png");
    std::thread([] {
        std::string code = TEXT_FRAGMENT;
        g_shaders.createFragmentShaderFromCode("text", code);
        // Overwrites the caller's string before the queued call has run: the call must hold its
        // own copy of the source, or it would compile blanks.
        code.assign(code.size(), ' ');
        g_shaders.createFragmentShader("map", "shaders/map.frag");
        // Works only if the queued calls run in the order they were made, since adding a texture
        // to a name not yet registered changes nothing.
        g_shaders.addMultiTexture("map", "textures/blue");
    }).join();
    // The worker has been joined, so its calls are already made; the shader is absent because
    // nothing has polled the dispatcher yet, not because of timing.
    EXPECT_FALSE(g_shaders.getShader("text"));

    // Names were resolved against the calling script when the calls were made.
    g_resources.setSourcePathProvider([] { return std::string("elsewhere"); });
    // Resolved only now, the names would point below "elsewhere", where no file was written, and
    // "map" would not load.
    g_mainDispatcher.poll();
    EXPECT_TRUE(g_shaders.getShader("text"));
    ASSERT_TRUE(g_shaders.getShader("map"));
    EXPECT_EQ(g_shaders.getShader("map")->getShaders().size(), 2u);
    EXPECT_EQ(g_shaders.getShader("map")->getMultiTextures().size(), 1u);
}

TEST_F(ShaderManagerTest, FailuresAreLoggedWithTheFileAndRegisterNothing)
{
    // The missing semicolon fails at compile time. The next source compiles but has no main, so it
    // fails only at linking, which logs a different message.
    write("mods/shaders/broken.frag", "void main() { gl_FragColor = vec4(1.0) }\n");
    write("mods/shaders/nomain.frag", "uniform float u_Unused;\n");

    // One failing registration, with the pieces of text its log must contain.
    struct Case
    {
        const char* name;
        const char* file; // null: compile `code`
        const char* code;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases {
        {"broken", "shaders/broken", nullptr,
            {"Failed to compile shader: ", "Unable to load fragment shader 'broken' from source file '/mods/shaders/broken.frag'"}},
        {"missing", "shaders/missing.frag", nullptr,
            {"Unable to load shader source form file '/mods/shaders/missing.frag'",
                "Unable to load fragment shader 'missing' from source file '/mods/shaders/missing.frag'"}},
        {"nomain", "shaders/nomain", nullptr, {"Unable to link shader 'nomain' from file '/mods/shaders/nomain.frag'"}},
        {"badcode", nullptr, "void main() { undefined(); }", {"Failed to compile shader: ", "Unable to load fragment shader 'badcode'"}},
        {"nomaincode", nullptr, "float f;", {"Unable to link shader 'nomaincode'"}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a message logged by an earlier case cannot satisfy this
        // one.
        LogCapture capture;
        if (c.file)
            g_shaders.createFragmentShader(c.name, c.file);
        else
            g_shaders.createFragmentShaderFromCode(c.name, c.code);
        EXPECT_FALSE(g_shaders.getShader(c.name));

        const auto lines = capture.lines();
        for (const std::string& expected : c.expected) {
            // Matches a part of a line, in any order, because the compiler's own message after
            // "Failed to compile shader: " depends on the driver.
            const bool found = std::any_of(
                lines.begin(), lines.end(), [&](const std::string& line) { return line.find(expected) != std::string::npos; });
            EXPECT_TRUE(found) << "missing log line: " << expected;
        }
    }
    EXPECT_EQ(g_shaders.getShaderCount(), 0u);

    // A failed name can be created again.
    write("mods/shaders/broken.frag", TEXT_FRAGMENT);
    g_shaders.createFragmentShader("broken", "shaders/broken");
    ASSERT_TRUE(g_shaders.getShader("broken"));
    // Id 1 shows that the failed attempts used up no ids.
    EXPECT_EQ(g_shaders.getShader("broken")->getId(), 1);
}
