/*
 * Reduces a drawing list to hashes and boxes, so that two lists can be compared for the area in
 * which their images differ. The constructor sums up the objects in list order, then ties those of
 * a temporary framebuffer to its release. damagedArea strips the equal head and tail of two
 * summaries and unites the boxes of what is left, while reaches answers for one object and an
 * area. The free functions work on the lists themselves, and vertexBox supplies the boxes for
 * both.
 */
#include "render/drawlistsummary.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string_view>

#include "render/coordsbuffer.h"
#include "render/painter.h"
#include "render/texture.h"

namespace {

uint64_t bytesHash(const FloatArray& values)
{
    return std::hash<std::string_view> {}(std::string_view(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)));
}

// A program other than the painter's own: what it draws may change with the time or the values its callback sets.
bool customProgram(const DrawPool::PoolState& state)
{
    if (!state.shaderProgram) return bool(state.action);
    // Without a painter there is nothing to compare with, so the program counts as custom.
    return !g_painter || state.shaderProgram != g_painter->getSilhouetteProgram().get();
}

} // namespace

// Not reflexive: an object refused by the first test differs even from itself, so damagedArea
// never counts it as unchanged.
bool DrawListSummary::Object::operator==(const Object& other) const
{
    // An action that writes pixels unknown to its hash, or a custom program, may write others each time.
    if ((!drawn && !writesNothing && stateHash == 0) || varies) return false;
    // shownBy is left out because it is an index, which shifts when objects are added or removed
    // before it.
    return stateHash == other.stateHash && coordsHash == other.coordsHash && clip == other.clip && box == other.box && drawn == other.drawn
        && writesNothing == other.writesNothing && varies == other.varies;
}

DrawListSummary::DrawListSummary(const DrawPool::DrawObjectList& objects)
{
    m_objects.reserve(objects.size());
    for (const auto& object : objects) {
        Object& summary = m_objects.emplace_back();
        if (object.action || !object.coords) {
            summary.drawn = false;
            // An object with neither action nor coordinates lands here too and, with hash 0,
            // counts as an action that may draw anything.
            summary.writesNothing = object.action && object.writesNothing;
            summary.stateHash = object.action && !object.writesNothing ? object.actionHash : 0;
            continue;
        }
        const uint64_t vertices = bytesHash(object.coords->getVertices());
        summary.stateHash = object.state.hash;
        // An animated texture binds the frame it shows now, which need not be the one it showed when recorded.
        if (const TexturePtr& texture = object.state.texture; texture && texture->isAnimatedTexture())
            summary.stateHash ^= texture->hash() + 0x9e3779b9ULL + (summary.stateHash << 6) + (summary.stateHash >> 2);
        // Mixing in shifts of the first hash keeps equal vertex and texture bytes from cancelling
        // out, as a plain xor would.
        summary.coordsHash = vertices ^ (bytesHash(object.coords->getTextureCoords()) + 0x9e3779b9ULL + (vertices << 6) + (vertices >> 2));
        summary.clip = object.state.clipRect;
        summary.box = vertexBox(object);
        summary.varies = customProgram(object.state);
    }
    // Temporary framebuffers: from each outermost bind to its release. An unmatched bind or release stays an
    // action that may draw anything.
    size_t open = 0, outermost = 0;
    for (size_t i = 0; i < objects.size(); ++i) {
        const auto step = objects[i].frameStep;
        if (step == DrawPool::DrawObject::FrameStep::Bind) {
            // Nested framebuffers count as part of the outermost: for bind, draw, bind, draw,
            // release, release, open runs 1, 2, 1, 0 and all six objects get shownBy 5.
            if (open++ == 0) outermost = i;
        } else if (step == DrawPool::DrawObject::FrameStep::Release && open > 0 && --open == 0) {
            m_objects[i].box = objects[i].frameDest;
            for (size_t j = outermost; j <= i; ++j)
                m_objects[j].shownBy = i;
        }
    }
}

