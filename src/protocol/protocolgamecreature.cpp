#include "protocol/protocolgame.h"

void ProtocolGame::registerCreatureHandlers(DispatchTable&) {}
