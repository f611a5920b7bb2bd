#pragma once

// Harness of the HTTP tests: certificates made at test time, the process's work directory
// and a recorder of the script callbacks. The peers are in support/httppeers.h.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "support/httppeers.h"
#include "support/subprocess.h"
#include "support/testcerts.h"

namespace httptest {

using testsupport::HttpTestServer;
using testsupport::LoginReply;
using testsupport::WsEchoServer;

// The test CA and three server certificates: one it signs for 127.0.0.1, one it signs for
// another name, and one from a CA nobody trusts. Made once per process.
struct Certificates
{
    testsupport::TempDir dir;
    testsupport::TestCertificate ca = testsupport::TestCertificate::authority("Vantorel Test CA");
    testsupport::TestCertificate stranger = testsupport::TestCertificate::authority("Unknown CA");

    Certificates()
    {
        std::ofstream(dir.path() / "ca.pem") << ca.certificatePem();
        testsupport::TestCertificate::server(ca, "127.0.0.1", "IP:127.0.0.1,DNS:localhost").write(dir.path(), "good");
        testsupport::TestCertificate::server(ca, "other.example", "DNS:other.example").write(dir.path(), "wrongname");
        testsupport::TestCertificate::server(stranger, "127.0.0.1", "IP:127.0.0.1").write(dir.path(), "unknownca");
    }
    std::filesystem::path caFile() const { return dir.path() / "ca.pem"; }
    std::filesystem::path stem(const std::string& name) const { return dir.path() / name; }

    static const Certificates& get()
    {
        static const Certificates certificates;
        return certificates;
    }
};

// The process's work directory: "init.lua" and the test CA as "cacert.pem", which the HTTP
// client and the login trust.
class WorkDirEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const auto& certificates = Certificates::get();
        std::filesystem::create_directories(path());
        std::ofstream(path() / "init.lua") << "-- tests\n";
        std::filesystem::copy_file(certificates.caFile(), caFile(), std::filesystem::copy_options::overwrite_existing);
        g_resources.init("test_http");
        const auto previous = std::filesystem::current_path();
        std::filesystem::current_path(path());
        ASSERT_TRUE(g_resources.discoverWorkDir("init.lua"));
        std::filesystem::current_path(previous);
    }
    void TearDown() override { g_resources.terminate(); }

    static std::filesystem::path path() { return Certificates::get().dir.path() / "work"; }
    static std::filesystem::path caFile() { return path() / "cacert.pem"; }
};
inline ::testing::Environment* const g_workDirEnvironment = ::testing::AddGlobalTestEnvironment(new WorkDirEnvironment);

// Records the script callbacks of g_http and EnterGame as "name|arg|arg..." lines, through a
// Lua state whose g_http is a plain table (the tests drive their own Http objects).
class CallbackRecorder
{
public:
    CallbackRecorder()
    {
        g_dispatcher.init();
        g_lua.init();
        s_lines.clear();
        g_lua.bindGlobalFunction("record", [](const std::string& line) { s_lines.push_back(line); });
        g_lua.runBuffer(R"(
            local function recorder(name)
                return function(...)
                    local parts = { name }
                    for i = 1, select('#', ...) do parts[#parts + 1] = tostring(select(i, ...)) end
                    record(table.concat(parts, '|'))
                end
            end
            g_http = {}
            for _, name in ipairs({ 'onGet', 'onPost', 'onDownload', 'onGetProgress', 'onPostProgress', 'onDownloadProgress',
                                    'onWsOpen', 'onWsMessage', 'onWsError', 'onWsClose' }) do
                g_http[name] = recorder(name)
            end
            EnterGame = { loginSuccess = recorder('loginSuccess'), loginFailed = recorder('loginFailed') }
        )",
                        "recorder");
    }
    ~CallbackRecorder()
    {
        g_dispatcher.poll();
        g_lua.terminate();
    }

    // Runs the logic thread's events until a line starts with the prefix; that line, or none.
    std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::optional<std::string> found;
        waitUntil(
            [&] {
                for (const auto& line : s_lines) {
                    if (line.starts_with(prefix)) {
                        found = line;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    // Runs the logic thread's events until the predicate holds; whether it did in time.
    template<typename Predicate>
    bool waitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            g_dispatcher.poll();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Runs the logic thread's events for a while (to show that something does not happen).
    void pump(std::chrono::milliseconds time)
    {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline) {
            g_dispatcher.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        g_dispatcher.poll();
    }
    size_t count(const std::string& prefix) const
    {
        size_t n = 0;
        for (const auto& line : s_lines)
            n += line.starts_with(prefix);
        return n;
    }
    const std::vector<std::string>& lines() const { return s_lines; }
    void clear() { s_lines.clear(); }

private:
    static inline std::vector<std::string> s_lines;
};

} // namespace httptest
