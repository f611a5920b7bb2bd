#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/geometry.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A growable array of floats that appends in place: one capacity check per group of values, no zero-fill.
class FloatArray
{
public:
    using value_type = float;
    using iterator = const float*;
    using const_iterator = const float*;

    FloatArray() = default;
    FloatArray(const FloatArray& other) { assign(other.begin(), other.end()); }
    FloatArray(FloatArray&& other) noexcept
        : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)), m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    FloatArray& operator=(const FloatArray& other)
    {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    FloatArray& operator=(FloatArray&& other) noexcept
    {
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        return *this;
    }

    // Room for count more values at the end; the caller writes all of them.
    [[gnu::always_inline]] float* extend(size_t count)
    {
        if (m_capacity - m_size < count) grow(m_size + count);
        float* out = m_data.get() + m_size;
        m_size += count;
        return out;
    }
    void push_back(float value) { *extend(1) = value; }
    void append(const float* values, size_t count)
    {
        if (count != 0) std::memcpy(extend(count), values, count * sizeof(float));
    }
    void reserve(size_t capacity)
    {
        if (capacity > m_capacity) grow(capacity);
    }
    void clear() { m_size = 0; }

    const float* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    const float* begin() const { return m_data.get(); }
    const float* end() const { return m_data.get() + m_size; }
    float operator[](size_t index) const { return m_data[index]; }
    float front() const { return m_data[0]; }
    float back() const { return m_data[m_size - 1]; }

    friend bool operator==(const FloatArray& a, const FloatArray& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
    friend bool operator==(const FloatArray& a, const std::vector<float>& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

private:
    void assign(const float* first, const float* last)
    {
        m_size = 0;
        append(first, size_t(last - first));
    }
    void grow(size_t needed);

    std::unique_ptr<float[]> m_data;
    size_t m_size {0};
    size_t m_capacity {0};
};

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
    void addRect(const Rect& dest) { writeQuad(m_vertices.extend(12), dest); }
    // Vertices of dest and, when src is valid, texture coordinates of src. Inlined: the draw pools' hot path.
    [[gnu::always_inline]] void addRect(const Rect& dest, const Rect& src)
    {
        writeQuad(m_vertices.extend(12), dest);
        if (src.isValid()) writeQuad(m_textureCoords.extend(12), src);
    }
    // A frame of the given line width inside dest: four non-overlapping quads, vertices only.
    void addBoudingRect(const Rect& dest, int innerLineWidth);
    // dest tiled with src-sized tiles, cut at dest's right and bottom edges.
    void addRepeatedRects(const Rect& dest, const Rect& src);

    void addVertex(float x, float y)
    {
        float* out = m_vertices.extend(2);
        out[0] = x;
        out[1] = y;
    }
    void addTextureCoord(float x, float y)
    {
        float* out = m_textureCoords.extend(2);
        out[0] = x;
        out[1] = y;
    }

    void clear()
    {
        m_vertices.clear();
        m_textureCoords.clear();
        m_fingerprint = 0;
    }
    void append(const CoordsBuffer& other);

    const float* getVertexArray() const { return m_vertices.data(); }
    const float* getTextureCoordArray() const { return m_textureCoords.data(); }
    const FloatArray& getVertices() const { return m_vertices; }
    const FloatArray& getTextureCoords() const { return m_textureCoords; }
    int getVertexCount() const { return int(m_vertices.size() / 2); }
    int getTextureCoordCount() const { return int(m_textureCoords.size() / 2); }
    bool isEmpty() const { return m_vertices.empty(); }

    // A value the owner keeps along with the contents (a draw pool: a running hash of what it appended); 0 after
    // clear.
    uint64_t getFingerprint() const { return m_fingerprint; }
    void setFingerprint(uint64_t value) { m_fingerprint = value; }

private:
    // The six vertices of two triangles covering left..right, top..bottom.
    static void writeQuad(float* out, float left, float top, float right, float bottom)
    {
        const float quad[12] = {left, top, right, top, left, bottom, left, bottom, right, top, right, bottom};
        std::memcpy(out, quad, sizeof quad);
    }
    static void writeQuad(float* out, const Rect& rect)
    {
#if defined(__SSE2__)
        // The four edges in one register; each pair of vertices is a shuffle of it.
        const __m128 edges = _mm_cvtepi32_ps(_mm_setr_epi32(rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1));
        _mm_storeu_ps(out, _mm_shuffle_ps(edges, edges, _MM_SHUFFLE(1, 2, 1, 0)));     // left top, right top
        _mm_storeu_ps(out + 4, _mm_shuffle_ps(edges, edges, _MM_SHUFFLE(3, 0, 3, 0))); // left bottom, left bottom
        _mm_storeu_ps(out + 8, _mm_shuffle_ps(edges, edges, _MM_SHUFFLE(3, 2, 1, 2))); // right top, right bottom
#else
        writeQuad(out, float(rect.left()), float(rect.top()), float(rect.right() + 1), float(rect.bottom() + 1));
#endif
    }

    FloatArray m_vertices;
    FloatArray m_textureCoords;
    uint64_t m_fingerprint {0};
};
