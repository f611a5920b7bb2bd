// What creatures, their paper dolls and attached effects record into a draw pool (on the CPU, no GL
// context): which cells of their appearance they draw, where, in which colour, opacity and composition mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "assets/thingtype.h"
#include "map/lightview.h"
#include "render/coordsbuffer.h"
#include "render/drawpool.h"
#include "render/drawpoolmanager.h"
#include "render/image.h"
#include "render/pngfixtures.h"
#include "render/texture.h"
#include "render/texturemanager.h"
#include "runtime/clock.h"
#include "session/gameconfig.h"
#include "support/gamefixture.h"
#include "support/vertexbounds.h"
#include "world/attachedeffect.h"
#include "world/creature.h"
#include "world/item.h"
#include "world/outfit.h"
#include "world/paperdoll.h"

using namespace testsupport;
using namespace testsupport::assets;

namespace {

constexpr int S = 32;

// One quad of a recording: where it lands, which texels it shows and the state it was drawn with.
struct Quad
{
    Rect screen, source;
    Color color;
    CompositionMode mode;
    float opacity;
    const Texture* texture;
};

class OutfitDrawTest : public GameTest
{
protected:
    void SetUp() override
    {
        GameTest::SetUp();
        g_drawPool.init(0);
        useVersion(860);
        g_clock.setMillis(1'000'000);

        // Sprite 1 is white; sprite 2 the outfit colour template: red, green, blue and yellow quadrants
        // (top left, top right, bottom left, bottom right).
        std::vector<uint8_t> quadrants(size_t(S) * S * 4);
        for (int y = 0; y < S; ++y)
            for (int x = 0; x < S; ++x) {
                const std::array<uint8_t, 4> colours[] = { { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 }, { 255, 255, 0, 255 } };
                fill(quadrants, S, x, y, colours[(y < S / 2 ? 0 : 2) + (x < S / 2 ? 0 : 1)]);
            }
        // Sprite 3: inked from (12, 12) to the bottom-right corner only.
        std::vector<uint8_t> corner(size_t(S) * S * 4, 0);
        for (int y = 12; y < S; ++y)
            for (int x = 12; x < S; ++x)
                fill(corner, S, x, y, { 0, 0, 255, 255 });
        write("things/Quelra.spr", buildSpr(1, { encodeSpriteRuns(solid(S * S, { 255, 255, 255, 255 }), S, false), encodeSpriteRuns(quadrants, S, false),
                                                  encodeSpriteRuns(corner, S, false) }, false));
        ASSERT_TRUE(g_sprites.loadSpr("/things/Quelra"));

        DatFile file;
        // Creature 1: a body and its colour template, four directions, three rows, mounted or not, two phases.
        DatFrameGroup dressed;
        dressed.layers = 2;
        dressed.patternX = 4;
        dressed.patternY = 3;
        dressed.patternZ = 2;
        dressed.phases = 2;
        for (int i = 0; i < 4 * 3 * 2 * 2; ++i)
            dressed.sprites.insert(dressed.sprites.end(), { 1, 2 });
        file.things[1].push_back(DatThing{ "", true, { dressed } });
        // Creature 2: always animating (no animator), three phases, four directions.
        DatFrameGroup animated;
        animated.patternX = 4;
        animated.phases = 3;
        animated.sprites.assign(12, 1);
        file.things[1].push_back(DatThing{ Bytes().u8(27), true, { animated } });
        // Creature 3: two squares by two; creature 4: a mount displaced by (8, 8), four directions.
        DatFrameGroup big;
        big.width = big.height = 2;
        big.realSize = 64;
        big.patternX = 4;
        big.sprites.assign(16, 1);
        file.things[1].push_back(DatThing{ "", true, { big } });
        DatFrameGroup mount;
        mount.patternX = 4;
        mount.sprites.assign(4, 1);
        file.things[1].push_back(DatThing{ Bytes().u8(24).u16(8).u16(8), true, { mount } });
        // Creature 5: the inked corner, 20 pixels a side.
        DatFrameGroup inked;
        inked.sprites = { 3 };
        file.things[1].push_back(DatThing{ "", true, { inked } });
        // Creature 6: two squares by two, a body and its colour template, two rows, mounted or not. Its exact
        // size differs by row and mount: row 0 inked from (12, 12) on every square (52), row 1 with only the
        // template's red quarter in the top-left square (64, from the template), mounted row 0 all white (64),
        // mounted row 1 as row 0.
        DatFrameGroup rows;
        rows.width = rows.height = 2;
        rows.realSize = 64;
        rows.layers = 2;
        rows.patternY = 2;
        rows.patternZ = 2;
        rows.sprites = { 3, 3, 3, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 2, 1, 1, 1, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0 };
        file.things[1].push_back(DatThing{ "", true, { rows } });
        // Creature 7: a mount displaced by (8, 4), four directions; creature 8: a rider displaced by (6, 2), four
        // directions, mounted or not.
        file.things[1].push_back(DatThing{ Bytes().u8(24).u16(8).u16(4), true, { mount } });
        DatFrameGroup rider;
        rider.patternX = 4;
        rider.patternZ = 2;
        rider.sprites.assign(8, 1);
        file.things[1].push_back(DatThing{ Bytes().u8(24).u16(6).u16(2), true, { rider } });
        // Item 100: two squares by two, pattern x 0 inked from (12, 12) on every square (52), x 1 all white (64).
        DatFrameGroup crate;
        crate.width = crate.height = 2;
        crate.realSize = 64;
        crate.patternX = 2;
        crate.sprites = { 3, 3, 3, 3, 1, 1, 1, 1 };
        file.things[0].push_back(DatThing{ "", true, { crate } });
        // Effect 1: four directions.
        DatFrameGroup effect;
        effect.patternX = 4;
        effect.sprites.assign(4, 1);
        file.things[2].push_back(DatThing{ "", true, { effect } });
        // Effect 2: four phases.
        DatFrameGroup phased;
        phased.phases = 4;
        phased.sprites.assign(4, 1);
        file.things[2].push_back(DatThing{ "", true, { phased } });
        write("things/types.dat", buildDat(file, {}));
        ASSERT_TRUE(g_things.loadDat("/things/types"));
    }

