#pragma once

#include <cstddef>
#include <vector>

#include "runtime/geometry.h"

// Triangle geometry for the painter: vertex positions and texture coordinates (in texels of the source
// texture), two floats per vertex. A rectangle is six vertices; its right and bottom edges are right + 1
// and bottom + 1.
class CoordsBuffer
{
public:
    explicit CoordsBuffer(size_t reserve = 0)
    {
        m_vertices.reserve(reserve);
        m_textureCoords.reserve(reserve);
    }

    // Vertices only.
    void addRect(const Rect& dest);
    // Vertices of dest and, when src is valid, texture coordinates of src.
    void addRect(const Rect& dest, const Rect& src);
    // A frame of the given line width inside dest: four non-overlapping quads, vertices only.
    void addBoudingRect(const Rect& dest, int innerLineWidth);
    // dest tiled with src-sized tiles, cut at dest's right and bottom edges.
    void addRepeatedRects(const Rect& dest, const Rect& src);

    void addVertex(float x, float y)
    {
        m_vertices.push_back(x);
        m_vertices.push_back(y);
    }
    void addTextureCoord(float x, float y)
    {
        m_textureCoords.push_back(x);
        m_textureCoords.push_back(y);
    }

    void clear()
    {
        m_vertices.clear();
        m_textureCoords.clear();
    }
    void append(const CoordsBuffer& other);

    const float* getVertexArray() const { return m_vertices.data(); }
    const float* getTextureCoordArray() const { return m_textureCoords.data(); }
    const std::vector<float>& getVertices() const { return m_vertices; }
    const std::vector<float>& getTextureCoords() const { return m_textureCoords; }
    int getVertexCount() const { return int(m_vertices.size() / 2); }
    int getTextureCoordCount() const { return int(m_textureCoords.size() / 2); }
    bool isEmpty() const { return m_vertices.empty(); }

private:
    static void addQuad(std::vector<float>& out, float left, float top, float right, float bottom);

    std::vector<float> m_vertices;
    std::vector<float> m_textureCoords;
};
