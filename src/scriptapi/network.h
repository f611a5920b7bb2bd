#pragma once

namespace scriptapi {

// Class LoginHttp (create, httpLogin).
void registerLoginHttp();
// Singleton g_http: the scripts' HTTP and WebSocket client.
void registerHttp();

// The network classes scripts drive: Server, Connection, Protocol and the message buffers.
void registerNetworkClasses();

} // namespace scriptapi
