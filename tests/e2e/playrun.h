#pragma once
// One run of the whole client against its own demo game server, each a separate process, on a
// private virtual display: the user directory holds a driver module (on the search path) and the
// server's key file. The test plays with real X input and checks what the screenshots show.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "render/image.h"
#include "support/processwindow.h"
#include "support/subprocess.h"
#include "support/testfiles.h"
#include "support/virtualdisplay.h"
#include "support/windowclose.h"
#include "support/windowimage.h"

namespace e2e {

using testsupport::readFile;
using testsupport::Subprocess;
using testsupport::SubprocessOptions;
using testsupport::TempDir;
using testsupport::VirtualDisplay;
using testsupport::writeFile;

inline const std::filesystem::path BuildDir = std::filesystem::path(VANTOREL_EXE).parent_path();
inline const std::filesystem::path SourceDir = VANTOREL_SOURCE_DIR;

inline void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Whether the lines appear in the text in this order.
inline ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const auto& line : lines) {
        const size_t found = text.find(line, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing or out of order: " << line << "\n" << text;
        at = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

struct Rgb
{
    int r, g, b;
};

// The demo map's ground, and what the map view clears to on the sea floor, where the player stands.
constexpr Rgb Grass{ 60, 176, 67 };
constexpr Rgb Water{ 39, 76, 165 };

struct Rect
{
    int x, y, w, h;
};

// The colour at a point of a rectangle given in 32ths of its size.
inline ::testing::AssertionResult colourAt(const Image& image, const Rect& square, int u, int v, Rgb expected)
{
    const int x = square.x + square.w * u / 32;
    const int y = square.y + square.h * v / 32;
    const auto& size = image.getSize();
    if (x < 0 || y < 0 || x >= size.width() || y >= size.height())
        return ::testing::AssertionFailure() << "point " << x << "," << y << " outside the screenshot";
    const uint8_t* p = image.getPixelData() + (size_t(y) * size.width() + x) * image.getBpp();
    const bool close = std::abs(p[0] - expected.r) <= 24 && std::abs(p[1] - expected.g) <= 24 && std::abs(p[2] - expected.b) <= 24;
    if (close)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << int(p[0]) << "," << int(p[1]) << ","
                                         << int(p[2]) << ", expected " << expected.r << "," << expected.g << "," << expected.b;
}

// The resident memory of a process, in megabytes (0 once it has gone).
inline long residentMegabytes(pid_t pid)
{
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    std::smatch match;
    return std::regex_search(status, match, std::regex(R"(VmRSS:\s*(\d+) kB)")) ? std::stol(match[1].str()) / 1024 : 0;
}

inline bool haveTools() { return std::filesystem::exists("/usr/bin/xdotool") && std::filesystem::exists("/usr/bin/Xvfb"); }

// What a run starts with: the driver script (a file of tests/e2e), the texts put into it in place
// of "%NAME%" marks ("PORT" in a text becomes the server's port), the server (a script of the
// source tree that takes the demo server's arguments) and its options beside its port, version,
// log, key file and setup.
struct PlaySetup
{
    std::string driver{ "driver.lua" };
    std::vector<std::pair<std::string, std::string>> substitutions;
    // The server pings every two seconds, so that a quiet world does not look like a lost connection.
    std::vector<std::string> serverOptions{ "--wander-interval", "1000", "--no-greeting", "--ping-interval", "2" };
    // The client runs on a copy of the sample work directory that the test may change.
    bool ownWorkDir{ false };
    // Changes the copy before the client starts.
    std::function<void(const std::filesystem::path& workDir)> changeWorkDir;
    std::string server{ "tools/demo-server/demo_server.py" };
};

class PlayRun
{
public:
    PlayRun(int version, const PlaySetup& setup)
        : m_version(version)
        , m_workDir(BuildDir / "game_data")
    {
        if (setup.ownWorkDir) {
            m_workDir = m_work.path() / "game_data";
            std::filesystem::copy(BuildDir / "game_data", m_workDir, std::filesystem::copy_options::recursive);
            if (setup.changeWorkDir)
                setup.changeWorkDir(m_workDir);
        }
        const auto setupFile = BuildDir / "game_data/data/setup.vova";
        m_serverArgs = { (SourceDir / setup.server).string(), "--port", "0", "--version", std::to_string(version),
                         "--timeout", "120", "--log", logFile().string(), "--key-file", (m_user.path() / "demo-server.vova").string(),
                         "--setup", setupFile.string() };
        m_serverArgs.insert(m_serverArgs.end(), setup.serverOptions.begin(), setup.serverOptions.end());
        m_server = std::make_unique<Subprocess>(VANTOREL_PYTHON, m_serverArgs, m_user.path());
        if (!m_server->waitForOutput("listening 127.0.0.1", std::chrono::seconds(30)))
            return;
        std::smatch match;
        const std::string out = m_server->output();
        if (std::regex_search(out, match, std::regex("listening 127\\.0\\.0\\.1 (\\d+)")))
            m_port = std::stoi(match[1].str());

        std::string driver = readFile(SourceDir / "tests/e2e" / setup.driver);
        for (auto [mark, text] : setup.substitutions) {
            replaceAll(text, "PORT", std::to_string(m_port));
            replaceAll(driver, mark, text);
        }
        replaceAll(driver, "%VERSION%", std::to_string(version));
        writeFile(m_user.path() / "e2e_driver/driver.lua", driver);
        writeFile(m_user.path() / "e2e_driver/e2e.qvmod", readFile(SourceDir / "tests/e2e/e2e.qvmod"));
        writeFile(m_user.path() / "e2e_driver/driver_tools.lua", readFile(SourceDir / "tests/e2e/driver_tools.lua"));

        m_client = std::make_unique<Subprocess>(
            VANTOREL_EXE, std::vector<std::string>{ "--user-dir=" + m_user.path().string() }, m_workDir,
            SubprocessOptions{ { "DISPLAY=" + m_display.name(), "HOME=" + m_user.path().string(), "ALSOFT_DRIVERS=null" }, false });
    }

    bool started() const { return !m_display.name().empty() && m_port != 0 && m_client; }
    std::string why() const { return m_display.log() + (m_server ? m_server->output() : std::string()); }
    Subprocess& client() { return *m_client; }
    Subprocess& server() { return *m_server; }
    std::filesystem::path logFile() const { return m_user.path() / "server.log"; }
    std::string serverLog() const { return readFile(logFile()); }
    const std::filesystem::path& userDir() const { return m_user.path(); }
    int port() const { return m_port; }
    const std::filesystem::path& workDir() const { return m_workDir; }

    // Stops the server as Ctrl-C does; answers its exit code.
    int stopServer()
    {
        m_server->signal(SIGTERM);
        return m_server->wait(std::chrono::seconds(30));
    }

    // Stops the server and starts it again on its port with the same options (so with a key pair of
    // its own unless the options keep one); answers whether it listens again.
    bool restartServer()
    {
        if (stopServer() != 0)
            return false;
        std::vector<std::string> args = m_serverArgs;
        args[2] = std::to_string(m_port);
        const std::string listening = "listening 127.0.0.1 " + std::to_string(m_port) + "\n";
        // Until the port is free again: a connection of another program may hold it for a moment.
        for (int attempt = 0; attempt < 20; ++attempt) {
            m_server = std::make_unique<Subprocess>(VANTOREL_PYTHON, args, m_user.path());
            if (m_server->waitFor([&](const std::string& out) { return out.find(listening) != std::string::npos || out.find("cannot start") != std::string::npos; },
                                  std::chrono::seconds(30))
                && m_server->output().find(listening) != std::string::npos)
                return true;
            m_server->wait(std::chrono::seconds(10));
        }
        return false;
    }

    bool waitForServer(const std::string& line, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        return waitForServer([&](const std::string& log) { return log.find(line) != std::string::npos; }, timeout);
    }

    // Until the server's log satisfies `done`; the client's output is read meanwhile.
    bool waitForServer(const std::function<bool(const std::string&)>& done, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(serverLog())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m_client->waitForOutput("\x01", std::chrono::milliseconds(100));
        }
        return true;
    }

    // Presses keys in the client's window with real X input; the pointer first rests over the map,
    // since without a window manager the keyboard follows it.
    void keys(const std::vector<std::string>& args)
    {
        xdotool({ "mousemove", "--window", window(), "100", "100" });
        xdotool(args);
    }

    // Moves the pointer to a point of the window, then runs the xdotool commands (clicks, drags).
    void mouseAt(int x, int y, const std::vector<std::string>& args = {})
    {
        xdotool({ "mousemove", "--window", window(), std::to_string(x), std::to_string(y) });
        if (!args.empty())
            xdotool(args);
    }

    void xdotool(const std::vector<std::string>& args)
    {
        Subprocess tool("/usr/bin/xdotool", args, std::filesystem::current_path(),
                        SubprocessOptions{ { "DISPLAY=" + m_display.name() }, false });
        tool.wait(std::chrono::seconds(20));
    }

    // Hands the driver its next command ("name arg ..."); its answer ends with "[e2e] done <name>".
    bool command(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        ++m_commands;
        const std::string name = text.substr(0, text.find(' '));
        const size_t before = m_client->output().size();
        // Written whole under another name first: the driver looks for the file while it is being written.
        const auto file = m_user.path() / ("e2e-command-" + std::to_string(m_commands));
        writeFile(file.string() + ".part", text);
        std::filesystem::rename(file.string() + ".part", file);
        return m_client->waitFor([&](const std::string& out) { return out.find("[e2e] done " + name, before) != std::string::npos; },
                                 timeout);
    }

    // The screenshot the driver announced, once the client has written it; copied to the build folder.
    std::shared_ptr<Image> screenshot(const std::string& name)
    {
        const auto path = m_user.path() / ("shot-" + name + ".png");
        for (int i = 0; i < 600; ++i) {
            const std::string data = readFile(path);
            if (!data.empty()) {
                try {
                    auto image = Image::loadPNG(data.data(), data.size());
                    if (image) {
                        std::filesystem::copy_file(path, BuildDir / ("e2e-" + std::to_string(m_version) + "-" + name + ".png"),
                                                   std::filesystem::copy_options::overwrite_existing);
                        return image;
                    }
                } catch (const std::exception&) {
                }
            }
            m_client->waitForOutput("\x01", std::chrono::milliseconds(100));
        }
        return nullptr;
    }

    // The screenshot the driver announced, taken again until `ready` holds for it (the first frames of
    // a game come late on a loaded machine) or a deadline passes; the last one taken.
    std::shared_ptr<Image> screenshotWhen(const std::string& name, const std::function<bool(const Image&)>& ready)
    {
        auto image = screenshot(name);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (image && !ready(*image) && std::chrono::steady_clock::now() < deadline) {
            std::filesystem::remove(m_user.path() / ("shot-" + name + ".png"));
            writeFile(m_user.path() / "e2e-reshoot.part", name);
            std::filesystem::rename(m_user.path() / "e2e-reshoot.part", m_user.path() / "e2e-reshoot");
            image = screenshot(name);
        }
        return image;
    }

    // The X id of the client's window, once it shows.
    const std::string& window()
    {
        if (m_window.empty()) {
            m_window = testsupport::windowOfProcess(m_display.name(), m_client->pid(), std::chrono::seconds(20));
        }
        return m_window;
    }

    // Closes the client's window as a window manager's close button does.
    bool closeWindow() { return testsupport::requestWindowClose(m_display.name(), window()); }

    // Red, green and blue at the middle of the mouse cursor the display shows.
    std::array<int, 3> cursorMiddle() const { return testsupport::shownCursorMiddle(m_display.name()); }

private:
    int m_version;
    VirtualDisplay m_display;
    TempDir m_user;
    TempDir m_work;
    std::filesystem::path m_workDir;
    std::vector<std::string> m_serverArgs;
    std::unique_ptr<Subprocess> m_server;
    std::unique_ptr<Subprocess> m_client;
    int m_port{ 0 };
    int m_commands{ 0 };
    std::string m_window;
};

// Asks the driver again and again until its answer holds `line` (a state reached through input the
// client takes in on its own way) or half a minute has passed.
inline bool commandUntil(PlayRun& run, const std::string& command, const std::string& line)
{
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < deadline;) {
        const size_t before = run.client().output().size();
        if (!run.command(command))
            return false;
        if (run.client().output().find(line, before) != std::string::npos)
            return true;
    }
    return false;
}

