// Creature update messages, the outfit window, and the chat, dialog, VIP and quest messages:
// each consumes exactly its fields in every version and feature branch, and hands on what it read.
#include <gtest/gtest.h>

#include "map/map.h"
#include "support/protocolharness.h"
#include "world/animatedtext.h"
#include "world/attachedeffect.h"
#include "world/creature.h"
#include "world/paperdoll.h"

using testsupport::MessageBuilder;

namespace {

constexpr uint32_t Rat = 0x40000005;

class UpdatesTest : public testsupport::ProtocolTest
{
protected:
    void SetUp() override
    {
        ProtocolTest::SetUp();
        g_gameConfig.setLastSupportedVersion(1523);
        g_attachedEffects.registerByThing(77, "glow", 1, ThingCategoryEffect);
        g_paperdolls.set(7, 1);
        addRat();
    }

    // The client version with these features, a fresh session, and the rat on the map.
    void use(uint16_t version, const std::vector<Zel::GameFeature>& features = {})
    {
        // Messages from 0x33 on start the game; versions change only offline.
        g_game.cancelLogin();
        useVersion(version);
        for (const auto feature : features)
            g_game.enableFeature(feature);
        g_game.setProtocolVersion(version);
        startSession();
        addRat();
    }

    void addRat()
    {
        if (g_map.getCreatureById(Rat))
            return;
        m_rat = std::make_shared<Monster>();
        m_rat->setId(Rat);
        m_rat->setName("Rat");
        g_map.addCreature(m_rat);
    }

