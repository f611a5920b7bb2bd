/*
 * The getters sit in two file-local variables without a lock and are called anew on each query, so
 * a change in the session shows at once.
 */
#include "net/gamesessioninfo.h"

namespace {

GameSessionInfo::VersionGetter s_version;
GameSessionInfo::WorldNameGetter s_worldName;

} // namespace

void GameSessionInfo::install(VersionGetter version, WorldNameGetter worldName)
{
    s_version = std::move(version);
    s_worldName = std::move(worldName);
}

void GameSessionInfo::uninstall()
{
    s_version = nullptr;
    s_worldName = nullptr;
}

uint16_t GameSessionInfo::getClientVersion() { return s_version ? s_version() : 0; }

std::string GameSessionInfo::getWorldName() { return s_worldName ? s_worldName() : std::string(); }
