// The fuzz targets in builds without libFuzzer: `fuzz_replay <target> <file or folder>...` runs
// every file named (folders: every regular file in them, recursively; missing folders count as
// empty) through the target once, then the target's FuzzReplayTeardown when it has one. Exit
// status 0 when all of them ran; a fault ends the process as it would under the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define FUZZ_TARGET(name)                                                                                                                \
    extern "C" int fuzz_run_##name(const uint8_t* data, size_t size);                                                                    \
    extern "C" __attribute__((weak)) int fuzz_init_##name(int* argc, char*** argv);                                                      \
    extern "C" __attribute__((weak)) void fuzz_fini_##name();
#include "fuzztargets.inc"
#undef FUZZ_TARGET

namespace {

struct Target
{
    const char* name;
    int (*run)(const uint8_t*, size_t);
    int (*init)(int*, char***);
    void (*teardown)();
};

#define FUZZ_TARGET(name) Target{ #name, fuzz_run_##name, fuzz_init_##name, fuzz_fini_##name },
const Target TARGETS[] = {
#include "fuzztargets.inc"
};
#undef FUZZ_TARGET

} // namespace

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const Target* target = nullptr;
    for (const auto& t : TARGETS) {
        if (argc > 1 && std::strcmp(argv[1], t.name) == 0)
            target = &t;
    }
    if (!target) {
        std::fprintf(stderr, "usage: %s <target> <file or folder>...\ntargets:", argv[0]);
        for (const auto& t : TARGETS)
            std::fprintf(stderr, " %s", t.name);
        std::fprintf(stderr, "\n");
        return 2;
    }

    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) {
        const fs::path path(argv[i]);
        std::error_code ec;
        if (fs::is_directory(path, ec)) {
            for (const auto& entry : fs::recursive_directory_iterator(path, ec)) {
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(path, ec)) {
            files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());

    if (target->init)
        target->init(&argc, &argv);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s: %s (%zu bytes)\n", target->name, file.c_str(), bytes.size());
        target->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    if (target->teardown)
        target->teardown();
    std::fprintf(stderr, "%s: ran %zu inputs\n", target->name, files.size());
    return 0;
}
