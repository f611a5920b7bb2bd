#pragma once

namespace scriptapi {

// Class LoginHttp (create, httpLogin, cancel).
void registerLoginHttp();
// Singleton g_http: the scripts' HTTP and WebSocket client.
void registerHttp();

// The singleton g_proxy: the relay links of the packet protocol.
void registerProxy();

// The network classes scripts drive: Server, Connection, Protocol and the message buffers.
void registerNetworkClasses();

} // namespace scriptapi
