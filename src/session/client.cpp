#include "session/client.h"

#include "assets/spriteappearances.h"
#include "assets/spritemanager.h"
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
}

void Client::terminate()
{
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