    void TearDown() override
    {
        g_paperdolls.clear();
        g_attachedEffects.clear();
        g_drawPool.terminate();
        GameTest::TearDown();
    }

    // The quads one recording of the foreground pool holds, in draw order.
    static std::vector<Quad> record(const std::function<void()>& draw, float scale = 1.f)
    {
        g_drawPool.preDraw(
            DrawPoolType::FOREGROUND,
            [&] {
                g_drawPool.getCurrentPool()->setScaleFactor(scale);
                draw();
                g_drawPool.getCurrentPool()->setScaleFactor(1.f);
            },
            nullptr, Rect(), Rect());
        DrawPool* pool = g_drawPool.get(DrawPoolType::FOREGROUND);
        pool->takeFrame();
        std::vector<Quad> quads;
        for (const auto& object : pool->getDrawingObjects()) {
            if (!object.coords)
                continue;
            const auto& v = object.coords->getVertices();
            const auto& t = object.coords->getTextureCoords();
            for (size_t i = 0; i + 12 <= v.size(); i += 12)
                quads.push_back({ bounds(v, i), i + 12 <= t.size() ? bounds(t, i) : Rect(), object.state.color, object.state.compositionMode,
                                  object.state.opacity, object.state.texture.get() });
        }
        return quads;
    }

    // The quad of six vertices from value first on.
    static Rect bounds(const FloatArray& v, size_t first) { return testsupport::vertexBounds(v, first, first + 12); }

    // The cell of the type's texture a quad shows (its texels lie inside exactly one cell).
    static int cellOf(const ThingTypePtr& type, const Quad& quad, int phase)
    {
        const auto data = type->getTextureData(phase);
        for (size_t i = 0; data && i < data->pos.size(); ++i)
            if (data->pos[i].originRect.contains(quad.source))
                return static_cast<int>(i);
        return -1;
    }

