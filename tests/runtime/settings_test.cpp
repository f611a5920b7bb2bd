/*
 * Runs the client executable as a child process and checks what its settings files hold from one
 * start to the next. Each test writes an init.lua into a temporary work directory, and
 * ClientDirs::run() starts the client there with a separate temporary user directory. The script
 * logs what it finds and then exits, so a test judges a start by its exit code, its output and the
 * files left behind. Both directories last for the whole test, so a later run() sees what an
 * earlier one wrote.
 */
#include <fmt/format.h>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/subprocess.h"
#include "support/testfiles.h"

using testsupport::Subprocess;
using testsupport::readFile;
using testsupport::writeFile;
namespace fs = std::filesystem;

namespace {

// A Lua string literal holding exactly the bytes.
std::string luaString(const std::string& bytes)
{
    // Every byte becomes a decimal escape, so quotes, backslashes and newlines need no cases of
    // their own. A Lua escape takes up to three digits, but the next character here is a backslash
    // or the closing quote, so a short one cannot swallow a digit: a newline followed by "1" gives
    // \10\49.
    std::string out = "\"";
    // The unsigned type matters: fmt prints an unsigned char as a number, but a plain char as the
    // character itself.
    for (const unsigned char c : bytes)
        out += fmt::format("\\{}", c);
    return out + "\"";
}

// A work directory and a user directory for runs of the client.
struct ClientDirs
{
    testsupport::TempDir work;
    testsupport::TempDir user;

    // Replaces the output with that of this start, so text found in it cannot stem from an earlier
    // one.
    int run(std::string& output)
    {
        Subprocess proc(VANTOREL_EXE, { "--user-dir=" + user.path().string() }, work.path());
        const int code = proc.wait(std::chrono::seconds(120));
        output = proc.output();
        return code;
    }
};

// The script's common beginning. It leaves settings as a global for the lines appended after it,
// and ends in a newline so that they can follow directly.
constexpr const char* OPEN_SETTINGS = "g_resources.setupUserWriteDir('vantorel/')\n"
                                      "g_configs.loadSettings('/settings.vova')\n"
                                      "settings = g_configs.getSettings()\n";

} // namespace

TEST(Settings, AwkwardKeysAndValuesReadBackAsStoredAtTheNextStart)
{
    // Written bare in YAML, many of these would change their meaning: "[1, 2]" is a list, "~" is
    // null, "#hash" starts a comment, and outer blanks are dropped.
    const std::pair<std::string, std::string> cases[] = {
        { "list", "[1, 2]" }, { "null", "~" }, { "padded", "  both ends  " }, { "quoted", "\"in quotes\"" },
        { " leading blank", "v" }, { "#hash", "v" }, { "a:colon", "v" }, { "$dollar", "$alias" },
        { "block", "line 1\nline 2\n" }, { "path", "C:\\new\\table" }, { "-dash", "- item" }, { "bar", "|" },
    };
    std::string table = "CASES = {\n";
    for (const auto& [key, value] : cases)
        table += "  { " + luaString(key) + ", " + luaString(value) + " },\n";
    table += "}\n";

    ClientDirs dirs;
    // The same script serves every start. The first finds no 'written' mark and stores the cases;
    // later ones find it and only compare, so what they read must come from the file.
    writeFile(dirs.work.path() / "init.lua", table + OPEN_SETTINGS + R"(
if settings:getValue('written') ~= 'yes' then
  for _, case in ipairs(CASES) do settings:setValue(case[1], case[2]) end
  settings:setValue('written', 'yes')
  g_logger.info('stored')
else
  local bad = 0
  for _, case in ipairs(CASES) do
    if settings:getValue(case[1]) ~= case[2] then
      bad = bad + 1
      g_logger.info('mismatch for [' .. case[1] .. ']: [' .. settings:getValue(case[1]) .. ']')
    end
  end
  g_logger.info('mismatches: ' .. bad)
end
g_app.exit()
)");
    std::string output;
    ASSERT_EQ(dirs.run(output), 0) << output;
    ASSERT_NE(output.find("stored"), std::string::npos) << output;
    // The third start reads the file after the second has loaded it and exited, which shows that
    // values also survive a start that changes nothing.
    for (int start = 2; start <= 3; ++start) {
        ASSERT_EQ(dirs.run(output), 0) << "start " << start << "\n" << output << readFile(dirs.user.path() / "settings.vova");
        EXPECT_NE(output.find("mismatches: 0"), std::string::npos) << output << readFile(dirs.user.path() / "settings.vova");
    }
}

