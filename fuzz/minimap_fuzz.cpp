// Minimap files as saved by the client.
#include "fuzzsupport.h"
#include "map/minimap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        fuzz::fileSystem();
        g_minimap.init();
        return true;
    }();
    (void)ready;
    fuzz::writeFile("minimap.qvmm", std::string_view(reinterpret_cast<const char*>(data), size));
    g_minimap.loadQvmm("/minimap.qvmm");
    g_minimap.clean();
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