    // A copy of a new prototype showing that creature type.
    PaperdollPtr doll(uint16_t thingId)
    {
        g_paperdolls.set(++m_dolls, thingId);
        return g_paperdolls.getById(m_dolls)->clone();
    }
    uint16_t m_dolls = 0;
};

// A paper doll draws its base, then each row it shows with the four colour masks over it (head, body,
// legs and feet, each the colour index in the red channel, multiplied), facing its wearer's direction,
// moved by the direction's offset and drawn at its own size.
TEST_F(OutfitDrawTest, PaperdollDrawsItsRowsWithColourMasksFacingItsWearer)
{
    const auto& type = g_things.getThingType(1, ThingCategoryCreature);
    type->getTexture(1);
    const auto p = doll(1);
    p->setDirection(2);
    p->setAddons(2);
    p->setHeadColor(10);
    p->setBodyColor(20);
    p->setLegsColor(30);
    p->setFeetColor(40);
    p->setDirOffset(2, 5, 3, true);
    p->setSizeFactor(2.f);
    const auto quads = record([&] { p->draw(Point(100, 100), 1, false, true, true, Color::white, nullptr); });

    struct Cell
    {
        int layer, row;
        uint8_t red;
        Rect screen;
    };
    // The base and row 0 (two equal draws, each drawn), row 0's masks, row 2 (addon bit 1)
    // with its masks; less the offset and at twice the size. Each mask shows its quarter of the template:
    // the head yellow (bottom right), the body red (top left), the legs green (top right), the feet blue.
    const Rect whole(95, 97, 64, 64), head(127, 129, 32, 32), body(95, 97, 32, 32), legs(127, 97, 32, 32), feet(95, 129, 32, 32);
    const std::vector<Cell> expected = { { 0, 0, 255, whole }, { 0, 0, 255, whole }, { 4, 0, 10, head }, { 1, 0, 20, body }, { 2, 0, 30, legs }, { 3, 0, 40, feet },
                                         { 0, 2, 255, whole }, { 4, 2, 10, head }, { 1, 2, 20, body }, { 2, 2, 30, legs }, { 3, 2, 40, feet } };
    ASSERT_EQ(quads.size(), expected.size());
    for (size_t i = 0; i < quads.size(); ++i) {
        const Cell& c = expected[i];
        EXPECT_EQ(cellOf(type, quads[i], 1), type->getTextureIndex(c.layer, 2, c.row, 0)) << "quad " << i;
        EXPECT_EQ(quads[i].color.r(), c.red) << "quad " << i;
        EXPECT_EQ(quads[i].color.g(), c.layer == 0 ? 255 : 0) << "quad " << i;
        EXPECT_EQ(quads[i].mode, c.layer == 0 ? CompositionMode::Normal : CompositionMode::Multiply) << "quad " << i;
        EXPECT_EQ(quads[i].texture, type->getTexture(1).get()) << "the phase asked for";
        EXPECT_EQ(quads[i].screen, c.screen) << "quad " << i;
    }

    // Mounted with the mount pattern: the rows of z pattern 1; an addon-only doll skips its base and row 0.
    p->setUseMountPattern(true);
    p->setOnlyAddon(true);
    p->setSizeFactor(1.f);
    const auto mounted = record([&] { p->draw(Point(100, 100), 1, true, true, true, Color::white, nullptr); });
    ASSERT_EQ(mounted.size(), 5u);
    EXPECT_EQ(cellOf(type, mounted[0], 1), type->getTextureIndex(0, 2, 2, 1));
    EXPECT_EQ(mounted[0].screen, Rect(100, 100, 32, 32)) << "the mounted records have no offset";
    const auto unmounted = record([&] { p->draw(Point(100, 100), 1, false, true, true, Color::white, nullptr); });
    ASSERT_EQ(unmounted.size(), 5u);
    EXPECT_EQ(cellOf(type, unmounted[0], 1), type->getTextureIndex(0, 2, 2, 0)) << "the mount pattern only while mounted";
    p->setAddons(0);
    EXPECT_TRUE(record([&] { p->draw(Point(100, 100), 1, true, true, true, Color::white, nullptr); }).empty()) << "nothing left to show";
}

// Which pass draws a paper doll: the layer of its direction's record, mounted or not; hidden while mounted
// unless it shows on mounts; not in the widget pool unless it may; faded by its opacity.
TEST_F(OutfitDrawTest, PaperdollLayerMountAndOpacity)
{
    const auto& type = g_things.getThingType(1, ThingCategoryCreature);
    type->getTexture(0);
    const auto p = doll(1);
    p->setDirection(2);
    p->setOnTopByDir(2, false);
    const auto count = [&](bool mounted, bool onTop) {
        return record([&] { p->draw(Point(0, 0), 1, mounted, onTop, true, Color::white, nullptr); }).size();
    };
    EXPECT_EQ(count(false, true), 0u);
    EXPECT_EQ(count(false, false), 6u) << "the base, row 0 and its masks";
    EXPECT_EQ(count(true, true), 6u) << "the mounted record of the direction is still on top";
    p->setShowOnMount(false);
    EXPECT_EQ(count(true, true), 0u);
    EXPECT_EQ(count(false, false), 6u);

    p->setOpacity(0.5f);
    const auto faded = record([&] { p->draw(Point(0, 0), 1, false, false, true, Color::white, nullptr); });
    ASSERT_FALSE(faded.empty());
    EXPECT_FLOAT_EQ(faded[0].opacity, 0.5f);
    EXPECT_TRUE(record([&] { p->draw(Point(0, 0), 1, false, false, false, Color::white, nullptr); }).empty()) << "lights only";
    p->setCanDrawOnUI(false);
    EXPECT_EQ(count(false, false), 0u) << "not in the widget pool";
}

// Without a phase of its own a paper doll of an always-animating creature type without an animator
// steps through its phases on the clock: round(1000 / phases / speed) ms each.
TEST_F(OutfitDrawTest, AnAlwaysAnimatingPaperdollTakesItsPhaseFromTheClock)
{
    const auto p = doll(2);
    p->setSpeed(0.8f); // 1000 / 3 / 0.8 = 416.67: 417 ms per phase, a cycle of 1251 ms
    struct Case
    {
        int64_t millis;
        int phase;
    };
    // 1'000'800 = 800 cycles + 0; 1'001'216 is 416 ms into a cycle, 1'001'217 417 ms; 1'001'634 834 ms.
    for (const Case c : { Case{ 1'000'800, 0 }, Case{ 1'001'216, 0 }, Case{ 1'001'217, 1 }, Case{ 1'001'634, 2 }, Case{ 1'002'050, 2 }, Case{ 1'002'051, 0 } }) {
        g_clock.setMillis(c.millis);
        EXPECT_EQ(p->getCurrentAnimationPhase(), c.phase) << c.millis;
    }
    g_clock.setMillis(1'001'634);
    EXPECT_EQ(doll(1)->getCurrentAnimationPhase(), 0) << "a type that does not animate always stays still";
    const auto& type = g_things.getThingType(2, ThingCategoryCreature);
    type->getTexture(0);
    type->getTexture(2);
    const auto quads = record([&] { p->draw(Point(0, 0), 0, false, true, true, Color::white, nullptr); });
    ASSERT_EQ(quads.size(), 2u) << "the base and row 0";
    EXPECT_EQ(quads[0].texture, type->getTexture(2).get()) << "phase 0 asks the clock";
}

// An attached effect draws the cell of its direction in the layer its direction's record names, less the
// direction's offset (scaled), lifted up and left by its bounce; its light stays at the owner's point, and
// its nested effects draw at that point too.
TEST_F(OutfitDrawTest, AttachedEffectFollowsItsDirectionOffsetAndBounce)
{
    const auto& type = g_things.getThingType(1, ThingCategoryEffect);
    type->getTexture(0);
    const auto effect = AttachedEffect::create(1, ThingCategoryEffect);
    ASSERT_TRUE(effect);
    effect->setDirection(1);
    effect->setDirOffset(1, 4, 6, true);
    EXPECT_TRUE(record([&] { effect->draw(Point(100, 100), false, nullptr); }).empty()) << "east is on top";

    auto quads = record([&] { effect->draw(Point(100, 100), true, nullptr); }, 2.f);
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(cellOf(type, quads[0], 0), 1) << "x pattern: the direction";
    EXPECT_EQ(quads[0].screen, Rect(92, 88, 64, 64));

    // A bounce of height 10 at speed 100: 5 pixels up and left after 5 ms, 10 after 10 ms.
    effect->setBounce(0, 10, 100);
    g_clock.setMillis(1'000'005);
    LightView light(Size(1, 1));
    light.setDark(true);
    effect->setLight(Light{ 3, 215 });
    const auto nested = AttachedEffect::create(1, ThingCategoryEffect);
    nested->setOnTop(true);
    effect->attachEffect(nested);
    quads = record([&] { effect->draw(Point(100, 100), true, &light); });
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].screen, Rect(100 - 4 - 5, 100 - 6 - 5, 32, 32));
    EXPECT_EQ(quads[1].screen, Rect(100, 100, 32, 32)) << "the nested effect at the owner's point";
    ASSERT_EQ(light.getLightData().lights.size(), 1u);
    EXPECT_EQ(light.getLightData().lights[0].pos, Point(100, 100));

    effect->setOpacity(0.5f);
    quads = record([&] { effect->draw(Point(100, 100), true, nullptr); });
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_FLOAT_EQ(quads[0].opacity, 0.5f);
    EXPECT_FLOAT_EQ(quads[1].opacity, 1.f) << "for its own draw only";
    effect->setCanDrawOnUI(false);
    EXPECT_TRUE(record([&] { effect->draw(Point(100, 100), true, nullptr); }).empty());
    effect->setCanDrawOnUI(true);
    effect->setTransform(true);
    EXPECT_TRUE(record([&] { effect->draw(Point(100, 100), true, nullptr); }).empty()) << "a transform changes its owner instead";
}

