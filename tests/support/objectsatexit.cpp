// Returns from main with objects of every kind still alive, as a test, a benchmark or a tool does
// that ends without terminating the services; the exit handlers destroy them. Some are kept by the
// services themselves (the widget tree, an HTML document, the map, the texture cache), others by
// statics of this file, made before the library's own statics without a level and so destroyed after
// them; connections still have bytes to write, so that only the I/O context's end destroys them; a
// collector logs the count of a repeated line at the end, and another thread drops what it holds and
// starts a login as its static is destroyed. None of them may touch a service that is gone: under a
// memory checker such a touch is an error. Prints "kept until exit" once everything is made.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "html/htmlmanager.h"
#include "map/map.h"
#include "map/uimap.h"
#include "markup/vovadocument.h"
#include "net/connection.h"
#include "net/loginexchange.h"
#include "render/drawpoolmanager.h"
#include "render/image.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/repeatederror.h"
#include "runtime/stdext_thread.h"
#include "script/luainterface.h"
#include "scriptapi/framework.h"
#include "scriptapi/game.h"
#include "session/gameconfig.h"
#include "support/assetgen.h"
#include "support/subprocess.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"
#include "world/creature.h"
#include "world/item.h"

namespace {

// A thread that ends a login exchange, starts another and drops a scripted widget only while the exit
// handlers run, after the library's statics without a level are gone, as a login thread still
// running when a program exits does.
struct LateThread
{
    std::promise<void> exiting;
    std::thread thread;

    void start(UIWidgetPtr widget)
    {
        std::promise<void> started;
        thread = std::thread([&started, exit = exiting.get_future(), widget = std::move(widget)]() mutable {
            const LoginExchange exchange(std::chrono::minutes(10), 1024);
            started.set_value();
            exit.wait();
            const LoginExchange late(std::chrono::minutes(10), 1024);
            widget = nullptr;
        });
        started.get_future().wait();
    }
    ~LateThread()
    {
        if (!thread.joinable())
            return;
        exiting.set_value();
        thread.join();
    }
};
LateThread g_lateThread;

// Lines repeated before the exit, whose count it logs.
RepeatedErrors g_repeatedLines;

struct KeptByStatics
{
    std::vector<UIWidgetPtr> widgets;
    std::shared_ptr<UIMap> map;
    TexturePtr texture;
    CreaturePtr creature;
    ThingPtr item;
    ConnectionPtr connection;
};
KeptByStatics g_keptByStatics;

// A function-local static, as the benchmarks keep their environment.
KeptByStatics& keptByFunction()
{
    static KeptByStatics kept;
    return kept;
}

// A port on the loopback interface that accepts connections into its backlog.
uint16_t listeningPort()
{
    static const uint16_t port = [] {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 8) != 0
            || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            std::abort();
        return ntohs(address.sin_port);
    }();
    return port;
}

void keep(KeptByStatics& kept)
{
    const UIWidgetPtr parent = g_ui.createWidget("UIWidget", nullptr);
    g_ui.createWidget("UIWidget", parent);
    kept.widgets.push_back(parent);
    // A widget with a fields table of its own in the Lua state.
    const UIWidgetPtr scripted = g_ui.createWidget("UIWidget", g_ui.getRootWidget());
    g_lua.pushObject(scripted);
    g_lua.setGlobal("scripted");
    g_lua.runBuffer("scripted.note = 'kept'", "=objectsatexit");
    kept.widgets.push_back(scripted);
    kept.map = std::make_shared<UIMap>();
    kept.texture = std::make_shared<Texture>(std::make_shared<Image>(Size(2, 2)), false, false);
    kept.creature = std::make_shared<Creature>();
    kept.item = Item::create(100);
    // A connection with its socket open, to a listener that never takes it.
    kept.connection = std::make_shared<Connection>();
    kept.connection->connect("127.0.0.1", listeningPort(), [] {});
    while (!kept.connection->isConnected())
        Connection::poll();
}

} // namespace

int main()
{
    using namespace testsupport::assets;
    const testsupport::TempDir dir;
    writeFile(dir.path() / "data" / "setup.vova", "game\n  sprite-size: 32\n");
    writeFile(dir.path() / "images" / "game" / "console" / "typing.png", encodePng(solid(4, { 255, 255, 255, 255 }), 2, 2));
    writeFile(dir.path() / "cached.png", encodePng(solid(4, { 1, 2, 3, 255 }), 2, 2));
    writeFile(dir.path() / "modules" / "kept" / "page.html", "<html><div id=main><p>text</p><div></div></div></html>");
    g_dispatcher.init();
    g_lua.init();
    scriptapi::registerFramework();
    scriptapi::registerGame();
    g_resources.init("objectsatexit");
    g_resources.addSearchPath(dir.path().string());
    g_ui.init();
    std::istringstream styles("UIHTML < UIWidget\n  phantom: true\ndiv < UIHTML\n  display: block\np < UIHTML\n");
    g_ui.importStylesFromVOVA(VOVADocument::parse(styles, "objectsatexit"));
    g_drawPool.init(0);
    g_gameConfig.init();
    g_map.init();

    // Connections that wrote and closed leave their buffers to later ones: more than the kept ones
    // take again, so that spare buffers are left at the exit.
    {
        std::vector<ConnectionPtr> closed;
        for (int i = 0; i < 3; ++i) {
            closed.push_back(std::make_shared<Connection>());
            closed.back()->connect("127.0.0.1", listeningPort(), [] {});
        }
        while (!std::ranges::all_of(closed, [](const ConnectionPtr& connection) { return connection->isConnected(); }))
            Connection::poll();
        for (const ConnectionPtr& connection : closed) {
            connection->write(reinterpret_cast<const uint8_t*>("bye"), 3);
            connection->close();
        }
        while (std::ranges::any_of(closed, [](const ConnectionPtr& connection) { return connection->getSocket().is_open(); }))
            Connection::poll();
    }
    keep(g_keptByStatics);
    keep(keptByFunction());
    // Bytes not yet written: the pending write keeps each connection until the I/O context ends.
    for (const ConnectionPtr& connection : { g_keptByStatics.connection, keptByFunction().connection })
        connection->write(reinterpret_cast<const uint8_t*>("kept"), 4);
    {
        const RepeatedErrors::Scope counted(g_repeatedLines);
        for (int i = 0; i < 3; ++i)
            g_logger.warning("repeated before the exit");
    }
    // The widgets are the main thread's, as the logic thread's in the client; the other thread holds
    // the last reference to one with a fields table.
    g_luaThreadId = stdext::getThreadId();
    UIWidgetPtr handedOver = g_ui.createWidget("UIWidget", nullptr);
    g_lua.pushObject(handedOver);
    g_lua.setGlobal("handedOver");
    g_lua.runBuffer("handedOver.note = 'kept' handedOver = nil collectgarbage()", "=objectsatexit");
    g_lateThread.start(std::move(handedOver));

    // Kept by the services.
    g_ui.createWidget("UIWidget", g_ui.createWidget("UIWidget", g_ui.getRootWidget()));
    g_html.load("kept", "page.html", g_ui.getRootWidget());
    g_ui.getRootWidget()->addChild(std::make_shared<UIMap>());
    g_textures.getTexture("/cached");
    g_map.addThing(Item::create(100), Position(100, 100, 7));
    g_map.addThing(std::make_shared<Creature>(), Position(100, 100, 7));
    g_dispatcher.poll();

    std::puts("kept until exit");
    return 0;
}
