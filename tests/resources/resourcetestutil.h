/*
 * Gives resource tests throwaway folders, raw file access outside the resource system, and a
 * temporary change of the current directory. The two classes undo their effect in their
 * destructors, so a test that stops at a failed assertion still cleans up.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "runtime/exception.h"

// The message of the exception `f` throws, or "<no exception>".
template<typename F> std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const stdext::exception& e) {
        return e.what();
    }
    return "<no exception>";
}

// A fresh folder under the system's temporary directory, removed with its content.
class TempDir
{
public:
    TempDir()
    {
        std::random_device random;
        // The process id keeps parallel test processes apart; the random number separates several
        // folders of one process.
        m_path
            = std::filesystem::temp_directory_path() / fmt::format("vantorel-resources-{}-{:08x}", static_cast<long>(::getpid()), random());
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the folder while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }

    std::filesystem::path write(std::string_view relative, std::string_view content) const
    {
        // Missing parent folders are created first, since a stream cannot open "work/data/x"
        // without "work/data".
        const std::filesystem::path file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return file;
    }

private:
    std::filesystem::path m_path;
};

inline std::string readOsFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string selfExecutable()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

// Runs the test body with the current directory changed, restoring it afterwards.
class ScopedCurrentDir
{
public:
    explicit ScopedCurrentDir(const std::filesystem::path& dir)
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~ScopedCurrentDir()
    {
        // Restoring must not throw either, as this may run during stack unwinding.
        std::error_code ec;
        std::filesystem::current_path(m_previous, ec);
    }

private:
    std::filesystem::path m_previous;
};