// A mounted creature draws its paper dolls below, the mount facing its way (moved up-left by the mount's
// displacement), each outfit row it shows in the mounted pattern with the colour masks multiplied over it
// (head, body, legs, feet in the outfit's colours), then its paper dolls on top. A marked creature is
// drawn again in its marking colour, without the masks.
TEST_F(OutfitDrawTest, AMountedCreatureDrawsMountRowsMasksAndPaperdollsInOrder)
{
    const auto& outfitType = g_things.getThingType(1, ThingCategoryCreature);
    const auto& dollType = g_things.getThingType(2, ThingCategoryCreature);
    const auto& mountType = g_things.getThingType(4, ThingCategoryCreature);
    const auto creature = std::make_shared<Monster>();
    creature->setHealthPercent(100);
    Outfit outfit;
    outfit.setId(1);
    outfit.setMount(4);
    outfit.setAddons(2);
    outfit.setHead(94);
    outfit.setBody(19);
    outfit.setLegs(114);
    outfit.setFeet(3);
    creature->setOutfit(outfit, false);
    creature->setDirection(Zel::East);
    const auto below = doll(2);
    below->setMountDirOffset(1, 4, 4, false);
    creature->attachPaperdoll(below);
    creature->attachPaperdoll(doll(2));

    auto quads = record([&] { creature->draw(Point(100, 100), true, nullptr); });
    struct Expected
    {
        const ThingTypePtr* type;
        int layer, row;
        Color color;
    };
    const Color white = Color::white;
    const std::vector<Expected> expected = {
        { &dollType, 0, 0, white },
        { &dollType, 0, 0, white },
        { &mountType, 0, 0, white },
        { &outfitType, 0, 0, white },
        { &outfitType, 4, 0, Outfit::getColor(94) },
        { &outfitType, 1, 0, Outfit::getColor(19) },
        { &outfitType, 2, 0, Outfit::getColor(114) },
        { &outfitType, 3, 0, Outfit::getColor(3) },
        { &outfitType, 0, 2, white },
        { &outfitType, 4, 2, Outfit::getColor(94) },
        { &outfitType, 1, 2, Outfit::getColor(19) },
        { &outfitType, 2, 2, Outfit::getColor(114) },
        { &outfitType, 3, 2, Outfit::getColor(3) },
        { &dollType, 0, 0, white },
        { &dollType, 0, 0, white },
    };
    ASSERT_EQ(quads.size(), expected.size());
    for (size_t i = 0; i < quads.size(); ++i) {
        const Expected& e = expected[i];
        const auto& type = *e.type;
        const int z = type == outfitType ? 1 : 0;
        EXPECT_EQ(quads[i].texture, type->getTexture(0).get()) << "quad " << i;
        EXPECT_EQ(cellOf(type, quads[i], 0), type->getTextureIndex(e.layer, 1, e.row, z)) << "quad " << i;
        EXPECT_EQ(quads[i].color.rgba(), e.color.rgba()) << "quad " << i;
        EXPECT_EQ(quads[i].mode, e.layer == 0 ? CompositionMode::Normal : CompositionMode::Multiply) << "quad " << i;
    }
    // The mount moves up-left by its displacement (8, 8) before it draws, then draws displaced; the rider
    // moves back only by its outfit's displacement (0, 0), so it and the doll on top stay 8 pixels up-left.
    EXPECT_EQ(quads[2].screen.topLeft(), Point(84, 84));
    EXPECT_EQ(quads[3].screen.topLeft(), Point(92, 92));
    EXPECT_EQ(quads[0].screen.topLeft(), Point(96, 96)) << "the doll below, by its mounted offset";
    EXPECT_EQ(quads[14].screen.topLeft(), Point(92, 92)) << "the doll on top";

    creature->setMarkedColor(Color(255, 0, 255));
    quads = record([&] { creature->draw(Point(100, 100), true, nullptr); });
    ASSERT_EQ(quads.size(), expected.size() + 7) << "doll twice, mount, two rows, doll twice";
    for (size_t i = expected.size(); i < quads.size(); ++i) {
        EXPECT_EQ(quads[i].color.g(), 0) << "quad " << i;
        EXPECT_EQ(quads[i].mode, CompositionMode::Normal) << "quad " << i;
    }
}

