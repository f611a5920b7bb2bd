/*
 * Runs texts through parseText and checks what comes out: the tree in dumpChildren notation, the
 * complete exception message, or the captured log lines. Tables of cases cover the syntax and the
 * indentation errors, and separate tests cover node sources, variables and limits. Bad indentation
 * throws and ends the parse, whereas trouble with a variable is just logged and leaves the text in
 * place. The closing group feeds very deep, very long, random and very numerous input, where the
 * parser must finish with a tree or a VOVAException.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "markup/vovadocument.h"
#include "markup/vovaexception.h"
#include "markup/vovaparser.h"
#include "markup/vovatestutil.h"

namespace {

// The name becomes part of the test's name, so it must be unique within the suite and hold nothing
// but letters, digits and underscores. The tree is written in dumpChildren notation, where a line
// feed in a value shows as \n.
struct ParseCase
{
    const char* name;
    std::string text;
    std::string tree;
};

// GoogleTest finds this by argument lookup and prints the case's name in its output, where it
// would otherwise dump the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class VOVAParserConstructs : public testing::TestWithParam<ParseCase>
{};

TEST_P(VOVAParserConstructs, BuildsTree)
{
    const auto& c = GetParam();
    EXPECT_EQ(dumpChildren(parseText(c.text)), c.tree);
}

// Some results depend on when a node joins its parent. A repeated "a:" followed by indented lines
// arrives without children, so it replaces the earlier a and b is lost, whereas "a: [y]" arrives
// with its item and is combined into "-=x -=y". In "a, a, a: 3" the two plain nodes stay until the
// unique one replaces the first and removes the second. Block endings differ in the line feeds
// kept: with one blank line after "two", "|" leaves one, "|-" none and "|+" two.
INSTANTIATE_TEST_SUITE_P(
    Markup, VOVAParserConstructs,
    testing::Values(
        ParseCase{ "TagsValuesAndFlags", "a: 1\nb\nc:\nk:v", "a:=1 b c: k:=v" },
        ParseCase{ "BlankAndCommentsOnly", "\n   \n// x\n# y\n  // indented by two\n", "" },
        ParseCase{ "Nesting", "a:\n  b: 1\n  c:\n    d: 2\n      \ne: 3", "a:{b:=1 c:{d:=2}} e:=3" },
        ParseCase{ "UniqueTagReplacesInPlace", "x\na:\n  b: 1\ny\na:\n  c: 2", "x a:{c:=2} y" },
        ParseCase{ "NonUniqueTagsKept", "a\na\na: 3", "a:=3" },
        ParseCase{ "NonUniqueTagsKeptUntilUnique", "a\nb\na", "a b a" },
        ParseCase{ "HashAndSlashesInsideValues", "color: #ff0000\nx: a // b # c", "color:=#ff0000 x:=a // b # c" },
        ParseCase{ "CrLfLines", "a: 1\r\nb: 2\r\n", "a:=1 b:=2" },
        ParseCase{ "UrlKeySplitsAtColonBlank", "https://example.com/p/x: value: more", "https://example.com/p/x:=value: more" },
        ParseCase{ "UrlKeySplitsAtColonTab", "http://h:80/a:\tv", "http://h:80/a:=v" },
        ParseCase{ "UrlKeyWithPortAndTrailingColon", "http://host:8080/x:", "http://host:8080/x:" },
        ParseCase{ "UrlKeyWithoutSeparator", "https://h:1/p:q", "https://h:1/p:q" },
        ParseCase{ "ListItems", "l:\n  - 1\n  - two\n  -\n  - a: b", "l:{-=1 -=two - -:=a: b}" },
        ParseCase{ "InlineList", "list: [a, , b ,]\ne: []", "list:{-=a - -=b} e:" },
        ParseCase{ "InlineListDoesNotNest", "n: [a, [b, c]]", "n:{-=a -=[b -=c]}" },
        ParseCase{ "NullNodes", "k: ~\n- ~\nv: ~x", "k:~ -~ v:=~x" },
        ParseCase{ "QuotesKept", "v: \"te\\\"xt\"", "v:=\"te\\\"xt\"" },
        ParseCase{ "QuotedTagsKeepTheirQuotes", "\"a\": b\n\"c d\"\n\"e\":\n'f': g\n\"h\": \"i\"", "\"a\":=b \"c d\" \"e\": 'f':=g \"h\":=\"i\"" },
        ParseCase{ "LineCutInsideQuotesIsAQuotedTag", "\"a:b\": v\n\":-x\": 1\n\"::y\"\n\":t\\\"\\\\\":", "a:b:=v -x:=1 :y t\"\\:" },
        ParseCase{ "QuotedColonFollowedByTextIsPlain", "\"a: \"x\":y\n\"p:q\" r", "\"a:=\"x\":y \"p:=q\" r" },
        ParseCase{ "BlockKeep", "t: |\n  one\n\n  two\n\nn: 1", "t:=one\\n\\ntwo\\n n:=1" },
        ParseCase{ "BlockStrip", "t: |-\n  one\n\n  two\n\nn: 1", "t:=one\\n\\ntwo n:=1" },
        ParseCase{ "BlockKeepAll", "t: |+\n  one\n\n  two\n\nn: 1", "t:=one\\n\\ntwo\\n\\n n:=1" },
        ParseCase{ "BlockKeepsDeeperIndentTabsAndCr", "t: |-\n    x\n   \ty\n  z\r\nn: 1", "t:=  x\\n \ty\\nz\\r n:=1" },
        ParseCase{ "BlockKeepAllAtEndGainsLineFeed", "t: |+\n  one\n", "t:=one\\n\\n" },
        ParseCase{ "BlockKeepAllBeforeNode", "t: |+\n  one\nn: 1", "t:=one\\n n:=1" },
        ParseCase{ "EmptyBlocks", "a: |\nb: |-\nc: |+\nd: 1", "a:=\\n b: c: d:=1" },
        ParseCase{ "BlockOfTildeIsNull", "t: |-\n  ~\n", "t:~" },
        ParseCase{ "BlockInNestedNode", "a:\n  t: |\n    x\n      y\n  b: 1\nc", "a:{t:=x\\n  y\\n b:=1} c" },
        ParseCase{ "BlockAsListItem", "- |-\n  a\n  b", "-=a\\nb" },
        ParseCase{ "InlineListMergesIntoEarlierNode", "a:\n  - x\na: [y]", "a:{-=x -=y}" },
        ParseCase{ "NullNodeTakesChildren", "k: ~\n  c: 1", "k:~{c:=1}" }),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(VOVAParser, NodeSourceNamesDocumentAndLine)
{
    auto doc = parseText("a:\n\n  b: 1\n", "dir/x.vova");
    EXPECT_EQ(doc->source(), "dir/x.vova");
    EXPECT_TRUE(doc->tag().empty());
    EXPECT_EQ(doc->at("a")->source(), "dir/x.vova:1");
    EXPECT_EQ(doc->at("a")->at("b")->source(), "dir/x.vova:3");

    // With an empty document name the node still gets its line, after a bare colon.
    EXPECT_EQ(parseText("\nk: v", "")->at("k")->source(), ":2");

    // The line that ends a text block is read again and keeps its own number.
    EXPECT_EQ(parseText("t: |\n  one\n\nn: 1", "b.vova")->at("n")->source(), "b.vova:4");
}

// The message is the complete what() text, including 't.vova', the source name parseText uses by
// default.
struct ErrorCase
{
    const char* name;
    std::string text;
    std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class VOVAParserErrors : public testing::TestWithParam<ErrorCase>
{};

TEST_P(VOVAParserErrors, ThrowsWithLine)
{
    const auto& c = GetParam();
    try {
        parseText(c.text);
        // FAIL returns from the test body and throws nothing, so the catch below does not see it.
        FAIL() << "no exception for: " << c.text;
    } catch (const VOVAException& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Markup, VOVAParserErrors,
    testing::Values(
        ErrorCase{ "OddIndent", "a\n   b", "VOVA error in 't.vova' at line 2: must indent every 2 spaces" },
        ErrorCase{ "OddIndentedComment", "a\n\n   // c", "VOVA error in 't.vova' at line 3: must indent every 2 spaces" },
        ErrorCase{ "TabIndent", "a\n\tb", "VOVA error in 't.vova' at line 2: indentation with tabs are not allowed" },
        ErrorCase{ "TabIndentedComment", "\t# c", "VOVA error in 't.vova' at line 1: indentation with tabs are not allowed" },
        ErrorCase{ "TabAfterSpaces", "a\n  \tb", "VOVA error in 't.vova' at line 2: indentation with tabs are not allowed" },
        ErrorCase{ "TwoLevelsDeeper", "a\n  b\n      c",
                   "VOVA error in 't.vova' at line 3: invalid indentation depth, are you indenting correctly?" },
        ErrorCase{ "IndentedFirstLine", "  key: value", "VOVA error in 't.vova' at line 1: orphaned node detected (indentation error?): 'key'" },
        ErrorCase{ "ShallowBlockLineChecked", "t: |\n x", "VOVA error in 't.vova' at line 2: must indent every 2 spaces" },
        ErrorCase{ "ErrorAfterBlock", "t: |\n  a\n  b\n c", "VOVA error in 't.vova' at line 4: must indent every 2 spaces" }),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(VOVAParser, MessageFormsWithoutSourceOrLine)
{
    try {
        parseText("a\n   b", "");
        FAIL();
    } catch (const VOVAException& e) {
        EXPECT_STREQ(e.what(), "VOVA error: must indent every 2 spaces");
    }

    std::istringstream failed("a: 1");
    // The stream is marked failed before parsing, so the text in it is not read and the message
    // has no line.
    failed.setstate(std::ios::failbit);
    try {
        VOVADocument::parse(failed, "s.vova");
        FAIL();
    } catch (const VOVAException& e) {
        EXPECT_STREQ(e.what(), "VOVA error in 's.vova': cannot read from input stream");
    }

    // Caught as the framework's base exception too.
    EXPECT_THROW(parseText("\ta"), stdext::exception);

    // Line 0 is a line; only a negative one is left out.
    const auto doc = VOVADocument::create();
    doc->setSource("d.vova");
    EXPECT_STREQ(VOVAException(doc, "x", 0).what(), "VOVA error in 'd.vova' at line 0: x");
    EXPECT_STREQ(VOVAException(doc, "x", -1).what(), "VOVA error in 'd.vova': x");
}

TEST(VOVAParser, EmptyStreamIsEmptyDocument)
{
    // Reading from an empty stream hits its end at once. That must count as a document without
    // children and not as the failed stream tested above.
    const auto doc = parseText("");
    EXPECT_TRUE(doc->rawChildren().empty());
}

TEST(VOVAParserVariables, DefinitionsAndUses)
{
    struct Case
    {
        std::string text;
        std::string tree;
        std::vector<std::string> log;
    };
    // A use may precede its definition, so x gets 3 from a later &v. Inside a definition a name
    // not yet known is logged and kept as text, but a later use still follows it: &a keeps "$b"
    // while x becomes 5. Definitions hold for their own node's level and below, so the inner v
    // gives 2 in a and y still sees 1. Only a value that is a variable as a whole is replaced,
    // which leaves "text $c" alone, and replacing strips the quotes.
    const std::vector<Case> cases = {
        { "&w: 10\na:\n  b:\n    size: $w", "&w:=10 a:{b:{size:=10}}", {} },
        { "x: $v\n&v: 3", "x:=3 &v:=3", {} },
        { "&a: $b\n&b: 5\nx: $a", "&a:=$b &b:=5 x:=5", { "E:Undefined VOVA variable: b" } },
        { "&a: $a\nx: $a", "&a:=$a x:=$a", { "E:Undefined VOVA variable: a", "E:Circular VOVA variable reference: a" } },
        { "v: \"text\"\n&q: \"text\"\nx: $q", "v:=\"text\" &q:=\"text\" x:=text", {} },
        { "&s: ' x y '\nk: $s", "&s:=' x y ' k:=x y", {} },
        { "&a: 1\n&b: $a\n&c: $&b\nk: $c", "&a:=1 &b:=$a &c:=$&b k:=1", {} },
        { "&v: 1\na:\n  &v: 2\n  x: $v\ny: $v", "&v:=1 a:{&v:=2 x:=2} y:=1", {} },
        { "a:\n  &v: 1\n  x: $v\nb:\n  y: $v", "a:{&v:=1 x:=1} b:{y:=$v}", { "E:Undefined VOVA variable: v" } },
        { "&c: red\nl: [$c, blue]\n- $c", "&c:=red l:{-=red -=blue} -=red", {} },
        { "&n: ~\nk: $n", "&n:~ k:=$n", { "E:Undefined VOVA variable: n" } },
        { "&\nk: $\nm: text $c", "&: k:=$ m:=text $c", { "E:Malformed VOVA variable: &" } },
        { "&  : 1", "&:=1", { "E:Malformed VOVA variable: &" } },
        { "&x: $y\n&y: $x\nk: $x", "&x:=$y &y:=$x k:=$x",
          { "E:Undefined VOVA variable: y", "E:Undefined VOVA variable: y", "E:Circular VOVA variable reference: x" } },
    };
    for (const auto& c : cases) {
        // A new capture per case, made before parsing, keeps the log lines of one case out of the
        // next.
        LogCapture capture;
        const auto doc = parseText(c.text);
        EXPECT_EQ(dumpChildren(doc), c.tree) << c.text;
        // Vectors are compared, so the order and number of messages count: the mutual reference of
        // x and y logs exactly three lines.
        EXPECT_EQ(capture.take(), c.log) << c.text;
    }
}

TEST(VOVAParserVariables, GlobalAliases)
{
    LogCapture capture;
    // Just one alias remains: u refers to an undefined name and is not registered, inner is nested
    // and so not global, and "& w" is the same name as "&w", which replaces 10 by 11 with a
    // warning.
    const auto doc = parseText("&w: 10\n&u: $missing\na:\n  &inner: 1\n& w: 11\nk: $w");
    EXPECT_EQ(doc->globalAliases().size(), 1u);
    EXPECT_EQ(doc->globalAliases().at("w"), "11");
    EXPECT_EQ(doc->at("k")->rawValue(), "11");
    EXPECT_EQ(capture.take(), (std::vector<std::string>{ "E:Undefined VOVA variable: missing",
                                                        "W:Overriding global VOVA variable: w" }));

    doc->addGlobalAlias("z", "1");
    doc->addGlobalAlias("z", "2");
    EXPECT_EQ(doc->globalAliases().at("z"), "2");
}

TEST(VOVAParserVariables, OverlongAliasChainIsRefused)
{
    // Defined in reading order, each variable keeps the unresolved text of the next one.
    std::string text;
    // Each definition names the next one, which is not yet known, and so logs an error of its own.
    // That is why only the last log line is compared further down.
    for (int i = 0; i < 70; ++i)
        text += fmt::format("&v{}: $v{}\n", i, i + 1);
    text += "&v70: end\nshort: $v60\nlong: $v0\n";

    LogCapture capture;
    const auto doc = parseText(text);
    // From v60 it takes ten steps to reach v70 and its text "end", which is accepted. From v0 it
    // would take seventy, which is refused, and the value keeps its unresolved text.
    EXPECT_EQ(doc->at("short")->rawValue(), "end");
    EXPECT_EQ(doc->at("long")->rawValue(), "$v0");
    const auto lines = capture.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "E:VOVA variable reference chain too long: v0");
}

// count must not be negative: the multiplication with line.size() is unsigned, and the reserve
// would ask for a huge size.
std::string repeatLines(const std::string& line, int count)
{
    std::string text;
    text.reserve(line.size() * count);
    for (int i = 0; i < count; ++i)
        text += line;
    return text;
}

TEST(VOVAParserHostile, NestingDepthIsBounded)
{
    std::string text;
    // The bound is inclusive: this writes MAX_DEPTH + 1 lines, at levels 0 to MAX_DEPTH, and the
    // deepest of them must still be accepted.
    for (int depth = 0; depth <= VOVAParser::MAX_DEPTH; ++depth)
        text += std::string(depth * 2, ' ') + "n:\n";
    const auto doc = parseText(text);
    auto node = VOVANodePtr(doc);
    // Starts at -1 because the document itself is not a level; the first child makes it 0.
    int depth = -1;
    while (node->hasChildren()) {
        node = node->atIndex(0);
        ++depth;
    }
    EXPECT_EQ(depth, VOVAParser::MAX_DEPTH);
    // Writing the tree out again has to cope with the greatest depth the parser lets through.
    EXPECT_FALSE(doc->emit().empty());

    // One level too many. MAX_DEPTH + 1 lines come before this one and lines count from 1, so the
    // message names line MAX_DEPTH + 2.
    text += std::string((VOVAParser::MAX_DEPTH + 1) * 2, ' ') + "deeper\n";
    try {
        parseText(text);
        FAIL();
    } catch (const VOVAException& e) {
        EXPECT_EQ(std::string(e.what()), fmt::format("VOVA error in 't.vova' at line {}: indentation too deep, at most {} levels are allowed",
                                                     VOVAParser::MAX_DEPTH + 2, VOVAParser::MAX_DEPTH));
    }
}

TEST(VOVAParserHostile, HugeLines)
{
    // 8 << 20 is 8,388,608 characters, used below both as a tag and as a line of a text block.
    const std::string tag(8 << 20, 'x');
    auto doc = parseText(tag + ": v\nnext: 1");
    ASSERT_EQ(doc->rawChildren().size(), 2u);
    EXPECT_EQ(doc->rawChildren().front()->tag().size(), tag.size());

    // Four mebibytes of blanks would be 2,097,152 levels, which must end in an exception. The same
    // blanks with nothing after them are a blank line, and no depth limit applies to it.
    EXPECT_THROW(parseText("a\n" + std::string(4 << 20, ' ') + "b"), VOVAException);
    EXPECT_TRUE(parseText(std::string(4 << 20, ' ') + "\n\n")->rawChildren().empty());

    doc = parseText("t: |-\n  " + tag);
    EXPECT_EQ(doc->at("t")->rawValue().size(), tag.size());
}

TEST(VOVAParserHostile, BinaryGarbageParsesOrThrows)
{
    const auto level = g_logger.getLevel();
    // Random text can contain broken variables, and their messages would flood the output. The
    // level is global to the logger, so it is restored at the end.
    g_logger.setLevel(Fw::LogFatal);
    std::mt19937 random(1234);
    const std::string alphabet = " \t\r\n:-|+~[],&$#/\"'\\ab";
    for (int round = 0; round < 300; ++round) {
        std::string text(1 + random() % 4096, '\0');
        // Even rounds use arbitrary bytes. Odd rounds draw from characters that mean something to
        // the syntax, which gets further into the parser than pure noise.
        for (auto& c : text)
            c = round % 2 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
        // Only VOVAException is an accepted way to fail; anything else thrown by parsing or
        // emitting fails the test. What does parse must also emit some text, even if the tree is
        // empty.
        try {
            const auto doc = parseText(text);
            const std::string emitted = doc->emit();
            EXPECT_FALSE(emitted.empty());
        } catch (const VOVAException&) {
        }
    }
    g_logger.setLevel(level);
}

TEST(VOVAParserHostile, ManySiblingsStayLinear)
{
    // Each of these is quadratic with a plain scan of the children; the ctest timeout
    // catches a regression.
    const int count = 200000;
    // Plain tags without a colon are non-unique, so no line replaces another and the count matches
    // the lines.
    EXPECT_EQ(parseText(repeatLines("a\n", count))->rawChildren().size(), size_t(count));

    std::string distinct;
    for (int i = 0; i < count; ++i)
        distinct += fmt::format("k{}: {}\n", i, i);
    auto doc = parseText(distinct);
    EXPECT_EQ(doc->rawChildren().size(), size_t(count));
    EXPECT_EQ(doc->at("k123456")->rawValue(), "123456");

    // The repeated k0 lines keep taking the first slot, and the plain k0 becomes unique by
    // replacing a unique one. The z lines shrink to one node whenever "z:" arrives, so 200,000
    // distinct keys plus one z give 200,001 children.
    doc = parseText(distinct + repeatLines("k0: again\nk0\n", count / 2) + repeatLines("z\nz\nz:\n", count / 3));
    EXPECT_EQ(doc->rawChildren().size(), size_t(count + 1));
    EXPECT_EQ(doc->rawChildren().front()->tag(), "k0");
    EXPECT_TRUE(doc->rawChildren().front()->isUnique());
    EXPECT_EQ(doc->rawChildren().back()->tag(), "z");
}

} // namespace
