// Module descriptors (.qvmod) as the module discovery reads them.
#include "fuzzsupport.h"
#include "resources/modulemanager.h"
#include "script/luainterface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::fileSystem();
        g_lua.init();
        return true;
    }();
    (void)ready;
    fuzz::writeFile("modules/fuzz/fuzz.qvmod", std::string_view(reinterpret_cast<const char*>(data), size));
    ModuleManager modules;
    modules.discoverModule("/modules/fuzz/fuzz.qvmod");
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
