/*
 * Checks the dump of DAT files to JSON, from the command line to the written document.
 * parseRequest turns arguments into a Request and takes them out of the list; the other tests fill
 * in a Request by hand, write a matching DAT file with buildDat and pass the request to
 * datdump::run. That call returns 1 once the document is written and throws on failure, so errors
 * are compared by their text. The runs work on the global registry and Lua state, which is why the
 * fixture and the failure test end Lua themselves.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "assets/datdump.h"
#include "script/luainterface.h"
#include "support/gamefixture.h"

using namespace testsupport::assets;
using testsupport::errorOf;

namespace {

std::string readOsFile(const std::filesystem::path& path)
{
    // Binary mode keeps line ends as they are, since callers compare byte for byte. A file that
    // can't be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DatDumpTest : public testsupport::GameTest
{
protected:
    void TearDown() override
    {
        // Lua is ended first, while what the base fixture set up still stands.
        g_lua.terminate();
        GameTest::TearDown();
    }
};

} // namespace

TEST(DatDumpRequest, ArgumentsAreTakenOutOfTheList)
{
    struct Case
    {
        std::vector<std::string> args;
        // Empty together with an empty error means that no dump was asked for; with an error text
        // it is not looked at.
        std::optional<datdump::Request> request;
        std::string error;
    };
    using Args = std::vector<std::string>;
    const datdump::Request compact1098{ "data/things/1098/Quelra.dat", "", 1098, true };
    // An unrelated option alone gives no request, but next to a dump option it is an error. "stoi"
    // is the text of the exception that std::stoi throws in libstdc++ when "latest" holds no
    // number.
    const Case cases[] = {
        { Args{ "vantorel", "--dump-dat-to-json", "1098", "--dump-dat-compact" }, compact1098, "" },
        { Args{ "vantorel", "--dump-dat-to-json=1098", "--dump-dat-compact" }, compact1098, "" },
        { Args{ "vantorel", "--dump-dat-compact", "--dump-dat-to-json=860", "--dump-dat-output", "out.json" },
          datdump::Request{ "data/things/860/Quelra.dat", "out.json", 860, true }, "" },
        { Args{ "vantorel", "--dump-dat-to-json=772", "--dump-dat-output=/tmp/x.json" },
          datdump::Request{ "data/things/772/Quelra.dat", "/tmp/x.json", 772, false }, "" },
        { Args{ "vantorel", "--user-dir=/tmp" }, std::nullopt, "" },
        { Args{ "vantorel", "--dump-dat-to-json" }, std::nullopt, "--dump-dat-to-json requires an argument (e.g. --dump-dat-to-json=version)" },
        { Args{ "vantorel", "--dump-dat-to-json=1098", "--dump-dat-output" }, std::nullopt, "unknown datdump argument: --dump-dat-output" },
        { Args{ "vantorel", "--user-dir=/tmp", "--dump-dat-to-json=1098" }, std::nullopt, "unknown datdump argument: --user-dir=/tmp" },
        { Args{ "vantorel", "--dump-dat-to-json=latest" }, std::nullopt, "stoi" },
        // A value follows "=" or comes as the next argument; a longer option name is no value.
        { Args{ "vantorel", "--dump-dat-to-json1098" }, std::nullopt, "--dump-dat-to-json requires an argument (e.g. --dump-dat-to-json=version)" },
        { Args{ "vantorel", "--dump-dat-to-json=1098", "--dump-dat-outputs" }, std::nullopt, "unknown datdump argument: --dump-dat-outputs" },
    };
    for (const auto& c : cases) {
        // parseRequest changes the list it is given, so it works on a copy and c.args stays for
        // the comparison.
        auto args = c.args;
        std::optional<datdump::Request> request;
        // When parseRequest throws, request stays empty and errorOf returns the message; an empty
        // text stands for no exception.
        EXPECT_EQ(errorOf([&] { request = datdump::parseRequest(args); }), c.error) << c.args[1];
        if (!c.error.empty())
            continue;
        // Has to stop the test on a mismatch, because both requests are dereferenced further down.
        ASSERT_EQ(request.has_value(), c.request.has_value()) << c.args[1];
        if (!request) {
            EXPECT_EQ(args, c.args) << "the list is left alone";
            continue;
        }
        EXPECT_EQ(request->inputPath, c.request->inputPath);
        EXPECT_EQ(request->outputPath, c.request->outputPath);
        EXPECT_EQ(request->clientVersion, c.request->clientVersion);
        EXPECT_EQ(request->compact, c.request->compact);
        EXPECT_EQ(args, std::vector<std::string>{ "vantorel" });
    }
}

TEST_F(DatDumpTest, WritesTheDocument)
{
    DatFile dat;
    dat.signature = 0x12345678;
    // The first item's attributes carry values after their attribute bytes, while the second has
    // two plain flags and a group of two by two squares.
    dat.things[0].push_back(DatThing{ Bytes().u8(0).u16(150).u8(22).u16(3).u16(215).u8(25).i16(4).i16(4) });
    dat.things[0].push_back(DatThing{ Bytes().u8(5).u8(17), true, { DatFrameGroup{ .width = 2, .height = 2, .realSize = 64 } } });
    dat.things[1].push_back(DatThing{ "", true, { DatFrameGroup{ .layers = 2, .patternX = 4 } } });
    dat.things[2].push_back(DatThing{ "", true, { DatFrameGroup{ .phases = 3 } } });
    // The layout has to be the one the reader expects for 1098, with all three features on, or the
    // records would be read out of step.
    write("data/things/1098/Quelra.dat", buildDat(dat, { .frameGroups = true, .animations = true, .spriteIdsU32 = true }));

    const auto output = folder() / "dump.json";
    const datdump::Request request{ "data/things/1098/Quelra.dat", output.string(), 1098, false };
    EXPECT_EQ(datdump::run(request), 1);
    // The comparison covers the indentation and key order too, so a change to the output format
    // needs a new reference file.
    EXPECT_EQ(readOsFile(output), readOsFile(std::filesystem::path(VANTOREL_TEST_DATA) / "assets/datdump_1098.json"));
    EXPECT_TRUE(g_things.getThingTypes(ThingCategoryItem).empty()) << "the registry is shut down after the dump";

    auto compact = request;
    compact.compact = true;
    EXPECT_EQ(datdump::run(compact), 1);
    const std::string line = readOsFile(output);
    // The only line feed is the last character. An empty string would pass as well, since npos
    // equals 0 - 1, but the next check fails on it.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // 305419896 is 0x12345678, and the content revision is its low 16 bits: 0x5678 is 22136. Item
    // ids start at 100.
    EXPECT_NE(line.find("{\"datSignature\":305419896,\"contentRevision\":22136,\"clientVersion\":1098,\"categories\":{\"items\":[{\"id\":100,"),
              std::string::npos);

    // Without an output path the document and a line feed go to standard output.
    compact.outputPath.clear();
    // Capturing has to begin before the run; the text is then compared with what the same request
    // wrote to the file.
    testing::internal::CaptureStdout();
    EXPECT_EQ(datdump::run(compact), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
}

// From 960 sprite ids are 32-bit, from 1050 animations carry their timing, from 1057 outfits
// list their frame groups: each version's file reads only with its own features on.
TEST_F(DatDumpTest, ClientVersionSwitchesTheRecordLayout)
{
    struct Case
    {
        int version;
        DatLayout layout;
    };
    // Each step keeps the features of the one before and adds one, so a version that switches a
    // feature on too early or too late misreads its file.
    for (const Case& c : { Case{ 960, { .spriteIdsU32 = true } }, Case{ 1050, { .animations = true, .spriteIdsU32 = true } },
                           Case{ 1057, { .frameGroups = true, .animations = true, .spriteIdsU32 = true } } }) {
        SCOPED_TRACE(c.version);
        DatFile dat;
        // Two phases make the timing bytes matter, and a second item follows, so a wrong length in
        // this record shifts the next one.
        dat.things[0].push_back(DatThing{ Bytes().u8(5), true, { DatFrameGroup{ .phases = 2 } } });
        dat.things[0].push_back(DatThing{ Bytes().u8(4), true, { DatFrameGroup{ .patternY = 2 } } });
        dat.things[1].push_back(DatThing{ "", true, { DatFrameGroup{ .patternX = 4, .phases = 3 } } });
        dat.things[2].push_back(DatThing{ "", true, { DatFrameGroup{ .phases = 3 } } });
        const std::string input = "data/things/" + std::to_string(c.version) + "/Quelra.dat";
        write(input, buildDat(dat, c.layout));
        const auto output = folder() / "layout.json";
        ASSERT_EQ(datdump::run({ input, output.string(), c.version, true }), 1);
        const auto document = nlohmann::json::parse(readOsFile(output));
        const auto& items = document["categories"]["items"];
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0]["animationPhases"], 2);
        EXPECT_EQ(items[1]["patterns"]["y"], 2);
        // Each item has the one flag its record gives; a misread record gains others.
        for (const auto& [index, flag] : { std::pair{ 0, "stackable" }, std::pair{ 1, "container" } }) {
            // The document lists absent flags too, with the value "none", so the loop also catches
            // a flag that should not be set.
            for (const auto& [key, value] : items[index]["flags"].items())
                EXPECT_EQ(value, key == flag ? nlohmann::json(true) : nlohmann::json("none")) << index << " " << key;
            EXPECT_EQ(items[index]["groundSpeed"], "none");
        }
        const auto& creatures = document["categories"]["creatures"];
        ASSERT_EQ(creatures.size(), 1u);
        EXPECT_EQ(creatures[0]["patterns"]["x"], 4);
        EXPECT_EQ(creatures[0]["animationPhases"], 3);
        const auto& effects = document["categories"]["effects"];
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(effects[0]["animationPhases"], 3);
        EXPECT_EQ(effects[0]["size"]["width"], 1);
        // Nothing was added to the fourth category, and it still appears as an empty list.
        EXPECT_TRUE(document["categories"]["missiles"].empty());
    }
}

TEST_F(DatDumpTest, FailuresAreThrown)
{
    struct Case
    {
        datdump::Request request;
        std::string error;
    };
    // The third case names a file this test has not written, so the version must be refused before
    // the file is missed.
    const Case cases[] = {
        { { "", "", 1098, false }, "--dump-dat-to-json requires a DAT file path (e.g. --dump-dat-to-json=data/Quelra.dat)" },
        { { "data/things/999/Quelra.dat", "", 999, false }, "unable to load DAT file: data/things/999/Quelra.dat" },
        { { "data/things/1098/Quelra.dat", "", 1500, false }, "Client version 1500 not supported" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { datdump::run(c.request); }), c.error);
        // The exception cuts the run short, so Lua is ended here before the next run.
        g_lua.terminate();
    }

    // A file that loads, so that the error can come only from opening the output.
    write("data/things/860/Quelra.dat", buildDat(DatFile{}, {}));
    // The folders missing/dir do not exist, and the run is expected to fail rather than create
    // them.
    const datdump::Request unwritable{ "data/things/860/Quelra.dat", (folder() / "missing/dir/out.json").string(), 860, false };
    EXPECT_EQ(errorOf([&] { datdump::run(unwritable); }), "unable to open output file: " + unwritable.outputPath);
}
