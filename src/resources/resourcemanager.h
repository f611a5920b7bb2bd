#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "resources/declarations.h"

// The program's virtual file system over PhysFS: the work directory, the user and
// write directories, the ordered search path, reads, writes, listings and the
// resolution of paths written in scripts.
class ResourceManager
{
public:
    struct ApplicationNames
    {
        std::string organization {"wyrn"};
        std::string compactName {"vantorel"};
    };

    // Directories and search path.
    void init(const char* argv0);
    void terminate();

    bool discoverWorkDir(const std::string& existentFile);
    std::string getWorkDir() const { return m_workDir; }
    std::string getBaseDir() const;
    std::string getUserDir();
    std::string getBinaryPath() const { return m_binaryPath; }

    void setUserDirOverride(std::string dir) { m_userDirOverride = std::move(dir); }
    const std::string& getUserDirOverride() const { return m_userDirOverride; }

    bool setupUserWriteDir(const std::string& appWriteDirName);
    bool setWriteDir(const std::string& writeDir, bool create = false);
    std::string getWriteDir() const { return m_writeDir; }

    bool addSearchPath(const std::string& path, bool pushFront = false);
    bool removeSearchPath(const std::string& path);
    std::deque<std::string> getSearchPaths() const { return m_searchPaths; }
    const std::vector<std::string>& getUpdatePaths() const { return m_updatePaths; }
    void mountUpdates();
    void searchAndAddPackages(const std::string& packagesDir, const std::string& packageExt);
    std::string getRealDir(const std::string& path);

    // File access and paths.
    std::string resolvePath(std::string_view path);
    bool fileExists(const std::string& fileName);
    bool directoryExists(const std::string& directoryName);
    bool fileExistsInWorkDir(const std::string& fileName) const;

    std::string readFileContents(const std::string& fileName);
    void readFileStream(const std::string& fileName, std::iostream& out);
    std::string readFileContentsFromWorkDir(const std::string& fileName) const;

    bool writeFileBuffer(const std::string& fileName, const uint8_t* data, uint32_t size, bool createDirectory = false);
    bool writeFileStream(const std::string& fileName, std::iostream& in);
    bool writeFileContents(const std::string& fileName, const std::string& data);

    FileStreamPtr openFile(const std::string& fileName);
    FileStreamPtr appendFile(const std::string& fileName);
    FileStreamPtr createFile(const std::string& fileName);
    bool deleteFile(const std::string& fileName);
    bool makeDir(const std::string& directory);

    std::list<std::string> listDirectoryFiles(
        const std::string& directoryPath = "", bool fullPath = false, bool raw = false, bool recursive = false);
    std::vector<std::string> getDirectoryFiles(const std::string& path, bool filenameOnly, bool recursive);

    std::string getRealPath(const std::string& path);
    std::string guessFilePath(const std::string& filename, const std::string& type) const;
    bool isFileType(const std::string& filename, const std::string& type) const;
    std::string getFileName(const std::string& path) const;
    int64_t getFileTime(const std::string& filename);

    // The body of the HTTP client's in-memory download of that name (served under "/downloads/"),
    // shared with the client's record; null when there is none.
    std::shared_ptr<const std::string> getDownload(std::string_view name) const;

    // Data-file encryption. The key and the marker are settings; these are their defaults.
    static constexpr std::string_view DefaultDecryptionKey {"wyrn-vantorel-assets"};
    static constexpr std::string_view DefaultEncryptionMarker {"VANTOREL_ENCRYPTED"};

    std::string encrypt(std::string_view data, std::string_view key) const;
    std::string decrypt(std::string_view data) const;
    char* decrypt(char* buffer, int32_t size) const;
    void runEncryption(std::string_view password) const;
    bool save_string_into_file(std::string_view contents, const std::string& path) const;

    void setDecryptionKey(std::string key);
    std::string getDecryptionKey() const;
    void setEncryptionMarker(std::string marker);
    std::string getEncryptionMarker() const;

    // ---- Updates: checksums, downloaded files and archives, new executables (resourceupdates.cpp) ----
    // Limit of the bytes one download decodes to, and of one archive's extracted entries and total.
    static constexpr uint32_t MaxUpdateDataSize = 268435456;

    std::string fileChecksum(const std::string& path);
    std::unordered_map<std::string, std::string> filesChecksums();
    std::string fileSha256(const std::string& path);
    std::string fileSha256InWorkDir(const std::string& path);
    std::string selfChecksum();

    bool writeDownloadedFile(const std::string& name, std::string target, bool decompress);
    bool writeDownloadedFileToWorkDir(const std::string& name, std::string target, bool decompress);
    bool extractDownloadedArchive(const std::string& name, std::string targetFolder, const std::string& sourceFilter, bool strip);
    bool extractDownloadedArchiveToWorkDir(const std::string& name, std::string targetFolder, const std::string& sourceFilter, bool strip);
    bool extractDownloadedZip(const std::string& name, std::string targetFolder, const std::string& sourceFilter, bool strip);
    bool writeFileContentsToWorkDir(const std::string& path, const std::string& data);

    void updateFiles(const std::set<std::string>& files);
    void updateExecutable(std::string fileName);
    // Starts the newest update of the running executable found beside it; true when it did.
    bool launchCorrect(const std::vector<std::string>& args);

    std::string createArchive(const std::unordered_map<std::string, std::string>& files);
    std::unordered_map<std::string, std::string> decompressArchive(std::string data);
    // ---- end of updates ----

    // Links to the layers above.
    // Directory of the innermost running script; g_lua's when none is set.
    void setSourcePathProvider(std::function<std::string()> provider) { m_sourcePathProvider = std::move(provider); }
    // Whether the calling thread is recording a frame; installed by the draw-pool manager.
    void setPreDrawingProbe(std::function<bool()> probe) { m_preDrawingProbe = std::move(probe); }
    // Organisation and compact name of the application; g_app's when none is set.
    void setApplicationNamesProvider(std::function<ApplicationNames()> provider) { m_namesProvider = std::move(provider); }

private:
    ApplicationNames applicationNames() const;
    bool createWriteDirFolders(const std::string& relativeFile);
    void collectDirectoryFiles(const std::string& path, bool filenameOnly, bool recursive, std::vector<std::string>& out,
        std::set<std::filesystem::path>& visited);

    std::string m_workDir;
    std::string m_writeDir;
    std::vector<std::string> m_updatePaths;
    std::string m_userDirOverride;
    std::string m_binaryPath;
    std::deque<std::string> m_searchPaths;

    std::function<std::string()> m_sourcePathProvider;
    std::function<bool()> m_preDrawingProbe;
    std::function<ApplicationNames()> m_namesProvider;

    mutable std::mutex m_encryptionMutex;
    std::string m_decryptionKey {DefaultDecryptionKey};
    std::string m_encryptionMarker {DefaultEncryptionMarker};
};

extern ResourceManager g_resources;
