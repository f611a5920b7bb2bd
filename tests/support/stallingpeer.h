#pragma once

// tests/net/stalling_peer.py, the hostile HTTP peer outside the process, with its two ports.

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/subprocess.h"

namespace testsupport {

class StallingPeer
{
public:
    StallingPeer() : m_process(VANTOREL_PYTHON, { VANTOREL_SOURCE_DIR "/tests/net/stalling_peer.py" }, std::filesystem::current_path())
    {
        std::smatch match;
        if (m_process.waitFor([&](const std::string& out) { return std::regex_search(out, match, std::regex(R"(\nstuck port (\d+)\n)")); })) {
            m_stuckPort = std::stoi(match[1].str());
            m_port = std::stoi(m_process.output().substr(5));
        }
    }

    // The serving port; 0 when the peer did not start.
    int port() const { return m_port; }
    // A port whose connections stay in their handshake.
    int stuckPort() const { return m_stuckPort; }
    std::string url(const std::string& path, const std::string& scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    Subprocess& process() { return m_process; }

    // Lines that begin with the text, in the output read so far.
    size_t count(const std::string& line) const
    {
        size_t n = 0;
        for (size_t at = 0; (at = m_process.output().find(line, at)) != std::string::npos; at += line.size())
            n += at == 0 || m_process.output()[at - 1] == '\n';
        return n;
    }
    // Reads output until `n` lines begin with the text.
    bool waitForCount(const std::string& line, size_t n) { return m_process.waitFor([&](const std::string&) { return count(line) >= n; }); }

    // Whether a connection of this machine waits in its handshake towards the port.
    static bool hasConnectionInHandshake(int port)
    {
        std::ifstream table("/proc/net/tcp");
        const std::regex row(R"(^\s*\d+: [0-9A-F]{8}:[0-9A-F]{4} ([0-9A-F]{8}):([0-9A-F]{4}) ([0-9A-F]{2}))");
        std::string line;
        std::smatch match;
        while (std::getline(table, line)) {
            // state 02: SYN_SENT
            if (std::regex_search(line, match, row) && std::stoi(match[2].str(), nullptr, 16) == port && match[3].str() == "02")
                return true;
        }
        return false;
    }

private:
    Subprocess m_process;
    int m_port{ 0 };
    int m_stuckPort{ 0 };
};

} // namespace testsupport
