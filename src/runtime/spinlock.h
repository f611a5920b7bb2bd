#pragma once

#include <atomic>

// Test-and-test-and-set spin lock for critical sections of a few instructions. Give it a cache line
// of its own where it guards hot data, so that spinning does not invalidate its neighbours.
class SpinLock
{
public:
    void lock() noexcept
    {
        while (m_flag.test_and_set(std::memory_order_acquire)) {
            while (m_flag.test(std::memory_order_relaxed))
                cpuRelax();
        }
    }

    bool try_lock() noexcept { return !m_flag.test(std::memory_order_relaxed) && !m_flag.test_and_set(std::memory_order_acquire); }

    void unlock() noexcept { m_flag.clear(std::memory_order_release); }

private:
    static void cpuRelax() noexcept
    {
#if defined(__x86_64__) || defined(__i386__)
        // The pause instruction without <immintrin.h>: this header reaches half of all units.
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield" ::: "memory");
#endif
    }

    std::atomic_flag m_flag;
};
