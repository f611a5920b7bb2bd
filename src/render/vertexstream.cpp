/*
 * Packs the coordinates of a drawing list's batches into one GL array buffer, so each batch can be
 * drawn from its own byte range. upload() makes two passes over the list: the first fixes each
 * batch's form and offsets in m_coords, the second copies the floats there. The copy goes into
 * mapped GL memory or, without a mapping, through m_staging. Both passes depend on the same
 * objects in the same order, and release() hands the buffer's deletion to the main dispatcher.
 */
#include "render/vertexstream.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

#include "render/graphics.h"
#include "runtime/eventdispatcher.h"

namespace {

bool samePair(const float* a, const float* b)
{
    // Compares bits, not values: 0.0 and -0.0 count as different, which merely keeps such a batch
    // in its six-vertex form.
    return std::memcmp(a, b, 2 * sizeof(float)) == 0;
}

// Six-vertex rectangles of the pairs at in: (a, b, c, c, b, d).
bool rectanglePairs(const float* in, size_t floats)
{
    // Twelve floats are six pairs: c is at floats 4 and 6, b at 2 and 8. The count must be a
    // multiple of 12, or the loop steps past end.
    for (const float* end = in + floats; in != end; in += 12)
        if (!samePair(in + 4, in + 6) || !samePair(in + 2, in + 8)) return false;
    return true;
}

// Copies count vertex pairs; for rectangles only a, b, c and d of each six.
float* writePairs(float* out, const float* in, size_t count, bool quads)
{
    if (!quads) {
        std::memcpy(out, in, count * 2 * sizeof(float));
        return out + count * 2;
    }
    // Floats 0 to 5 are a, b and c, and floats 10 and 11 are d, so 12 floats shrink to 8.
    for (const float* end = in + count * 2; in != end; in += 12, out += 8) {
        std::memcpy(out, in, 6 * sizeof(float));
        out[6] = in[10];
        out[7] = in[11];
    }
    return out;
}

} // namespace

VertexStream::~VertexStream()
{
    release();
}

bool VertexStream::holdsOnlyRectangles(const CoordsBuffer& coords)
{
    const size_t floats = coords.getVertices().size();
    if (floats == 0 || floats % 12 != 0) return false;
    if (!rectanglePairs(coords.getVertexArray(), floats)) return false;
    const size_t textureFloats = coords.getTextureCoords().size();
    // Texture coordinates must match in count as well as in shape, since positions and texture
    // coordinates share one set of quad indexes.
    return textureFloats == 0 || (textureFloats == floats && rectanglePairs(coords.getTextureCoordArray(), floats));
}

void VertexStream::upload(const DrawPool::DrawObjectList& objects)
{
    // Gives every object an entry, even one without coordinates, so list indexes stay valid in
    // getCoords().
    m_coords.assign(objects.size(), BufferedCoords {});
    size_t floats = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        const CoordsBuffer* coords = objects[i].coords.get();
        if (!coords || coords->isEmpty()) continue;
        BufferedCoords& range = m_coords[i];
        const int vertexCount = coords->getVertexCount();
        range.textured = coords->getTextureCoordCount() > 0;
        range.quads = holdsOnlyRectangles(*coords);
        // One textured rectangle: 6 vertices become 4, positions take bytes 0 to 31, texture
        // coordinates start at byte 32, and the next batch starts at byte 64.
        range.vertexCount = range.quads ? vertexCount / 6 * 4 : vertexCount;
        range.vertexOffset = floats * sizeof(float);
        floats += size_t(range.vertexCount) * 2;
        if (range.textured) {
            range.textureCoordOffset = floats * sizeof(float);
            floats += size_t(range.vertexCount) * 2;
        }
    }
    if (floats == 0) return;

    if (m_buffer == 0) glGenBuffers(1, &m_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    const auto bytes = GLsizeiptr(floats * sizeof(float));
    // New storage each list: the driver may still read the last one.
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
    // The function pointer is null where the driver lacks buffer mapping, and the mapping itself
    // may fail; both cases fall back to m_staging.
    float* mapped = glMapBufferRange
        ? static_cast<float*>(glMapBufferRange(GL_ARRAY_BUFFER, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT))
        : nullptr;
    if (!mapped) m_staging.resize(floats);
    float* const start = mapped ? mapped : m_staging.data();

    for (size_t i = 0; i < objects.size(); ++i) {
        BufferedCoords& range = m_coords[i];
        if (range.vertexCount == 0) continue;
        range.buffer = m_buffer;
        const CoordsBuffer& coords = *objects[i].coords;
        const size_t sourceCount = size_t(coords.getVertexCount());
        writePairs(start + range.vertexOffset / sizeof(float), coords.getVertexArray(), sourceCount, range.quads);
        if (range.textured) {
            // A batch with fewer texture coordinates than vertices reads zeros for the rest.
            float* out = start + range.textureCoordOffset / sizeof(float);
            // Rectangle batches have equal counts here, so the zero fill below concerns plain
            // batches.
            const size_t textureCount = std::min(sourceCount, size_t(coords.getTextureCoordCount()));
            out = writePairs(out, coords.getTextureCoordArray(), textureCount, range.quads);
            if (textureCount < sourceCount) std::fill_n(out, (sourceCount - textureCount) * 2, 0.f);
        }
    }

    if (mapped)
        glUnmapBuffer(GL_ARRAY_BUFFER);
    else
        glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, m_staging.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void VertexStream::release()
{
    // The handle is captured by value because this object may be gone when the event runs.
    if (m_buffer != 0 && g_graphics.isLoaded()) g_mainDispatcher.addEvent([buffer = m_buffer] { glDeleteBuffers(1, &buffer); });
    m_buffer = 0;
    m_coords.clear();
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<float>().swap(m_staging);
}
