/*
 * Follows a sound file from its bytes to an OpenAL buffer. Tests encode tones or noise, write them
 * to the fixture's temporary folder and open them as "/name" through the virtual file system; the
 * decoded data is then read directly or handed to a SoundBuffer, whose contents OpenAL reports
 * back. A stub with a chosen shape stands in where no encoded file could give the wanted format or
 * count. Refusals come in two kinds, which the tests keep apart: exceptions for files that cannot
 * be opened or recognised, and a logged error with an empty result for the rest.
 */
#include <cstdio>
#include <cstring>

#include <gmock/gmock.h>

#include "resources/filestream.h"
#include "runtime/exception.h"
#include "sound/oggsoundfile.h"
#include "sound/soundbuffer.h"
#include "sound/soundfile.h"
#include "soundfixture.h"

using namespace soundtest;
using ::testing::HasSubstr;

namespace {

class SoundFileTest : public SoundTest
{};

// Gives the exception's text, or a fixed text when nothing was thrown, so a missing exception
// fails the caller's comparison with a readable message. A null result counts as not thrown.
std::string loadError(const std::string& path)
{
    try {
        SoundFile::loadSoundFile(path);
    } catch (const stdext::exception& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST_F(SoundFileTest, FormatIsRecognisedByContentOnly)
{
    writeFile("riff.ogg", "RIFF\x24\0\0\0WAVEfmt ");
    writeFile("short.ogg", "Ogg");
    // Wrong only in the case of one letter, and long enough not to be refused for its length as
    // "Ogg" is.
    writeFile("near.ogg", std::string("Oggs").append(200, 'x'));
    // The right four bytes with no Ogg page behind them: recognition passes, and the decoder is
    // the one to refuse.
    writeFile("junk.ogg", std::string("OggS").append(200, 'x'));
    // A valid Ogg file under another extension, to show that the name has no say.
    writeFile("tone.wav", testsupport::toneOgg({ 440 }, 4410));

    EXPECT_EQ(loadError("/riff.ogg"), "unknown sound file format /riff.ogg");
    EXPECT_EQ(loadError("/short.ogg"), "unknown sound file format /short.ogg");
    EXPECT_EQ(loadError("/near.ogg"), "unknown sound file format /near.ogg");
    EXPECT_THAT(loadError("/missing.ogg"), HasSubstr("unable to open file '/missing.ogg'"));

    LogCapture log(Fw::LogError);
    // Past recognition, a failure is logged and returned as null instead of thrown.
    EXPECT_EQ(SoundFile::loadSoundFile("/junk.ogg"), nullptr);
    EXPECT_EQ(log.count("Ogg file not supported: /junk.ogg"), 1u);

    const SoundFilePtr tone = SoundFile::loadSoundFile("/tone.wav");
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->getSize(), 4410 * 2);
    EXPECT_EQ(tone->getName(), "/tone.wav");
}

TEST_F(SoundFileTest, DecodedSizeFormatAndRewind)
{
    struct Case
    {
        std::vector<double> tones;
        int format;
        int bytesPerFrame;
    };
    // Frames are 16-bit samples times channels, so 2, 4 and 6 bytes. Three channels decode
    // normally but have no sample format here.
    const Case cases[] = {
        { { 440 }, AL_FORMAT_MONO16, 2 },
        { { 440, 660 }, AL_FORMAT_STEREO16, 4 },
        { { 440, 660, 880 }, AL_UNDETERMINED, 6 },
    };
    constexpr size_t frames = 6000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tones.size());
        writeFile("t.ogg", testsupport::toneOgg(c.tones, frames, 22050));
        const SoundFilePtr file = SoundFile::loadSoundFile("/t.ogg");
        ASSERT_TRUE(file);
        EXPECT_EQ(file->getSampleFormat(), c.format);
        EXPECT_EQ(file->getChannels(), static_cast<int>(c.tones.size()));
        EXPECT_EQ(file->getRate(), 22050);
        EXPECT_EQ(file->getBitsPerSample(), 16);
        ASSERT_EQ(file->getSize(), static_cast<int>(frames) * c.bytesPerFrame);

        // The 64 spare bytes let the read ask for more than the file holds: in mono it asks for
        // 12064 and must return 12000.
        std::vector<char> first(static_cast<size_t>(file->getSize()) + 64);
        EXPECT_EQ(file->read(first.data(), static_cast<int>(first.size())), file->getSize());
        // At the end a read gives 0, again and again, not an error.
        EXPECT_EQ(file->read(first.data(), 100), 0);
        EXPECT_EQ(file->read(first.data(), 0), 0);

        // Must bring the decoder back to the first sample; the second pass is compared byte for
        // byte with the first.
        file->reset();
        std::vector<char> again(first.size());
        EXPECT_EQ(file->read(again.data(), static_cast<int>(again.size())), file->getSize());
        EXPECT_EQ(std::memcmp(first.data(), again.data(), static_cast<size_t>(file->getSize())), 0);
    }
}

