// The draw pools' fast paths against the plain drawing they stand for, over random scenes and random changes.
// Fast: the pools of the test live through every step of a scenario and the pool manager draws them onto a kept
// screen: it merges and joins draws, keeps the lists and images whose content hash is unchanged, skips the lists
// that would draw the image it holds, draws the rest only where they changed, places textures in the atlases and
// leaves out glyphs that cannot show; an animated texture moves on and a texture's pixels change in place, before a
// recording or between it and its drawing, as the render thread does them. Plain: at every step, each pool's scene
// is drawn from its nodes alone, draw by draw through the painter (PlainPool), with textures, a font, atlases and
// temporary framebuffers made for the step, the animated texture's frame and the changed pixels as they are when
// the step is drawn; each framebuffer pool's scene is drawn whole into an image of its own, and the images and the
// scenes drawn straight onto the window are composed on a cleared screen. What the plain side shows is worked out
// from the scenes, the plan of the animation and the pixel changes and its own drawings, nothing from the fast side:
// which pools are hidden, the colour each image is cleared with, and the step whose textures and time an image was
// last drawn with (ImageDrawn). Both must give the same pixels after every step.

#include "glfixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "render/animatedtexture.h"
#include "render/bitmapfont.h"
#include "render/cachedtext.h"
#include "render/coordsbuffer.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "render/framebuffer.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/paintershaderprogram.h"
#include "render/shadermanager.h"
#include "render/texture.h"
#include "render/textureatlas.h"
#include "render/ttfloader.h"
#include "resources/resourcemanager.h"
#include "runtime/clock.h"
#include "runtime/configmanager.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

using namespace gltest;

namespace {

constexpr int SHIFT_SLOT = PainterShaderProgram::FIRST_CUSTOM_UNIFORM + 9;
constexpr int UNIFORM_PROGRAM = 2;
constexpr const char* PROGRAM_NAMES[] = {"off-centre", "timed", "uniform"};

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
    Action, // a callback that draws, of no hash (as a graph's curve): some set their own state, some draw in the pool's
    Text, // a text of its own quads (a map text, a creature's name)
    Widget, // a widget with a background and a text (foreground only)
    Flush, // what was recorded before is drawn before what comes after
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

    bool operator==(const Look&) const = default;
};

struct Node
{
    Kind kind {Kind::Fill};
    int id {0}; // a text's or a widget's: the fast side keeps its object from step to step
    Rect rect; // destination, the frame's destination
    Rect src;
    Point a, b, c;
    Color color {Color::white};
    int texture {0};
    uint16_t width {1};
    bool once {false};
    DrawOrder order {DrawOrder::FIRST};
    int repeat {1}; // drawn so many times in a row
    Look look;
    Size size; // a frame's
    Color bindColor {Color::white};
    uint8_t flags {0};
    bool ownState {true}; // an action's
    bool timed {false}; // an action's own colour follows the clock, as a graph of the last seconds
    // A text's and a widget's.
    std::string text;
    int align {Fw::AlignCenter};
    float fontScale {1.f};
    Color background {Color::alpha};
    uint8_t backgroundOrder {0};
    uint8_t textOrder {0};
    std::vector<Node> children;

    bool operator==(const Node&) const = default;
};

// The scenes' textures by slot: one whose pixels change in place, two placed in the atlases, a smooth one, and the
// animated one (on the plain side a texture of the frame it shows); the programs; the font.
constexpr int CHANGING = 0;
constexpr int ANIMATED = 4;

struct Resources
{
    std::vector<TexturePtr> textures;
    std::vector<PainterShaderProgramPtr> programs;
    BitmapFontPtr font;
};

// The texts and widgets of the nodes, by node id.
struct Objects
{
    std::map<int, std::unique_ptr<CachedText>> texts;
    std::map<int, UIWidgetPtr> widgets;
};

// What an action node's callback draws: a quad that sets the state it draws with, or one drawn in the pool's
// state when it was recorded; some take their colour from the clock, as a graph of the last seconds.
DrawPool::Action nodeAction(const Node& node)
{
    return [rect = node.rect, color = node.color, ownState = node.ownState, timed = node.timed] {
        CoordsBuffer quad;
        quad.addRect(rect);
        if (!ownState) {
            g_painter->drawCoords(quad);
            return;
        }
        g_painter->setShaderProgram(nullptr);
        g_painter->setOpacity(1.f);
        g_painter->setClipRect(Rect());
        g_painter->setCompositionMode(CompositionMode::Normal);
        g_painter->setBlendEquation(BlendEquation::Add);
        g_painter->setTransformMatrix(DEFAULT_MATRIX3);
        g_painter->setTexture(nullptr);
        const int64_t tick = g_clock.millis() / 40;
        g_painter->setColor(timed ? Color(uint8_t(tick * 67), uint8_t(255 - tick * 29), uint8_t(tick * 13), 255) : color);
        g_painter->drawCoords(quad);
    };
}

// Walks scene nodes as scripts would draw them: state set around groups and frames and for single draws, draw
// orders, repeats; each draw goes to the pool's draw(). Pool is the pool under test or the plain one.
template<typename Pool> class SceneWalker
{
public:
    SceneWalker(Pool& pool, const std::vector<PainterShaderProgramPtr>& programs)
        : m_pool(pool)
        , m_programs(programs)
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
        switch (node.kind) {
        case Kind::Group:
        case Kind::Frame: {
            const Saved saved {m_pool.getOpacity(), m_pool.getClipRect(), m_pool.getCompositionMode(), m_pool.getBlendEquation(),
                m_pool.getShaderProgram(), m_callback};
            m_pool.pushTransformMatrix();
            apply(node.look, false);
            if (node.kind == Kind::Group) {
                record(node.children);
            } else {
                m_pool.bindFrameBuffer(node.size, node.bindColor);
                const DrawPool::Action outer = std::exchange(m_callback, nullptr);
                record(node.children);
                m_callback = outer;
                m_pool.releaseFrameBuffer(node.rect, node.flags);
            }
            m_pool.popTransformMatrix();
            m_pool.setOpacity(saved.opacity, false);
            m_pool.setClipRect(saved.clip, false);
            m_pool.setCompositionMode(saved.mode, false);
            m_pool.setBlendEquation(saved.equation, false);
            m_pool.setShaderProgram(saved.program, false, saved.callback);
            m_callback = saved.callback;
            break;
        }
        default:
            for (int i = 0; i < node.repeat; ++i) {
                if (node.once) apply(node.look, true);
                if (node.order != DrawOrder::FIRST) m_pool.setDrawOrder(node.order);
                m_pool.draw(node);
                m_pool.resetDrawOrder();
            }
        }
    }

    void apply(const Look& look, bool once)
    {
        if (look.opacity != 1.f) m_pool.setOpacity(look.opacity, once);
        if (look.clip.isValid()) m_pool.setClipRect(look.clip, once);
        if (look.mode != CompositionMode::Normal) m_pool.setCompositionMode(look.mode, once);
        if (look.equation != BlendEquation::Add) m_pool.setBlendEquation(look.equation, once);
        if (look.program >= 0) {
            PainterShaderProgram* program = m_programs[size_t(look.program)].get();
            DrawPool::Action callback = look.shift >= 0.f ? shiftCallback(program, look.shift) : nullptr;
            m_pool.setShaderProgram(program, once, callback);
            if (!once) m_callback = callback;
        }
        if (once) return;
        switch (look.transform) {
        case 1: m_pool.translate(look.x, look.y); break;
        case 2: m_pool.rotate(look.x, look.y, look.angle); break;
        case 3: m_pool.rotate(look.angle); break;
        case 4: m_pool.scale(look.factor); break;
        default: break;
        }
    }

    Pool& m_pool;
    const std::vector<PainterShaderProgramPtr>& m_programs;
    DrawPool::Action m_callback;
};

// The pool under test: the calling thread's current pool of g_drawPool, drawing the scenes' textures, the texts
// and widgets kept from step to step.
class FastPool
{
public:
    FastPool(const Resources& resources, Objects& objects)
        : m_resources(resources)
        , m_objects(objects)
    {
    }

    // Brings the widgets of the nodes up to what the nodes say, as scripts change widgets between recordings: a
    // property is set only when it changes.
    void updateWidgets(const std::vector<Node>& nodes)
    {
        for (const Node& node : nodes) {
            updateWidgets(node.children);
            if (node.kind != Kind::Widget) continue;
            UIWidgetPtr& widget = m_objects.widgets[node.id];
            if (!widget) {
                g_fonts.setDefaultWidgetFont(m_resources.font);
                widget = std::make_shared<UIWidget>();
            }
            if (widget->getRect() != node.rect) widget->setRect(node.rect);
            if (widget->getBackgroundColor() != node.background) widget->setBackgroundColor(node.background);
            if (widget->getColor() != node.color) widget->setColor(node.color);
            if (widget->getTextAlign() != Fw::AlignmentFlag(node.align)) widget->setTextAlign(Fw::AlignmentFlag(node.align));
            if (widget->getFontScale() != node.fontScale) widget->setFontScale(node.fontScale);
            if (widget->getText() != node.text) widget->setText(node.text);
            if (widget->getBackgroundDrawOrder() != node.backgroundOrder) widget->setBackgroundDrawOrder(node.backgroundOrder);
            if (widget->getTextDrawOrder() != node.textOrder) widget->setTextDrawOrder(node.textOrder);
        }
    }

