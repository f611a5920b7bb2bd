#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class ResourceManager;

// The decoders behind ResourceManager's update operations, with their output limit as a
// parameter (the operations pass ResourceManager::MaxUpdateDataSize).
namespace updates {

// Decodes an .xz or .lzma stream. False, with an error line, when the stream is bad or its
// output would exceed `limit` bytes.
bool lzmaDecode(std::string_view input, std::string& output, uint64_t limit);

// Writes the files of a zip, rar or rar5 archive held in memory below `targetFolder` of the
// write directory. Entries map through `sourceFilter` and `strip`; names that would leave the
// folder are skipped. Fails when one entry or all entries together exceed `limit` bytes.
// True when at least one file was written.
bool extractArchive(ResourceManager& resources, std::string_view name, std::string_view data, std::string targetFolder,
    std::string_view sourceFilter, bool strip, uint64_t limit);

} // namespace updates
