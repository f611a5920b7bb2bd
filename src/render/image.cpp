/*
 * Holds an image as rows of bpp bytes per pixel in one byte vector, and loads, edits and saves it.
 * Loading goes from file to bytes to decodePNG, which yields four channels and, for an animation,
 * a further image per frame; savePNG encodes in memory and then writes the file. The constructors
 * size the vector to exactly width times height times bpp, and the pixel loops rely on that. Most
 * edits do nothing unless hasFourChannels() holds; setPixel and reverseChannels take other layouts
 * too.
 */
#include "render/image.h"

#include "render/apngloader.h"
#include "resources/filestream.h"
#include "resources/resourcemanager.h"
#include "runtime/exception.h"
#include "runtime/logger.h"

#include <qrcodegen/qrcodegen.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

// A negative side would wrap to a huge number once converted to size_t in byteCount, so it becomes
// 0 and gives an empty image.
TSize<int> nonNegative(const TSize<int>& size)
{
    return {std::max(size.width(), 0), std::max(size.height(), 0)};
}

size_t byteCount(const TSize<int>& size, int bpp)
{
    // Each factor is widened first, because 40000 by 40000 by 4 is 6.4 billion and overflows an
    // int.
    return size_t(size.width()) * size_t(size.height()) * size_t(std::max(bpp, 0));
}

// The zeros need not be adjacent or belong to one pixel; the scan stops at the fourth.
bool hasFourZeroBytes(const std::vector<uint8_t>& pixels)
{
    int zeros = 0;
    for (const uint8_t byte : pixels) {
        if (byte == 0 && ++zeros >= 4) return true;
    }
    return false;
}

void writePacked(uint8_t* pixel, uint32_t rgba)
{
    // memcpy because a byte buffer may not be accessed through a uint32_t pointer without breaking
    // aliasing and alignment rules.
    std::memcpy(pixel, &rgba, 4);
}
uint32_t readPacked(const uint8_t* pixel)
{
    uint32_t rgba;
    std::memcpy(&rgba, pixel, 4);
    return rgba;
}

} // namespace

// A non-null source must hold the full width times height times bpp bytes. With null the pixels
// start as zeros.
Image::Image(const TSize<int>& size, int bpp, const uint8_t* pixels)
    : m_pixels(byteCount(nonNegative(size), bpp))
    , m_size(nonNegative(size))
    , m_bpp(bpp)
{
    if (pixels && !m_pixels.empty()) std::memcpy(m_pixels.data(), pixels, m_pixels.size());
}

Image::Image(const TSize<int>& size, int bpp, std::vector<uint8_t>&& pixels)
    : m_pixels(std::move(pixels))
    , m_size(nonNegative(size))
    , m_bpp(bpp)
{
    // A vector of another length is cut or filled up with zeros, so the size rule holds whatever
    // was passed in.
    m_pixels.resize(byteCount(m_size, bpp));
}

ImagePtr Image::load(const std::string& file)
{
    const std::string path = g_resources.guessFilePath(file, "png");
    try {
        return loadPNG(path);
    } catch (const std::exception& e) {
        g_logger.error("Unable to load image '{}': {}", path, e.what());
        return nullptr;
    }
}

ImagePtr Image::loadPNG(const std::string& file)
{
    const std::string contents = g_resources.readFileContents(file);
    return loadPNG(contents.data(), contents.size());
}

// Only stdext::exception turns into null here. Others, such as std::bad_alloc, pass through to the
// caller, and load() logs them.
ImagePtr Image::loadPNG(const char* data, size_t size)
{
    try {
        return decodePNG(data, size);
    } catch (const stdext::exception&) {
        return nullptr;
    }
}

ImagePtr Image::decodePNG(const char* data, size_t size)
{
    DecodedPng decoded = decode_apng(reinterpret_cast<const uint8_t*>(data), size);

    const TSize<int> size2d(int(decoded.width), int(decoded.height));
    const size_t frameBytes = decoded.frameBytes();
    const uint32_t first = decoded.firstFrame;
    const uint32_t total = decoded.framesCount;
    auto frame = [&](uint32_t index) {
        const auto begin = decoded.pixels.begin() + ptrdiff_t(size_t {index} * frameBytes);
        return std::vector<uint8_t>(begin, begin + ptrdiff_t(frameBytes));
    };

    // The test keeps the unsigned subtraction from wrapping. With 5 stored frames, the first
    // animation frame at 1 and 4 announced, the count is 4 and frames 1 to 4 are used.
    const uint32_t count = std::min(first > total ? 0 : total - first, decoded.numFrames);
    ImagePtr image;
    if (total == 1) {
        // The buffer can be moved out because a single stored frame makes count at most 1, so the
        // animation loop below does not read it again.
        image = std::make_shared<Image>(size2d, 4, std::move(decoded.pixels));
    } else {
        // The still picture is the first animation frame, not a separate cover stored before it;
        // frame 0 serves when that index is out of range.
        image = std::make_shared<Image>(size2d, 4, frame(first < total ? first : 0));
    }

    if (count > 1 && !decoded.delays.empty()) {
        image->m_animationFrames.reserve(count);
        for (uint32_t k = 0; k < count; ++k)
            image->m_animationFrames.push_back({std::make_shared<Image>(size2d, 4, frame(first + k)), decoded.delays[k]});
    }

    image->m_transparentPixel = hasFourZeroBytes(image->m_pixels);
    return image;
}

