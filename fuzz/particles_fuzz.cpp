// Particle descriptors (.qvps): effects and particle types.
#include "fuzzsupport.h"
#include "render/particlemanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::fileSystem();
    fuzz::writeFile("particles/fuzz.qvps", std::string_view(reinterpret_cast<const char*>(data), size));
    ParticleManager particles;
    particles.importParticle("/particles/fuzz.qvps");
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
