// Draw pools: recording a frame of 10,000 textured sprites (against one memcpy of the vertex bytes it writes), and the
// render side's draw of that frame (against a bare loop of glDrawArrays over the same buffers). The render
// benchmarks need a display: run under scripts/with-display.sh.

#include <benchmark/benchmark.h>

#include "benchsummary.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <random>
#include <vector>

#include "render/drawpoolmanager.h"
#include "render/graphics.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/paintershaderprogram.h"
#include "render/texture.h"
#include "runtime/eventdispatcher.h"
#include "runtime/stats.h"

namespace {

constexpr int SPRITES = 10000;
constexpr int SPRITE_SIDE = 16;
constexpr int SHEET_SIDE = 256;
constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 480;

struct Sprite
{
    Rect dest;
    Rect src;
};

const std::vector<Sprite>& sprites()
{
    static const std::vector<Sprite> list = [] {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> x(0, WINDOW_WIDTH - SPRITE_SIDE);
        std::uniform_int_distribution<int> y(0, WINDOW_HEIGHT - SPRITE_SIDE);
        std::uniform_int_distribution<int> cell(0, SHEET_SIDE / SPRITE_SIDE - 1);
        std::vector<Sprite> result;
        for (int i = 0; i < SPRITES; ++i)
            result.push_back({Rect(x(rng), y(rng), SPRITE_SIDE, SPRITE_SIDE),
                Rect(cell(rng) * SPRITE_SIDE, cell(rng) * SPRITE_SIDE, SPRITE_SIDE, SPRITE_SIDE)});
        return result;
    }();
    return list;
}

TexturePtr& sheet()
{
    static TexturePtr texture;
    return texture;
}

bool g_glReady = false;

void recordFrame(DrawPoolType type)
{
    g_drawPool.preDraw(
        type,
        [] {
            const TexturePtr& texture = sheet();
            for (const Sprite& sprite : sprites())
                g_drawPool.addTexturedRect(sprite.dest, texture, sprite.src);
        },
        nullptr, Rect(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT), Rect());
}

// The baseline of a recording: one copy of the bytes it writes, the frame's vertices and texture coordinates.
void BM_CopySpriteVertices(benchmark::State& state)
{
    const size_t bytes = size_t(SPRITES) * 12 * sizeof(float) * 2;
    std::vector<char> from(bytes, 1);
    std::vector<char> to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SPRITES);
}

// Argument: the pool (2 light: plain batching and the published list's fingerprint; 0 map: with content hashing).
void BM_RecordSprites(benchmark::State& state)
{
    const auto type = DrawPoolType(state.range(0));
    recordFrame(type);
    g_drawPool.get(type)->takeFrame();
    for (auto _ : state) {
        recordFrame(type);
        g_drawPool.get(type)->takeFrame();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * SPRITES);
}

// The pool's published list drawn with nothing but GL calls: the painter's textured program (left bound, with
// its uniforms, by the pool's draw), every batch's six-vertex triangles in one array buffer and one glDrawArrays
// per batch. With upload, the buffer is filled again first, as a new list would be.
void drawBare(bool upload)
{
    static GLuint buffer = 0;
    static std::vector<float> floats;
    static std::vector<std::pair<GLint, GLsizei>> ranges;
    const DrawPool* pool = g_drawPool.get(DrawPoolType::LIGHT);
    if (buffer == 0) glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    if (upload || ranges.empty()) {
        floats.clear();
        ranges.clear();
        for (const DrawPool::DrawObject& object : pool->getDrawingObjects()) {
            if (!object.coords) continue;
            ranges.emplace_back(GLint(floats.size() / 4), GLsizei(object.coords->getVertexCount()));
            const FloatArray& vertices = object.coords->getVertices();
            const FloatArray& textureCoords = object.coords->getTextureCoords();
            for (size_t v = 0; v < vertices.size(); v += 2)
                floats.insert(floats.end(), {vertices[v], vertices[v + 1], textureCoords[v], textureCoords[v + 1]});
        }
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(floats.size() * sizeof(float)), floats.data(), GL_STREAM_DRAW);
    }
    glUseProgram(GLuint(g_painter->getTexturedProgram()->getProgramId()));
    glEnableVertexAttribArray(PainterShaderProgram::VERTEX_ATTR);
    glEnableVertexAttribArray(PainterShaderProgram::TEXCOORD_ATTR);
    glVertexAttribPointer(PainterShaderProgram::VERTEX_ATTR, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glVertexAttribPointer(PainterShaderProgram::TEXCOORD_ATTR, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<const void*>(2 * sizeof(float)));
    for (const auto& [first, count] : ranges)
        glDrawArrays(GL_TRIANGLES, first, count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glFinish();
}

void drawPool()
{
    g_drawPool.draw();
    glFinish();
}

// Arguments: 0 the pool's draw, 1 the bare GL loop; then 0 the same list drawn again, 1 a new list each frame
// (recorded outside the timing).
void BM_DrawSprites(benchmark::State& state)
{
    if (!g_glReady) {
        state.SkipWithError("no display");
        return;
    }
    recordFrame(DrawPoolType::LIGHT);
    drawPool(); // takes the list; pools without framebuffer draw it again every frame
    const bool bare = state.range(0) == 1;
    const bool newList = state.range(1) == 1;
    if (bare) drawBare(true);
    for (auto _ : state) {
        if (newList && !bare) {
            state.PauseTiming();
            recordFrame(DrawPoolType::LIGHT);
            state.ResumeTiming();
        }
        bare ? drawBare(newList) : drawPool();
    }
    state.counters["draw_calls"] = double(g_stats.getDrawCalls());
    state.SetItemsProcessed(int64_t(state.iterations()) * SPRITES);
}

BENCHMARK(BM_CopySpriteVertices)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecordSprites)->Arg(int(DrawPoolType::LIGHT))->Arg(int(DrawPoolType::MAP))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawSprites)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMicrosecond)->UseRealTime();

