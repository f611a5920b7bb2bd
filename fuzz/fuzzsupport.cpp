/*
 * Process-wide set-up shared by the fuzz targets, built on global managers that persist from one
 * input to the next. The start functions keep their one-time work in function-local statics, so a
 * target may call them for every input and only the first call pays. Both begin with the scratch
 * folder, because the managers started after it read files through the mounted search path. A
 * target then writes its input into that folder and loads it back by virtual path.
 */
#include "fuzzsupport.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "html/htmlmanager.h"
#include "html/htmlnode.h"
#include "render/fontmanager.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

namespace fuzz {

void quietLogs() { g_logger.setLevel(Fw::LogFatal); }

const std::filesystem::path& fileSystem()
{
    static const std::filesystem::path dir = [] {
        quietLogs();
        // The process id keeps fuzzers running side by side apart. A folder left by an earlier
        // process with the same id is emptied first, since a trap ends a process without running
        // exit handlers.
        auto path = std::filesystem::temp_directory_path() / ("vantorel-fuzz-" + std::to_string(getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        g_resources.init("vantorel-fuzz");
        g_resources.setWriteDir(path.string());
        g_resources.addSearchPath(path.string(), true);
        // The folder goes with the process.
        std::atexit([] {
            // An exit handler is a plain function without captures, so the path is built again
            // from the process id. The error code overload keeps a failed removal from throwing
            // during exit.
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("vantorel-fuzz-" + std::to_string(getpid())), ec);
        });
        return path;
    }();
    return dir;
}

void writeFile(std::string_view relative, std::string_view bytes)
{
    // The relative path must not start with a slash: joining an absolute path would drop the
    // scratch folder and write elsewhere.
    const auto path = fileSystem() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void startHtmlWidgets()
{
    static const bool ready = [] {
        fileSystem();
        g_resources.addSearchPath(VANTOREL_SAMPLE_DIR);
        g_lua.init();
        g_dispatcher.init();
        scriptapi::registerFramework();
        g_ui.init();
        g_ui.resize(Size(800, 600));
        g_fonts.importFont("/data/fonts/dejavu-mono-12");
        g_ui.importStyle("/modules/client_html/html_styles");
        g_dispatcher.poll();
        // Without the styles no widget is built and no sheet stored: a target would fuzz the parsers
        // alone. A probe page must come out styled.
        writeFile("modules/probe/page.html", "<style>p { color: red }</style><html><p id=probe>text</p></html>");
        const uint32_t id = g_html.load("probe", "page.html", g_ui.getRootWidget());
        const UIWidgetPtr probe = g_ui.getRootWidget()->recursiveGetChildById("probe");
        if (!probe || probe->getHtmlNode()->getStyle("color") != "red" || !probe->getBitmapFont() || probe->getChildCount() != 1) {
            std::fprintf(stderr, "The HTML targets' set-up builds no styled widgets: are the sample's styles and font at %s?\n",
                         VANTOREL_SAMPLE_DIR);
            __builtin_trap();
        }
        g_html.destroy(id);
        g_dispatcher.poll();
        return true;
    }();
    (void)ready;
}

} // namespace fuzz

#include "assets/spriteappearances.h"
#include "assets/spritemanager.h"
#include "assets/thingtypemanager.h"
#include "assetsupport.h"
#include "net/protocol.h"
#include "render/image.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/gameconfig.h"

namespace fuzz {

void startAssets()
{
    static const bool ready = [] {
        fileSystem();
        g_dispatcher.init();
        g_lua.init();
        g_gameConfig.setLastSupportedVersion(1412);
        g_sprites.init();
        g_spriteAppearances.init();
        g_things.init();
        return true;
    }();
    (void)ready;
    // Outside the static, so events queued since the last call are handled on every call.
    g_dispatcher.poll();
}

uint16_t useVersion(uint8_t pick)
{
    static constexpr uint16_t VERSIONS[] = { 740, 755, 780, 860, 960, 1010, 1050, 1057, 1098, 1100, 1281, 1340, 1412 };
    // The modulo accepts any byte: 15 % 13 gives index 2, version 780.
    const uint16_t version = VERSIONS[pick % std::size(VERSIONS)];
    // Going through 0 makes the next call a change of version even when two picks in a row are
    // equal.
    g_game.setClientVersion(0);
    g_game.setClientVersion(version);
    g_game.setProtocolVersion(version);
    return version;
}

void readSprites(const std::string& file)
{
    if (g_sprites.loadSpr(file)) {
        const int count = std::min(g_sprites.getSpritesCount(), 64);
        // Ids run from 0 to one past the count, so 10 sprites give ids 0 to 11 and both edges are
        // tried.
        for (int id = 0; id <= count + 1; ++id) {
            bool retry = false;
            g_sprites.getSpriteImage(id, retry);
        }
    }
    // Runs after a failed load too, so nothing half read stays for the next input.
    g_sprites.unload();
}

void configureFraming(Protocol& protocol, uint8_t switches)
{
    if (switches & 1)
        protocol.enableChecksum();
    if (switches & 2)
        protocol.enabledSequencedPackets();
    // The bits combine: 5 turns on the checksum and XTEA without sequence numbers.
    if (switches & 4) {
        protocol.enableXteaEncryption();
        protocol.setXteaKey(0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210);
    }
}

} // namespace fuzz
