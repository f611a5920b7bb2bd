/*
 * Numbers threads on demand from one atomic counter, once per thread.
 */
#include "runtime/stdext_thread.h"

#include <atomic>

namespace stdext {

int16_t getThreadId()
{
    static std::atomic<int16_t> lastId{ -1 };
    thread_local const int16_t id = ++lastId;
    return id;
}

} // namespace stdext
