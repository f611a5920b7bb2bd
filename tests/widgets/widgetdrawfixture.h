#pragma once

// Widgets recorded into the foreground draw pool on the CPU (no GL context: textures have no GL names),
// with a file system for images and the DejaVu TrueType font of fonts-dejavu-core.

#include <vector>

#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/fontmanager.h"
#include "render/pngfixtures.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "support/vertexbounds.h"
#include "widgets/widgettestfixture.h"

class WidgetDrawTest : public WidgetTest
{
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        g_drawPool.init(0);
        g_resources.init("widget_draw_test");
        ASSERT_TRUE(g_resources.addSearchPath(m_dir.str()));
        ASSERT_TRUE(g_resources.addSearchPath("/usr/share/fonts/truetype/dejavu")) << "fonts-dejavu-core is needed";
        g_fonts.init();
    }

    void TearDown() override
    {
        g_fonts.terminate();
        g_textures.clearCache();
        g_resources.terminate();
        WidgetTest::TearDown();
        g_drawPool.terminate();
    }

    static DrawPool* foreground() { return g_drawPool.get(DrawPoolType::FOREGROUND); }

    // One recording of the foreground pool from the widget; the objects that carry geometry, in draw order.
    static std::vector<DrawPool::DrawObject> record(const UIWidgetPtr& widget)
    {
        g_drawPool.preDraw(
            DrawPoolType::FOREGROUND, [&] { widget->draw(widget->getRect(), DrawPoolType::FOREGROUND); }, nullptr, Rect(), Rect());
        foreground()->takeFrame();
        std::vector<DrawPool::DrawObject> objects;
        for (const auto& object : foreground()->getDrawingObjects()) {
            if (object.coords && !object.coords->isEmpty())
                objects.push_back(object);
        }
        return objects;
    }

    // The smallest rect holding every vertex of the buffer.
    static Rect bounds(const CoordsBuffer& coords) { return testsupport::vertexBounds(coords.getVertices()); }

    // A PNG of one colour (or the pixels given) written as the file name under the search path.
    void writePng(const std::string& name, int width, int height, const std::vector<uint8_t>& pixels = {})
    {
        std::vector<uint8_t> rgba = pixels;
        if (rgba.empty())
            rgba.assign(size_t(width) * size_t(height) * 4, 255);
        m_dir.write(name, pngfixtures::encodeRgba(width, height, rgba));
    }

    TempDir m_dir;
};
