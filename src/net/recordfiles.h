#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// Location of packet record files: the folder "records" in the process's current directory, or
// under the base given with setBaseDirectory.
class RecordFiles
{
public:
    static constexpr std::string_view FOLDER = "records";

    // Overrides the base directory; an empty path restores the default.
    static void setBaseDirectory(std::filesystem::path directory);
    static std::filesystem::path getRecordsDirectory();

    // A record name is a bare file name: not empty, no "/", "\", ".." or NUL.
    static bool isValidName(std::string_view name);
    // The path of the named record, or nothing (after logging) when the name is not valid.
    static std::optional<std::filesystem::path> resolve(std::string_view name);
};
