#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/drawpool.h"
#include "runtime/geometry.h"

// What a drawing list of a pool draws, object by object, for drawing an image again only where a newer list
// differs: each object's state and coordinates as hashes, the pool pixels it can reach, and the temporary
// framebuffer it draws into. Render thread.
class DrawListSummary
{
public:
    static constexpr size_t NONE = SIZE_MAX;

    struct Object
    {
        uint64_t stateHash {0}; // an action that draws: its hash, 0 when unknown
        uint64_t coordsHash {0};
        Rect clip;
        Rect box; // pool pixels; invalid when the object can reach anywhere
        bool drawn {true}; // false for an action
        bool writesNothing {false}; // an action that only sets state
        // A custom program draws it: its pixels may change with the time or its uniform callback.
        bool varies {false};
        // For the objects of a temporary framebuffer (its bind, what draws into it, its release): the index of the
        // release of the outermost one, whose box is where they show in the pool.
        size_t shownBy {NONE};

        // Whether two objects draw the same pixels.
        bool operator==(const Object& other) const;
    };

    DrawListSummary() = default;
    // Made right before the list draws: an animated texture is summed up at the frame it binds then.
    explicit DrawListSummary(const DrawPool::DrawObjectList& objects);

    // The pool pixels in which an image of next differs from an image of this list: invalid when nowhere (actions
    // of known hash included); false when that is not bounded (an action that may draw, an object that may reach
    // anywhere among those that differ).
    bool damagedArea(const DrawListSummary& next, Rect& area) const;

    // Whether drawing object i again can change a pixel of area: a temporary framebuffer's objects where it is
    // drawn back (anywhere, when that is not known), the others where they reach.
    bool reaches(size_t i, const Rect& area) const;

    size_t size() const { return m_objects.size(); }
    const Object& operator[](size_t i) const { return m_objects[i]; }

private:
    const Rect& shownBox(const Object& object) const { return object.shownBy == NONE ? object.box : m_objects[object.shownBy].box; }

    std::vector<Object> m_objects;
};

// The pixels an object's vertices cover, a pixel row and column more on each side for rounding; invalid when the
// object is transformed or has no vertices.
Rect vertexBox(const DrawPool::DrawObject& object);

// Whether a list draws an animated texture, whose frame may change while the list stays.
bool drawsAnimatedTexture(const DrawPool::DrawObjectList& objects);

// The target pixels a list drawn straight onto a target can change, each object cut to its clip rectangle (invalid
// for an empty list); false when they are not bounded: an object without a box or an action that may draw.
bool listBounds(const DrawPool::DrawObjectList& objects, Rect& bounds);

// The parts of area outside hole: the bands above and below it, then those left and right of it.
std::array<Rect, 4> bandsAround(const Rect& area, const Rect& hole);
