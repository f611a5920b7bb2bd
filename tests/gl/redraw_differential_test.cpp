// The draw pools' fast paths against the plain drawing they stand for, over random scenes and random changes.
// Plain: every published list is drawn whole into an image of its own, and every frame composes those images and
// the lists drawn straight onto the window on a cleared screen, sampling the images linearly. Fast: what the pool
// manager draws onto a kept screen, skipping the lists that would draw the image it holds and drawing the rest
// only where they changed. Both must give the same pixels after every change.

#include "glfixture.h"

#include <array>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "render/coordsbuffer.h"
#include "render/drawpoolmanager.h"
#include "render/framebuffer.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/paintershaderprogram.h"
#include "render/shadermanager.h"
#include "render/texture.h"
#include "render/textureatlas.h"
#include "runtime/configmanager.h"
#include "runtime/clock.h"

using namespace gltest;

namespace {

constexpr int SHIFT_SLOT = PainterShaderProgram::FIRST_CUSTOM_UNIFORM + 9;
constexpr int UNIFORM_PROGRAM = 2;

// Custom programs that draw textured geometry: one sampling off the texel centres, one animated by the clock,
// one whose uniform a callback sets.
constexpr const char* OFF_CENTRE_FRAGMENT = R"glsl(
varying mediump vec2 v_TexCoord;
uniform lowp vec4 u_Color;
uniform lowp float u_Opacity;
uniform sampler2D u_Tex0;
void main()
{
    gl_FragColor = texture2D(u_Tex0, v_TexCoord + vec2(0.03125, 0.0)) * u_Color;
    gl_FragColor.a *= u_Opacity;
}
)glsl";

constexpr const char* TIMED_FRAGMENT = R"glsl(
varying mediump vec2 v_TexCoord;
uniform lowp vec4 u_Color;
uniform lowp float u_Opacity;
uniform float u_Time;
uniform sampler2D u_Tex0;
void main()
{
    float t = fract(u_Time * 0.37);
    gl_FragColor = texture2D(u_Tex0, v_TexCoord) * vec4(t, 1.0 - t, 0.5, 1.0) * u_Color;
    gl_FragColor.a *= u_Opacity;
}
)glsl";

constexpr const char* UNIFORM_FRAGMENT = R"glsl(
varying mediump vec2 v_TexCoord;
uniform lowp vec4 u_Color;
uniform lowp float u_Opacity;
uniform float u_Shift;
uniform sampler2D u_Tex0;
void main()
{
    gl_FragColor = texture2D(u_Tex0, v_TexCoord) * vec4(u_Shift, 1.0, 1.0 - u_Shift, 1.0) * u_Color;
    gl_FragColor.a *= u_Opacity;
}
)glsl";

// A custom program as scripts make them.
PainterShaderProgramPtr makeProgram(const std::string& name, const char* fragment)
{
    g_shaders.createFragmentShaderFromCode(name, fragment);
    const PainterShaderProgramPtr program = g_shaders.getShader(name);
    if (program) program->bindUniformLocation(SHIFT_SLOT, "u_Shift");
    return program;
}

// The uniform callback of a state: sets u_Shift.
DrawPool::Action shiftCallback(PainterShaderProgram* program, float shift)
{
    return [program, shift] {
        program->bind();
        glUniform1f(program->getUniformLocation(SHIFT_SLOT), shift);
    };
}

enum class Kind : uint8_t
{
    Fill,
    Image,
    Repeated,
    UpsideDown,
    Triangle,
    Bounds,
    Hole, // a transparent area drawn without blending and marked cleared, as the map widget leaves in the widgets
    Action, // a callback that draws, of no hash (as a graph's curve)
    Group,
    Frame // a temporary framebuffer
};

// State set around a group or a frame, or for one draw (once).
struct Look
{
    float opacity {1.f};
    Rect clip;
    CompositionMode mode {CompositionMode::Normal};
    BlendEquation equation {BlendEquation::Add};
    int program {-1};
    float shift {-1.f}; // the uniform callback's value; none below 0
    int transform {0}; // 0 none, 1 translate, 2 rotate about a point, 3 rotate, 4 scale
    float x {0.f}, y {0.f}, angle {0.f}, factor {1.f};
};

