/*
 * Checks that markup trees written as text come out in the expected form and read back as the same
 * tree. The first tests compare emitted nodes and documents with literal text, and the later ones
 * run emit, parse and emit again over a fixture, random trees and short awkward strings. Those
 * comparisons use values as value<std::string> gives them, because the raw text may change its
 * quoting on the way. The last tests go through the resource manager and a temporary directory, to
 * cover saving, source names and read errors.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "markup/vovadocument.h"
#include "markup/vovaemitter.h"
#include "markup/vovaexception.h"
#include "markup/vovatestutil.h"
#include "resources/resourcemanager.h"

namespace {

// Built with the unique flag off, yet "k" is expected as "k: ~": the colon here comes from the
// null mark, not from the flag. An empty tag turns it into the list form "- ~".
VOVANodePtr nullNode(const std::string& tag)
{
    auto n = VOVANode::create(tag, false);
    n->setNull(true);
    return n;
}

TEST(VOVAEmitter, NodeLines)
{
    // The block header records how many line feeds end the value: "|-" for none, "|" for one, "|+"
    // for more. The last line feed is not written by the node itself, so "a\nb\n\n" ends in one
    // indented empty line and no line break after it.
    const std::vector<std::pair<VOVANodePtr, std::string>> cases = {
        { valued("k", "v"), "k: v" },
        { valued("k", "", true), "k:" },
        { valued("k", "", false), "k" },
        { valued("k", "v", false), "k: v" },
        { nullNode("k"), "k: ~" },
        { valued("", "v", false), "- v" },
        { valued("", "", false), "-" },
        { nullNode(""), "- ~" },
        { valued("k", "\"a \\\"b\\\"\""), "k: a \"b\"" },
        { valued("k", "a\nb"), "k: |-\n  a\n  b" },
        { valued("k", "a\nb\n"), "k: |\n  a\n  b" },
        { valued("k", "a\nb\n\n"), "k: |+\n  a\n  b\n  " },
        { valued("k", "\n"), "k: |\n  " },
        { valued("k", "a\n\nb"), "k: |-\n  a\n  \n  b" },
        { valued("k", "\"x\\ny\""), "k: |-\n  x\n  y" },
    };
    for (const auto& [node, text] : cases)
        EXPECT_EQ(node->emit(), text);

    // Level 2 indents the header by four spaces and the block lines by six, one level deeper than
    // their node. A negative level or a null node yields empty text.
    EXPECT_EQ(VOVAEmitter::emitNode(valued("k", "a\nb"), 2), "    k: |-\n      a\n      b");
    EXPECT_EQ(VOVAEmitter::emitNode(valued("k", "v"), -1), "");
    EXPECT_EQ(VOVAEmitter::emitNode(nullptr, 0), "");
}

TEST(VOVAEmitter, Subtrees)
{
    const auto n = VOVANode::create("n", true);
    n->addChild(valued("a", "1"));
    n->addChild(nullNode("z"));
    // Neither unique nor holding a value, so its line is the bare tag without a colon, and the
    // list item below it sits at level 2, four spaces in.
    const auto inner = VOVANode::create("inner", false);
    inner->addChild(valued("", "i", false));
    n->addChild(inner);
    EXPECT_EQ(n->emit(), "n:\n  a: 1\n  z: ~\n  inner\n    - i");

    // A multi-line value of a node with children is quoted: as a block, it would take the
    // children's lines in when read back.
    const auto mixed = valued("m", "x\ny");
    mixed->addChild(valued("c", "1"));
    EXPECT_EQ(mixed->emit(), "m: \"x\\ny\"\n  c: 1");
    std::istringstream in(mixed->emit());
    const auto read = VOVADocument::parse(in, "");
    EXPECT_EQ(read->at("m")->value<std::string>(), "x\ny");
    EXPECT_EQ(read->at("m")->at("c")->value<std::string>(), "1");
}

TEST(VOVAEmitter, Documents)
{
    const auto empty = VOVADocument::create();
    EXPECT_EQ(empty->tag(), "doc");
    EXPECT_TRUE(empty->source().empty());
    EXPECT_EQ(empty->emit(), "\n");

    const auto doc = VOVADocument::create();
    doc->addChild(valued("a", "1"));
    const auto b = VOVANode::create("b", true);
    b->addChild(valued("c", "2"));
    doc->addChild(b);
    EXPECT_EQ(doc->emit(), "a: 1\nb:\n  c: 2\n");
    // Emitting through the node pointer type must still give the document form: children at level
    // 0 and no "doc" line.
    EXPECT_EQ(VOVANodePtr(doc)->emit(), "a: 1\nb:\n  c: 2\n");
}

// Like dumpNode, with values as read through value<std::string>.
std::string dumpRead(const VOVANode& node)
{
    std::string out = node.tag().empty() ? "-" : node.tag();
    if (node.isUnique())
        out += ':';
    if (node.isNull())
        out += '~';
    // The raw value decides whether "=" appears, while the read value follows it, so a value that
    // reads as empty still differs from a missing one. A unique "n" with one null, non-unique
    // child "z" dumps as "n:{z~ }".
    if (!node.rawValue().empty()) {
        out += '=';
        out += node.value<std::string>();
    }
    if (!node.rawChildren().empty()) {
        out += '{';
        for (const auto& child : node.rawChildren()) {
            out += dumpRead(*child);
            out += ' ';
        }
        out += '}';
    }
    return out;
}

// Binary mode keeps line ends untranslated, so comparisons are exact to the byte. A file that
// cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(VOVAEmitter, FixtureRoundTrips)
{
    const std::string dir = std::string(VANTOREL_TEST_DATA) + "/markup/";
    const auto first = parseText(readFile(dir + "sample.vova"));
    const std::string emitted = first->emit();
    EXPECT_EQ(emitted, readFile(dir + "sample.emitted.vova"));

    const auto second = parseText(emitted);
    EXPECT_EQ(dumpRead(*second), dumpRead(*first));
    EXPECT_EQ(second->emit(), emitted);
    // Aliases are compared separately, since dumpRead does not show them.
    EXPECT_EQ(second->globalAliases(), first->globalAliases());
}

TEST(VOVAEmitter, GeneratedTreesRoundTrip)
{
    // Trees whose values survive the trip: no blanks at the ends, no reserved whole values.
    std::mt19937 random(7);
    const std::vector<std::string> tags = { "", "a", "b", "c", "https://h:1/p", "&v" };
    const std::vector<std::string> values = { "", "1", "x y", "#ff0000", "a\nb", "a\nb\n", "a\n\nb\n\n", "  indented\nline", "$v", "'q'" };
    // A std::function, because the lambda has to call itself. Each call adds zero to four
    // children, and the depth limit keeps a tree to at most five levels below the document.
    std::function<void(const VOVANodePtr&, int)> grow = [&](const VOVANodePtr& parent, int depth) {
        const int count = static_cast<int>(random() % 5);
        for (int i = 0; i < count; ++i) {
            const auto child = VOVANode::create(tags[random() % tags.size()], random() % 2 == 0);
            if (random() % 10 == 0)
                child->setNull(true);
            else
                child->setRawValue(values[random() % values.size()]);
            // A multi-line variable would hand its block to nodes that have children.
            if (child->tag() == "&v" && child->rawValue().find('\n') != std::string::npos)
                child->setRawValue("1");
            // A multi-line value swallows the children in text form.
            if (depth < 4 && child->rawValue().find('\n') == std::string::npos)
                grow(child, depth + 1);
            parent->addChild(child);
        }
    };

    const auto level = g_logger.getLevel();
    g_logger.setLevel(Fw::LogFatal);
    for (int round = 0; round < 200; ++round) {
        const auto doc = VOVADocument::create();
        grow(doc, 0);
        // A "|+" block that ends the text gains the line feed of the end of the text.
        doc->addChild(VOVANode::create("end", "1"));
        // The reader resolves variables; compare against a tree that went through it once.
        const auto first = parseText(doc->emit());
        const auto second = parseText(first->emit());
        // The text of the generated tree is printed on failure, so the case can be replayed by
        // hand.
        ASSERT_EQ(dumpRead(*second), dumpRead(*first)) << doc->emit();
        ASSERT_EQ(second->emit(), first->emit());
    }
    g_logger.setLevel(level);
}

// What a settings document stores, read back after a save: the same key and the same text.
std::string readBack(const std::string& key, const std::string& value)
{
    const auto doc = VOVADocument::create();
    doc->addChild(valued(key, value));
    const auto read = parseText(doc->emit());
    // Looking the node up by its original key tests the key too: one that was split or altered in
    // the text ends in the "<no node" marker with a dump of what was read instead.
    const auto node = read->get(key);
    if (!node)
        return "<no node " + dumpChildren(read) + ">";
    // A null gets its own marker, so a text value "~" that was written bare and read as null shows
    // up as a mismatch.
    return node->isNull() ? "<null>" : node->value<std::string>();
}

TEST(VOVAEmitter, AwkwardKeysAndValuesSurviveTheRoundTrip)
{
    const std::string keys[] = { "k", " lead", "trail ", "#hash", "//slash", "a:b", "-dash", "$dollar", "\"quoted\"", "http://h:1/p",
                                 "tab\tin", "line\nbreak", "back\\slash", "&var" };
    const std::string values[] = { "v", "[1, 2]", "~", " padded ", "\"quoted\"", "\"", "$alias", "|", "|-", "a\nb", "a\nb\n\n", " \n ",
                                   "tab\tend\t", "C:\\new\\table", " C:\\new", "\\\"", "'single'", "#ff0000", "- item", "a: b" };
    // Values are compared as the nodes give them (value<std::string>: enclosing quotes and
    // escapes undone); the raw text may differ.
    for (const auto& key : keys) {
        for (const auto& value : values)
            EXPECT_EQ(readBack(key, value), valued(key, value)->value<std::string>()) << "key '" << key << "' value '" << value << "'";
    }

    // Short texts of the characters the reader treats specially: each one comes back, or the
    // emitter says that it cannot be written (only texts that no form of the reader carries).
    const std::string alphabet = "\\\"nt ~$[]|-\n'a";
    std::vector<std::string> texts = { "" };
    // Each pass extends the texts of the previous length, found between begin and end, by every
    // character of the alphabet. With 14 characters and lengths up to 4 this makes 1 + 14 + 196 +
    // 2744 + 38416 = 41371 texts. Indices are used because push_back may move the vector's
    // storage.
    for (size_t length = 1, begin = 0; length <= 4; ++length) {
        const size_t end = texts.size();
        for (size_t i = begin; i < end; ++i)
            for (const char c : alphabet)
                texts.push_back(texts[i] + c);
        begin = end;
    }
    LogCapture log;
    size_t reported = 0;
    for (const auto& text : texts) {
        // The empty text is only the seed for the longer ones.
        if (text.empty())
            continue;
        const std::string read = readBack("k", text);
        // Taken after every round trip, so that a message counts for the text that caused it.
        const auto lines = log.take();
        if (std::any_of(lines.begin(), lines.end(), [](const std::string& line) { return line.find("cannot be written") != std::string::npos; }))
            ++reported;
        else
            ASSERT_EQ(read, valued("k", text)->value<std::string>()) << "value '" << text << "'";
    }
    // Reported texts skip the comparison, so this bound stops an emitter from passing by refusing
    // too much: at most 2068 of the 41371 may be reported.
    EXPECT_LT(reported, texts.size() / 20);
}

// Sets up the resource manager once for the whole suite, with a write directory of its own and the
// test data as a search path. The tests share that directory, so each one uses different file
// names.
class VOVADocumentFiles : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_resources.init("vovaemitter_test");
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        s_dir = std::filesystem::temp_directory_path() / fmt::format("vantorel-markup-{}", static_cast<long>(::getpid()));
        std::filesystem::create_directories(s_dir);
        ASSERT_TRUE(g_resources.setWriteDir(s_dir.string()));
        ASSERT_TRUE(g_resources.addSearchPath(std::string(VANTOREL_TEST_DATA) + "/markup"));
    }
    static void TearDownTestSuite()
    {
        g_resources.terminate();
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, so clean-up cannot
        // end the run.
        std::filesystem::remove_all(s_dir, ec);
    }

    static inline std::filesystem::path s_dir;
};

TEST_F(VOVADocumentFiles, SaveAndParse)
{
    auto doc = VOVADocument::parse("/sample.vova");
    EXPECT_EQ(doc->source(), "/sample.vova");
    // A node's source is the document's source followed by its line number.
    EXPECT_EQ(doc->get("Module")->at("name")->source(), "/sample.vova:7");

    ASSERT_TRUE(doc->save("saved.vova"));
    // A successful save renames the document's source to the name it was saved under.
    EXPECT_EQ(doc->source(), "saved.vova");
    EXPECT_EQ(readFile(s_dir / "saved.vova"), doc->emit());

    const auto again = VOVADocument::parse("/saved.vova");
    EXPECT_EQ(again->emit(), doc->emit());

    // A path that cannot be written is reported through the return value, not by an exception.
    EXPECT_FALSE(doc->save("no/such/folder/x.vova"));
}

TEST_F(VOVADocumentFiles, ReadFailures)
{
    // Handlers are tried in order, so the one for VOVAException comes first to tell a markup error
    // from the file system's error.
    try {
        VOVADocument::parse("/missing.vova");
        FAIL();
    } catch (const VOVAException&) {
        FAIL() << "the file system's own error is expected";
    } catch (const stdext::exception& e) {
        EXPECT_NE(std::string(e.what()).find("missing.vova"), std::string::npos) << e.what();
    }

    // Opening and closing the stream leaves a file of zero bytes. Unlike a missing file, it is
    // found, and the failure then comes from the parser as a VOVAException that names the source.
    std::ofstream(s_dir / "empty.vova").close();
    try {
        VOVADocument::parse("/empty.vova");
        FAIL();
    } catch (const VOVAException& e) {
        EXPECT_STREQ(e.what(), "VOVA error in '/empty.vova': cannot read from input stream");
    }
}

} // namespace
