#pragma once

namespace scriptapi {

// The singleton g_proxy: the relay links of the packet protocol.
void registerProxy();

// The network classes scripts drive: Server, Connection, Protocol and the message buffers.
void registerNetworkClasses();

} // namespace scriptapi
