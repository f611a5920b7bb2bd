#pragma once

// Peers and harness of the HTTP tests: an HTTP(S) server with fixed routes, certificates
// made at test time and a recorder of the script callbacks. Servers listen on 127.0.0.1 on
// ports the system chooses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "render/pngfixtures.h"
#include "resources/resourcemanager.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "support/subprocess.h"
#include "support/testcerts.h"

namespace httptest {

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

// A scripted reply of the login route (the server sends the standard reason phrase).
struct LoginReply
{
    int status{ 200 };
    std::string body;
};

// An HTTP server, or HTTPS with the certificate of that stem, on its own thread.
class TestServer
{
public:
    explicit TestServer(const std::filesystem::path& certificateStem = {})
    {
        if (certificateStem.empty()) {
            m_server = std::make_unique<httplib::Server>();
        } else {
            const std::string cert = certificateStem.string() + ".crt";
            const std::string key = certificateStem.string() + ".key";
            m_server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
            m_secure = true;
        }
        addRoutes();
        m_server->set_keep_alive_timeout(1);
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running())
            std::this_thread::yield();
    }

    ~TestServer()
    {
        releaseSlow();
        m_server->stop();
        m_thread.join();
    }

    int port() const { return m_port; }
    std::string url(const std::string& path) const { return (m_secure ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + path; }
    int requests() const { return m_requests.load(); }

    // Lets the held "/slow" responses go.
    void releaseSlow()
    {
        std::lock_guard lock(m_mutex);
        m_slowReleased = true;
        m_released.notify_all();
    }

    void setLoginReply(LoginReply reply)
    {
        std::lock_guard lock(m_mutex);
        m_loginReply = std::move(reply);
    }
    std::vector<std::string> loginBodies()
    {
        std::lock_guard lock(m_mutex);
        return m_loginBodies;
    }

private:
    void addRoutes()
    {
        httplib::Server& s = *m_server;
        s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            ++m_requests;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            // One line per header, names lower-cased, then the method and the body.
            std::string out;
            for (const auto& [name, value] : req.headers) {
                std::string lower = name;
                for (char& c : lower)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                out += lower + "=" + value + "\n";
            }
            out += "method=" + req.method + "\nbody=" + req.body;
            res.set_content(out, "text/plain");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            // Absolute paths and one relative reference along the chain.
            res.set_redirect(left == 0 ? "/ok" : left == 2 ? "1" : "/redirect/" + std::to_string(left - 1), 302);
        });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
        s.Get("/to", [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.get_param_value("url"), 302); });
        s.Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });
        s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            m_released.wait_for(lock, std::chrono::seconds(10), [this] { return m_slowReleased; });
            res.set_content("late", "text/plain");
        });
        s.Get("/pic.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(pngfixtures::encodeRgba(2, 2, std::vector<uint8_t>(16, 200)), "image/png");
        });
        s.Get("/big", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("size")), 'x'), "application/octet-stream");
        });
        s.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_loginBodies.push_back(req.body);
            res.status = m_loginReply.status;
            res.set_content(m_loginReply.body, "application/json");
        });
    }

    std::unique_ptr<httplib::Server> m_server;
    bool m_secure{ false };
    int m_port{ 0 };
    std::thread m_thread;
    std::atomic<int> m_requests{ 0 };

    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_slowReleased{ false };
    LoginReply m_loginReply;
    std::vector<std::string> m_loginBodies;
};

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
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            g_dispatcher.poll();
            for (const auto& line : s_lines)
                if (line.starts_with(prefix))
                    return line;
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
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
