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

    // Room for the framing fields in front of a message body: size, checksum or sequence, and the
    // inner length (up to 1404) or padding count (from 1405).
    static uint8_t getHeaderRoom() { return getClientVersion() >= 1405 ? 7 : 8; }
};
