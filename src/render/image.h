#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/color.h"
#include "runtime/geometry.h"

class Image;
using ImagePtr = std::shared_ptr<Image>;

// CPU pixel buffer: rows top to bottom, channels red, green, blue, alpha (bpp bytes per pixel), with the
// frames of an animated PNG.
class Image
{
public:
    struct AnimationFrame
    {
        ImagePtr image;
        uint16_t delay {0}; // milliseconds
    };

    Image(const TSize<int>& size, int bpp = 4, const uint8_t* pixels = nullptr);
    Image(const TSize<int>& size, int bpp, std::vector<uint8_t>&& pixels);

    // Reads "<file>.png" (or the file as given when it ends in .png) through the file system; logs and returns
    // null when the file cannot be read.
    static ImagePtr load(const std::string& file);
    static ImagePtr loadPNG(const std::string& file);
    // Null when the bytes are no decodable PNG or APNG.
    static ImagePtr loadPNG(const char* data, size_t size);
    // As loadPNG, but throws stdext::exception naming what failed.
    static ImagePtr decodePNG(const char* data, size_t size);
    static ImagePtr fromQRCode(const std::string& text, int border);

    // Writes the image as PNG into the write directory; throws stdext::exception on failure.
    void savePNG(const std::string& file) const;

    void setPixel(int x, int y, const Color& color);
    void overwriteMask(const Color& maskColor, const Color& insideColor, const Color& outsideColor);
    void overwrite(const Color& color);
    // Copies the pixels of other whose alpha is not 0, with other's top-left at dest; clipped to this image.
    void blit(const TPoint<int>& dest, const ImagePtr& other);
    // Copies every pixel of other with the top-left corners aligned; clipped to this image.
    void paste(const ImagePtr& other);
    // Replaces the image by its next smaller mipmap level; false (nothing changed) for 1x1 or empty images.
    bool nextMipmap();
    void flipVertically();
    void setOpacity(uint8_t alpha);
    void reverseChannels();

    const TSize<int>& getSize() const { return m_size; }
    int getWidth() const { return m_size.width(); }
    int getHeight() const { return m_size.height(); }
    int getBpp() const { return m_bpp; }
    std::vector<uint8_t>& getPixels() { return m_pixels; }
    const std::vector<uint8_t>& getPixels() const { return m_pixels; }
    uint8_t* getPixelData() { return m_pixels.data(); }
    const uint8_t* getPixelData() const { return m_pixels.data(); }
    size_t getPixelCount() const { return size_t(m_size.width()) * size_t(m_size.height()); }
    bool hasTransparentPixel() const { return m_transparentPixel; }
    void setTransparentPixel(bool value) { m_transparentPixel = value; }
    const std::vector<AnimationFrame>& getAnimationFrames() const { return m_animationFrames; }
    bool isAnimated() const { return !m_animationFrames.empty(); }

private:
    bool hasFourChannels() const { return m_bpp == 4 && m_pixels.size() >= getPixelCount() * 4; }

    std::vector<uint8_t> m_pixels;
    TSize<int> m_size;
    int m_bpp {4};
    bool m_transparentPixel {false};
    std::vector<AnimationFrame> m_animationFrames;
};
