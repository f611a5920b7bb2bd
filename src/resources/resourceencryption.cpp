// Data-file encryption of ResourceManager: a reversible byte cipher and the tool
// that rewrites the files below the current directory in encrypted form.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "resources/atomicfile.h"
#include "resources/resourcemanager.h"
#include "runtime/logger.h"

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> UnencryptedExtensions {".rar", ".ogg", ".xml", ".dll", ".exe", ".log", ".qvb"};

uint8_t keyByte(std::string_view key, size_t index)
{
    return key.empty() ? 0 : static_cast<uint8_t>(key[index % key.size()]);
}

// Even bytes shift by (k - i), odd bytes by (i - k); `direction` -1 undoes it.
void transform(char* data, size_t size, std::string_view key, int direction)
{
    for (size_t i = 0; i < size; ++i) {
        const int k = keyByte(key, i);
        const int index = static_cast<int>(i & 0xFF);
        const int shift = (i % 2 == 0) ? k - index : index - k;
        data[i] = static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(data[i]) + direction * shift));
    }
}

} // namespace

std::string ResourceManager::encrypt(std::string_view data, std::string_view key) const
{
    std::string result(data);
    transform(result.data(), result.size(), key, 1);
    return result;
}

std::string ResourceManager::decrypt(std::string_view data) const
{
    const std::string key = getDecryptionKey();
    std::string result(data);
    transform(result.data(), result.size(), key, -1);
    return result;
}

char* ResourceManager::decrypt(char* buffer, int32_t size) const
{
    if (size <= 0) return buffer;
    const std::string key = getDecryptionKey();
    transform(buffer, static_cast<size_t>(size), key, -1);
    return buffer;
}

void ResourceManager::runEncryption(std::string_view password) const
{
    const std::string marker = getEncryptionMarker();

    // Collected first: the files written below must not show up in the walk.
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator("./")) {
        // Only regular files: a link would have its target rewritten, which may lie outside the tree.
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        if (std::find(UnencryptedExtensions.begin(), UnencryptedExtensions.end(), extension) != UnencryptedExtensions.end()) continue;
        files.push_back(entry.path());
    }

    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            // Read as empty, it would be overwritten with the marker alone and its content lost.
            g_logger.error("Unable to encrypt file '{}': cannot read it", file.string());
            continue;
        }
        const std::string content(std::istreambuf_iterator<char>(in), {});
        save_string_into_file(marker + encrypt(content, password), file.string());
    }
}

bool ResourceManager::save_string_into_file(std::string_view contents, const std::string& path) const
{
    std::string error;
    if (!atomicfile::writeOsFile(path, contents, error)) {
        g_logger.error("Unable to save file '{}': {}", path, error);
        return false;
    }
    return true;
}

void ResourceManager::setDecryptionKey(std::string key)
{
    std::lock_guard lock(m_encryptionMutex);
    m_decryptionKey = std::move(key);
}

std::string ResourceManager::getDecryptionKey() const
{
    std::lock_guard lock(m_encryptionMutex);
    return m_decryptionKey;
}

void ResourceManager::setEncryptionMarker(std::string marker)
{
    std::lock_guard lock(m_encryptionMutex);
    m_encryptionMarker = std::move(marker);
}

std::string ResourceManager::getEncryptionMarker() const
{
    std::lock_guard lock(m_encryptionMutex);
    return m_encryptionMarker;
}