// The mount moves up-left by its own displacement, x and y each by their own, and draws displaced; the rider
// then moves back by its own displacement, x and y each by their own, and draws displaced too.
TEST_F(OutfitDrawTest, AMountAndItsRiderMoveByTheirOwnDisplacements)
{
    const auto creature = std::make_shared<Monster>();
    creature->setHealthPercent(100);
    Outfit outfit;
    outfit.setId(8);
    outfit.setMount(7);
    creature->setOutfit(outfit, false);
    const auto quads = record([&] { creature->draw(Point(100, 100), true, nullptr); });
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].screen.topLeft(), Point(100 - 8 - 8, 100 - 4 - 4)) << "the mount";
    EXPECT_EQ(quads[1].screen.topLeft(), Point(100 - 8 + 6 - 6, 100 - 4 + 2 - 2)) << "the rider";
}

// An item draws its picture, then, marked, the same picture again in its marking colour, or highlighted and not
// marked, in its highlight colour; an attached effect that hides it leaves nothing drawn, the second pass
// included.
TEST_F(OutfitDrawTest, AnItemDrawsAgainInItsMarkingColourAndNotAtAllWhileHidden)
{
    const auto item = Item::create(100);
    const auto draw = [&] { return record([&] { item->draw(Point(100, 100), true, nullptr); }); };
    const auto plain = draw();
    ASSERT_FALSE(plain.empty());
    for (const auto& quad : plain)
        EXPECT_EQ(quad.color.rgba(), Color::white.rgba());

    struct Case
    {
        const char* what;
        Color marked, highlighted, second;
    };
    const Color magenta(255, 0, 255), cyan(0, 255, 255);
    for (const Case& c : { Case{ "marked", magenta, Color::white, magenta }, Case{ "highlighted", Color::white, cyan, cyan },
                           Case{ "marked and highlighted", magenta, cyan, magenta } }) {
        SCOPED_TRACE(c.what);
        item->setMarkedColor(c.marked);
        item->setHighlightColor(c.highlighted);
        const auto quads = draw();
        ASSERT_EQ(quads.size(), 2 * plain.size());
        // The marking colours pulse in their alpha only.
        const auto rgb = [](const Color& color) { return std::make_tuple(color.r(), color.g(), color.b()); };
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(quads[i].color.rgba(), Color::white.rgba()) << i;
            EXPECT_EQ(rgb(quads[plain.size() + i].color), rgb(c.second)) << i;
            EXPECT_EQ(quads[plain.size() + i].screen, plain[i].screen) << i;
        }
    }

    const auto hiding = AttachedEffect::create(1, ThingCategoryEffect);
    ASSERT_TRUE(hiding);
    hiding->setHideOwner(true);
    item->attachEffect(hiding);
    ASSERT_TRUE(item->isOwnerHidden());
    EXPECT_TRUE(draw().empty());
}

