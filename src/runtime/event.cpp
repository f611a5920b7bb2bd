#include "runtime/event.h"

#include <utility>

Event::Event(EventCallback callback, std::string name) : m_name(std::move(name)), m_callback(std::move(callback)) {}

Event::~Event() = default;

void Event::execute()
{
    // The callback runs from a local: a cancel() issued inside it cannot destroy it mid-run, and it is
    // released when it returns or throws.
    EventCallback callback = std::exchange(m_callback, nullptr);
    if (m_canceled || m_executed || !callback)
        return;

    callback();
    m_executed = true;
}

void Event::cancel()
{
    m_canceled = true;
    m_callback = nullptr;
}
