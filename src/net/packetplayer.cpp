/*
 * Replays a recorded session. The constructor loads and parses the record, start() arms a timer,
 * and process() hands over the packets whose time has come, then arms the timer again for the
 * next. A record that cannot be loaded leaves the queue empty, so its error reaches the caller
 * only through the end callback, after start(). The replay ends in finish(), either when the queue
 * runs out or when the client sends its logout.
 */
#include "net/packetplayer.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <asio/error.hpp>

#include "net/neterror.h"
#include "net/outputmessage.h"
#include "net/recordfiles.h"
#include "runtime/clock.h"
#include "runtime/eventdispatcher.h"
#include "runtime/logger.h"
#include "runtime/stdext_string.h"

namespace {

// Cuts the next word off the front of `line`, so repeated calls walk through the fields; an empty
// result means none is left. A carriage return counts as a blank, so Windows line ends do not
// stick to the last field.
std::string_view nextToken(std::string_view& line)
{
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const size_t end = line.find_first_of(" \t\r");
    const std::string_view token = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return token;
}

} // namespace

PacketPlayer::PacketPlayer(std::string_view name)
{
    const auto path = RecordFiles::resolve(name);
    if (!path) {
        m_readError = std::make_error_code(std::errc::invalid_argument);
        return;
    }
    std::error_code status;
    const auto type = std::filesystem::status(*path, status).type();
    if (type != std::filesystem::file_type::regular) {
        m_readError = status                                          ? status
                      : type == std::filesystem::file_type::directory ? std::make_error_code(std::errc::is_a_directory)
                                                                      : std::make_error_code(std::errc::invalid_argument);
    } else if (std::ifstream file(*path, std::ios::in | std::ios::binary); !file) {
        m_readError = std::make_error_code(std::errc::permission_denied);
    } else {
        std::ostringstream text;
        // An empty file sets only the fail bit of `text`, which is not looked at: it counts as a
        // record without packets and ends as a normal replay.
        text << file.rdbuf();
        if (file.bad())
            m_readError = std::make_error_code(std::errc::io_error);
        else
            readRecord(path->string(), text.str());
    }
    // A record that cannot be read ends the replay with its own error, not with the end of file
    // of a replay that ran its course.
    if (m_readError)
        g_logger.error("Unable to play the packet record '{}': {}", path->string(), m_readError.message());
}

void PacketPlayer::readRecord(const std::string& path, std::string_view text)
{
    size_t stoppedAt = 0;
    m_inputPackets = parse(text, &stoppedAt);
    // Lines are counted from 1, so 0 means that the whole text was read.
    if (stoppedAt == 0)
        return;
    // A cut or damaged record plays up to the damage; one with nothing readable before it is no record.
    if (m_inputPackets.empty())
        m_readError = NetError::MalformedRecord;
    else
        g_logger.error("The packet record '{}' cannot be read from line {} on: the replay ends there", path, stoppedAt);
}

PacketPlayer::~PacketPlayer()
{
    if (m_event)
        m_event->cancel();
}

// Reads two characters per byte and refuses nothing: "1a2" gives 1a and 02, "5x" gives 05, and
// "-1" gives ff.
std::vector<uint8_t> PacketPlayer::decodeHex(std::string_view hex)
{
    std::vector<uint8_t> bytes;
    bytes.reserve((hex.size() + 1) / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = stdext::hex_digit_value(hex[i]);
        const int low = i + 1 < hex.size() ? stdext::hex_digit_value(hex[i + 1]) : -1;
        if (high >= 0) {
            bytes.push_back(static_cast<uint8_t>(low < 0 ? high : high << 4 | low));
        } else if ((hex[i] == '-' || hex[i] == '+') && low >= 0) {
            // a sign followed by one digit, as strtol reads it
            bytes.push_back(static_cast<uint8_t>(hex[i] == '-' ? -low : low));
        } else {
            // An unreadable pair still yields a byte, so the bytes after it keep their positions.
            bytes.push_back(0);
        }
    }
    return bytes;
}