    float getOpacity() const { return pool().getOpacity(); }
    Rect getClipRect() const { return pool().getClipRect(); }
    CompositionMode getCompositionMode() const { return pool().getCompositionMode(); }
    BlendEquation getBlendEquation() const { return pool().getBlendEquation(); }
    PainterShaderProgram* getShaderProgram() const { return pool().getShaderProgram(); }
    void setOpacity(float opacity, bool once) { pool().setOpacity(opacity, once); }
    void setClipRect(const Rect& clip, bool once) { pool().setClipRect(clip, once); }
    void setCompositionMode(CompositionMode mode, bool once) { pool().setCompositionMode(mode, once); }
    void setBlendEquation(BlendEquation equation, bool once) { pool().setBlendEquation(equation, once); }
    void setShaderProgram(PainterShaderProgram* program, bool once, const DrawPool::Action& callback) { pool().setShaderProgram(program, once, callback); }
    void pushTransformMatrix() { pool().pushTransformMatrix(); }
    void popTransformMatrix() { pool().popTransformMatrix(); }
    void translate(float x, float y) { pool().translate(x, y); }
    void rotate(float x, float y, float angle) { pool().rotate(x, y, angle); }
    void rotate(float angle) { pool().rotate(angle); }
    void scale(float factor) { pool().scale(factor); }
    void setDrawOrder(DrawOrder order) { pool().setDrawOrder(order); }
    void resetDrawOrder() { pool().resetDrawOrder(); }
    void bindFrameBuffer(const Size& size, const Color& color) { pool().bindFrameBuffer(size, color); }
    void releaseFrameBuffer(const Rect& dest, uint8_t flags) { pool().releaseFrameBuffer(dest, flags); }

    void draw(const Node& node)
    {
        const TexturePtr& texture = m_resources.textures[size_t(node.texture)];
        switch (node.kind) {
        case Kind::Fill: g_drawPool.addFilledRect(node.rect, node.color); break;
        case Kind::Image: g_drawPool.addTexturedRect(node.rect, texture, node.src, node.color); break;
        case Kind::Repeated: g_drawPool.addTexturedRepeatedRect(node.rect, texture, node.src, node.color); break;
        case Kind::UpsideDown: g_drawPool.addUpsideDownTexturedRect(node.rect, texture, node.src, node.color); break;
        case Kind::Triangle: g_drawPool.addFilledTriangle(node.a, node.b, node.c, node.color); break;
        case Kind::Bounds: g_drawPool.addBoundingRect(node.rect, node.color, node.width); break;
        case Kind::Action: pool().addAction(nodeAction(node)); break;
        case Kind::Hole:
            pool().addStateAction([] { glDisable(GL_BLEND); });
            g_drawPool.addFilledRect(node.rect, Color::alpha);
            pool().markCleared(node.rect);
            pool().addStateAction([] { glEnable(GL_BLEND); });
            break;
        case Kind::Text: {
            std::unique_ptr<CachedText>& text = m_objects.texts[node.id];
            if (!text) {
                text = std::make_unique<CachedText>();
                text->setFont(m_resources.font);
            }
            text->setText(node.text);
            text->setAlign(Fw::AlignmentFlag(node.align));
            text->draw(node.rect, node.color);
            break;
        }
        case Kind::Widget:
            if (const UIWidgetPtr& widget = m_objects.widgets[node.id]) widget->draw(widget->getRect(), DrawPoolType::FOREGROUND);
            break;
        case Kind::Flush: pool().flush(); break;
        default: break;
        }
    }

private:
    static DrawPool& pool() { return *g_drawPool.getCurrentPool(); }

    const Resources& m_resources;
    Objects& m_objects;
};

// A drawing state as a pool keeps it, applied whole to the painter.
struct PlainState
{
    Matrix3 transform = DEFAULT_MATRIX3;
    float opacity {1.f};
    CompositionMode mode {CompositionMode::Normal};
    BlendEquation equation {BlendEquation::Add};
    Rect clip;
    PainterShaderProgram* program {nullptr};
    DrawPool::Action callback;
    Color color {Color::white};

    void apply() const
    {
        g_painter->setColor(color);
        g_painter->setOpacity(opacity);
        g_painter->setCompositionMode(mode);
        g_painter->setBlendEquation(equation);
        g_painter->setClipRect(clip);
        g_painter->setShaderProgram(program);
        g_painter->setTransformMatrix(transform);
        if (callback) callback();
    }
};

// One thing the plain pool draws: a draw with its whole state and its own coordinates, an action, or the bind or the
// release of a temporary framebuffer.
struct PlainObject
{
    enum class Step : uint8_t
    {
        Draw,
        Action, // drawn in the pool's state when it was recorded
        StateAction,
        Bind,
        Release // draws the framebuffer back in the state around it
    };
    Step step {Step::Draw};
    PlainState state;
    const Texture* texture {nullptr};
    CoordsBuffer coords;
    DrawPool::Action action;
    Size size;
    Rect dest;
    uint8_t flags {0};
    size_t frame {0}; // the temporary framebuffer's nesting index
    uint64_t frameCount {0}; // binds recorded before a draw inside a temporary framebuffer; 0 outside
};

Matrix3 translation(float x, float y)
{
    return Matrix3 {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, x, y, 1.f};
}

Matrix3 rotation(float angle)
{
    return Matrix3 {std::cos(angle), std::sin(angle), 0.f, -std::sin(angle), std::cos(angle), 0.f, 0.f, 0.f, 1.f};
}

// The plain drawing of one pool's scene, from the nodes alone: the state rules of the pools (state stack, draws of
// one state, transforms, scales, temporary framebuffers, draw orders, flushes, actions), every draw an object of its
// own drawn in turn through the painter, with no merging, joining, seams, hashes, culling or kept images. Only the
// pools that group draws keep each state where it was first drawn, which their draws are meant to do. Its
// textures, font, atlas and temporary framebuffers are its own.
class PlainPool
{
public:
    PlainPool(DrawPoolType type, const Resources& resources, TextureAtlas* atlas, std::vector<FrameBufferPtr>& frames)
        : m_type(type)
        , m_grouped(type == DrawPoolType::CREATURE_INFORMATION || type == DrawPoolType::FOREGROUND_MAP)
        , m_resources(resources)
        , m_atlas(atlas)
        , m_frames(frames)
    {
    }

    float getOpacity() const { return state().opacity; }
    Rect getClipRect() const { return state().clip; }
    CompositionMode getCompositionMode() const { return state().mode; }
    BlendEquation getBlendEquation() const { return state().equation; }
    PainterShaderProgram* getShaderProgram() const { return state().program; }

    // A value set for one draw comes back after the next draw, recorded or not; an action is no draw.
    void setOpacity(float opacity, bool once)
    {
        if (keep(ONCE_OPACITY, once)) m_saved.opacity = state().opacity;
        state().opacity = opacity;
    }
    void setClipRect(const Rect& clip, bool once)
    {
        if (keep(ONCE_CLIP, once)) m_saved.clip = state().clip;
        state().clip = clip;
    }
    void setCompositionMode(CompositionMode mode, bool once)
    {
        if (keep(ONCE_MODE, once)) m_saved.mode = state().mode;
        state().mode = mode;
    }
    void setBlendEquation(BlendEquation equation, bool once)
    {
        if (keep(ONCE_EQUATION, once)) m_saved.equation = state().equation;
        state().equation = equation;
    }
    void setShaderProgram(PainterShaderProgram* program, bool once, const DrawPool::Action& callback)
    {
        if (keep(ONCE_PROGRAM, once)) {
            m_saved.program = state().program;
            m_saved.callback = state().callback;
        }
        state().program = program;
        state().callback = program ? callback : nullptr;
    }

    void pushTransformMatrix() { m_transforms.push_back(state().transform); }
    void popTransformMatrix()
    {
        state().transform = m_transforms.back();
        m_transforms.pop_back();
    }
    void translate(float x, float y) { state().transform = state().transform * translation(x, y); }
    void rotate(float x, float y, float angle) { state().transform = state().transform * translation(-x, -y) * rotation(angle) * translation(x, y); }
    void rotate(float angle) { state().transform = state().transform * rotation(angle); }
    // A pure scale, whatever was set before; the same factor twice does nothing.
    void scale(float factor)
    {
        if (factor == m_lastScale) return;
        m_lastScale = factor;
        state().transform = Matrix3 {factor, 0.f, 0.f, 0.f, factor, 0.f, 0.f, 0.f, 1.f};
    }
    void setDrawOrder(DrawOrder order) { m_order = order; }
    void resetDrawOrder() { m_order = DrawOrder::FIRST; }

