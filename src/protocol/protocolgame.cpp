/*
 * Runs the session side of a game connection: it composes the login, cuts received packets into
 * messages and reports what cannot be parsed. login stores the credentials and connects; onConnect
 * sends the login at once, or holds it back when a challenge has to come first, and then starts
 * reading. From there onRecv checks the first packet, gives each packet to parseMessage and asks
 * for the next one. parseMessage offers each opcode to the Lua hook before the C++ table, so a
 * script can take over a message.
 */
#include "protocol/protocolgame.h"

#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "assets/thingtypemanager.h"
#include "map/map.h"
#include "resources/resourcemanager.h"
#include "runtime/crypt.h"
#include "runtime/exception.h"
#include "runtime/logger.h"
#include "runtime/stats.h"
#include "session/game.h"
#include "session/localplayer.h"

namespace {

constexpr uint64_t PacketLogLimit = 1024 * 1024;

std::string hexBytes(const std::vector<uint8_t>& bytes)
{
    std::string text;
    // Three characters per byte, the trailing space included: the bytes 0A FF become "0A FF ".
    text.reserve(bytes.size() * 3);
    for (const uint8_t byte : bytes)
        fmt::format_to(std::back_inserter(text), "{:02X} ", byte);
    return text;
}

// Wipes a credential in place before its storage is released.
void wipe(std::string& text)
{
    // Writes through a volatile pointer may not be dropped as dead stores, which the compiler
    // could do for a string about to be released. They must come before clear(), after which
    // size() is 0 and the loop would touch nothing.
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
    text.clear();
    text.shrink_to_fit();
}

// The account as an unsigned decimal number; 0 for anything else.
uint32_t accountNumber(const std::string& account)
{
    size_t start = 0;
    while (start < account.size() && std::isspace(static_cast<unsigned char>(account[start])))
        ++start;
    uint32_t value = 0;
    const char* first = account.data() + start;
    const char* last = account.data() + account.size();
    // from_chars accepts neither leading spaces nor a sign for an unsigned type, hence the
    // skipping above. The end must be reached as well: " 123" gives 123, while "123 ", "-5", an
    // empty text and 4294967296, one past the 32-bit range, give 0.
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last)
        return 0;
    return value;
}

} // namespace

ProtocolGame::ProtocolGame() = default;

ProtocolGame::~ProtocolGame() { wipeCredentials(); }

void ProtocolGame::wipeCredentials()
{
    wipe(m_accountName);
    wipe(m_accountPassword);
    wipe(m_authenticatorToken);
    wipe(m_sessionKey);
}

void ProtocolGame::login(std::string_view accountName, std::string_view accountPassword, std::string_view host, uint16_t port,
                         std::string_view characterName, std::string_view authenticatorToken, std::string_view sessionKey)
{
    m_accountName = accountName;
    m_accountPassword = accountPassword;
    m_authenticatorToken = authenticatorToken;
    m_sessionKey = sessionKey;
    m_characterName = characterName;
    connect(std::string(host), port);
}

void ProtocolGame::onConnect()
{
    // Set again for each connection, so that the first packet of a reconnect gets its size check
    // too.
    m_firstRecv = true;
    Protocol::onConnect();
    m_localPlayer = g_game.getLocalPlayer();
    if (g_game.getFeature(Zel::GamePacketChecksum))
        enableChecksum();
    // With the challenge feature on, nothing is sent here. The session only starts reading, and
    // the login goes out when sendLoginPacket is called with the values of the challenge.
    if (!g_game.getFeature(Zel::GameLoginChallenge)) {
        try {
            sendLoginPacket(0, 0);
        } catch (const stdext::exception& e) {
            // A login that cannot be composed ends the session instead of leaving it logging.
            g_logger.error("Unable to send the login message: {}", e.what());
            // Returns without recv(), as the connection has just been closed.
            failConnection(std::make_error_code(std::errc::protocol_error));
            return;
        }
    }
    recv();
}

void ProtocolGame::onError(const std::error_code& error)
{
    // The session drops its reference; keep this object alive until the call returns.
    const auto self = std::static_pointer_cast<ProtocolGame>(shared_from_this());
    // Writes out the counts of collapsed errors while the session still exists, ahead of the
    // report of the connection error.
    m_repeatedErrors.flush();
    g_game.processConnectionError(error);
    disconnect();
}

