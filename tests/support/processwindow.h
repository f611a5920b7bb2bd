#pragma once

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/subprocess.h"

namespace testsupport {

// The X id of the first visible window of a process on a display, once one shows; empty when none shows
// within the limit. xdotool writes its warnings (a window that went while it looked) to the same captured
// stream as the ids, so only a line of digits counts, and a search that found none is run again.
inline std::string windowOfProcess(const std::string& display, pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        Subprocess search("/usr/bin/xdotool", { "search", "--sync", "--onlyvisible", "--pid", std::to_string(pid) },
                          std::filesystem::current_path(), SubprocessOptions{ { "DISPLAY=" + display }, false });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        search.wait(std::max(left, std::chrono::milliseconds(1)));
        std::istringstream lines(search.output());
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                return line;
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

} // namespace testsupport