    CreaturePtr m_rat;
};

TEST_F(UpdatesTest, EveryMessageIsConsumedExactly)
{
    struct Case
    {
        uint16_t version;
        std::vector<Zel::GameFeature> features;
        MessageBuilder message;
    };
    const std::vector<Case> cases = {
        { 860, {}, MessageBuilder().u8(0x34).u32(Rat).u16(77) },
        { 860, {}, MessageBuilder().u8(0x35).u32(Rat).u16(77) },
        { 860, {}, MessageBuilder().u8(0x36).u32(Rat).str("outline") },
        { 860, {}, MessageBuilder().u8(0x38).u32(Rat).u8(1) },
        { 860, {}, MessageBuilder().u8(0x3C).u32(Rat).u16(7).u8(255).u8(0).u8(0).u8(0).u8(0).u8(0).str("") },
        { 860, {}, MessageBuilder().u8(0x3D).u32(Rat).u8(1).u16(0x0103) },
        { 860, {}, MessageBuilder().u8(0x86).u32(Rat).u8(5) },
        { 860, {}, MessageBuilder().u8(0x87).u8(2).u32(Rat).u32(0x40000099) },
        { 860, {}, MessageBuilder().u8(0x8A) },
        { 860, {}, MessageBuilder().u8(0x8B).u32(Rat).u8(12).u8(4) },
        { 860, {}, MessageBuilder().u8(0x8B).u32(Rat).u8(14).u8(1).u8(3).u8(1).u16(9) },
        { 860, {}, MessageBuilder().u8(0x8B).u32(Rat).u8(9) },
        { 860, {}, MessageBuilder().u8(0x8E).u32(Rat).u8(1).u8(1).u8(2).u8(3).u8(4) },
        { 860, {}, MessageBuilder().u8(0x8F).u32(Rat).u16(300) },
        { 1059, {}, MessageBuilder().u8(0x8F).u32(Rat).u16(0).u16(300) },
        { 1075, {}, MessageBuilder().u8(0x93).u32(Rat).u8(5) },
        { 1076, {}, MessageBuilder().u8(0x93).u32(Rat).u8(2).u8(0) },
        { 860, {}, MessageBuilder().u8(0x95).u32(Rat).u8(3) },
        { 860, {}, MessageBuilder().u8(0xC8).u8(1).u8(0).u8(0).u8(0).u8(0).u8(1).u8(3) },
        { 1098,
          { Zel::GameLookTypeU16, Zel::GameOutfitList, Zel::GameMounts, Zel::GameFamiliars, Zel::GameOutfitExtensions },
          MessageBuilder().u8(0xC8).u16(1).u8(0).u8(0).u8(0).u8(0).u16(1).u16(0).u16(0).u16(0).str("")
              .u8(1).u16(128).str("citizen").u8(3)
              .u8(1).u16(368).str("horse")
              .u16(1).u16(5).str("cat").u8(1).u32(9)
              .u8(1).u16(1).str("w").u8(0).u8(0).u8(1).u16(2).str("s") },
        { 1281, { Zel::GameLookTypeU16, Zel::GameOutfitList, Zel::GameMounts },
          MessageBuilder().u8(0xC8).u16(1).u8(0).u8(0).u8(0).u8(0).u16(1).u8(0).u8(0).u8(0).u8(0).u16(0)
              .u16(2).u16(128).str("citizen").u8(0).u8(0).u16(129).str("hunter").u8(3).u8(1).u32(7)
              .u16(1).u16(368).str("horse").u8(1).u32(3)
              .u8(0).u8(0).u8(0) },
        { 860, {}, MessageBuilder().u8(0x1C).u8(1) },
        { 860, {}, MessageBuilder().u8(0x1C).u8(0).u8(2).u32(1).u32(2).u8(1).u8(7).str("trade") },
        { 860, {}, MessageBuilder().u8(0x96).u32(4).u16(100).u16(50).str("text").str("writer") },
        { 1010, { Zel::GameEditTextDate }, MessageBuilder().u8(0x96).u32(4).u16(104).u16(50).str("t").str("w").str("date") },
        { 1281, {}, MessageBuilder().u8(0x96).u32(4).u16(104).u16(50).str("t").str("w").u8(0) },
        { 860, {}, MessageBuilder().u8(0x97).u8(1).u32(4).str("list") },
        { 860, {}, MessageBuilder().u8(0x98).u32(1).u8(2) },
        { 1280, { Zel::GameStatementIds }, MessageBuilder().u8(0xAA).u32(5).str("Rat").u8(7).u16(9).str("hi") },
        { 1281, { Zel::GameStatementIds }, MessageBuilder().u8(0xAA).u32(5).str("Rat").u8(0).u8(7).u16(9).str("hi") },
        { 1281, { Zel::GameStatementIds }, MessageBuilder().u8(0xAA).u32(0).str("Rat").u8(7).u16(9).str("hi") },
        { 860, {}, MessageBuilder().u8(0xAE).u16(3) },
        { 860, {}, MessageBuilder().u8(0xAF).str("Rat") },
        { 860, {}, MessageBuilder().u8(0xB0).str("Rat") },
        { 860, {}, MessageBuilder().u8(0xB1) },
        { 860, {}, MessageBuilder().u8(0xD2).u32(9).str("friend").u8(1) },
        { 1098, { Zel::GameVipDetails, Zel::GameVipGroups },
          MessageBuilder().u8(0xD2).u32(9).str("friend").str("desc").u32(2).u8(1).u8(1).u8(2).u8(1).u8(5) },
        { 860, {}, MessageBuilder().u8(0xD3).u32(9) },
        { 860, { Zel::GameExplicitGameEntry }, MessageBuilder().u8(0xD3).u32(9).u8(2) },
        { 860, {}, MessageBuilder().u8(0xD4).u32(9) },
        { 860, { Zel::GameVipGroups }, MessageBuilder().u8(0xD4).u8(1).u8(1).str("group").u8(1).u8(4) },
        { 860, {}, MessageBuilder().u8(0xDC).u8(5) },
        { 860, {}, MessageBuilder().u8(0xDD).pos(100, 100, 7).u8(1).str("mark") },
        { 1200, { Zel::GameAutomapFlagRemoval }, MessageBuilder().u8(0xDD).u8(0).pos(100, 100, 7).u8(1).str("mark").u8(1) },
        { 860, {}, MessageBuilder().u8(0xEA).u32(5).str("offer") },
        { 860, {}, MessageBuilder().u8(0xED).u8(1).str("error") },
        { 860, {}, MessageBuilder().u8(0xF0).u16(1).u16(3).str("quest").u8(1) },
        { 1200, {}, MessageBuilder().u8(0xF1).u16(3).u8(1).u16(8).str("mission").str("desc") },
        { 860, {}, MessageBuilder().u8(0xF3).u16(3).str("Rat").u8(1) },
        { 860, {}, MessageBuilder().u8(0xFA).u32(1).str("title").str("text").u8(1).str("ok").u8(3).u8(1).str("a").u8(1).u8(3).u8(4).u8(1) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", opcode 0x" << std::hex
                                        << static_cast<int>(static_cast<uint8_t>(c.message.bytes()[0])));
        use(c.version, c.features);
        expectConsumed(c.message);
    }
}

TEST_F(UpdatesTest, CreatureUpdatesChangeTheCreature)
{
    // The speed message below 1059 has no base speed and never changes it.
    m_rat->setBaseSpeed(150);
    feed(MessageBuilder().u8(0x8F).u32(Rat).u16(300));
    EXPECT_EQ(m_rat->getSpeed(), 300);
    EXPECT_EQ(m_rat->getBaseSpeed(), 150);

    // Creature data 12 stores the vocation byte like 11 and 13.
    feed(MessageBuilder().u8(0x8B).u32(Rat).u8(12).u8(4));
    EXPECT_EQ(m_rat->Creature::getVocation(), 4);

    // Above 1075, mark type 2 with colour 0 shows palette colour 1; type 0 hides both squares.
    use(1076);
    feed(MessageBuilder().u8(0x93).u32(Rat).u8(2).u8(0));
    EXPECT_TRUE(m_rat->isStaticSquareVisible());
    EXPECT_EQ(m_rat->getStaticSquareColor(), Color::from8bit(1));
    feed(MessageBuilder().u8(0x93).u32(Rat).u8(1).u8(0));
    EXPECT_TRUE(m_rat->isTimedSquareVisible());
    EXPECT_EQ(m_rat->getTimedSquareColor(), Color::from8bit(1));
    feed(MessageBuilder().u8(0x93).u32(Rat).u8(0).u8(9));
    EXPECT_FALSE(m_rat->isTimedSquareVisible());
    EXPECT_FALSE(m_rat->isStaticSquareVisible());

    // The timed square hides itself after the volatile-square duration.
    feed(MessageBuilder().u8(0x93).u32(Rat).u8(1).u8(30));
    advance(g_gameConfig.getVolatileSquareDuration() - 1);
    EXPECT_TRUE(m_rat->isTimedSquareVisible());
    advance(1);
    EXPECT_FALSE(m_rat->isTimedSquareVisible());

    // From 1059 a base speed of 0 leaves the base speed alone; another one sets it.
    use(1059);
    m_rat->setBaseSpeed(150);
    feed(MessageBuilder().u8(0x8F).u32(Rat).u16(0).u16(210));
    EXPECT_EQ(m_rat->getBaseSpeed(), 150);
    feed(MessageBuilder().u8(0x8F).u32(Rat).u16(180).u16(210));
    EXPECT_EQ(m_rat->getBaseSpeed(), 180);
}

// Each single-property message sets its own property of the creature it names.
TEST_F(UpdatesTest, SinglePropertyMessagesSetTheirProperty)
{
    struct Case
    {
        const char* name;
        MessageBuilder message;
        int (*get)(const Creature&);
        int expected;
    };
    const Case cases[] = {
        { "health", MessageBuilder().u8(0x8C).u32(Rat).u8(37), [](const Creature& c) -> int { return c.getHealthPercent(); }, 37 },
        { "light", MessageBuilder().u8(0x8D).u32(Rat).u8(6).u8(215),
          [](const Creature& c) -> int { return c.getLight().intensity * 1000 + c.getLight().color; }, 6215 },
        { "skull", MessageBuilder().u8(0x90).u32(Rat).u8(4), [](const Creature& c) -> int { return c.getSkull(); }, 4 },
        { "shield", MessageBuilder().u8(0x91).u32(Rat).u8(3), [](const Creature& c) -> int { return c.getShield(); }, 3 },
        { "unpassable", MessageBuilder().u8(0x92).u32(Rat).u8(1), [](const Creature& c) -> int { return c.isPassable(); }, 0 },
        { "passable", MessageBuilder().u8(0x92).u32(Rat).u8(0), [](const Creature& c) -> int { return c.isPassable(); }, 1 },
        { "type", MessageBuilder().u8(0x95).u32(Rat).u8(2), [](const Creature& c) -> int { return c.getType(); }, 2 },
        { "typing: any byte but 0", MessageBuilder().u8(0x38).u32(Rat).u8(2), [](const Creature& c) -> int { return c.getTyping(); }, 1 },
        { "typing ended", MessageBuilder().u8(0x38).u32(Rat).u8(0), [](const Creature& c) -> int { return c.getTyping(); }, 0 },
        { "vocation byte of data type 13", MessageBuilder().u8(0x8B).u32(Rat).u8(13).u8(6),
          [](const Creature& c) -> int { return c.Creature::getVocation(); }, 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectConsumed(c.message);
        EXPECT_EQ(c.get(*m_rat), c.expected);
    }

    // Data type 0 carries a whole creature record, with its own marker.
    expectConsumed(MessageBuilder().u8(0x8B).u32(Rat).u8(0).u16(0x63).u32(Rat).u8(3));
    EXPECT_EQ(m_rat->getDirection(), Zel::West);

    // A detach by priority takes the low byte of the value as the priority.
    g_paperdolls.set(8, 1);
    for (const auto& [id, priority] : { std::pair{ 7, 3 }, { 8, 1 } })
        feed(MessageBuilder().u8(0x3C).u32(Rat).u16(id).u8(priority).u8(0).u8(0).u8(0).u8(0).u8(0).str(""));
    ASSERT_EQ(m_rat->getPaperdolls().size(), 2u);
    expectConsumed(MessageBuilder().u8(0x3D).u32(Rat).u8(1).u16(0x0103));
    ASSERT_EQ(m_rat->getPaperdolls().size(), 1u);
    EXPECT_EQ(m_rat->getPaperdolls().front()->getId(), 8);

    // More than eight trappers are reported; the entries are still read.
    for (const auto& [count, reported] : { std::pair{ 8, false }, { 9, true } }) {
        SCOPED_TRACE(count);
        MessageBuilder trappers = MessageBuilder().u8(0x87).u8(count);
        for (int i = 0; i < count; ++i)
            trappers.u32(Rat);
        clearLines();
        g_game.setCanReportBugs(false);
        feed(MessageBuilder().add(trappers).add(sentinel()));
        EXPECT_TRUE(g_game.canReportBugs());
        EXPECT_EQ(logged("ProtocolGame::parseTrappers: too many trappers"), reported);
    }
}

TEST_F(UpdatesTest, CreatureRecordsMakeFindAndReplaceCreatures)
{
    // A record on a square of its own, through the add-thing message.
    int square = 0;
    const auto onASquare = [&square](const MessageBuilder& record) {
        return MessageBuilder().u8(0x6A).pos(100 + square++, 100, 7).add(record);
    };
    // The body without features up to the shield: health, direction, look type and its colours (or
    // an item look), light, speed, skull, shield. Without feature 41 only the unpassable byte follows.
    const auto front = [](int look) {
        MessageBuilder b = MessageBuilder().u8(100).u8(2).u8(look);
        if (look != 0)
            b.u8(0).u8(0).u8(0).u8(0);
        else
            b.u16(0);
        return b.u8(0).u8(215).u16(220).u8(0).u8(0);
    };
    const auto body = [&front](int look) { return front(look).u8(0); };
    const auto unknown = [&](uint32_t removeId, uint32_t id, std::string_view name, int look = 1) {
        return onASquare(MessageBuilder().u16(0x61).u32(removeId).u32(id).str(name).add(body(look)));
    };
    const auto kindOf = [](uint32_t id) -> std::string {
        const CreaturePtr c = g_map.getCreatureById(id);
        return !c ? "none" : c->isNpc() ? "npc" : c->isMonster() ? "monster" : c->isPlayer() ? "player" : "creature";
    };

    // Below 910 the id decides the kind. Each new creature gets "onCreate".
    recordCallbacks("Creature", { "onCreate" });
    for (const auto& [id, kind] : { std::pair<uint32_t, const char*>{ 0x10000000, "player" }, { 0x3FFFFFFF, "player" },
                                    { 0x40000000, "monster" }, { 0x7FFFFFFF, "monster" }, { 0x80000000, "npc" },
                                    { 0x0FFFFFFF, "npc" } }) {
        expectConsumed(unknown(0, id, "x"));
        EXPECT_EQ(kindOf(id), kind) << std::hex << id;
        EXPECT_EQ(takeLog(), "onCreate") << std::hex << id;
    }

    // The same id to remove and to add updates the known object; another id to remove takes that
    // creature off the map first.
    const CreaturePtr first = g_map.getCreatureById(0x40000000);
    expectConsumed(unknown(0x40000000, 0x40000000, "y"));
    EXPECT_EQ(g_map.getCreatureById(0x40000000), first);
    EXPECT_EQ(first->getName(), "y");
    EXPECT_EQ(takeLog(), "") << "a reused creature is not created again";
    expectConsumed(unknown(Rat, 0x40000010, "z"));
    EXPECT_EQ(kindOf(Rat), "none");

    // The local player, still without an id, is found by its name in a player record and known from then on.
    m_player->setName("hero");
    ASSERT_FALSE(m_player->isKnown());
    expectConsumed(unknown(0, 0x10000077, "hero"));
    EXPECT_EQ(g_map.getCreatureById(0x10000077), m_player);
    EXPECT_EQ(m_player->getId(), 0x10000077u);
    EXPECT_TRUE(m_player->isKnown());
    EXPECT_EQ(takeLog(), "onCreate") << "only the creature 0x40000010 above is new";
    // Once it has an id, another player of the same name is someone else.
    expectConsumed(unknown(0, 0x10000078, "hero"));
    EXPECT_EQ(kindOf(0x10000078), "player");
    EXPECT_NE(g_map.getCreatureById(0x10000078), m_player);
    EXPECT_EQ(m_player->getId(), 0x10000077u);

    // A turn record turns the known creature (here through the transform message that carries it).
    expectConsumed(MessageBuilder().u8(0x6B).pos(102, 100, 7).u8(0).u16(0x63).u32(0x40000000).u8(3));
    EXPECT_EQ(first->getDirection(), Zel::West);

    // Look type 0 with item look 0 is the invisible outfit.
    expectConsumed(unknown(0, 0x40000020, "ghost", 0));
    const Outfit ghost = g_map.getCreatureById(0x40000020)->getOutfit();
    EXPECT_EQ(ghost.getCategory(), ThingCategoryEffect);
    EXPECT_EQ(ghost.getAuxId(), 13);

    // Attached effects of a record are temporary: the next record replaces them; a repeated id is attached twice.
    use(860, { Zel::GameCreatureAttachedEffects });
    const auto effects = MessageBuilder().u16(0x62).u32(Rat).add(body(1)).u8(2).u16(77).u16(77);
    expectConsumed(onASquare(effects));
    EXPECT_EQ(m_rat->getAttachedEffects().size(), 2u);
    expectConsumed(onASquare(effects));
    EXPECT_EQ(m_rat->getAttachedEffects().size(), 2u);

    // From 910 the head carries the type; with feature 41 the body repeats it and carries the square
    // mark (and a u16 below 1281) before the unpassable byte.
    use(910, { Zel::GameCreatureTypeAndMark });
    const auto typed = [&](uint32_t id, int type, int mark) {
        return onASquare(MessageBuilder().u16(0x61).u32(0).u32(id).u8(type).str("t").add(front(1)).u8(type).u8(mark).u16(0).u8(0));
    };
    g_game.setCanReportBugs(false);
    clearLines();
    feed(typed(0x40000030, 6, 255).add(sentinel()));
    EXPECT_TRUE(g_game.canReportBugs()) << "an invalid type is read to the record's end";
    EXPECT_TRUE(logged("ProtocolGame::getCreature: creature type is invalid"));
    EXPECT_EQ(kindOf(0x40000030), "none");
    struct Mark
    {
        int type, mark;
        bool shown;
        Color color;
    };
    // From 953 the turn record ends with the unpassable byte.
    use(953);
    expectConsumed(onASquare(MessageBuilder().u16(0x61).u32(0x40000000).u32(0x40000000).u8(1).str("y").add(body(1))));
    expectConsumed(MessageBuilder().u8(0x6B).u16(0xFFFF).u32(0x40000000).u16(0x63).u32(0x40000000).u8(1).u8(1));
    const CreaturePtr turned = g_map.getCreatureById(0x40000000);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->getDirection(), Zel::East);
    EXPECT_FALSE(turned->isPassable());
    use(910, { Zel::GameCreatureTypeAndMark });
    uint32_t id = 0x40000040;
    for (const Mark& m : { Mark{ 3, 255, false, Color::alpha }, Mark{ 4, 0, true, Color::alpha }, Mark{ 5, 215, true, Color::white },
                           Mark{ 5, 216, true, Color::alpha } }) {
        SCOPED_TRACE(m.mark);
        expectConsumed(typed(++id, m.type, m.mark));
        ASSERT_EQ(kindOf(id), "monster") << "type " << m.type;
        const CreaturePtr c = g_map.getCreatureById(id);
        EXPECT_EQ(c->isStaticSquareVisible(), m.shown);
        if (m.shown) {
            EXPECT_EQ(c->getStaticSquareColor(), m.color);
        }
    }

    // From 1281 a summon (type 3) carries its master's id in the head and again in the body; the
    // body's decides: the local player's summon is type 3, anyone else's type 4. Without feature
    // 41 the body carries no type (the creature keeps its own), and the master id is 0.
    struct Summon
    {
        bool feature41;
        uint32_t headMaster, bodyMaster;
        int type;
        uint32_t master;
    };
    for (const Summon& s : { Summon{ true, 0x10000077, 0x10000099, 4, 0x10000099 }, Summon{ true, 0x10000099, 0x10000077, 3, 0x10000077 },
                             Summon{ false, 0x10000077, 0, -1, 0 } }) {
        SCOPED_TRACE(s.type);
        use(1281, s.feature41 ? std::vector{ Zel::GameCreatureTypeAndMark } : std::vector<Zel::GameFeature>{});
        m_player->setId(0x10000077);
        // Health, direction, outfit 1 and its colours, light, speed, no icons, skull, shield; after
        // the type the square mark, the byte of 1281 and the unpassable byte.
        MessageBuilder record = MessageBuilder().u16(0x61).u32(0).u32(++id).u8(3).u32(s.headMaster).str("s");
        record.u8(100).u8(2).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0).u8(215).u16(220).u8(0).u8(0).u8(0);
        if (s.feature41)
            record.u8(3).u32(s.bodyMaster).u8(255);
        else
            record.u8(0); // the vocation of a type-0 body
        expectConsumed(onASquare(record.u8(0).u8(0)));
        const CreaturePtr summon = g_map.getCreatureById(id);
        ASSERT_TRUE(summon);
        EXPECT_EQ(summon->getType(), s.type < 0 ? std::make_shared<Monster>()->getType() : s.type);
        EXPECT_EQ(summon->getMasterId(), s.master);
    }
}

