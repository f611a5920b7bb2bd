#pragma once

// A fixture for the game layer's tests: a temporary folder mounted as the root of the
// virtual file system, the asset managers started, the session at a chosen version with its
// features, and the error and warning lines logged meanwhile.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "assets/spriteappearances.h"
#include "assets/spritemanager.h"
#include "assets/thingtypemanager.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "session/game.h"
#include "session/gameconfig.h"
#include "support/assetgen.h"
#include "support/subprocess.h"

namespace testsupport {

// The message of the exception a call throws; empty when it throws none.
inline std::string errorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

class GameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_dispatcher.init();
        g_dispatcher.poll();
        g_resources.init("game_test");
        ASSERT_TRUE(g_resources.addSearchPath(m_dir.path().string()));
        // Every creature loads the typing icon that the setup names by default; a work directory ships it.
        write("images/game/console/typing.png", assets::encodePng(assets::solid(4, { 255, 255, 255, 255 }), 2, 2));
        g_logger.setOnLog([this](Fw::LogLevel level, std::string_view text, int64_t) {
            if (level >= Fw::LogWarning)
                m_lines.emplace_back(text);
        });
        g_gameConfig.setLastSupportedVersion(1412);
        g_sprites.init();
        g_spriteAppearances.init();
        g_things.init();
    }

    void TearDown() override
    {
        g_things.terminate();
        g_sprites.terminate();
        g_spriteAppearances.terminate();
        g_game.setProtocolVersion(0);
        g_game.setClientVersion(0);
        g_dispatcher.poll();
        g_logger.setOnLog(nullptr);
        g_resources.terminate();
    }

    // The client version with exactly these features on.
    static void useVersion(uint16_t version, std::initializer_list<Zel::GameFeature> features = {})
    {
        g_game.setClientVersion(0);
        g_game.setClientVersion(version);
        for (const auto feature : features)
            g_game.enableFeature(feature);
    }

    // Writes a file under the mounted folder; `relative` is its path in the file system.
    void write(std::string_view relative, std::string_view bytes) const { assets::writeFile(m_dir.path() / relative, bytes); }
    const std::filesystem::path& folder() const { return m_dir.path(); }

    const std::vector<std::string>& lines()
    {
        g_dispatcher.poll();
        return m_lines;
    }
    bool logged(std::string_view text)
    {
        for (const auto& line : lines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }
    void clearLines() { m_lines.clear(); }

private:
    TempDir m_dir;
    std::vector<std::string> m_lines;
};

} // namespace testsupport
