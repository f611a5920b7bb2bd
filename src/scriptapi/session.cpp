// The session's script API: the g_game functions of the session, its actions and events, and
// the classes ProtocolGame, LocalPlayer and Container.
#include "protocol/protocolgame.h"
#include "script/luainterface.h"
#include "scriptapi/game.h"
#include "session/container.h"
#include "session/game.h"
#include "session/localplayer.h"

namespace scriptapi {

void registerGameSessionFunctions()
{
}

void registerSessionClasses()
{
    g_lua.registerClass<ProtocolGame, Protocol>();
    g_lua.bindClassStaticFunction<ProtocolGame>("create", [] { return ProtocolGame::create(); });
    g_lua.bindClassMemberFunction<ProtocolGame>("sendExtendedOpcode", &ProtocolGame::sendExtendedOpcode);

    g_lua.registerClass<Container>();
    g_lua.registerClass<LocalPlayer, Player>();
}

} // namespace scriptapi