TEST_F(SoundFileTest, BufferHoldsTheWholeFileOnlyForKnownFormats)
{
    writeFile("stereo.ogg", testsupport::toneOgg({ 440, 660 }, 5000, 22050));
    writeFile("three.ogg", testsupport::toneOgg({ 440, 660, 880 }, 5000, 22050));

    SoundBuffer buffer;
    ASSERT_TRUE(buffer.fillBuffer(SoundFile::loadSoundFile("/stereo.ogg")));
    ALint size = 0, frequency = 0, channels = 0;
    alGetBufferi(buffer.getBufferId(), AL_SIZE, &size);
    alGetBufferi(buffer.getBufferId(), AL_FREQUENCY, &frequency);
    alGetBufferi(buffer.getBufferId(), AL_CHANNELS, &channels);
    // 5000 frames of two 16-bit channels, 20000 bytes.
    EXPECT_EQ(size, 5000 * 4);
    EXPECT_EQ(frequency, 22050);
    EXPECT_EQ(channels, 2);

    LogCapture log(Fw::LogError);
    SoundBuffer refused;
    EXPECT_FALSE(refused.fillBuffer(SoundFile::loadSoundFile("/three.ogg")));
    EXPECT_EQ(log.count("Unable to determine sample format for '/three.ogg'"), 1u);
}

// A decoded file of any shape: the format comes from channels and sample size together.
class ShapedFile : public SoundFile
{
public:
    // No stream lies behind it, so its name is empty. The 64 bytes are the size it claims,
    // whatever read returns.
    ShapedFile(int channels, int bits, int decoded) : SoundFile(nullptr)
    {
        m_channels = channels;
        m_bitsPerSample = bits;
        m_rate = 8000;
        m_size = 64;
        m_decoded = decoded;
    }
    // Returns the same count at each call and writes nothing to the caller's memory.
    int read(void*, int) override { return m_decoded; }

private:
    int m_decoded;
};

TEST_F(SoundFileTest, SampleFormatComesFromChannelsAndBitsTogether)
{
    struct Case
    {
        int channels;
        int bits;
        int format;
    };
    // The last two have one usable value each, one channel or 16 bits, and are still undetermined.
    const Case cases[] = {
        { 1, 8, AL_FORMAT_MONO8 },       { 1, 16, AL_FORMAT_MONO16 },     { 2, 8, AL_FORMAT_STEREO8 },
        { 2, 16, AL_FORMAT_STEREO16 },   { 1, 24, AL_UNDETERMINED },      { 0, 16, AL_UNDETERMINED },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShapedFile(c.channels, c.bits, 64).getSampleFormat(), c.format) << c.channels << " x " << c.bits;

    // A file that decodes nothing fills no buffer; a short one fills it with silence behind its samples.
    LogCapture log(Fw::LogError);
    SoundBuffer buffer;
    EXPECT_FALSE(buffer.fillBuffer(std::make_shared<ShapedFile>(1, 16, 0)));
    EXPECT_EQ(log.count("Unable to fill audio buffer data for ''"), 1u);
    // The same buffer, after a failed fill, can still be filled.
    EXPECT_TRUE(buffer.fillBuffer(std::make_shared<ShapedFile>(1, 16, 10)));
    ALint size = 0;
    alGetBufferi(buffer.getBufferId(), AL_SIZE, &size);
    // The claimed 64 bytes, not the 10 that were decoded.
    EXPECT_EQ(size, 64);

    // Data that OpenAL refuses (an odd byte count of 16-bit samples) is an error, not a filled buffer.
    log.clear();
    // Three bytes are one and a half samples.
    EXPECT_FALSE(buffer.fillBuffer(AL_FORMAT_MONO16, std::vector<uint8_t>(3), 3, 8000));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr("Unable to fill audio buffer data: "));
}