// Prints the recordings against the copy of their vertex bytes (CPU time) and the pool's draw against the bare GL
// loop (real time), ours / baseline, from the summary rows (medians with repetitions).
class RatioReporter : public benchsummary::Rows
{
public:
    void Finalize() override
    {
        Rows::Finalize();
        const Run* copy = find("BM_CopySpriteVertices");
        for (const auto& [type, label] : {std::pair {DrawPoolType::LIGHT, "light"}, std::pair {DrawPoolType::MAP, "map"}}) {
            const Run* record = find("BM_RecordSprites/" + std::to_string(int(type)));
            if (record && copy && copy->GetAdjustedCPUTime() > 0)
                std::printf("\nRecord %d sprites (%s pool) / memcpy of their vertex bytes: %.2f us / %.2f us  ratio %.2f\n", SPRITES,
                            label, record->GetAdjustedCPUTime(), copy->GetAdjustedCPUTime(),
                            record->GetAdjustedCPUTime() / copy->GetAdjustedCPUTime());
        }
        for (const char* list : {"0", "1"}) {
            const Run* pool = find(std::string("BM_DrawSprites/0/") + list);
            const Run* bare = find(std::string("BM_DrawSprites/1/") + list);
            if (pool && bare && bare->GetAdjustedRealTime() > 0)
                std::printf("\nDraw of %d sprites (%s), pool / bare GL loop: %.2f us / %.2f us  ratio %.2f\n", SPRITES,
                            *list == '0' ? "same list" : "new list", pool->GetAdjustedRealTime(), bare->GetAdjustedRealTime(),
                            pool->GetAdjustedRealTime() / bare->GetAdjustedRealTime());
        }
    }
};

// A hidden window with a compatibility context; false without a display.
bool initGl(SDL_Window*& window, SDL_GLContext& context)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("drawpool bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, WINDOW_WIDTH, WINDOW_HEIGHT,
        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return false;
    context = SDL_GL_CreateContext(window);
    if (!context) return false;
    SDL_GL_MakeCurrent(window, context);
    SDL_GL_SetSwapInterval(0);
    g_graphics.init();
    g_graphics.resize(Size(WINDOW_WIDTH, WINDOW_HEIGHT));
    return g_graphics.isLoaded();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    g_dispatcher.init();
    g_mainDispatcher.init();
    setenv("SDL_VIDEODRIVER", "x11", 0);
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    g_glReady = initGl(window, context);

    auto image = std::make_shared<Image>(Size(SHEET_SIDE, SHEET_SIDE));
    for (int y = 0; y < SHEET_SIDE; ++y)
        for (int x = 0; x < SHEET_SIDE; ++x)
            image->setPixel(x, y, Color(uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255));
    sheet() = std::make_shared<Texture>(image);
    if (g_glReady) sheet()->create();

    g_drawPool.init(0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    g_drawPool.terminate();
    sheet().reset();

    if (g_glReady) {
        g_mainDispatcher.poll();
        g_graphics.terminate();
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
    g_mainDispatcher.shutdown();
    g_dispatcher.shutdown();
    benchmark::Shutdown();
    return 0;
}
