#include "glfixture.h"

#include <atomic>
#include <thread>

#include "render/animatedtexture.h"
#include "render/drawpoolmanager.h"
#include "render/image.h"
#include "render/painter.h"
#include "render/texture.h"

using namespace gltest;

namespace {

ImagePtr solidImage8x8(const Color& color)
{
    auto image = std::make_shared<Image>(Size(8, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image->setPixel(x, y, color);
    return image;
}

} // namespace

// The logic thread records while the render thread uploads, animates and draws: textures made on
// the recording side get their GL names on the render side, and their flags change on both.
// Run under ThreadSanitizer by scripts/check-sanitizers.sh thread.
TEST(TextureThreads, PoolsRecordWhileTexturesUploadAnimateAndDraw)
{
    g_drawPool.init(0);
    g_drawPool.get(DrawPoolType::FOREGROUND)->setFramebuffer(Size(WINDOW_WIDTH, WINDOW_HEIGHT));
    const auto animated = std::make_shared<AnimatedTexture>(
        Size(8, 8), std::vector<ImagePtr>{ solidImage8x8(Color::red), solidImage8x8(Color::green), solidImage8x8(Color::blue) },
        std::vector<uint16_t>{ 0, 0, 0 }, 0);

    std::atomic<bool> stop{ false };
    std::atomic<int> recorded{ 0 };
    std::thread logic([&] {
        std::vector<TexturePtr> textures;
        for (int round = 0; !stop.load(); ++round) {
            // New textures keep coming, as images load; half of them may live in the atlas.
            if (textures.size() < 24) {
                textures.push_back(std::make_shared<Texture>(solidImage8x8(round % 2 ? Color::white : Color::green)));
                if (round % 2) textures.back()->allowAtlasCache();
            }
            textures[size_t(round) % textures.size()]->setSmooth(round % 3 == 0);
            g_drawPool.preDraw(
                DrawPoolType::FOREGROUND,
                [&] {
                    for (size_t i = 0; i < textures.size(); ++i)
                        g_drawPool.addTexturedPos(textures[i], int(i % 8) * 8, int(i / 8) * 8);
                    g_drawPool.addTexturedPos(animated, 0, 32);
                },
                nullptr, Rect(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT), Rect(), Color::alpha);
            recorded.fetch_add(1);
            std::this_thread::yield();
        }
    });

    // Draw until the logic thread has recorded enough rounds; how many frames that takes depends
    // on how the two threads are scheduled.
    for (int frame = 0; frame < 60 || recorded.load() < 60; ++frame) {
        g_mainDispatcher.poll();
        animated->create();
        animated->update();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        g_painter->refreshState();
        g_drawPool.draw();
    }
    stop = true;
    logic.join();
    EXPECT_GE(recorded.load(), 60);

    g_drawPool.terminate();
    g_mainDispatcher.poll();
}
