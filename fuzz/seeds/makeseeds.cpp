// Writes the seed corpora of the binary formats into fuzz/corpus/<target>/ with the tests' own
// generators: `fuzz_seeds <fuzz folder>`. The text formats' seeds are copies of the sample and
// test files; the seeds are kept in the repository, so this runs only when a format changes.
#include <zlib.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "assets/proto/appearances.pb.h"
#include "assets/proto/sounds.pb.h"
#include "assets/proto/staticdata.pb.h"
#include "net/gamesessioninfo.h"
#include "net/outputmessage.h"
#include "net/protocol.h"
#include "net/relaygateway.h"
#include "script/luainterface.h"
#include "fuzzsupport.h"
#include "support/assetgen.h"
#include "support/oggencoder.h"

using namespace testsupport::assets;
namespace fs = std::filesystem;

namespace {

// Set by main before the first call of seed().
fs::path g_out;

void seed(const std::string& target, const std::string& name, std::string_view bytes)
{
    writeFile(g_out / "corpus" / target / name, bytes);
}

// Low byte first: 300 becomes 2C 01. Only the low 16 bits are kept, so what piece() wraps must not
// exceed 65535 bytes.
std::string u16(size_t v) { return { static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF) }; }
std::string piece(std::string_view bytes) { return u16(bytes.size()) + std::string(bytes); }

// ------------------------------------------------------------------ frames

uint16_t g_version = 1098;

// Takes the place of a relay connection and records what a protocol sends through it. The session
// callbacks are dropped, so nothing ever comes back to the protocol.
class CaptureRelay : public RelayGateway
{
public:
    bool isActive() override { return true; }
    uint32_t addSession(uint16_t, PacketCallback, EndCallback) override { return 1; }
    void removeSession(uint32_t) override {}
    void send(uint32_t, const Packet& frame) override { frames.emplace_back(frame->begin(), frame->end()); }
    std::vector<std::string> frames;
};

// Passes a body through the real send path, so the captured frames carry the framing that was
// configured. The empty onConnect adds no message of its own.
class SendingProtocol : public Protocol
{
public:
    void sendBody(const std::string& body)
    {
        const auto message = OutputMessage::create();
        message->addBytes(body);
        send(message);
    }

protected:
    void onConnect() override {}
};