// The screenshot the driver takes at the command "shot <name>", taken again until `shows` holds for it
// (the first frames of a game come late on a loaded machine) or a minute has passed; the last one taken.
inline std::shared_ptr<Image> shotShowing(PlayRun& run, const std::string& name, const std::function<bool(const Image&)>& shows)
{
    std::shared_ptr<Image> image;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < deadline;) {
        std::filesystem::remove(run.userDir() / ("shot-" + name + ".png"));
        if (!run.command("shot " + name) || !(image = run.screenshot(name)) || shows(*image))
            break;
    }
    return image;
}

// The demo command (scripts/play-demo.sh) at 760 as a terminal runs it: the whole command is one
// process group, which Ctrl-C signals. Its client has the user folder `user`, where driver.lua logs
// in to the server the login window was filled in for.
inline std::unique_ptr<Subprocess> startDemoCommand(const VirtualDisplay& display, const std::filesystem::path& user)
{
    std::string driver = readFile(SourceDir / "tests/e2e/driver.lua");
    replaceAll(driver, "%ATTEMPTS%", "{ 'demo', false }");
    replaceAll(driver, "%VERSION%", "760");
    replaceAll(driver, "%PATH%", "");
    replaceAll(driver, "%CLOSE_AT%", "");
    writeFile(user / "e2e_driver/driver.lua", driver);
    writeFile(user / "e2e_driver/e2e.qvmod", readFile(SourceDir / "tests/e2e/e2e.qvmod"));
    writeFile(user / "e2e_driver/driver_tools.lua", readFile(SourceDir / "tests/e2e/driver_tools.lua"));
    return std::make_unique<Subprocess>((SourceDir / "scripts/play-demo.sh").string(), std::vector<std::string>{ "--user-dir=" + user.string() },
                                        user,
                                        SubprocessOptions{ { "DISPLAY=" + display.name(), "HOME=" + user.string(), "ALSOFT_DRIVERS=null",
                                                             "VANTOREL_BUILD=" + BuildDir.string(), "DEMO_VERSION=760" },
                                                           true });
}

