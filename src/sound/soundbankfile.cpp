#include "runtime/exception.h"
#include "runtime/logger.h"
#include "sound/soundmanager.h"

bool SoundManager::loadFromProtobuf(const std::string& directory, const std::string& fileName)
{
    g_logger.error("Failed to load soundbank '{}': {}", fileName, "sound banks are not readable yet");
    (void)directory;
    return false;
}
