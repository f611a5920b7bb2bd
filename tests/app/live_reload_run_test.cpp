#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "render/image.h"
#include "support/assetgen.h"
#include "support/clientscript.h"
#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A widget shows /img_live; once the foreground atlas holds it the script takes a first screenshot, then one
// after another until the client is stopped.
constexpr const char* kLiveReloadScript = R"LUA(
g_resources.setWriteDir(g_resources.getWorkDir())
shown = g_ui.createWidget('UIWidget', g_ui.getRootWidget())
shown:setRect({ x = 20, y = 20, width = 32, height = 32 })
shown:setImageSource('/img_live')
g_textures.liveReload()

Live = { shots = 0 }
function Live.nextShot()
  Live.shots = Live.shots + 1
  local file = 'shot-' .. Live.shots .. '.png'
  ClientRun.screenshot(file, function()
    g_logger.info('[live] ' .. file)
    g_dispatcher.scheduleEvent(Live.nextShot, 100)
  end)
end
function Live.waitForAtlas()
  if g_atlas.getStats():find('fg=size=%d+x%d+ cached=[1-9]') then
    -- The recordings from now on draw the image through the atlas.
    g_dispatcher.scheduleEvent(Live.nextShot, 200)
  else
    g_dispatcher.scheduleEvent(Live.waitForAtlas, 50)
  end
end
ClientRun.whenDrawn(Live.waitForAtlas, 100)
)LUA";

std::string square(uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> rgba;
    for (int i = 0; i < 32 * 32; ++i)
        rgba.insert(rgba.end(), {r, g, b, 255});
    return testsupport::assets::encodePng(rgba, 32, 32);
}

// Pixels of the widget's middle (16 x 16) near the colour.
int middlePixels(const Image& image, uint8_t r, uint8_t g, uint8_t b)
{
    int n = 0;
    for (int y = 28; y < 44 && y < image.getSize().height(); ++y) {
        for (int x = 28; x < 44 && x < image.getSize().width(); ++x) {
            const uint8_t* p = image.getPixelData() + (size_t(y) * image.getSize().width() + x) * image.getBpp();
            n += std::abs(p[0] - r) <= 16 && std::abs(p[1] - g) <= 16 && std::abs(p[2] - b) <= 16;
        }
    }
    return n;
}

} // namespace

// An image file replaced on disk reaches the screen through the foreground atlas too, with the sample's
// atlas size and with the default one.
TEST(LiveReloadRun, AReplacedImageFileReachesTheScreenThroughTheForegroundAtlas)
{
    struct Case
    {
        const char* name;
        const char* config; // none: no config.ini
    };
    const Case cases[] = {
        {"the sample's atlas size", "[graphics]\nforegroundAtlasSize=1024\n"},
        {"no config.ini", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        if (c.config) writeFile(work.path() / "config.ini", c.config);
        writeFile(work.path() / "img_live.png", square(255, 0, 0));
        writeFile(work.path() / "init.lua", std::string(testsupport::ClientRunLua) + kLiveReloadScript);

        Subprocess proc(VANTOREL_EXE, {}, work.path());
        const auto shot = [&](int number) -> ImagePtr {
            if (!proc.waitForOutput("[live] shot-" + std::to_string(number) + ".png", std::chrono::seconds(60))) return nullptr;
            const std::string png = testsupport::readFile(work.path() / ("shot-" + std::to_string(number) + ".png"));
            return png.empty() ? nullptr : Image::loadPNG(png.data(), png.size());
        };

        const ImagePtr before = shot(1);
        ASSERT_TRUE(before) << proc.output().substr(0, 4000);
        EXPECT_EQ(middlePixels(*before, 255, 0, 0), 256) << "the first image";

        // Written whole under another name, then put in place with a time after the texture's load.
        const std::filesystem::path next = work.path() / "img_next.png";
        writeFile(next, square(0, 255, 0));
        std::filesystem::last_write_time(next, std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
        std::filesystem::rename(next, work.path() / "img_live.png");

        // A reload scan runs every second: the new image shows after a few shots, or never.
        int green = 0;
        int number = 2;
        for (; number <= 60 && green < 256; ++number) {
            const ImagePtr after = shot(number);
            ASSERT_TRUE(after) << proc.output().substr(0, 4000);
            green = middlePixels(*after, 0, 255, 0);
        }
        EXPECT_EQ(green, 256) << "still the old image after " << number - 2 << " screenshots";
        proc.signal(SIGTERM);
        EXPECT_EQ(proc.wait(std::chrono::seconds(60)), 0) << proc.output().substr(0, 4000);
    }
}
