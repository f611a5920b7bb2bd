/*
 * Checks the OutputBinaryTree writer and the BinaryTree reader against exact bytes and against
 * each other. In the format 0xFE opens a node, 0xFF closes it and 0xFD escapes a data byte that
 * has one of these three values. Writer collects output in memory, memoryStream() hands bytes to a
 * reader, and readNode() and writeNode() convert between streams and plain Node values, so that
 * whole trees can be compared. The writer opens a root node of type 0 by itself, so a complete
 * stream needs one endNode() more than the test's own startNode() calls.
 */
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "resources/binarytree.h"
#include "resources/filestream.h"
#include "resources/resourcemanager.h"
#include "resources/resourcetestutil.h"
#include "runtime/exception.h"

using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

using Bytes = std::vector<uint8_t>;

// The name given here is the one that the expected error texts quote.
FileStreamPtr memoryStream(const Bytes& data)
{
    return std::make_shared<FileStream>("tree.bin", std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// A writer over an empty cached stream; its bytes are the stream's data.
struct Writer
{
    // Must stay above `tree`: members are initialised in order of declaration, and the tree is
    // built from this stream.
    FileStreamPtr stream = std::make_shared<FileStream>("out.bin", std::string_view());
    OutputBinaryTree tree {stream};
    const Bytes& bytes() const { return stream->data(); }
};

// A decoded node: its data and its children, for whole-tree comparisons.
struct Node
{
    Bytes data;
    std::vector<Node> children;
    bool operator==(const Node&) const = default;
};

// Reads until getU8() throws, so the end of the data and a broken stream look the same in the
// loop. A broken stream still surfaces, because getChildren() is called outside the try block.
Node readNode(const BinaryTreePtr& tree)
{
    Node node;
    while (true) {
        try {
            node.data.push_back(tree->getU8());
        } catch (const stdext::exception&) {
            break;
        }
    }
    for (const BinaryTreePtr& child : tree->getChildren())
        node.children.push_back(readNode(child));
    return node;
}

// Fills a node that the caller has already opened and will close. The first byte of a child's data
// serves as its type, so {2, 5} becomes startNode(2), a written 5 and endNode(). A child without
// data is written with type 0 and would read back as {0}.
void writeNode(OutputBinaryTree& out, const Node& node)
{
    out.write(node.data.data(), node.data.size());
    for (const Node& child : node.children) {
        out.startNode(child.data.empty() ? 0 : child.data.front());
        Node rest {Bytes(child.data.begin() + (child.data.empty() ? 0 : 1), child.data.end()), child.children};
        writeNode(out, rest);
        out.endNode();
    }
}

// `depth` limits the levels below this node, and 0 gives a leaf. Each node above that has up to
// three children. The caller's seed fixes the whole tree, so a failure can be repeated.
Node randomNode(std::mt19937& random, int depth)
{
    Node node;
    // Every node keeps at least its type byte; the values favour the reserved ones.
    const size_t size = 1 + random() % 12;
    for (size_t i = 0; i < size; ++i)
        node.data.push_back(random() % 3 == 0 ? static_cast<uint8_t>(0xFD + random() % 3) : static_cast<uint8_t>(random()));
    if (depth > 0)
        for (size_t i = random() % 4; i > 0; --i)
            node.children.push_back(randomNode(random, depth - 1));
    return node;
}

} // namespace

TEST(OutputBinaryTree, EscapesReservedBytes)
{
    Writer w;
    w.tree.startNode(0xFE);
    w.tree.addU16(0xFFFF);
    w.tree.addU32(0x01020304);
    w.tree.addU16(0x01FE);
    w.tree.addU8(0xFC); // below the reserved values: not escaped
    w.tree.endNode();
    // FE 00 is the root. The type byte 0xFE follows its opener as FD FE, and 0x01FE is stored low
    // byte first, so only its first byte is escaped. The last 0xFF closes the child; the root
    // stays open.
    EXPECT_EQ(w.bytes(), (Bytes {0xFE, 0x00, 0xFE, 0xFD, 0xFE, 0xFD, 0xFF, 0xFD, 0xFF, 0x04, 0x03, 0x02, 0x01, 0xFD, 0xFE, 0x01, 0xFC, 0xFF}));
}

TEST(OutputBinaryTree, FieldEncodings)
{
    Writer w;
    w.tree.addString("ab");
    w.tree.addString("");
    // A position takes two 16-bit values and one byte. A point takes one byte per coordinate, so
    // 0x1FF is cut to 0xFF, which then needs an escape.
    w.tree.addPos(0x0102, 0x00FD, 7);
    w.tree.addPoint({0x1FF, 2});
    EXPECT_EQ(w.bytes(), (Bytes {0xFE, 0x00, 0x02, 0x00, 'a', 'b', 0x00, 0x00, 0x02, 0x01, 0xFD, 0xFD, 0x00, 7, 0xFD, 0xFF, 2}));
    // 65536 is one more than a 16-bit length can hold. The string is refused before anything is
    // written, so the size stays 17.
    EXPECT_THAT(errorOf([&] { w.tree.addString(std::string(65536, 'x')); }), EndsWith("too long string"));
    EXPECT_EQ(w.bytes().size(), 17u);
}

TEST(BinaryTree, EscapedTypeIsTheFirstDataByte)
{
    Writer w;
    w.tree.startNode(0xFE);
    w.tree.addU8(7);
    w.tree.endNode();
    w.tree.endNode();

    BinaryTreePtr root = memoryStream(w.bytes())->getBinaryTree();
    const BinaryTreeVec children = root->getChildren();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->getU8(), 0xFE);
    EXPECT_EQ(children[0]->getU8(), 7);
    // The root holds nothing but its type byte, so the next read fails although a child follows.
    EXPECT_EQ(root->getU8(), 0);
    EXPECT_EQ(errorOf([&] { root->getU8(); }), "in file 'tree.bin': BinaryTree: getU8 failed");
}

