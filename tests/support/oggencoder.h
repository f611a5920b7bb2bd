/*
 * Makes Ogg Vorbis audio in memory from generated sine tones or given samples. Samples pass
 * through the Vorbis analysis in blocks, come out as packets, and are gathered into Ogg pages
 * whose bytes are appended to a string. The three header packets must enter the stream before the
 * audio, and a final write of zero frames ends it.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <vorbis/vorbisenc.h>

namespace testsupport {

// Encodes interleaved 16-bit PCM as an Ogg Vorbis file (quality 0.4); the decoded length equals
// the input length exactly.
inline std::string encodeOggVorbis(const std::vector<int16_t>& pcm, int channels, int rate)
{
    vorbis_info info;
    vorbis_info_init(&info);
    // Settings the encoder refuses give an empty string; only the info exists yet, so only it is
    // cleared.
    if (vorbis_encode_init_vbr(&info, channels, rate, 0.4f) != 0) {
        vorbis_info_clear(&info);
        return {};
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);

    std::string out;
    ogg_page page;
    // A page points into the stream's own buffers, so its bytes are copied before the next call on
    // the stream.
    const auto writePage = [&] {
        out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
        out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    };

    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    // Flushing here makes the audio start on a fresh page, as Vorbis in Ogg requires.
    while (ogg_stream_flush(&stream, &page) != 0)
        writePage();

    // Samples of an incomplete last frame are dropped: 5 samples in 2 channels give 2 frames.
    const size_t frames = pcm.size() / static_cast<size_t>(channels);
    constexpr size_t blockFrames = 4096;
    bool ended = false;
    for (size_t done = 0; !ended;) {
        const size_t count = std::min(blockFrames, frames - done);
        // Writing zero frames marks the end, so 10000 frames go in as 4096, 4096, 1808 and 0.
        // Empty input starts with the 0.
        if (count == 0) {
            vorbis_analysis_wrote(&dsp, 0);
        } else {
            // libvorbis takes one float array per channel, so the samples are separated and
            // scaled: 16384 becomes 0.5.
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
            for (size_t i = 0; i < count; ++i) {
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = pcm[(done + i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] / 32768.0f;
            }
            vorbis_analysis_wrote(&dsp, static_cast<int>(count));
            done += count;
        }
        // The analysis buffers its input, so one write may yield no block or several.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0) {
                    writePage();
                    if (ogg_page_eos(&page))
                        ended = true;
                }
            }
        }
        if (count == 0)
            ended = true;
    }
    while (ogg_stream_flush(&stream, &page) != 0)
        writePage();

    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    // The info goes last because the analysis state refers to it.
    vorbis_info_clear(&info);
    return out;
}

// A sine tone per channel (frequencies in Hz), `frames` sample frames long, interleaved.
inline std::vector<int16_t> tonePcm(const std::vector<double>& frequencies, size_t frames, int rate, double amplitude = 12000)
{
    const size_t channels = frequencies.size();
    std::vector<int16_t> pcm(frames * channels);
    // At rate 44100, 11025 Hz gives 0, 12000, 0, -12000 and repeats.
    for (size_t i = 0; i < frames; ++i) {
        for (size_t c = 0; c < channels; ++c)
            pcm[i * channels + c] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * frequencies[c] * static_cast<double>(i) / rate));
    }
    return pcm;
}

// An Ogg Vorbis tone file: one frequency per channel.
inline std::string toneOgg(const std::vector<double>& frequencies, size_t frames, int rate = 44100)
{
    return encodeOggVorbis(tonePcm(frequencies, frames, rate), static_cast<int>(frequencies.size()), rate);
}

} // namespace testsupport
