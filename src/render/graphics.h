#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/geometry.h"

// Brings OpenGL up once the window's context is current, records the driver's identification and limits, and
// keeps the viewport size. init, terminate and every GL call run on the render thread.
class Graphics
{
public:
    void init();
    void terminate();

    // Set by the logic thread's resize, read by the render thread.
    void resize(const Size& size) { m_viewportSize.store(size, std::memory_order_relaxed); }

    // Chooses the framebuffer-object entry points: without the ARB extension but with the EXT one, the core
    // names are redirected to the EXT functions. Called by init with the driver's extension flags.
    static void selectFramebufferFunctions(bool hasArbFramebufferObject, bool hasExtFramebufferObject);

    // Reads the whole window back (render thread, posted there from any thread) and saves it as PNG on the
    // thread pool, upright and opaque. An empty name saves "screenshot.png".
    void doScreenshot(std::string fileName);

    Size getViewportSize() const { return m_viewportSize.load(std::memory_order_relaxed); }
    std::string getVendor() const { return m_vendor; }
    std::string getRenderer() const { return m_renderer; }
    std::string getVersion() const { return m_version; }
    std::string getExtensions() const { return m_extensions; }
    bool isLoaded() const { return m_loaded.load(std::memory_order_acquire); }
    int getMaxTextureSize() const { return m_maxTextureSize.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_loaded {false};
    std::string m_vendor;
    std::string m_renderer;
    std::string m_version;
    std::string m_extensions;
    std::atomic<int32_t> m_maxTextureSize {-1};
    std::atomic<Size> m_viewportSize {Size(-1, -1)};
};

extern Graphics g_graphics;