struct Node
{
    Kind kind {Kind::Fill};
    Rect rect; // destination, the frame's destination
    Rect src;
    Point a, b, c;
    Color color {Color::white};
    int texture {0};
    uint16_t width {1};
    bool once {false};
    Look look;
    Size size; // a frame's
    Color bindColor {Color::white};
    uint8_t flags {0};
    std::vector<Node> children;
};

struct Resources
{
    std::vector<TexturePtr> textures;
    std::vector<PainterShaderProgramPtr> programs;
};

// Records scene nodes into the calling thread's current pool.
class Recorder
{
public:
    explicit Recorder(const Resources& resources)
        : m_resources(resources)
    {
    }

    void record(const std::vector<Node>& nodes)
    {
        for (const Node& node : nodes)
            record(node);
    }

private:
    struct Saved
    {
        float opacity;
        Rect clip;
        CompositionMode mode;
        BlendEquation equation;
        PainterShaderProgram* program;
        DrawPool::Action callback;
    };

    void record(const Node& node)
    {
        DrawPool* pool = g_drawPool.getCurrentPool();
        switch (node.kind) {
        case Kind::Group:
        case Kind::Frame: {
            const Saved saved {pool->getOpacity(), pool->getClipRect(), pool->getCompositionMode(), pool->getBlendEquation(),
                pool->getShaderProgram(), m_callback};
            pool->pushTransformMatrix();
            apply(node.look, false);
            if (node.kind == Kind::Group) {
                record(node.children);
            } else {
                pool->bindFrameBuffer(node.size, node.bindColor);
                const DrawPool::Action outer = std::exchange(m_callback, nullptr);
                record(node.children);
                m_callback = outer;
                pool->releaseFrameBuffer(node.rect, node.flags);
            }
            pool->popTransformMatrix();
            pool->setOpacity(saved.opacity);
            pool->setClipRect(saved.clip);
            pool->setCompositionMode(saved.mode);
            pool->setBlendEquation(saved.equation);
            pool->setShaderProgram(saved.program, false, saved.callback);
            m_callback = saved.callback;
            break;
        }
        default:
            if (node.once) apply(node.look, true);
            draw(node);
        }
    }

    void apply(const Look& look, bool once)
    {
        DrawPool* pool = g_drawPool.getCurrentPool();
        if (look.opacity != 1.f) pool->setOpacity(look.opacity, once);
        if (look.clip.isValid()) pool->setClipRect(look.clip, once);
        if (look.mode != CompositionMode::Normal) pool->setCompositionMode(look.mode, once);
        if (look.equation != BlendEquation::Add) pool->setBlendEquation(look.equation, once);
        if (look.program >= 0) {
            PainterShaderProgram* program = m_resources.programs[size_t(look.program)].get();
            DrawPool::Action callback = look.shift >= 0.f ? shiftCallback(program, look.shift) : nullptr;
            pool->setShaderProgram(program, once, callback);
            if (!once) m_callback = callback;
        }
        if (once) return;
        switch (look.transform) {
        case 1: pool->translate(look.x, look.y); break;
        case 2: pool->rotate(look.x, look.y, look.angle); break;
        case 3: pool->rotate(look.angle); break;
        case 4: pool->scale(look.factor); break;
        default: break;
        }
    }

    void draw(const Node& node)
    {
        const TexturePtr& texture = m_resources.textures[size_t(node.texture)];
        DrawPool* pool = g_drawPool.getCurrentPool();
        switch (node.kind) {
        case Kind::Fill: g_drawPool.addFilledRect(node.rect, node.color); break;
        case Kind::Image: g_drawPool.addTexturedRect(node.rect, texture, node.src, node.color); break;
        case Kind::Repeated: g_drawPool.addTexturedRepeatedRect(node.rect, texture, node.src, node.color); break;
        case Kind::UpsideDown: g_drawPool.addUpsideDownTexturedRect(node.rect, texture, node.src, node.color); break;
        case Kind::Triangle: g_drawPool.addFilledTriangle(node.a, node.b, node.c, node.color); break;
        case Kind::Bounds: g_drawPool.addBoundingRect(node.rect, node.color, node.width); break;
        case Kind::Action:
            pool->addAction([rect = node.rect, color = node.color] {
                CoordsBuffer quad;
                quad.addRect(rect);
                g_painter->setShaderProgram(nullptr);
                g_painter->setColor(color);
                g_painter->drawCoords(quad);
            });
            break;
        case Kind::Hole:
            pool->addStateAction([] { glDisable(GL_BLEND); });
            g_drawPool.addFilledRect(node.rect, Color::alpha);
            pool->markCleared(node.rect);
            pool->addStateAction([] { glEnable(GL_BLEND); });
            break;
        default: break;
        }
    }

