#include "runtime/event.h"

#include "runtime/eventdispatcher.h"

#include <utility>

Event::Event(EventCallback callback, std::string name) : m_name(std::move(name)), m_callback(std::move(callback))
{
    m_statId = g_stats.id(EventDispatcher::STAT_TYPE, m_name);
}

Event::Event(EventCallback callback, std::string name, StatId statId)
    : m_name(std::move(name)), m_statId(statId), m_callback(std::move(callback))
{}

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
