// Trackers, analyzers, exiva options and the server's client events.
#include "protocol/protocolgame.h"
#include "protocol/protocolgamestate.h"

#include "runtime/clock.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "script/luainterface.h"
#include "session/game.h"
#include "session/localplayer.h"
#include "session/records.h"
#include "world/item.h"

namespace {
using protocolgame::clientVersion;
// Reads tracker and analyzer messages, exiva options and client events, and passes them to Lua
// callbacks on g_game; screenshot requests go to the local player instead. Variable parts are read
// according to a leading kind byte or the client version, and the callback follows once its fields
// are complete. Nearly all handlers keep no state, but the party analyzer remembers its last
// report and allows the next one only after this many milliseconds.
constexpr int64_t PartyAnalyzerInterval = 1000;
} // namespace

void ProtocolGame::registerTrackerHandlers(DispatchTable& t)
{
    t[0x75] = &ProtocolGame::parseClientEvent;
    t[0xCA] = &ProtocolGame::parseExivaRestrictions;
    t[0xCC] = &ProtocolGame::parseUpdateImpactTracker;
    t[0xCE] = &ProtocolGame::parseUpdateSupplyTracker;
    t[0xCF] = &ProtocolGame::parseUpdateLootTracker;
    t[0xD0] = &ProtocolGame::parseQuestTracker;
    t[0xD1] = &ProtocolGame::parseKillTracker;
    t[0x2B] = &ProtocolGame::parsePartyAnalyzer;
}

// A screenshot request reaches the scripts as "onTakeScreenshot" on the local player only: the
// client never takes or writes an image because a server asked for it.
void ProtocolGame::parseClientEvent(const InputMessagePtr& msg)
{
    // Without a local player the request is dropped; the byte is already consumed by then, because
    // it is the argument.
    const auto screenshot = [&](uint8_t kind) {
        if (m_localPlayer)
            m_localPlayer->takeScreenshot(kind);
    };
    // Up to 1520 the message is a single screenshot byte. Later versions put an event kind in
    // front, and the fields then depend on it.
    if (clientVersion() <= 1520) {
        screenshot(msg->getU8());
        return;
    }
    const uint8_t kind = msg->getU8();
    // Accepts any number of values of any type and puts the kind first, so scripts tell the events
    // apart by their first argument.
    const auto event = [&](const auto&... values) { g_lua.callGlobalField("g_game", "onClientEvent", kind, values...); };
    switch (kind) {
        case 1: {
            const uint8_t code = msg->getU8();
            // Codes 0 to 8 are screenshot kinds and go to the player; 9 and above reach the
            // scripts as an ordinary event.
            if (code <= 8)
                screenshot(code);
            else
                event(code);
            break;
        }
        case 2:
        case 3: event(msg->getString()); break;
        case 4:
        case 11:
        case 12: event(msg->getU16()); break;
        case 5: {
            // The first field goes into a local because C++ does not fix the order in which
            // arguments are evaluated. With both reads inside the call, the two fields could be
            // taken in the wrong order; the cases below do the same.
            const uint8_t a = msg->getU8();
            event(a, msg->getU16());
            break;
        }
        case 6:
        case 7: {
            const uint16_t a = msg->getU16();
            event(a, msg->getU8());
            break;
        }
        case 8: {
            const std::string a = msg->getString();
            event(a, msg->getU8());
            break;
        }
        case 9: {
            const uint16_t a = msg->getU16();
            const std::string b = msg->getString();
            event(a, b, msg->getU8());
            break;
        }
        case 10: {
            const uint16_t a = msg->getU16();
            event(a, msg->getString());
            break;
        }
        case 13: event(msg->getU32()); break;
        default:
            g_logger.warning("[ProtocolGame::parseClientEvent] Unknown event type {}", kind);
            // The event's fields are unknown: the rest of the packet cannot be read in step.
            throw stdext::exception("ProtocolGame::parseClientEvent: unknown event type {}", kind);
    }
}

void ProtocolGame::parseExivaRestrictions(const InputMessagePtr& msg)
{
    // Six flag bytes come first and then four string lists, each with its own 16-bit count. The
    // callback takes them in wire order, so scripts depend on these positions.
    bool flags[6];
    for (bool& flag : flags)
        flag = msg->getU8() != 0;
    std::vector<std::string> lists[4];
    for (auto& list : lists) {
        const uint16_t count = msg->getU16();
        for (int i = 0; i < count; ++i)
            list.push_back(msg->getString());
    }
    g_lua.callGlobalField("g_game", "onReceiveExivaOptions", flags[0], flags[1], flags[2], flags[3], flags[4], flags[5],
                          lists[0], lists[1], lists[2], lists[3]);
}