    const Resources& m_resources;
    DrawPool::Action m_callback;
};

// Random scenes and random changes to them.
class SceneMaker
{
public:
    SceneMaker(std::mt19937& rng, const Resources& resources)
        : m_rng(rng)
        , m_resources(resources)
    {
    }

    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_rng); }
    template<typename T> const T& pick(const std::vector<T>& values) { return values[size_t(number(0, int(values.size()) - 1))]; }

    // Top-level nodes within area; frames nest up to depth.
    std::vector<Node> scene(const Size& area, int count, int depth, bool holes)
    {
        std::vector<Node> nodes;
        for (int i = 0; i < count; ++i)
            nodes.push_back(node(area, depth, holes));
        return nodes;
    }

    Node node(const Size& area, int depth, bool holes)
    {
        const int roll = number(0, 99);
        if (roll < 12 && depth > 0) return frame(area, depth);
        if (roll < 22) return group(area, depth);
        if (holes && roll < 25) {
            Node hole;
            hole.kind = Kind::Hole;
            hole.rect = rect(area);
            return hole;
        }
        return leaf(area);
    }

    Node leaf(const Size& area)
    {
        Node node;
        static const std::vector<Kind> kinds {Kind::Fill, Kind::Fill, Kind::Image, Kind::Image, Kind::Image, Kind::Repeated, Kind::UpsideDown,
            Kind::Triangle, Kind::Bounds};
        node.kind = chance(0.03) ? Kind::Action : pick(kinds);
        node.rect = rect(area);
        node.color = color();
        node.texture = number(0, int(m_resources.textures.size()) - 1);
        node.src = source(node.texture);
        node.a = point(area);
        node.b = point(area);
        node.c = point(area);
        node.width = uint16_t(number(1, 3));
        if (chance(0.25)) {
            node.once = true;
            node.look = look(area, textured(node.kind), false);
        }
        return node;
    }

    Node group(const Size& area, int depth)
    {
        Node node;
        node.kind = Kind::Group;
        node.look = look(area, false, true);
        node.children = scene(area, number(1, 4), depth, false);
        return node;
    }

    Node frame(const Size& area, int depth)
    {
        Node node;
        node.kind = Kind::Frame;
        node.size = Size(number(4, 20), number(4, 20));
        node.rect = chance(0.7) ? Rect(point(area), node.size) : rect(area);
        node.bindColor = chance(0.6) ? Color::white : color();
        node.flags = uint8_t(chance(0.7) ? 0 : number(1, 2));
        node.look = look(area, true, true);
        node.children = scene(node.size, number(1, 4), depth - 1, false);
        return node;
    }

    Look look(const Size& area, bool textured, bool transforms)
    {
        Look look;
        if (chance(0.3)) look.opacity = pick(std::vector<float> {0.f, 0.25f, 0.5f, 0.75f});
        if (chance(0.25)) look.clip = rect(area);
        if (chance(0.25)) look.mode = CompositionMode(number(1, 5));
        if (chance(0.12))
            look.equation = pick(std::vector<BlendEquation> {BlendEquation::Subtract, BlendEquation::ReverseSubtract, BlendEquation::Min, BlendEquation::Max});
        if (textured && chance(0.3)) {
            look.program = number(0, int(m_resources.programs.size()) - 1);
            // The program reading u_Shift always comes with the callback that sets it.
            if (look.program == UNIFORM_PROGRAM || chance(0.3)) look.shift = float(number(0, 8)) / 8.f;
        }
        if (transforms && chance(0.4)) {
            look.transform = number(1, 4);
            look.x = float(number(-6, 6)) + (chance(0.2) ? 0.5f : 0.f);
            look.y = float(number(-6, 6));
            look.angle = pick(std::vector<float> {3.14159265f, 1.57079633f, 0.3f, -0.7f});
            look.factor = pick(std::vector<float> {0.5f, 2.f, 1.5f});
        }
        return look;
    }

    // One random change somewhere in the scene; a description of it.
    std::string change(std::vector<Node>& scene, const Size& area, bool holes)
    {
        std::vector<std::pair<std::vector<Node>*, size_t>> places;
        collect(scene, places);
        if (places.empty() || chance(0.1)) {
            scene.insert(scene.begin() + number(0, int(scene.size())), node(area, 1, holes));
            return "a node added";
        }
        auto [list, index] = places[size_t(number(0, int(places.size()) - 1))];
        Node& node = (*list)[index];
        switch (number(0, 11)) {
        case 0: node.color = color(); return "a colour";
        case 1: node.rect.translate(number(-3, 3), number(-3, 3)); return "a move";
        case 2: node.rect.resize(std::max(1, node.rect.width() + number(-3, 3)), std::max(1, node.rect.height() + number(-3, 3))); return "a size";
        case 3:
            if (node.look.clip.isValid())
                node.look.clip.resize(std::max(1, node.look.clip.width() + number(-4, 4)), std::max(1, node.look.clip.height() + number(-4, 4)));
            else
                node.look.clip = rect(area);
            return "a clip";
        case 4: node.look.opacity = pick(std::vector<float> {0.f, 0.5f, 1.f}); return "an opacity";
        case 5: node.look.mode = CompositionMode(number(0, 5)); return "a composition";
        case 6: node.look.angle += 0.25f; return "an angle";
        case 7:
            if (node.kind == Kind::Frame) node.bindColor = color();
            node.texture = number(0, int(m_resources.textures.size()) - 1);
            node.src = source(node.texture);
            return "a texture or a frame's tint";
        case 8:
            if (node.kind == Kind::Frame) node.flags = uint8_t(number(0, 2));
            node.a.x += number(-4, 4);
            return "a frame's flip or a corner";
        case 9:
            if (node.kind == Kind::Frame) node.size = Size(number(4, 20), number(4, 20));
            node.once = !node.once;
            return "a frame's size or a draw's own state";
        case 10:
            if (list->size() > 1) {
                list->erase(list->begin() + long(index));
                return "a node removed";
            }
            return "nothing";
        default:
            if (index + 1 < list->size()) std::swap((*list)[index], (*list)[index + 1]);
            return "an order";
        }
    }

    Color color()
    {
        static const std::vector<Color> palette {Color::red, Color::green, Color::blue, Color::white, Color::yellow, Color(0, 0, 255, 128),
            Color(255, 0, 0, 96), Color(20, 200, 120, 200), Color(255, 255, 255, 40), Color::alpha};
        return pick(palette);
    }

