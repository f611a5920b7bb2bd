/*
 * Reads and writes trees of nodes delimited by marker bytes, with data bytes that look like
 * markers escaped. A BinaryTree remembers where its node starts in a shared stream; the first data
 * access unescapes the node's own bytes into m_buffer, and later reads advance m_pos there.
 * getChildren() scans the stream again and gives each child its own start. Because nodes share one
 * stream position, every scan first seeks to its node's start. OutputBinaryTree produces the same
 * format, and its callers must balance startNode() and endNode().
 */
#include "resources/binarytree.h"

#include <cstring>
#include <limits>

#include "resources/filestream.h"
#include "runtime/exception.h"

namespace {

// Value of m_pos until unserialize() has succeeded; it must match the member's initial value in
// the class.
constexpr uint32_t Unread = 0xFFFFFFFF;

} // namespace

// The stream must stand just behind the node's NodeStart byte, since scans from m_startPos take
// the first NodeEnd at their own level as this node's end.
BinaryTree::BinaryTree(FileStreamPtr fin)
    : m_fin(std::move(fin))
    , m_startPos(m_fin->tell())
{
}

// Errors name the file, in the stream's own form: no loader above the tree adds it.
void BinaryTree::throwError(std::string_view message) const
{
    throw stdext::exception("in file '{}': {}", m_fin->name(), message);
}

void BinaryTree::unserialize()
{
    if (m_pos != Unread) return;

    std::vector<uint8_t> buffer;
    // Bytes 05 FE 01 FF FD FF FF yield the data 05 FF: the child FE 01 FF is skipped, FD makes the
    // next FF data, and the last FF ends the node.
    m_fin->seek(m_startPos);
    while (true) {
        const uint8_t byte = m_fin->getU8();
        if (byte == NodeEnd) break;
        if (byte == NodeStart)
            skipNodes();
        else if (byte == Escape)
            buffer.push_back(m_fin->getU8());
        else
            buffer.push_back(byte);
    }
    // Only a completely read node counts as read: a failure above leaves it unread.
    m_buffer = std::move(buffer);
    m_pos = 0;
}

// Expects the stream behind a NodeStart and leaves it behind the matching NodeEnd. Escaped bytes
// are read and dropped, so an escaped marker value does not change the depth.
void BinaryTree::skipNodes()
{
    // Iterative, so that deeply nested input cannot exhaust the stack.
    size_t depth = 1;
    while (depth > 0) {
        const uint8_t byte = m_fin->getU8();
        if (byte == NodeStart)
            ++depth;
        else if (byte == NodeEnd)
            --depth;
        else if (byte == Escape)
            m_fin->getU8();
    }
}

BinaryTreeVec BinaryTree::getChildren()
{
    BinaryTreeVec children;
    m_fin->seek(m_startPos);
    while (true) {
        const uint8_t byte = m_fin->getU8();
        if (byte == NodeEnd) break;
        if (byte == NodeStart) {
            // The child's constructor records the current position as its start, so it must run
            // before skipNodes() moves the stream to the next sibling.
            auto child = std::make_shared<BinaryTree>(m_fin);
            child->skipNodes();
            children.push_back(std::move(child));
        } else if (byte == Escape)
            m_fin->getU8();
    }
    return children;
}

void BinaryTree::seek(uint32_t pos)
{
    unserialize();
    // The position just behind the last byte is allowed; a read from there fails.
    if (pos > m_buffer.size()) throwError("BinaryTree: seek failed");
    m_pos = pos;
}

void BinaryTree::skip(uint32_t len)
{
    unserialize();
    if (static_cast<uint64_t>(m_pos) + len > m_buffer.size()) throwError("BinaryTree: seek failed");
    m_pos += len;
}