    // What is drawn up to the release goes into the framebuffer, in a state of its own; the bind, those draws and
    // the release go together to the order list in use at the bind.
    void bindFrameBuffer(const Size& size, const Color& color)
    {
        if (color != Color::white) state().color = color;
        ++m_frameCount;
        ++m_stateIndex;
        state() = PlainState {};
        Scope& scope = m_scopes.emplace_back();
        scope.outer = std::exchange(m_lists, {});
        scope.order = m_order;
        scope.bind = make(PlainObject::Step::Bind);
        scope.bind->size = size;
        scope.bind->frame = m_scopes.size() - 1;
    }
    void releaseFrameBuffer(const Rect& dest, uint8_t flags)
    {
        if (m_scopes.empty()) return;
        --m_stateIndex;
        Scope scope = std::move(m_scopes.back());
        m_scopes.pop_back();
        PlainObject* release = make(PlainObject::Step::Release);
        release->state = state();
        release->dest = dest;
        release->flags = flags;
        release->frame = m_scopes.size();
        const Lists inner = std::exchange(m_lists, std::move(scope.outer));
        std::vector<PlainObject*>& list = m_lists[size_t(scope.order)];
        list.push_back(scope.bind);
        for (const auto& drawn : inner)
            list.insert(list.end(), drawn.begin(), drawn.end());
        list.push_back(release);
    }

    void draw(const Node& node)
    {
        const Texture* texture = m_resources.textures[size_t(node.texture)].get();
        switch (node.kind) {
        case Kind::Fill: fill(node.rect, node.color); break;
        case Kind::Image:
            if (!textured(node.rect, node.src)) break;
            add(node.color, texture, node.src, [&](CoordsBuffer& coords, const Rect& src) { coords.addRect(node.rect, src); });
            break;
        case Kind::Repeated:
            if (!textured(node.rect, node.src)) break;
            add(node.color, texture, node.src, [&](CoordsBuffer& coords, const Rect& src) { coords.addRepeatedRects(node.rect, src); });
            break;
        case Kind::UpsideDown:
            if (!textured(node.rect, node.src)) break;
            add(node.color, texture, node.src, [&](CoordsBuffer& coords, const Rect& src) {
                // The destination's top and bottom exchanged, the source as it is.
                const Rect& d = node.rect;
                const float l = float(d.left()), t = float(d.top()), r = float(d.right() + 1), b = float(d.bottom() + 1);
                const float sl = float(src.left()), st = float(src.top()), sr = float(src.right() + 1), sb = float(src.bottom() + 1);
                const float corners[6][4] = {{l, b, sl, st}, {r, b, sr, st}, {l, t, sl, sb}, {l, t, sl, sb}, {r, b, sr, st}, {r, t, sr, sb}};
                for (const auto& corner : corners) {
                    coords.addVertex(corner[0], corner[1]);
                    coords.addTextureCoord(corner[2], corner[3]);
                }
            });
            break;
        case Kind::Triangle:
            if (node.a == node.b || node.a == node.c || node.b == node.c) {
                restoreOnce();
                break;
            }
            add(node.color, nullptr, Rect(), [&](CoordsBuffer& coords, const Rect&) {
                for (const Point& p : {node.a, node.b, node.c})
                    coords.addVertex(float(p.x), float(p.y));
            });
            break;
        case Kind::Bounds:
            if (!node.rect.isValid() || node.width == 0) {
                restoreOnce();
                break;
            }
            add(node.color, nullptr, Rect(), [&](CoordsBuffer& coords, const Rect&) { coords.addBoudingRect(node.rect, node.width); });
            break;
        case Kind::Action: addAction(PlainObject::Step::Action, nodeAction(node)); break;
        case Kind::Hole:
            addAction(PlainObject::Step::StateAction, [] { glDisable(GL_BLEND); });
            fill(node.rect, Color::alpha);
            addAction(PlainObject::Step::StateAction, [] { glEnable(GL_BLEND); });
            break;
        case Kind::Text: text(node.text, Fw::AlignmentFlag(node.align), node.rect, node.color); break;
        case Kind::Widget: widget(node); break;
        case Kind::Flush: flush(); break;
        default: break;
        }
    }

    // Everything recorded, in the order it is drawn.
    std::vector<PlainObject*> objects() const
    {
        std::vector<PlainObject*> all = m_flushed;
        for (const auto& list : m_lists)
            all.insert(all.end(), list.begin(), list.end());
        return all;
    }

    // Draws the objects onto the bound target, one by one.
    void execute() const
    {
        for (const PlainObject* object : objects()) {
            switch (object->step) {
            case PlainObject::Step::Draw:
                object->state.apply();
                if (object->texture)
                    g_painter->setTexture(object->texture->getId(), object->texture->getTextureMatrixId());
                else
                    g_painter->setTexture(0, 0);
                g_painter->drawCoords(object->coords);
                break;
            case PlainObject::Step::Action:
                object->state.apply();
                g_painter->setTexture(0, 0);
                object->action();
                break;
            case PlainObject::Step::StateAction: object->action(); break;
            case PlainObject::Step::Bind: {
                PlainState {}.apply();
                g_painter->setTexture(0, 0);
                const FrameBufferPtr& framebuffer = frameBuffer(object->frame);
                framebuffer->resize(object->size);
                framebuffer->bind();
                break;
            }
            case PlainObject::Step::Release: {
                const FrameBufferPtr& framebuffer = frameBuffer(object->frame);
                framebuffer->release();
                object->state.apply();
                g_painter->setTexture(0, 0);
                framebuffer->prepare(object->dest, Rect(Point(0, 0), framebuffer->getSize()), Color::alpha, object->flags);
                framebuffer->draw();
                break;
            }
            }
        }
    }

private:
    using Lists = std::array<std::vector<PlainObject*>, size_t(DrawOrder::LAST)>;
    struct Scope
    {
        Lists outer;
        DrawOrder order {DrawOrder::FIRST};
        PlainObject* bind {nullptr};
    };
    enum : uint8_t
    {
        ONCE_OPACITY = 1,
        ONCE_CLIP = 2,
        ONCE_PROGRAM = 4,
        ONCE_MODE = 8,
        ONCE_EQUATION = 16
    };

    PlainState& state() { return m_states[m_stateIndex]; }
    const PlainState& state() const { return m_states[m_stateIndex]; }

    bool keep(uint8_t flag, bool once)
    {
        if (!once || (m_once & flag)) return false;
        m_once |= flag;
        return true;
    }
    // Into the state current now, which may be another than the one the values were set on.
    void restoreOnce()
    {
        PlainState& current = state();
        if (m_once & ONCE_OPACITY) current.opacity = m_saved.opacity;
        if (m_once & ONCE_CLIP) current.clip = m_saved.clip;
        if (m_once & ONCE_PROGRAM) {
            current.program = m_saved.program;
            current.callback = m_saved.callback;
        }
        if (m_once & ONCE_MODE) current.mode = m_saved.mode;
        if (m_once & ONCE_EQUATION) current.equation = m_saved.equation;
        m_once = 0;
    }

    PlainObject* make(PlainObject::Step step)
    {
        PlainObject& object = m_store.emplace_back();
        object.step = step;
        return &object;
    }

    bool textured(const Rect& dest, const Rect& src)
    {
        if (dest.isValid() && src.isValid()) return true;
        restoreOnce();
        return false;
    }

    void fill(const Rect& rect, const Color& color)
    {
        if (!rect.isValid()) {
            restoreOnce();
            return;
        }
        add(color, nullptr, Rect(), [&](CoordsBuffer& coords, const Rect&) { coords.addRect(rect); });
    }

    // One draw: a texture placed in the pool's atlas is drawn from there, its source moved to its place.
    template<typename Fill> void add(const Color& color, const Texture* texture, const Rect& src, const Fill& fillCoords)
    {
        Rect source = src;
        if (texture && m_atlas) {
            const AtlasRegion* region = texture->getAtlasRegion(m_atlas->getType());
            if (region && region->isReady() && region->atlasTexture) {
                texture = region->atlasTexture;
                if (source.isValid()) source.translate(region->x, region->y);
            }
        }
        PlainObject drawn;
        drawn.state = state();
        drawn.state.color = color;
        drawn.texture = texture;
        drawn.frameCount = m_scopes.empty() ? 0 : m_frameCount;
        fillCoords(drawn.coords, source);
        if (m_grouped) {
            for (PlainObject* object : m_groups) {
                if (sameState(*object, drawn)) {
                    object->coords.append(drawn.coords);
                    restoreOnce();
                    return;
                }
            }
        }
        PlainObject* object = make(PlainObject::Step::Draw);
        *object = std::move(drawn);
        m_lists[size_t(m_order)].push_back(object);
        if (m_grouped) m_groups.push_back(object);
        restoreOnce();
    }

