#pragma once

#include <filesystem>
#include <regex>
#include <string>

#include "support/subprocess.h"

namespace testsupport {

// A private virtual X server with its display number, stopped at the end of the scope. Tests that
// need keyboard focus or a known window stacking run on one so parallel tests cannot interfere.
class VirtualDisplay
{
public:
    VirtualDisplay()
        : m_server("/usr/bin/Xvfb", { "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24" },
                   std::filesystem::current_path())
    {
        // The number comes on a line of its own, among the server's messages.
        const std::regex number(R"((^|\n)(\d+)\n)");
        std::smatch match;
        if (m_server.waitFor([&](const std::string& output) { return std::regex_search(output, match, number); }))
            m_name = std::string(":").append(match[2].first, match[2].second);
    }
    const std::string& name() const { return m_name; }
    const std::string& log() const { return m_server.output(); }
    void stop() { m_server.signal(SIGKILL); }

private:
    Subprocess m_server;
    std::string m_name;
};

} // namespace testsupport
