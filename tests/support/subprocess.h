#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// A child process whose standard output and error are captured together.
class Subprocess
{
public:
    Subprocess(const std::string& exe, const std::vector<std::string>& args, const std::filesystem::path& cwd)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(exe.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_out = fds[0];
    }

    ~Subprocess()
    {
        if (m_pid > 0 && m_exitCode < 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }

    // Reads output until `text` appears or the deadline passes.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_output.find(text) == std::string::npos) {
            if (!readSome(deadline))
                return m_output.find(text) != std::string::npos;
        }
        return true;
    }

    void signal(int sig) { kill(m_pid, sig); }
    pid_t pid() const { return m_pid; }

    // Waits for the process to end; returns its exit code, or -1 on timeout/signal.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (readSome(deadline)) {}
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_reaped = true;
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return m_exitCode;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            ::poll(nullptr, 0, 5);
        }
    }

    const std::string& output() const { return m_output; }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline)
    {
        if (m_out < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{ m_out, POLLIN, 0 };
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(m_out, buffer, sizeof(buffer));
        if (n <= 0) {
            close(m_out);
            m_out = -1;
            return false;
        }
        m_output.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid{ -1 };
    int m_out{ -1 };
    int m_exitCode{ -1 };
    bool m_reaped{ false };
    std::string m_output;
};

// A fresh, empty directory removed at the end of the scope.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace testsupport
