#include "session/client.h"

#include "assets/spriteappearances.h"
#include "assets/spritemanager.h"
#include "assets/thingtypemanager.h"
#include "scriptapi/game.h"
#include "session/game.h"
#include "session/gameconfig.h"

Client g_client;

void Client::init(std::vector<std::string>&)
{
    registerLuaFunctions();
    g_gameConfig.init();
    g_game.init();
    g_sprites.init();
    g_spriteAppearances.init();
    g_things.init();
}

void Client::terminate()
{
    g_game.terminate();
    g_things.terminate();
    g_sprites.terminate();
    g_spriteAppearances.terminate();
    g_gameConfig.terminate();
}

void Client::registerLuaFunctions() { scriptapi::registerGame(); }
