#pragma once

#include <chrono>

namespace testsupport {

// Ends a hung test program with a word on where it hangs: when one test, or the program's exit after
// the last one, runs past `limit`, the stack of every thread goes to the standard error and the
// program aborts, before the test runner's time-out kills it silently. A limit of zero watches nothing.
void installTestWatchdog(std::chrono::seconds limit);

// Writes the stack of every thread of this process to the standard error: gdb attached in batch
// mode, or each thread's own backtrace where gdb cannot run.
void printThreadStacks();

} // namespace testsupport