// The rectangle the driver reported for a square ("[e2e] cell <view> <who> x y w h").
inline std::optional<Rect> cell(const std::string& out, const std::string& view, const std::string& who)
{
    std::smatch match;
    if (!std::regex_search(out, match, std::regex("\\[e2e\\] cell " + view + " " + who + " (\\d+) (\\d+) (\\d+) (\\d+)")))
        return std::nullopt;
    return Rect{ std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]) };
}

// For screenshotWhen: the ground colour under the player's square of the view (any screenshot
// will do when the driver found no map view).
inline std::function<bool(const Image&)> groundUnderPlayer(const Subprocess& client, const std::string& view, Rgb ground)
{
    return [&client, view, ground](const Image& image) {
        const auto player = cell(client.output(), view, "player");
        return !player || bool(colourAt(image, *player, 3, 24, ground));
    };
}

// How many pixels of the image have the colour (each channel within 24).
inline size_t pixelsOf(const Image& image, Rgb colour)
{
    size_t count = 0;
    const size_t pixels = size_t(image.getSize().width()) * image.getSize().height();
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = image.getPixelData() + i * image.getBpp();
        count += std::abs(p[0] - colour.r) <= 24 && std::abs(p[1] - colour.g) <= 24 && std::abs(p[2] - colour.b) <= 24;
    }
    return count;
}

