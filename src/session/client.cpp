#include "session/client.h"

#include "assets/spriteappearances.h"
#include "assets/spritemanager.h"
#include "app/garbagecollection.h"
#include "assets/thingtype.h"
#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "map/minimap.h"
#include "scriptapi/game.h"
#include "session/game.h"
#include "session/gameconfig.h"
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
}

void Client::terminate()
{
    m_mapWidget.reset();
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
