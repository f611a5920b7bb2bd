/*
 * Builds record file paths from a base directory shared by the whole process, letting only bare
 * names through.
 */
#include "net/recordfiles.h"

#include "runtime/logger.h"

namespace {

std::filesystem::path s_baseDirectory;

} // namespace

void RecordFiles::setBaseDirectory(std::filesystem::path directory) { s_baseDirectory = std::move(directory); }

std::filesystem::path RecordFiles::getRecordsDirectory()
{
    if (s_baseDirectory.empty())
        return std::filesystem::path(FOLDER);
    return s_baseDirectory / FOLDER;
}

bool RecordFiles::isValidName(std::string_view name)
{
    if (name.empty() || name == ".")
        return false;
    // The explicit length 3 keeps the NUL in the set, where a plain literal would end before it.
    // Two dots are refused anywhere, so "a..b" fails too.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::optional<std::filesystem::path> RecordFiles::resolve(std::string_view name)
{
    if (!isValidName(name)) {
        g_logger.error("invalid packet record name '{}': a bare file name is required", name);
        return std::nullopt;
    }
    return getRecordsDirectory() / std::filesystem::path(name);
}
