/*
 * Translates message modes in both directions through one table indexed by client mode.
 * buildMessageModesMap has to run for the current version first: it clears the table and fills the
 * entries of one version band, and both translate functions then read that shared table without a
 * lock. Until then, and for modes a band leaves out, the answer is 255.
 */
#include "protocol/messagemodes.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace Proto {
namespace {

constexpr uint8_t Invalid = 255;
constexpr uint8_t LastMode = 56;

} // namespace

// Filled with 255 from the start, because zeroed entries would translate every mode to server byte
// 0.
std::array<uint8_t, LastMode + 1> messageModesMap = [] {
    std::array<uint8_t, LastMode + 1> table{};
    table.fill(Invalid);
    return table;
}();

namespace {

void set(uint8_t mode, uint8_t server) { messageModesMap[mode] = server; }

void setRange(uint8_t first, uint8_t last, int shift)
{
    // The counter is an int, so adding a negative shift is ordinary signed arithmetic before the
    // cast back to a byte.
    for (int mode = first; mode <= last; ++mode)
        set(static_cast<uint8_t>(mode), static_cast<uint8_t>(mode + shift));
}

void setPairs(std::initializer_list<std::pair<uint8_t, uint8_t>> pairs)
{
    for (const auto& [mode, server] : pairs)
        set(mode, server);
}

} // namespace

void buildMessageModesMap(int version)
{
    // Clears what an earlier version left, since no band sets all 57 entries.
    messageModesMap.fill(Invalid);
    if (version >= 1055) {
        setRange(0, 9, 0);
        set(51, 10);
        setRange(10, 18, 1);
        set(50, 20);
        setRange(19, 42, 2);
        // Modes 52..56 become bytes 48..52; modes 43..49 stay at 255 in this band.
        setRange(52, 56, -4);
    } else if (version >= 1041) {
        setRange(0, 9, 0);
        set(51, 10);
        setRange(10, 37, 1);
        setPairs({ { 38, 49 }, { 39, 40 }, { 40, 41 } });
    } else if (version >= 1036) {
        setRange(0, 10, 0);
        setRange(11, 42, 1);
    } else if (version >= 900) {
        setRange(0, 42, 0);
    } else if (version >= 861) {
        setPairs({ { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 6 }, { 5, 6 }, { 6, 8 }, { 7, 7 }, { 8, 12 }, { 10, 5 },
                   { 11, 4 }, { 12, 9 }, { 13, 10 }, { 14, 11 }, { 15, 11 }, { 16, 17 }, { 17, 15 }, { 18, 16 }, { 19, 20 },
                   { 20, 19 }, { 28, 18 }, { 43, 14 }, { 44, 13 }, { 45, 22 }, { 46, 21 } });
    } else if (version >= 840) {
        setPairs({ { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 6 }, { 5, 6 }, { 6, 8 }, { 7, 7 }, { 8, 15 }, { 11, 4 },
                   { 12, 12 }, { 13, 13 }, { 14, 14 }, { 15, 14 }, { 16, 23 }, { 17, 21 }, { 18, 22 }, { 19, 26 },
                   { 20, 25 }, { 28, 24 }, { 43, 20 }, { 44, 19 }, { 45, 18 }, { 46, 27 }, { 47, 9 }, { 48, 10 },
                   { 49, 11 }, { 51, 5 } });
    } else if (version >= 740) {
        setPairs({ { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 }, { 5, 4 }, { 7, 5 }, { 8, 12 }, { 12, 9 },
                   { 13, 10 }, { 14, 11 }, { 15, 11 }, { 16, 20 }, { 17, 18 }, { 18, 19 }, { 19, 23 }, { 20, 22 },
                   { 28, 21 }, { 43, 17 }, { 44, 16 }, { 45, 25 }, { 46, 24 }, { 47, 6 }, { 48, 7 }, { 49, 8 } });
    }
}

uint8_t translateMessageModeToServer(Zel::MessageMode mode)
{
    if (mode > LastMode)
        return Invalid;
    return messageModesMap[mode];
}

Zel::MessageMode translateMessageModeFromServer(uint8_t mode)
{
    // Unmapped entries also hold 255, so without this test the search would return the first
    // unmapped mode as a match.
    if (mode == Invalid)
        return static_cast<Zel::MessageMode>(Invalid);
    // The lowest client mode wins where several share a byte: at version 861 modes 4 and 5 both
    // map to 6, and 6 comes back as 4.
    for (uint8_t client = 0; client <= LastMode; ++client) {
        if (messageModesMap[client] == mode)
            return static_cast<Zel::MessageMode>(client);
    }
    return static_cast<Zel::MessageMode>(Invalid);
}

} // namespace Proto
