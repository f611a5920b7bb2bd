// PNG and APNG decoding and PNG encoding, side by side with libpng's simplified API doing the same work.

#include <benchmark/benchmark.h>

#include "benchsummary.h"

#include "render/apngloader.h"
#include "render/image.h"

#include "../tests/render/pngfixtures.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

using pngfixtures::ApngBuilder;
using pngfixtures::Frame;

// Smooth gradients with flat panels and a little noise: compresses like game art and screenshots.
std::vector<uint8_t> makePicture(uint32_t width, uint32_t height, uint32_t seed)
{
    // A fixed seed gives the same noise on every run, so the compressed sizes and timings stay
    // comparable between runs.
    std::mt19937 rng(seed);
    // Widened to size_t before multiplying, so a large picture can't overflow 32 bits.
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            // Tiles of 96 x 64 pixels, with every fifth one along a row flat. With seed 1 the
            // first row has its first panel at tile 4, since 4 + 0 + 1 = 5, which covers x 384 to
            // 479.
            const bool panel = ((x / 96) + (y / 64) + seed) % 5 == 0;
            const uint8_t noise = uint8_t(rng() & 7);
            // The mask lets noise wrap around: at x = 2047 of 2048 the gradient is 254, and noise
            // 7 makes 261, stored as 5.
            p[0] = panel ? 40 : uint8_t((x * 255 / width + noise) & 0xff);
            p[1] = panel ? 44 : uint8_t((y * 255 / height + seed * 13) & 0xff);
            // Stays between 28 and 228, so the conversion to a byte can't overflow.
            p[2] = panel ? 52 : uint8_t(128 + 100 * std::sin((x + y + seed) * 0.01));
            // Alpha is either 0, on every 97th diagonal, or 255. A blended frame made from this
            // picture therefore keeps or replaces each canvas pixel.
            p[3] = uint8_t((x + y) % 97 == 0 ? 0 : 255);
        }
    }
    return pixels;
}

// Encoded on the first call and then kept. Callers fetch it before their timed loop, so encoding
// isn't measured as decoding.
const std::string& stillPng()
{
    static const std::string png = pngfixtures::encodeRgba(2048, 2048, makePicture(2048, 2048, 1));
    return png;
}

// 30 frames on a 512 x 512 canvas: full frames alternate with smaller frames blended over the canvas.
const std::vector<Frame>& animationFrames()
{
    static const std::vector<Frame> frames = [] {
        std::vector<Frame> made;
        for (uint32_t i = 0; i < 30; ++i) {
            Frame frame;
            const bool full = i % 3 == 0;
            frame.width = full ? 512 : 256;
            frame.height = full ? 512 : 192;
            // Offsets stay below 256 and 320, so a 256 x 192 frame always ends inside the 512 x
            // 512 canvas. Frame 7 lands at x = 259 % 256 = 3, y = 371 % 320 = 51.
            frame.x = full ? 0 : (i * 37) % 256;
            frame.y = full ? 0 : (i * 53) % 320;
            frame.blend = full ? 0 : 1;
            // Set on frames 4, 9, 14, 19, 24 and 29. Frames 9 and 24 are also full size, so they
            // clear the whole canvas for the frame that follows.
            frame.dispose = i % 5 == 4 ? 1 : 0;
            frame.rgba = makePicture(frame.width, frame.height, i + 2);
            made.push_back(std::move(frame));
        }
        return made;
    }();
    return frames;
}

// Built from the same frames as the libpng baseline. The canvas size has to hold every frame and
// agree with Side in BM_DecodeApng30Simplified.
const std::string& animatedPng()
{
    static const std::string png = [] {
        ApngBuilder apng;
        apng.width = 512;
        apng.height = 512;
        apng.frames = animationFrames();
        return apng.build();
    }();
    return png;
}

// 1920 * 1080 * 4 = 8,294,400 bytes. Both encode benchmarks pass the dimensions as literals, so a
// change of size has to be made there too.
const std::vector<uint8_t>& screenshotPixels()
{
    static const std::vector<uint8_t> pixels = makePicture(1920, 1080, 7);
    return pixels;
}

// libpng's simplified reader: the default image as 8-bit RGBA.
size_t readSimplified(const std::string& png, std::vector<uint8_t>& out)
{
    // libpng requires the struct zeroed, with the version set, before the read begins.
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) throw std::runtime_error(image.message);
    // Begin fills in the format of the file itself. It has to be replaced before PNG_IMAGE_SIZE is
    // used, because both the buffer size and the conversion follow from it.
    image.format = PNG_FORMAT_RGBA;
    out.resize(PNG_IMAGE_SIZE(image));
    // A stride of 0 means tightly packed rows. libpng releases its read state on failure as well,
    // so the throw needs no cleanup.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) throw std::runtime_error(image.message);
    return out.size();
}

