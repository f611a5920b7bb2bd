/*
 * Brings up the script engine, dispatcher, script API and widget manager for each test, and offers
 * helpers that build widgets and record their Lua callbacks. Tests trigger something, call poll()
 * to run the queued work, then compare takeLog() with the expected events.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "script/luainterface.h"
#include "script/luatestfixture.h"
#include "scriptapi/framework.h"
#include "widgets/uimanager.h"
#include "widgets/uiwidget.h"

// The Lua engine with the framework's script API and the widget manager, no window.
class WidgetTest : public LuaTest
{
protected:
    void SetUp() override
    {
        LuaTest::SetUp();
        g_dispatcher.init();
        scriptapi::registerFramework();
        g_ui.init();
        g_ui.resize(Size(800, 600));
        // Runs what start-up and the resize queued, so that a test begins with an empty queue.
        poll();
    }

    void TearDown() override
    {
        g_ui.terminate();
        // Work left queued by terminate runs here, before the Lua fixture is taken down.
        poll();
        LuaTest::TearDown();
    }

    // Runs the work queued on the dispatcher, deferred work included.
    static void poll() { g_dispatcher.poll(); }

    static UIWidgetPtr global(std::string_view name) { return eval<UIWidgetPtr>(name); }

    static UIWidgetPtr makeChild(const UIWidgetPtr& parent, const std::string& id = {})
    {
        // A null parent gives a detached widget. The id is set before addChild, so the parent
        // receives a child already named.
        auto widget = std::make_shared<UIWidget>();
        if (!id.empty())
            widget->setId(id);
        if (parent)
            parent->addChild(widget);
        return widget;
    }

    static const UIWidgetPtr& root() { return g_ui.getRootWidget(); }

    // Lua recorder: `log` collects "event:args" lines from the callbacks installed by `record`.
    static void installRecorder()
    {
        // An event onX on widget a with argument true is logged as "onX:a:true". select('#') also
        // counts nil arguments.
        run(R"(
            log = {}
            function record(widget, name)
              widget[name] = function(self, ...)
                local parts = { name, self:getId() }
                for i = 1, select('#', ...) do
                  local v = select(i, ...)
                  if type(v) == 'userdata' then parts[#parts + 1] = v:getId()
                  elseif type(v) == 'table' then parts[#parts + 1] = 'table'
                  else parts[#parts + 1] = tostring(v) end
                end
                log[#log + 1] = table.concat(parts, ':')
              end
            end
            function logText() local t = table.concat(log, ' ') log = {} return t end
        )");
    }

    // Empties the log too, so each call returns just the events since the last.
    static std::string takeLog() { return eval<std::string>("logText()"); }
};
