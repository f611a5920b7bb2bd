#include "session/game.h"

#include <stdexcept>

#include "app/graphicalapplication.h"
#include "net/gamesessioninfo.h"
#include "runtime/exception.h"
#include "script/luainterface.h"
#include "session/gameconfig.h"

Game g_game;

void Game::init()
{
    resetGameStates();
    GameSessionInfo::install([this] { return m_clientVersion; }, [this] { return m_worldName; });
}

void Game::terminate()
{
    resetGameStates();
    GameSessionInfo::uninstall();
}

void Game::resetGameStates()
{
    m_online = false;
    m_dead = false;
    m_serverBeat = 50;
}

void Game::checkVersion(uint16_t version, const char* what) const
{
    if (version != 0 && (version < 740 || version > g_gameConfig.getLastSupportedVersion()))
        throw stdext::exception("{} version {} not supported", what, version);
}

void Game::setClientVersion(uint16_t version)
{
    if (version == m_clientVersion)
        return;
    if (isOnline())
        throw stdext::exception("Unable to change client version while online");
    checkVersion(version, "Client");

    m_features.reset();
    m_clientVersion = version;
    g_lua.callGlobalField("g_game", "onClientVersionChange", version);
}

void Game::setProtocolVersion(uint16_t version)
{
    if (version == m_protocolVersion)
        return;
    if (isOnline())
        throw stdext::exception("Unable to change protocol version while online");
    checkVersion(version, "Protocol");

    // The message-mode table of the new version is rebuilt here, before the scripts hear of it.
    m_protocolVersion = version;
    g_lua.callGlobalField("g_game", "onProtocolVersionChange", version);
}

uint16_t Game::getOs() const
{
    if (m_customOs != 0)
        return m_customOs;
    const std::string os = g_app.getOs();
    if (os == "windows")
        return Zel::CLIENTOS_WINDOWS;
    if (os == "mac")
        return Zel::CLIENTOS_MAC;
    return Zel::CLIENTOS_OTHER;
}

bool Game::getFeature(Zel::GameFeature feature) const
{
    if (static_cast<unsigned>(feature) >= Zel::LastGameFeature)
        throw std::out_of_range("bitset test argument out of range");
    return m_features.test(feature);
}

void Game::setFeature(Zel::GameFeature feature, bool enabled)
{
    if (static_cast<unsigned>(feature) >= Zel::LastGameFeature)
        throw std::out_of_range("bitset set argument out of range");
    m_features.set(feature, enabled);
}

bool Game::isUsingProtobuf() const { return m_protocolVersion >= 1281 && !getFeature(Zel::GameSingleFileAppearances); }
