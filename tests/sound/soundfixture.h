#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <AL/al.h>

#include "resources/resourcemanager.h"
#include "runtime/const.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/threadpool.h"
#include "sound/soundmanager.h"
#include "sound/soundsource.h"
#include "support/oggencoder.h"
#include "support/subprocess.h"

namespace soundtest {

// The test clock of the sound poll and the fades.
inline int64_t& fakeNow()
{
    static int64_t now = 1000000;
    return now;
}
inline int64_t fakeMillis() { return fakeNow(); }

// Log lines of a level and above, collected while it lives.
class LogCapture
{
public:
    explicit LogCapture(Fw::LogLevel level = Fw::LogInfo)
    {
        g_logger.setOnLog([this, level](Fw::LogLevel lineLevel, std::string_view message, int64_t) {
            if (lineLevel >= level)
                m_lines.emplace_back(message);
        });
    }
    ~LogCapture() { g_logger.setOnLog(nullptr); }

    // Lines logged on other threads reach the logic thread through the dispatcher.
    const std::vector<std::string>& lines()
    {
        g_dispatcher.poll();
        return m_lines;
    }
    size_t count(std::string_view text)
    {
        size_t n = 0;
        for (const auto& line : lines())
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    void clear()
    {
        g_dispatcher.poll();
        m_lines.clear();
    }

private:
    std::vector<std::string> m_lines;
};

// The sound manager on the null backend over a fresh folder of the virtual file system, with a
// driven clock.
class SoundTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("ALSOFT_DRIVERS", "null", 1);
        g_dispatcher.init();
        g_resources.init("sound_test");
        ASSERT_TRUE(g_resources.addSearchPath(m_dir.path().string()));
        SoundManager::setMillisSource(&fakeMillis);
        SoundSource::setMillisSource(&fakeMillis);
        g_sounds.init();
        ASSERT_TRUE(g_sounds.hasDevice());
        g_sounds.setAudioEnabled(true);
        advance(1000);
    }

    void TearDown() override
    {
        g_sounds.terminate();
        // The sound bank's tables outlive terminate, as in a program that loads them once: the next
        // test starts from the manager a program starts with.
        g_sounds = SoundManager();
        g_resources.terminate();
        // The dispatcher stays up: a shut-down dispatcher takes no more events in this process.
        g_dispatcher.poll();
    }

    static void advance(int64_t millis) { fakeNow() += millis; }

    // One poll pass of the manager: the clock moves by the poll interval first.
    static void pollPass()
    {
        advance(SoundManager::POLL_INTERVAL);
        g_sounds.poll();
    }

    // Collects the background decodes.
    static void finishDecodes()
    {
        g_asyncDispatcher.wait();
        pollPass();
    }

    // Poll passes until `done` holds; playback runs on the device's own real-time clock.
    template<typename Done>
    static bool pollUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pollPass();
        }
        return true;
    }

    void writeFile(const std::string& name, const std::string& bytes) const
    {
        const auto path = m_dir.path() / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // A mono 16-bit tone whose decoded size is `bytes`.
    void writeMonoTone(const std::string& name, size_t bytes, int rate = 44100, double frequency = 440) const
    {
        writeFile(name, testsupport::toneOgg({ frequency }, bytes / 2, rate));
    }

    static ALint sourceInt(const SoundSourcePtr& source, ALenum param)
    {
        ALint value = -1;
        alGetSourcei(source->getSourceId(), param, &value);
        return value;
    }
    static float sourceFloat(const SoundSourcePtr& source, ALenum param)
    {
        ALfloat value = -1;
        alGetSourcef(source->getSourceId(), param, &value);
        return value;
    }

    testsupport::TempDir m_dir;
};

} // namespace soundtest