void Image::savePNG(const std::string& file) const
{
    const FileStreamPtr stream = g_resources.createFile(file);
    if (!stream) throw stdext::exception("failed to open file '{}' for write", file);

    // Written with the image's own channel count: an image without alpha has 3 bytes per pixel.
    std::stringstream data;
    save_png(data, unsigned(m_size.width()), unsigned(m_size.height()), m_bpp, m_pixels.data());
    const std::string bytes = data.str();
    // The stream takes a 32-bit length, so a larger result would be cut short by the cast below.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) throw stdext::exception("failed to save PNG: image too large");
    stream->write(bytes.data(), uint32_t(bytes.size()));
    stream->flush();
    stream->close();
}

ImagePtr Image::fromQRCode(const std::string& text, int border)
{
    try {
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeText(text.c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
        border = std::max(border, 0);
        const int modules = code.getSize();
        // The smallest code has 21 modules a side, so a border of 4 gives 29 by 29 pixels.
        // getModule answers false outside the code, which makes the border white without a case of
        // its own.
        const int side = modules + border * 2;
        auto image = std::make_shared<Image>(TSize<int>(side, side), 4);
        const uint32_t black = Color::black.rgba();
        const uint32_t white = Color::white.rgba();
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x)
                writePacked(image->m_pixels.data() + (size_t(y) * side + x) * 4, code.getModule(x - border, y - border) ? black : white);
        }
        return image;
    } catch (const std::exception& e) {
        g_logger.error("Failed to encode qr-code: '{}': {}", text, e.what());
        return nullptr;
    }
}

void Image::setPixel(int x, int y, const Color& color)
{
    if (m_bpp <= 0) return;
    // Computed in 64 bits so that large coordinates cannot overflow. The test below guards the
    // buffer, not the row, so callers must keep x between 0 and the width.
    const int64_t offset = (int64_t {y} * m_size.width() + x) * m_bpp;
    // Writes as many colour bytes as the pixel has: three channels take red, green and blue and
    // leave the alpha out.
    const size_t count = size_t(std::min(m_bpp, 4));
    if (offset < 0 || uint64_t(offset) + count > m_pixels.size()) return;
    const uint32_t rgba = color.rgba();
    std::memcpy(m_pixels.data() + offset, &rgba, count);
}

// A pixel counts as masked only if all four bytes match, alpha included.
void Image::overwriteMask(const Color& maskColor, const Color& insideColor, const Color& outsideColor)
{
    if (!hasFourChannels()) return;
    const uint32_t mask = maskColor.rgba();
    const uint32_t inside = insideColor.rgba();
    const uint32_t outside = outsideColor.rgba();
    for (size_t i = 0, n = getPixelCount() * 4; i < n; i += 4)
        writePacked(&m_pixels[i], readPacked(&m_pixels[i]) == mask ? inside : outside);
}

void Image::overwrite(const Color& color)
{
    if (!hasFourChannels()) return;
    const uint32_t transparent = Color::alpha.rgba();
    const uint32_t value = color.rgba();
    for (size_t i = 0, n = getPixelCount() * 4; i < n; i += 4) {
        // Only pixels equal to Color::alpha in all four bytes are spared, so one with zero alpha
        // but some colour left is overwritten.
        if (readPacked(&m_pixels[i]) != transparent) writePacked(&m_pixels[i], value);
    }
}

