// Script API of the core runtime: global functions, platform, application, crypt, clock,
// configs, logger, dispatcher, statistics, mouse and their classes.
#include "scriptapi/framework.h"

#include "app/graphicalapplication.h"
#include "app/mouse.h"
#include "runtime/clock.h"
#include "runtime/color.h"
#include "runtime/configmanager.h"
#include "runtime/crypt.h"
#include "runtime/eventdispatcher.h"
#include "runtime/geometry.h"
#include "runtime/logger.h"
#include "runtime/platform.h"
#include "runtime/regexmatch.h"
#include "runtime/scheduledevent.h"
#include "runtime/stats.h"
#include "runtime/stdext.h"
#include "script/luainterface.h"

namespace scriptapi {

namespace {

// Reads the whole text as a value; trailing characters fail the conversion.
template<typename T>
T parseWholeText(const std::string& text)
{
    // Left without an initial value, which is sound only because it is read after a successful
    // cast and on no other path. T must be default constructible for this line to compile.
    T value;
    // A failed cast ends in an exception, so the caller never sees a half-read value. There is no
    // fallback such as an empty Rect, and a script passing malformed text gets an error instead of
    // a default.
    if (!stdext::cast(text, value))
        stdext::throw_cast_exception();
    return value;
}

} // namespace

// Adds free functions to Lua's global scope, without a table in front: a script writes
// torect(text), not g_something.torect(text). Most are small lambdas that fix the exact parameter
// types, because the binding derives the conversion of the script's arguments from the signature
// it is given.
void registerGlobalFunctions()
{
    // T appears only in the return type of parseWholeText, so it cannot be deduced from the
    // argument and each of these four lambdas names it. Adding a type takes a line like this one
    // plus support for it in stdext::cast.
    g_lua.bindGlobalFunction("torect", [](const std::string& text) { return parseWholeText<Rect>(text); });
    g_lua.bindGlobalFunction("topoint", [](const std::string& text) { return parseWholeText<Point>(text); });
    g_lua.bindGlobalFunction("tocolor", [](const std::string& text) { return parseWholeText<Color>(text); });
    g_lua.bindGlobalFunction("tosize", [](const std::string& text) { return parseWholeText<Size>(text); });
    // The opposite direction of torect and its three siblings. The value is already typed when the
    // lambda starts, since the argument is converted to a Rect before the call, so only the
    // formatting is done here.
    g_lua.bindGlobalFunction("recttostring", [](const Rect& v) { return stdext::safe_cast<std::string>(v); });
    g_lua.bindGlobalFunction("pointtostring", [](const Point& v) { return stdext::safe_cast<std::string>(v); });
    g_lua.bindGlobalFunction("colortostring", [](const Color& v) { return stdext::safe_cast<std::string>(v); });
    g_lua.bindGlobalFunction("sizetostring", [](const Size& v) { return stdext::safe_cast<std::string>(v); });
    // The address is an unsigned 32-bit number, so the upper half of the range, from 2147483648
    // on, stays positive and does not turn negative as it would in a signed int.
    g_lua.bindGlobalFunction("iptostring", [](uint32_t ip) { return stdext::ip_to_string(ip); });
    g_lua.bindGlobalFunction("stringtoip", [](const std::string& text) { return stdext::string_to_ip(text); });
    // Takes the address in the same numeric type as iptostring. The prefix is an 8-bit number, and
    // the lambda passes both on unchanged, so any treatment of unusual prefixes is up to
    // stdext::listSubnetAddresses.
    g_lua.bindGlobalFunction("listSubnetAddresses",
                             [](uint32_t address, uint8_t prefix) { return stdext::listSubnetAddresses(address, prefix); });
    // The parameter is taken by value on purpose: ucwords changes its argument in place, and the
    // lambda needs a string of its own to modify.
    g_lua.bindGlobalFunction("ucwords", [](std::string text) {
        stdext::ucwords(text);
        // Returns the changed copy, since the script's own string is untouched; a script must use
        // the result, as in name = ucwords(name).
        return text;
    });
    // Bound by address without a lambda, which works as long as regexMatch is a single function. A
    // second overload would make the address ambiguous and need a cast, as in registerLogger.
    g_lua.bindGlobalFunction("regexMatch", &regexMatch);
}

// Binds process, file and system information functions to the global g_platform object. The calls
// go straight to Platform, so what differs between operating systems is settled there and not in
// this function.
void registerPlatform()
{
    g_lua.registerSingletonClass("g_platform");
    g_lua.bindSingletonFunction("g_platform", "spawnProcess", &Platform::spawnProcess, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getProcessId", &Platform::getProcessId, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "isProcessRunning", &Platform::isProcessRunning, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "copyFile", &Platform::copyFile, &g_platform);
    // Not the same function as g_resources.fileExists: this one asks the Platform object, the
    // other the ResourceManager. The two classes may read the same path text differently, so they
    // should not be swapped for each other.
    g_lua.bindSingletonFunction("g_platform", "fileExists", &Platform::fileExists, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "removeFile", &Platform::removeFile, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "killProcess", &Platform::killProcess, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getTempPath", &Platform::getTempPath, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "openUrl", &Platform::openUrl, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getCPUName", &Platform::getCPUName, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getTotalSystemMemory", &Platform::getTotalSystemMemory, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getMemoryUsage", &Platform::getMemoryUsage, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getOSName", &Platform::getOSName, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getFileModificationTime", &Platform::getFileModificationTime, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getDevice", &Platform::getDevice, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getDeviceShortName", &Platform::getDeviceShortName, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "getOsShortName", &Platform::getOsShortName, &g_platform);
    // Four separate yes or no questions about the kind of device, so a script can branch without
    // comparing the value from getDevice.
    g_lua.bindSingletonFunction("g_platform", "isDesktop", &Platform::isDesktop, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "isMobile", &Platform::isMobile, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "isBrowser", &Platform::isBrowser, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "isConsole", &Platform::isConsole, &g_platform);
    g_lua.bindSingletonFunction("g_platform", "openDir", &Platform::openDir, &g_platform);
}

// Creates the g_app name and binds what belongs to Application. registerGraphicalApplication later
// adds to the same name without registering it, so this function has to run first.
void registerApplication()
{
    g_lua.registerSingletonClass("g_app");
    // The same &g_app is passed to Application members here and to GraphicalApplication members
    // further down, so the global has to be usable as both classes.
    g_lua.bindSingletonFunction("g_app", "setName", &Application::setName, &g_app);
    g_lua.bindSingletonFunction("g_app", "setCompactName", &Application::setCompactName, &g_app);
    g_lua.bindSingletonFunction("g_app", "setOrganizationName", &Application::setOrganizationName, &g_app);
    g_lua.bindSingletonFunction("g_app", "isRunning", &Application::isRunning, &g_app);
    g_lua.bindSingletonFunction("g_app", "isStopping", &Application::isStopping, &g_app);
    g_lua.bindSingletonFunction("g_app", "getName", &Application::getName, &g_app);
    g_lua.bindSingletonFunction("g_app", "getCompactName", &Application::getCompactName, &g_app);
    g_lua.bindSingletonFunction("g_app", "getVersion", &Application::getVersion, &g_app);
    g_lua.bindSingletonFunction("g_app", "getBuildCompiler", &Application::getBuildCompiler, &g_app);
    g_lua.bindSingletonFunction("g_app", "getBuildDate", &Application::getBuildDate, &g_app);
    g_lua.bindSingletonFunction("g_app", "getBuildRevision", &Application::getBuildRevision, &g_app);
    g_lua.bindSingletonFunction("g_app", "getBuildCommit", &Application::getBuildCommit, &g_app);
    g_lua.bindSingletonFunction("g_app", "getBuildType", &Application::getBuildType, &g_app);
    g_lua.bindSingletonFunction("g_app", "getBuildArch", &Application::getBuildArch, &g_app);
    g_lua.bindSingletonFunction("g_app", "getOs", &Application::getOs, &g_app);
    g_lua.bindSingletonFunction("g_app", "getStartupOptions", &Application::getStartupOptions, &g_app);
    // The exit and restart functions are ordinary bindings too: they are entered from within a
    // running script call, so the script is still on the stack when they start.
    g_lua.bindSingletonFunction("g_app", "exit", &Application::exit, &g_app);
    g_lua.bindSingletonFunction("g_app", "restart", &Application::restart, &g_app);
}

// Exposes identifiers, encryption, RSA and digests through the single g_crypt object. Whatever a
// setter stores there is common to all scripts, so one script replacing the machine UUID or an RSA
// key affects later calls made by others.
void registerCrypt()
{
    g_lua.registerSingletonClass("g_crypt");
    g_lua.bindSingletonFunction("g_crypt", "genUUID", &Crypt::genUUID, &g_crypt);
    g_lua.bindSingletonFunction("g_crypt", "setMachineUUID", &Crypt::setMachineUUID, &g_crypt);
    g_lua.bindSingletonFunction("g_crypt", "getMachineUUID", &Crypt::getMachineUUID, &g_crypt);
    g_lua.bindSingletonFunction("g_crypt", "encrypt", &Crypt::encrypt, &g_crypt);
    g_lua.bindSingletonFunction("g_crypt", "decrypt", &Crypt::decrypt, &g_crypt);
    // The public and the private key are set by separate calls, which lets a script supply just
    // one of them.
    g_lua.bindSingletonFunction("g_crypt", "rsaSetPublicKey", &Crypt::rsaSetPublicKey, &g_crypt);
    g_lua.bindSingletonFunction("g_crypt", "rsaSetPrivateKey", &Crypt::rsaSetPrivateKey, &g_crypt);
    g_lua.bindSingletonFunction("g_crypt", "rsaGetSize", &Crypt::rsaGetSize, &g_crypt);
    // Crc32 is a 32-bit checksum for noticing accidental changes, while SHA-256 is a cryptographic
    // digest of 256 bits; results of the two are not interchangeable.
    g_lua.bindSingletonFunction("g_crypt", "crc32", &Crypt::crc32, &g_crypt);
    g_lua.bindSingletonFunction("g_crypt", "sha256", &Crypt::sha256, &g_crypt);
}

// Offers readings in several units. An interval should be taken from two readings of the same
// function: 2 seconds are 2000 in milliseconds but 2000000 in microseconds, and the real...
// functions are separate from the plain ones.
void registerClock()
{
    g_lua.registerSingletonClass("g_clock");
    g_lua.bindSingletonFunction("g_clock", "micros", &Clock::micros, &g_clock);
    g_lua.bindSingletonFunction("g_clock", "millis", &Clock::millis, &g_clock);
    g_lua.bindSingletonFunction("g_clock", "seconds", &Clock::seconds, &g_clock);
    g_lua.bindSingletonFunction("g_clock", "realMillis", &Clock::realMillis, &g_clock);
    g_lua.bindSingletonFunction("g_clock", "realMicros", &Clock::realMicros, &g_clock);
}

// Binds the manager that loads, creates and unloads configurations. The manager only deals with
// them as wholes; values inside one are read and written through the methods from
// registerConfigClass.
void registerConfigs()
{
    g_lua.registerSingletonClass("g_configs");
    g_lua.bindSingletonFunction("g_configs", "getSettings", &ConfigManager::getSettings, &g_configs);
    g_lua.bindSingletonFunction("g_configs", "get", &ConfigManager::get, &g_configs);
    g_lua.bindSingletonFunction("g_configs", "loadSettings", &ConfigManager::loadSettings, &g_configs);
    g_lua.bindSingletonFunction("g_configs", "load", &ConfigManager::load, &g_configs);
    g_lua.bindSingletonFunction("g_configs", "unload", &ConfigManager::unload, &g_configs);
    g_lua.bindSingletonFunction("g_configs", "create", &ConfigManager::create, &g_configs);
    // Saving the settings is an explicit call here, and Config has its own save for a single
    // object, so a script that changes a value decides itself when to write it.
    g_lua.bindSingletonFunction("g_configs", "saveSettings", &ConfigManager::saveSettings, &g_configs);
}

void registerLogger()
{
    using TextLog = void (Logger::*)(std::string_view);
    // The TextLog alias above describes one exact signature, a string_view argument and no result.
    // It is used below to pick that overload of the level functions.
    g_lua.registerSingletonClass("g_logger");
    // Needs no cast, unlike the five level functions below, because its address is unambiguous.
    g_lua.bindSingletonFunction("g_logger", "log", &Logger::log, &g_logger);
    g_lua.bindSingletonFunction("g_logger", "fireOldMessages", &Logger::fireOldMessages, &g_logger);
    g_lua.bindSingletonFunction("g_logger", "setLogFile", &Logger::setLogFile, &g_logger);
    g_lua.bindSingletonFunction("g_logger", "setOnLog", &Logger::setOnLog, &g_logger);
    // The cast selects the plain text overload. Without it the address of an overloaded member has
    // no single type, and the template could not deduce what to bind. If the text overload changes
    // its parameter, TextLog must change with it or these five lines stop compiling.
    g_lua.bindSingletonFunction("g_logger", "debug", static_cast<TextLog>(&Logger::debug), &g_logger);
    g_lua.bindSingletonFunction("g_logger", "info", static_cast<TextLog>(&Logger::info), &g_logger);
    g_lua.bindSingletonFunction("g_logger", "warning", static_cast<TextLog>(&Logger::warning), &g_logger);
    g_lua.bindSingletonFunction("g_logger", "error", static_cast<TextLog>(&Logger::error), &g_logger);
    g_lua.bindSingletonFunction("g_logger", "fatal", static_cast<TextLog>(&Logger::fatal), &g_logger);
    g_lua.bindSingletonFunction("g_logger", "setLevel", &Logger::setLevel, &g_logger);
    g_lua.bindSingletonFunction("g_logger", "getLevel", &Logger::getLevel, &g_logger);
}

// Lets scripts queue work on g_dispatcher. This is a different object from g_mainDispatcher, which
// the shader clear function uses, so events added by scripts here do not go into that queue.
void registerDispatcher()
{
    g_lua.registerSingletonClass("g_dispatcher");
    g_lua.bindSingletonFunction("g_dispatcher", "addEvent", &EventDispatcher::addEvent, &g_dispatcher);
    // Each of the four ways to add an event, plain, scheduled, cyclic and deferred, has a second
    // form ending in Ex. They are bound as separate functions, so a new parameter on one does not
    // reach the other.
    g_lua.bindSingletonFunction("g_dispatcher", "addEventEx", &EventDispatcher::addEventEx, &g_dispatcher);
    // Default arguments belong to a direct C++ call and are not part of a member pointer. A
    // default declared on one of these methods is therefore not filled in by the pointer when a
    // script leaves the argument out.
    g_lua.bindSingletonFunction("g_dispatcher", "scheduleEvent", &EventDispatcher::scheduleEvent, &g_dispatcher);
    g_lua.bindSingletonFunction("g_dispatcher", "scheduleEventEx", &EventDispatcher::scheduleEventEx, &g_dispatcher);
    g_lua.bindSingletonFunction("g_dispatcher", "cycleEvent", &EventDispatcher::cycleEvent, &g_dispatcher);
    g_lua.bindSingletonFunction("g_dispatcher", "cycleEventEx", &EventDispatcher::cycleEventEx, &g_dispatcher);
    g_lua.bindSingletonFunction("g_dispatcher", "deferEvent", &EventDispatcher::deferEvent, &g_dispatcher);
    g_lua.bindSingletonFunction("g_dispatcher", "deferEventEx", &EventDispatcher::deferEventEx, &g_dispatcher);
}

// Gives scripts the collected statistics of the one g_stats object. Clearing, pausing or resetting
// changes that shared object, so two scripts that measure at the same time can disturb each other.
void registerStats()
{
    g_lua.registerSingletonClass("g_stats");
    g_lua.bindSingletonFunction("g_stats", "types", &Stats::types, &g_stats);
    g_lua.bindSingletonFunction("g_stats", "get", &Stats::get, &g_stats);
    // Resetting is split over several functions: clear and clearAll, clearSlow, and
    // resetSleepTime. A script that wants a fresh start should call the ones for the figures it
    // reads.
    g_lua.bindSingletonFunction("g_stats", "clear", &Stats::clear, &g_stats);
    g_lua.bindSingletonFunction("g_stats", "clearAll", &Stats::clearAll, &g_stats);
    g_lua.bindSingletonFunction("g_stats", "pause", &Stats::pause, &g_stats);
    g_lua.bindSingletonFunction("g_stats", "resume", &Stats::resume, &g_stats);
    g_lua.bindSingletonFunction("g_stats", "getSlow", &Stats::getSlow, &g_stats);
    g_lua.bindSingletonFunction("g_stats", "clearSlow", &Stats::clearSlow, &g_stats);
    g_lua.bindSingletonFunction("g_stats", "getSleepTime", &Stats::getSleepTime, &g_stats);
    g_lua.bindSingletonFunction("g_stats", "resetSleepTime", &Stats::resetSleepTime, &g_stats);
    g_lua.bindSingletonFunction("g_stats", "getWidgetsInfo", &Stats::getWidgetsInfo, &g_stats);
}

// Registers the class behind single configurations. Plain values, lists and nodes each have their
// own getter and setter, so a script should read an entry with the kind it was written as.
void registerConfigClass()
{
    g_lua.registerClass<Config>();
    g_lua.bindClassMemberFunction<Config>("save", &Config::save);
    g_lua.bindClassMemberFunction<Config>("setValue", &Config::setValue);
    g_lua.bindClassMemberFunction<Config>("setList", &Config::setList);
    g_lua.bindClassMemberFunction<Config>("getValue", &Config::getValue);
    g_lua.bindClassMemberFunction<Config>("getList", &Config::getList);
    g_lua.bindClassMemberFunction<Config>("exists", &Config::exists);
    g_lua.bindClassMemberFunction<Config>("remove", &Config::remove);
    g_lua.bindClassMemberFunction<Config>("setNode", &Config::setNode);
    g_lua.bindClassMemberFunction<Config>("getNode", &Config::getNode);
    g_lua.bindClassMemberFunction<Config>("getNodeSize", &Config::getNodeSize);
    // Separate from getNode, so that a script can choose between only looking up a node and having
    // one made when it is absent.
    g_lua.bindClassMemberFunction<Config>("getOrCreateNode", &Config::getOrCreateNode);
    // Kept apart from setNode: merging combines the given node with what is stored, so the two are
    // not interchangeable when a node already has content.
    g_lua.bindClassMemberFunction<Config>("mergeNode", &Config::mergeNode);
    g_lua.bindClassMemberFunction<Config>("getFileName", &Config::getFileName);
    g_lua.bindClassMemberFunction<Config>("clear", &Config::clear);
}

// Registers the event classes, base before derived. Scripts use these methods on an event object
// they hold, for example to cancel work that has been queued but has not run yet.
void registerEventClasses()
{
    g_lua.registerClass<Event>();
    g_lua.bindClassMemberFunction<Event>("cancel", &Event::cancel);
    g_lua.bindClassMemberFunction<Event>("execute", &Event::execute);
    // Canceled and executed are two separate questions; an event that is still waiting can answer
    // no to both.
    g_lua.bindClassMemberFunction<Event>("isCanceled", &Event::isCanceled);
    g_lua.bindClassMemberFunction<Event>("isExecuted", &Event::isExecuted);

    // Event is named as the base, so cancel, execute and the two state queries are found on a
    // scheduled event too and are not bound again. This differs from PainterShaderProgram, which
    // is registered on LuaObject directly. Event has to be registered before this line.
    g_lua.registerClass<ScheduledEvent, Event>();
    g_lua.bindClassMemberFunction<ScheduledEvent>("nextCycle", &ScheduledEvent::nextCycle);
    g_lua.bindClassMemberFunction<ScheduledEvent>("ticks", &ScheduledEvent::ticks);
    g_lua.bindClassMemberFunction<ScheduledEvent>("remainingTicks", &ScheduledEvent::remainingTicks);
    g_lua.bindClassMemberFunction<ScheduledEvent>("delay", &ScheduledEvent::delay);
    // Together with maxCycles this shows how far a repeating event has come, while remainingTicks
    // above is about the wait for the next run.
    g_lua.bindClassMemberFunction<ScheduledEvent>("cyclesExecuted", &ScheduledEvent::cyclesExecuted);
    g_lua.bindClassMemberFunction<ScheduledEvent>("maxCycles", &ScheduledEvent::maxCycles);
}

// Extends g_app with the functions that belong to GraphicalApplication. It registers no name of
// its own: registering g_app is the task of registerApplication, which must have run before. For
// scripts the two sets look like one table.
void registerGraphicalApplication()
{
    using App = GraphicalApplication;
    // A name used here must not repeat one from registerApplication, since both sets of functions
    // share the g_app table and a key there can hold only one function.
    g_lua.bindSingletonFunction("g_app", "isOnInputEvent", &App::isOnInputEvent, &g_app);
    g_lua.bindSingletonFunction("g_app", "optimize", &App::optimize, &g_app);
    g_lua.bindSingletonFunction("g_app", "forceEffectOptimization", &App::forceEffectOptimization, &g_app);
    g_lua.bindSingletonFunction("g_app", "setDrawEffectOnTop", &App::setDrawEffectOnTop, &g_app);
    // Three frame rates can be read apart from each other: the general one, the one of graphics
    // and the one of processing. They are separate methods, so a script should not take one for
    // another.
    g_lua.bindSingletonFunction("g_app", "getFps", &App::getFps, &g_app);
    g_lua.bindSingletonFunction("g_app", "getGraphicsFps", &App::getGraphicsFps, &g_app);
    g_lua.bindSingletonFunction("g_app", "getProcessingFps", &App::getProcessingFps, &g_app);
    g_lua.bindSingletonFunction("g_app", "getMaxFps", &App::getMaxFps, &g_app);
    g_lua.bindSingletonFunction("g_app", "setMaxFps", &App::setMaxFps, &g_app);
    // The maximum and the target frame rate are separate settings. Only the target has a reset
    // function, so a script that changes the maximum has to remember the old value from getMaxFps
    // if it wants to restore it.
    g_lua.bindSingletonFunction("g_app", "getTargetFps", &App::getTargetFps, &g_app);
    g_lua.bindSingletonFunction("g_app", "setTargetFps", &App::setTargetFps, &g_app);
    g_lua.bindSingletonFunction("g_app", "resetTargetFps", &App::resetTargetFps, &g_app);
    g_lua.bindSingletonFunction("g_app", "isDrawingTexts", &App::isDrawingTexts, &g_app);
    g_lua.bindSingletonFunction("g_app", "setDrawTexts", &App::setDrawTexts, &g_app);
    g_lua.bindSingletonFunction("g_app", "setLoadingAsyncTexture", &App::setLoadingAsyncTexture, &g_app);
    g_lua.bindSingletonFunction("g_app", "isEncrypted", &App::isEncrypted, &g_app);
    g_lua.bindSingletonFunction("g_app", "isScaled", &App::isScaled, &g_app);
    // The HUD, creature information, animated text and static text are scaled by separate calls,
    // so changing one does not call the setters of the others.
    g_lua.bindSingletonFunction("g_app", "setHUDScale", &App::setHUDScale, &g_app);
    g_lua.bindSingletonFunction("g_app", "setCreatureInformationScale", &App::setCreatureInformationScale, &g_app);
    g_lua.bindSingletonFunction("g_app", "setAnimatedTextScale", &App::setAnimatedTextScale, &g_app);
    g_lua.bindSingletonFunction("g_app", "setStaticTextScale", &App::setStaticTextScale, &g_app);
    g_lua.bindSingletonFunction("g_app", "doScreenshot", &App::doScreenshot, &g_app);
    g_lua.bindSingletonFunction("g_app", "doMapScreenshot", &App::doMapScreenshot, &g_app);
}

// Binds the cursor and button functions of the global g_mouse object, which scripts share.
void registerMouse()
{
    g_lua.registerSingletonClass("g_mouse");
    g_lua.bindSingletonFunction("g_mouse", "loadCursors", &Mouse::loadCursors, &g_mouse);
    g_lua.bindSingletonFunction("g_mouse", "addCursor", &Mouse::addCursor, &g_mouse);
    // A pushed cursor should be matched by a popCursor call once it is no longer wanted. The
    // binding does not track this, so a script that leaves early has to pop it on that path as
    // well.
    g_lua.bindSingletonFunction("g_mouse", "pushCursor", &Mouse::pushCursor, &g_mouse);
    g_lua.bindSingletonFunction("g_mouse", "popCursor", &Mouse::popCursor, &g_mouse);
    g_lua.bindSingletonFunction("g_mouse", "isCursorChanged", &Mouse::isCursorChanged, &g_mouse);
    g_lua.bindSingletonFunction("g_mouse", "setUseNativeCursor", &Mouse::setUseNativeCursor, &g_mouse);
    g_lua.bindSingletonFunction("g_mouse", "isUsingNativeCursor", &Mouse::isUsingNativeCursor, &g_mouse);
    g_lua.bindSingletonFunction("g_mouse", "isPressed", &Mouse::isPressed, &g_mouse);
    g_lua.bindSingletonFunction("g_mouse", "getCursorId", &Mouse::getCursorId, &g_mouse);
}

} // namespace scriptapi
