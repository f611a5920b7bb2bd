/*
 * Appends triangle corners as floats to arrays that grow on demand. Room for a group of values is
 * reserved first and then written in place, so a pointer from extend holds only until the next
 * growth moves the array.
 */
#include "render/coordsbuffer.h"

#include <algorithm>

void FloatArray::grow(size_t needed)
{
    const size_t capacity = std::max(needed, m_capacity * 2);
    std::unique_ptr<float[]> data(new float[capacity]);
    if (m_size != 0) std::memcpy(data.get(), m_data.get(), m_size * sizeof(float));
    m_data = std::move(data);
    m_capacity = capacity;
}

void CoordsBuffer::addBoudingRect(const Rect& dest, int innerLineWidth)
{
    const int left = dest.left();
    const int top = dest.top();
    const int right = dest.right() + 1;
    const int bottom = dest.bottom() + 1;
    const int w = innerLineWidth;
    float* out = m_vertices.extend(48);
    // Each quad leaves one corner to its neighbour, so none is drawn twice: a 10 by 10 dest at 0,0
    // with width 1 gives 0,0 to 9,1, then 9,0 to 10,9, 1,9 to 10,10 and 0,1 to 1,10.
    writeQuad(out, float(left), float(top), float(right - w), float(top + w));
    writeQuad(out + 12, float(right - w), float(top), float(right), float(bottom - w));
    writeQuad(out + 24, float(left + w), float(bottom - w), float(right), float(bottom));
    writeQuad(out + 36, float(left), float(top + w), float(left + w), float(bottom));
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
            // src is cut along with the tile, so the last one is not squeezed: width 100 with
            // tiles of 32 gives 32, 32, 32 and 4.
            addRect(Rect(dest.left() + x, dest.top() + y, width, height), Rect(src.left(), src.top(), width, height));
        }
    }
}

void CoordsBuffer::append(const CoordsBuffer& other)
{
    // The fingerprint stays as it was; its owner updates it.
    m_vertices.append(other.m_vertices.data(), other.m_vertices.size());
    m_textureCoords.append(other.m_textureCoords.data(), other.m_textureCoords.size());
}
