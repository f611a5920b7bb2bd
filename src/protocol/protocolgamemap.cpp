#include "protocol/protocolgame.h"

void ProtocolGame::registerMapHandlers(DispatchTable&) {}