void ProtocolGame::failConnection(const std::error_code& error)
{
    const auto self = std::static_pointer_cast<ProtocolGame>(shared_from_this());
    // Only the protocol that the session currently holds may report an error. One that has already
    // been replaced just disconnects, so it cannot end the session of its successor.
    if (g_game.getProtocolGame() == self)
        g_game.processConnectionError(error);
    disconnect();
}

void ProtocolGame::sendLoginPacket(uint32_t challengeTimestamp, uint8_t challengeRandom)
{
    // One login per connection: the credentials are wiped once it is composed.
    m_loginSent = true;
    const auto msg = OutputMessage::create();
    const uint16_t clientVersion = g_game.getClientVersion();

    msg->addU8(0x0A);
    msg->addU16(g_game.getOs());
    msg->addU16(g_game.getProtocolVersion());
    if (g_game.getFeature(Zel::GameLoginClientVersion))
        msg->addU32(clientVersion);
    if (clientVersion >= 1281)
        msg->addString(std::to_string(clientVersion));
    if (clientVersion >= 1334)
        msg->addString(g_things.getAssetHashIdentifier());
    // From 1334 the asset hash string takes the place of the 16-bit revision. Version 1300 sends
    // its version as text and, with the feature on, the revision; version 1334 sends the version
    // text and the hash.
    if (clientVersion < 1334 && g_game.getFeature(Zel::GameLoginContentRevision))
        msg->addU16(g_things.getContentRevision());
    if (g_game.getFeature(Zel::GameLoginPreambleByte))
        msg->addU8(0);

    // Marks where the block to be encrypted begins. The padding below is measured from here, so
    // the clear fields above do not count towards the RSA size.
    const uint32_t blockStart = msg->getMessageSize();
    const bool rsa = g_game.getFeature(Zel::GameXteaSession);
    if (rsa) {
        // A leading zero byte keeps the block, read as one big-endian number, below an RSA modulus
        // of the same length.
        msg->addU8(0);
        // The key has to be generated before its words are written, because the server decrypts
        // later traffic with the words it finds in this message.
        generateXteaKey();
        for (const uint32_t word : getXteaKey())
            msg->addU32(word);
    } else {
        // The block is sent unencrypted, password included; the log is where a user or a module
        // author who forgot the feature learns it.
        g_logger.warning("The login message goes in clear: the XTEA session feature is off");
    }
    msg->addU8(0);

    // The two forms differ in order as well as content: session key then character, or account,
    // character, password and, with its feature on, the token.
    if (g_game.getFeature(Zel::GameSessionKeyLogin)) {
        msg->addString(m_sessionKey);
        msg->addString(m_characterName);
    } else {
        if (g_game.getFeature(Zel::GameAccountNameAsText))
            msg->addString(m_accountName);
        else
            msg->addU32(accountNumber(m_accountName));
        msg->addString(m_characterName);
        msg->addString(m_accountPassword);
        if (g_game.getFeature(Zel::GameAuthenticatorToken))
            msg->addString(m_authenticatorToken);
    }
    if (g_game.getFeature(Zel::GameLoginChallenge)) {
        msg->addU32(challengeTimestamp);
        msg->addU8(challengeRandom);
    }

    // Lets a script append one string to the login block. An empty result adds no field at all,
    // not even an empty string.
    const std::string extended = callLuaField<std::string>("getLoginExtendedData");
    if (!extended.empty())
        msg->addString(extended);

    const int rsaSize = g_crypt.rsaGetSize();
    const int blockSize = static_cast<int>(msg->getMessageSize() - blockStart);
    // Fills the block up to the RSA size: with a size of 128 and 100 bytes written, 28 are added.
    // A block that has already reached that size gets none.
    if (blockSize < rsaSize)
        msg->addPaddingBytes(rsaSize - blockSize);

    // The credentials are in the message now: nothing keeps them past this point.
    wipeCredentials();

    // A replay sends nothing anywhere, so it needs no key.
    if (rsa && !isReplaying())
        msg->encryptRsa();
    if (g_game.getFeature(Zel::GamePacketChecksum))
        enableChecksum();
    send(msg, false);
    // Switched on only after the login has been handed to send(), since the server learns the key
    // from that very message and could not read it under XTEA.
    if (rsa)
        enableXteaEncryption();
    if (g_game.getFeature(Zel::GameSequencedPackets))
        enabledSequencedPackets();
}

