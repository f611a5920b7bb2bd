/*
 * Pins the bytes that the send methods of ProtocolGame produce, one table row to a call. The tests
 * hand their rows to check(), which sets the row's versions and features, runs the call on the
 * fixture's m_protocol and compares the captured packet and the log with the row. Some state
 * outlives a row, so order matters in places: item types are loaded before the market rows that
 * need them, and the exiva option is switched on only after the row that expects it to be off. A
 * row with an empty expected packet describes a call that must send nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "assets/proto/appearances.pb.h"
#include "protocol/messagemodes.h"
#include "support/protocolharness.h"
#include "world/outfit.h"

using testsupport::MessageBuilder;
namespace pb = vantorel::protobuf::appearances;

namespace {

// Holds the row format and the loop that runs it, on top of the capture of packets and log lines
// that the base fixture provides. A new case normally needs only a new row. A case that depends on
// other global state, such as loaded item types or the exiva option, sets that state in the test
// body before it calls check().
class ClientPacketTest : public testsupport::ProtocolTest
{
protected:
    // One call and everything it may leave behind. The members are filled by position, so a new
    // member belongs at the end, or every table has to change. Rows that stop after the expected
    // packet get the defaults of the last two members, which means that the call must not log
    // anything.
    struct Row
    {
        const char* name;
        // Used twice by check(), for the client version and for the protocol version, so a row
        // cannot set the two apart. Cases that differ by version come in pairs on both sides of
        // the boundary, such as 1331 and 1332 for quick loot.
        uint16_t version;
        // An initializer_list does not own its elements. The arrays behind it live until the full
        // expression with the check() call ends, which is long enough for the loop. A Row copied
        // and kept beyond that call would refer to a dead array.
        std::initializer_list<Zel::GameFeature> features;
        // A std::function rather than a plain function pointer, because some rows capture data
        // from the test body, such as the outfit by value or the long id list by reference.
        std::function<void(ProtocolGame&)> send;
        // Nonempty expectations start from op(), so they hold at least the opcode byte and cannot
        // be mistaken for the empty builder that {} creates. The builder is compared as a whole,
        // so an extra trailing byte fails a row just as a wrong one does.
        MessageBuilder expected; // empty: nothing may be sent
        // Part of a line that the call must log, searched for as a substring in all captured
        // lines. Null is the stricter case: then no line at all may appear. With a text set, other
        // lines beside the matching one are tolerated.
        const char* logged = nullptr;
        // The logged line is a traced error (with the stack appended), not a plain one.
        bool traced = false;
    };

    void SetUp() override
    {
        ProtocolTest::SetUp();
        // Set after the base fixture has run, so it applies on top of whatever that sets up. The
        // highest version used by a row is also 1523, in the channel talk case, so a row for a
        // newer version has to raise this value too.
        g_gameConfig.setLastSupportedVersion(1523);
    }

    // Each row at its client and protocol version with exactly its features.
    void check(std::initializer_list<Row> rows)
    {
        // Traced errors carry this stack, so that a row tells them from plain ones.
        struct TracedMark
        {
            TracedMark()
            {
                // The provider ignores its arguments and returns a fixed text, which makes the
                // stack part of a traced error predictable. Without it check() would have no known
                // text by which to tell a traced line from a plain one.
                g_logger.setNativeTracebackProvider([](std::string_view, int, int) { return std::string(Stack); });
            }
            // Done in a destructor because a failing ASSERT leaves check() early. The provider is
            // then still removed, and the marker text does not show up in lines logged by later
            // tests.
            ~TracedMark() { g_logger.setNativeTracebackProvider(nullptr); }
        } const mark;
        // The rows run in order on the same protocol object and the same globals, so whatever
        // check() does not reset carries over to the next row. A failed ASSERT returns from
        // check() and skips the remaining rows, while a failed EXPECT lets the loop go on. The
        // test body that called check() continues in both cases.
        for (const Row& row : rows) {
            // Adds the row's name to any failure inside this iteration. The assertions stand in
            // one shared loop, so their own position would not tell which row failed.
            SCOPED_TRACE(row.name);
            useVersion(row.version, row.features);
            g_game.setProtocolVersion(row.version);
            // The packets and the log are cleared only after the version and the features are set.
            // Whatever that setup sends or logs is thereby dropped, and the checks below see the
            // effect of the row's own call alone.
            m_protocol->m_sent.clear();
            clearLines();
            row.send(*m_protocol);
            // Refusal is tested by the absence of a packet. The check does not abort, so the log
            // expectation of the same row is still tested afterwards. This matters for refusals
            // that must also log, such as task board option 17.
            if (row.expected.size() == 0) {
                EXPECT_TRUE(sent().empty()) << "a refused call sent a packet";
            } else {
                // Has to be fatal, since front() on an empty container is undefined. Requiring
                // exactly one entry also catches a call that splits its data over two packets or
                // sends the same packet twice.
                ASSERT_EQ(sent().size(), 1u);
                // Both sides are turned into hex text first, so a mismatch prints readable byte
                // pairs instead of raw binary. Two different byte strings cannot give the same
                // text, because each byte takes exactly two digits and a space.
                EXPECT_EQ(hex(sent().front()), hex(row.expected.bytes()));
            }
            if (row.logged) {
                const auto& all = lines();
                // Finds the first line that contains the text. The traced flag is then tested on
                // that line only, so the text should be specific enough not to match an unrelated
                // earlier line.
                const auto line
                    = std::find_if(all.begin(), all.end(), [&](const std::string& l) { return l.find(row.logged) != std::string::npos; });
                // Fatal, because the next check dereferences the iterator, which must not be the
                // end iterator.
                ASSERT_NE(line, all.end()) << row.logged;
                // Compares two booleans, so it works in both directions: a traced error must carry
                // the marker, and a plain error must not. A call that switched from one kind of
                // logging to the other would fail here although its text stayed the same.
                EXPECT_EQ(line->find(Stack) != std::string::npos, row.traced) << *line;
            } else {
                // The streamed front() is evaluated only when the check fails, that is, when there
                // is at least one line. An empty log therefore does not lead to a read from an
                // empty container.
                EXPECT_TRUE(lines().empty()) << lines().front();
            }
        }
    }

    static std::string hex(const std::string& bytes)
    {
        std::string text;
        // The cast is needed because char may be signed, and a byte such as 0xF5 would then be a
        // negative number instead of two hex digits. The width of two keeps small values aligned:
        // the bytes 0x8A 0x02 become "8A 02 " with a trailing space.
        for (const char c : bytes)
            text += fmt::format("{:02X} ", static_cast<uint8_t>(c));
        return text;
    }

    // Returns the builder by value, so every row extends its own packet. The further calls in a
    // row append in the order written, which makes the chain read like the layout of the packet.
    static MessageBuilder op(int opcode) { return MessageBuilder().u8(opcode); }

    // Used both as the text that the provider returns and as the text that check() looks for, so
    // the two cannot drift apart. It must not occur in an ordinary log line, or a plain error
    // would count as traced.
    static constexpr const char* Stack = "\n(native stack)";
};

// The rows write these coordinates out as numbers in their expected packets, so changing a
// position here means changing those rows. The two positions differ in x by one, which is enough
// to expose a call that swaps source and target.
const Position From(100, 200, 7);
const Position To(101, 200, 7);

// Arguments are chosen to betray a mistake in layout: most neighbouring fields have different
// values, and counts such as 300 do not fit into a byte. A swapped field, a wrong width or a
// missing field then changes the bytes. Several rows also pass arguments that the packet must
// leave out, such as the stash count 50 with action 1.
TEST_F(ClientPacketTest, ItemContainerInspectionStashAndQuickLoot)
{
    using F = Zel::GameFeature;
    // Where a count has only one byte, 300 is 0x012C and just the low byte 0x2C, or 44, is sent;
    // with GameItemCountU16 the full 300 goes out. The quick-loot container rows pass the same
    // arguments with every action: 0 and 4 send the 9 and the item, 1, 5 and 6 only the 9, action
    // 3 a single byte 1, and action 7 nothing after the action. Inspection kinds 0 and 2 are
    // refused without a log line, as are browse field and seek without their feature.
    check({
        { "move, count cut to a byte", 860, {}, [](ProtocolGame& p) { p.sendMove(From, 3031, 1, To, 300); },
          op(0x78).pos(100, 200, 7).u16(3031).u8(1).pos(101, 200, 7).u8(44) },
        { "move, u16 count", 860, { F::GameItemCountU16 }, [](ProtocolGame& p) { p.sendMove(From, 3031, 1, To, 300); },
          op(0x78).pos(100, 200, 7).u16(3031).u8(1).pos(101, 200, 7).u16(300) },
        { "equip with tier", 1300, {}, [](ProtocolGame& p) { p.sendEquipItemWithTier(3031, 2); }, op(0x77).u16(3031).u8(2) },
        { "equip with count", 1300, {}, [](ProtocolGame& p) { p.sendEquipItemWithCountOrSubType(3031, 300); },
          op(0x77).u16(3031).u8(44) },
        { "equip with count, u16 with feature 104", 1300, { F::GameItemCountU16 },
          [](ProtocolGame& p) { p.sendEquipItemWithCountOrSubType(3031, 300); }, op(0x77).u16(3031).u16(300) },
        { "use", 860, {}, [](ProtocolGame& p) { p.sendUseItem(From, 3031, 2, 5); }, op(0x82).pos(100, 200, 7).u16(3031).u8(2).u8(5) },
        { "use with", 860, {}, [](ProtocolGame& p) { p.sendUseItemWith(From, 3031, 2, To, 99, 1); },
          op(0x83).pos(100, 200, 7).u16(3031).u8(2).pos(101, 200, 7).u16(99).u8(1) },
        { "use on creature", 860, {}, [](ProtocolGame& p) { p.sendUseOnCreature(From, 3031, 2, 0x10000001); },
          op(0x84).pos(100, 200, 7).u16(3031).u8(2).u32(0x10000001) },
        { "rotate", 860, {}, [](ProtocolGame& p) { p.sendRotateItem(From, 3031, 2); }, op(0x85).pos(100, 200, 7).u16(3031).u8(2) },
        { "wrap", 860, {}, [](ProtocolGame& p) { p.sendOnWrapItem(From, 3031, 2); }, op(0x8B).pos(100, 200, 7).u16(3031).u8(2) },
        { "close and up", 860, {}, [](ProtocolGame& p) { p.sendCloseContainer(3); }, op(0x87).u8(3) },
        { "up", 860, {}, [](ProtocolGame& p) { p.sendUpContainer(3); }, op(0x88).u8(3) },
        { "edit text", 860, {}, [](ProtocolGame& p) { p.sendEditText(7, "abc"); }, op(0x89).u32(7).str("abc") },
        { "edit list: door byte before the id", 860, {}, [](ProtocolGame& p) { p.sendEditList(7, 2, "abc"); },
          op(0x8A).u8(2).u32(7).str("abc") },
        { "look", 860, {}, [](ProtocolGame& p) { p.sendLook(From, 99, 1); }, op(0x8C).pos(100, 200, 7).u16(99).u8(1) },
        { "look at a creature", 1100, {}, [](ProtocolGame& p) { p.sendLookCreature(5); }, op(0x8D).u32(5) },
        { "item info: subtype first", 860, {}, [](ProtocolGame& p) { p.sendRequestItemInfo(3031, 5, 1); },
          op(0xF3).u8(5).u16(3031).u8(1) },
        { "inspection of a map object", 1300, {}, [](ProtocolGame& p) { p.sendInspectionNormalObject(From); },
          op(0xCD).u8(0).pos(100, 200, 7) },
        { "inspection kind 3", 1300, {}, [](ProtocolGame& p) { p.sendInspectionObject(Zel::InspectionCyclopedia, 3031, 4); },
          op(0xCD).u8(3).u16(3031).u8(4) },
        { "inspection kind 1", 1300, {}, [](ProtocolGame& p) { p.sendInspectionObject(Zel::InspectionNpcTrade, 3031, 4); },
          op(0xCD).u8(1).u16(3031).u8(4) },
        { "inspection kind 4", 1300, {}, [](ProtocolGame& p) { p.sendInspectionObject(Zel::InspectionProficiency, 3031, 4); },
          op(0xCD).u8(4).u16(3031).u8(4) },
        { "inspection kind 0 refused", 1300, {}, [](ProtocolGame& p) { p.sendInspectionObject(Zel::InspectionNormalObject, 3031, 4); }, {} },
        { "inspection kind 2 refused", 1300, {}, [](ProtocolGame& p) { p.sendInspectionObject(Zel::InspectionPlayerTrade, 3031, 4); }, {} },
        { "inspect a character", 1300, {}, [](ProtocolGame& p) { p.sendInspectCharacter(7, 2); }, op(0xCE).u8(2).u32(7) },
        { "stash stow, action 1 without count", 1300, {}, [](ProtocolGame& p) { p.sendStashStow(From, 3031, 50, 1, 1); },
          op(0x28).u8(1).pos(100, 200, 7).u16(3031).u8(1) },
        { "stash stow, action 0 with count", 1300, {}, [](ProtocolGame& p) { p.sendStashStow(From, 3031, 50, 1, 0); },
          op(0x28).u8(0).pos(100, 200, 7).u16(3031).u8(1).u32(50) },
        { "stash withdraw", 1300, {}, [](ProtocolGame& p) { p.sendStashWithdraw(3031, 70000, 2); },
          op(0x28).u8(3).u16(3031).u32(70000).u8(2) },
        { "quick loot variant 2 at 1332", 1332, {}, [](ProtocolGame& p) { p.sendQuickLoot(2, From, 3031, 1); },
          op(0x8F).u8(2).pos(100, 200, 7) },
        { "quick loot variant 2 at 1331", 1331, {}, [](ProtocolGame& p) { p.sendQuickLoot(2, From, 3031, 1); }, op(0x8F).pos(100, 200, 7) },
        { "quick loot variant 1", 1332, {}, [](ProtocolGame& p) { p.sendQuickLoot(1, From, 3031, 1); },
          op(0x8F).u8(1).pos(100, 200, 7).u16(3031).u8(1) },
        { "quick-loot container, action 0", 1300, {}, [](ProtocolGame& p) { p.openContainerQuickLoot(0, 9, From, 3031, 1, true); },
          op(0x90).u8(0).u8(9).pos(100, 200, 7).u16(3031).u8(1) },
        { "quick-loot container, action 5", 1300, {}, [](ProtocolGame& p) { p.openContainerQuickLoot(5, 9, From, 3031, 1, true); },
          op(0x90).u8(5).u8(9) },
        { "quick-loot container, action 4", 1300, {}, [](ProtocolGame& p) { p.openContainerQuickLoot(4, 9, From, 3031, 1, true); },
          op(0x90).u8(4).u8(9).pos(100, 200, 7).u16(3031).u8(1) },
        { "quick-loot container, action 1", 1300, {}, [](ProtocolGame& p) { p.openContainerQuickLoot(1, 9, From, 3031, 1, true); },
          op(0x90).u8(1).u8(9) },
        { "quick-loot container, action 6", 1300, {}, [](ProtocolGame& p) { p.openContainerQuickLoot(6, 9, From, 3031, 1, true); },
          op(0x90).u8(6).u8(9) },
        { "quick-loot container, action 3", 1300, {}, [](ProtocolGame& p) { p.openContainerQuickLoot(3, 9, From, 3031, 1, true); },
          op(0x90).u8(3).u8(1) },
        { "quick-loot container, action 7", 1300, {}, [](ProtocolGame& p) { p.openContainerQuickLoot(7, 9, From, 3031, 1, true); },
          op(0x90).u8(7) },
        { "quick-loot list: count as given", 1300, {}, [](ProtocolGame& p) { p.requestQuickLootBlackWhiteList(1, 5, { 10, 20 }); },
          op(0x91).u8(1).u16(5).u16(10).u16(20) },
        { "refresh container", 860, {}, [](ProtocolGame& p) { p.sendRefreshContainer(2); }, op(0xCA).u8(2) },
        { "browse field without 58", 1000, {}, [](ProtocolGame& p) { p.sendBrowseField(From); }, {} },
        { "browse field", 1000, { F::GameBrowseFieldPacket }, [](ProtocolGame& p) { p.sendBrowseField(From); }, op(0xCB).pos(100, 200, 7) },
        { "seek without 40", 1000, {}, [](ProtocolGame& p) { p.sendSeekInContainer(1, 36); }, {} },
        { "seek", 1000, { F::GameContainerPages }, [](ProtocolGame& p) { p.sendSeekInContainer(1, 36); }, op(0xCC).u8(1).u16(36) },
        { "seek with 113", 1000, { F::GameContainerPages, F::GameContainerTrailingBytes },
          [](ProtocolGame& p) { p.sendSeekInContainer(1, 36); }, op(0xCC).u8(1).u16(36).u8(0) },
    });
}

// Covers two ways in which a layout depends on something other than the arguments. Features widen
// the trade amounts or add the store details, and versions change the market and history packets.
// The tier byte is left to the next test, because it needs loaded item types.
TEST_F(ClientPacketTest, TradeMarketStoreAndCoins)
{
    using F = Zel::GameFeature;
    // The history rows show why both sides of a version boundary are tested: at 1096 page 2 and
    // count 20 go out as u16 and u32, at 1097 as u32 and u8, so the packet shrinks from 7 bytes to
    // 6. In the store purchase rows the offer type decides how many of the remaining arguments
    // follow: type 5 sends all three, type 3 the first two, types 1, 2 and 4 the first, and types
    // 0 and 6 none. Calls sharing opcode 0xFB are told apart by their second byte, 0 to 5.
    check({
        { "inspect NPC trade, byte count", 860, {}, [](ProtocolGame& p) { p.sendInspectNpcTrade(3031, 300); }, op(0x79).u16(3031).u8(44) },
        { "inspect NPC trade, u16 count", 860, { F::GameItemCountU16 }, [](ProtocolGame& p) { p.sendInspectNpcTrade(3031, 300); },
          op(0x79).u16(3031).u16(300) },
        { "buy, amount cut", 860, {}, [](ProtocolGame& p) { p.sendBuyItem(3031, 1, 300, true, false); },
          op(0x7A).u16(3031).u8(1).u8(0x2C).u8(1).u8(0) },
        { "buy, u16 amount", 860, { F::GameNpcTradeCountU16 }, [](ProtocolGame& p) { p.sendBuyItem(3031, 1, 300, true, false); },
          op(0x7A).u16(3031).u8(1).u16(300).u8(1).u8(0) },
        { "sell", 860, { F::GameNpcTradeCountU16 }, [](ProtocolGame& p) { p.sendSellItem(3031, 2, 300, true); },
          op(0x7B).u16(3031).u8(2).u16(300).u8(1) },
        { "close NPC trade", 860, {}, [](ProtocolGame& p) { p.sendCloseNpcTrade(); }, op(0x7C) },
        { "request trade", 860, {}, [](ProtocolGame& p) { p.sendRequestTrade(From, 3031, 1, 9); },
          op(0x7D).pos(100, 200, 7).u16(3031).u8(1).u32(9) },
        { "inspect trade", 860, {}, [](ProtocolGame& p) { p.sendInspectTrade(true, 4); }, op(0x7E).u8(1).u8(4) },
        { "accept and reject", 860, {}, [](ProtocolGame& p) { p.sendAcceptTrade(); }, op(0x7F) },
        { "reject", 860, {}, [](ProtocolGame& p) { p.sendRejectTrade(); }, op(0x80) },
        { "browse without item at 1251", 1251, {}, [](ProtocolGame& p) { p.sendMarketBrowse(3, 0, 1); }, op(0xF5).u8(3) },
        { "browse at 1250: the browse id", 1250, {}, [](ProtocolGame& p) { p.sendMarketBrowse(3, 0, 1); }, op(0xF5).u16(0) },
        { "cancel offer", 1100, {}, [](ProtocolGame& p) { p.sendMarketCancelOffer(0x01020304, 7); }, op(0xF7).u32(0x01020304).u16(7) },
        { "accept offer", 1100, {}, [](ProtocolGame& p) { p.sendMarketAcceptOffer(0x01020304, 7, 2); },
          op(0xF8).u32(0x01020304).u16(7).u16(2) },
        { "leave market", 1100, {}, [](ProtocolGame& p) { p.sendMarketLeave(); }, op(0xF4) },
        { "open store without 75", 1100, {}, [](ProtocolGame& p) { p.sendOpenStore(2, "x"); }, op(0xFA) },
        { "open store", 1100, { F::GameStoreOpenDetails }, [](ProtocolGame& p) { p.sendOpenStore(2, "x"); }, op(0xFA).u8(2).str("x") },
        { "store home", 1100, {}, [](ProtocolGame& p) { p.sendRequestStoreHome(); }, op(0xFB).u8(0) },
        { "premium boost", 1100, {}, [](ProtocolGame& p) { p.sendRequestStorePremiumBoost(); }, op(0xFB).u8(1).u8(1) },
        { "store offers", 1100, {}, [](ProtocolGame& p) { p.sendRequestStoreOffers("c", "s", 1, 2); },
          op(0xFB).u8(2).str("c").str("s").u8(1).u8(2) },
        { "useful things", 1100, {}, [](ProtocolGame& p) { p.sendRequestUsefulThings(9); }, op(0xFB).u8(3).u8(9) },
        { "offer by id", 1100, {}, [](ProtocolGame& p) { p.sendRequestStoreOfferById(77, 1, 2); }, op(0xFB).u8(4).u32(77).u8(1).u8(2) },
        { "store search", 1100, {}, [](ProtocolGame& p) { p.sendRequestStoreSearch("q", 1, 2); }, op(0xFB).u8(5).str("q").u8(1).u8(2) },
        { "buy offer type 5", 1100, {}, [](ProtocolGame& p) { p.sendBuyStoreOffer(10, 5, "a", 1, "b"); },
          op(0xFC).u32(10).u8(5).str("a").u8(1).str("b") },
        { "buy offer type 3", 1100, {}, [](ProtocolGame& p) { p.sendBuyStoreOffer(10, 3, "a", 1, "b"); },
          op(0xFC).u32(10).u8(3).str("a").u8(1) },
        { "buy offer type 2", 1100, {}, [](ProtocolGame& p) { p.sendBuyStoreOffer(10, 2, "a", 1, "b"); }, op(0xFC).u32(10).u8(2).str("a") },
        { "buy offer type 1", 1100, {}, [](ProtocolGame& p) { p.sendBuyStoreOffer(10, 1, "a", 1, "b"); }, op(0xFC).u32(10).u8(1).str("a") },
        { "buy offer type 4", 1100, {}, [](ProtocolGame& p) { p.sendBuyStoreOffer(10, 4, "a", 1, "b"); }, op(0xFC).u32(10).u8(4).str("a") },
        { "buy offer type 0", 1100, {}, [](ProtocolGame& p) { p.sendBuyStoreOffer(10, 0, "a", 1, "b"); }, op(0xFC).u32(10).u8(0) },
        { "buy offer type 6", 1100, {}, [](ProtocolGame& p) { p.sendBuyStoreOffer(10, 6, "a", 1, "b"); }, op(0xFC).u32(10).u8(6) },
        { "open history", 1100, {}, [](ProtocolGame& p) { p.sendOpenTransactionHistory(20); }, op(0xFD).u8(20) },
        { "history at 1096", 1096, {}, [](ProtocolGame& p) { p.sendRequestTransactionHistory(2, 20); }, op(0xFE).u16(2).u32(20) },
        { "history at 1097", 1097, {}, [](ProtocolGame& p) { p.sendRequestTransactionHistory(2, 20); }, op(0xFE).u32(2).u8(0x14) },
        { "transfer coins: u32 amount", 1100, {}, [](ProtocolGame& p) { p.sendTransferCoins("abc", 250); }, op(0xEF).str("abc").u32(250) },
    });
}

// The tier byte of the market follows the item type's classification.
TEST_F(ClientPacketTest, MarketTierFollowsTheClassification)
{
    // The version is set here once by hand, because the item types are loaded before check() runs.
    // check() sets the version again for every row, even to 1100 for one of them, so the table
    // also relies on the loaded types surviving a version change.
    useVersion(1300);
    g_game.setProtocolVersion(1300);
    pb::Appearances set;
    for (const uint32_t id : { 100u, 101u }) {
        auto& appearance = *set.add_object();
        appearance.set_id(id);
        appearance.add_frame_group()->mutable_sprite_info()->add_sprite_id(1);
        // Item 101 gets a classification and item 100 does not; otherwise the two are built alike.
        // Any difference between their packets, apart from the id, therefore comes from the
        // classification.
        if (id == 101)
            appearance.mutable_flags()->mutable_upgradeclassification()->set_upgrade_classification(1);
    }
    // The catalog names the appearance file, so the name given here and the name of the file
    // written next have to match. All three files must exist before the load below.
    write("assets/catalog-content.json", testsupport::assets::buildCatalog({ { "appearances", "appearances.dat" } }));
    write("assets/appearances.dat", testsupport::assets::serialize(set));
    write("assets/assets.json.sha256", std::string(64, 'a'));
    // Fatal, since without the loaded types the rows would compare packets for unknown items, and
    // their failures would hide the real cause.
    ASSERT_TRUE(g_things.loadAppearances("/assets/"));
    // The tier passed is 2 throughout. Browsing with kind 3 sends it for item 101 and leaves it
    // out for item 100, while kind 1 leaves it out even for item 101. An offer for item 101 places
    // the tier between the id and the amount. For the unknown id 5000 the packet still goes out
    // without a tier, and the failed lookup must leave a plain error in the log, not a traced one.
    check({
        { "kind 3, no classification", 1300, {}, [](ProtocolGame& p) { p.sendMarketBrowse(3, 100, 2); }, op(0xF5).u8(3).u16(100) },
        { "kind 3, classification 1", 1300, {}, [](ProtocolGame& p) { p.sendMarketBrowse(3, 101, 2); },
          op(0xF5).u8(3).u16(101).u8(2) },
        { "kind 1 never carries the tier", 1300, {}, [](ProtocolGame& p) { p.sendMarketBrowse(1, 101, 2); }, op(0xF5).u8(1).u16(101) },
        { "create offer with a tier at every version", 1100, {}, [](ProtocolGame& p) { p.sendMarketCreateOffer(1, 101, 2, 5, 1000, 0); },
          op(0xF6).u8(1).u16(101).u8(2).u16(5).u64(1000).u8(0) },
        { "create offer without", 1300, {}, [](ProtocolGame& p) { p.sendMarketCreateOffer(1, 100, 2, 5, 1000, 1); },
          op(0xF6).u8(1).u16(100).u16(5).u64(1000).u8(1) },
        { "an unknown id: the registry's error, no tier", 1300, {}, [](ProtocolGame& p) { p.sendMarketCreateOffer(1, 5000, 2, 5, 1000, 1); },
          op(0xF6).u8(1).u16(5000).u16(5).u64(1000).u8(1), "Invalid thing type client id 5000" },
    });
}

TEST_F(ClientPacketTest, ChatPartyVipReportsAndQuests)
{
    using F = Zel::GameFeature;
    // Computes the mode byte that a row expects, and rebuilds the message mode map as a side
    // effect. All these calls happen while the table is being built, before check() starts, so the
    // map is left at the version of the last call. The rows depend on their own version being
    // applied again before the send. The 760 and 1523 rows use literal bytes instead, 5 and 7 for
    // the same mode 7, and so pin the translation itself.
    const auto server = [](int version, int mode) {
        Proto::buildMessageModesMap(version);
        return Proto::translateMessageModeToServer(static_cast<Zel::MessageMode>(mode));
    };
    // More ids than a one-byte count can express. The expected packets keep the first 255 and drop
    // the other 45, so that the count and the number of ids that follow agree. A count cut to its
    // low byte would announce 44.
    const std::vector<uint16_t> manyIds(300, 7);
    MessageBuilder tracker = op(0xD0).u8(255);
    for (int i = 0; i < 255; ++i)
        tracker.u16(7);
    // Built from a copy, because the row for 1409 still needs the packet without the tail. The
    // opcode, the count and 255 ids take 1 + 1 + 510 = 512 bytes; the three bytes added here are
    // the arguments true, false and 9 and bring the packet for 1410 to 515.
    MessageBuilder trackerNew = MessageBuilder(tracker).u8(1).u8(0).u8(9);
    const auto talk = [](int mode) {
        // The mode is captured by value, since the returned lambda runs inside check(), long after
        // the parameter is gone. Channel 5 and receiver "bob" are passed with every mode, so the
        // packet shows which of the two a mode uses and which it drops.
        return [mode](ProtocolGame& p) { p.sendTalk(static_cast<Zel::MessageMode>(mode), 5, "bob", "hi"); };
    };
    // Talk modes fall into three groups here: 6, 7, 8 and 13 send the channel as u16, 5, 15 and 48
    // send the receiver, and 49 sends only the text. An empty text is dropped silently, whereas a
    // text that is too long is dropped with a traced error. Elsewhere an argument may be ignored
    // because of the action: the party analyzer sends its price list only for action 3, as a u16
    // count followed by a u16 id and a u64 price for each entry.
    check({
        { "talk, channel mode 7 at 760", 760, {}, [](ProtocolGame& p) { p.sendTalk(static_cast<Zel::MessageMode>(7), 5, "x", "hi"); },
          op(0x96).u8(5).u16(5).str("hi") },
        { "talk, channel mode 7 at 1523", 1523, {}, [](ProtocolGame& p) { p.sendTalk(static_cast<Zel::MessageMode>(7), 5, "x", "hi"); },
          op(0x96).u8(7).u16(5).str("hi") },
        { "talk, private mode 5", 860, {}, [](ProtocolGame& p) { p.sendTalk(static_cast<Zel::MessageMode>(5), 9, "bob", "hi"); },
          op(0x96).u8(server(860, 5)).str("bob").str("hi") },
        { "talk, mode 49 adds nothing", 1100, {}, [](ProtocolGame& p) { p.sendTalk(static_cast<Zel::MessageMode>(49), 9, "bob", "hi"); },
          op(0x96).u8(server(1100, 49)).str("hi") },
        { "talk, empty", 860, {}, [](ProtocolGame& p) { p.sendTalk(static_cast<Zel::MessageMode>(1), 0, "", ""); }, {} },
        { "talk, 300 bytes", 860, {}, [](ProtocolGame& p) { p.sendTalk(static_cast<Zel::MessageMode>(1), 0, "", std::string(300, 'a')); },
          {}, "message too large", true },
        { "talk, channel mode 6", 1100, {}, talk(6), op(0x96).u8(server(1100, 6)).u16(5).str("hi") },
        { "talk, channel mode 8", 1100, {}, talk(8), op(0x96).u8(server(1100, 8)).u16(5).str("hi") },
        { "talk, channel mode 13", 1100, {}, talk(13), op(0x96).u8(server(1100, 13)).u16(5).str("hi") },
        { "talk, receiver mode 15", 1100, {}, talk(15), op(0x96).u8(server(1100, 15)).str("bob").str("hi") },
        { "talk, receiver mode 48", 1100, {}, talk(48), op(0x96).u8(server(1100, 48)).str("bob").str("hi") },
        { "channels", 860, {}, [](ProtocolGame& p) { p.sendRequestChannels(); }, op(0x97) },
        { "join", 860, {}, [](ProtocolGame& p) { p.sendJoinChannel(300); }, op(0x98).u16(300) },
        { "leave", 860, {}, [](ProtocolGame& p) { p.sendLeaveChannel(300); }, op(0x99).u16(300) },
        { "private channel", 860, {}, [](ProtocolGame& p) { p.sendOpenPrivateChannel("bob"); }, op(0x9A).str("bob") },
        { "open rule violation", 860, {}, [](ProtocolGame& p) { p.sendOpenRuleViolation("bob"); }, op(0x9B).str("bob") },
        { "close rule violation", 860, {}, [](ProtocolGame& p) { p.sendCloseRuleViolation("bob"); }, op(0x9C).str("bob") },
        { "cancel rule violation", 860, {}, [](ProtocolGame& p) { p.sendCancelRuleViolation(); }, op(0x9D) },
        { "close NPC channel", 860, {}, [](ProtocolGame& p) { p.sendCloseNpcChannel(); }, op(0x9E) },
        { "own channel", 860, {}, [](ProtocolGame& p) { p.sendOpenOwnChannel(); }, op(0xAA) },
        { "invite to own channel", 860, {}, [](ProtocolGame& p) { p.sendInviteToOwnChannel("bob"); }, op(0xAB).str("bob") },
        { "exclude", 860, {}, [](ProtocolGame& p) { p.sendExcludeFromOwnChannel("bob"); }, op(0xAC).str("bob") },
        { "party invite", 860, {}, [](ProtocolGame& p) { p.sendInviteToParty(9); }, op(0xA3).u32(9) },
        { "party join", 860, {}, [](ProtocolGame& p) { p.sendJoinParty(9); }, op(0xA4).u32(9) },
        { "revoke", 860, {}, [](ProtocolGame& p) { p.sendRevokeInvitation(9); }, op(0xA5).u32(9) },
        { "pass leadership", 860, {}, [](ProtocolGame& p) { p.sendPassLeadership(9); }, op(0xA6).u32(9) },
        { "leave party", 860, {}, [](ProtocolGame& p) { p.sendLeaveParty(); }, op(0xA7) },
        { "share experience at 909", 909, {}, [](ProtocolGame& p) { p.sendShareExperience(true); }, op(0xA8).u8(1).u8(0) },
        { "share experience at 910", 910, {}, [](ProtocolGame& p) { p.sendShareExperience(true); }, op(0xA8).u8(1) },
        { "party analyzer: no list for action 1", 1300, {},
          [](ProtocolGame& p) { p.sendPartyAnalyzerAction(1, { { 10, 5 }, { 11, 6 } }); }, op(0x2B).u8(1) },
        { "party analyzer: no list for action 2", 1300, {}, [](ProtocolGame& p) { p.sendPartyAnalyzerAction(2, { { 10, 5 } }); },
          op(0x2B).u8(2) },
        { "party analyzer: prices with action 3", 1300, {}, [](ProtocolGame& p) { p.sendPartyAnalyzerAction(3, { { 10, 5 } }); },
          op(0x2B).u8(3).u16(1).u16(10).u64(5) },
        { "add VIP", 860, {}, [](ProtocolGame& p) { p.sendAddVip("bob"); }, op(0xDC).str("bob") },
        { "remove VIP", 860, {}, [](ProtocolGame& p) { p.sendRemoveVip(9); }, op(0xDD).u32(9) },
        { "edit VIP without 96", 1100, {}, [](ProtocolGame& p) { p.sendEditVip(9, "d", 3, true, { 1, 2 }); },
          op(0xDE).u32(9).str("d").u32(3).u8(1) },
        { "edit VIP with groups", 1100, { F::GameVipGroups }, [](ProtocolGame& p) { p.sendEditVip(9, "d", 3, true, { 1, 2 }); },
          op(0xDE).u32(9).str("d").u32(3).u8(1).u8(2).u8(1).u8(2) },
        { "VIP group add", 1300, {}, [](ProtocolGame& p) { p.sendEditVipGroups(Zel::VipGroupAdd, 4, "x"); }, op(0xDF).u8(1).str("x") },
        { "VIP group rename", 1300, {}, [](ProtocolGame& p) { p.sendEditVipGroups(Zel::VipGroupEdit, 4, "x"); },
          op(0xDF).u8(2).u8(4).str("x") },
        { "VIP group remove", 1300, {}, [](ProtocolGame& p) { p.sendEditVipGroups(Zel::VipGroupRemove, 4, "x"); }, op(0xDF).u8(3).u8(4) },
        { "VIP group kind 4 refused", 1300, {}, [](ProtocolGame& p) { p.sendEditVipGroups(static_cast<Zel::GroupsEditInfoType_t>(4), 4, "x"); },
          {} },
        { "bug report at protocol 1000", 1000, {}, [](ProtocolGame& p) { p.sendBugReport("x"); }, op(0xE6).str("x") },
        { "bug report at protocol 1001", 1001, {}, [](ProtocolGame& p) { p.sendBugReport("x"); }, op(0xE6).u8(3).str("x") },
        { "rule violation", 860, {}, [](ProtocolGame& p) { p.sendRuleViolation("t", 1, 2, "c", "s", 300, true); },
          op(0xE7).str("t").u8(1).u8(2).str("c").str("s").u16(300).u8(1) },
        { "debug report", 860, {}, [](ProtocolGame& p) { p.sendDebugReport("a", "b", "c", "d"); },
          op(0xE8).str("a").str("b").str("c").str("d") },
        { "new rule violation", 860, {}, [](ProtocolGame& p) { p.sendNewNewRuleViolation(1, 2, "a", "b", "c"); },
          op(0xF2).u8(1).u8(2).str("a").str("b").str("c") },
        { "quest log", 860, {}, [](ProtocolGame& p) { p.sendRequestQuestLog(); }, op(0xF0) },
        { "quest line", 860, {}, [](ProtocolGame& p) { p.sendRequestQuestLine(300); }, op(0xF1).u16(300) },
        { "modal dialog", 860, {}, [](ProtocolGame& p) { p.sendAnswerModalDialog(70000, 1, 2); }, op(0xF9).u32(70000).u8(1).u8(2) },
        { "tracker: 255 of 300 ids at 1409", 1409, {}, [&](ProtocolGame& p) { p.sendRequestTrackerQuestLog(manyIds, true, false, 9); },
          tracker },
        { "tracker at 1410", 1410, {}, [&](ProtocolGame& p) { p.sendRequestTrackerQuestLog(manyIds, true, false, 9); }, trackerNew },
    });
}

// Mostly covers calls whose first argument decides which of the others are sent. Those rows repeat
// the same arguments with different kinds, so the expected packets can be read side by side to see
// what a kind adds or leaves out.
TEST_F(ClientPacketTest, CyclopediaBestiaryBosstiaryAndHighscores)
{
    // The house auction rows pass 1, 2, 3 and "t" with every kind. Kind 1 sends 1 as u32 and 3 as
    // u64 and drops the 2; kind 3 sends all four, with the text before the u64; kinds 4 and 7 send
    // only the 1. Kind 0 sends just the text. The unlisted kind 9 is not refused but goes out as
    // the bare kind byte, unlike the VIP group kind 4 in the previous test. Character info sends
    // its two u16 values for kinds 3 and 4 only.
    check({
        { "bestiary", 1300, {}, [](ProtocolGame& p) { p.sendRequestBestiary(); }, op(0xE1) },
        { "overview by list", 1300, {}, [](ProtocolGame& p) { p.sendRequestBestiaryOverview("x", true, { 10, 20 }); },
          op(0xE2).u8(1).u16(2).u16(10).u16(20) },
        { "overview by category", 1300, {}, [](ProtocolGame& p) { p.sendRequestBestiaryOverview("cat", false, { 10 }); },
          op(0xE2).u8(0).str("cat") },
        { "bestiary search", 1300, {}, [](ProtocolGame& p) { p.sendRequestBestiarySearch(300); }, op(0xE3).u16(300) },
        { "charm rune", 1300, {}, [](ProtocolGame& p) { p.sendBuyCharmRune(1, 2, 300); }, op(0xE4).u8(1).u8(2).u16(300) },
        { "character info kind 3", 1300, {},
          [](ProtocolGame& p) { p.sendCyclopediaRequestCharacterInfo(9, Zel::CharacterInfoRecentDeaths, 5, 1); },
          op(0xE5).u32(9).u8(3).u16(5).u16(1) },
        { "character info kind 2", 1300, {},
          [](ProtocolGame& p) { p.sendCyclopediaRequestCharacterInfo(9, Zel::CharacterInfoCombatStats, 5, 1); }, op(0xE5).u32(9).u8(2) },
        { "character info kind 4", 1300, {},
          [](ProtocolGame& p) { p.sendCyclopediaRequestCharacterInfo(9, Zel::CharacterInfoRecentPvpKills, 5, 1); },
          op(0xE5).u32(9).u8(4).u16(5).u16(1) },
        { "character info kind 5", 1300, {},
          [](ProtocolGame& p) { p.sendCyclopediaRequestCharacterInfo(9, Zel::CharacterInfoAchievements, 5, 1); }, op(0xE5).u32(9).u8(5) },
        { "tracker", 1300, {}, [](ProtocolGame& p) { p.sendStatusTrackerBestiary(300, true); }, op(0x2A).u16(300).u8(1) },
        { "auction kind 0", 1300, {}, [](ProtocolGame& p) { p.sendCyclopediaHouseAuction(Zel::HouseAuctionList, 1, 2, 3, "t"); },
          op(0xAD).u8(0).str("t") },
        { "auction kind 1", 1300, {}, [](ProtocolGame& p) { p.sendCyclopediaHouseAuction(Zel::HouseAuctionBid, 1, 2, 3, "t"); },
          op(0xAD).u8(1).u32(1).u64(3) },
        { "auction kind 2", 1300, {}, [](ProtocolGame& p) { p.sendCyclopediaHouseAuction(Zel::HouseAuctionMoveOut, 1, 2, 3, "t"); },
          op(0xAD).u8(2).u32(1).u32(2) },
        { "auction kind 3", 1300, {}, [](ProtocolGame& p) { p.sendCyclopediaHouseAuction(Zel::HouseAuctionTransfer, 1, 2, 3, "t"); },
          op(0xAD).u8(3).u32(1).u32(2).str("t").u64(3) },
        { "auction kind 7", 1300, {}, [](ProtocolGame& p) { p.sendCyclopediaHouseAuction(Zel::HouseAuctionRejectTransfer, 1, 2, 3, "t"); },
          op(0xAD).u8(7).u32(1) },
        { "auction kind 4", 1300, {}, [](ProtocolGame& p) { p.sendCyclopediaHouseAuction(Zel::HouseAuctionCancelMoveOut, 1, 2, 3, "t"); },
          op(0xAD).u8(4).u32(1) },
        { "auction kind 9", 1300, {},
          [](ProtocolGame& p) { p.sendCyclopediaHouseAuction(static_cast<Zel::CyclopediaHouseAuctionType_t>(9), 1, 2, 3, "t"); },
          op(0xAD).u8(9) },
        { "bosstiary", 1300, {}, [](ProtocolGame& p) { p.sendRequestBosstiaryInfo(); }, op(0xAE) },
        { "boss slots", 1300, {}, [](ProtocolGame& p) { p.sendRequestBossSlootInfo(); }, op(0xAF) },
        { "boss slot action", 1300, {}, [](ProtocolGame& p) { p.sendRequestBossSlotAction(1, 70000); }, op(0xB0).u8(1).u32(70000) },
        { "highscores: all eight fields", 1300, {}, [](ProtocolGame& p) { p.sendHighscoreInfo(1, 2, 70000, "w", 3, 4, 300, 5); },
          op(0xB1).u8(1).u8(2).u32(70000).str("w").u8(3).u8(4).u16(300).u8(5) },
    });
}

TEST_F(ClientPacketTest, PreyForgeImbuementRewardsTaskBoardWheelAndProficiency)
{
    // Three points are given, and the packet is padded with zeros to 36 entries: 3 written here
    // and 33 by the loop. With the opcode this common part is 1 + 72 = 73 bytes, whatever the gems
    // are.
    MessageBuilder wheel = op(0x62).u16(5).u16(6).u16(7);
    for (int i = 0; i < 33; ++i)
        wheel.u16(0);
    // Has to be copied before the next statement appends the tail without gems to the original.
    // The difference under test is between 0, which is a real gem index, and 0xFFFF, which marks a
    // missing gem. Index 0 gives a flag of 1 and the u16 value 0; a missing gem gives only a flag
    // of 0.
    MessageBuilder greenZero = MessageBuilder(wheel).u8(1).u16(0).u8(0).u8(0).u8(0).u8(0);
    wheel.u8(0).u8(0).u8(0).u8(0).u8(0);
    // Checks the expected packet itself before it is used: 73 common bytes and five zero bytes
    // make 78. A miscounted loop would otherwise look like an error in the call under test.
    ASSERT_EQ(wheel.size(), 78u);
    // Values too large for a byte are treated in two ways, which the rows keep apart. Prey, forge
    // history and gem actions cut them, so 300 becomes 0x2C. Task board options 2, 9 and 11 clamp
    // them, so 300 and 1000 both become 0xFF. The daily reward is given as 300 and then 20 but
    // must be sent with 20 first. Applying proficiencies pairs two lists up to the end of the
    // shorter one: { 1, 2, 3 } with { 9, 8 } gives the count 2 and the pairs 1, 9 and 2, 8.
    check({
        { "prey action 4: u16", 1300, {}, [](ProtocolGame& p) { p.sendPreyAction(1, 4, 300); }, op(0xEB).u8(1).u8(4).u16(300) },
        { "prey action 2: u8", 1300, {}, [](ProtocolGame& p) { p.sendPreyAction(1, 2, 300); }, op(0xEB).u8(1).u8(2).u8(0x2C) },
        { "prey action 3: none", 1300, {}, [](ProtocolGame& p) { p.sendPreyAction(1, 3, 300); }, op(0xEB).u8(1).u8(3) },
        { "prey action 5: u8", 1300, {}, [](ProtocolGame& p) { p.sendPreyAction(1, 5, 300); }, op(0xEB).u8(1).u8(5).u8(0x2C) },
        { "prey request", 1300, {}, [](ProtocolGame& p) { p.sendPreyRequest(); }, op(0xED) },
        { "portable forge", 1300, {}, [](ProtocolGame& p) { p.sendOpenPortableForge(); }, op(0xED) },
        { "forge action 2", 1300, {},
          [](ProtocolGame& p) { p.sendForgeRequest(Zel::ForgeActionDustToSlivers, true, 1, 2, 3, true, true); }, op(0xBF).u8(2) },
        { "forge fusion", 1300, {}, [](ProtocolGame& p) { p.sendForgeRequest(Zel::ForgeActionFusion, true, 300, 2, 301, false, true); },
          op(0xBF).u8(0).u8(1).u16(300).u8(2).u16(301).u8(0).u8(1) },
        { "forge transfer", 1300, {}, [](ProtocolGame& p) { p.sendForgeRequest(Zel::ForgeActionTransfer, false, 300, 2, 301, true, false); },
          op(0xBF).u8(1).u8(0).u16(300).u8(2).u16(301).u8(1).u8(0) },
        { "forge history page cut", 1300, {}, [](ProtocolGame& p) { p.sendForgeBrowseHistoryRequest(300); }, op(0xC0).u8(0x2C) },
        { "imbue at 1509", 1509, {}, [](ProtocolGame& p) { p.sendApplyImbuement(0, 5, true); }, op(0xD5).u8(0).u32(5).u8(1) },
        { "imbue at 1510", 1510, {}, [](ProtocolGame& p) { p.sendApplyImbuement(0, 5, true); }, op(0xD5).u8(0).u32(5) },
        { "clear imbuement", 1300, {}, [](ProtocolGame& p) { p.sendClearImbuement(2); }, op(0xD6).u8(2) },
        { "close imbuing", 1300, {}, [](ProtocolGame& p) { p.sendCloseImbuingWindow(); }, op(0xD7) },
        { "imbuing item", 1300, {}, [](ProtocolGame& p) { p.sendImbuementWindowAction(1, 3031, From, 2); },
          op(0xB2).u8(1).pos(100, 200, 7).u16(3031).u8(2) },
        { "imbuing scroll", 1300, {}, [](ProtocolGame& p) { p.sendImbuementWindowAction(2, 0, Position(), 0); }, op(0xB2).u8(2) },
        { "imbuement durations", 1300, {}, [](ProtocolGame& p) { p.sendImbuementDurations(true); }, op(0x60).u8(1) },
        { "reward wall", 1300, {}, [](ProtocolGame& p) { p.sendOpenRewardWall(); }, op(0xD8) },
        { "reward history", 1300, {}, [](ProtocolGame& p) { p.sendOpenRewardHistory(); }, op(0xD9) },
        { "daily reward in key order", 1300, {}, [](ProtocolGame& p) { p.sendGetRewardDaily(1, { { 300, 2 }, { 20, 1 } }); },
          op(0xDA).u8(1).u8(2).u16(20).u8(1).u16(300).u8(2) },
        { "task board 9 clamps", 1300, {}, [](ProtocolGame& p) { p.sendTaskBoardAction(9, 1000, 0); }, op(0x5F).u8(9).u8(0xFF) },
        { "task board 11", 1300, {}, [](ProtocolGame& p) { p.sendTaskBoardAction(11, 300, 5); }, op(0x5F).u8(11).u8(0xFF).u8(5) },
        { "task board 12", 1300, {}, [](ProtocolGame& p) { p.sendTaskBoardAction(12, 1000, 7); }, op(0x5F).u8(12).u16(1000) },
        { "task board 16", 1300, {}, [](ProtocolGame& p) { p.sendTaskBoardAction(16, 1000, 7); }, op(0x5F).u8(16).u16(1000).u16(7) },
        { "task board 10", 1300, {}, [](ProtocolGame& p) { p.sendTaskBoardAction(10, 1000, 7); }, op(0x5F).u8(10) },
        { "task board 2 clamps", 1300, {}, [](ProtocolGame& p) { p.sendTaskBoardAction(2, 1000, 7); }, op(0x5F).u8(2).u8(0xFF) },
        { "task board 14", 1300, {}, [](ProtocolGame& p) { p.sendTaskBoardAction(14, 1000, 7); }, op(0x5F).u8(14).u16(1000) },
        { "task board 15", 1300, {}, [](ProtocolGame& p) { p.sendTaskBoardAction(15, 1000, 7); }, op(0x5F).u8(15).u16(1000).u16(7) },
        { "task board 17 refused", 1300, {}, [](ProtocolGame& p) { p.sendTaskBoardAction(17, 0, 0); }, {},
          "Unknown task board action option 17" },
        { "soul seals 0 refused", 1300, {}, [](ProtocolGame& p) { p.sendSoulSealsAction(0); }, {} },
        { "soul seals", 1300, {}, [](ProtocolGame& p) { p.sendSoulSealsAction(300); }, op(0xBA).u16(300) },
        { "open wheel", 1300, {}, [](ProtocolGame& p) { p.sendOpenWheel(9); }, op(0x61).u32(9) },
        { "wheel points, no gems", 1300, {},
          [](ProtocolGame& p) { p.sendApplyWheelPoints({ 5, 6, 7 }, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF); }, wheel },
        { "wheel points, green gem 0 is present", 1300, {},
          [](ProtocolGame& p) { p.sendApplyWheelPoints({ 5, 6, 7 }, 0, 0xFFFF, 0xFFFF, 0xFFFF); }, greenZero },
        { "gem action 4", 1300, {}, [](ProtocolGame& p) { p.sendWheelGemAction(4, 300, 2); }, op(0xE7).u8(4).u8(0x2C).u8(2) },
        { "gem action 2", 1300, {}, [](ProtocolGame& p) { p.sendWheelGemAction(2, 300, 2); }, op(0xE7).u8(2).u16(300) },
        { "gem action 1", 1300, {}, [](ProtocolGame& p) { p.sendWheelGemAction(1, 300, 2); }, op(0xE7).u8(1).u8(0x2C) },
        { "gem action 0", 1300, {}, [](ProtocolGame& p) { p.sendWheelGemAction(0, 300, 2); }, op(0xE7).u8(0).u16(300) },
        { "gem action 3", 1300, {}, [](ProtocolGame& p) { p.sendWheelGemAction(3, 300, 2); }, op(0xE7).u8(3).u16(300) },
        { "proficiency action 1", 1300, {}, [](ProtocolGame& p) { p.sendWeaponProficiencyAction(1, 5); }, op(0xB3).u8(1) },
        { "proficiency action 2", 1300, {}, [](ProtocolGame& p) { p.sendWeaponProficiencyAction(2, 5); }, op(0xB3).u8(2).u16(5) },
        { "proficiency action 0", 1300, {}, [](ProtocolGame& p) { p.sendWeaponProficiencyAction(0, 5); }, op(0xB3).u8(0).u16(5) },
        { "proficiency apply: shorter list", 1300, {}, [](ProtocolGame& p) { p.sendWeaponProficiencyApply(100, { 1, 2, 3 }, { 9, 8 }); },
          op(0xB3).u8(3).u16(100).u8(2).u8(1).u8(9).u8(2).u8(8) },
    });
}

// Combines fixed one-byte commands with the packets that depend most on features and versions,
// namely fight modes and outfits. It also holds the exact limit for talk, where 255 bytes are sent
// and 256 are refused with a traced error. The exiva packet needs a second table, because its
// option has to change between the two runs.
TEST_F(ClientPacketTest, MovementTurnsAndPlayerControl)
{
    using F = Zel::GameFeature;
    // Each part of the outfit that an expected packet can contain is filled in, so a part missing
    // from a packet was left out because of the row's features or version and not because it was
    // unset. The id 300 needs two bytes, and the mount and the familiar have different high and
    // low bytes, which exposes a wrong width or byte order.
    Outfit outfit;
    outfit.setId(300);
    outfit.setHead(1);
    outfit.setBody(2);
    outfit.setLegs(3);
    outfit.setFeet(4);
    outfit.setAddons(3);
    outfit.setMount(0x0102);
    outfit.setFamiliar(0x0203);
    outfit.setWings(5);
    outfit.setAuras(6);
    outfit.setEffects(7);
    outfit.setShader("glow");
    // Copied after all the other fields are set, so it differs from the first outfit in the mount
    // alone.
    Outfit unmounted = outfit;
    unmounted.setMount(0);
    // Shared by both tables, so that the same call is seen once refused and once sent. The flags
    // are mixed, and empty lists stand between filled ones, which makes a shifted flag or a
    // skipped list visible.
    const auto exiva = [](ProtocolGame& p) { p.sendExivaRestrictions(true, false, true, false, false, true, { "a" }, {}, { "b", "c" }, {}); };
    // For outfits, 300 shrinks to the byte 44 unless GameLookTypeU16 is set. At 1281 and 1334 a
    // zero byte precedes the look type, and with GameMounts a u32 for the mount colours follows
    // the mount. At 1334 a mount flag is added as well, 1 when mounted, and without GameMounts it
    // appears as 0 with no mount id before it. In the fight mode rows GameNoFightModeField drops
    // the first value and sends the PvP mode by itself; adding GamePvpModeField must not send that
    // mode twice.
    check({
        { "walk north", 860, {}, [](ProtocolGame& p) { p.sendWalkNorth(); }, op(0x65) },
        { "walk east", 860, {}, [](ProtocolGame& p) { p.sendWalkEast(); }, op(0x66) },
        { "walk south", 860, {}, [](ProtocolGame& p) { p.sendWalkSouth(); }, op(0x67) },
        { "walk west", 860, {}, [](ProtocolGame& p) { p.sendWalkWest(); }, op(0x68) },
        { "stop", 860, {}, [](ProtocolGame& p) { p.sendStop(); }, op(0x69) },
        { "walk north-east", 860, {}, [](ProtocolGame& p) { p.sendWalkNorthEast(); }, op(0x6A) },
        { "walk south-east", 860, {}, [](ProtocolGame& p) { p.sendWalkSouthEast(); }, op(0x6B) },
        { "walk south-west", 860, {}, [](ProtocolGame& p) { p.sendWalkSouthWest(); }, op(0x6C) },
        { "walk north-west", 860, {}, [](ProtocolGame& p) { p.sendWalkNorthWest(); }, op(0x6D) },
        { "turn north", 860, {}, [](ProtocolGame& p) { p.sendTurnNorth(); }, op(0x6F) },
        { "turn east", 860, {}, [](ProtocolGame& p) { p.sendTurnEast(); }, op(0x70) },
        { "turn south", 860, {}, [](ProtocolGame& p) { p.sendTurnSouth(); }, op(0x71) },
        { "turn west", 860, {}, [](ProtocolGame& p) { p.sendTurnWest(); }, op(0x72) },
        { "auto-walk codes of the eight directions and the invalid one", 860, {},
          [](ProtocolGame& p) {
              using D = Zel::Direction;
              // The codes run counterclockwise from east: east 1, north-east 2, north 3,
              // north-west 4, west 5, south-west 6, south 7 and south-east 8. They do not follow
              // the order of this list, so the expected bytes look shuffled. An invalid direction
              // is not dropped: it is sent as 0 and included in the count of 9.
              p.sendAutoWalk({ D::North, D::East, D::South, D::West, D::NorthEast, D::SouthEast, D::SouthWest, D::NorthWest,
                               D::InvalidDirection });
          },
          op(0x64).u8(9).u8(3).u8(1).u8(7).u8(5).u8(2).u8(8).u8(6).u8(4).u8(0) },
        { "auto-walk, empty", 860, {}, [](ProtocolGame& p) { p.sendAutoWalk({}); }, op(0x64).u8(0) },
        { "GM teleport", 860, {}, [](ProtocolGame& p) { p.sendGmTeleport(From); }, op(0x73).pos(100, 200, 7) },
        { "offline training 6", 860, {}, [](ProtocolGame& p) { p.sendStartOfflineTraining(6); }, op(0x74).u8(6) },
        { "offline training 7 refused", 860, {}, [](ProtocolGame& p) { p.sendStartOfflineTraining(7); }, {} },
        { "tutorial vocation", 860, {}, [](ProtocolGame& p) { p.sendTutorialChangeVocation(4); }, op(0x6E).u8(4) },
        { "typing", 860, {}, [](ProtocolGame& p) { p.sendTyping(true); }, op(0x38).u8(1) },
        { "typing ended", 860, {}, [](ProtocolGame& p) { p.sendTyping(false); }, op(0x38).u8(0) },
        { "blessings", 860, {}, [](ProtocolGame& p) { p.sendRequestBless(); }, op(0xCF) },
        { "aware range without 30", 860, {}, [](ProtocolGame& p) { p.sendChangeMapAwareRange(18, 14); }, {} },
        { "aware range", 860, { F::GameAwareRangePacket }, [](ProtocolGame& p) { p.sendChangeMapAwareRange(18, 14); },
          op(0x33).u8(18).u8(14) },
        { "cancel attack and follow", 860, {}, [](ProtocolGame& p) { p.sendCancelAttackAndFollow(); }, op(0xBE) },
        { "outfit window", 860, {}, [](ProtocolGame& p) { p.sendRequestOutfit(); }, op(0xD2) },
        { "mount without 12", 860, {}, [](ProtocolGame& p) { p.sendMountStatus(true); }, {},
          "ProtocolGame::sendMountStatus does not support the current protocol." },
        { "mount", 860, { F::GameMounts }, [](ProtocolGame& p) { p.sendMountStatus(true); }, op(0xD4).u8(1) },
        { "fight modes: fight, chase, safe", 860, {}, [](ProtocolGame& p) { p.sendChangeFightModes(1, 2, true, 3); },
          op(0xA0).u8(1).u8(2).u8(1) },
        { "fight modes with 50: the PvP mode last", 860, { F::GamePvpModeField },
          [](ProtocolGame& p) { p.sendChangeFightModes(1, 2, true, 3); }, op(0xA0).u8(1).u8(2).u8(1).u8(3) },
        { "fight modes with 136: no fight mode, the PvP mode always", 860, { F::GameNoFightModeField },
          [](ProtocolGame& p) { p.sendChangeFightModes(1, 2, false, 3); }, op(0xA0).u8(2).u8(0).u8(3) },
        { "fight modes with 136 and 50", 860, { F::GameNoFightModeField, F::GamePvpModeField },
          [](ProtocolGame& p) { p.sendChangeFightModes(1, 2, false, 3); }, op(0xA0).u8(2).u8(0).u8(3) },
        { "attack", 860, {}, [](ProtocolGame& p) { p.sendAttack(0x40000001, 9); }, op(0xA1).u32(0x40000001) },
        { "attack with the sequence", 860, { F::GameAttackSequence }, [](ProtocolGame& p) { p.sendAttack(0x40000001, 9); },
          op(0xA1).u32(0x40000001).u32(9) },
        { "follow with the sequence", 860, { F::GameAttackSequence }, [](ProtocolGame& p) { p.sendFollow(0x40000001, 9); },
          op(0xA2).u32(0x40000001).u32(9) },
        { "outfit, a byte look type", 860, {}, [=](ProtocolGame& p) { p.sendChangeOutfit(outfit); },
          op(0xD3).u8(44).u8(1).u8(2).u8(3).u8(4) },
        { "outfit with 42, 44 and 12", 1100, { F::GameLookTypeU16, F::GameOutfitAddons, F::GameMounts },
          [=](ProtocolGame& p) { p.sendChangeOutfit(outfit); },
          op(0xD3).u16(300).u8(1).u8(2).u8(3).u8(4).u8(3).u16(0x0102) },
        { "outfit at 1281 with 12 and 118: mount colours, a zero byte, the extensions", 1281,
          { F::GameLookTypeU16, F::GameMounts, F::GameOutfitExtensions }, [=](ProtocolGame& p) { p.sendChangeOutfit(outfit); },
          op(0xD3).u8(0).u16(300).u8(1).u8(2).u8(3).u8(4).u16(0x0102).u32(0).u8(0).u16(5).u16(6).u16(7).str("glow") },
        { "outfit at 1281 with the familiar", 1281, { F::GameLookTypeU16, F::GameFamiliars },
          [=](ProtocolGame& p) { p.sendChangeOutfit(outfit); }, op(0xD3).u8(0).u16(300).u8(1).u8(2).u8(3).u8(4).u16(0x0203).u8(0) },
        { "outfit at 1334 without 12: the mount flag alone", 1334, { F::GameLookTypeU16 },
          [=](ProtocolGame& p) { p.sendChangeOutfit(unmounted); }, op(0xD3).u8(0).u16(300).u8(1).u8(2).u8(3).u8(4).u8(0).u8(0) },
        { "outfit at 1334, mounted", 1334, { F::GameLookTypeU16, F::GameMounts }, [=](ProtocolGame& p) { p.sendChangeOutfit(outfit); },
          op(0xD3).u8(0).u16(300).u8(1).u8(2).u8(3).u8(4).u16(0x0102).u32(0).u8(1).u8(0) },
        { "exiva restrictions before the login allowed them", 1300, {}, exiva, {} },
        { "talk of 255 bytes", 860, {}, [](ProtocolGame& p) { p.sendTalk(static_cast<Zel::MessageMode>(1), 0, "", std::string(255, 'a')); },
          op(0x96).u8(1).str(std::string(255, 'a')) },
        { "talk of 256 bytes", 860, {}, [](ProtocolGame& p) { p.sendTalk(static_cast<Zel::MessageMode>(1), 0, "", std::string(256, 'a')); },
          {}, "message too large", true },
    });
    // The first table has just shown that the same call sends and logs nothing while the option is
    // off. The option is set outside the table, so it must also survive the version setup that
    // check() does before the send.
    g_game.setExivaOptions(true);
    // The six flags come first, then the four lists, each with its own u16 count: 1 and "a", 0, 2
    // with "b" and "c", and 0. Empty lists still send their zero count, without which a reader
    // could not tell where the next list starts. Opcode 0xCA is the one that the refresh container
    // row expects at 860, so the version matters when reading a captured packet.
    check({ { "exiva restrictions", 1300, {}, exiva,
              op(0xCA).u8(1).u8(0).u8(1).u8(0).u8(0).u8(1).u16(1).str("a").u16(0).u16(2).str("b").str("c").u16(0) } });
    // Switches the global option off again, so that a later test which expects the refusal does
    // not depend on the order of the tests. It is reached even if the row fails, because a fatal
    // failure inside check() returns only from check().
    g_game.setExivaOptions(false);
}

} // namespace
