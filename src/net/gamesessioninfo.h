#pragma once

#include <cstdint>
#include <functional>
#include <string>

// What the network layer reads of the game session: the client version (message header
// room and framing) and the world name (connection preamble). The session installs its
// getters; until then the version is 0 and the name empty.
class GameSessionInfo
{
public:
    using VersionGetter = std::function<uint16_t()>;
    using WorldNameGetter = std::function<std::string()>;

    static void install(VersionGetter version, WorldNameGetter worldName);
    static void uninstall();

    static uint16_t getClientVersion();
    static std::string getWorldName();
};
