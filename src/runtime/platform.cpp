#include "runtime/platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

#include <execinfo.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext.h"

extern char** environ;

Platform g_platform;

namespace {

constexpr std::array<std::pair<DeviceType, std::string_view>, 3> DeviceShortNames{ {
    { DeviceType::Desktop, "desktop" },
    { DeviceType::Mobile, "mobile" },
    { DeviceType::Console, "console" },
} };

constexpr std::array<std::pair<OperatingSystem, std::string_view>, 5> OsShortNames{ {
    { OperatingSystem::Windows, "windows" },
    { OperatingSystem::Linux, "linux" },
    { OperatingSystem::MacOS, "macos" },
    { OperatingSystem::Android, "android" },
    { OperatingSystem::IOS, "ios" },
} };

template<typename Key, size_t N>
std::string shortNameOf(const std::array<std::pair<Key, std::string_view>, N>& table, Key key)
{
    for (const auto& [value, name] : table) {
        if (value == key)
            return std::string(name);
    }
    return {};
}

template<typename Key, size_t N>
Key valueOfShortName(const std::array<std::pair<Key, std::string_view>, N>& table, std::string_view name)
{
    for (const auto& [value, shortName] : table) {
        if (shortName == name)
            return value;
    }
    return Key{};
}

// The lower-case scheme of a URL ("http" for "HTTP://x"); none for text without one. A
// name followed by ':' and a digit is a host and port ("localhost:8080/x"), not a scheme.
std::optional<std::string> urlScheme(std::string_view text)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    for (size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    if (colon + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[colon + 1])))
        return std::nullopt;
    std::string scheme(text.substr(0, colon));
    stdext::tolower(scheme);
    return scheme;
}

// True when the text begins with "http://" or "https://", in any case.
bool startsWithHttpScheme(std::string_view url)
{
    const auto startsWith = [&](std::string_view prefix) {
        return url.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), url.begin(), [](char lower, char c) {
                   return std::tolower(static_cast<unsigned char>(c)) == lower;
               });
    };
    return startsWith("http://") || startsWith("https://");
}

// Starts `program` (searched on PATH) with one argument, without a shell.
std::optional<pid_t> spawnOpener(const std::string& program, const std::string& argument)
{
    std::array<char*, 3> argv{ const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr };
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    return pid;
}

