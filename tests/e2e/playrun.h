// One run of the built client against the demo game server on a private virtual display, and the
// checks the end-to-end tests share: lines in order, squares and colours of screenshots.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <regex>

#include "render/image.h"
#include "support/subprocess.h"
#include "support/testfiles.h"
#include "support/virtualdisplay.h"
#include "support/windowclose.h"

namespace e2e {

using testsupport::Subprocess;
using testsupport::SubprocessOptions;
using testsupport::TempDir;
using testsupport::VirtualDisplay;
using testsupport::readFile;
using testsupport::replaceAll;
using testsupport::writeFile;

inline const std::filesystem::path BuildDir = std::filesystem::path(VANTOREL_EXE).parent_path();
inline const std::filesystem::path SourceDir = VANTOREL_SOURCE_DIR;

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
struct Rect
{
    int x, y, w, h;
};

// A port on which nothing listens (a privileged one no test server takes).
inline constexpr int ClosedPort = 1;

// One run of the client against its own demo server: the display, the user directory with the
// driver module and the server's key file, the server and the client.
class PlayRun
{
public:
    // `closeAt` names the step of the login at which the driver waits for the window to close;
    // with `ownWorkDir` the client runs on a copy of the sample work directory that the test
    // may change.
    PlayRun(int version, const std::string& attempts, const std::string& path = "", const std::string& closeAt = "",
            bool ownWorkDir = false)
        : m_version(version)
        , m_workDir(BuildDir / "game_data")
    {
        if (ownWorkDir) {
            m_workDir = m_work.path() / "game_data";
            std::filesystem::copy(BuildDir / "game_data", m_workDir, std::filesystem::copy_options::recursive);
        }
        const auto setup = BuildDir / "game_data/data/setup.vova";
        m_server = std::make_unique<Subprocess>(
            VANTOREL_PYTHON,
            std::vector<std::string>{ (SourceDir / "tools/demo-server/demo_server.py").string(), "--port", "0", "--version",
                                      std::to_string(version), "--timeout", "120", "--log", logFile().string(), "--key-file",
                                      (m_user.path() / "demo-server.vova").string(), "--setup", setup.string(),
                                      "--wander-interval", "1000", "--talk-interval", "0", "--ping-interval", "0" },
            m_user.path());
        if (!m_server->waitForOutput("listening 127.0.0.1", std::chrono::seconds(30)))
            return;
        std::smatch match;
        const std::string out = m_server->output();
        if (std::regex_search(out, match, std::regex("listening 127\\.0\\.0\\.1 (\\d+)")))
            m_port = std::stoi(match[1].str());

        std::string driver = readFile(SourceDir / "tests/e2e/driver.lua");
        std::string list = attempts;
        replaceAll(list, "PORT", std::to_string(m_port));
        replaceAll(driver, "%ATTEMPTS%", list);
        replaceAll(driver, "%VERSION%", std::to_string(version));
        replaceAll(driver, "%PATH%", path);
        replaceAll(driver, "%CLOSE_AT%", closeAt);
        writeFile(m_user.path() / "e2e_driver/driver.lua", driver);
        writeFile(m_user.path() / "e2e_driver/e2e.qvmod", readFile(SourceDir / "tests/e2e/e2e.qvmod"));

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
    const std::filesystem::path& workDir() const { return m_workDir; }

    bool waitForServer(const std::string& line, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (serverLog().find(line) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            m_client->waitForOutput("\x01", std::chrono::milliseconds(100));
        }
        return true;
    }

    // The X id of the client's window, once it shows.
    const std::string& window()
    {
        if (m_window.empty()) {
            Subprocess search("/usr/bin/xdotool", { "search", "--sync", "--onlyvisible", "--pid", std::to_string(m_client->pid()) },
                              std::filesystem::current_path(), SubprocessOptions{ { "DISPLAY=" + m_display.name() }, false });
            search.wait(std::chrono::seconds(20));
            m_window = search.output().substr(0, search.output().find('\n'));
        }
        return m_window;
    }

    // Closes the client's window as a window manager's close button does.
    bool closeWindow() { return testsupport::requestWindowClose(m_display.name(), window()); }

    // Presses keys in the client's window with real X input.
    void keys(const std::vector<std::string>& args)
    {
        // Without a window manager the keyboard follows the pointer: it rests over the map.
        std::vector<std::string> command = { "mousemove", "--window", window(), "100", "100" };
        Subprocess focus("/usr/bin/xdotool", command, std::filesystem::current_path(),
                         SubprocessOptions{ { "DISPLAY=" + m_display.name() }, false });
        focus.wait(std::chrono::seconds(20));
        Subprocess press("/usr/bin/xdotool", args, std::filesystem::current_path(),
                         SubprocessOptions{ { "DISPLAY=" + m_display.name() }, false });
        press.wait(std::chrono::seconds(20));
    }

    // The screenshot the driver announced, once the client has written it; copied to the build folder.
    std::shared_ptr<Image> screenshot(const std::string& name)
    {
        const auto path = m_user.path() / ("shot-" + name + ".png");
        for (int i = 0; i < 100; ++i) {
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

private:
    int m_version;
    VirtualDisplay m_display;
    TempDir m_user;
    TempDir m_work;
    std::filesystem::path m_workDir;
    std::unique_ptr<Subprocess> m_server;
    std::unique_ptr<Subprocess> m_client;
    int m_port{ 0 };
    std::string m_window;
};

// The rectangle the driver reported for a square ("[e2e] cell <view> <who> x y w h").
inline std::optional<Rect> cell(const std::string& out, const std::string& view, const std::string& who)
{
    std::smatch match;
    if (!std::regex_search(out, match, std::regex("\\[e2e\\] cell " + view + " " + who + " (\\d+) (\\d+) (\\d+) (\\d+)")))
        return std::nullopt;
    return Rect{ std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4]) };
}

// The colour at a point of a square given in 32ths of its size.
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

// The player's positions the driver reported, the start first, then one per step.
inline std::vector<std::string> positions(const std::string& out)
{
    std::vector<std::string> list;
    const std::regex line("\\[e2e\\] position (\\d+,\\d+,\\d+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        list.push_back((*it)[1].str());
    return list;
}

inline Rect shifted(const Rect& square, int columns, int rows)
{
    return Rect{ square.x + columns * square.w, square.y + rows * square.h, square.w, square.h };
}

inline bool haveTools() { return std::filesystem::exists("/usr/bin/xdotool") && std::filesystem::exists("/usr/bin/Xvfb"); }

} // namespace e2e