template<typename T> T BinaryTree::getLE(std::string_view failure)
{
    unserialize();
    // The sum is made in 64 bits so it cannot wrap, and a failed read leaves m_pos where it was.
    if (static_cast<uint64_t>(m_pos) + sizeof(T) > m_buffer.size()) throwError(failure);
    T value = 0;
    // Lowest byte first: 34 12 gives 0x1234.
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<T>(static_cast<T>(m_buffer[m_pos + i]) << (8 * i));
    m_pos += sizeof(T);
    return value;
}

uint8_t BinaryTree::getU8()
{
    return getLE<uint8_t>("BinaryTree: getU8 failed");
}
uint16_t BinaryTree::getU16()
{
    return getLE<uint16_t>("BinaryTree: getU16 failed");
}
uint32_t BinaryTree::getU32()
{
    return getLE<uint32_t>("BinaryTree: getU32 failed");
}
uint64_t BinaryTree::getU64()
{
    return getLE<uint64_t>("BinaryTree: getU64 failed");
}

std::string BinaryTree::getString(uint16_t len)
{
    unserialize();
    const uint32_t start = m_pos;
    // A length of 0 means that a 16-bit length precedes the text, as addString() writes it. On a
    // failure the position returns to before that length.
    if (len == 0) len = getU16();
    if (static_cast<uint64_t>(m_pos) + len > m_buffer.size()) {
        m_pos = start;
        throwError("BinaryTree: getString failed: string length exceeded buffer size.");
    }
    std::string text(reinterpret_cast<const char*>(m_buffer.data()) + m_pos, len);
    m_pos += len;
    return text;
}

TPoint<int> BinaryTree::getPoint()
{
    unserialize();
    // Both bytes are checked together, so a failure never consumes x alone.
    if (static_cast<uint64_t>(m_pos) + 2 > m_buffer.size()) throwError("BinaryTree: getU8 failed");
    const int x = m_buffer[m_pos];
    const int y = m_buffer[m_pos + 1];
    m_pos += 2;
    return {x, y};
}

OutputBinaryTree::OutputBinaryTree(FileStreamPtr fin)
    : m_fin(std::move(fin))
{
    // The marker is written raw, while data goes through write() to be escaped.
    m_fin->addU8(BinaryTree::NodeStart);
    m_fin->addU8(0);
}

void OutputBinaryTree::startNode(uint8_t node)
{
    m_fin->addU8(BinaryTree::NodeStart);
    // The type becomes the first byte of the node's data when it is read back.
    write(&node, 1);
}

void OutputBinaryTree::endNode()
{
    m_fin->addU8(BinaryTree::NodeEnd);
}

void OutputBinaryTree::addU8(uint8_t v)
{
    write(&v, 1);
}

void OutputBinaryTree::addU16(uint16_t v)
{
    // Split by hand so each byte passes through write(); the stream's own addU16() would leave
    // marker values unescaped.
    const uint8_t bytes[] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    write(bytes, sizeof(bytes));
}

void OutputBinaryTree::addU32(uint32_t v)
{
    const uint8_t bytes[]
        = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    write(bytes, sizeof(bytes));
}

void OutputBinaryTree::addString(std::string_view v)
{
    if (v.size() > std::numeric_limits<uint16_t>::max()) throw stdext::exception("in file '{}': too long string", m_fin->name());
    addU16(static_cast<uint16_t>(v.size()));
    write(reinterpret_cast<const uint8_t*>(v.data()), v.size());
}

void OutputBinaryTree::addPos(uint16_t x, uint16_t y, uint8_t z)
{
    addU16(x);
    addU16(y);
    addU8(z);
}

void OutputBinaryTree::addPoint(const TPoint<int>& point)
{
    // Stores the low eight bits, so getPoint() returns the same point for coordinates from 0 to
    // 255.
    addU8(static_cast<uint8_t>(point.x));
    addU8(static_cast<uint8_t>(point.y));
}

void OutputBinaryTree::write(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        // 253, 254 and 255 are Escape, NodeStart and NodeEnd; a data byte FE is therefore stored
        // as FD FE.
        if (data[i] > 252) m_fin->addU8(BinaryTree::Escape);
        m_fin->addU8(data[i]);
    }
}
