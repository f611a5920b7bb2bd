// Drawing the world: recording a 15x11 view of stacked tiles into the map pool (against adding the same
// number of pre-built textured rectangles), collecting the visible tiles serially and on the pool, the light
// map's pixel update (against a memset of its buffer) and building an outfit's texture (against memcpy blits
// of its sprites). Needs a display for the light texture: run under scripts/with-display.sh.

#include <benchmark/benchmark.h>

#include "benchsummary.h"

#include <functional>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>

#include "assets/spritemanager.h"
#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "map/lightview.h"
#include "map/map.h"
#include "map/mapview.h"
#include "map/tile.h"
#include "render/drawpoolmanager.h"
#include "render/graphics.h"
#include "render/image.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/threadpool.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "support/assetgen.h"
#include "support/subprocess.h"
#include "world/item.h"

using namespace testsupport::assets;

namespace {

// Times steps of drawing a frame on generated assets beside simpler ways to do comparable work,
// and prints the ratios at the end. main() sets up the dispatchers, a hidden GL window, the draw
// pool, the assets and the map, in that order, then runs the benchmarks and tears down. The map
// benchmarks refill the global map for the view they measure, so they do not rely on each other's
// order. Without GL the run goes on, and the light view benchmark reports an error if it has no
// texture.
constexpr int S = 32;
// loadAssets makes this many item types, with ids from 100 up, and fillMap stacks one of each, so
// both follow this constant.
constexpr int ITEMS_PER_TILE = 4;

template<typename F> double secondsPerRound(F&& f, int rounds)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

// A map of `side` x `side` tiles around (1000, 1000, 7), each with a ground and three items.
void fillMap(int side)
{
    g_map.clean();
    // Both ends are included, so an odd side is exact: 21 gives -10 to 10. An even side gets one
    // more row and column.
    const int half = side / 2;
    for (int x = -half; x <= half; ++x) {
        for (int y = -half; y <= half; ++y) {
            const Position position(1000 + x, 1000 + y, 7);
            for (int i = 0; i < ITEMS_PER_TILE; ++i)
                g_map.addThing(Item::create(static_cast<uint16_t>(100 + i)), position);
        }
    }
}

std::shared_ptr<MapView> makeView(int side)
{
    auto view = std::make_shared<MapView>();
    view->setLimitVisibleDimension(false);
    // A side of 15 stands for the 15 x 11 view, which at 32 pixels a tile fills the 480 x 352
    // rectangle below; other sides are square.
    view->setVisibleDimension(Size(side, side == 15 ? 11 : side));
    view->setCameraPosition(Position(1000, 1000, 7));
    view->updateRect(Rect(0, 0, 480, 352));
    return view;
}

// Argument: 0 the map view's recording of a frame, 1 the same number of pre-built rectangles.
void BM_RecordMapFrame(benchmark::State& state)
{
    fillMap(21);
    auto view = makeView(15);
    view->preLoad();
    size_t tiles = 0;
    for (const auto& floor : view->getCachedFloorTiles())
        tiles += floor.tiles.size();
    const auto texture = g_things.getThingType(100, ThingCategoryItem)->getTexture(0);
    std::vector<Rect> rects;
    // Lays the rectangles on 18 columns and 14 rows: number 20 goes to column 2, row 1, at (64,
    // 32). After 252 the pattern starts over, so they overlap in layers as stacked items do.
    for (size_t i = 0; i < tiles * ITEMS_PER_TILE; ++i)
        rects.emplace_back(static_cast<int>(i % 18) * S, static_cast<int>(i / 18 % 14) * S, S, S);

    const auto recordView = [&] {
        g_drawPool.preDraw(DrawPoolType::MAP, [&] { view->drawFloor(); }, nullptr, Rect(0, 0, 480, 352), view->getMapPosInfo().srcRect);
        g_drawPool.get(DrawPoolType::MAP)->takeFrame();
    };
    // Uses the same preDraw rectangles and takeFrame as recordView, so the difference left is the
    // work inside the draw callback.
    const auto recordRects = [&] {
        g_drawPool.preDraw(
            DrawPoolType::MAP,
            [&] {
                for (const Rect& rect : rects)
                    g_drawPool.addTexturedRect(rect, texture, Rect(0, 0, S, S));
            },
            nullptr, Rect(0, 0, 480, 352), view->getMapPosInfo().srcRect);
        g_drawPool.get(DrawPoolType::MAP)->takeFrame();
    };
    const bool rectsOnly = state.range(0) == 1;
    for (auto _ : state)
        rectsOnly ? recordRects() : recordView();
    state.counters["things"] = double(tiles * ITEMS_PER_TILE);
}

// Arguments: the view side, and 1 to collect on the pool (the view's large-view path) or 0 serially.
void BM_CollectVisibleTiles(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    fillMap(side + 4);
    auto view = makeView(side);
    view->preLoad();
    const bool parallel = state.range(1) == 1;
    std::vector<MapView::FloorData> floors(g_gameConfig.getMapMaxZ() + 1u);
    // A grid has width + height - 1 diagonals; one of 18 x 14 would have 31.
    const int diagonals = view->getDrawDimension().width() + view->getDrawDimension().height() - 1;
    const auto serial = [&] {
        for (auto& floor : floors)
            floor.tiles.clear(), floor.shades.clear();
        uint8_t floorMin = 7, floorMax = 7;
        view->collectDiagonals(0, diagonals, floors, floorMin, floorMax, false, 7, nullptr);
    };
    const auto pooled = [&] {
        // The camera stands still between rounds, so each one asks for an update and drops the
        // remembered camera to have the tiles collected anew.
        view->requestVisibleTilesUpdate();
        view->resetLastCamera();
        view->updateVisibleTiles();
    };
    for (auto _ : state)
        parallel ? pooled() : serial();
    state.counters["large_view"] = view->isLargeView() ? 1 : 0;
}

// The light sources of the light benchmarks: 100 lights spread over the grid.
std::vector<std::pair<Point, Light>> lightSources(const Size& size)
{
    std::vector<std::pair<Point, Light>> lights;
    // Positions depend on i and the grid alone, so both light benchmarks get the same list. On the
    // 18 x 14 grid (576 x 448 pixels) light 20 lands at 740 % 576 = 164 and 1060 % 448 = 164, with
    // intensity 2.
    for (int i = 0; i < 100; ++i)
        lights.emplace_back(Point((i * 37) % (size.width() * S), (i * 53) % (size.height() * S)), Light{ static_cast<uint8_t>(2 + i % 5), 215 });
    return lights;
}

Size lightGrid(int side) { return Size(side, side == 18 ? 14 : side); }

// Argument: the grid side (18 means 18 x 14).
void BM_LightUpdatePixels(benchmark::State& state)
{
    const Size size = lightGrid(static_cast<int>(state.range(0)));
    LightView light(Size(-1, -1));
    // Lets queued main-thread work run before the texture is asked for. Without a texture the
    // function returns before the timed loop.
    g_mainDispatcher.poll();
    if (!light.hasTexture()) {
        state.SkipWithError("no display");
        return;
    }
    light.setDark(true);
    light.setGlobalColor(Color(0.1f, 0.1f, 0.1f));
    light.resize(size, S);
    for (const auto& [pos, source] : lightSources(size))
        light.addLightSource(pos, source);
    for (auto _ : state)
        light.updatePixels();
}

// The same light grid computed by a plain loop over plain arrays: the ambient colour, then each light
// over the cells within its reach, the brightest value per channel.
void BM_PlainLightPixels(benchmark::State& state)
{
    const Size size = lightGrid(static_cast<int>(state.range(0)));
    const auto lights = lightSources(size);
    const int width = size.width();
    const int height = size.height();
    const int half = S / 2;
    std::vector<uint8_t> pixels;
    for (auto _ : state) {
        pixels.assign(static_cast<size_t>(width) * height * 4, 0);
        for (size_t cell = 0; cell < pixels.size(); cell += 4) {
            // The ambient level of BM_LightUpdatePixels: 0.1 * 255 = 25.5, cut to 25.
            pixels[cell] = pixels[cell + 1] = pixels[cell + 2] = 25;
            pixels[cell + 3] = 255;
        }
        for (const auto& [pos, source] : lights) {
            const Color color = Color::from8bit(source.color);
            const int64_t reach = static_cast<int64_t>(source.intensity) * S;
            // The box is slightly too wide, and the distance test below trims it. For x = 164 and
            // intensity 2 the reach is 64, giving cells 84 / 32 = 2 to 228 / 32 = 7; their
            // centres, 80 and 240, are 84 and 76 away, so cells 3 to 6 remain.
            const int firstX = std::max(0, static_cast<int>((pos.x - reach - half) / S));
            const int lastX = std::min(width - 1, static_cast<int>((pos.x + reach) / S));
            const int firstY = std::max(0, static_cast<int>((pos.y - reach - half) / S));
            const int lastY = std::min(height - 1, static_cast<int>((pos.y + reach) / S));
            for (int y = firstY; y <= lastY; ++y) {
                for (int x = firstX; x <= lastX; ++x) {
                    const int dx = x * S + half - pos.x;
                    const int dy = y * S + half - pos.y;
                    const int64_t distanceSquared = static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy;
                    if (distanceSquared > reach * reach)
                        continue;
                    // Strength falls by 0.2 per tile of distance and is capped at 1. At intensity
                    // 2 a cell centre 12 pixels off on both axes is 0.53 tiles away: (2 - 0.53) *
                    // 0.2 = 0.29. Intensity 6 reaches the cap within one tile.
                    const float strength = std::min(1.0f, static_cast<float>((source.intensity - std::sqrt(static_cast<double>(distanceSquared)) / S) * 0.2));
                    if (strength < 0.01f)
                        continue;
                    uint8_t* out = &pixels[(static_cast<size_t>(y) * width + x) * 4];
                    // Taking the maximum instead of a sum makes the result independent of the
                    // order of the lights, keeps the byte from overflowing and leaves the ambient
                    // 25 as the lowest value.
                    out[0] = std::max(out[0], static_cast<uint8_t>(color.rF() * strength * 255));
                    out[1] = std::max(out[1], static_cast<uint8_t>(color.gF() * strength * 255));
                    out[2] = std::max(out[2], static_cast<uint8_t>(color.bF() * strength * 255));
                }
            }
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

// Building the texture of a 2x2 two-layer outfit with four directions, against memcpy blits of its sprites.
void BM_LoadOutfitTexture(benchmark::State& state)
{
    ThingType* type = g_things.getRawThingType(1, ThingCategoryCreature);
    std::vector<std::shared_ptr<Image>> sprites;
    // Width 2, height 2, 2 layers and 4 directions make 32 sprites, as in the outfit of
    // loadAssets; the two must change together.
    for (int i = 0; i < 2 * 2 * 2 * 4; ++i)
        sprites.push_back(std::make_shared<Image>(Size(S, S), 4));
    Image canvas(Size(4 * S * 2, 8 * S * 2), 4);
    const double baseline = secondsPerRound(
        [&] {
            // Eight sprites fill a 256-pixel canvas row: sprite 13 goes to column 5, row 1, at
            // (160, 32).
            for (size_t i = 0; i < sprites.size(); ++i) {
                for (int row = 0; row < S; ++row)
                    std::memcpy(canvas.getPixelData() + ((i / 8 * S + row) * canvas.getWidth() + i % 8 * S) * 4,
                                sprites[i]->getPixelData() + row * S * 4, S * 4);
            }
            benchmark::ClobberMemory();
        },
        50);
    double seconds = 0;
    for (auto _ : state) {
        // Done before the clock starts, so that loadTexture has to build the texture again and the
        // release stays out of the ratio.
        type->releaseTexturesIfIdle(-1);
        const auto start = std::chrono::steady_clock::now();
        type->loadTexture(0, false); // a legacy sprite file
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_vs_memcpy"] = seconds / double(state.iterations()) / baseline;
}

// Arguments become part of the benchmark's name, as in BM_CollectVisibleTiles/201/1, and
// RatioReporter looks rows up by that text. It also prints "us", so the compared benchmarks have
// to stay in microseconds.
BENCHMARK(BM_RecordMapFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectVisibleTiles)->Args({ 15, 0 })->Args({ 15, 1 })->Args({ 201, 0 })->Args({ 201, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LightUpdatePixels)->Arg(18)->Arg(205)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLightPixels)->Arg(18)->Arg(205)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadOutfitTexture)->Unit(benchmark::kMicrosecond);

// Prints each pair's time ratio, ours / baseline, from the summary rows (medians with repetitions).
class RatioReporter : public benchsummary::Rows
{
public:
    void Finalize() override
    {
        Rows::Finalize();
        const std::tuple<const char*, const char*, const char*> pairs[] = {
            { "BM_RecordMapFrame/0", "BM_RecordMapFrame/1", "map frame recorded by the view / the same rectangles" },
            { "BM_CollectVisibleTiles/15/1", "BM_CollectVisibleTiles/15/0", "visible tiles 15 x 11, view / serial collection" },
            { "BM_CollectVisibleTiles/201/1", "BM_CollectVisibleTiles/201/0", "visible tiles 201 x 201, view (pool) / serial" },
            { "BM_LightUpdatePixels/18", "BM_PlainLightPixels/18", "light grid 18 x 14 / a plain loop (a floor)" },
            { "BM_LightUpdatePixels/205", "BM_PlainLightPixels/205", "light grid 205 x 205 / a plain loop (a floor)" },
        };
        std::printf("\nTime ratios, ours / baseline:\n");
        for (const auto& [ours, theirs, label] : pairs) {
            // A pair is left out if either row is missing, as happens when a filter is given, or
            // if the baseline's time, the divisor, is zero.
            const Run* a = find(ours);
            const Run* b = find(theirs);
            if (a && b && b->GetAdjustedCPUTime() > 0)
                std::printf("  %-56s %10.2f us / %10.2f us  ratio %.2f\n", label, a->GetAdjustedCPUTime(), b->GetAdjustedCPUTime(),
                            a->GetAdjustedCPUTime() / b->GetAdjustedCPUTime());
        }
    }
};

// Returns false at the first step that fails, which main() takes as a run without GL, not as an
// error.
bool initGl(SDL_Window*& window, SDL_GLContext& context)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    // SDL applies GL attributes when the window is created, so this has to come first.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    window = SDL_CreateWindow("map bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window)
        return false;
    context = SDL_GL_CreateContext(window);
    if (!context)
        return false;
    SDL_GL_MakeCurrent(window, context);
    g_graphics.init();
    return g_graphics.isLoaded();
}

bool loadAssets(const std::filesystem::path& dir)
{
    g_resources.init("mapdraw_bench");
    if (!g_resources.addSearchPath(dir.string()))
        return false;
    g_gameConfig.setLastSupportedVersion(1412);
    g_sprites.init();
    g_things.init();
    g_game.setClientVersion(860);

    std::vector<std::optional<std::string>> sprites;
    for (int i = 0; i < 64; ++i) {
        auto rgba = solid(S * S, { static_cast<uint8_t>(i * 4), 0, 0, 255 });
        fill(rgba, S, 0, 0, { 0, 0, 0, 0 });
        sprites.emplace_back(encodeSpriteRuns(rgba, S, false));
    }
    writeFile(dir / "things/Quelra.spr", buildSpr(1, sprites, false));
    DatFile file;
    for (int i = 0; i < ITEMS_PER_TILE; ++i)
        file.things[0].push_back(DatThing{ i == 0 ? std::string(Bytes().u8(0).u16(100)) : std::string(), true, { DatFrameGroup{} } });
    DatFrameGroup outfit;
    outfit.width = outfit.height = 2;
    outfit.realSize = 64;
    outfit.layers = 2;
    outfit.patternX = 4;
    file.things[1].push_back(DatThing{ "", true, { outfit } });
    writeFile(dir / "things/types.dat", buildDat(file, {}));
    return g_sprites.loadSpr("/things/Quelra") && g_things.loadDat("/things/types");
}

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv; whatever is left is unknown and ends the run
    // before any set-up.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    g_dispatcher.init();
    g_mainDispatcher.init();
    // The final 0 keeps a driver already chosen in the environment. SDL_Init, inside initGl, reads
    // the variable, so it is set before that.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    const bool gl = initGl(window, context);

    // A folder of this run's own: two runs at once do not share their assets.
    const testsupport::TempDir temp;
    const std::filesystem::path& dir = temp.path();
    std::filesystem::create_directories(dir / "things");
    g_drawPool.init(0);
    if (!loadAssets(dir)) {
        fprintf(stderr, "could not load the synthetic assets\n");
        return 1;
    }
    g_map.init();

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Users go before what they use: tiles before item types, and types before sprites. Pool jobs
    // are waited for before the draw pool ends, and the poll lets queued main-thread work run
    // while the GL context still exists.
    g_map.clean();
    g_things.terminate();
    g_sprites.terminate();
    g_asyncDispatcher.wait();
    g_drawPool.terminate();
    g_mainDispatcher.poll();
    if (gl) {
        g_graphics.terminate();
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
    g_resources.terminate();
    g_mainDispatcher.shutdown();
    g_dispatcher.shutdown();
    benchmark::Shutdown();
    return 0;
}
