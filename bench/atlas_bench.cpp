// Texture atlas placement: 5,000 textures of 8 to 64 pixels per side.

#include <benchmark/benchmark.h>

#include "render/textureatlas.h"

#include <random>
#include <vector>

namespace {

struct TextureShape
{
    Size size;
    bool smooth;
};

std::vector<TextureShape> makeTextures(size_t count, int smoothPercent)
{
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> side(8, 64);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<TextureShape> textures;
    textures.reserve(count);
    for (size_t i = 0; i < count; ++i)
        textures.push_back({Size(side(rng), side(rng)), percent(rng) < smoothPercent});
    return textures;
}

// Arguments: atlas side, percentage of smooth textures.
void BM_AtlasPlace5000(benchmark::State& state)
{
    const auto textures = makeTextures(5000, int(state.range(1)));
    size_t layers = 0;
    for (auto _ : state) {
        TextureAtlas atlas(Fw::ForegroundAtlas, int(state.range(0)), true, 16384);
        uint32_t id = 1;
        for (const TextureShape& texture : textures)
            benchmark::DoNotOptimize(atlas.place(id++, 0, texture.size, texture.smooth));
        layers = atlas.getLayerCount(TextureAtlas::Nearest) + atlas.getLayerCount(TextureAtlas::Linear);
    }
    state.counters["layers"] = double(layers);
    state.SetItemsProcessed(int64_t(state.iterations() * textures.size()));
}

// Removal and reuse by size: every texture is removed and placed again under a new id.
void BM_AtlasReuse5000(benchmark::State& state)
{
    const auto textures = makeTextures(5000, 0);
    TextureAtlas atlas(Fw::ForegroundAtlas, 2048, true, 16384);
    uint32_t id = 1;
    std::vector<uint32_t> ids;
    for (const TextureShape& texture : textures) {
        atlas.place(id, 0, texture.size, texture.smooth);
        ids.push_back(id++);
    }
    for (auto _ : state) {
        for (size_t i = 0; i < textures.size(); ++i) {
            atlas.removeTexture(ids[i], textures[i].smooth);
            ids[i] = id++;
            benchmark::DoNotOptimize(atlas.place(ids[i], 0, textures[i].size, textures[i].smooth));
        }
        // Placed regions stay pending without GL; drop them so the lists do not grow across iterations.
        for (int filter = 0; filter < TextureAtlas::FilterCount; ++filter)
            for (TextureAtlas::Layer& layer : atlas.getLayers(TextureAtlas::Filter(filter)))
                layer.pending.clear();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * textures.size()));
}

BENCHMARK(BM_AtlasPlace5000)->Args({2048, 0})->Args({2048, 25})->Args({4096, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AtlasReuse5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