TEST(BinaryTree, DataAfterAChildBelongsToTheNode)
{
    // The root's bytes on both sides of the child read as one run 1, 2, 3, and the child's 9, 9
    // are left out.
    BinaryTreePtr root = memoryStream({0xFE, 1, 2, 0xFE, 9, 9, 0xFF, 3, 0xFF})->getBinaryTree();
    EXPECT_EQ(root->getU8(), 1);
    EXPECT_EQ(root->getU8(), 2);
    EXPECT_EQ(root->getU8(), 3);
    EXPECT_EQ(root->getChildren().size(), 1u);
}

TEST(BinaryTree, ChildrenListing)
{
    BinaryTreePtr leaf = memoryStream({0xFE, 1, 0xFF})->getBinaryTree();
    EXPECT_TRUE(leaf->getChildren().empty());

    // The root has two children: type 1, which holds a nested node of type 2, and type 3, whose
    // data ends with an escaped 0xFF. The nested node must not be counted among the root's
    // children.
    BinaryTreePtr root = memoryStream({0xFE, 0, 0xFE, 1, 0xFE, 2, 0xFF, 0xFF, 0xFE, 3, 0xFD, 0xFF, 0xFF, 0xFF})->getBinaryTree();
    const BinaryTreeVec first = root->getChildren();
    const BinaryTreeVec second = root->getChildren();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Each listing makes new readers, so reading one child does not move the position of its
        // twin.
        EXPECT_NE(first[i], second[i]);
        EXPECT_EQ(readNode(first[i]), readNode(second[i]));
    }
    EXPECT_EQ(readNode(root->getChildren()[1]), (Node {{3, 0xFF}, {}}));
}

