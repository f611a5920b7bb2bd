#include "protocol/protocolgame.h"

void ProtocolGame::registerChatHandlers(DispatchTable&) {}