std::deque<std::pair<int64_t, PacketPlayer::Packet>> PacketPlayer::parse(std::string_view text, size_t* stoppedAt)
{
    // Line by line, so that an empty body (a missing hex field) does not take the next line's field.
    std::deque<std::pair<int64_t, Packet>> packets;
    size_t lineNumber = 0;
    if (stoppedAt)
        *stoppedAt = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t lineEnd = text.find('\n');
        std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(lineEnd == std::string_view::npos ? text.size() : lineEnd + 1);

        const std::string_view direction = nextToken(line);
        // Blank lines are skipped but have been counted, so a reported line number matches the
        // file.
        if (direction.empty())
            continue;
        const std::string_view timeText = nextToken(line);
        int64_t time = 0;
        const auto [end, error] = std::from_chars(timeText.data(), timeText.data() + timeText.size(), time);
        // The whole field must be a number in range: "12x" ends the parse. This is checked before
        // the direction, so a damaged line that would not be played stops the reading too.
        if (timeText.empty() || error != std::errc() || end != timeText.data() + timeText.size()) {
            if (stoppedAt)
                *stoppedAt = lineNumber;
            break;
        }
        const std::string_view hex = nextToken(line);
        if (direction == "<")
            packets.emplace_back(time, std::make_shared<std::vector<uint8_t>>(decodeHex(hex)));
    }
    return packets;
}

void PacketPlayer::start(BodyCallback bodyCallback, EndCallback endCallback)
{
    // Recorded times count from this moment, not from the first event; packets due within
    // START_DELAY are handed over together when it fires.
    m_startTime = g_clock.millis();
    m_bodyCallback = std::move(bodyCallback);
    m_endCallback = std::move(endCallback);
    schedule(START_DELAY);
}

void PacketPlayer::stop()
{
    if (m_event) {
        m_event->cancel();
        m_event = nullptr;
    }
}

void PacketPlayer::onOutputPacket(const OutputMessage& message)
{
    // Expects the message before framing fields are prepended, while its first byte is still the
    // opcode. The size test keeps an empty message from being read.
    if (!m_finished && message.getMessageSize() > 0 && message.getHeaderBuffer()[0] == LOGOUT_OPCODE)
        finish();
}

void PacketPlayer::schedule(int delay)
{
    // The event holds the player weakly, so a pending timer does not keep it alive; the player
    // must be owned by a shared_ptr for the lock to succeed.
    m_event = g_dispatcher.scheduleEvent(
        [weak = weak_from_this()] {
            if (const auto self = weak.lock())
                static_cast<PacketPlayer*>(self.get())->process();
        },
        delay);
}

void PacketPlayer::process()
{
    // A body callback can end the replay while the loop below is running, and the loop may still
    // arm the timer; that late event stops here.
    if (m_finished)
        return;
    while (!m_inputPackets.empty()) {
        const auto& [time, packet] = m_inputPackets.front();
        // Started at 1000 with a packet recorded at 500, a clock of 1200 leaves a wait of 300. The
        // wait is worked out anew at each wake-up, so late timers do not add up and a wait cut to
        // the int range just takes another round.
        const int64_t wait = m_startTime + time - g_clock.millis();
        if (wait > 1) {
            schedule(static_cast<int>(std::min<int64_t>(wait, std::numeric_limits<int>::max())));
            return;
        }
        // `packet` refers into the front element, which the pop destroys, so the pointer is copied
        // first.
        const Packet body = packet;
        m_inputPackets.pop_front();
        // Tested for each packet because finish() clears the callback: after a logout sent from
        // within it, packets already due are dropped unplayed.
        if (m_bodyCallback)
            m_bodyCallback(body);
    }
    finish();
}

void PacketPlayer::finish()
{
    stop();
    if (m_finished)
        return;
    // Set before the end callback runs, so a call that leads back here cannot report the end
    // twice.
    m_finished = true;
    // The callbacks hold the protocol, which holds this player: let both go.
    const EndCallback endCallback = std::move(m_endCallback);
    m_endCallback = nullptr;
    m_bodyCallback = nullptr;
    if (endCallback)
        endCallback(m_readError ? m_readError : asio::error::make_error_code(asio::error::eof));
}
