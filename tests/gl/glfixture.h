#pragma once

// One hidden SDL window with a compatibility-profile GL context per test executable, with OpenGL brought up
// through Graphics, plus helpers to read pixels back and to capture logged errors.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "render/coordsbuffer.h"
#include "render/graphics.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/threadpool.h"

namespace gltest {

constexpr int WINDOW_WIDTH = 64;
constexpr int WINDOW_HEIGHT = 48;

class GlEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "x11", 0);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
        m_window = SDL_CreateWindow("gl test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, WINDOW_WIDTH, WINDOW_HEIGHT,
            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(m_window, nullptr) << SDL_GetError();
        m_context = SDL_GL_CreateContext(m_window);
        ASSERT_NE(m_context, nullptr) << SDL_GetError();
        SDL_GL_MakeCurrent(m_window, m_context);

        g_dispatcher.init();
        g_mainDispatcher.init();
        g_graphics.init();
        g_graphics.resize({WINDOW_WIDTH, WINDOW_HEIGHT});
    }

    void TearDown() override
    {
        g_asyncDispatcher.wait();
        g_mainDispatcher.poll();
        g_graphics.terminate();
        // Drained, not shut down: a program that runs its tests again sets this environment up again,
        // and a shut-down dispatcher takes no more events in this process.
        g_mainDispatcher.poll();
        g_dispatcher.poll();
        SDL_GL_DeleteContext(m_context);
        SDL_DestroyWindow(m_window);
        SDL_Quit();
    }

    // Makes this environment's context current again after a test that brought up a window of its own.
    void makeCurrent() const { SDL_GL_MakeCurrent(m_window, m_context); }

private:
    SDL_Window* m_window {nullptr};
    SDL_GLContext m_context {nullptr};
};

inline const auto* const g_glEnvironment = static_cast<GlEnvironment*>(::testing::AddGlobalTestEnvironment(new GlEnvironment));

// RGBA bytes of the bound read framebuffer, rows as GL stores them (bottom-up).
inline std::vector<uint8_t> readPixels(int x, int y, int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0);
    // A software driver drawing on threads may hand out an image that is not the current draw target before its
    // last drawing has landed.
    glFinish();
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

struct Rgba
{
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
    return out << '(' << int(c.r) << ',' << int(c.g) << ',' << int(c.b) << ',' << int(c.a) << ')';
}

// The pixel at (x, y) counted from the top of a target of the given height, read through GL.
inline Rgba pixelFromTop(int x, int y, int targetHeight)
{
    const auto pixel = readPixels(x, targetHeight - 1 - y, 1, 1);
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

// The quad a framebuffer's image is drawn with, as its prepare() places it: dest from the texels of src, mirrored
// left-right by flip 1 and top-bottom by flip 2 (drawn as a triangle strip).
inline CoordsBuffer imageQuad(const Rect& dest, const Rect& src, uint8_t flip)
{
    CoordsBuffer quad;
    const float x0 = float(dest.left()), y0 = float(dest.top()), x1 = float(dest.right() + 1), y1 = float(dest.bottom() + 1);
    float l = float(src.left()), t = float(src.top()), r = float(src.right() + 1), b = float(src.bottom() + 1);
    if (flip == 1) std::swap(l, r);
    if (flip == 2) std::swap(t, b);
    const float corners[6][4] = {{x0, y0, l, t}, {x1, y0, r, t}, {x0, y1, l, b}, {x0, y1, l, b}, {x1, y0, r, t}, {x1, y1, r, b}};
    for (const auto& corner : corners) {
        quad.addVertex(corner[0], corner[1]);
        quad.addTextureCoord(corner[2], corner[3]);
    }
    return quad;
}

// Lines logged while it lives, from the given level up.
class LogCapture
{
public:
    explicit LogCapture(Fw::LogLevel minimum = Fw::LogWarning)
    {
        g_logger.setOnLog([this, minimum](Fw::LogLevel level, std::string_view message, int64_t) {
            if (level < minimum) return;
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(message);
        });
    }
    ~LogCapture() { g_logger.setOnLog(nullptr); }

    // The logger hands lines to its callback through the logic dispatcher.
    std::vector<std::string> lines()
    {
        g_dispatcher.poll();
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace gltest