private:
    static bool textured(Kind kind) { return kind == Kind::Image || kind == Kind::Repeated || kind == Kind::UpsideDown; }

    void collect(std::vector<Node>& nodes, std::vector<std::pair<std::vector<Node>*, size_t>>& out)
    {
        for (size_t i = 0; i < nodes.size(); ++i) {
            out.emplace_back(&nodes, i);
            collect(nodes[i].children, out);
        }
    }

    Point point(const Size& area) { return Point(number(-2, area.width()), number(-2, area.height())); }

    Rect rect(const Size& area)
    {
        const int w = number(1, std::max(1, area.width() * 2 / 3));
        const int h = number(1, std::max(1, area.height() * 2 / 3));
        return Rect(number(-2, area.width() - w + 2), number(-2, area.height() - h + 2), w, h);
    }

    Rect source(int texture)
    {
        const Size size = m_resources.textures[size_t(texture)]->getSize();
        const int w = number(1, size.width());
        const int h = number(1, size.height());
        return Rect(number(0, size.width() - w), number(0, size.height() - h), w, h);
    }

    std::mt19937& m_rng;
    const Resources& m_resources;
};

TexturePtr patternTexture(int w, int h, uint32_t seed, bool atlas, bool smooth)
{
    std::mt19937 rng(seed);
    auto image = std::make_shared<Image>(Size(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->setPixel(x, y, Color(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() % 3 == 0 ? 255 : rng())));
    auto texture = std::make_shared<Texture>(image);
    if (atlas) texture->allowAtlasCache();
    if (smooth) texture->setSmooth(true);
    return texture;
}

using Pixels = std::vector<uint8_t>;

constexpr std::array<DrawPoolType, 4> POOLS {DrawPoolType::MAP, DrawPoolType::CREATURE_INFORMATION, DrawPoolType::LIGHT, DrawPoolType::FOREGROUND};

// Where the map pool's image is shown and what its hooks set.
struct MapPlacement
{
    Size size {40, 32};
    Rect dest {4, 4, 40, 32};
    Rect src {0, 0, 40, 32};
    Color clear {Color::alpha};
    bool hooks {false};
    int program {-1};
    float opacity {1.f};
};

class RedrawDifferentialTest : public ::testing::Test
{
protected:
    static constexpr int W = WINDOW_WIDTH;
    static constexpr int H = WINDOW_HEIGHT;

    void SetUp() override
    {
        g_shaders.init();
        m_resources.programs = {makeProgram("off-centre", OFF_CENTRE_FRAGMENT), makeProgram("timed", TIMED_FRAGMENT),
            makeProgram("uniform", UNIFORM_FRAGMENT)};
        for (const PainterShaderProgramPtr& program : m_resources.programs)
            ASSERT_TRUE(program && program->isLinked());
        // Small atlases: each scenario makes the manager anew.
        g_configs.applyPublicConfig("[graphics]\nmapAtlasSize=512\nforegroundAtlasSize=512\n", "test");
        m_kept = std::make_shared<FrameBuffer>();
        m_kept->resize(Size(W, H));
        for (size_t i = 0; i < m_images.size(); ++i) {
            m_images[i] = std::make_shared<FrameBuffer>();
            m_images[i]->setResetStateOnBind(true);
            m_images[i]->setAutoClear(false);
        }
        m_images[size_t(DrawPoolType::MAP)]->setAlphaWriting(false);
    }

    // A new manager (its pools, their images, the atlases), new textures and a black window: each scenario on its
    // own.
    void restart()
    {
        m_resources.textures.clear();
        g_drawPool.terminate();
        g_mainDispatcher.poll();
        g_drawPool.init(0);
        m_resources.textures = {patternTexture(8, 8, 1, false, false), patternTexture(6, 10, 2, true, false), patternTexture(16, 16, 3, true, false),
            patternTexture(5, 5, 4, false, true)};
        g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(Size(W, H));
        m_imageDrawn.fill(false);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        g_painter->resetState();
        g_painter->refreshState();
    }

    void TearDown() override
    {
        g_drawPool.terminate();
        g_shaders.terminate();
        g_configs.applyPublicConfig("[graphics]\nmapAtlasSize=0\nforegroundAtlasSize=2048\n", "test");
        g_painter->resetState();
        g_painter->refreshState();
        g_mainDispatcher.poll();
    }

    // Records every pool. An unchanged list of a framebuffer pool is published again when its refresh delay has run.
    void recordAll(const std::array<std::vector<Node>, 5>& scenes, const MapPlacement& map, bool delayRun)
    {
        Recorder recorder(m_resources);
        DrawPool* mapPool = g_drawPool.get(DrawPoolType::MAP);
        mapPool->setFramebuffer(map.size);
        if (map.hooks) {
            PainterShaderProgram* program = map.program >= 0 ? m_resources.programs[size_t(map.program)].get() : nullptr;
            mapPool->onBeforeDraw([program, opacity = map.opacity] {
                g_painter->setShaderProgram(program);
                g_painter->setOpacity(opacity);
                // As the map view sets its program's uniforms.
                if (program) shiftCallback(program, 0.625f)();
            });
            mapPool->onAfterDraw([] {
                g_painter->setShaderProgram(nullptr);
                g_painter->setOpacity(1.f);
            });
        } else {
            mapPool->onBeforeDraw(nullptr);
            mapPool->onAfterDraw(nullptr);
        }
        for (const DrawPoolType type : POOLS) {
            DrawPool* pool = g_drawPool.get(type);
            pool->getRefreshTimer().restart(delayRun ? 1000 : 0);
            const auto draw = [&recorder, &scenes, type] { recorder.record(scenes[size_t(type)]); };
            if (type == DrawPoolType::MAP)
                g_drawPool.preDraw(type, draw, nullptr, map.dest, map.src, map.clear);
            else if (pool->hasFrameBuffer())
                g_drawPool.preDraw(type, draw, nullptr, Rect(0, 0, W, H), Rect(), Color::alpha);
            else
                g_drawPool.preDraw(type, draw, nullptr, Rect(), Rect());
        }
    }

    // The fast frame onto the kept window, then the plain one; the window's pixels and the plain screen's.
    std::pair<Pixels, Pixels> frame()
    {
        std::array<bool, 5> ready {};
        std::array<Color, 5> clearColor;
        for (const DrawPoolType type : POOLS) {
            DrawPool* pool = g_drawPool.get(type);
            ready[size_t(type)] = pool->hasReadyFrame();
            if (pool->getFrameBuffer()) clearColor[size_t(type)] = pool->getFrameBuffer()->getColor();
        }

        g_drawPool.skipUnchangedFrames();
        g_drawPool.draw(true);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        Pixels fast = readPixels(0, 0, W, H);
        // Kept aside for the next fast frame: the plain one is drawn on the window too (a software driver samples
        // the same draw on the window and on a framebuffer object a little differently at texel edges).
        copy(0, m_kept->getFramebufferId());

        for (const DrawPoolType type : POOLS) {
            DrawPool* pool = g_drawPool.get(type);
            if (pool->hasFrameBuffer() && ready[size_t(type)] && pool->getFrameBuffer()->getTexture())
                drawImage(pool, clearColor[size_t(type)]);
        }
        compose();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        Pixels plain = readPixels(0, 0, W, H);
        copy(m_kept->getFramebufferId(), 0);
        g_painter->resetState();
        g_painter->refreshState();
        return {std::move(fast), std::move(plain)};
    }

    static void execute(DrawPool* pool)
    {
        for (const DrawPool::DrawObject& object : pool->getDrawingObjects()) {
            if (object.action) {
                object.action();
            } else if (object.coords) {
                object.state.execute(pool);
                g_painter->drawCoords(*object.coords);
            }
        }
        if (const TextureAtlasPtr& atlas = pool->getAtlas()) atlas->flush();
    }

    // The pool's drawing list drawn whole into its plain image, cleared first as its framebuffer is.
    void drawImage(DrawPool* pool, const Color& clear)
    {
        const FrameBufferPtr& framebuffer = pool->getFrameBuffer();
        const FrameBufferPtr& image = m_images[size_t(pool->getType())];
        image->setSmooth(framebuffer->isSmooth());
        image->resize(framebuffer->getSize());
        image->bind();
        if (clear == Color::alpha) {
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
        } else {
            CoordsBuffer quad;
            quad.addRect(Rect(Point(0, 0), image->getSize()));
            g_painter->setTexture(nullptr);
            g_painter->setColor(clear);
            g_painter->drawCoords(quad);
        }
        execute(pool);
        image->release();
        m_imageDrawn[size_t(pool->getType())] = true;
    }

    static void copy(uint32_t from, uint32_t to)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // The frame on a cleared window: each image where its framebuffer is shown, sampled linearly, with its hooks
    // around it; the other pools' lists straight onto it.
    void compose()
    {
        g_painter->resetState();
        g_painter->clear(Color::black);
        for (const DrawPoolType type : POOLS) {
            DrawPool* pool = g_drawPool.get(type);
            if (!pool->isShowing()) continue;
            g_painter->resetState();
            if (!pool->hasFrameBuffer()) {
                execute(pool);
                continue;
            }
            const FrameBufferPtr& framebuffer = pool->getFrameBuffer();
            if (!framebuffer->canDraw() || !m_imageDrawn[size_t(type)]) continue;
            if (pool->getBeforeDraw()) pool->getBeforeDraw()();
            const bool blendOff = type == DrawPoolType::MAP;
            if (blendOff) glDisable(GL_BLEND);
            g_painter->setCompositionMode(CompositionMode::Normal);
            g_painter->setTexture(m_images[size_t(type)]->getTexture());
            g_painter->drawCoords(imageQuad(framebuffer->getDrawnDest(), framebuffer->getDrawnSource(), framebuffer->getDrawnFlip()),
                Painter::TriangleStrip);
            if (blendOff) glEnable(GL_BLEND);
            if (pool->getAfterDraw()) pool->getAfterDraw()();
        }
    }

    // Where the two differ: none, or the first pixel and the count.
    static std::string difference(const Pixels& fast, const Pixels& plain)
    {
        int count = 0;
        std::ostringstream first;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const size_t i = (size_t(y) * W + size_t(x)) * 4;
                if (fast[i] == plain[i] && fast[i + 1] == plain[i + 1] && fast[i + 2] == plain[i + 2]) continue;
                if (count++ == 0)
                    first << "at " << x << "," << (H - 1 - y) << " fast " << int(fast[i]) << "," << int(fast[i + 1]) << "," << int(fast[i + 2])
                          << " plain " << int(plain[i]) << "," << int(plain[i + 1]) << "," << int(plain[i + 2]);
            }
        }
        return count == 0 ? std::string() : std::to_string(count) + " pixels differ, first " + first.str();
    }

    Resources m_resources;
    FrameBufferPtr m_kept;
    std::array<FrameBufferPtr, 5> m_images;
    std::array<bool, 5> m_imageDrawn {};
};

