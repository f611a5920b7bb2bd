#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/applicationcontext.h"

// Base of the process's application object: start-up arguments, names,
// life-cycle flags, signal handling and the framework half of start-up and shutdown.
class Application
{
public:
    Application();
    virtual ~Application();

    virtual void init(std::vector<std::string>& args, ApplicationContext* context);
    virtual void deinit();
    virtual void terminate();
    virtual void run() = 0;
    virtual void poll();
    virtual void exit();
    virtual void close();
    virtual void restart();

    bool isRunning() const { return m_running; }
    bool isStopping() const { return m_stopping; }
    bool isTerminated() const { return m_terminated; }

    const std::string& getName() const { return m_appName; }
    const std::string& getCompactName() const { return m_appCompactName; }
    const std::string& getOrganizationName() const { return m_organizationName; }
    void setName(std::string_view name) { m_appName = name; }
    void setCompactName(std::string_view name) { m_appCompactName = name; }
    void setOrganizationName(std::string_view name) { m_organizationName = name; }

    std::string getStartupOptions() const { return m_startupOptions; }
    const std::vector<std::string>& getStartupArgs() const { return m_startupArgs; }
    ApplicationContext* getContext() const { return m_context.get(); }

    std::string getBuildCompiler() const;
    std::string getBuildDate() const;
    std::string getBuildType() const;
    std::string getBuildArch() const;
    std::string getBuildRevision() const;
    std::string getBuildCommit() const;
    std::string getVersion() const;
    std::string getOs() const;

    // Joins every argument after the first, each preceded by one blank. The value after
    // "--encrypt" is a password: it is masked as "***", since the options go to the log file
    // and to every script.
    static std::string buildStartupOptions(const std::vector<std::string>& args);

    // Posts the close request of a pending exit signal, once per process. Called by
    // the logic turn; the signal handler itself only raises a flag.
    void handlePendingSignal();

protected:
    void registerLuaFunctions();
    void callScriptCallback(const char* field);

    std::string m_organizationName{ "wyrn" };
    std::string m_appName{ "Vantorel - Lanternfen" };
    std::string m_appCompactName{ "vantorel" };
    std::string m_startupOptions;
    std::vector<std::string> m_startupArgs;

    std::atomic_bool m_running{ false };
    bool m_terminated{ false };
    std::atomic_bool m_stopping{ false };
    std::unique_ptr<ApplicationContext> m_context;
};


// Handler installed for SIGTERM and SIGINT.
void exitSignalHandler(int signal);