    // Grouped pools: draws of one state share the object of its first draw (its program's values come with the
    // program in these scenes).
    static bool sameState(const PlainObject& a, const PlainObject& b)
    {
        const PlainState& s = a.state;
        const PlainState& t = b.state;
        const auto opacity = [](float value) { return value < 1.f ? value : 1.f; };
        const auto clip = [](const Rect& rect) { return rect.isValid() ? rect : Rect(); };
        return a.frameCount == b.frameCount && s.equation == t.equation && s.mode == t.mode && opacity(s.opacity) == opacity(t.opacity)
            && clip(s.clip) == clip(t.clip) && s.program == t.program && s.transform == t.transform && s.color.rgba() == t.color.rgba()
            && a.texture == b.texture;
    }

    void addAction(PlainObject::Step step, DrawPool::Action action)
    {
        PlainObject* object = make(step);
        object->state = state();
        object->action = std::move(action);
        m_lists[size_t(m_type == DrawPoolType::MAP ? DrawOrder::THIRD : DrawOrder::FIRST)].push_back(object);
    }

    void flush()
    {
        // What is drawn into a temporary framebuffer goes with it.
        if (!m_scopes.empty()) return;
        m_groups.clear();
        for (auto& list : m_lists) {
            m_flushed.insert(m_flushed.end(), list.begin(), list.end());
            list.clear();
        }
    }

    // As a text of its own quads draws itself.
    void text(const std::string& text, Fw::AlignmentFlag align, const Rect& rect, const Color& color)
    {
        const BitmapFontPtr& font = m_resources.font;
        std::vector<Point> positions;
        Size size;
        font->calculateGlyphsPositions(text, align, positions, &size);
        CoordsBuffer glyphs;
        for (const auto& [dest, src] : font->getDrawTextCoords(text, size, align, rect, positions))
            glyphs.addRect(dest, src);
        if (glyphs.isEmpty()) {
            restoreOnce();
            return;
        }
        font->getTexture()->create();
        add(color, font->getTexture().get(), Rect(), [&](CoordsBuffer& coords, const Rect&) { coords.append(glyphs); });
    }

    // As a widget of a background and a text draws itself: the background in its draw order; the text in its own,
    // laid out in the widget's rectangle divided by the font scale and drawn under the pool's scale by it.
    void widget(const Node& node)
    {
        if (node.background.aF() > 0.003f) {
            setDrawOrder(DrawOrder(node.backgroundOrder));
            fill(node.rect, node.background);
            resetDrawOrder();
        }
        if (node.text.empty() || node.color.aF() == 0.f || !(node.fontScale > 0.f)) return;
        Rect rect = node.rect;
        if (node.fontScale != 1.f) {
            const float keep = 1.f - 1.f / node.fontScale;
            const auto scaled = [keep](int c) { return int(std::clamp(float(c) - float(c) * keep, -1e9f, 1e9f)); };
            rect = Rect(Point(scaled(rect.left()), scaled(rect.top())), Point(scaled(rect.right()), scaled(rect.bottom())));
        }
        scale(node.fontScale);
        setDrawOrder(DrawOrder(node.textOrder));
        text(node.text, Fw::AlignmentFlag(node.align), rect, node.color);
        resetDrawOrder();
        scale(1.f);
    }

    const FrameBufferPtr& frameBuffer(size_t index) const
    {
        while (m_frames.size() <= index) {
            m_frames.push_back(std::make_shared<FrameBuffer>());
            m_frames.back()->setSmooth(false);
        }
        return m_frames[index];
    }

    DrawPoolType m_type;
    bool m_grouped;
    const Resources& m_resources;
    TextureAtlas* m_atlas;
    std::vector<FrameBufferPtr>& m_frames;
    std::array<PlainState, DrawPool::STATE_COUNT> m_states;
    size_t m_stateIndex {0};
    uint8_t m_once {0};
    PlainState m_saved;
    std::vector<Matrix3> m_transforms;
    float m_lastScale {1.f};
    DrawOrder m_order {DrawOrder::FIRST};
    uint64_t m_frameCount {0};
    std::vector<Scope> m_scopes;
    Lists m_lists;
    std::vector<PlainObject*> m_flushed;
    std::vector<PlainObject*> m_groups;
    std::deque<PlainObject> m_store;
};

