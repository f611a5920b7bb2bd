#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string_view>

// RGBA colour: four float channels (normally 0..1) and their packed form
// r | g << 8 | b << 16 | a << 24 (each channel * 255, truncated), which is compared and hashed.
class Color
{
public:
    constexpr Color() { update(); }
    constexpr explicit Color(uint32_t rgba) { setRGBA(rgba); }
    template<std::integral R, std::integral G, std::integral B, std::integral A = int>
    constexpr Color(R r, G g, B b, A a = 0xFF)
        : m_r(byteToFloat(r)), m_g(byteToFloat(g)), m_b(byteToFloat(b)), m_a(byteToFloat(a))
    {
        update();
    }
    template<std::floating_point R, std::floating_point G, std::floating_point B, std::floating_point A = float>
    constexpr Color(R r, G g, B b, A a = 1.0f)
        : m_r(static_cast<float>(r)), m_g(static_cast<float>(g)), m_b(static_cast<float>(b)), m_a(static_cast<float>(a))
    {
        update();
    }
    constexpr Color(const Color& color, float alpha) : m_r(color.m_r), m_g(color.m_g), m_b(color.m_b), m_a(alpha)
    {
        update();
    }
    // Reads a colour text; stays opaque white when the text is not a colour. The reader's
    // errors on malformed hexadecimal or function notations pass through.
    explicit Color(std::string_view text);

    constexpr Color(const Color&) = default;
    constexpr Color& operator=(const Color&) = default;

    // Bytes of the packed value.
    constexpr uint8_t r() const { return static_cast<uint8_t>(m_rgba & 0xFF); }
    constexpr uint8_t g() const { return static_cast<uint8_t>((m_rgba >> 8) & 0xFF); }
    constexpr uint8_t b() const { return static_cast<uint8_t>((m_rgba >> 16) & 0xFF); }
    constexpr uint8_t a() const { return static_cast<uint8_t>((m_rgba >> 24) & 0xFF); }
    constexpr float rF() const { return m_r; }
    constexpr float gF() const { return m_g; }
    constexpr float bF() const { return m_b; }
    constexpr float aF() const { return m_a; }
    constexpr uint32_t rgba() const { return static_cast<uint32_t>(m_rgba); }
    constexpr size_t hash() const { return static_cast<size_t>(m_rgba); }

    // (value & 255) / 255.
    constexpr void setRed(int r) { m_r = byteToFloat(r & 0xFF), update(); }
    constexpr void setGreen(int g) { m_g = byteToFloat(g & 0xFF), update(); }
    constexpr void setBlue(int b) { m_b = byteToFloat(b & 0xFF), update(); }
    constexpr void setAlpha(int a) { m_a = byteToFloat(a & 0xFF), update(); }
    constexpr void setRed(float r) { m_r = r, update(); }
    constexpr void setGreen(float g) { m_g = g, update(); }
    constexpr void setBlue(float b) { m_b = b, update(); }
    constexpr void setAlpha(float a) { m_a = a, update(); }
    constexpr void setRGBA(uint32_t rgba)
    {
        m_r = byteToFloat(rgba & 0xFF);
        m_g = byteToFloat((rgba >> 8) & 0xFF);
        m_b = byteToFloat((rgba >> 16) & 0xFF);
        m_a = byteToFloat((rgba >> 24) & 0xFF);
        update();
    }

    // Recomputes the packed value; call after writing float channels directly.
    constexpr void update()
    {
        m_rgba = static_cast<uint64_t>(floatToByte(m_r)) | static_cast<uint64_t>(floatToByte(m_g)) << 8 |
                 static_cast<uint64_t>(floatToByte(m_b)) << 16 | static_cast<uint64_t>(floatToByte(m_a)) << 24;
    }

    constexpr bool operator==(const Color& other) const { return m_rgba == other.m_rgba; }

    // Colour of the 216-colour palette (levels of 51 per channel, scaled by brightness);
    // indices outside 1..215 give Color::alpha.
    static Color from8bit(int index, float brightness = 1.0f);

    static const Color alpha;
    static const Color white;
    static const Color black;
    static const Color red;
    static const Color darkRed;
    static const Color green;
    static const Color darkGreen;
    static const Color blue;
    static const Color darkBlue;
    static const Color pink;
    static const Color darkPink;
    static const Color yellow;
    static const Color darkYellow;
    static const Color teal;
    static const Color darkTeal;
    static const Color gray;
    static const Color darkGray;
    static const Color lightGray;
    static const Color orange;

private:
    template<std::integral I>
    static constexpr float byteToFloat(I value)
    {
        return static_cast<float>(value) / 255.0f;
    }
    // Channel * 255 truncated; out-of-range channels are clamped to a byte.
    static constexpr uint8_t floatToByte(float channel)
    {
        const float value = channel * 255.0f;
        if (!(value > 0.0f))
            return 0;
        if (value >= 255.0f)
            return 255;
        return static_cast<uint8_t>(value);
    }

    float m_r{ 1.0f };
    float m_g{ 1.0f };
    float m_b{ 1.0f };
    float m_a{ 1.0f };
    uint64_t m_rgba{ 0 };
};

inline constexpr Color Color::alpha{ 0, 0, 0, 0 };
inline constexpr Color Color::white{ 255, 255, 255, 255 };
inline constexpr Color Color::black{ 0, 0, 0, 255 };
inline constexpr Color Color::red{ 255, 0, 0, 255 };
inline constexpr Color Color::darkRed{ 128, 0, 0, 255 };
inline constexpr Color Color::green{ 0, 255, 0, 255 };
inline constexpr Color Color::darkGreen{ 0, 128, 0, 255 };
inline constexpr Color Color::blue{ 0, 0, 255, 255 };
inline constexpr Color Color::darkBlue{ 0, 0, 128, 255 };
inline constexpr Color Color::pink{ 255, 0, 255, 255 };
inline constexpr Color Color::darkPink{ 128, 0, 128, 255 };
inline constexpr Color Color::yellow{ 255, 255, 0, 255 };
inline constexpr Color Color::darkYellow{ 128, 128, 0, 255 };
inline constexpr Color Color::teal{ 0, 255, 255, 255 };
inline constexpr Color Color::darkTeal{ 0, 128, 128, 255 };
inline constexpr Color Color::gray{ 160, 160, 160, 255 };
inline constexpr Color Color::darkGray{ 128, 128, 128, 255 };
inline constexpr Color Color::lightGray{ 192, 192, 192, 255 };
inline constexpr Color Color::orange{ 255, 140, 0, 255 };

// '#' and eight lower-case hexadecimal digits (r, g, b, a); leaves the stream in decimal with blank fill.
std::ostream& operator<<(std::ostream& out, const Color& color);
// Reads "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", the built-in and CSS colour names, and the
// rgb()/rgba()/hsl()/hsla() notations. Unrecognised text leaves the colour unchanged and the
// stream rewound to before the word.
std::istream& operator>>(std::istream& in, Color& color);

template<>
struct std::hash<Color>
{
    size_t operator()(const Color& color) const noexcept { return color.hash(); }
};