void BM_DecodePng(benchmark::State& state)
{
    const std::string& png = stillPng();
    size_t bytes = 0;
    for (auto _ : state) {
        const ImagePtr image = Image::loadPNG(png.data(), png.size());
        if (!image) state.SkipWithError("decode failed");
        bytes = image ? image->getPixels().size() : 0;
        benchmark::DoNotOptimize(image.get());
    }
    // Counts decoded bytes, not compressed ones, as the baseline does. The ratio of the two rates
    // is then a ratio of times.
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_DecodePngSimplified(benchmark::State& state)
{
    const std::string& png = stillPng();
    std::vector<uint8_t> out;
    for (auto _ : state)
        benchmark::DoNotOptimize(readSimplified(png, out));
    state.SetBytesProcessed(int64_t(state.iterations() * out.size()));
}

// Every frame composed onto the canvas.
void BM_DecodeApng30(benchmark::State& state)
{
    const std::string& png = animatedPng();
    size_t bytes = 0;
    for (auto _ : state) {
        const DecodedPng decoded = decode_apng(reinterpret_cast<const uint8_t*>(png.data()), png.size());
        bytes = decoded.pixels.size();
        benchmark::DoNotOptimize(decoded.pixels.data());
    }
    // Has to match the number of frames made in animationFrames().
    state.counters["frames"] = 30;
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

// libpng alone doing the same work: the 30 frames' image data (each frame's as a PNG of its own,
// the same compressed bytes) read with the simplified reader, and composed onto the canvas with the
// same blend and dispose operations into a fresh 30-frame buffer.
void BM_DecodeApng30Simplified(benchmark::State& state)
{
    constexpr uint32_t Side = 512;
    constexpr size_t Stride = size_t{ Side } * 4;
    constexpr size_t FrameBytes = Stride * Side;
    const std::vector<Frame>& frames = animationFrames();
    std::vector<std::string> pngs;
    // Compressed before the loop, so just the decoding and composition are timed.
    for (const Frame& frame : frames)
        pngs.push_back(pngfixtures::encodeRgba(frame.width, frame.height, frame.rgba));

    // The stride is the distance between output rows. With the canvas stride of 2048 bytes, a 256
    // pixel wide frame, 1024 bytes per row, can be decoded straight into its place on the canvas.
    const auto read = [](const std::string& png, uint8_t* into, size_t stride) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
            throw std::runtime_error(image.message);
        image.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&image, nullptr, into, static_cast<png_int_32>(stride), nullptr))
            throw std::runtime_error(image.message);
    };
    std::vector<uint8_t> frameBuffer;
    std::vector<uint8_t> disposed;
    size_t bytes = 0;
    for (auto _ : state) {
        // Zero-filled, which is the transparent canvas that the first frame starts from. Made anew
        // in each iteration, so its allocation is part of the measured work.
        std::vector<uint8_t> out(FrameBytes * frames.size());
        // The picture that the next frame is drawn over: null before the first frame, then either
        // a frame inside out or the copy in disposed.
        const uint8_t* canvas = nullptr;
        for (size_t i = 0; i < frames.size(); ++i) {
            const Frame& frame = frames[i];
            // The first frame has nothing beneath it, so it always overwrites.
            const int blend = i == 0 ? 0 : frame.blend;
            uint8_t* composed = out.data() + i * FrameBytes;
            // Address of the frame's top left pixel. Frame 1 at (37, 53) starts 53 * 2048 + 37 * 4
            // = 108,692 bytes into its canvas.
            uint8_t* origin = composed + size_t{ frame.y } * Stride + size_t{ frame.x } * 4;
            // A full frame that overwrites hides all of the old canvas, so copying that first
            // would be wasted.
            if (frame.width == Side && frame.height == Side && blend == 0) {
                read(pngs[i], composed, Stride);
            } else {
                if (canvas)
                    std::memcpy(composed, canvas, FrameBytes);
                if (blend == 0) {
                    read(pngs[i], origin, Stride);
                } else {
                    // Blending needs the source and canvas pixels at once, so the frame can't be
                    // decoded in place.
                    frameBuffer.resize(size_t{ frame.width } * frame.height * 4);
                    read(pngs[i], frameBuffer.data(), size_t{ frame.width } * 4);
                    for (uint32_t r = 0; r < frame.height; ++r) {
                        uint8_t* dst = origin + r * Stride;
                        const uint8_t* src = frameBuffer.data() + size_t{ r } * frame.width * 4;
                        for (uint32_t c = 0; c < frame.width; ++c, dst += 4, src += 4) {
                            const uint32_t a = src[3];
                            // Skipping here also keeps the division below from dividing by zero
                            // when both the source and the canvas pixel are fully transparent.
                            if (a == 0)
                                continue;
                            if (a == 255) {
                                std::memcpy(dst, src, 4);
                                continue;
                            }
                            // Weights are scaled by 255 to stay in integers. With source alpha 128
                            // over an opaque pixel they are 32,640 and 32,385, total 65,025:
                            // colour 200 over 100 gives 150, and alpha 65,025 / 255 = 255.
                            const uint32_t sourceWeight = a * 255;
                            const uint32_t canvasWeight = (255 - a) * dst[3];
                            const uint32_t total = sourceWeight + canvasWeight;
                            for (int k = 0; k < 3; ++k)
                                dst[k] = uint8_t((src[k] * sourceWeight + dst[k] * canvasWeight) / total);
                            dst[3] = uint8_t(total / 255);
                        }
                    }
                }
            }
            // The frame itself has to stay in out as it was shown, so its area is cleared in a
            // copy that only serves as the next canvas. The old canvas was already copied into
            // composed, so disposed can be overwritten here.
            if (frame.dispose == 1) {
                disposed.assign(composed, composed + FrameBytes);
                uint8_t* cleared = disposed.data() + size_t{ frame.y } * Stride + size_t{ frame.x } * 4;
                for (uint32_t r = 0; r < frame.height; ++r)
                    std::memset(cleared + r * Stride, 0, size_t{ frame.width } * 4);
                canvas = disposed.data();
            } else {
                // Stays valid for the next frame because out isn't resized within the iteration.
                canvas = composed;
            }
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["frames"] = 30;
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_EncodeScreenshot(benchmark::State& state)
{
    const std::vector<uint8_t>& pixels = screenshotPixels();
    for (auto _ : state) {
        std::stringstream out;
        save_png(out, 1920, 1080, 4, pixels.data());
        benchmark::DoNotOptimize(out.tellp());
    }
    // Counts the raw pixel bytes put in, not the size of the PNG, so both encoders are rated on
    // the same amount even if they compress differently.
    state.SetBytesProcessed(int64_t(state.iterations() * pixels.size()));
}

void BM_EncodeScreenshotSimplified(benchmark::State& state)
{
    const std::vector<uint8_t>& pixels = screenshotPixels();
    // Twice the raw size leaves room for the PNG; libpng reports failure if the output doesn't
    // fit.
    std::vector<uint8_t> out(pixels.size() * 2);
    for (auto _ : state) {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        image.width = 1920;
        image.height = 1080;
        image.format = PNG_FORMAT_RGBA;
        // The write replaces this with the bytes it used, so the full capacity has to be set again
        // in each iteration.
        png_alloc_size_t size = out.size();
        if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) state.SkipWithError(image.message);
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * pixels.size()));
}

BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodePngSimplified)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeApng30)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeApng30Simplified)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncodeScreenshot)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncodeScreenshotSimplified)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints the throughput of each pair as a ratio (ours / libpng simplified) after the table.
class RatioReporter : public benchsummary::Rows
{
public:
    void Finalize() override
    {
        Rows::Finalize();
        // The baseline of each entry is found by adding "Simplified" to its name, so the benchmark
        // functions have to keep to that naming.
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_DecodePng", "2048x2048 PNG decode"},
            {"BM_DecodeApng30", "30-frame APNG decode and composition"},
            {"BM_EncodeScreenshot", "1920x1080 RGBA encode"},
        };
        std::printf("\nTime ratio, ours / libpng (from throughput):\n");
        for (const auto& [name, label] : pairs) {
            const auto* ours = find(name);
            const auto* theirs = find(std::string(name) + "Simplified");
            // Either one is missing when a filter on the command line leaves it out; the pair is
            // then not printed.
            if (!ours || !theirs) continue;
            const double oursRate = benchsummary::counter(*ours, "bytes_per_second");
            const double theirRate = benchsummary::counter(*theirs, "bytes_per_second");
            if (theirRate <= 0) continue;
            if (oursRate <= 0) continue;
            // Time is the inverse of throughput, so the rates are divided the other way round:
            // ours at 200 MB/s against 100 MB/s prints 0.50, half the time.
            std::printf("  %-52s %8.1f MB/s vs %8.1f MB/s  ratio %.2f\n", label, oursRate / 1e6, theirRate / 1e6, theirRate / oursRate);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so whatever remains is a mistyped or unknown
    // argument and ends the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
