#pragma once

#include <cstdint>
#include <vector>

#include "render/drawpool.h"
#include "render/painter.h"

// A draw pool's drawing list on the GL side: the coordinates of all its batches in one streaming array buffer,
// written once per list and drawn from by range as often as the list is drawn. A batch made only of rectangles
// is stored as four vertices per rectangle and drawn through the painter's quad indexes. Render thread only.
class VertexStream
{
public:
    VertexStream() = default;
    ~VertexStream();
    VertexStream(const VertexStream&) = delete;
    VertexStream& operator=(const VertexStream&) = delete;

    // Writes the coordinates of every object of the list that has any; getCoords(i) then describes object i.
    void upload(const DrawPool::DrawObjectList& objects);
    const BufferedCoords& getCoords(size_t index) const { return m_coords[index]; }
    // Frees the GL buffer (posted to the render thread) and forgets the uploaded list.
    void release();

    // True when every six vertices of the buffer, positions and texture coordinates alike, are the two triangles
    // of a rectangle's six-vertex form: (a, b, c) and (c, b, d).
    static bool holdsOnlyRectangles(const CoordsBuffer& coords);

private:
    uint32_t m_buffer {0};
    std::vector<BufferedCoords> m_coords;
    std::vector<float> m_staging; // only when the buffer cannot be mapped
};