// A creature's exact size is the largest of its outfit's layers, at least a square; it is kept until an
// outfit change is accepted.
TEST_F(OutfitDrawTest, CreatureExactSizeIsKeptUntilAnOutfitChangeIsAccepted)
{
    const auto creature = std::make_shared<Monster>();
    Outfit small;
    small.setId(5);
    creature->setOutfit(small, false);
    EXPECT_EQ(creature->getExactSize(), S) << "20 pixels raised to a square";
    Outfit big;
    big.setId(3);
    creature->setOutfit(big, false);
    EXPECT_EQ(creature->getExactSize(), 2 * S) << "the new outfit decides";
    Outfit unknown;
    unknown.setId(99);
    creature->setOutfit(unknown, false);
    EXPECT_EQ(creature->getExactSize(), 2 * S);
}

// The arguments of a creature's exact size: the y pattern and the mount choose the cell, every layer of the
// outfit counts; an outfit of another category takes its type's first cell. The first answer after an
// outfit change is kept whatever is asked later.
TEST_F(OutfitDrawTest, CreatureExactSizeFollowsRowAndMountAndIsKeptWhateverTheArguments)
{
    struct Case
    {
        const char* name;
        ThingCategory category;
        uint16_t mount;
        int layer, x, y, z, phase;
        int size;
    };
    const Case cases[] = {
        { "row 0", ThingCategoryCreature, 0, 1, 1, 0, 1, 1, 52 },
        { "row 1, by its template", ThingCategoryCreature, 0, 0, 0, 1, 0, 0, 64 },
        { "mounted row 0", ThingCategoryCreature, 4, 0, 0, 0, 0, 0, 64 },
        { "mounted row 1", ThingCategoryCreature, 4, 1, 0, 1, 0, 1, 52 },
        { "item, first cell", ThingCategoryItem, 0, 1, 1, 1, 1, 1, 52 },
    };
    for (const auto& c : cases) {
        const auto creature = std::make_shared<Monster>();
        Outfit outfit;
        if (c.category == ThingCategoryItem) {
            outfit.setCategory(ThingCategoryItem);
            outfit.setAuxId(100);
        } else {
            outfit.setId(6);
        }
        outfit.setMount(c.mount);
        creature->setOutfit(outfit, false);
        EXPECT_EQ(creature->getExactSize(c.layer, c.x, c.y, c.z, c.phase), c.size) << c.name;
        // Asked again with other arguments (the other row, the other mount pattern), the first answer stays.
        EXPECT_EQ(creature->getExactSize(0, 1 - c.y, 1 - c.y, 1 - c.z, 0), c.size) << c.name;
        EXPECT_EQ(creature->getExactSize(), c.size) << c.name;
    }
}