TEST_F(SoundFileTest, DamagedPartIsSkippedAndDecodingGoesOn)
{
    // Noise fills many pages; break the checksum of one halfway: the decoder reports a hole there.
    std::vector<int16_t> noise(88200);
    // A fixed seed gives the same file in each run; the unsigned product wraps by definition.
    uint32_t seed = 1;
    for (auto& sample : noise) {
        seed = seed * 1664525u + 1013904223u;
        // Maps the upper 16 bits to -8192..8191. The first seed becomes 1015568748, whose upper
        // half is 15496; less 32768 that is -17272, and a quarter of it is -4318.
        sample = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 4;
    }
    std::string damaged = testsupport::encodeOggVorbis(noise, 1, 22050);
    // Searching from the middle leaves the headers at the front intact, without which the file
    // would not open.
    const size_t page = damaged.find("OggS", damaged.size() / 2);
    ASSERT_NE(page, std::string::npos);
    // The checksum starts at byte 22 of an Ogg page header. XOR with a non-zero value is sure to
    // change the byte.
    damaged[page + 22] = static_cast<char>(damaged[page + 22] ^ 0x5a);
    writeFile("damaged.ogg", damaged);

    const SoundFilePtr file = SoundFile::loadSoundFile("/damaged.ogg");
    ASSERT_TRUE(file);
    std::vector<char> pcm(static_cast<size_t>(file->getSize()));
    const int read = file->read(pcm.data(), static_cast<int>(pcm.size()));
    // The lower bound shows that decoding went on behind the hole, the upper one that the hole was
    // really met.
    EXPECT_GT(read, file->getSize() * 7 / 10);
    EXPECT_LT(read, file->getSize());
    EXPECT_EQ(file->read(pcm.data(), static_cast<int>(pcm.size())), 0);
}

// The decoder library calls these from C code, through which no exception may pass, so a bad seek
// has to come back as -1.
TEST_F(SoundFileTest, SeekCallbackRefusesWithoutThrowing)
{
    FileStream stream("/mem", std::string_view("0123456789"));
    struct Case
    {
        int64_t offset;
        int origin;
        int result;
        uint32_t position;
    };
    // The rows share one stream and build on each other: 4, then 4 + 3 = 7, then 10 - 4 = 6. The
    // three refused seeks leave it at 6, and the last shows that the end itself, 10, is a valid
    // position. Reordering rows changes the expected values.
    const Case cases[] = {
        { 4, SEEK_SET, 0, 4 },    { 3, SEEK_CUR, 0, 7 },  { -4, SEEK_END, 0, 6 }, { 11, SEEK_SET, -1, 6 },
        { 10, SEEK_END, -1, 6 }, { 0, 7, -1, 6 },         { 0, SEEK_END, 0, 10 },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OggSoundFile::cb_seek(&stream, c.offset, c.origin), c.result) << c.offset << " " << c.origin;
        EXPECT_EQ(OggSoundFile::cb_tell(&stream), static_cast<long>(c.position));
    }
}