TEST(BinaryTree, GettersAndTheirFailures)
{
    // Seven data bytes lie between the delimiters. After "ab" the next length is 5, but only one
    // byte follows it.
    BinaryTreePtr tree = memoryStream({0xFE, 0x02, 0x00, 'a', 'b', 0x05, 0x00, 'a', 0xFF})->getBinaryTree();
    EXPECT_EQ(tree->getString(), "ab");
    EXPECT_EQ(errorOf([&] { tree->getString(); }), "in file 'tree.bin': BinaryTree: getString failed: string length exceeded buffer size.");
    EXPECT_EQ(tree->getU16(), 5); // the failed read left the position alone
    EXPECT_EQ(errorOf([&] { tree->getU16(); }), "in file 'tree.bin': BinaryTree: getU16 failed");
    EXPECT_EQ(errorOf([&] { tree->getU32(); }), "in file 'tree.bin': BinaryTree: getU32 failed");
    EXPECT_EQ(errorOf([&] { tree->getU64(); }), "in file 'tree.bin': BinaryTree: getU64 failed");
    // Fails on the second coordinate and still gives the first byte back; otherwise skip(1) below
    // would run past the end.
    EXPECT_EQ(errorOf([&] { tree->getPoint(); }), "in file 'tree.bin': BinaryTree: getU8 failed");
    EXPECT_EQ(errorOf([&] { tree->skip(2); }), "in file 'tree.bin': BinaryTree: seek failed");
    // Position 7 is the end and may be sought, as below; 8 lies beyond it.
    EXPECT_EQ(errorOf([&] { tree->seek(8); }), "in file 'tree.bin': BinaryTree: seek failed");
    tree->skip(1); // up to the very end
    EXPECT_EQ(errorOf([&] { tree->getU8(); }), "in file 'tree.bin': BinaryTree: getU8 failed");
    tree->seek(7);
    tree->seek(3);
    // With a length argument no length prefix is read: offset 3 is the 'b' itself.
    EXPECT_EQ(tree->getString(1), "b");
    tree->seek(0);
    EXPECT_EQ(tree->getPoint(), Point(2, 0));
    EXPECT_EQ(tree->getU32(), 0x0005'6261u);
}

TEST(BinaryTree, StreamNodeDelimitersAreWrittenAsTheyAre)
{
    const auto stream = std::make_shared<FileStream>("raw.bin", std::string_view());
    // Unlike OutputBinaryTree, the stream adds no root of its own, so the first node written here
    // is the root.
    stream->startNode(1);
    stream->addU8(5);
    stream->startNode(2);
    stream->endNode();
    stream->endNode();
    EXPECT_EQ(stream->data(), (Bytes {0xFE, 1, 5, 0xFE, 2, 0xFF, 0xFF}));

    BinaryTreePtr root = memoryStream(stream->data())->getBinaryTree();
    EXPECT_EQ(readNode(root), (Node {{1, 5}, {Node {{2}, {}}}}));
}

TEST(BinaryTree, NodeStartIsChecked)
{
    // The first byte has to be 0xFE; the message shows the wrong one in decimal, 0x10 as 16.
    EXPECT_THAT(errorOf([] { memoryStream({0x10, 0xFF})->getBinaryTree(); }), EndsWith("failed to read node start (getBinaryTree): 16"));
    EXPECT_EQ(errorOf([] { memoryStream({})->getBinaryTree(); }), "in file 'tree.bin': read failed");
}

TEST(BinaryTree, RandomTreesRoundTripExactly)
{
    std::mt19937 random(20240601);
    for (int round = 0; round < 50; ++round) {
        Node root = randomNode(random, 4);
        root.data.front() = 0; // the writer's root type

        Writer first;
        // The writer has already put out the root's type, so the first byte is left out here;
        // otherwise it would appear twice.
        writeNode(first.tree, Node {Bytes(root.data.begin() + 1, root.data.end()), root.children});
        first.tree.endNode();

        const Node decoded = readNode(memoryStream(first.bytes())->getBinaryTree());
        ASSERT_EQ(decoded, root);

        // Writing the decoded tree again must give the same bytes. This works because writeNode()
        // puts a node's data before its children, the one ordering that Node can express.
        Writer second;
        writeNode(second.tree, Node {Bytes(decoded.data.begin() + 1, decoded.data.end()), decoded.children});
        second.tree.endNode();
        ASSERT_EQ(second.bytes(), first.bytes());
    }
}

TEST(BinaryTree, HostileInputThrowsWithTheFileName)
{
    std::mt19937 random(7);
    Writer w;
    writeNode(w.tree, randomNode(random, 3));
    w.tree.endNode();
    const Bytes whole = w.bytes();

    // Every truncation of a valid stream, including one that ends inside an escape.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        const Bytes part(whole.begin(), whole.begin() + cut);
        const std::string error = errorOf([&] {
            BinaryTreePtr root = memoryStream(part)->getBinaryTree();
            readNode(root);
        });
        EXPECT_THAT(error, StartsWith("in file 'tree.bin': ")) << "cut at " << cut;
    }

    // The stream ends right after the escape byte, with nothing left for it to escape.
    EXPECT_EQ(errorOf([] { readNode(memoryStream({0xFE, 1, 0xFD})->getBinaryTree()); }), "in file 'tree.bin': read failed");

    // Nesting far deeper than any stack could recurse.
    Bytes deep(1'000'000, 0xFE);
    EXPECT_EQ(errorOf([&] { memoryStream(deep)->getBinaryTree()->getU8(); }), "in file 'tree.bin': read failed");
    EXPECT_EQ(errorOf([&] { memoryStream(deep)->getBinaryTree()->getChildren(); }), "in file 'tree.bin': read failed");
}

TEST(BinaryTree, FailedReadLeavesTheNodeUnread)
{
    FileStreamPtr stream = memoryStream({0xFE, 5, 0xFD});
    BinaryTreePtr tree = stream->getBinaryTree();
    // The 5 is valid, yet it is not returned: the broken escape after it fails the whole node. The
    // second call must fail in the same way and not treat the node as read.
    EXPECT_THAT(errorOf([&] { tree->getU8(); }), EndsWith("read failed"));
    EXPECT_THAT(errorOf([&] { tree->getU8(); }), EndsWith("read failed"));
}

TEST(BinaryTree, FileRoundTripThroughTheWriteDirectory)
{
    TempDir dir;
    g_resources.init(selfExecutable().c_str());
    ASSERT_TRUE(g_resources.setWriteDir(dir.str()));
    {
        // The block makes the writer and its stream go away before the file is opened for reading.
        OutputBinaryTree out(g_resources.createFile("map.bin"));
        out.startNode(1);
        out.addString("town");
        // Both bytes of 0xFEFF are reserved values, so this also takes escapes through a real
        // file.
        out.addPos(1000, 0xFEFF, 7);
        out.endNode();
        out.endNode();
    }
    BinaryTreePtr root = g_resources.openFile("/map.bin")->getBinaryTree();
    EXPECT_EQ(root->getU8(), 0);
    const BinaryTreeVec children = root->getChildren();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->getU8(), 1);
    EXPECT_EQ(children[0]->getString(), "town");
    EXPECT_EQ(children[0]->getU16(), 1000);
    EXPECT_EQ(children[0]->getU16(), 0xFEFF);
    EXPECT_EQ(children[0]->getU8(), 7);
    g_resources.terminate();
}
