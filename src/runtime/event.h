#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/stats.h"
#include "script/luaobject.h"

class Event;
class ScheduledEvent;
using EventPtr = std::shared_ptr<Event>;
using ScheduledEventPtr = std::shared_ptr<ScheduledEvent>;
using EventCallback = std::function<void()>;

// Events are script-visible objects.
using EventBase = LuaObject;

// A named, cancellable callback that a dispatcher runs once. Created on any thread; executed,
// cancelled and queried on the thread that polls its dispatcher.
class Event : public EventBase
{
public:
    // The statistics entry of the name is looked up here, under the statistics lock.
    Event(EventCallback callback, std::string name);
    Event(EventCallback callback, std::string name, StatId statId);
    Event(const Event&) = default;
    Event(Event&&) noexcept = default;
    Event& operator=(const Event&) = default;
    Event& operator=(Event&&) noexcept = default;
    virtual ~Event();

    // Runs the callback unless cancelled or already run; the callback is released in every case.
    virtual void execute();
    // The event never runs after this; the callback is released at once.
    void cancel();

    // What a run of the event can change of what is drawn, apart from the scripts it calls (counted on their
    // own): anything (the default), only the game world's model, or nothing (housekeeping).
    enum class Reach : uint8_t
    {
        Anything,
        World,
        Nothing
    };
    // Set by the thread that made the event, before it can run.
    void setReach(Reach reach) { m_reach = reach; }
    Reach getReach() const { return m_reach; }

    bool isCanceled() const { return m_canceled; }
    bool isExecuted() const { return m_executed; }
    const std::string& getName() const { return m_name; }
    // The statistics entry (type 3) that times the runs.
    StatId statId() const { return m_statId; }

protected:
    std::string m_name;
    StatId m_statId;
    EventCallback m_callback;
    bool m_canceled{ false };
    bool m_executed{ false };
    Reach m_reach{ Reach::Anything };
};