TEST_F(UpdatesTest, PaperdollsAttachOnceAndMissingCreaturesPrintTheirId)
{
    const auto attach = MessageBuilder().u8(0x3C).u32(Rat).u16(7).u8(255).u8(0).u8(0).u8(0).u8(0).u8(0).str("");
    feed(attach);
    feed(attach);
    EXPECT_EQ(m_rat->getPaperdolls().size(), 1u) << "a paperdoll the creature wears is not attached again";
    feed(MessageBuilder().u8(0x3D).u32(Rat).u8(0).u16(7));
    EXPECT_TRUE(m_rat->getPaperdolls().empty());
    // A part's colour wins over the colour of all parts.
    feed(MessageBuilder().u8(0x3C).u32(Rat).u16(7).u8(255).u8(5).u8(9).u8(0).u8(0).u8(0).str(""));
    ASSERT_EQ(m_rat->getPaperdolls().size(), 1u);
    EXPECT_EQ(m_rat->getPaperdolls().front()->getHeadColor(), 9);
    EXPECT_EQ(m_rat->getPaperdolls().front()->getBodyColor(), 5);

    clearLines();
    feed(MessageBuilder().u8(0x3D).u32(0x40000099).u8(0).u16(7));
    EXPECT_TRUE(logged("could not get creature with id 1073741977"));
}

