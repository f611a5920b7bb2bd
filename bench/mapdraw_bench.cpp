// Drawing the world: recording a 15x11 view of stacked tiles into the map pool (against adding the same
// number of pre-built textured rectangles), collecting the visible tiles serially and on the pool, the light
// map's pixel update (against a memset of its buffer) and building an outfit's texture (against memcpy blits
// of its sprites). Needs a display for the light texture: run under scripts/with-display.sh.

#include <benchmark/benchmark.h>

#include <functional>

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <filesystem>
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
#include "world/item.h"

using namespace testsupport::assets;

namespace {

constexpr int S = 32;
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
    for (size_t i = 0; i < tiles * ITEMS_PER_TILE; ++i)
        rects.emplace_back(static_cast<int>(i % 18) * S, static_cast<int>(i / 18 % 14) * S, S, S);

    const auto recordView = [&] {
        g_drawPool.preDraw(DrawPoolType::MAP, [&] { view->drawFloor(); }, nullptr, Rect(0, 0, 480, 352), view->getMapPosInfo().srcRect);
        g_drawPool.get(DrawPoolType::MAP)->takeFrame();
    };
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
    const double other = rectsOnly ? secondsPerRound(recordView, 20) : secondsPerRound(recordRects, 20);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        rectsOnly ? recordRects() : recordView();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double mine = seconds / double(state.iterations());
    state.counters["ratio_view_vs_rects"] = rectsOnly ? other / mine : mine / other;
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
    const int diagonals = view->getDrawDimension().width() + view->getDrawDimension().height() - 1;
    const auto serial = [&] {
        for (auto& floor : floors)
            floor.tiles.clear(), floor.shades.clear();
        uint8_t floorMin = 7, floorMax = 7;
        view->collectDiagonals(0, diagonals, floors, floorMin, floorMax, false, 7, nullptr);
    };
    const auto pooled = [&] {
        view->requestVisibleTilesUpdate();
        view->resetLastCamera();
        view->updateVisibleTiles();
    };
    const double other = parallel ? secondsPerRound(serial, 5) : secondsPerRound(pooled, 5);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        parallel ? pooled() : serial();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double mine = seconds / double(state.iterations());
    state.counters["ratio_serial_vs_view"] = parallel ? other / mine : mine / other;
    state.counters["large_view"] = view->isLargeView() ? 1 : 0;
}

// Argument: the grid side (18 means 18 x 14).
void BM_LightUpdatePixels(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const Size size(side, side == 18 ? 14 : side);
    LightView light(Size(-1, -1));
    g_mainDispatcher.poll();
    if (!light.hasTexture()) {
        state.SkipWithError("no display");
        return;
    }
    light.setDark(true);
    light.setGlobalColor(Color(0.1f, 0.1f, 0.1f));
    light.resize(size, S);
    for (int i = 0; i < 100; ++i)
        light.addLightSource(Point((i * 37) % (size.width() * S), (i * 53) % (size.height() * S)), Light{ static_cast<uint8_t>(2 + i % 5), 215 });
    std::vector<uint8_t> buffer(static_cast<size_t>(size.width()) * size.height() * 4);
    const double baseline = secondsPerRound(
        [&] {
            std::memset(buffer.data(), 0, buffer.size());
            benchmark::ClobberMemory();
        },
        200);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        light.updatePixels();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_vs_memset"] = seconds / double(state.iterations()) / baseline;
}

// Building the texture of a 2x2 two-layer outfit with four directions, against memcpy blits of its sprites.
void BM_LoadOutfitTexture(benchmark::State& state)
{
    ThingType* type = g_things.getRawThingType(1, ThingCategoryCreature);
    std::vector<std::shared_ptr<Image>> sprites;
    for (int i = 0; i < 2 * 2 * 2 * 4; ++i)
        sprites.push_back(std::make_shared<Image>(Size(S, S), 4));
    Image canvas(Size(4 * S * 2, 8 * S * 2), 4);
    const double baseline = secondsPerRound(
        [&] {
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
        type->releaseTexturesIfIdle(-1);
        const auto start = std::chrono::steady_clock::now();
        type->loadTexture(0, false); // a legacy sprite file
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_vs_memcpy"] = seconds / double(state.iterations()) / baseline;
}

BENCHMARK(BM_RecordMapFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollectVisibleTiles)->Args({ 15, 0 })->Args({ 15, 1 })->Args({ 201, 0 })->Args({ 201, 1 })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LightUpdatePixels)->Arg(18)->Arg(205)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadOutfitTexture)->Unit(benchmark::kMicrosecond);

bool initGl(SDL_Window*& window, SDL_GLContext& context)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    g_dispatcher.init();
    g_mainDispatcher.init();
    setenv("SDL_VIDEODRIVER", "x11", 0);
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    const bool gl = initGl(window, context);

    const auto dir = std::filesystem::temp_directory_path() / "vantorel_mapdraw_bench";
    std::filesystem::create_directories(dir / "things");
    g_drawPool.init(0);
    if (!loadAssets(dir)) {
        fprintf(stderr, "could not load the synthetic assets\n");
        return 1;
    }
    g_map.init();

    benchmark::RunSpecifiedBenchmarks();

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
    std::filesystem::remove_all(dir);
    g_mainDispatcher.shutdown();
    g_dispatcher.shutdown();
    benchmark::Shutdown();
    return 0;
}
