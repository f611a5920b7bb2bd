#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "runtime/spinlock.h"

// A shared pointer that threads read and replace concurrently. A spin lock guards the copy,
// so that race detectors see the hand-over (the standard atomic shared pointer of the C++
// library in use releases its internal lock in a way they report as a race).
template<class T>
class SharedSlot
{
public:
    SharedSlot() = default;
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    std::shared_ptr<T> load() const
    {
        std::lock_guard lock(m_lock);
        return m_value;
    }

    // The previous value is released outside the lock.
    void store(std::shared_ptr<T> value)
    {
        {
            std::lock_guard lock(m_lock);
            m_value.swap(value);
        }
    }

private:
    mutable SpinLock m_lock;
    std::shared_ptr<T> m_value;
};
