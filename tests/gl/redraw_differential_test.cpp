// The draw pools' fast paths against the plain drawing they stand for, over random scenes and random changes.
// Fast: the pools of the test live through every step of a scenario and the pool manager draws them onto a kept
// screen: it keeps the lists and images whose content hash is unchanged, skips the lists that would draw the image
// it holds, draws the rest only where they changed, places textures in the atlases and leaves out glyphs that
// cannot show. Plain: at every step, pools that have never drawn (a manager of their own, with new atlases, new
// textures, a new font, new widgets and texts) record the same scene before any target has a size, so that no
// shortcut leaves anything out; each published list is drawn whole into an image of its own, and the images and
// the lists drawn straight onto the window are composed on a cleared screen. What the plain side shows is worked
// out from the scenes and its own drawings, nothing from the fast side: which pools are hidden, the colour each
// image is cleared with, and the time a program reading the clock was drawn at (now when the plain image at a fixed
// time changed, the delay ran or the pool was hidden; the last such time when nothing changed; either when only
// draws that show no pixel changed). Both must give the same pixels after every step.

#include "glfixture.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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

// Records scene nodes into the calling thread's current pool.
class Recorder
{
public:
    Recorder(const Resources& resources, Objects& objects)
        : m_resources(resources)
        , m_objects(objects)
    {
    }

    void record(const std::vector<Node>& nodes)
    {
        for (const Node& node : nodes)
            record(node);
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
            for (int i = 0; i < node.repeat; ++i) {
                if (node.once) apply(node.look, true);
                if (node.order != DrawOrder::FIRST) pool->setDrawOrder(node.order);
                draw(node);
                pool->resetDrawOrder();
            }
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
            // One that sets the state it draws with, or one that draws in the pool's state when it was recorded.
            pool->addAction([rect = node.rect, color = node.color, ownState = node.ownState, timed = node.timed] {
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
            });
            break;
        case Kind::Hole:
            pool->addStateAction([] { glDisable(GL_BLEND); });
            g_drawPool.addFilledRect(node.rect, Color::alpha);
            pool->markCleared(node.rect);
            pool->addStateAction([] { glEnable(GL_BLEND); });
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
        case Kind::Flush: pool->flush(); break;
        default: break;
        }
    }

    const Resources& m_resources;
    Objects& m_objects;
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
        if (foreground && roll < 25) {
            Node hole;
            hole.kind = Kind::Hole;
            hole.rect = rect(area);
            return hole;
        }
        if (foreground && roll < 37) return widget(area);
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
    int m_lastId {0};
    // Nodes removed to be put back, per scene.
    std::map<const std::vector<Node>*, std::vector<Node>> m_kept;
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

// When the image of a framebuffer pool was last drawn, from the plain side alone: it is drawn again when what it
// shows at a fixed time changes, when the refresh delay has run (a program reading the clock is drawn anew then)
// and after the pool was hidden; not when its scene and placement are unchanged.
struct ImageDrawn
{
    using Placed = std::tuple<Size, Rect, Rect, Color>;
    bool known {false};
    std::vector<uint8_t> atFixedTime;
    std::vector<Node> nodes;
    Placed placed;
    int64_t millis {0};
};