// What the session keeps of server events: VIP records (a later add replaces, a state change of an
// unknown id makes one), the inventory position of an equipped item, and the outfit previews.
TEST_F(UpdatesTest, SessionKeepsVipsInventoryAndOutfitPreviews)
{
    lua("vips = {} g_game.onVipStateChange = function(id, status, groups) vips[#vips + 1] = id .. ':' .. status .. ':' .. #groups end "
        "return 0");
    g_game.processVipAdd(9, "Ann", 1, "a", 2, true, { 3, 4 });
    g_game.processVipAdd(9, "Bob", 0, "", 0, false, { 5 });
    EXPECT_EQ(g_game.getVips().at(9).name, "Bob");
    g_game.processVipStateChange(9, 2);
    g_game.processVipStateChange(11, 1);
    ASSERT_EQ(g_game.getVips().count(11), 1u);
    EXPECT_EQ(g_game.getVips().at(11).status, 1u);
    EXPECT_EQ(g_game.getVips().at(11).name, "");
    EXPECT_EQ(lua("return table.concat(vips, ',')"), "9:2:1,11:1:0");

    expectConsumed(MessageBuilder().u8(0x78).u8(3).u16(104));
    const ItemPtr equipped = m_player->getInventoryItem(3);
    ASSERT_TRUE(equipped);
    EXPECT_EQ(equipped->getPosition(), Position(65535, 3, 0));
    expectConsumed(MessageBuilder().u8(0x79).u8(3));
    EXPECT_FALSE(m_player->getInventoryItem(3)) << "a removal empties the slot";

    // The preview faces south and shows copies of the player's effects; the mount preview, only
    // with feature 12, wears the mount and faces south too. The lists follow in their order.
    setGlobal("player", std::static_pointer_cast<Creature>(m_player));
    lua("preview = '' g_game.onOpenOutfitWindow = function(c, outfits, mount, mounts, familiars, wings, auras, effects, shaders) "
        "mountPreview = mount "
        "preview = c:getDirection() .. ':' .. #c:getAttachedEffects() .. ':' .. "
        "tostring(c:getAttachedEffects()[1] == player:getAttachedEffects()[1]) .. ':' .. "
        "(mount and mount:getOutfit().type or 'none') .. ':' .. mounts[1][2] .. familiars[1][2] .. wings[1][2] .. "
        "auras[1][2] .. effects[1][2] .. shaders[1][2] end return 0");
    m_player->attachEffect(g_attachedEffects.getById(77));
    Outfit outfit;
    outfit.setCategory(ThingCategoryCreature);
    outfit.setId(1);
    outfit.setMount(2);
    const auto open = [&] {
        g_game.processOpenOutfitWindow(outfit, {}, { { 2, "m", 0 } }, { { 3, "f" } }, { { 4, "w" } }, { { 5, "a" } },
                                       { { 6, "e" } }, { { 7, "s" } });
    };
    open();
    EXPECT_EQ(lua("return preview"), "2:1:false:none:mfwaes");
    g_game.enableFeature(Zel::GameMounts);
    open();
    EXPECT_EQ(lua("return preview"), "2:1:false:2:mfwaes");
    g_lua.getGlobal("mountPreview");
    const CreaturePtr mount = g_lua.castValue<CreaturePtr>(-1);
    g_lua.pop();
    ASSERT_TRUE(mount);
    EXPECT_EQ(mount->getPatternX(), Zel::South) << "drawn facing south";
}