// Random scenes and random changes to them.
class SceneMaker
{
public:
    SceneMaker(std::mt19937& rng, const Resources& resources)
        : m_rng(rng)
        , m_resources(resources)
    {
        // A program comes with one uniform callback in a scenario (or always none): draws of one state share the
        // callback of the first of them once merged.
        for (size_t program = 0; program < m_shifts.size(); ++program)
            m_shifts[program] = int(program) == UNIFORM_PROGRAM || chance(0.3) ? float(number(0, 8)) / 8.f : -1.f;
    }

    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_rng); }
    template<typename T> const T& pick(const std::vector<T>& values) { return values[size_t(number(0, int(values.size()) - 1))]; }

    // Top-level nodes within area; frames nest up to depth. The foreground has holes and widgets.
    std::vector<Node> scene(const Size& area, int count, int depth, bool foreground)
    {
        std::vector<Node> nodes;
        for (int i = 0; i < count; ++i)
            nodes.push_back(node(area, depth, foreground));
        return nodes;
    }

    Node node(const Size& area, int depth, bool foreground)
    {
        const int roll = number(0, 99);
        if (roll < 12 && depth > 0) return frame(area, depth, foreground);
        if (roll < 22) return group(area, depth, foreground);
        if (roll < 28) return stack(area);
        if (foreground && roll < 31) {
            Node hole;
            hole.kind = Kind::Hole;
            hole.rect = rect(area);
            return hole;
        }
        if (foreground && roll < 43) return widget(area);
        return leaf(area);
    }

    Node leaf(const Size& area)
    {
        Node node;
        static const std::vector<Kind> kinds {Kind::Fill, Kind::Fill, Kind::Image, Kind::Image, Kind::Image, Kind::Repeated, Kind::UpsideDown,
            Kind::Triangle, Kind::Bounds, Kind::Text, Kind::Text};
        node.kind = chance(0.05) ? Kind::Action : pick(kinds);
        node.id = ++m_lastId;
        // Taken from the id, not from the random numbers: the scenes of every seed stay what they were.
        if (node.id % 19 == 7) node.kind = Kind::Flush;
        node.rect = rect(area);
        node.color = color();
        node.texture = number(0, int(m_resources.textures.size()) - 1);
        node.src = source(node.texture);
        node.a = point(area);
        node.b = point(area);
        node.c = point(area);
        node.width = uint16_t(number(1, 3));
        node.ownState = node.id % 2 == 0;
        node.text = text();
        node.align = alignment();
        if (chance(0.15)) node.order = DrawOrder(number(1, 4));
        if (chance(0.1)) node.repeat = 2;
        if (chance(0.25)) {
            node.once = true;
            node.look = look(area, textured(node.kind), false);
        }
        return node;
    }

    Node widget(const Size& area)
    {
        Node node;
        node.kind = Kind::Widget;
        node.id = ++m_lastId;
        // Anywhere in the area, the far half too.
        node.rect = Rect(number(-4, area.width() - 4), number(-4, area.height() - 4), number(8, 40), number(6, 24));
        node.background = chance(0.7) ? color() : Color::alpha;
        node.color = chance(0.6) ? Color::white : color();
        node.text = text();
        node.align = alignment();
        node.fontScale = fontScale();
        if (chance(0.3)) node.backgroundOrder = uint8_t(number(0, 2));
        if (chance(0.3)) node.textOrder = uint8_t(number(0, 2));
        if (chance(0.1)) node.repeat = 2;
        return node;
    }

    // Draws of two states in turn, each over the one before it: one joined to an earlier draw of its state would go
    // under the draw of the other state that it covers.
    Node stack(const Size& area)
    {
        Node node;
        node.kind = Kind::Group;
        const Rect around = rect(area);
        std::vector<Color> opaque {Color::red, Color::green, Color::blue, Color::yellow, Color::white};
        Node states[2];
        for (Node& state : states) {
            state.kind = chance(0.5) ? Kind::Fill : Kind::Image;
            // Each its own colour: the states differ and so do their pixels.
            state.color = pick(opaque);
            opaque.erase(std::find(opaque.begin(), opaque.end(), state.color));
            state.texture = number(1, 2);
            state.src = source(state.texture);
        }
        for (int i = 0, count = number(3, 6); i < count; ++i) {
            Node draw = states[i % 2];
            draw.id = ++m_lastId;
            draw.rect = Rect(around.left() + number(-3, 3), around.top() + number(-3, 3), std::max(2, around.width() + number(-2, 2)),
                std::max(2, around.height() + number(-2, 2)));
            node.children.push_back(draw);
        }
        return node;
    }

    Node group(const Size& area, int depth, bool foreground)
    {
        Node node;
        node.kind = Kind::Group;
        node.look = look(area, false, true);
        node.children = scene(area, number(1, 4), depth, false);
        if (foreground && chance(0.3)) node.children.push_back(widget(area));
        return node;
    }

    Node frame(const Size& area, int depth, bool foreground)
    {
        Node node;
        node.kind = Kind::Frame;
        node.size = Size(number(4, 20), number(4, 20));
        node.rect = chance(0.7) ? Rect(point(area), node.size) : rect(area);
        node.bindColor = chance(0.6) ? Color::white : color();
        node.flags = uint8_t(chance(0.7) ? 0 : number(1, 2));
        node.look = look(area, true, true);
        node.children = scene(node.size, number(1, 4), depth - 1, false);
        if (foreground && chance(0.2)) node.children.push_back(widget(node.size));
        if (chance(0.3)) clipAsInside(node);
        return node;
    }

    // The frame is drawn back, near the area's corner, under the clip that its last draw used inside it: a fill of
    // that clip.
    void clipAsInside(Node& frame)
    {
        const Rect clip(number(0, 3), number(0, 3), number(4, 12), number(4, 12));
        frame.size = Size(std::max(frame.size.width(), clip.right() + 1), std::max(frame.size.height(), clip.bottom() + 1));
        frame.rect = Rect(Point(number(0, 3), number(0, 3)), frame.size);
        frame.look.clip = clip;
        Node last = leaf(frame.size);
        last.kind = Kind::Fill;
        last.rect = clip;
        last.color = pick(std::vector<Color> {Color::red, Color::green, Color::blue, Color::yellow});
        last.order = DrawOrder::FIRST;
        last.repeat = 1;
        last.once = true;
        last.look = Look {};
        last.look.clip = clip;
        frame.children.push_back(last);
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
            look.shift = m_shifts[size_t(look.program)];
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
    std::string change(std::vector<Node>& scene, const Size& area, bool foreground)
    {
        std::vector<std::pair<std::vector<Node>*, size_t>> places;
        collect(scene, places);
        std::vector<Node>& kept = m_kept[&scene];
        if (!kept.empty() && chance(0.3)) {
            std::vector<Node>* list = places.empty() ? &scene : places[size_t(number(0, int(places.size()) - 1))].first;
            list->insert(list->begin() + number(0, int(list->size())), kept.back());
            kept.pop_back();
            return "a removed node put back";
        }
        if (places.empty() || chance(0.1)) {
            scene.insert(scene.begin() + number(0, int(scene.size())), node(area, 1, foreground));
            return "a node added";
        }
        auto [list, index] = places[size_t(number(0, int(places.size()) - 1))];
        Node& node = (*list)[index];
        switch (number(0, 17)) {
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
        case 11:
            if (list->size() > 1) {
                kept.push_back(node);
                list->erase(list->begin() + long(index));
                return "a node removed, to be put back";
            }
            return "nothing";
        case 12: return orderChange(node);
        case 13:
        case 14: {
            if (node.kind == Kind::Widget && chance(0.5)) {
                node.fontScale = fontScale();
                return "a font scale";
            }
            // Mostly a text's or a widget's: the same quads drawn again.
            std::vector<Node*> texts;
            for (auto [other, at] : places)
                if ((*other)[at].kind == Kind::Text || (*other)[at].kind == Kind::Widget) texts.push_back(&(*other)[at]);
            Node& repeated = texts.empty() || chance(0.2) ? node : *texts[size_t(number(0, int(texts.size()) - 1))];
            repeated.repeat = 3 - repeated.repeat;
            return "a draw repeated or no longer";
        }
        case 15: node.text = text(); return "a text";
        case 16: node.align = alignment(); return "an alignment";
        default:
            if (node.kind == Kind::Frame) {
                clipAsInside(node);
                return "a frame drawn back under the clip used inside it";
            }
            if (index + 1 < list->size()) std::swap((*list)[index], (*list)[index + 1]);
            return "an order";
        }
    }

    // Nothing else changes: the same draws in other order lists.
    std::string orderChange(Node& node)
    {
        if (node.kind == Kind::Widget) {
            (chance(0.5) ? node.backgroundOrder : node.textOrder) = uint8_t(number(0, 2));
            return "a widget's draw order";
        }
        if (node.kind == Kind::Hole || node.kind == Kind::Flush || node.kind == Kind::Group || node.kind == Kind::Frame) return "nothing";
        node.order = DrawOrder(number(0, 4));
        return "a draw order";
    }

    // One change that leaves every draw as it was and changes only how they cover one another: a draw order, a
    // draw repeated or no longer, a node removed to be put back, or put back.
    std::string coverChange(std::vector<Node>& scene)
    {
        std::vector<Node>& kept = m_kept[&scene];
        if (!kept.empty() && chance(0.3)) {
            scene.insert(scene.begin() + number(0, int(scene.size())), kept.back());
            kept.pop_back();
            return "a removed node put back";
        }
        const size_t index = size_t(number(0, int(scene.size()) - 1));
        Node& node = scene[index];
        switch (number(0, 2)) {
        case 0: return orderChange(node);
        case 1: node.repeat = 3 - node.repeat; return "a draw repeated or no longer";
        default:
            if (scene.size() < 2) return "nothing";
            kept.push_back(node);
            scene.erase(scene.begin() + long(index));
            return "a node removed, to be put back";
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

    std::string text() { return pick(std::vector<std::string> {"Wg", "A b", "Tij\nHa", "MMMM", "x.y", "Q", "lorem ipsum", ""}); }
    int alignment() { return pick(std::vector<int> {Fw::AlignCenter, Fw::AlignTopLeft, Fw::AlignBottomRight, Fw::AlignTopRight}); }
    float fontScale() { return pick(std::vector<float> {1.f, 1.f, 0.5f, 0.3f, 0.75f, 1.5f, 2.f}); }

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
    std::array<float, 3> m_shifts {};
    int m_lastId {0};
    // Nodes removed to be put back, per scene.
    std::map<const std::vector<Node>*, std::vector<Node>> m_kept;
};

ImagePtr patternImage(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    auto image = std::make_shared<Image>(Size(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->setPixel(x, y, Color(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() % 3 == 0 ? 255 : rng())));
    return image;
}

TexturePtr patternTexture(int w, int h, uint32_t seed, bool atlas, bool smooth)
{
    auto texture = std::make_shared<Texture>(patternImage(w, h, seed));
    if (atlas) texture->allowAtlasCache();
    if (smooth) texture->setSmooth(true);
    return texture;
}

// The pixels of the changing texture after so many changes, and the frames of the animated one.
uint32_t changingSeed(int version)
{
    return version == 0 ? 1 : 100 + uint32_t(version);
}
constexpr int ANIMATION_FRAMES = 2;
uint32_t frameSeed(int frame)
{
    return 200 + uint32_t(frame);
}

using Pixels = std::vector<uint8_t>;

constexpr std::array<DrawPoolType, 4> POOLS {DrawPoolType::MAP, DrawPoolType::CREATURE_INFORMATION, DrawPoolType::LIGHT, DrawPoolType::FOREGROUND};

// Where the map pool's image is shown and what its hooks set, and the HUD scale of the foreground.
struct Placement
{
    Size size {40, 32};
    Rect dest {4, 4, 40, 32};
    Rect src {0, 0, 40, 32};
    Color clear {Color::alpha};
    bool hooks {false};
    int program {-1};
    float opacity {1.f};
    float hud {1.f};

    bool operator==(const Placement&) const = default;
};

// The pools' scenes and where they are shown: what one step records, and the pool hidden after it (none: -1).
struct Scenes
{
    std::array<std::vector<Node>, 5> nodes;
    Placement placement;
    int hidden {-1};

    Size foregroundSize() const { return Size(int(float(WINDOW_WIDTH) / placement.hud), int(float(WINDOW_HEIGHT) / placement.hud)); }
};

// The plain side of one step: its textures (the changing one with the pixels and the animated one with the frame
// that the step draws); the same as its recording saw them but with the changing texture's first pixels; a font,
// atlases and temporary framebuffers.
struct Plain
{
    Resources resources;
    Resources asRecorded;
    int version {0};
    int frame {0};
    std::unique_ptr<TextureAtlas> mapAtlas;
    std::unique_ptr<TextureAtlas> foregroundAtlas;
    std::vector<FrameBufferPtr> frames;

    // A pool's scene, drawn onto the bound target.
    void draw(DrawPoolType type, const std::vector<Node>& nodes, bool recorded = false)
    {
        TextureAtlas* atlas = type == DrawPoolType::MAP ? mapAtlas.get() : type == DrawPoolType::LIGHT ? nullptr : foregroundAtlas.get();
        const Resources& drawn = recorded ? asRecorded : resources;
        PlainPool pool(type, drawn, atlas, frames);
        SceneWalker<PlainPool>(pool, drawn.programs).record(nodes);
        pool.execute();
    }
};

// When the image of a framebuffer pool was last drawn, from the plain side alone: it is drawn again when what its
// recording shows at a fixed time with fixed pixels changes, after the pool was hidden, when the foreground's refresh
// delay has run and when the animation moved on since the last recording of a scene that draws it; it may be when
// the map's refresh delay has run (it is when no pixels or frame changed since), when its scene or placement changed
// or when the animation moved on (which asks the foreground to redraw); it is not when nothing of these happened,
// whatever pixels changed in place.
struct ImageDrawn
{
    using Placed = std::tuple<Size, Rect, Rect, Color>;
    bool known {false};
    std::vector<uint8_t> atFixedTime;
    std::vector<Node> nodes;
    Placed placed;
    // The step whose textures it was drawn with, and the time.
    std::shared_ptr<Plain> plain;
    int64_t millis {0};
};

// What happened around a step's recording that decides whether the images are drawn again.
struct StepEvents
{
    bool delayRun {false};
    int wasHidden {-1};
    bool movedBeforeRecording {false}; // the animation, since the last recording
    bool animationMoved {false}; // since the last recording, before this step's drawing
};

// When the animated texture moves on and when the changing texture's pixels change, in a step.
enum class When : uint8_t
{
    Never,
    BeforeRecording,
    BeforeDrawing // after the recording, before the frame is drawn
};

struct StepPlan
{
    When animation {When::Never};
    When pixels {When::Never};
};

// Whether the animation moved on between the recording of the step before and this step's recording, and whether
// it moved on since that recording at all.
bool movedBeforeRecording(const std::vector<StepPlan>& plan, int step)
{
    return plan[size_t(step)].animation == When::BeforeRecording || (step > 0 && plan[size_t(step) - 1].animation == When::BeforeDrawing);
}
bool animationMoved(const std::vector<StepPlan>& plan, int step)
{
    return movedBeforeRecording(plan, step) || plan[size_t(step)].animation == When::BeforeDrawing;
}

// Whether the nodes draw the animated texture (whether it shows or not).
bool drawsAnimated(const std::vector<Node>& nodes)
{
    return std::any_of(nodes.begin(), nodes.end(), [](const Node& node) {
        const bool textured = node.kind == Kind::Image || node.kind == Kind::Repeated || node.kind == Kind::UpsideDown;
        return (textured && node.texture == ANIMATED) || drawsAnimated(node.children);
    });
}

// Around the map pool's image as its placement says: a program, an opacity, the program's uniform.
std::pair<DrawPool::Action, DrawPool::Action> mapHooks(const Placement& map)
{
    if (!map.hooks) return {};
    return {[program = map.program >= 0 ? g_shaders.getShader(PROGRAM_NAMES[map.program]).get() : nullptr, opacity = map.opacity] {
                g_painter->setShaderProgram(program);
                g_painter->setOpacity(opacity);
                // As the map view sets its program's uniforms.
                if (program) shiftCallback(program, 0.625f)();
            },
        [] {
            g_painter->setShaderProgram(nullptr);
            g_painter->setOpacity(1.f);
        }};
}

class RedrawDifferentialTest : public ::testing::Test
{
protected:
    static constexpr int W = WINDOW_WIDTH;
    static constexpr int H = WINDOW_HEIGHT;

    void SetUp() override
    {
        g_resources.init("redraw_differential");
        ASSERT_TRUE(g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu"));
        g_fonts.init();
        g_ui.init();
        g_shaders.init();
        m_programs = {makeProgram("off-centre", OFF_CENTRE_FRAGMENT), makeProgram("timed", TIMED_FRAGMENT), makeProgram("uniform", UNIFORM_FRAGMENT)};
        for (const PainterShaderProgramPtr& program : m_programs)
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

    // The scenes' textures and a font, all new: they are in no atlas. The fast side's animated texture shows its first
    // frame; the plain side's has the frame given and the changing texture the pixels of that many changes.
    Resources makeResources(bool fast, int frame = 0, int version = 0) const
    {
        Resources resources;
        resources.textures = {patternTexture(8, 8, changingSeed(version), false, false), patternTexture(6, 10, 2, true, false),
            patternTexture(16, 16, 3, true, false), patternTexture(5, 5, 4, false, true)};
        if (fast) {
            std::vector<ImagePtr> frames;
            for (int i = 0; i < ANIMATION_FRAMES; ++i)
                frames.push_back(patternImage(8, 8, frameSeed(i)));
            // Delays of 0: every update after the first moves on one frame.
            const auto animated = std::make_shared<AnimatedTexture>(Size(8, 8), frames, std::vector<uint16_t>(ANIMATION_FRAMES, 0), 0);
            animated->create();
            animated->update();
            resources.textures.push_back(animated);
        } else {
            resources.textures.push_back(patternTexture(8, 8, frameSeed(frame), false, false));
        }
        resources.programs = m_programs;
        resources.font = TTFLoader::load("DejaVuSans.ttf", 9);
        EXPECT_TRUE(resources.font);
        return resources;
    }

    // Places the textures in the atlases, in their order. Both sides do so before they draw: their layers are then
    // laid out alike, and a texture sampled between two of its texels (stretched or transformed), or off its texels
    // by a program, takes the same neighbour in both, which an atlas and a texture of its own need not.
    static void placeInAtlases(const Resources& resources, const std::array<TextureAtlas*, 2>& atlases)
    {
        for (TextureAtlas* atlas : atlases) {
            if (!atlas) continue;
            for (const TexturePtr& texture : resources.textures) {
                texture->create();
                if (texture->canCacheInAtlas() && atlas->canAdd(texture) && !texture->getAtlasRegion(atlas->getType())) atlas->addTexture(texture);
            }
            atlas->flush();
        }
    }

    // A new manager (its pools, their images, the atlases), new textures, texts and widgets and a black window: each
    // scenario on its own. The plan of the animation and the pixel changes comes from the seed; the plain side's
    // textures of every step are made now: a texture made counts as a change of texture pixels, after which the fast
    // side draws every list, an unchanged one too.
    std::vector<StepPlan> restart(int steps, uint32_t seed)
    {
        m_objects = Objects {};
        m_resources = Resources {};
        m_plainSteps.clear();
        g_drawPool.terminate();
        g_mainDispatcher.poll();
        g_drawPool.init(0);
        m_resources = makeResources(true);
        placeInAtlases(m_resources, {g_drawPool.get(DrawPoolType::MAP)->getAtlas().get(), g_drawPool.get(DrawPoolType::FOREGROUND)->getAtlas().get()});

        std::vector<StepPlan> plan(static_cast<size_t>(steps));
        std::mt19937 rng(seed * 7919u + 17u);
        const auto when = [&rng](double p) {
            if (!std::bernoulli_distribution(p)(rng)) return When::Never;
            return std::bernoulli_distribution(0.5)(rng) ? When::BeforeRecording : When::BeforeDrawing;
        };
        int frame = 0;
        int version = 0;
        for (int step = 0; step < steps; ++step) {
            if (step > 0) plan[size_t(step)] = {when(0.5), when(0.15)};
            const When animation = plan[size_t(step)].animation;
            const int recordedFrame = (frame + (animation == When::BeforeRecording)) % ANIMATION_FRAMES;
            frame = (frame + (animation != When::Never)) % ANIMATION_FRAMES;
            version += plan[size_t(step)].pixels != When::Never;
            const auto plain = std::make_shared<Plain>();
            plain->resources = makeResources(false, frame, version);
            plain->asRecorded = plain->resources;
            plain->asRecorded.textures[CHANGING] = patternTexture(8, 8, changingSeed(0), false, false);
            plain->asRecorded.textures[ANIMATED] = patternTexture(8, 8, frameSeed(recordedFrame), false, false);
            plain->version = version;
            plain->frame = frame;
            m_plainSteps.push_back(plain);
        }
        m_nextPlain = 0;
        m_version = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        g_painter->resetState();
        g_painter->refreshState();
        return plan;
    }

    // What the render thread does of the plan at the given moment of a step; what it did, for the history.
    std::string carryOut(const StepPlan& plan, When now)
    {
        std::string done;
        const char* moment = now == When::BeforeRecording ? " before the recording" : " between the recording and the drawing";
        if (plan.animation == now) {
            std::static_pointer_cast<AnimatedTexture>(m_resources.textures[ANIMATED])->update();
            done += std::string(", the animation moved on") + moment;
        }
        if (plan.pixels == now) {
            // Both ways of changing pixels in place, in turn.
            const ImagePtr image = patternImage(8, 8, changingSeed(++m_version));
            const TexturePtr& texture = m_resources.textures[CHANGING];
            if (m_version % 2 == 0)
                texture->uploadPixels(image);
            else
                texture->updatePixels(image->getPixelData());
            done += std::string(", pixels changed in place") + moment;
        }
        return done;
    }

    void TearDown() override
    {
        m_objects = Objects {};
        m_resources = Resources {};
        m_plainSteps.clear();
        m_programs.clear();
        g_drawPool.terminate();
        g_shaders.terminate();
        g_ui.terminate();
        g_fonts.terminate();
        g_resources.terminate();
        g_configs.applyPublicConfig("[graphics]\nmapAtlasSize=0\nforegroundAtlasSize=2048\n", "test");
        g_painter->resetState();
        g_painter->refreshState();
        g_mainDispatcher.poll();
        g_dispatcher.poll();
    }

    // Records every pool of the manager. An unchanged list of a framebuffer pool is published again when its refresh
    // delay has run.
    void recordAll(const Scenes& scenes, bool delayRun)
    {
        const Placement& map = scenes.placement;
        DrawPool* mapPool = g_drawPool.get(DrawPoolType::MAP);
        mapPool->setFramebuffer(map.size);
        auto [before, after] = mapHooks(map);
        mapPool->onBeforeDraw(std::move(before));
        mapPool->onAfterDraw(std::move(after));
        FastPool fast(m_resources, m_objects);
        fast.updateWidgets(scenes.nodes[size_t(DrawPoolType::FOREGROUND)]);
        for (const DrawPoolType type : POOLS) {
            DrawPool* pool = g_drawPool.get(type);
            pool->getRefreshTimer().restart(delayRun ? 1000 : 0);
            const auto draw = [this, &fast, &scenes, type] { SceneWalker<FastPool>(fast, m_programs).record(scenes.nodes[size_t(type)]); };
            if (type == DrawPoolType::MAP)
                g_drawPool.preDraw(type, draw, nullptr, map.dest, map.src, map.clear);
            else if (pool->hasFrameBuffer())
                g_drawPool.preDraw(type, draw, nullptr, Rect(0, 0, W, H), Rect(), Color::alpha);
            else
                g_drawPool.preDraw(type, draw, nullptr, Rect(), Rect());
        }
    }

    // The fast frame onto the kept window: the window's pixels.
    Pixels fastFrame()
    {
        g_drawPool.skipUnchangedFrames();
        g_drawPool.draw(true);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        Pixels fast = readPixels(0, 0, W, H);
        // Kept aside for the next fast frame: the plain one is drawn on the window too (a software driver samples
        // the same draw on the window and on a framebuffer object a little differently at texel edges).
        copy(0, m_kept->getFramebufferId());
        return fast;
    }

    // The plain frame: the window's pixels. The images were drawn when the scenes say; the pool hidden after this
    // step's recording is not shown.
    Pixels plainFrame(const Scenes& scenes, const StepEvents& events, std::array<ImageDrawn, 5>& drawn, const Pixels& fast)
    {
        Pixels plain;
        std::array<bool, 5> showing {};
        for (const DrawPoolType type : POOLS)
            showing[size_t(type)] = scenes.hidden != int(type);
        const int64_t now = g_clock.millis();

        const std::shared_ptr<Plain> step = m_plainSteps.at(m_nextPlain++);
        // As the manager makes its atlases.
        const uint16_t maxSide = g_configs.getMaxAtlasSize();
        step->mapAtlas = std::make_unique<TextureAtlas>(Fw::MapAtlas, int16_t(g_configs.getMapAtlasSize()), false, maxSide);
        step->foregroundAtlas = std::make_unique<TextureAtlas>(Fw::ForegroundAtlas, int16_t(g_configs.getForegroundAtlasSize()), true, maxSide);
        placeInAtlases(step->resources, {step->mapAtlas.get(), step->foregroundAtlas.get()});
        placeInAtlases(step->asRecorded, {step->mapAtlas.get(), step->foregroundAtlas.get()});

        // The drawings each image may show: this step's when what it shows changed, the last one when nothing
        // changed; either when the content hash may see a change or not.
        struct Drawing
        {
            std::shared_ptr<Plain> plain;
            int64_t millis;
        };
        std::array<std::vector<Drawing>, 2> candidates;
        const std::array<DrawPoolType, 2> images {DrawPoolType::MAP, DrawPoolType::FOREGROUND};
        for (size_t i = 0; i < images.size(); ++i) {
            const DrawPoolType type = images[i];
            ImageDrawn& image = drawn[size_t(type)];
            const Drawing current {step, now};
            const Drawing last = image.plain ? Drawing {image.plain, image.millis} : current;
            if (scenes.hidden == int(type)) {
                candidates[i] = {last};
                continue;
            }
            // A time at which the program reading the clock keeps every colour channel.
            g_clock.setMillis(1351);
            Pixels atFixedTime = drawImage(*step, scenes, type, true);
            const auto placed = placedAs(scenes, type);
            // The foreground is published again when its delay has run, and then drawn unless it would draw what
            // its image shows; a recording that draws the animated texture is published when the animation moved
            // on since the last one, and drawn with the frame that shows.
            const bool foregroundDelayRun = type == DrawPoolType::FOREGROUND && events.delayRun;
            const bool animationRecorded = events.movedBeforeRecording && drawsAnimated(scenes.nodes[size_t(type)]);
            if (!image.known || events.wasHidden == int(type) || atFixedTime != image.atFixedTime || foregroundDelayRun || animationRecorded)
                candidates[i] = {current};
            else if (events.delayRun && image.plain->version == step->version && image.plain->frame == step->frame)
                candidates[i] = {current};
            else if (events.delayRun || events.animationMoved || image.plain->frame != step->frame || scenes.nodes[size_t(type)] != image.nodes
                || placed != image.placed)
                candidates[i] = {current, last};
            else
                candidates[i] = {last};
            image.known = true;
            image.atFixedTime = std::move(atFixedTime);
            image.nodes = scenes.nodes[size_t(type)];
            image.placed = placed;
        }
        for (const Drawing& map : candidates[0]) {
            for (const Drawing& foreground : candidates[1]) {
                for (size_t i = 0; i < images.size(); ++i) {
                    const Drawing& drawing = i == 0 ? map : foreground;
                    g_clock.setMillis(drawing.millis);
                    drawImage(*drawing.plain, scenes, images[i]);
                }
                g_clock.setMillis(now);
                compose(*step, scenes, showing);
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                plain = readPixels(0, 0, W, H);
                drawn[size_t(DrawPoolType::MAP)].plain = map.plain;
                drawn[size_t(DrawPoolType::MAP)].millis = map.millis;
                drawn[size_t(DrawPoolType::FOREGROUND)].plain = foreground.plain;
                drawn[size_t(DrawPoolType::FOREGROUND)].millis = foreground.millis;
                if (plain == fast) break;
            }
            if (plain == fast) break;
        }
        m_plainSteps[m_nextPlain - 1].reset();
        g_mainDispatcher.poll();

        copy(m_kept->getFramebufferId(), 0);
        g_painter->resetState();
        g_painter->refreshState();
        return plain;
    }

    // The colour the image is cleared with: the map's as its placement says, none for the foreground.
    static Color imageClear(const Scenes& scenes, DrawPoolType type)
    {
        return type == DrawPoolType::MAP ? scenes.placement.clear : Color::alpha;
    }

    // What of the placement the image depends on: the map's size, where it is shown and its clear colour; the
    // foreground's size.
    static ImageDrawn::Placed placedAs(const Scenes& scenes, DrawPoolType type)
    {
        const Placement& map = scenes.placement;
        if (type == DrawPoolType::MAP) return {map.size, map.dest, map.src, map.clear};
        return {scenes.foregroundSize(), Rect(), Rect(), Color::alpha};
    }

    // A framebuffer pool's scene drawn whole into its plain image, cleared first as its framebuffer is: the image's
    // pixels.
    Pixels drawImage(Plain& step, const Scenes& scenes, DrawPoolType type, bool asRecorded = false)
    {
        const FrameBufferPtr& image = m_images[size_t(type)];
        image->resize(type == DrawPoolType::MAP ? scenes.placement.size : scenes.foregroundSize());
        image->bind();
        const Color clear = imageClear(scenes, type);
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
        step.draw(type, scenes.nodes[size_t(type)], asRecorded);
        Pixels pixels = readPixels(0, 0, image->getSize().width(), image->getSize().height());
        image->release();
        return pixels;
    }

    static void copy(uint32_t from, uint32_t to)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // The frame on a cleared window: the map's image where its placement shows it, with its hooks around it and
    // without blending; the foreground's image over the whole window, both sampled linearly; the other pools' scenes
    // straight onto it. Only the pools the fast side shows.
    void compose(Plain& step, const Scenes& scenes, const std::array<bool, 5>& showing)
    {
        g_painter->resetState();
        g_painter->clear(Color::black);
        for (const DrawPoolType type : POOLS) {
            if (!showing[size_t(type)]) continue;
            g_painter->resetState();
            if (type != DrawPoolType::MAP && type != DrawPoolType::FOREGROUND) {
                step.draw(type, scenes.nodes[size_t(type)]);
                continue;
            }
            const bool map = type == DrawPoolType::MAP;
            const auto [before, after] = map ? mapHooks(scenes.placement) : std::pair<DrawPool::Action, DrawPool::Action> {};
            if (before) before();
            if (map) glDisable(GL_BLEND);
            g_painter->setCompositionMode(CompositionMode::Normal);
            g_painter->setTexture(m_images[size_t(type)]->getTexture());
            const Rect dest = map ? scenes.placement.dest : Rect(0, 0, W, H);
            const Rect src = map ? scenes.placement.src : Rect(Point(0, 0), scenes.foregroundSize());
            g_painter->drawCoords(imageQuad(dest, src, 0), Painter::TriangleStrip);
            if (map) glEnable(GL_BLEND);
            if (after) after();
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

    std::vector<PainterShaderProgramPtr> m_programs;
    Resources m_resources;
    Objects m_objects;
    // The plain side's textures and fonts, one set per step, kept while an image shows what they drew.
    std::vector<std::shared_ptr<Plain>> m_plainSteps;
    size_t m_nextPlain {0};
    int m_version {0};
    FrameBufferPtr m_kept;
    std::array<FrameBufferPtr, 5> m_images;
};

// Random scenes in every pool, changed a little at each step (or not at all), with the animation moving on and
// pixels changing in place now and then, drawn by the pool manager onto a kept screen and plainly: the same pixels
// after every step.
TEST_F(RedrawDifferentialTest, ChangedScenesDrawTheSamePixelsAsThePlainDrawing)
{
    constexpr uint32_t SCENARIOS = 24;
    constexpr int STEPS = 24;
    static const char* const PLACEMENTS[] = {"the map moves", "the map is stretched", "a part of the map is shown", "the map's clear colour",
        "the map's hooks", "the HUD scale"};
    for (uint32_t seed = 1; seed <= SCENARIOS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<StepPlan> plan = restart(STEPS, seed);
        std::mt19937 rng(seed);
        SceneMaker maker(rng, m_resources);
        Scenes scenes;
        Placement& placement = scenes.placement;
        placement.hud = maker.pick(std::vector<float> {1.f, 1.f, 0.5f, 2.f});
        scenes.nodes[size_t(DrawPoolType::MAP)] = maker.scene(placement.size, maker.number(3, 10), 2, false);
        scenes.nodes[size_t(DrawPoolType::CREATURE_INFORMATION)] = maker.scene(Size(W, H), maker.number(0, 4), 1, false);
        scenes.nodes[size_t(DrawPoolType::LIGHT)] = maker.scene(Size(W, H), maker.number(0, 4), 1, false);
        scenes.nodes[size_t(DrawPoolType::FOREGROUND)] = maker.scene(scenes.foregroundSize(), maker.number(3, 12), 2, true);
        g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(scenes.foregroundSize());
        std::array<ImageDrawn, 5> drawn {};

        std::string history = "the first frame";
        for (int step = 0; step < STEPS; ++step) {
            // The clock moves on: a program reading it draws other pixels.
            g_clock.setMillis(1'000'000 + int64_t(seed) * 10'000 + step * 40);
            if (step > 0) {
                const int changes = maker.chance(0.25) ? 0 : maker.number(1, 3);
                history = changes == 0 ? "no change" : "";
                for (int i = 0; i < changes; ++i) {
                    const DrawPoolType type = POOLS[size_t(maker.number(0, 3))];
                    const Size area = type == DrawPoolType::MAP ? placement.size : type == DrawPoolType::FOREGROUND ? scenes.foregroundSize() : Size(W, H);
                    history += std::string(i ? ", " : "") + "pool " + std::to_string(int(type)) + ": "
                        + maker.change(scenes.nodes[size_t(type)], area, type == DrawPoolType::FOREGROUND);
                }
                if (maker.chance(0.15)) {
                    const int change = maker.number(0, 5);
                    history += std::string(", ") + PLACEMENTS[change];
                    switch (change) {
                    case 0: placement.dest = Rect(Point(maker.number(0, 20), maker.number(0, 12)), placement.size); break;
                    case 1: placement.dest = Rect(0, 0, W, H); break;
                    case 2:
                        placement.src = Rect(maker.number(0, 8), maker.number(0, 8), 24, 16);
                        placement.dest = Rect(10, 10, 24, 16);
                        break;
                    // A colour that shows on the black window every other step.
                    case 3: placement.clear = maker.chance(0.5) ? Color::alpha : step % 2 == 0 ? Color::black : Color(0, 0, 96); break;
                    case 4:
                        placement.hooks = maker.chance(0.7);
                        placement.program = maker.chance(0.5) ? maker.number(0, 2) : -1;
                        placement.opacity = maker.chance(0.5) ? 1.f : 0.5f;
                        break;
                    default:
                        // As the window's resize gives the foreground its size.
                        placement.hud = maker.pick(std::vector<float> {1.f, 0.5f, 2.f});
                        g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(scenes.foregroundSize());
                    }
                }
            }
            const bool delayRun = maker.chance(0.5);
            history += carryOut(plan[size_t(step)], When::BeforeRecording);
            recordAll(scenes, delayRun);
            if (delayRun) history += ", unchanged lists published again";
            history += carryOut(plan[size_t(step)], When::BeforeDrawing);
            const int wasHidden = std::exchange(scenes.hidden, -1);
            if (maker.chance(0.06)) {
                scenes.hidden = int(POOLS[size_t(maker.number(0, 2))]);
                g_drawPool.get(DrawPoolType(scenes.hidden))->hide();
                history += ", a pool hidden";
            }
            const Pixels fast = fastFrame();
            const Pixels plain = plainFrame(scenes, StepEvents {delayRun, wasHidden, movedBeforeRecording(plan, step), animationMoved(plan, step)}, drawn, fast);
            const std::string differs = difference(fast, plain);
            ASSERT_TRUE(differs.empty()) << "step " << step << " after " << history << ": " << differs;
        }
    }
}

// Overlapping draws in the map pool and the foreground, each step changing only how they cover one another (a draw
// order, a repeat, a node removed or put back) or nothing, with the animation moving on and pixels changing in place
// now and then: the same pixels as the plain drawing. Each pool has an action of no hash besides; the foreground's
// draws in a colour of the clock, so that an image kept or skipped when it had to be drawn anew shows.
TEST_F(RedrawDifferentialTest, ChangesOfCoverAloneDrawTheSamePixelsAsThePlainDrawing)
{
    constexpr uint32_t SCENARIOS = 12;
    constexpr int STEPS = 16;
    for (uint32_t seed = 1; seed <= SCENARIOS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<StepPlan> plan = restart(STEPS, seed);
        std::mt19937 rng(seed);
        SceneMaker maker(rng, m_resources);
        Scenes scenes;
        scenes.nodes[size_t(DrawPoolType::MAP)] = maker.scene(scenes.placement.size, maker.number(4, 8), 0, false);
        scenes.nodes[size_t(DrawPoolType::FOREGROUND)] = maker.scene(scenes.foregroundSize(), maker.number(4, 10), 0, true);
        for (const DrawPoolType type : {DrawPoolType::MAP, DrawPoolType::FOREGROUND}) {
            Node action = maker.leaf(type == DrawPoolType::MAP ? scenes.placement.size : scenes.foregroundSize());
            action.kind = Kind::Action;
            if (type == DrawPoolType::FOREGROUND) {
                action.timed = true;
                action.ownState = true;
            }
            std::vector<Node>& nodes = scenes.nodes[size_t(type)];
            nodes.insert(nodes.begin() + maker.number(0, int(nodes.size())), action);
        }
        g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(scenes.foregroundSize());
        std::array<ImageDrawn, 5> drawn {};
        for (int step = 0; step < STEPS; ++step) {
            g_clock.setMillis(2'000'000 + int64_t(seed) * 10'000 + step * 40);
            std::string history = "the first frame";
            if (step > 0) {
                const DrawPoolType type = maker.chance(0.5) ? DrawPoolType::MAP : DrawPoolType::FOREGROUND;
                history = maker.chance(0.2) ? "no change" : "pool " + std::to_string(int(type)) + ": " + maker.coverChange(scenes.nodes[size_t(type)]);
            }
            const bool delayRun = maker.chance(0.5);
            history += carryOut(plan[size_t(step)], When::BeforeRecording);
            recordAll(scenes, delayRun);
            if (delayRun) history += ", unchanged lists published again";
            history += carryOut(plan[size_t(step)], When::BeforeDrawing);
            const Pixels fast = fastFrame();
            const Pixels plain = plainFrame(scenes, StepEvents {delayRun, -1, movedBeforeRecording(plan, step), animationMoved(plan, step)}, drawn, fast);
            const std::string differs = difference(fast, plain);
            ASSERT_TRUE(differs.empty()) << "step " << step << " after " << history << ": " << differs;
        }
    }
}

} // namespace
