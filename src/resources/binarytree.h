#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "resources/declarations.h"
#include "runtime/geometry.h"

// One node of an escaped node-tree stream. The node's own data is read on first
// access; its children are listed on request and read their data later, each
// seeking the shared stream to its own start.
class BinaryTree
{
public:
    static constexpr uint8_t NodeStart = 0xFE;
    static constexpr uint8_t NodeEnd = 0xFF;
    static constexpr uint8_t Escape = 0xFD;

    explicit BinaryTree(FileStreamPtr fin);

    void unserialize();
    void skipNodes();
    BinaryTreeVec getChildren();

    void seek(uint32_t pos);
    void skip(uint32_t len);
    uint8_t getU8();
    uint16_t getU16();
    uint32_t getU32();
    uint64_t getU64();
    std::string getString(uint16_t len = 0);
    TPoint<int> getPoint();

private:
    template<typename T> T getLE(std::string_view failure);
    [[noreturn]] void throwError(std::string_view message) const;

    FileStreamPtr m_fin;
    std::vector<uint8_t> m_buffer;
    uint32_t m_pos {0xFFFFFFFF};
    uint32_t m_startPos {0};
};

// Writes a node tree: the root node (type 0) is opened on construction and closed
// by the caller's last endNode().
class OutputBinaryTree
{
public:
    explicit OutputBinaryTree(FileStreamPtr fin);

    void startNode(uint8_t node);
    void endNode();

    void addU8(uint8_t v);
    void addU16(uint16_t v);
    void addU32(uint32_t v);
    void addString(std::string_view v);
    void addPos(uint16_t x, uint16_t y, uint8_t z);
    void addPoint(const TPoint<int>& point);
    void write(const uint8_t* data, size_t size);

private:
    FileStreamPtr m_fin;
};