bool DrawListSummary::damagedArea(const DrawListSummary& next, Rect& area) const
{
    const std::vector<Object>& drawn = m_objects;
    const std::vector<Object>& later = next.m_objects;
    size_t head = 0;
    while (head < drawn.size() && head < later.size() && drawn[head] == later[head]) ++head;
    area = Rect();
    // The same list draws the same pixels, actions of known hash included.
    if (head == drawn.size() && head == later.size()) return true;
    // This refuses even when the action is equal in both lists. The last object is left to the
    // comparison and the loop below.
    for (size_t i = 0; i + 1 < later.size(); ++i)
        if (!later[i].drawn && !later[i].writesNothing && later[i].shownBy == NONE) return false;
    // The tail may not reach into the head: for lists A A and A the head is 1 and the tail 0,
    // which leaves the second A as the difference.
    size_t tail = 0;
    while (tail < drawn.size() - head && tail < later.size() - head && drawn[drawn.size() - 1 - tail] == later[later.size() - 1 - tail]) ++tail;
    // Both lists count: what the old one drew has to go, and what the new one draws has to appear.
    for (const DrawListSummary* list : {this, &next}) {
        for (size_t i = head; i + tail < list->size(); ++i) {
            const Object& object = (*list)[i];
            if (object.writesNothing) continue;
            if (!object.drawn && object.shownBy == NONE) return false;
            // What a temporary framebuffer holds shows where it is drawn back.
            const Rect& box = list->shownBox(object);
            if (!box.isValid()) return false;
            // The clip is not applied here, so the area can be larger than what changed.
            area = area.isValid() ? area.united(box) : box;
        }
    }
    return true;
}

bool DrawListSummary::reaches(size_t i, const Rect& area) const
{
    const Rect& box = shownBox(m_objects[i]);
    // An action outside a temporary framebuffer has no box and so reaches every area, including
    // one that only sets state.
    return !box.isValid() || box.intersects(area);
}

Rect vertexBox(const DrawPool::DrawObject& object)
{
    const auto& vertices = object.coords->getVertices();
    // The vertices are stored untransformed, so under another matrix they do not tell which pixels
    // are covered.
    if (vertices.size() < 2 || object.state.transformMatrix != DEFAULT_MATRIX3) return Rect();
    float left = vertices[0], top = vertices[1], right = left, bottom = top;
    for (size_t i = 2; i + 1 < vertices.size(); i += 2) {
        left = std::min(left, vertices[i]);
        right = std::max(right, vertices[i]);
        top = std::min(top, vertices[i + 1]);
        bottom = std::max(bottom, vertices[i + 1]);
    }
    Rect box;
    // A quad's right edge is already one past its last pixel, so only left and top need the extra
    // 1: vertices from 10 to 20 cover pixels 10 to 19 and give a box from 9 to 20.
    box.setCoords(int(std::floor(left)) - 1, int(std::floor(top)) - 1, int(std::ceil(right)), int(std::ceil(bottom)));
    return box;
}

bool drawsAnimatedTexture(const DrawPool::DrawObjectList& objects)
{
    return std::any_of(objects.begin(), objects.end(), [](const DrawPool::DrawObject& object) {
        return object.state.texture && object.state.texture->isAnimatedTexture();
    });
}

bool listBounds(const DrawPool::DrawObjectList& objects, Rect& bounds)
{
    bounds = Rect();
    for (const auto& object : objects) {
        if (object.action) {
            // A known hash does not help here, since it says nothing of where the action draws. On
            // false, bounds holds only a partial union.
            if (!object.writesNothing) return false;
            continue;
        }
        if (!object.coords) continue;
        Rect box = vertexBox(object);
        if (!box.isValid()) return false;
        if (object.state.clipRect.isValid()) box = box.intersection(object.state.clipRect);
        // Invalid here means clipped away entirely, which adds nothing, unlike the invalid box
        // above, which means unbounded.
        if (box.isValid()) bounds = bounds.isValid() ? bounds.united(box) : box;
    }
    return true;
}

std::array<Rect, 4> bandsAround(const Rect& area, const Rect& hole)
{
    const Rect inner = hole.intersection(area);
    if (!inner.isValid()) return {area, Rect(), Rect(), Rect()};
    // The side bands span only the hole's rows, so no two bands overlap: a hole of 3 to 5 both
    // ways in an area of 0 to 9 gives rows 0 to 2 and 6 to 9 at full width, then columns 0 to 2
    // and 6 to 9 of rows 3 to 5. Where the hole touches an edge, that band comes out invalid.
    return {Rect(area.topLeft(), Point(area.right(), inner.top() - 1)), Rect(Point(area.left(), inner.bottom() + 1), area.bottomRight()),
        Rect(Point(area.left(), inner.top()), Point(inner.left() - 1, inner.bottom())),
        Rect(Point(inner.right() + 1, inner.top()), Point(area.right(), inner.bottom()))};
}
