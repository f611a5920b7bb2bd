/*
 * Frees idle textures and Lua garbage from one poll, which reads the clock once and runs each
 * collection whose period has passed. The appearance types are reached through callbacks the game
 * layer sets, and are walked in slices by a category and index cursor that persists between polls.
 * All of this lives in one unlocked state object, so calls must stay on one thread.
 */
#include "app/garbagecollection.h"

#include <algorithm>
#include <mutex>

#include "render/texturemanager.h"
#include "runtime/clock.h"
#include "script/luainterface.h"

namespace {

int64_t frameMillis()
{
    return g_clock.millis();
}

// Started during static initialisation, when the frame clock still reads 0.
struct CollectionState
{
    GarbageCollection::MillisSource millis {frameMillis};
    int64_t thingTypeStart {0};
    int64_t textureStart {0};
    int64_t luaStart {0};
    uint8_t category {0};
    size_t index {0};
    GarbageCollection::ThingTypeSource thingTypes;
};

CollectionState& state()
{
    static CollectionState instance;
    return instance;
}

// True, and restarts the period, when it has run.
bool elapsed(int64_t& start, int64_t interval, int64_t now)
{
    if (now - start < interval) return false;
    // Restarts from now, not from start + interval: after a long pause one collection runs, not
    // one for each period missed.
    start = now;
    return true;
}

} // namespace

void GarbageCollection::poll()
{
    CollectionState& s = state();
    const int64_t now = s.millis();
    if (elapsed(s.thingTypeStart, THING_TYPE_INTERVAL, now)) thingType();
    if (elapsed(s.textureStart, TEXTURE_INTERVAL, now)) texture();
    if (elapsed(s.luaStart, LUA_INTERVAL, now)) lua();
}

void GarbageCollection::thingType()
{
    CollectionState& s = state();
    if (s.category >= THING_CATEGORY_COUNT) s.category = 0;
    if (!s.thingTypes.count) return;

    const size_t size = s.thingTypes.count(s.category);
    // A category of 1200 types takes three passes: 0-499, 500-999 and 1000-1199. If the count has
    // dropped below the index, the loop is skipped and the cursor moves on.
    const size_t end = std::min(s.index + THING_TYPES_PER_PASS, size);
    for (; s.index < end; ++s.index) {
        if (s.thingTypes.releaseIfIdle) s.thingTypes.releaseIfIdle(s.category, s.index, THING_TYPE_IDLE_TIME);
    }

    // Also true for an empty category, which therefore costs one pass. After category 3 the walk
    // returns to 0.
    if (s.index >= size) {
        s.index = 0;
        s.category = uint8_t((s.category + 1) % THING_CATEGORY_COUNT);
    }
}

void GarbageCollection::texture()
{
    g_textures.releaseUnused(TEXTURE_IDLE_TIME);
}

void GarbageCollection::lua()
{
    g_lua.collectGarbage();
}

void GarbageCollection::setThingTypeSource(ThingTypeSource source)
{
    CollectionState& s = state();
    s.thingTypes = std::move(source);
    // The old cursor means nothing in the new source's categories, so the walk starts over.
    s.category = 0;
    s.index = 0;
}

void GarbageCollection::setMillisSource(MillisSource source)
{
    CollectionState& s = state();
    // Null brings the frame clock back.
    s.millis = source ? source : frameMillis;
    // Start times from the previous clock cannot be compared with the new one, so all three
    // periods begin at its current reading.
    const int64_t now = s.millis();
    s.thingTypeStart = s.textureStart = s.luaStart = now;
}

uint8_t GarbageCollection::getCategory()
{
    return state().category;
}

size_t GarbageCollection::getIndex()
{
    return state().index;
}
