/*
 * Checks a colour type through its packed 32-bit value, its channel accessors and its text forms.
 * Most checks reduce a Color to four integers with bytes() and compare them with an expected Rgba.
 * Text is read by three routes, the throwing constructor, stdext::cast and stream extraction,
 * which treat unusable input differently: a white default, a false result or a rewound stream.
 * Malformed numbers inside a recognised notation raise exceptions instead. The last test covers a
 * palette index that expands to steps of 51 per channel.
 */
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "runtime/color.h"
#include "runtime/stdext.h"

namespace {

// Channels are plain ints, so an expected value is compared as a number and is not narrowed to a
// byte before the comparison.
struct Rgba
{
    int r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// GoogleTest finds this operator through the namespace of Rgba and uses it in failure messages,
// which then show channel values instead of raw memory.
std::ostream& operator<<(std::ostream& out, const Rgba& c)
{
    return out << '(' << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ')';
}

Rgba bytes(const Color& c) { return { c.r(), c.g(), c.b(), c.a() }; }

// Turns the success flag of stdext::cast into an optional. Without it a failed cast would look
// like a successful read of white, because color starts as the default white. Exceptions from
// malformed numbers pass through unchanged.
std::optional<Rgba> convert(std::string_view text)
{
    Color color;
    if (!stdext::cast(text, color))
        return std::nullopt;
    return bytes(color);
}

TEST(Color, DefaultAndPackedForms)
{
    const Color white;
    EXPECT_EQ(white.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(white.rF(), 1.0f);
    EXPECT_EQ(white, Color::white);

    // Red sits in the lowest byte and alpha in the highest: 0x80FF0001 splits into alpha 0x80 =
    // 128, blue 0xFF = 255, green 0 and red 1.
    const Color packed(0x80FF0001u);
    EXPECT_EQ(bytes(packed), (Rgba{ 1, 0, 255, 128 }));
    EXPECT_FLOAT_EQ(packed.rF(), 1.0f / 255.0f);
    EXPECT_EQ(std::hash<Color>{}(packed), 0x80FF0001u);

    // Every byte survives the float round trip.
    for (uint32_t v = 0; v < 256; ++v)
        EXPECT_EQ(Color(v | v << 8 | v << 16 | v << 24).rgba(), v | v << 8 | v << 16 | v << 24) << v;

    // The second argument replaces the alpha of the source colour. Conversion from float
    // truncates: 0.5 * 255 = 127.5 becomes 127, not 128.
    EXPECT_EQ(bytes(Color(Color::red, 0.5f)), (Rgba{ 255, 0, 0, 127 }));
}

TEST(Color, Constants)
{
    // Several constants differ from the CSS colours of the same name, for instance green is full
    // 255 and gray is 160, so the values are pinned here one by one.
    const std::vector<std::pair<Color, Rgba>> cases = {
        { Color::alpha, { 0, 0, 0, 0 } },           { Color::white, { 255, 255, 255, 255 } },
        { Color::black, { 0, 0, 0, 255 } },         { Color::red, { 255, 0, 0, 255 } },
        { Color::darkRed, { 128, 0, 0, 255 } },     { Color::green, { 0, 255, 0, 255 } },
        { Color::darkGreen, { 0, 128, 0, 255 } },   { Color::blue, { 0, 0, 255, 255 } },
        { Color::darkBlue, { 0, 0, 128, 255 } },    { Color::pink, { 255, 0, 255, 255 } },
        { Color::darkPink, { 128, 0, 128, 255 } },  { Color::yellow, { 255, 255, 0, 255 } },
        { Color::darkYellow, { 128, 128, 0, 255 } }, { Color::teal, { 0, 255, 255, 255 } },
        { Color::darkTeal, { 0, 128, 128, 255 } },  { Color::gray, { 160, 160, 160, 255 } },
        { Color::darkGray, { 128, 128, 128, 255 } }, { Color::lightGray, { 192, 192, 192, 255 } },
        { Color::orange, { 255, 140, 0, 255 } },
    };
    for (const auto& [color, expected] : cases)
        EXPECT_EQ(bytes(color), expected);
    // The dark shades come from byte 128, so the float channel is 128/255, about 0.502, and not
    // exactly one half.
    EXPECT_FLOAT_EQ(Color::darkRed.rF(), 128.0f / 255.0f);
}

TEST(Color, ChannelSettersWrapToAByte)
{
    Color c;
    // Integer setters keep the low eight bits: 300 - 256 = 44, 256 becomes 0 and -1 becomes 255.
    c.setRed(300);
    c.setGreen(256);
    c.setBlue(-1);
    c.setAlpha(7);
    EXPECT_EQ(bytes(c), (Rgba{ 44, 0, 255, 7 }));
    // The argument type picks the meaning: the int 7 above is a byte value, while the float 0.5f
    // is a fraction of 255.
    c.setAlpha(0.5f);
    EXPECT_EQ(c.a(), 127);
}

TEST(Color, OutOfRangeFloatChannelsClampInThePackedForm)
{
    // Float channels clamp where integer setters wrap: 2.0 ends at 255 and -1.0 at 0, while 0.5
    // truncates to 127.
    Color c(2.0f, -1.0f, 0.5f, 1.0f);
    EXPECT_EQ(bytes(c), (Rgba{ 255, 0, 127, 255 }));
}

TEST(Color, Writing)
{
    std::ostringstream out;
    // Text runs red, green, blue, alpha, the reverse of the packed literal: 0x0A0B0C0D has red
    // 0x0D in its low byte and prints as #0d0c0b0a.
    out << Color::red << ' ' << Color::white << ' ' << Color::alpha << ' ' << Color(0x0A0B0C0Du);
    EXPECT_EQ(out.str(), "#ff0000ff #ffffffff #00000000 #0d0c0b0a");
    // The stream is left in decimal with blank fill.
    out.str("");
    // Replacing the buffer with str("") does not reset format flags, so leftovers from the earlier
    // colours would show here: a zero fill would give 0255 and a hexadecimal base would give ff.
    out << Color::black << std::setw(4) << 255;
    EXPECT_EQ(out.str(), "#000000ff 255");
}

TEST(Color, ReadingAccepted)
{
    // Short hexadecimal digits are doubled, so the 8 in #f008 is 0x88 = 136. A pair stops at the
    // first bad digit, so 1g reads as 1. Percentages round: 50% of 255 is 127.5, giving 128. An
    // rgba alpha written as an integer is a byte, but one with a point or exponent is a fraction,
    // hence 1 against 1.0. Saturation 50 without a percent sign clamps to full.
    const std::vector<std::pair<std::string, Rgba>> cases = {
        // hexadecimal
        { "#f00", { 255, 0, 0, 255 } },
        { "#f008", { 255, 0, 0, 136 } },
        { "#ff000080", { 255, 0, 0, 128 } },
        { "#FF8000", { 255, 128, 0, 255 } },
        { "#ff00", { 255, 255, 0, 0 } },
        { "#1g2345", { 1, 35, 69, 255 } },
        // built-in names (case matters) and the CSS table
        { "green", { 0, 255, 0, 255 } },
        { "Green", { 0, 128, 0, 255 } },
        { "orange", { 255, 140, 0, 255 } },
        { "Orange", { 255, 165, 0, 255 } },
        { "gray", { 160, 160, 160, 255 } },
        { "Gray", { 128, 128, 128, 255 } },
        { "teal", { 0, 255, 255, 255 } },
        { "Teal", { 0, 128, 128, 255 } },
        { "pink", { 255, 0, 255, 255 } },
        { "Pink", { 255, 192, 203, 255 } },
        { "Red", { 255, 0, 0, 255 } },
        { "darkRed", { 128, 0, 0, 255 } },
        { "darkred", { 139, 0, 0, 255 } },
        { "alpha", { 0, 0, 0, 0 } },
        { "rebeccapurple", { 102, 51, 153, 255 } },
        { "aliceblue", { 240, 248, 255, 255 } },
        { "yellowgreen", { 154, 205, 50, 255 } },
        { "LightGoldenRodYellow", { 250, 250, 210, 255 } },
        { "transparent", { 0, 0, 0, 0 } },
        { "TRANSPARENT", { 0, 0, 0, 0 } },
        // rgb() and rgba()
        { "rgb(255,0,0)", { 255, 0, 0, 255 } },
        { "rgb(255, 0, 0)", { 255, 0, 0, 255 } },
        { "rgb(100%,0%,0%)", { 255, 0, 0, 255 } },
        { "rgb(50%,0,0)", { 128, 0, 0, 255 } },
        { "rgb(300,-5,12px)", { 255, 0, 12, 255 } },
        { "rgb( 1 , 2 , 3 )", { 1, 2, 3, 255 } },
        { "rgba(0,0,0,0.5)", { 0, 0, 0, 128 } },
        { "rgba(0,0,0,1)", { 0, 0, 0, 1 } },
        { "rgba(0,0,0,1.0)", { 0, 0, 0, 255 } },
        { "rgba(0,0,0,5e-1)", { 0, 0, 0, 128 } },
        { "rgba(0,0,0,2.5)", { 0, 0, 0, 255 } },
        { "rgba(0,0,0,50%)", { 0, 0, 0, 128 } },
        { "rgba(0,0,0,300)", { 0, 0, 0, 255 } },
        // hsl() and hsla()
        { "hsl(120,100%,50%)", { 0, 255, 0, 255 } },
        { "hsl(-120,100%,50%)", { 0, 0, 255, 255 } },
        { "hsl(240,100%,50%)", { 0, 0, 255, 255 } },
        { "hsl(0,0%,50%)", { 128, 128, 128, 255 } },
        { "hsl(0deg, 1, 0.5)", { 255, 0, 0, 255 } },
        { "hsl(480,100%,50%)", { 0, 255, 0, 255 } },
        { "hsl(30,50,25%)", { 128, 64, 0, 255 } },
        { "hsl(0,100%,75%)", { 255, 128, 128, 255 } },
        { "hsl(165,100%,25%)", { 0, 128, 96, 255 } },
        { "hsla(0,100%,50%,0.25)", { 255, 0, 0, 64 } },
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(convert(text), expected) << "'" << text << "'";
        // The throwing constructor and the cast must agree on accepted text.
        EXPECT_EQ(bytes(Color(text)), expected) << "'" << text << "'";
    }
}

TEST(Color, ReadingRejected)
{
    // Hexadecimal forms need 3, 4, 6 or 8 digits, and function forms need their exact argument
    // count. Alpha fails because built-in names are case-sensitive and the CSS table has no such
    // entry.
    for (const char* text : { "#12345", "#", "", "nocolour", "rgb(1,2,3,4)", "rgba(1,2,3)", "rgb()", "hsl(1,2)",
                              "Alpha", "darkred2" }) {
        EXPECT_EQ(convert(text), std::nullopt) << "'" << text << "'";
        EXPECT_EQ(Color(text), Color::white) << "'" << text << "'";
    }
    // A conversion must use the whole text: function forms skip white space behind them,
    // hexadecimal forms and names do not (the constructor still takes the colour).
    EXPECT_EQ(convert("rgb(1,2,3)  "), (Rgba{ 1, 2, 3, 255 }));
    EXPECT_EQ(convert("red "), std::nullopt);
    EXPECT_EQ(convert("#ff0000 "), std::nullopt);
    EXPECT_EQ(Color("red "), Color::red);
}

TEST(Color, UnrecognisedTextRewindsTheStream)
{
    std::istringstream in("nocolour rest");
    Color c = Color::red;
    in >> c;
    // A failed read leaves the target as it was. The fail flag must be cleared before the next
    // extraction, which then finds the whole first word, so no characters were lost.
    EXPECT_EQ(c, Color::red);
    in.clear();
    std::string word;
    in >> word;
    EXPECT_EQ(word, "nocolour");

    std::istringstream hex("#12345 x");
    hex >> c;
    hex.clear();
    hex >> word;
    EXPECT_EQ(word, "#12345");
}

TEST(Color, ReadsSeveralFromOneStream)
{
    // Each read has to stop right behind its own colour. The rgb form contains spaces, so
    // splitting the stream into words first would break it.
    std::istringstream in("#00ff00 rgb(1, 2, 3) blue");
    Color a, b, c;
    in >> a;
    in >> b;
    in >> c;
    EXPECT_EQ(a, Color::green);
    EXPECT_EQ(bytes(b), (Rgba{ 1, 2, 3, 255 }));
    EXPECT_EQ(c, Color::blue);
}

TEST(Color, MalformedNotationsThrow)
{
    // Here the first pair does not begin with a hexadecimal digit, so nothing can be read from it,
    // unlike the accepted #1g2345.
    EXPECT_THROW(Color("#zz0000"), stdext::string_error);
    EXPECT_THROW(Color("rgb(a,0,0)"), std::invalid_argument);
    EXPECT_THROW(Color("rgba(0,0,0,)"), std::invalid_argument);
    // This number does not fit a 32-bit int and is reported as out of range, whereas 300 is read
    // and then clamped to 255.
    EXPECT_THROW(Color("rgb(99999999999,0,0)"), std::out_of_range);
    // Only decimal numbers: not-a-number, infinity and hexadecimal texts are not numbers here.
    for (const char* text : { "rgb(nan%,0,0)", "rgba(0,0,0,nan.)", "hsl(nan,1,1)", "hsl(0,inf,1)", "rgb(.%,0,0)" })
        EXPECT_THROW(Color{ text }, std::invalid_argument) << text;
    EXPECT_EQ(bytes(Color("rgb(0x10%,0,0)")), (Rgba{ 0, 0, 0, 255 })); // 0, the x ends the number
    Color c;
    // The cast returns false for unrecognised text but lets this exception out, so its callers
    // have two kinds of failure to handle.
    EXPECT_THROW(stdext::cast(std::string_view("hsl(x,1,1)"), c), std::invalid_argument);
    try {
        Color("rgb(1,x,3)");
    } catch (const std::invalid_argument& e) {
        // The message quotes the component that could not be read, which points at the bad
        // argument among the three.
        EXPECT_NE(std::string(e.what()).find("'x'"), std::string::npos) << e.what();
    }
}

TEST(Color, From8bit)
{
    // Indexes 1 to 215 are colours. Index 0 and values outside the range give transparent alpha,
    // even though the formula would make 0 an opaque black.
    EXPECT_EQ(Color::from8bit(0, 1.0f), Color::alpha);
    EXPECT_EQ(Color::from8bit(216, 1.0f), Color::alpha);
    EXPECT_EQ(Color::from8bit(-3, 1.0f), Color::alpha);
    EXPECT_EQ(Color::from8bit(215, 1.0f), Color::white);
    // 40 = 36 * 1 + 6 * 0 + 4, so the steps are 1, 0 and 4, and times 51 they give 51, 0 and 204.
    EXPECT_EQ(bytes(Color::from8bit(40, 1.0f)), (Rgba{ 51, 0, 204, 255 }));
    EXPECT_EQ(bytes(Color::from8bit(1)), (Rgba{ 0, 0, 51, 255 }));
    // Brightness scales each 0..255 value and truncates: 255 * 0.5 = 127.5 -> 127, 51 * 0.5 -> 25.
    EXPECT_EQ(bytes(Color::from8bit(215, 0.5f)), (Rgba{ 127, 127, 127, 255 }));
    EXPECT_EQ(bytes(Color::from8bit(42, 0.5f)), (Rgba{ 25, 25, 0, 255 }));
    // Inverse of the import mapping 36 * (R / 51) + 6 * (G / 51) + B / 51.
    for (int index = 1; index <= 215; ++index) {
        // Division by 51 recovers the step of each channel because brightness is left at its full
        // default; a dimmed colour would not map back to its index.
        const Color c = Color::from8bit(index);
        EXPECT_EQ(36 * (c.r() / 51) + 6 * (c.g() / 51) + c.b() / 51, index);
    }
}

} // namespace