// What happened around a step's recording that decides whether the images are drawn again.
struct StepEvents
{
    bool delayRun {false};
    int wasHidden {-1};
};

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

    // Textures of the scenes' patterns and a font, all new: they are in no atlas.
    Resources makeResources() const
    {
        Resources resources;
        resources.textures = {patternTexture(8, 8, 1, false, false), patternTexture(6, 10, 2, true, false), patternTexture(16, 16, 3, true, false),
            patternTexture(5, 5, 4, false, true)};
        resources.programs = m_programs;
        resources.font = TTFLoader::load("DejaVuSans.ttf", 9);
        EXPECT_TRUE(resources.font);
        return resources;
    }

    // Places the textures in the current manager's atlases, in their order. Both sides do so before they draw:
    // their layers are then laid out alike, and a texture sampled between two of its texels (stretched or
    // transformed), or off its texels by a program, takes the same neighbour in both, which an atlas and a texture
    // of its own need not.
    static void placeInAtlases(const Resources& resources)
    {
        for (const DrawPoolType type : {DrawPoolType::MAP, DrawPoolType::FOREGROUND}) {
            const TextureAtlasPtr& atlas = g_drawPool.get(type)->getAtlas();
            if (!atlas) continue;
            for (const TexturePtr& texture : resources.textures) {
                texture->create();
                if (texture->canCacheInAtlas() && atlas->canAdd(texture) && !texture->getAtlasRegion(atlas->getType())) atlas->addTexture(texture);
            }
            atlas->flush();
        }
    }

    // A new manager (its pools, their images, the atlases), new textures, texts and widgets and a black window:
    // each scenario on its own.
    void restart(int steps)
    {
        m_objects = Objects {};
        m_resources = Resources {};
        m_plainResources.clear();
        g_drawPool.terminate();
        g_mainDispatcher.poll();
        g_drawPool.init(0);
        m_resources = makeResources();
        placeInAtlases(m_resources);
        m_plainResources.resize(size_t(steps));
        for (Resources& resources : m_plainResources)
            resources = makeResources();
        m_nextPlain = 0;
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
        m_objects = Objects {};
        m_resources = Resources {};
        m_plainResources.clear();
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

    // Records every pool of the current manager. An unchanged list of a framebuffer pool is published again when
    // its refresh delay has run.
    static void recordAll(const Scenes& scenes, Recorder& recorder, bool delayRun, const std::function<void(DrawPool*)>& atStart = nullptr)
    {
        const Placement& map = scenes.placement;
        DrawPool* mapPool = g_drawPool.get(DrawPoolType::MAP);
        mapPool->setFramebuffer(map.size);
        if (map.hooks) {
            mapPool->onBeforeDraw([program = map.program >= 0 ? g_shaders.getShader(PROGRAM_NAMES[map.program]).get() : nullptr, opacity = map.opacity] {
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
        recorder.updateWidgets(scenes.nodes[size_t(DrawPoolType::FOREGROUND)]);
        for (const DrawPoolType type : POOLS) {
            DrawPool* pool = g_drawPool.get(type);
            pool->getRefreshTimer().restart(delayRun ? 1000 : 0);
            const auto draw = [&recorder, &scenes, &atStart, type] {
                if (atStart) atStart(g_drawPool.getCurrentPool());
                recorder.record(scenes.nodes[size_t(type)]);
            };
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

    // The plain frame, from pools that have never drawn: the window's pixels. The images were drawn when the scenes
    // say; the pool hidden after this step's recording is not shown.
    Pixels plainFrame(const Scenes& scenes, const StepEvents& events, std::array<ImageDrawn, 5>& drawn, const Pixels& fast)
    {
        Pixels plain;
        std::array<bool, 5> showing {};
        for (const DrawPoolType type : POOLS)
            showing[size_t(type)] = scenes.hidden != int(type);
        const int64_t now = g_clock.millis();

        DrawPoolManager fresh;
        fresh.init(0);
        std::swap(g_drawPool, fresh);
        {
            Resources resources = std::move(m_plainResources.at(m_nextPlain++));
            placeInAtlases(resources);
            Objects objects;
            Recorder recorder(resources, objects);
            // Before any target has a size: nothing may be left out for not showing.
            const Size viewport = g_graphics.getViewportSize();
            g_graphics.resize(Size(0, 0));
            recordAll(scenes, recorder, false, [](DrawPool* pool) { EXPECT_FALSE(pool->getShownArea()) << "the plain pools leave out nothing"; });
            g_graphics.resize(viewport);
            g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(scenes.foregroundSize());

            // The times each image may have been drawn at: now when what it shows changed, the time it was last
            // drawn when nothing changed; either when only draws that show no pixel changed (the content hash may
            // count them or not).
            std::array<std::vector<int64_t>, 2> times;
            const std::array<DrawPoolType, 2> images {DrawPoolType::MAP, DrawPoolType::FOREGROUND};
            for (size_t i = 0; i < images.size(); ++i) {
                const DrawPoolType type = images[i];
                ImageDrawn& image = drawn[size_t(type)];
                if (scenes.hidden == int(type)) {
                    times[i] = {image.millis};
                    continue;
                }
                // A time at which the program reading the clock keeps every colour channel.
                g_clock.setMillis(1351);
                Pixels atFixedTime = drawImage(g_drawPool.get(type), imageClear(scenes, type));
                const auto placed = placedAs(scenes, type);
                if (!image.known || events.delayRun || events.wasHidden == int(type) || atFixedTime != image.atFixedTime)
                    times[i] = {now};
                else if (scenes.nodes[size_t(type)] != image.nodes || placed != image.placed)
                    times[i] = {now, image.millis};
                else
                    times[i] = {image.millis};
                image.known = true;
                image.atFixedTime = std::move(atFixedTime);
                image.nodes = scenes.nodes[size_t(type)];
                image.placed = placed;
            }
            for (const int64_t mapTime : times[0]) {
                for (const int64_t foregroundTime : times[1]) {
                    for (size_t i = 0; i < images.size(); ++i) {
                        g_clock.setMillis(i == 0 ? mapTime : foregroundTime);
                        drawImage(g_drawPool.get(images[i]), imageClear(scenes, images[i]));
                    }
                    g_clock.setMillis(now);
                    compose(showing);
                    glBindFramebuffer(GL_FRAMEBUFFER, 0);
                    plain = readPixels(0, 0, W, H);
                    drawn[size_t(DrawPoolType::MAP)].millis = mapTime;
                    drawn[size_t(DrawPoolType::FOREGROUND)].millis = foregroundTime;
                    if (plain == fast) break;
                }
                if (plain == fast) break;
            }
            objects = Objects {};
            resources = Resources {};
        }
        std::swap(g_drawPool, fresh);
        g_mainDispatcher.poll();

        copy(m_kept->getFramebufferId(), 0);
        g_painter->resetState();
        g_painter->refreshState();
        return plain;
    }

    static void execute(DrawPool* pool)
    {
        for (const DrawPool::DrawObject& object : pool->getDrawingObjects()) {
            // Each object's clip is set anew: its scissor is worked out for the target drawn on now, whatever an
            // equal clip set before (on another target) left.
            g_painter->setClipRect(Rect());
            if (object.action) {
                if (object.drawsInItsState()) object.state.execute(pool);
                object.action();
            } else if (object.coords) {
                object.state.execute(pool);
                g_painter->drawCoords(*object.coords);
            }
        }
        if (const TextureAtlasPtr& atlas = pool->getAtlas()) atlas->flush();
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

    // The pool's published list drawn whole into its plain image, cleared first as its framebuffer is: the image's
    // pixels.
    Pixels drawImage(DrawPool* pool, const Color& clear)
    {
        pool->takeFrame();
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

    // The frame on a cleared window: each image where its framebuffer is shown, sampled linearly, with its hooks
    // around it; the other pools' lists straight onto it. Only the pools the fast side shows.
    void compose(const std::array<bool, 5>& showing)
    {
        g_painter->resetState();
        g_painter->clear(Color::black);
        for (const DrawPoolType type : POOLS) {
            DrawPool* pool = g_drawPool.get(type);
            if (!showing[size_t(type)]) continue;
            g_painter->resetState();
            if (!pool->hasFrameBuffer()) {
                pool->takeFrame();
                execute(pool);
                continue;
            }
            const FrameBufferPtr& framebuffer = pool->getFrameBuffer();
            if (!framebuffer->canDraw()) continue;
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

    // One step: the fast frame against the plain one; what differs, none when they agree.
    std::string compareStep(const Scenes& scenes, Recorder& recorder, std::array<ImageDrawn, 5>& drawn, bool delayRun, int wasHidden)
    {
        recordAll(scenes, recorder, delayRun);
        const Pixels fast = fastFrame();
        const Pixels plain = plainFrame(scenes, StepEvents {delayRun, wasHidden}, drawn, fast);
        return difference(fast, plain);
    }

    std::vector<PainterShaderProgramPtr> m_programs;
    Resources m_resources;
    Objects m_objects;
    // The plain side's textures and fonts, one set per step, made before the first fast frame: a texture made
    // counts as a change of texture pixels, after which the fast side draws every list, an unchanged one too.
    std::vector<Resources> m_plainResources;
    size_t m_nextPlain {0};
    FrameBufferPtr m_kept;
    std::array<FrameBufferPtr, 5> m_images;
};

// Random scenes in every pool, changed a little at each step (or not at all), drawn by the pool manager onto a
// kept screen and plainly by pools that have never drawn: the same pixels after every step.
TEST_F(RedrawDifferentialTest, ChangedScenesDrawTheSamePixelsAsPoolsThatNeverDrew)
{
    constexpr uint32_t SCENARIOS = 24;
    constexpr int STEPS = 24;
    static const char* const PLACEMENTS[] = {"the map moves", "the map is stretched", "a part of the map is shown", "the map's clear colour",
        "the map's hooks", "the HUD scale"};
    for (uint32_t seed = 1; seed <= SCENARIOS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        restart(STEPS);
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
        Recorder recorder(m_resources, m_objects);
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
            recordAll(scenes, recorder, delayRun);
            if (delayRun) history += ", unchanged lists published again";
            const int wasHidden = std::exchange(scenes.hidden, -1);
            if (maker.chance(0.06)) {
                scenes.hidden = int(POOLS[size_t(maker.number(0, 2))]);
                g_drawPool.get(DrawPoolType(scenes.hidden))->hide();
                history += ", a pool hidden";
            }
            const Pixels fast = fastFrame();
            const Pixels plain = plainFrame(scenes, StepEvents {delayRun, wasHidden}, drawn, fast);
            const std::string differs = difference(fast, plain);
            ASSERT_TRUE(differs.empty()) << "step " << step << " after " << history << ": " << differs;
        }
    }
}

// Overlapping draws in the map pool and the foreground, each step changing only how they cover one another (a draw
// order, a repeat, a node removed or put back) or nothing: the same pixels as pools that never drew. Each pool has
// an action of no hash besides; the foreground's draws in a colour of the clock, so that an image kept or skipped
// when it had to be drawn anew shows.
TEST_F(RedrawDifferentialTest, ChangesOfCoverAloneDrawTheSamePixelsAsPoolsThatNeverDrew)
{
    constexpr uint32_t SCENARIOS = 12;
    constexpr int STEPS = 16;
    for (uint32_t seed = 1; seed <= SCENARIOS; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        restart(STEPS);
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
        Recorder recorder(m_resources, m_objects);
        std::array<ImageDrawn, 5> drawn {};
        for (int step = 0; step < STEPS; ++step) {
            g_clock.setMillis(2'000'000 + int64_t(seed) * 10'000 + step * 40);
            std::string history = "the first frame";
            if (step > 0) {
                const DrawPoolType type = maker.chance(0.5) ? DrawPoolType::MAP : DrawPoolType::FOREGROUND;
                history = maker.chance(0.2) ? "no change" : "pool " + std::to_string(int(type)) + ": " + maker.coverChange(scenes.nodes[size_t(type)]);
            }
            const bool delayRun = maker.chance(0.5);
            const std::string differs = compareStep(scenes, recorder, drawn, delayRun, -1);
            ASSERT_TRUE(differs.empty()) << "step " << step << " after " << history << (delayRun ? ", unchanged lists published again" : "") << ": "
                                         << differs;
        }
    }
}

} // namespace
