#include "session/client.h"

#include "assets/spriteappearances.h"
#include "assets/spritemanager.h"
#include "app/garbagecollection.h"
#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "map/minimap.h"
#include "map/uimap.h"
#include "protocol/protocolgame.h"
#include "render/drawpoolmanager.h"
#include "render/framebuffer.h"
#include "runtime/eventdispatcher.h"
#include "runtime/threadpool.h"
#include "scriptapi/game.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "sound/soundmanager.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"
#include "world/attachedeffect.h"
#include "world/paperdoll.h"

Client g_client;

void Client::init(std::vector<std::string>&)
{
    registerLuaFunctions();
    g_gameConfig.init();
    g_map.init();
    g_minimap.init();
    g_game.init();
    g_sprites.init();
    g_spriteAppearances.init();
    g_things.init();
    GarbageCollection::setThingTypeSource({
        [](uint8_t category) { return g_things.getThingTypes(static_cast<ThingCategory>(category)).size(); },
        [](uint8_t category, size_t index, int64_t idleMillis) {
            const auto& types = g_things.getThingTypes(static_cast<ThingCategory>(category));
            if (index < types.size() && types[index])
                types[index]->releaseTexturesIfIdle(idleMillis);
        },
    });
    // Sounds the server asks for play from the sound bank.
    ProtocolGame::setSoundHook([](ProtocolGame::SoundRequest request, uint16_t id, float gain) {
        switch (request) {
        case ProtocolGame::SoundRequest::Effect:
            g_sounds.playClientSoundEffect(id, gain, SoundManager::CHANNEL_EFFECT);
            break;
        case ProtocolGame::SoundRequest::Ambient:
            g_sounds.playClientAmbient(id);
            break;
        case ProtocolGame::SoundRequest::Music:
            g_sounds.playClientMusic(id);
            break;
        }
    });
}

void Client::terminate()
{
    // Thing textures still being built on the pool read the sprites unloaded below.
    g_asyncDispatcher.wait();
    ProtocolGame::setSoundHook({});
    m_mapWidget.store(nullptr);
    m_attachedWidgetParent.reset();
    GarbageCollection::setThingTypeSource({});
    g_game.terminate();
    g_map.terminate();
    g_minimap.terminate();
    g_things.terminate();
    g_sprites.terminate();
    g_spriteAppearances.terminate();
    g_paperdolls.clear();
    // Prototypes hold textures: they go before the renderer does.
    g_attachedEffects.clear();
    g_gameConfig.terminate();
}

void Client::registerLuaFunctions() { scriptapi::registerGame(); }

// --- draw events ---------------------------------------------------------------------------

bool Client::isShown(const std::shared_ptr<UIMap>& mapWidget) { return mapWidget && !mapWidget->isDestroyed() && mapWidget->isVisible(); }

bool Client::canDraw(DrawPoolType pool) const
{
    const auto canRepaint = [pool] {
        const auto* drawPool = g_drawPool.get(pool);
        return drawPool && drawPool->canRepaint();
    };
    switch (pool) {
        case DrawPoolType::MAP: return g_game.isOnline();
        case DrawPoolType::CREATURE_INFORMATION:
        case DrawPoolType::FOREGROUND_MAP: return g_game.isOnline() && isShown(m_mapWidget.load()) && canRepaint();
        case DrawPoolType::LIGHT: {
            const auto mapWidget = m_mapWidget.load();
            return g_game.isOnline() && isShown(mapWidget) && mapWidget->isDrawingLights();
        }
        case DrawPoolType::FOREGROUND: return canRepaint();
        default: return false;
    }
}

void Client::draw(DrawPoolType pool)
{
    // Pools 2, 3 and 4 are recorded on worker threads: they read the map widget; only the map
    // pool (on the logic thread) finds it.
    if (pool == DrawPoolType::FOREGROUND) {
        g_ui.render(pool);
        // Offline the map widget is let go. This pool may be recorded on a worker: the last
        // reference goes back to the logic thread, where widgets are destroyed.
        if (!g_game.isOnline()) {
            if (auto mapWidget = m_mapWidget.load()) {
                m_mapWidget.store(nullptr);
                g_dispatcher.addEventWithReach([mapWidget = std::move(mapWidget)] {}, Event::Reach::Nothing);
            }
        }
        return;
    }
    if (pool != DrawPoolType::MAP) {
        const auto mapWidget = m_mapWidget.load();
        if (!g_game.isOnline() || !mapWidget || mapWidget->isDestroyed())
            return;
        // The creature-information pool is recorded with the map pool, which draws into it.
        if (pool == DrawPoolType::CREATURE_INFORMATION)
            return;
        if (pool == DrawPoolType::FOREGROUND_MAP)
            g_textDispatcher.poll();
        mapWidget->draw(pool);
        return;
    }

    if (!g_game.isOnline()) {
        m_mapWidget.store(nullptr);
        return;
    }
    auto mapWidget = m_mapWidget.load();
    if (mapWidget && mapWidget->isDestroyed())
        mapWidget = nullptr;
    if (!mapWidget) {
        // A "gameMapPanel" that is not a map widget draws no map.
        if (const auto& root = g_ui.getRootWidget())
            mapWidget = std::dynamic_pointer_cast<UIMap>(root->recursiveGetChildById("gameMapPanel"));
        // Found only now, after this turn's pre-load: its view is prepared here (camera, rectangle, tiles), or
        // the game's first map frame would show nothing.
        if (mapWidget)
            prepareView(*mapWidget);
    }
    m_mapWidget.store(mapWidget);
    if (isShown(mapWidget)) {
        mapWidget->draw(DrawPoolType::MAP);
    } else if (const auto* pool = g_drawPool.get(DrawPoolType::MAP); pool && !pool->isHidden()) {
        // Only a widget on the screen shows the map.
        g_drawPool.hideMapPools();
    }
}

void Client::preLoad()
{
    const auto mapWidget = m_mapWidget.load();
    if (!mapWidget)
        return;
    if (mapWidget->isDestroyed()) {
        m_mapWidget.store(nullptr);
        return;
    }
    prepareView(*mapWidget);
}

void Client::prepareView(UIMap& mapWidget)
{
    mapWidget.updateMapRect();
    mapWidget.getMapView()->preLoad();
}

bool Client::isLoadingAsyncTexture() { return g_game.isUsingProtobuf(); }
bool Client::isUsingProtobuf() { return g_game.isUsingProtobuf(); }
void Client::onLoadingAsyncTextureChanged(bool) { g_sprites.reload(); }

void Client::doMapScreenshot(std::string fileName)
{
    if (!m_mapWidget.load())
        return;
    if (fileName.empty())
        fileName = "screenshot_map.png";
    const auto* pool = g_drawPool.get(DrawPoolType::MAP);
    if (!pool || !pool->getFrameBuffer())
        return;
    const auto margin = static_cast<uint16_t>(3 * g_gameConfig.getSpriteSize());
    pool->getFrameBuffer()->doScreenshot(std::move(fileName), margin, margin);
}
