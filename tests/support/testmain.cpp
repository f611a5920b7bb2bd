#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support/testwatchdog.h"

// The main of every test program: the test framework with the hang watchdog. The environment
// variable VANTOREL_TEST_WATCHDOG_SECONDS overrides the watchdog's limit (0 turns it off, for a
// debugger's pauses).
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::chrono::seconds limit(VANTOREL_TEST_WATCHDOG_SECONDS);
    if (const char* value = std::getenv("VANTOREL_TEST_WATCHDOG_SECONDS"))
        limit = std::chrono::seconds(std::atoll(value));
    testsupport::installTestWatchdog(limit);
    return RUN_ALL_TESTS();
}