void ProtocolGame::sendOpcode(uint8_t opcode)
{
    sendPacket(opcode, [](OutputMessage&) {});
}

void ProtocolGame::sendEnterGame() { sendOpcode(0x0F); }
void ProtocolGame::sendLogout()
{
    // The session ends: what was counted of it is told now.
    m_repeatedErrors.flush();
    sendOpcode(0x14);
}

void ProtocolGame::sendPing()
{
    if (g_game.getFeature(Zel::GameExtendedOpcodePing))
        sendExtendedOpcode(2, {});
    else
        sendOpcode(0x1D);
}

void ProtocolGame::sendPingBack() { sendOpcode(0x1E); }

void ProtocolGame::sendExtendedOpcode(uint8_t opcode, const std::string& buffer)
{
    // Checked before a message is created, so a refused call leaves the connection untouched.
    if (!m_enableSendExtendedOpcode) {
        g_logger.error("Unable to send extended opcode {}, extended opcodes are not enabled", opcode);
        return;
    }
    sendPacket(0x32, [&](OutputMessage& msg) {
        msg.addU8(opcode);
        msg.addString(buffer);
    });
}

// --- receive path ------------------------------------------------------------------------

void ProtocolGame::onRecv(const InputMessagePtr& inputMessage)
{
    const RepeatedErrors::Scope repeats(m_repeatedErrors);
    ++m_recivedPackeds;
    m_recivedPackedsSize += inputMessage->getMessageSize();

    if (m_firstRecv) {
        // Cleared before the check, so a packet that fails it is not treated as the first one
        // again.
        m_firstRecv = false;
        // From 1405 the transport has already consumed the first packet's padding count.
        if (g_game.getClientVersion() < 1405 && g_game.getFeature(Zel::GameFirstPacketSize)) {
            // Reading the size moves past its own two bytes, so it is compared with what follows
            // them: a packet with 10 bytes after the field must say 10.
            const int size = inputMessage->getU16();
            if (size != inputMessage->getUnreadSize()) {
                g_logger.traceError("invalid message size");
                // A first packet of the wrong size ends the connection rather than leaving it mute.
                failConnection(std::make_error_code(std::errc::bad_message));
                return;
            }
        }
    }

    parseMessage(inputMessage);
    // A handler may have ended the session; a dropped protocol reads no further.
    if (isConnected() || !getConnection())
        recv();
}

namespace {
// The statistics entries of the opcodes, "100 (0x64)" and so on, made once.
const std::array<StatId, 256>& opcodeStats()
{
    // Built on the first call and kept, so parsing does not format 256 names for every message.
    // The array has an entry for each value a byte can take, so an opcode needs no range check.
    static const std::array<StatId, 256> ids = [] {
        std::array<StatId, 256> made{};
        for (int opcode = 0; opcode < 256; ++opcode)
            made[static_cast<size_t>(opcode)] = g_stats.id(6, fmt::format("{} (0x{:02X})", opcode, opcode));
        return made;
    }();
    return ids;
}
} // namespace