bool waitForSuccess(pid_t pid)
{
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    return result == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Collects the exit status of a child nobody waits for, so it does not linger as a zombie.
void reapInBackground(pid_t pid)
{
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

std::string readFirstLine(std::istream& in)
{
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

void Platform::init(const std::vector<std::string>&)
{
    m_device = Device{ DeviceType::Desktop, OperatingSystem::Linux };
    g_logger.setNativeTracebackProvider(
        [](std::string_view where, int level, int maxDepth) { return g_platform.traceback(where, level, maxDepth); });
}

void Platform::processArgs(const std::vector<std::string>&) {}

std::string Platform::getDeviceShortName(DeviceType type) const
{
    return shortNameOf(DeviceShortNames, type == DeviceType::None ? m_device.type : type);
}

std::string Platform::getOsShortName(OperatingSystem os) const
{
    return shortNameOf(OsShortNames, os == OperatingSystem::None ? m_device.os : os);
}

DeviceType Platform::getDeviceTypeByName(std::string_view shortName) const
{
    return valueOfShortName(DeviceShortNames, shortName);
}

OperatingSystem Platform::getOsByName(std::string_view shortName) const
{
    return valueOfShortName(OsShortNames, shortName);
}

bool Platform::spawnProcess(const std::string& process, const std::vector<std::string>& args)
{
    struct stat st;
    if (stat(process.c_str(), &st) != 0 && errno == ENOENT)
        return false;

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(process.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The child starts with no blocked signals whatever the calling thread blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attr, &noSignals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    // posix_spawn reports a failed exec in the child as its own error.
    pid_t pid = -1;
    const int error = posix_spawn(&pid, process.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (error != 0)
        return false;
    reapInBackground(pid);
    return true;
}

int Platform::getProcessId() const
{
    return static_cast<int>(getpid());
}

bool Platform::isProcessRunning(std::string_view) const
{
    return false;
}

bool Platform::killProcess(std::string_view)
{
    return false;
}

std::string Platform::getTempPath() const
{
    return "/tmp/";
}

std::string Platform::getCurrentDir() const
{
    char buffer[2048];
    if (!getcwd(buffer, sizeof(buffer)))
        return {};
    return std::string(buffer) + "/";
}

bool Platform::copyFile(const std::string& from, const std::string& to)
{
    // cp itself, with cp's meaning (a folder as target receives the file), but started without a shell: a path with
    // a quote in it would end the shell's quoting and run the rest as commands. "--" keeps a path that begins with
    // '-' from reading as an option.
    std::array<char*, 5> argv{ const_cast<char*>("/bin/cp"), const_cast<char*>("--"), const_cast<char*>(from.c_str()),
                               const_cast<char*>(to.c_str()), nullptr };
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    return waitForSuccess(pid);
}

bool Platform::fileExists(const std::string& file) const
{
    struct stat st;
    return stat(file.c_str(), &st) == 0;
}

bool Platform::removeFile(const std::string& file)
{
    return unlink(file.c_str()) == 0;
}

int64_t Platform::getFileModificationTime(const std::string& file) const
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_mtime);
}

// Only a text that begins with "http://" or "https://" (any case) goes to the helper as it is;
// "http://" is put in front of anything else, so the helper always gets an http or https URL. The
// front decides, not an "http://" found anywhere in the text: "javascript:x//http://" or
// "file:///home/u/.ssh/id?http://" would otherwise reach the helper as the other scheme.
bool Platform::openUrl(std::string url, bool now)
{
    if (!startsWithHttpScheme(url))
        url.insert(0, "http://");
    return launchOpener(url, now);
}

bool Platform::openDir(std::string path, bool now)
{
    if (path.empty()) {
        g_logger.warning("Refusing to open an empty directory path");
        return false;
    }
    if (const auto scheme = urlScheme(path); scheme && *scheme != "file") {
        g_logger.warning("Refusing to open directory '{}': not a local path", path);
        return false;
    }
    // A leading '-' would read as an option of the helper.
    if (path.front() == '-')
        path.insert(0, "./");
    return launchOpener(path, now);
}

bool Platform::launchOpener(const std::string& target, bool now)
{
    if (now) {
        // The result tells the caller; nothing is logged.
        const auto pid = spawnOpener(m_desktopOpener, target);
        return pid && waitForSuccess(*pid);
    }
    // Later, the result is already given (true) and the helper's status is not waited for: a helper that runs says
    // itself what went wrong, on its own output. One that cannot start would leave no trace at all (the helper is
    // started without a shell, which would otherwise say so): that failure is logged.
    g_dispatcher.scheduleEvent(
        [opener = m_desktopOpener, target] {
            if (const auto pid = spawnOpener(opener, target))
                reapInBackground(*pid);
            else
                g_logger.warning("Unable to start '{}' to open '{}'", opener, target);
        },
        50);
    return true;
}

std::string Platform::getCPUName() const
{
    std::ifstream in("/proc/cpuinfo");
    if (!in)
        return {};
    return parseCPUName(in);
}

double Platform::getTotalSystemMemory() const
{
    std::ifstream in("/proc/meminfo");
    if (!in)
        return 0;
    return parseTotalMemory(in);
}

std::string Platform::getOSName() const
{
    std::ifstream in("/etc/issue");
    if (!in)
        return {};
    return parseOSName(in);
}

std::string Platform::parseCPUName(std::istream& cpuinfo)
{
    std::string line;
    while (std::getline(cpuinfo, line)) {
        auto pieces = stdext::split(line, ":");
        if (pieces.size() != 2)
            continue;
        stdext::trim(pieces[0]);
        if (pieces[0] == "model name") {
            stdext::trim(pieces[1]);
            return pieces[1];
        }
    }
    return {};
}

double Platform::parseTotalMemory(std::istream& meminfo)
{
    std::string line;
    while (std::getline(meminfo, line)) {
        auto pieces = stdext::split(line, ":");
        if (pieces.size() != 2)
            continue;
        stdext::trim(pieces[0]);
        if (pieces[0] != "MemTotal")
            continue;
        std::string value = pieces[1];
        stdext::trim(value);
        // Drop the " kB" unit behind the number.
        value.resize(value.size() >= 3 ? value.size() - 3 : 0);
        return stdext::safe_cast<double>(value) * 1000;
    }
    return 0;
}

std::string Platform::parseOSName(std::istream& issue)
{
    std::string line = readFirstLine(issue);
    if (const size_t backslash = line.find('\\'); backslash != std::string::npos)
        line.resize(backslash);
    stdext::trim(line);
    return line;
}

std::string Platform::traceback(std::string_view where, int level, int maxDepth)
{
    std::string text = "\nC++ stack traceback:";
    if (!where.empty()) {
        text += "\n\t[C++]: ";
        text += where;
    }

    level = std::max(level, 0);
    maxDepth = std::max(maxDepth, 0);
    std::vector<void*> frames(static_cast<size_t>(level + maxDepth + 1));
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    char** symbols = backtrace_symbols(frames.data(), count);
    if (!symbols)
        return text;

    for (int i = level + 1; i < count; ++i) {
        std::string line = symbols[i];
        if (line.find("__libc_start_main") != std::string::npos)
            break;
        if (const size_t open = line.find("(_Z"); open != std::string::npos) {
            const size_t start = open + 1;
            const size_t end = line.find_first_of("+)", start);
            if (end != std::string::npos) {
                const std::string mangled = line.substr(start, end - start);
                line.replace(start, end - start, stdext::demangle_name(mangled.c_str()));
            }
        }
        text += "\n\t";
        text += line;
    }
    std::free(symbols);
    return text;
}
