#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

// How a child starts besides its arguments.
struct SubprocessOptions
{
    // "NAME=value" sets a variable, "NAME" removes it.
    std::vector<std::string> environment;
    // The child leads a process group of its own, as a terminal's foreground job does.
    bool ownProcessGroup{ false };
};

// A child process whose standard output and error are captured together.
class Subprocess
{
public:
    Subprocess(const std::string& exe, const std::vector<std::string>& args, const std::filesystem::path& cwd,
               const SubprocessOptions& options = {})
    {
        // Everything the child needs is prepared before the fork: after it, only system calls.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry)
            environment.emplace_back(*entry);
        for (const auto& change : options.environment) {
            const std::string name = change.substr(0, change.find('='));
            std::erase_if(environment, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
            if (change.find('=') != std::string::npos)
                environment.push_back(change);
        }
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            if (options.ownProcessGroup)
                setpgid(0, 0);
            execve(exe.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (options.ownProcessGroup)
            setpgid(m_pid, m_pid); // no race with the signals sent right after the start
        m_ownGroup = options.ownProcessGroup;
        close(fds[1]);
        m_out = fds[0];
    }

    ~Subprocess()
    {
        if (m_pid > 0 && m_exitCode < 0 && !m_reaped) {
            // A group gets the chance to clean up after itself (a wrapper stopping its servers).
            if (m_ownGroup) {
                kill(-m_pid, SIGTERM);
                if (wait(std::chrono::seconds(5)) < 0 && !m_reaped)
                    kill(-m_pid, SIGKILL);
            }
            if (!m_reaped) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        closeOutput();
    }

    void closeOutput()
    {
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
    }

    // Reads output until `text` appears or the deadline passes.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        return waitFor([&](const std::string& output) { return output.find(text) != std::string::npos; }, timeout);
    }

    // Reads output until the predicate holds for it or the deadline passes.
    template<typename Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(m_output)) {
            if (!readSome(deadline))
                return done(m_output);
        }
        return true;
    }

    void signal(int sig) { kill(m_pid, sig); }
    // Signals the child's whole process group (ownProcessGroup), as Ctrl-C in a terminal does.
    void signalGroup(int sig) { kill(-m_pid, sig); }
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
                m_termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                return m_exitCode;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            ::poll(nullptr, 0, 5);
        }
    }

    const std::string& output() const { return m_output; }
    // The signal that ended the process once wait() reaped it, 0 when it exited.
    int termSignal() const { return m_termSignal; }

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
    int m_termSignal{ 0 };
    bool m_reaped{ false };
    bool m_ownGroup{ false };
    std::string m_output;
};

// The client's console output without the escape codes that colour the level names
// ("[\x1b[32minfo\x1b[m]" becomes "[info]").
inline std::string withoutColourCodes(std::string_view text)
{
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';'))
                ++end;
            if (end < text.size() && text[end] == 'm') {
                i = end;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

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
