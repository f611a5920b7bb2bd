#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/subprocess.h"

using testsupport::Subprocess;
using testsupport::SubprocessOptions;
using testsupport::TempDir;

namespace {

std::string programOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const size_t end = std::min(rest.find(':'), rest.size());
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, end)) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return {};
}

// Freed memory is overwritten, so that a plain run reads no stale values from it; a sanitizer build
// checks the run itself, but not for leaks: the program leaves them on purpose.
SubprocessOptions plainRun()
{
    const char* options = std::getenv("ASAN_OPTIONS");
    return { { "MALLOC_PERTURB_=165", std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0" }, false };
}

bool underSanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

} // namespace

// A program returns from main with widgets, map views, textures, creatures and connections still
// kept by the services and by statics of its own. The exit handlers destroy them and every service in an
// order where nothing touches a service that is gone; a memory checker sees any such touch at every
// run, where a plain run may get by on freed memory that still reads as before.
TEST(ExitHandlers, ObjectsKeptUntilExitTouchNoServiceThatIsGone)
{
    TempDir work;
    {
        Subprocess plain(VANTOREL_OBJECTS_AT_EXIT, {}, work.path(), plainRun());
        EXPECT_EQ(plain.wait(std::chrono::seconds(60)), 0) << plain.output();
        EXPECT_NE(plain.output().find("kept until exit"), std::string::npos) << plain.output();
    }
    if (underSanitizer())
        GTEST_SKIP() << "the sanitizer checked the plain run";
    const std::string valgrind = programOnPath("valgrind");
    if (valgrind.empty())
        GTEST_SKIP() << "valgrind is not installed (scripts/install-deps.sh installs it)";
    Subprocess checked(valgrind, { "--quiet", "--error-exitcode=99", VANTOREL_OBJECTS_AT_EXIT }, work.path());
    EXPECT_EQ(checked.wait(std::chrono::seconds(100)), 0) << checked.output();
    EXPECT_NE(checked.output().find("kept until exit"), std::string::npos) << checked.output();
}
