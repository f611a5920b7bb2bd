#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "session/gamefeatures.h"

// The game session: versions, the operating-system number and the feature set that decide
// how files and messages are read. Offline until the login path exists: no local player,
// no containers, a server beat of 50 ms.
class Game
{
public:
    void init();
    void terminate();
    void resetGameStates();

    uint16_t getClientVersion() const { return m_clientVersion; }
    // Throws stdext::exception while online or outside 0 and 740..the last supported version;
    // a change switches every feature off and calls g_game.onClientVersionChange.
    void setClientVersion(uint16_t version);
    uint16_t getProtocolVersion() const { return m_protocolVersion; }
    // The same rules; the features stay.
    void setProtocolVersion(uint16_t version);

    // The custom number when set, else 11 on Windows, 12 on macOS and 10 elsewhere.
    uint16_t getOs() const;
    void setCustomOs(uint16_t os) { m_customOs = os; }

    // Numbers of 137 or more throw std::out_of_range.
    bool getFeature(Zel::GameFeature feature) const;
    void setFeature(Zel::GameFeature feature, bool enabled);
    void enableFeature(Zel::GameFeature feature) { setFeature(feature, true); }
    void disableFeature(Zel::GameFeature feature) { setFeature(feature, false); }
    // Sprite sheets of the protobuf asset set: protocol 1281 or later without feature 100.
    bool isUsingProtobuf() const;

    bool isOnline() const { return m_online; }
    bool isDead() const { return m_dead; }
    uint16_t getServerBeat() const { return m_serverBeat; }
    const std::string& getWorldName() const { return m_worldName; }

    void enableTileThingLuaCallback(bool enabled) { m_tileThingsLuaCallback = enabled; }
    bool isTileThingLuaCallbackEnabled() const { return m_tileThingsLuaCallback; }

private:
    void checkVersion(uint16_t version, const char* what) const;

    uint16_t m_clientVersion{ 0 };
    uint16_t m_protocolVersion{ 0 };
    uint16_t m_customOs{ 0 };
    std::bitset<Zel::LastGameFeature> m_features;
    bool m_online{ false };
    bool m_dead{ false };
    bool m_tileThingsLuaCallback{ false };
    uint16_t m_serverBeat{ 50 };
    std::string m_worldName;
};

extern Game g_game;