// Makes a single deflate call, so the output must fit at once: the 64 spare bytes cover short or
// incompressible bodies that grow. What deflate left in avail_out is then cut off, so 364 bytes of
// room with 350 left give 14 bytes. The caller owns the stream and its state between calls.
std::string rawDeflate(const std::string& data, z_stream& stream, int flush)
{
    std::string out(data.size() + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    return out;
}

void frameSeeds()
{
    CaptureRelay relay;
    // Relay and session info are installed before any protocol connects, and removed at the end
    // because the relay is a local of this function.
    RelayGateway::install(&relay);
    GameSessionInfo::install([] { return g_version; }, [] { return std::string("Quelra"); });
    const std::vector<std::string> bodies = { std::string("\x14", 1), std::string("\x0a\x05\x00hello\x64\x00\x65\x00\x07", 12),
                                              std::string(300, 'x') };
    // Runs through all 16 combinations of four switch bits. Bit 8 also picks the version, so 7 is
    // framed as 1098 and 9 as 1405.
    for (int switches = 0; switches < 16; ++switches) {
        g_version = (switches & 8) ? 1405 : 1098;
        const auto protocol = std::make_shared<SendingProtocol>();
        fuzz::configureFraming(*protocol, switches);
        protocol->connect("proxy", 7172);
        // One relay serves all combinations, so the frames of the previous one are dropped here,
        // along with anything connecting has sent.
        relay.frames.clear();
        for (const auto& body : bodies)
            protocol->sendBody(body);
        // The switches lead the input, ahead of the frames they were made with.
        std::string input(1, static_cast<char>(switches));
        for (const auto& frame : relay.frames)
            input += piece(frame);
        seed("frames", "switches-" + std::to_string(switches), input);
    }

    // Compressed bodies behind sequence numbers with the top bit set: one deflate stream per
    // message, and one stream for all of them ending each on a sync flush.
    for (const bool continuous : { false, true }) {
        z_stream stream{};
        // The negative window size selects raw deflate, without the zlib header and checksum.
        deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string input(1, 2);
        uint32_t sequence = 0;
        for (const auto& body : bodies) {
            // Z_FINISH ends the stream, which must be reset before the next body. Z_SYNC_FLUSH
            // ends on a byte boundary and keeps the window, so a later body may refer back to
            // earlier ones and only inflates after them.
            std::string packed = rawDeflate(body, stream, continuous ? Z_SYNC_FLUSH : Z_FINISH);
            if (!continuous)
                deflateReset(&stream);
            // The second message gets 0x80000001, written low byte first as 01 00 00 80.
            const uint32_t field = 0x80000000u | sequence++;
            // The length covers the sequence field and the packed body but not itself: 10 packed
            // bytes give 14, and piece() then records 16 for the whole frame.
            std::string frame = u16(4 + packed.size());
            for (int i = 0; i < 4; ++i)
                frame.push_back(static_cast<char>((field >> (8 * i)) & 0xFF));
            input += piece(frame + packed);
        }
        deflateEnd(&stream);
        seed("frames", continuous ? "inflate-continuous" : "inflate-per-message", input);
    }
    GameSessionInfo::uninstall();
    RelayGateway::install(nullptr);
}

// ------------------------------------------------------------------ assets

void assetSeeds()
{
    // Legacy appearance files: every layout, with attributes, frame groups and animations.
    DatThing item;
    item.attributes = std::string("\x00\x64\x00", 3); // ground, speed 100
    DatThing animated;
    DatFrameGroup group;
    group.width = 2;
    group.height = 2;
    group.phases = 2;
    group.animation.durations = { { 100, 200 }, { 300, 300 } };
    animated.groups = { group };
    DatFile dat;
    dat.things[0] = { item, animated };
    dat.things[1] = { DatThing{} };
    dat.things[2] = { DatThing{} };
    dat.things[3] = { DatThing{} };
    // The version byte of the target: index into its list (740, 755, 780, 860, 960, 1010, 1050,
    // 1057, 1098, 1100, ...).
    const struct
    {
        // Position 4 in that list is 960 and position 8 is 1098; the layout beside each has to
        // suit that version.
        uint8_t pick;
        DatLayout layout;
    } layouts[] = { { 0, { .patternZ = false } }, { 1, {} }, { 4, { .spriteIdsU32 = true } },
                    { 8, { .frameGroups = true, .animations = true, .spriteIdsU32 = true } } };
    for (const auto& l : layouts)
        seed("dat", "version-" + std::to_string(l.pick), std::string(1, static_cast<char>(l.pick)) + buildDat(dat, l.layout));

    // Sprite files: runs with and without alpha, an empty sprite.
    std::vector<uint8_t> picture = solid(32 * 32, { 200, 10, 10, 255 });
    // A transparent pixel interrupts the run of opaque ones, and the half-transparent one next to
    // it gives the alpha encoding a value other than 0 or 255.
    fill(picture, 32, 3, 3, { 0, 0, 0, 0 });
    fill(picture, 32, 4, 3, { 1, 2, 3, 128 });
    seed("spr", "plain", std::string(1, 3) + buildSpr(0x1234, { encodeSpriteRuns(picture, 32, false), std::nullopt }, false));
    seed("spr", "alpha-u32", std::string(1, 8) + buildSpr(0x1234, { encodeSpriteRuns(picture, 32, true), std::string() }, true));

    // PNG container.
    const std::string png = encodePng(solid(32 * 32, { 10, 20, 30, 255 }), 32, 32);
    // The last entry holds no PNG, so the corpus also starts with an image that cannot be decoded.
    seed("cwm", "three", buildCwm(40, { { "012", png }, { " 7a", png }, { "9", "not a png" } }));
    seed("png", "still", png);
    seed("png", "translucent", encodePng(picture, 32, 32));

    // Protobuf asset set.
    namespace pb = vantorel::protobuf::appearances;
    pb::Appearances appearances;
    for (uint32_t id : { 100u, 101u }) {
        auto& object = *appearances.add_object();
        object.set_id(id);
        auto& info = *object.add_frame_group()->mutable_sprite_info();
        info.set_pattern_width(1);
        info.set_pattern_height(1);
        info.set_pattern_depth(1);
        info.set_layers(1);
        // Objects 100 and 101 get sprites 1 and 2, inside the range 1 to 36 that the catalogue
        // below gives its sprite sheet.
        info.add_sprite_id(id - 99);
        object.mutable_flags()->mutable_bank()->set_waypoints(120);
    }
    appearances.add_outfit()->set_id(1);
    vantorel::protobuf::staticdata::Staticdata staticdata;
    auto& monster = *staticdata.add_monsters();
    monster.set_raceid(5);
    monster.set_name("rat");
    const std::string catalog = buildCatalog(
        { { "appearances", "appearances.dat" }, { "sprite", "sprites-1-36.bmp.lzma", 1, 36, 3 }, { "staticdata", "staticdata.dat" } });
    // The first two parts carry a length; the last needs none, as it runs to the end of the input.
    seed("appearances", "set", piece(catalog) + piece(serialize(appearances)) + serialize(staticdata));

    // Sprite sheet.
    std::vector<uint8_t> sheet = solid(static_cast<size_t>(SheetSide) * SheetSide, { 1, 2, 3, 255 });
    fill(sheet, SheetSide, 0, 0, { 255, 0, 255, 255 });
    seed("spritesheet", "type-0", std::string(1, 0) + buildSheet(sheetBitmap(sheet)));
    // Same sheet as above; only the leading byte differs.
    seed("spritesheet", "type-3", std::string(1, 3) + buildSheet(sheetBitmap(sheet)));

    // Sound bank and an Ogg Vorbis file.
    vantorel::protobuf::sounds::Sounds bank;
    auto& sound = *bank.add_sound();
    sound.set_id(5);
    sound.set_filename("tone.ogg");
    auto& effect = *bank.add_numeric_sound_effect();
    effect.set_id(7);
    // Names the sound added above, so the reference resolves within this bank.
    effect.mutable_simple_sound_effect()->set_sound_id(5);
    auto& ambience = *bank.add_ambience_object_stream();
    ambience.set_id(3);
    ambience.add_counted_appearance_types(100);
    bank.add_music_template()->set_id(2);
    // The catalogue must say "bank.dat", the name under which the sound bank target writes the
    // rest of its input.
    seed("soundbank", "bank", piece(R"([{"type": "sounds", "file": "bank.dat"}, {"type": "other"}])") + serialize(bank));

    // A sawtooth of 50 samples a period, rising from -15000 to 14400 and so within 16 bits. At
    // 22050 samples a second that is 441 Hz.
    std::vector<int16_t> pcm(2000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>((i % 50) * 600 - 15000);
    seed("ogg", "mono", testsupport::encodeOggVorbis(pcm, 1, 22050));
    seed("ogg", "stereo", testsupport::encodeOggVorbis(pcm, 2, 44100));
}

// ------------------------------------------------------------------ minimap and node trees

void minimapSeeds()
{
    std::string file = "QVMM";
    const std::string description = "QVMM 1.0";
    // Adds up the header fields written below, 4 + 2 + 2 + 4 + 2 + 8 = 22, so the offset points
    // just past the description at the first block.
    const size_t dataOffset = 4 + 2 + 2 + 4 + 2 + description.size();
    file += u16(dataOffset) + u16(1) + std::string(4, '\0') + piece(description);
    std::string tiles(64 * 64 * 3, '\0');
    // The index counts bytes, three to a tile: the second tile has i = 3 and becomes 3, 1, 103.
    for (size_t i = 0; i < tiles.size(); i += 3) {
        tiles[i] = static_cast<char>(i % 200);
        tiles[i + 1] = 1;
        tiles[i + 2] = static_cast<char>(100 + i % 7);
    }
    std::string packed(compressBound(tiles.size()), '\0');
    // Goes in as the room available and comes back as the compressed size. compressBound allows
    // for the worst case, so the call cannot run out of space.
    uLongf length = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(tiles.data()), tiles.size());
    packed.resize(length);
    // Both blocks share position and tiles and differ only in z.
    for (const int z : { 7, 8 })
        file += u16(32000) + u16(32064) + std::string(1, static_cast<char>(z)) + piece(packed);
    // Closes the block list with the highest coordinates and no tile data.
    file += u16(65535) + u16(65535) + std::string(1, '\xff');
    seed("minimap", "two-blocks", file);

    // Node tree: a root with two children, one nested, escaped bytes in the data.
    const std::string tree = std::string("\0\0\0\0", 4) + "\xFE\x00" "\x01\x00" "\x03\x00" "abc" "\xFE\x01" "\x05\xFD\xFE\x00"
                             "\xFE\x02" "\x07" "\xFF" "\xFF" "\xFE\x03" "\xFF" "\xFF";
    seed("nodetree", "nested", tree);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <fuzz folder>\n";
        return 2;
    }
    g_out = argv[1];
    g_lua.init();
    // Protocol objects are created only in frameSeeds, so the interpreter and the class
    // registration come before it.
    g_lua.registerClass<Protocol>();
    frameSeeds();
    assetSeeds();
    minimapSeeds();
    g_lua.terminate();
    return 0;
}