// An image effect is drawn white at its size times the scale, or at the image's own size while both numbers
// of its size are -1; one -1 alone is no size (nothing is drawn). Nothing is drawn with sprites off; an
// animated image shows the frame the effect's own clock has reached.
TEST_F(OutfitDrawTest, ImageEffectDrawsAtItsSizeOrTheImagesOwn)
{
    write("images/glow.png", encodePng(solid(size_t(12) * 8, { 0, 255, 0, 255 }), 12, 8));
    ASSERT_TRUE(g_attachedEffects.registerByImage(7, "glow", "/images/glow", false));
    const auto effect = g_attachedEffects.getById(7);
    ASSERT_TRUE(effect);
    effect->setOnTop(true);
    struct Case
    {
        Size size;
        float scale;
        Rect screen;
    };
    const Case cases[] = {
        { Size(-1, -1), 1.f, Rect(100, 100, 12, 8) },
        { Size(-1, -1), 2.f, Rect(100, 100, 24, 16) },
        { Size(20, 30), 1.f, Rect(100, 100, 20, 30) },
        { Size(20, 30), 1.5f, Rect(100, 100, 30, 45) },
        { Size(-1, 30), 1.f, Rect() },
        { Size(20, -1), 1.f, Rect() },
    };
    for (const auto& c : cases) {
        effect->setSize(c.size);
        const auto quads = record([&] { effect->draw(Point(100, 100), true, nullptr); }, c.scale);
        if (!c.screen.isValid()) {
            EXPECT_TRUE(quads.empty()) << c.size.width() << " x " << c.size.height();
            continue;
        }
        ASSERT_EQ(quads.size(), 1u) << c.size.width() << " x " << c.size.height();
        EXPECT_EQ(quads[0].screen, c.screen) << c.size.width() << " x " << c.size.height() << " at " << c.scale;
        EXPECT_EQ(quads[0].source, Rect(0, 0, 12, 8)) << "the whole image";
        EXPECT_EQ(quads[0].color.rgba(), Color::white.rgba());
    }
    effect->setSize(Size(-1, -1));
    EXPECT_TRUE(record([&] { effect->draw(Point(100, 100), true, nullptr, false); }).empty()) << "sprites off";

    // An animated image shows the frame its own clock has reached: frame 1 (blue) after frame 0's 100 ms.
    pngfixtures::ApngBuilder apng;
    apng.width = 4;
    apng.height = 4;
    apng.frames.push_back({ 4, 4, 0, 0, 1, 10, 0, 0, pngfixtures::solid(4, 4, 255, 0, 0, 255) });
    apng.frames.push_back({ 4, 4, 0, 0, 1, 10, 0, 0, pngfixtures::solid(4, 4, 0, 0, 255, 255) });
    write("images/blink.png", apng.build());
    ASSERT_TRUE(g_attachedEffects.registerByImage(8, "blink", "/images/blink.png", false));
    const auto blink = g_attachedEffects.getById(8);
    ASSERT_TRUE(blink);
    blink->setOnTop(true);
    const auto shown = [&] {
        const auto quads = record([&] { blink->draw(Point(0, 0), true, nullptr); });
        if (quads.size() != 1 || !quads[0].texture || !quads[0].texture->getPendingImage())
            return std::string("no frame");
        const uint8_t* pixel = quads[0].texture->getPendingImage()->getPixelData();
        return pixel[2] == 255 ? std::string("blue") : pixel[0] == 255 ? std::string("red") : std::string("other");
    };
    EXPECT_EQ(shown(), "red");
    g_clock.setMillis(g_clock.millis() + 99);
    EXPECT_EQ(shown(), "red");
    g_clock.setMillis(g_clock.millis() + 1);
    EXPECT_EQ(shown(), "blue");
    g_textures.clearCache();
}

