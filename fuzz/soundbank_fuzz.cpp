// The sound bank: catalog-sound.json and the protobuf bank it names ("bank.dat"); the input is
// the catalogue as a length-prefixed piece, then the bank.
#include "fuzzsupport.h"
#include "sound/soundmanager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::fileSystem();
    fuzz::Input input(data, size);
    fuzz::writeFile("sounds/catalog-sound.json", input.piece());
    fuzz::writeFile("sounds/bank.dat", input.rest());
    const auto sounds = std::make_unique<SoundManager>();
    sounds->loadClientFiles("/sounds/");
    return 0;
}

// The one-time set-up runs before the fuzzer starts counting allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LLVMFuzzerTestOneInput(nullptr, 0);
    return 0;
}