// Random scenes in every pool, changed a little at each step (or not at all), drawn by the pool manager onto a
// kept screen and plainly: the same pixels after every step.
TEST_F(RedrawDifferentialTest, ChangedScenesDrawTheSamePixelsAsWholeFrames)
{
    constexpr uint32_t SCENARIOS = 24;
    constexpr int STEPS = 24;
    static const char* const PLACEMENTS[] = {"the map moves", "the map is stretched", "a part of the map is shown", "the map's clear colour",
        "the map's hooks"};
    for (uint32_t seed = 1; seed <= SCENARIOS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        restart();
        std::mt19937 rng(seed);
        SceneMaker maker(rng, m_resources);
        std::array<std::vector<Node>, 5> scenes;
        MapPlacement map;
        scenes[size_t(DrawPoolType::MAP)] = maker.scene(map.size, maker.number(3, 10), 2, false);
        scenes[size_t(DrawPoolType::CREATURE_INFORMATION)] = maker.scene(Size(W, H), maker.number(0, 4), 1, false);
        scenes[size_t(DrawPoolType::LIGHT)] = maker.scene(Size(W, H), maker.number(0, 4), 1, false);
        scenes[size_t(DrawPoolType::FOREGROUND)] = maker.scene(Size(W, H), maker.number(3, 12), 2, true);

        std::string history = "the first frame";
        for (int step = 0; step < STEPS; ++step) {
            // The clock moves on: a program reading it draws other pixels.
            g_clock.setMillis(1'000'000 + int64_t(seed) * 10'000 + step * 40);
            if (step > 0) {
                const int changes = maker.chance(0.25) ? 0 : maker.number(1, 3);
                history = changes == 0 ? "no change" : "";
                for (int i = 0; i < changes; ++i) {
                    const DrawPoolType type = POOLS[size_t(maker.number(0, 3))];
                    const Size area = type == DrawPoolType::MAP ? map.size : Size(W, H);
                    history += std::string(i ? ", " : "") + "pool " + std::to_string(int(type)) + ": "
                        + maker.change(scenes[size_t(type)], area, type == DrawPoolType::FOREGROUND);
                }
                if (maker.chance(0.15)) {
                    const int placement = maker.number(0, 4);
                    history += std::string(", ") + PLACEMENTS[placement];
                    switch (placement) {
                    case 0: map.dest = Rect(Point(maker.number(0, 20), maker.number(0, 12)), map.size); break;
                    case 1: map.dest = Rect(0, 0, W, H); break;
                    case 2:
                        map.src = Rect(maker.number(0, 8), maker.number(0, 8), 24, 16);
                        map.dest = Rect(10, 10, 24, 16);
                        break;
                    case 3: map.clear = maker.chance(0.5) ? Color::alpha : Color::black; break;
                    default:
                        map.hooks = maker.chance(0.7);
                        map.program = maker.chance(0.5) ? maker.number(0, 2) : -1;
                        map.opacity = maker.chance(0.5) ? 1.f : 0.5f;
                    }
                }
            }
            const bool delayRun = maker.chance(0.5);
            recordAll(scenes, map, delayRun);
            if (delayRun) history += ", unchanged lists published again";
            if (maker.chance(0.06)) {
                g_drawPool.get(POOLS[size_t(maker.number(0, 2))])->hide();
                history += ", a pool hidden";
            }
            const auto [fast, plain] = frame();
            const std::string differs = difference(fast, plain);
            ASSERT_TRUE(differs.empty()) << "step " << step << " after " << history << ": " << differs;
        }
    }
}

} // namespace