// A pulse grows an attached effect by its wave in hundredths of the scale, a fade sets the opacity to its
// wave, both for the effect's own draw only; a move slides it towards its target over its duration; its
// light is added in the layer of its direction's record.
TEST_F(OutfitDrawTest, AttachedEffectPulseFadeSlideAndLight)
{
    g_things.getThingType(1, ThingCategoryEffect)->getTexture(0);
    const auto effect = AttachedEffect::create(1, ThingCategoryEffect);
    const auto nested = AttachedEffect::create(1, ThingCategoryEffect);
    effect->setOnTop(true);
    nested->setOnTop(true);
    effect->attachEffect(nested);
    effect->setPulse(0, 50, 100);
    effect->setFade(0, 100, 100);
    g_clock.setMillis(1'000'025); // pulse 25 of 50, fade 25 of 100
    auto quads = record([&] { effect->draw(Point(100, 100), true, nullptr); });
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].screen, Rect(100, 100, 40, 40)) << "a quarter larger";
    EXPECT_NEAR(quads[0].opacity, 0.25f, 0.001f);
    EXPECT_EQ(quads[1].screen, Rect(100, 100, 32, 32)) << "the nested effect at the pool's own scale";
    EXPECT_FLOAT_EQ(quads[1].opacity, 1.f);

    // (A four-phase effect: the clock of a one-phase one restarts at every draw.)
    const auto slide = AttachedEffect::create(2, ThingCategoryEffect);
    slide->setOnTop(true);
    slide->setDuration(100);
    slide->move(Position(100, 100, 7), Position(101, 102, 7));
    g_clock.setMillis(1'000'075); // half of its duration since the move
    quads = record([&] { slide->draw(Point(100, 100), true, nullptr); });
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].screen.topLeft(), Point(116, 132));

    // One loop of a four-phase effect: phases 0 to 3 are drawn, the wrap to phase 0 is not.
    const auto once = AttachedEffect::create(2, ThingCategoryEffect);
    once->setOnTop(true);
    once->setLoop(1);
    const int tick = g_gameConfig.getEffectTicksPerFrame();
    const int64_t start = g_clock.millis();
    once->move(Position(), Position()); // restarts its clock
    for (int phase = 0; phase < 4; ++phase) {
        g_clock.setMillis(start + phase * tick);
        EXPECT_EQ(record([&] { once->draw(Point(0, 0), true, nullptr); }).size(), 1u) << "phase " << phase;
    }
    EXPECT_TRUE(record([&] { once->draw(Point(0, 0), true, nullptr); }).empty()) << "back at phase 0";
    EXPECT_EQ(once->getLoop(), 0);

    LightView light(Size(1, 1));
    light.setDark(true);
    slide->setLight(Light{ 4, 215 });
    record([&] { slide->drawLight(Point(50, 60), &light); });
    ASSERT_EQ(light.getLightData().lights.size(), 1u) << "the record of its direction is on top";
    EXPECT_EQ(light.getLightData().lights[0].pos, Point(50, 60));
}

} // namespace
