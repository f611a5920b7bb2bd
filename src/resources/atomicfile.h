#pragma once

#include <string>
#include <string_view>

// Whole-file replacement: the new content goes to a temporary file beside the
// target, is synced to disk and then renamed over the target.
namespace atomicfile {

// Name of a fresh temporary file next to `path` (same folder, so the rename stays atomic).
std::string temporaryPathFor(std::string_view path);

// Moves the temporary file over the target; both are paths inside the PhysFS write
// directory. On failure the temporary file is removed and `error` tells why.
bool replaceInWriteDir(const std::string& tempPath, const std::string& finalPath, std::string& error);

// Removes a temporary file of the write directory, ignoring errors.
void discardInWriteDir(const std::string& tempPath);

// Removes, under `folder` and its subfolders, the temporary files that a process which no longer
// runs left behind when it ended in the middle of a write. Returns how many were removed.
int removeStaleTemporaryFiles(const std::string& folder);

// Replaces an operating-system file with `contents` through a temporary file.
bool writeOsFile(const std::string& path, std::string_view contents, std::string& error);

} // namespace atomicfile