// The client of a work directory (its init.lua) on a display of its own, with its window once it shows.
struct WorkDirClient
{
    explicit WorkDirClient(const std::filesystem::path& work)
        : process(VANTOREL_EXE, {}, work, SubprocessOptions{ { "DISPLAY=" + display.name(), "HOME=" + work.string(), "ALSOFT_DRIVERS=null" }, false })
    {
        window = testsupport::windowOfProcess(display.name(), process.pid(), std::chrono::seconds(60));
    }
    void xdotool(const std::vector<std::string>& args)
    {
        Subprocess tool("/usr/bin/xdotool", args, std::filesystem::current_path(), SubprocessOptions{ { "DISPLAY=" + display.name() }, false });
        tool.wait(std::chrono::seconds(20));
    }
    VirtualDisplay display;
    Subprocess process;
    std::string window;
};

// Pixels at least half as bright as white in every channel inside the rectangle: the strokes of white text,
// smoothed at their edges.
inline int lightPixels(const Image& image, const Rect& box)
{
    int n = 0;
    const auto& size = image.getSize();
    for (int y = std::max(0, box.y); y < std::min(size.height(), box.y + box.h); ++y)
        for (int x = std::max(0, box.x); x < std::min(size.width(), box.x + box.w); ++x) {
            const uint8_t* p = image.getPixelData() + (size_t(y) * size.width() + x) * image.getBpp();
            n += p[0] >= 128 && p[1] >= 128 && p[2] >= 128;
        }
    return n;
}

// The last rectangle the driver reported under a name ("[e2e] rect <name> x y w h").
inline std::optional<Rect> reportedRect(const std::string& out, const std::string& name)
{
    const std::regex line("\\[e2e\\] rect " + name + " (\\d+) (\\d+) (\\d+) (\\d+)");
    std::optional<Rect> last;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        last = Rect{ std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]) };
    return last;
}

} // namespace e2e