TEST_F(UpdatesTest, OutfitWindowRanges)
{
    lua("got = '' g_game.onOpenOutfitWindow = function(current, outfits) "
        "got = #outfits .. ':' .. outfits[1][1] .. '-' .. outfits[#outfits][1] end return 0");
    feed(MessageBuilder().u8(0xC8).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0));
    EXPECT_EQ(lua("return got"), "1:0-0");
    use(860, { Zel::GameLookTypeU16 });
    expectConsumed(MessageBuilder().u8(0xC8).u16(1).u8(0).u8(0).u8(0).u8(0).u16(65533).u16(65535));
    EXPECT_EQ(lua("return got"), "3:65533-65535") << "a range ending at 65535 ends after it";
}

TEST_F(UpdatesTest, ChatMessagesHandOnWhatTheyRead)
{
    lua(R"(
        got = {}
        local function add(...) local t = {} for i = 1, select('#', ...) do t[#t + 1] = tostring(select(i, ...)) end got[#got + 1] = table.concat(t, ' ') end
        g_game.onTalk = function(name, level, mode, text, channel, pos) add('talk', name, mode, text, channel, pos == nil and 'nopos' or 'pos') end
        g_game.onVipStateChange = function(id, status) add('vip', id, status) end
        g_game.onEditList = function(id, kind, text) add('list', id, kind, text) end
        g_game.onModalDialog = function(id, title, msg, buttons, enter, escape) add('dialog', enter, escape, buttons[1][1], buttons[1][2]) end
        g_game.onQuestLine = function(quest, missions) add('quest', quest, missions[1][1], missions[1][3]) end
        g_game.onNpcChatWindow = function(data)
            local b = data.buttons
            add('npc', data.npcIds[2], #b, b[1].id, b[1].text, b[2].id, b[2].text)
        end
        g_game.onNpcChatWindowClose = function() add('npcclose') end
        g_game.onPlayerHelpersUpdate = function(helpers) add('helpers', helpers) end
        return 0)");
    // 860: server byte 7 is channel talk (mode 7): a channel id and no position.
    feed(MessageBuilder().u8(0xAA).str("Rat").u8(7).u16(9).str("hi"));
    feed(MessageBuilder().u8(0xD3).u32(9));
    feed(MessageBuilder().u8(0xD4).u32(9));
    feed(MessageBuilder().u8(0x97).u8(1).u32(4).str("list"));
    feed(MessageBuilder().u8(0xFA).u32(1).str("t").str("m").u8(1).str("ok").u8(2).u8(0).u8(3).u8(4).u8(0));
    feed(MessageBuilder().u8(0x1C).u8(0).u8(2).u32(1).u32(0x80000001).u8(2).u8(7).str("trade").u8(3).str("bye"));
    feed(MessageBuilder().u8(0x1C).u8(1));
    feed(MessageBuilder().u8(0x94).u32(Rat).u16(300));
    use(971);
    feed(MessageBuilder().u8(0xFA).u32(1).str("t").str("m").u8(1).str("ok").u8(2).u8(0).u8(3).u8(4).u8(0));
    use(1199);
    feed(MessageBuilder().u8(0xF1).u16(3).u8(1).str("mission").str("desc"));
    EXPECT_EQ(lua("return table.concat(got, '|')"),
              "talk Rat 7 hi 9 nopos|vip 9 1|vip 9 0|list 4 1 list|dialog 3 4 2 ok|npc 2147483649 2 7 trade 3 bye|npcclose|helpers 300|"
              "dialog 4 3 2 ok|quest 3 mission 0");

    // A talk whose mode has no layout (860: byte 23 is mode 16) fails with the server's byte;
    // an automap subtype other than 0 fails.
    clearLines();
    use(860);
    feed(MessageBuilder().u8(0xAA).str("Rat").u8(23).str("x"));
    EXPECT_TRUE(logged("ProtocolGame::parseTalk: unknown message mode 23"));
    use(1200);
    feed(MessageBuilder().u8(0xDD).u8(2));
    EXPECT_TRUE(logged("ProtocolGame::parseAutomapFlag: unhandled cyclopedia map data subtype 2"));
}

TEST_F(UpdatesTest, TextMessageFloatingNumbers)
{
    use(1098);
    const auto texts = [] {
        g_textDispatcher.poll();
        std::string all;
        for (const auto& text : g_map.getAnimatedTexts())
            all += text->getText() + ";";
        return all;
    };
    // 1098: server byte 23 is damage dealt (mode 21), 25 heal (mode 23).
    expectConsumed(MessageBuilder().u8(0xB4).u8(23).pos(100, 100, 7).u32(0).u8(1).u32(7).u8(2).str(""));
    EXPECT_EQ(texts(), "7;") << "value A 0 adds nothing";
    expectConsumed(MessageBuilder().u8(0xB4).u8(25).pos(101, 100, 7).u32(0).u8(1).str("healed"));
    EXPECT_EQ(texts(), "7;0;") << "a single value is added also when it is 0";
    // Each value takes its own colour.
    expectConsumed(MessageBuilder().u8(0xB4).u8(23).pos(102, 100, 7).u32(5).u8(1).u32(7).u8(2).str(""));
    ASSERT_EQ(texts(), "7;0;5;7;");
    const auto& added = g_map.getAnimatedTexts();
    EXPECT_EQ((*std::next(added.begin(), 2))->getColor(), Color::from8bit(1));
    EXPECT_EQ((*std::next(added.begin(), 3))->getColor(), Color::from8bit(2));
    // A second value of 0 rises as nothing, whatever its colour.
    expectConsumed(MessageBuilder().u8(0xB4).u8(23).pos(103, 100, 7).u32(9).u8(3).u32(0).u8(4).str("hit"));
    EXPECT_EQ(texts(), "7;0;5;7;9;");
}

} // namespace
