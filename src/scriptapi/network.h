#pragma once

namespace scriptapi {

// The network classes scripts drive: Server, Connection, Protocol and the message buffers.
void registerNetworkClasses();

} // namespace scriptapi
