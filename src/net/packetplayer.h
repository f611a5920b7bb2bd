#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "runtime/scheduledevent.h"
#include "script/luaobject.h"

class OutputMessage;
class PacketPlayer;
using PacketPlayerPtr = std::shared_ptr<PacketPlayer>;

// Replays the received packets of a record file at their recorded times and swallows what
// the client sends; the client's logout packet or the end of the record ends the replay
// with the end-of-file error. A record that cannot be read ends it with the reading's error.
class PacketPlayer : public LuaObject
{
public:
    using Packet = std::shared_ptr<std::vector<uint8_t>>;
    using BodyCallback = std::function<void(const Packet&)>;
    using EndCallback = std::function<void(const std::error_code&)>;

    static constexpr int START_DELAY = 50;
    static constexpr uint8_t LOGOUT_OPCODE = 0x14;

    explicit PacketPlayer(std::string_view name);
    ~PacketPlayer();
    PacketPlayer(const PacketPlayer&) = delete;
    PacketPlayer& operator=(const PacketPlayer&) = delete;

    void start(BodyCallback bodyCallback, EndCallback endCallback);
    void stop();
    void onOutputPacket(const OutputMessage& message);

    size_t getPendingPackets() const { return m_inputPackets.size(); }

    // Reads the received packets of a record in file order (exposed for tests). Reading stops at
    // the first line whose time is not a number; its number (from 1) goes to `stoppedAt`, which
    // stays 0 when every line was read.
    static std::deque<std::pair<int64_t, Packet>> parse(std::string_view text, size_t* stoppedAt = nullptr);
    // Two hexadecimal digits per byte; an odd last digit counts alone; a piece without a
    // leading hex digit gives 0.
    static std::vector<uint8_t> decodeHex(std::string_view hex);

private:
    void readRecord(const std::string& path, std::string_view text);
    void process();
    void schedule(int delay);
    void finish();

    int64_t m_startTime{ 0 };
    ScheduledEventPtr m_event;
    std::deque<std::pair<int64_t, Packet>> m_inputPackets;
    BodyCallback m_bodyCallback;
    EndCallback m_endCallback;
    bool m_finished{ false };
    std::error_code m_readError;
};