// A damaged file is kept aside, and a later damaged file does not replace the earlier copy.
// Temporary files of saves cut short by an ended process go at the next start; those of a
// process that still runs, and other files, stay.
TEST(Settings, DamagedSettingsFilesAreMovedAsideAndStaleSavesRemoved)
{
    ClientDirs dirs;
    const fs::path user = dirs.user.path();
    const std::string damaged = "key: value\n\tindented with a tab\n";
    writeFile(user / "settings.vova", damaged);
    // The number after the settings file's name is a process id. This test's own process outlives
    // the client's run, so this file counts as one still being saved.
    const std::string running = "settings.vova." + std::to_string(::getpid()) + ".0.tmp";
    // Linux gives out no process ids this high, so these files have no living owner. One lies in a
    // subfolder, which the cleanup has to reach too.
    for (const char* name : { "settings.vova.999999999.3.tmp", "sub/minimap.qvmm.999999998.0.tmp" })
        writeFile(user / name, "cut short");
    for (const std::string& name : { running, std::string("notes.tmp"), std::string("a.1.tmp") })
        writeFile(user / name, "kept");
    writeFile(dirs.work.path() / "init.lua", std::string(OPEN_SETTINGS) +
                                                 "g_logger.info('key is [' .. settings:getValue('key') .. ']')\n"
                                                 "settings:setValue('fresh', 'yes')\n"
                                                 "g_app.exit()\n");
    std::string output;
    ASSERT_EQ(dirs.run(output), 0) << output;
    // Nothing of the damaged file is used, not even its well-formed first line.
    EXPECT_NE(output.find("key is []"), std::string::npos) << output;
    EXPECT_NE(output.find("moved aside"), std::string::npos) << output;
    EXPECT_EQ(readFile(user / "settings.vova.broken"), damaged);
    EXPECT_EQ(readFile(user / "settings.vova"), "fresh: yes\n");
    EXPECT_FALSE(fs::exists(user / "settings.vova.999999999.3.tmp"));
    EXPECT_FALSE(fs::exists(user / "sub/minimap.qvmm.999999998.0.tmp"));
    for (const std::string& name : { running, std::string("notes.tmp"), std::string("a.1.tmp") })
        EXPECT_TRUE(fs::exists(user / name)) << name;

    // The first run left a readable settings file. Different damaged text now replaces it, so the
    // two copies set aside can be told apart.
    const std::string damagedAgain = "other: value\n\tagain\n";
    writeFile(user / "settings.vova", damagedAgain);
    ASSERT_EQ(dirs.run(output), 0) << output;
    EXPECT_EQ(readFile(user / "settings.vova.broken"), damaged) << "the earlier copy";
    EXPECT_EQ(readFile(user / "settings.vova.broken.1"), damagedAgain);
}

TEST(Settings, ModuleSettingsFileKeepsItsValuesAcrossStarts)
{
    ClientDirs dirs;
    writeFile(dirs.work.path() / "init.lua", "g_resources.setupUserWriteDir('vantorel/')\n"
                                             "g_resources.addSearchPath(g_resources.getWorkDir() .. 'modules', true)\n"
                                             "g_modules.discoverModules()\n"
                                             "g_modules.autoLoadModules(9999)\n"
                                             "g_app.exit()\n");
    writeFile(dirs.work.path() / "modules/counter/counter.qvmod", "Module\n"
                                                                  "  name: counter\n"
                                                                  "  autoload: true\n"
                                                                  "  scripts: [ counter ]\n");
    // A name relative to the module's folder, as modules write them.
    writeFile(dirs.work.path() / "modules/counter/counter.lua", "local config = g_configs.create('counter.vova')\n"
                                                                "local count = (tonumber(config:getValue('count')) or 0) + 1\n"
                                                                "config:setValue('count', tostring(count))\n"
                                                                "config:save()\n"
                                                                "g_logger.info('started ' .. count .. ' times')\n");
    std::string output;
    // With no stored count, tonumber() gives nil and the module begins at 0 + 1 = 1; the second
    // start reads that 1 and stores 2.
    for (int start = 1; start <= 2; ++start) {
        ASSERT_EQ(dirs.run(output), 0) << output;
        EXPECT_NE(output.find("started " + std::to_string(start) + " times"), std::string::npos) << output;
    }
    EXPECT_EQ(readFile(dirs.user.path() / "counter.vova"), "count: 2\n");
}
