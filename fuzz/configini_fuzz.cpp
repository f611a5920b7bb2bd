// config.ini: the public settings read at start-up.
#include "fuzzsupport.h"
#include "runtime/configmanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    ConfigManager configs;
    configs.applyPublicConfig(std::string(reinterpret_cast<const char*>(data), size), "config.ini");
    return 0;
}
