#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/device.h"

// What the program runs on, and the operating-system services it needs outside the
// window: processes, files, opening URLs and folders, system information, native
// stack tracebacks.
class Platform
{
public:
    void init(const std::vector<std::string>& args);
    void processArgs(const std::vector<std::string>& args);

    Device getDevice() const { return m_device; }
    void setDevice(Device device) { m_device = device; }
    bool isDesktop() const { return m_device.type == DeviceType::Desktop; }
    bool isMobile() const { return m_device.type == DeviceType::Mobile; }
    bool isBrowser() const { return m_device.type == DeviceType::Browser; }
    bool isConsole() const { return m_device.type == DeviceType::Console; }

    // Short names of device types and systems; None means the current one. Empty when unnamed.
    std::string getDeviceShortName(DeviceType type = DeviceType::None) const;
    std::string getOsShortName(OperatingSystem os = OperatingSystem::None) const;
    // Exact, case-sensitive reverse lookups; None when no short name matches.
    DeviceType getDeviceTypeByName(std::string_view shortName) const;
    OperatingSystem getOsByName(std::string_view shortName) const;

    // Starts `process` (a path, not searched on PATH) with `args` after it; true when the
    // child started. The child is not waited for.
    bool spawnProcess(const std::string& process, const std::vector<std::string>& args);
    int getProcessId() const;
    bool isProcessRunning(std::string_view name) const;
    bool killProcess(std::string_view name);

    std::string getTempPath() const;
    std::string getCurrentDir() const;
    bool copyFile(const std::string& from, const std::string& to);
    bool fileExists(const std::string& file) const;
    bool removeFile(const std::string& file);
    int64_t getFileModificationTime(const std::string& file) const;

    // Opens a URL with the desktop's helper; "http://" is put in front of a text that does not
    // begin with "http://" or "https://". With `now` the helper runs at once and the result is
    // its success; otherwise it runs shortly on g_dispatcher and the result is true.
    bool openUrl(std::string url, bool now = false);
    // Opens a local folder with the desktop's helper; URLs other than file ones are refused.
    bool openDir(std::string path, bool now = false);
    // The helper program that openUrl and openDir start, looked up on PATH.
    void setDesktopOpener(std::string program) { m_desktopOpener = std::move(program); }
    const std::string& getDesktopOpener() const { return m_desktopOpener; }

    std::string getCPUName() const;
    double getTotalSystemMemory() const;
    double getMemoryUsage() const { return 0; }
    std::string getOSName() const;

    // Native stack traceback of the calling thread, skipping `level` frames.
    std::string traceback(std::string_view where, int level = 1, int maxDepth = 32);

    // Readers of the system-information files, given their contents.
    static std::string parseCPUName(std::istream& cpuinfo);
    static double parseTotalMemory(std::istream& meminfo);
    static std::string parseOSName(std::istream& issue);

private:
    bool launchOpener(const std::string& target, bool now);

    Device m_device{ DeviceType::Desktop, OperatingSystem::Linux };
    std::string m_desktopOpener{ "xdg-open" };
};

extern Platform g_platform;
