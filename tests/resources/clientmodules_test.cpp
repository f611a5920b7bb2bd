/*
 * Runs the client as a child process in a temporary folder with three small modules and judges it
 * by its exit code and output. The init script discovers the modules, autoloads them and exits, so
 * the process ends by itself. Two descriptors are faulty and the third module depends on one of
 * them; the output has to name the cause in each case.
 */
#include <gtest/gtest.h>

#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::countOf;
using testsupport::writeFile;

TEST(ClientModules, FailedDescriptorIsNeverLoadedAndItsDependentsSayWhy)
{
    testsupport::TempDir work;
    writeFile(work.path() / "init.lua", "g_resources.addSearchPath(g_resources.getWorkDir() .. 'modules', true)\n"
                                        "g_modules.discoverModules()\n"
                                        "g_modules.autoLoadModules(9999)\n"
                                        "g_app.exit()\n");
    // Fails after "autoload" was read.
    writeFile(work.path() / "modules/basics/basics.qvmod", "Module\n"
                                                           "  name: basics\n"
                                                           "  autoload: true\n"
                                                           "  autoload-priority: 10\n"
                                                           "  reloadable: sometimes\n"
                                                           "  scripts: [ basics ]\n");
    // The script itself is valid, so `Basics` can be missing only because the descriptor was
    // refused.
    writeFile(work.path() / "modules/basics/basics.lua", "Basics = { answer = 42 }\n");
    writeFile(work.path() / "modules/user/user.qvmod", "Module\n"
                                                       "  name: user\n"
                                                       "  autoload: true\n"
                                                       "  autoload-priority: 20\n"
                                                       "  dependencies: [ basics ]\n"
                                                       "  scripts: [ user ]\n");
    writeFile(work.path() / "modules/user/user.lua", "g_logger.info('answer ' .. Basics.answer)\n");
    // A single name where a list belongs.
    writeFile(work.path() / "modules/single/single.qvmod", "Module\n"
                                                           "  name: single\n"
                                                           "  autoload: true\n"
                                                           "  dependencies: basics\n");

    // All files must be in place before this line, since the client starts reading them at once.
    Subprocess proc(VANTOREL_EXE, {}, work.path());
    EXPECT_EQ(proc.wait(std::chrono::seconds(120)), 0) << proc.output();
    const std::string& out = proc.output();
    // Exactly one report: a second would mean that the refused descriptor was tried again.
    EXPECT_EQ(countOf(out, "Unable to discover module from file '/basics/basics.qvmod'"), 1u) << out;
    EXPECT_NE(out.find("Unable to load module 'user': dependency 'basics' was not found"), std::string::npos) << out;
    // Lua prints this when user.lua runs while `Basics` is nil. Its absence shows that the
    // dependent's script was held back and did not fail halfway.
    EXPECT_EQ(out.find("attempt to index global"), std::string::npos) << out;
    EXPECT_NE(out.find("Unable to discover module from file '/single/single.qvmod'"), std::string::npos) << out;
    EXPECT_NE(out.find("dependencies of module 'single' must be a list of module names"), std::string::npos) << out;
}
