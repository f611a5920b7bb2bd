#include "render/coordsbuffer.h"

#include <algorithm>

void CoordsBuffer::addQuad(std::vector<float>& out, float left, float top, float right, float bottom)
{
    const float quad[12] = {left, top, right, top, left, bottom, left, bottom, right, top, right, bottom};
    out.insert(out.end(), quad, quad + 12);
}

void CoordsBuffer::addRect(const Rect& dest)
{
    addQuad(m_vertices, float(dest.left()), float(dest.top()), float(dest.right() + 1), float(dest.bottom() + 1));
}

void CoordsBuffer::addRect(const Rect& dest, const Rect& src)
{
    addRect(dest);
    if (src.isValid()) addQuad(m_textureCoords, float(src.left()), float(src.top()), float(src.right() + 1), float(src.bottom() + 1));
}

void CoordsBuffer::addBoudingRect(const Rect& dest, int innerLineWidth)
{
    const int left = dest.left();
    const int top = dest.top();
    const int right = dest.right() + 1;
    const int bottom = dest.bottom() + 1;
    const int w = innerLineWidth;
    addQuad(m_vertices, float(left), float(top), float(right - w), float(top + w));
    addQuad(m_vertices, float(right - w), float(top), float(right), float(bottom - w));
    addQuad(m_vertices, float(left + w), float(bottom - w), float(right), float(bottom));
    addQuad(m_vertices, float(left), float(top + w), float(left + w), float(bottom));
}

void CoordsBuffer::addRepeatedRects(const Rect& dest, const Rect& src)
{
    if (!dest.isValid() || !src.isValid()) return;
    const int destWidth = dest.width();
    const int destHeight = dest.height();
    const int tileWidth = src.width();
    const int tileHeight = src.height();
    for (int y = 0; y < destHeight; y += tileHeight) {
        const int height = std::min(tileHeight, destHeight - y);
        for (int x = 0; x < destWidth; x += tileWidth) {
            const int width = std::min(tileWidth, destWidth - x);
            addRect(Rect(dest.left() + x, dest.top() + y, width, height), Rect(src.left(), src.top(), width, height));
        }
    }
}

void CoordsBuffer::append(const CoordsBuffer& other)
{
    m_vertices.insert(m_vertices.end(), other.m_vertices.begin(), other.m_vertices.end());
    m_textureCoords.insert(m_textureCoords.end(), other.m_textureCoords.begin(), other.m_textureCoords.end());
}
