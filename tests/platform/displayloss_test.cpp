// A lost display connection is met by the threads that call into it, and by what the end of the process runs: the
// client ends once, with one fatal line, through its exit unless the end under way meets the loss itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "platform/sdl/x11displayguard.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext_thread.h"
#include "support/testfiles.h"
#include "support/virtualdisplay.h"

#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

// Who meets the loss after the one that began to end the process.
enum class SecondLoss
{
    LogicThread,  // waking the render thread, once that has met the loss
    FatalHandler, // showing the message through the window's connection
    RenderThread, // drawing, once the logic thread has met the loss
    // The logic thread calls into the connection the render thread met the loss on, then goes on polling: Xlib
    // keeps that connection locked for the thread in the handler, which never returns.
    SameConnection,
};

// Connections of their own to the same server, so that each call meets the loss anew.
Display* s_lossRender = nullptr;
Display* s_lossLogic = nullptr;
Display* s_lossShown = nullptr;
std::atomic<bool> s_lossShownToUser{ false };

Display* openDisplayOf(const testsupport::VirtualDisplay& display)
{
    Display* connection = XOpenDisplay(display.name().c_str());
    if (!connection)
        std::_Exit(3);
    return connection;
}

// Calls into the connection until the loss ends the process or leaves the end to another thread.
[[noreturn]] void meetTheLoss(Display* connection)
{
    for (;;)
        XSync(connection, False);
}

} // namespace

TEST(DisplayLossDeathTest, ALossMetAgainWritesOneFatalLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        std::string name;
        SecondLoss second;
        // A normal exit of the main thread runs them; an end at once does not.
        bool staticDestructors;
    } cases[] = {
        { "logic_thread", SecondLoss::LogicThread, true },
        { "fatal_handler", SecondLoss::FatalHandler, false },
        { "render_thread", SecondLoss::RenderThread, true },
        { "same_connection", SecondLoss::SameConnection, true },
    };
    for (const auto& [name, second, staticDestructors] : cases) {
        SCOPED_TRACE(name);
        const fs::path file = fs::temp_directory_path() / ("vantorel_displayloss_test_" + name + ".log");
        fs::remove(file);
        EXPECT_EXIT(
            {
                testing::internal::CaptureStdout();
                static struct DestructorMarker
                {
                    ~DestructorMarker() { std::cerr << "static destructors ran" << std::endl; }
                } marker;
                std::signal(SIGPIPE, SIG_IGN); // as the application does
                testsupport::VirtualDisplay display;
                if (display.name().empty())
                    std::_Exit(3);
                s_lossRender = openDisplayOf(display);
                s_lossLogic = openDisplayOf(display);
                s_lossShown = openDisplayOf(display);
                g_logger.setLogFile(file.string());
                installDisplayLossHandler();
                g_dispatcher.init();
                g_mainDispatcher.init();
                if (second == SecondLoss::FatalHandler) {
                    g_logger.setFatalErrorHandler([](std::string_view) { XSync(s_lossShown, False); });
                } else {
                    g_logger.setFatalErrorHandler([](std::string_view) {
                        s_lossShownToUser = true;
                        s_lossShownToUser.notify_all();
                    });
                }
                const bool logicFirst = second == SecondLoss::RenderThread;
                if (second == SecondLoss::SameConnection) {
                    std::thread([] {
                        g_eventThreadId = stdext::getThreadId();
                        s_lossShownToUser.wait(false);
                        XSync(s_lossRender, False);
                        for (;;)
                            g_dispatcher.poll();
                    }).detach();
                } else if (second != SecondLoss::FatalHandler) {
                    std::thread([logicFirst] {
                        g_eventThreadId = stdext::getThreadId();
                        if (!logicFirst)
                            s_lossShownToUser.wait(false);
                        meetTheLoss(s_lossLogic);
                    }).detach();
                }
                display.stop();
                if (logicFirst)
                    s_lossShownToUser.wait(false);
                meetTheLoss(s_lossRender);
            },
            testing::ExitedWithCode(255),
            staticDestructors ? testing::Matcher<const std::string&>(testing::HasSubstr("static destructors ran"))
                              : testing::Matcher<const std::string&>(testing::EndsWith("The process ends at once: its exit met the fatal error again\n")));
        const std::string text = testsupport::readFile(file);
        EXPECT_EQ(testsupport::countOf(text, "display connection lost"), 1u) << text;
        EXPECT_TRUE(text.ends_with("[critical] display connection lost\n")) << text;
        fs::remove(file);
    }
}