void ProtocolGame::parseMessage(const InputMessagePtr& msg)
{
    // -1 stands for no opcode yet. A log line with a previous opcode of -1 means that the trouble
    // came before any C++ handler had finished in this packet.
    int opcode = -1;
    int prevOpcode = -1;
    const DispatchTable& table = dispatchTable();
    // One text-dispatcher event for the texts of every tile the message cleans.
    struct TileBatch
    {
        TileBatch() { g_map.beginTileBatch(); }
        ~TileBatch() { g_map.endTileBatch(); }
    } tileBatch;

    try {
        while (!msg->eof()) {
            opcode = msg->getU8();
            AutoStat stat(opcodeStats()[static_cast<size_t>(opcode)]);

            // Without an explicit entry message, the first opcode from 0x33 upwards starts the
            // game: 0x32 does not, 0x64 does. The flag is set before the call, and both come
            // before the hook and the handler, so these already find a started game.
            if (!g_game.getFeature(Zel::GameExplicitGameEntry) && !m_gameInitialized && opcode >= 0x33) {
                m_gameInitialized = true;
                g_game.processGameStart();
            }

            const uint32_t readPos = msg->getReadPos();
            // A script that returns true must have read its message to the end, because the loop
            // takes the next byte as an opcode. After false the read position goes back, so
            // whatever the script read is read again by the handler. Messages taken by a script do
            // not become prevOpcode.
            if (callLuaField<bool>("onOpcode", opcode, msg))
                continue;
            msg->setReadPos(readPos);

            const Handler handler = table[static_cast<size_t>(opcode)];
            if (!handler) {
                const std::vector<uint8_t> next = msg->peekBytes(std::min<int>(msg->getUnreadSize(), 32));
                g_logger.warning("[{}] Unhandled opcode 0x{:02X} ({}) with {} unread bytes; previous opcode: 0x{:02X} ({}); next bytes: {}",
                                 g_game.getClientVersion(), opcode, opcode, msg->getUnreadSize(), prevOpcode, prevOpcode,
                                 hexBytes(next));
                // The length of an unknown message cannot be worked out, so the start of the next
                // one cannot be found either and the rest of the packet is given up.
                msg->skipBytes(msg->getUnreadSize());
                prevOpcode = opcode;
                break;
            }
            (this->*handler)(msg);
            prevOpcode = opcode;
        }
    } catch (const stdext::exception& e) {
        // An exception costs the rest of this packet but not the session: control returns to
        // onRecv, which goes on reading if the connection allows it.
        logParseError(msg, opcode, prevOpcode, e.what());
    }
}

void ProtocolGame::logParseError(const InputMessagePtr& msg, int opcode, int prevOpcode, const std::string& error)
{
    // Position and bytes are taken where the handler stopped reading, so the dump begins with the
    // first byte that was not consumed. Peeking leaves the message as it was.
    const int unread = msg->getUnreadSize();
    const uint32_t pos = msg->getReadPos();
    const std::string bytes = hexBytes(msg->peekBytes(unread));
    const int protocol = g_game.getProtocolVersion();

    g_logger.error("ProtocolGame parse message exception ({} bytes, {} unread at pos {}, last opcode: 0x{:02X} ({:d}), prev "
                   "opcode: 0x{:02X} ({:d}), protocol: {}): {}\nNext unread bytes: {}\n",
                   msg->getMessageSize(), unread, pos, opcode, opcode, prevOpcode, prevOpcode, protocol, error, bytes);

    // The log goes under the write directory (private chat may be in it) and stops at 1 MiB.
    const std::string writeDir = g_resources.getWriteDir();
    if (writeDir.empty())
        return;
    const std::filesystem::path path = std::filesystem::path(writeDir) / "packet.log";
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const std::string line = fmt::format(
        "[EXCEPTION] {} unread bytes at pos: {}, protocol: {}, current: 0x{:02X} ({:d}), prev: 0x{:02X} ({:d}), error: {}\nBytes: {}\n",
        unread, pos, protocol, opcode, opcode, prevOpcode, prevOpcode, error, bytes);
    // A file that does not exist yet sets ec, which skips the limit and lets the file be created
    // below. Otherwise the new entry counts as well: 1048000 bytes plus an entry of 1000 exceed
    // 1048576, so it is not written.
    if (!ec && size + line.size() > PacketLogLimit)
        return;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    if (out)
        out << line;
}

// --- dispatch table ----------------------------------------------------------------------

const ProtocolGame::DispatchTable& ProtocolGame::dispatchTable()
{
    static const DispatchTable table = [] {
        // Value initialization makes every slot null, and parseMessage relies on null to recognise
        // an opcode without a handler.
        DispatchTable t{};
        registerSessionHandlers(t);
        registerMapHandlers(t);
        registerCreatureHandlers(t);
        registerChatHandlers(t);
        registerPlayerHandlers(t);
        registerItemHandlers(t);
        registerStoreHandlers(t);
        registerMarketHandlers(t);
        registerCyclopediaHandlers(t);
        registerProgressHandlers(t);
        registerBestiaryHandlers(t);
        registerTrackerHandlers(t);
        return t;
    }();
    return table;
}