void Image::blit(const TPoint<int>& dest, const ImagePtr& other)
{
    if (!other || !hasFourChannels() || !other->hasFourChannels()) return;
    const int width = m_size.width();
    const int height = m_size.height();
    for (int y = 0; y < other->getHeight(); ++y) {
        // 64 bits keep the sum from overflowing for far-off positions. Parts outside this image
        // are dropped: at dest.x = -2 the first two columns are skipped.
        const int64_t ty = int64_t {dest.y} + y;
        if (ty < 0 || ty >= height) continue;
        for (int x = 0; x < other->getWidth(); ++x) {
            const int64_t tx = int64_t {dest.x} + x;
            if (tx < 0 || tx >= width) continue;
            const uint8_t* src = &other->m_pixels[(size_t(y) * other->getWidth() + x) * 4];
            // No blending: a pixel with any alpha replaces the target's four bytes, its own alpha
            // included.
            if (src[3] != 0) std::memcpy(&m_pixels[(size_t(ty) * width + size_t(tx)) * 4], src, 4);
        }
    }
}

// Unlike blit, this copies transparent pixels too, and it aligns both images at the top left. Only
// the common area is copied, each side stepping by its own row length.
void Image::paste(const ImagePtr& other)
{
    if (!other || !hasFourChannels() || !other->hasFourChannels()) return;
    const size_t rows = size_t(std::min(getHeight(), other->getHeight()));
    const size_t rowBytes = size_t(std::min(getWidth(), other->getWidth())) * 4;
    for (size_t y = 0; y < rows; ++y)
        std::memcpy(&m_pixels[y * getWidth() * 4], &other->m_pixels[y * other->getWidth() * 4], rowBytes);
}

bool Image::nextMipmap()
{
    const int width = m_size.width();
    const int height = m_size.height();
    if ((width <= 1 && height <= 1) || m_pixels.empty() || !hasFourChannels()) return false;

    // Halves each side but never reaches 0: 5 becomes 2, dropping the last column, and 2 and 1
    // both become 1.
    const int newWidth = width <= 2 ? 1 : width / 2;
    const int newHeight = height <= 2 ? 1 : height / 2;
    std::vector<uint8_t> pixels(size_t(newWidth) * newHeight * 4, 255);

    if (width > 1 && height > 1) {
        for (int y = 0; y < newHeight; ++y) {
            for (int x = 0; x < newWidth; ++x) {
                const uint8_t* in[4] = {
                    &m_pixels[(size_t(2 * y) * width + 2 * x) * 4],
                    &m_pixels[(size_t(2 * y) * width + 2 * x + 1) * 4],
                    &m_pixels[(size_t(2 * y + 1) * width + 2 * x) * 4],
                    &m_pixels[(size_t(2 * y + 1) * width + 2 * x + 1) * 4],
                };
                int sum[4] = {};
                int counted = 0;
                for (const uint8_t* p : in) {
                    // Nearly transparent texels are left out so that their hidden colour does not
                    // bleed into the edges. Colour is averaged over the counted texels, alpha over
                    // all four: two texels with red 100 and 200 and alpha 200, beside two empty
                    // ones, give red 150 and alpha 100.
                    if (p[3] <= 15) continue;
                    ++counted;
                    for (int c = 0; c < 4; ++c)
                        sum[c] += p[c];
                }
                uint8_t* out = &pixels[(size_t(y) * newWidth + x) * 4];
                for (int c = 0; c < 3; ++c)
                    out[c] = uint8_t(counted ? sum[c] / counted : 0);
                out[3] = uint8_t(sum[3] >> 2);
            }
        }
    }

    m_pixels = std::move(pixels);
    m_size = TSize<int>(newWidth, newHeight);
    return true;
}

void Image::flipVertically()
{
    if (!hasFourChannels()) return;
    const size_t rowBytes = size_t(m_size.width()) * 4;
    const int height = m_size.height();
    // Stops at half the height, as going on would swap the rows back. With 5 rows, 0 and 4 then 1
    // and 3 change places, and row 2 stays.
    for (int r = 0; r < height / 2; ++r)
        std::swap_ranges(m_pixels.begin() + ptrdiff_t(r * rowBytes), m_pixels.begin() + ptrdiff_t((r + 1) * rowBytes),
            m_pixels.begin() + ptrdiff_t((height - 1 - r) * rowBytes));
}

void Image::setOpacity(uint8_t alpha)
{
    if (!hasFourChannels()) return;
    for (size_t i = 3, n = getPixelCount() * 4; i < n; i += 4)
        m_pixels[i] = alpha;
}

// Swaps the first and third byte of each pixel, turning RGB into BGR or back; a fourth byte stays
// in place, and a second call undoes the first.
void Image::reverseChannels()
{
    if (m_bpp < 3) return;
    for (size_t i = 0; i + size_t(m_bpp) <= m_pixels.size(); i += size_t(m_bpp))
        std::swap(m_pixels[i], m_pixels[i + 2]);
}