void ProtocolGame::parseUpdateImpactTracker(const InputMessagePtr& msg)
{
    const uint8_t kind = msg->getU8();
    const uint32_t amount = msg->getU32();
    // Kind 1 adds an element and kind 2 an element and a source. For other kinds these defaults
    // are passed, so the callback always has four arguments.
    uint8_t element = 0;
    std::string source;
    if (kind == 1) {
        element = msg->getU8();
    } else if (kind == 2) {
        element = msg->getU8();
        source = msg->getString();
    }
    g_lua.callGlobalField("g_game", "onImpactTracker", kind, amount, element, source);
}

void ProtocolGame::parseUpdateSupplyTracker(const InputMessagePtr& msg)
{
    g_lua.callGlobalField("g_game", "onSupplyTracker", msg->getU16());
}

void ProtocolGame::parseUpdateLootTracker(const InputMessagePtr& msg)
{
    // The item has to be read first, since its encoded length decides where the text begins.
    const ItemPtr item = getItem(msg);
    const std::string text = msg->getString();
    g_lua.callGlobalField("g_game", "onLootStats", item, text);
}

void ProtocolGame::parseQuestTracker(const InputMessagePtr& msg)
{
    // From 1410 on entries carry an additional 16-bit value, passed as p; older versions pass 0
    // for it, which keeps the callback arguments the same.
    const bool newer = clientVersion() >= 1410;
    const uint8_t kind = msg->getU8();
    using Entry = std::tuple<uint16_t, uint16_t, std::string, std::string, std::string>;
    // Kind 1 delivers a whole list and kind 0 a single update. Any other kind reads nothing more
    // and calls no script.
    if (kind == 1) {
        const uint8_t first = msg->getU8();
        std::vector<Entry> entries;
        for (int i = 0, n = msg->getU8(); i < n; ++i) {
            // Here q precedes p on the wire, while the single update below has p first. Both hand
            // p over first, so the read order must not be unified.
            const uint16_t q = msg->getU16();
            const uint16_t p = newer ? msg->getU16() : 0;
            std::string s1 = msg->getString();
            std::string s2 = msg->getString();
            entries.emplace_back(p, q, std::move(s1), std::move(s2), msg->getString());
        }
        g_lua.callGlobalField("g_game", "onQuestTracker", first, entries);
    } else if (kind == 0) {
        const uint16_t p = newer ? msg->getU16() : 0;
        const uint16_t q = msg->getU16();
        // Only newer versions send this string; older ones pass an empty one, so s2 and s3 keep
        // their places in the callback.
        const std::string s1 = newer ? msg->getString() : std::string();
        const std::string s2 = msg->getString();
        const std::string s3 = msg->getString();
        g_lua.callGlobalField("g_game", "onUpdateQuestTracker", p, q, s1, s2, s3);
    }
}

void ProtocolGame::parseKillTracker(const InputMessagePtr& msg)
{
    const std::string name = msg->getString();
    const Outfit outfit = getOutfit(msg, false);
    std::vector<ItemPtr> items;
    // The count is read once in the loop's initializer, directly after the outfit; each getItem
    // call then takes one whole item.
    for (int i = 0, n = msg->getU8(); i < n; ++i)
        items.push_back(getItem(msg));
    g_lua.callGlobalField("g_game", "onKillTracker", name, outfit, items);
}

void ProtocolGame::parsePartyAnalyzer(const InputMessagePtr& msg)
{
    // The loop's snapshot of the steady clock since start-up (stdext::millis as of this turn): one turn's
    // messages share a "now", and tests move it instead of waiting a second.
    const int64_t now = g_clock.millis();
    const uint32_t startTime = msg->getU32();
    const uint32_t leaderId = msg->getU32();
    const uint8_t priceType = msg->getU8();
    std::vector<PartyMemberData> members;
    for (int i = 0, n = msg->getU8(); i < n; ++i) {
        PartyMemberData member;
        member.memberID = msg->getU32();
        member.highlight = msg->getU8();
        member.loot = msg->getU64();
        member.supply = msg->getU64();
        member.damage = msg->getU64();
        member.healing = msg->getU64();
        members.push_back(member);
    }
    std::vector<PartyMemberName> names;
    // A non-zero byte announces the name list. Without it the scripts receive an empty list and
    // must keep names by memberID themselves if they want them.
    if (msg->getU8() != 0) {
        for (int i = 0, n = msg->getU8(); i < n; ++i) {
            PartyMemberName name;
            name.memberID = msg->getU32();
            name.memberName = msg->getString();
            names.push_back(std::move(name));
        }
    }
    // The limit is checked only after the whole message is read, so a skipped report leaves no
    // bytes behind. With the last report at 5000, one at 5400 is dropped and one at 6000 goes
    // through. Dropped reports are not kept for later and do not move the stored time, so a steady
    // stream cannot block delivery.
    if (now - m_lastPartyAnalyzerMillis < PartyAnalyzerInterval)
        return;
    m_lastPartyAnalyzerMillis = now;
    g_lua.callGlobalField("g_game", "onPartyAnalyzer", startTime, leaderId, priceType, members, names);
}
