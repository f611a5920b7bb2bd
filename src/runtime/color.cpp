/*
 * Converts colours to and from text and computes colours from a palette index. Reading goes
 * through operator>>, which the text constructor also uses: hex digits after '#' first, then the
 * built-in names, the rgb/hsl functions, "transparent" and the CSS names. Text that fits none of
 * these leaves the colour as it was and moves the stream back over the word, but a function whose
 * component is not a number throws. The helpers work on plain numbers and text, and the colour is
 * set only once every part has been read.
 */
#include "runtime/color.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/stdext_string.h"

namespace {

// Row of the CSS table. Names must be lower case, as the lookup gets a lower-cased word and
// compares exactly.
struct NamedColor
{
    std::string_view name;
    uint32_t rgb; // 0xRRGGBB
};

// The named colours of CSS Color Module Level 4, sorted by name.
constexpr NamedColor CSS_COLORS[] = {
    { "aliceblue", 0xf0f8ff }, { "antiquewhite", 0xfaebd7 }, { "aqua", 0x00ffff },
    { "aquamarine", 0x7fffd4 }, { "azure", 0xf0ffff }, { "beige", 0xf5f5dc },
    { "bisque", 0xffe4c4 }, { "black", 0x000000 }, { "blanchedalmond", 0xffebcd },
    { "blue", 0x0000ff }, { "blueviolet", 0x8a2be2 }, { "brown", 0xa52a2a },
    { "burlywood", 0xdeb887 }, { "cadetblue", 0x5f9ea0 }, { "chartreuse", 0x7fff00 },
    { "chocolate", 0xd2691e }, { "coral", 0xff7f50 }, { "cornflowerblue", 0x6495ed },
    { "cornsilk", 0xfff8dc }, { "crimson", 0xdc143c }, { "cyan", 0x00ffff },
    { "darkblue", 0x00008b }, { "darkcyan", 0x008b8b }, { "darkgoldenrod", 0xb8860b },
    { "darkgray", 0xa9a9a9 }, { "darkgreen", 0x006400 }, { "darkgrey", 0xa9a9a9 },
    { "darkkhaki", 0xbdb76b }, { "darkmagenta", 0x8b008b }, { "darkolivegreen", 0x556b2f },
    { "darkorange", 0xff8c00 }, { "darkorchid", 0x9932cc }, { "darkred", 0x8b0000 },
    { "darksalmon", 0xe9967a }, { "darkseagreen", 0x8fbc8f }, { "darkslateblue", 0x483d8b },
    { "darkslategray", 0x2f4f4f }, { "darkslategrey", 0x2f4f4f }, { "darkturquoise", 0x00ced1 },
    { "darkviolet", 0x9400d3 }, { "deeppink", 0xff1493 }, { "deepskyblue", 0x00bfff },
    { "dimgray", 0x696969 }, { "dimgrey", 0x696969 }, { "dodgerblue", 0x1e90ff },
    { "firebrick", 0xb22222 }, { "floralwhite", 0xfffaf0 }, { "forestgreen", 0x228b22 },
    { "fuchsia", 0xff00ff }, { "gainsboro", 0xdcdcdc }, { "ghostwhite", 0xf8f8ff },
    { "gold", 0xffd700 }, { "goldenrod", 0xdaa520 }, { "gray", 0x808080 },
    { "green", 0x008000 }, { "greenyellow", 0xadff2f }, { "grey", 0x808080 },
    { "honeydew", 0xf0fff0 }, { "hotpink", 0xff69b4 }, { "indianred", 0xcd5c5c },
    { "indigo", 0x4b0082 }, { "ivory", 0xfffff0 }, { "khaki", 0xf0e68c },
    { "lavender", 0xe6e6fa }, { "lavenderblush", 0xfff0f5 }, { "lawngreen", 0x7cfc00 },
    { "lemonchiffon", 0xfffacd }, { "lightblue", 0xadd8e6 }, { "lightcoral", 0xf08080 },
    { "lightcyan", 0xe0ffff }, { "lightgoldenrodyellow", 0xfafad2 }, { "lightgray", 0xd3d3d3 },
    { "lightgreen", 0x90ee90 }, { "lightgrey", 0xd3d3d3 }, { "lightpink", 0xffb6c1 },
    { "lightsalmon", 0xffa07a }, { "lightseagreen", 0x20b2aa }, { "lightskyblue", 0x87cefa },
    { "lightslategray", 0x778899 }, { "lightslategrey", 0x778899 }, { "lightsteelblue", 0xb0c4de },
    { "lightyellow", 0xffffe0 }, { "lime", 0x00ff00 }, { "limegreen", 0x32cd32 },
    { "linen", 0xfaf0e6 }, { "magenta", 0xff00ff }, { "maroon", 0x800000 },
    { "mediumaquamarine", 0x66cdaa }, { "mediumblue", 0x0000cd }, { "mediumorchid", 0xba55d3 },
    { "mediumpurple", 0x9370db }, { "mediumseagreen", 0x3cb371 }, { "mediumslateblue", 0x7b68ee },
    { "mediumspringgreen", 0x00fa9a }, { "mediumturquoise", 0x48d1cc }, { "mediumvioletred", 0xc71585 },
    { "midnightblue", 0x191970 }, { "mintcream", 0xf5fffa }, { "mistyrose", 0xffe4e1 },
    { "moccasin", 0xffe4b5 }, { "navajowhite", 0xffdead }, { "navy", 0x000080 },
    { "oldlace", 0xfdf5e6 }, { "olive", 0x808000 }, { "olivedrab", 0x6b8e23 },
    { "orange", 0xffa500 }, { "orangered", 0xff4500 }, { "orchid", 0xda70d6 },
    { "palegoldenrod", 0xeee8aa }, { "palegreen", 0x98fb98 }, { "paleturquoise", 0xafeeee },
    { "palevioletred", 0xdb7093 }, { "papayawhip", 0xffefd5 }, { "peachpuff", 0xffdab9 },
    { "peru", 0xcd853f }, { "pink", 0xffc0cb }, { "plum", 0xdda0dd },
    { "powderblue", 0xb0e0e6 }, { "purple", 0x800080 }, { "rebeccapurple", 0x663399 },
    { "red", 0xff0000 }, { "rosybrown", 0xbc8f8f }, { "royalblue", 0x4169e1 },
    { "saddlebrown", 0x8b4513 }, { "salmon", 0xfa8072 }, { "sandybrown", 0xf4a460 },
    { "seagreen", 0x2e8b57 }, { "seashell", 0xfff5ee }, { "sienna", 0xa0522d },
    { "silver", 0xc0c0c0 }, { "skyblue", 0x87ceeb }, { "slateblue", 0x6a5acd },
    { "slategray", 0x708090 }, { "slategrey", 0x708090 }, { "snow", 0xfffafa },
    { "springgreen", 0x00ff7f }, { "steelblue", 0x4682b4 }, { "tan", 0xd2b48c },
    { "teal", 0x008080 }, { "thistle", 0xd8bfd8 }, { "tomato", 0xff6347 },
    { "turquoise", 0x40e0d0 }, { "violet", 0xee82ee }, { "wheat", 0xf5deb3 },
    { "white", 0xffffff }, { "whitesmoke", 0xf5f5f5 }, { "yellow", 0xffff00 },
    { "yellowgreen", 0x9acd32 },
};
// Fails the build when a row is lost or added by accident; change the number together with the
// table.
static_assert(std::size(CSS_COLORS) == 148);
// findCssColor uses a binary search, which would miss names in an unsorted table.
static_assert(std::ranges::is_sorted(CSS_COLORS, {}, &NamedColor::name));

// Holds the address of a Color constant, not a copy, so its value is read at lookup time and the
// table does not depend on which is initialised first.
struct BuiltinColor
{
    std::string_view name;
    const Color* color;
};

const BuiltinColor BUILTIN_COLORS[] = {
    { "alpha", &Color::alpha },         { "black", &Color::black },         { "white", &Color::white },
    { "red", &Color::red },             { "darkRed", &Color::darkRed },     { "green", &Color::green },
    { "darkGreen", &Color::darkGreen }, { "blue", &Color::blue },           { "darkBlue", &Color::darkBlue },
    { "pink", &Color::pink },           { "darkPink", &Color::darkPink },   { "yellow", &Color::yellow },
    { "darkYellow", &Color::darkYellow }, { "teal", &Color::teal },         { "darkTeal", &Color::darkTeal },
    { "gray", &Color::gray },           { "darkGray", &Color::darkGray },   { "lightGray", &Color::lightGray },
    { "orange", &Color::orange },
};

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Halves away from zero, then limited to a byte.
int roundToByte(double value) { return static_cast<int>(std::clamp(std::round(value), 0.0, 255.0)); }

// Length of the decimal number at the start of a piece (sign, digits, point, exponent); 0 when there is none.
size_t decimalPrefix(std::string_view piece)
{
    const auto digitsFrom = [piece](size_t at) {
        while (at < piece.size() && piece[at] >= '0' && piece[at] <= '9')
            ++at;
        return at;
    };
    size_t at = piece.starts_with('+') || piece.starts_with('-') ? 1 : 0;
    const size_t intEnd = digitsFrom(at);
    size_t end = intEnd;
    if (end < piece.size() && piece[end] == '.')
        end = digitsFrom(end + 1);
    // When a point was read, one character of the span is the point itself, so more than one is
    // needed: "." gives 0, while ".5" and "5." both give 2.
    if (end - at <= (end > intEnd ? 1u : 0u))
        return 0; // no digit on either side of the point
    // An exponent counts only if digits follow it: "2e3" gives 3, but "2em" gives 1 and is read as
    // 2.
    if (end < piece.size() && (piece[end] == 'e' || piece[end] == 'E')) {
        size_t exponent = end + 1;
        if (exponent < piece.size() && (piece[exponent] == '+' || piece[exponent] == '-'))
            ++exponent;
        if (const size_t exponentEnd = digitsFrom(exponent); exponentEnd > exponent)
            end = exponentEnd;
    }
    return end;
}

// Leading decimal number of a piece; a piece without one is an error. Only decimal text is read: "nan", "inf" and
// hexadecimal floats would give channels that are not numbers or not what the text shows.
double leadingNumber(const std::string& piece)
{
    double value = 0;
    try {
        const size_t length = decimalPrefix(piece);
        // Thrown inside the try so that the handler below turns it into the message that names the
        // piece. "0x10" does not get here: its prefix is "0" and the value is 0.
        if (length == 0)
            throw std::invalid_argument("no decimal number");
        value = std::stod(piece.substr(0, length));
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(fmt::format("invalid colour component '{}': not a number", piece));
    } catch (const std::out_of_range&) {
        throw std::out_of_range(fmt::format("invalid colour component '{}': number out of range", piece));
    }
    return value;
}

// Leading decimal integer of a piece ("12px" gives 12); a piece without one is an error.
int leadingInteger(const std::string& piece)
{
    try {
        return std::stoi(piece);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument(fmt::format("invalid colour component '{}': not a number", piece));
    } catch (const std::out_of_range&) {
        throw std::out_of_range(fmt::format("invalid colour component '{}': number out of range", piece));
    }
}

bool endsWithPercent(const std::string& piece) { return !piece.empty() && piece.back() == '%'; }

// "50%" gives 127.5 and so 128. Plain numbers are cut to an integer and limited: "12.7" gives 12,
// "300" gives 255 and "-5" gives 0.
int colorChannel(const std::string& piece)
{
    if (endsWithPercent(piece))
        return roundToByte(leadingNumber(piece) * 255.0 / 100.0);
    return std::clamp(leadingInteger(piece), 0, 255);
}

int alphaChannel(const std::string& piece)
{
    if (endsWithPercent(piece))
        return roundToByte(leadingNumber(piece) * 255.0 / 100.0);
    // A point or an exponent marks a fraction of 1, otherwise the number is a byte: "0.5" gives
    // 128 and "1.0" gives 255, but "1" gives 1, which is almost fully transparent.
    if (piece.find_first_of(".eE") != std::string::npos)
        return roundToByte(std::clamp(leadingNumber(piece), 0.0, 1.0) * 255.0);
    return std::clamp(leadingInteger(piece), 0, 255);
}

// Used for saturation and lightness. "50%" and "0.5" both give 0.5, while "50" without the percent
// sign is limited to 1.
double unitFraction(const std::string& piece)
{
    double value = leadingNumber(piece);
    if (endsWithPercent(piece))
        value /= 100.0;
    return std::clamp(value, 0.0, 1.0);
}

// One channel of the HSL conversion as a function of the position `t` on the colour circle: it
// climbs from p to q over the first sixth, stays at q until one half, falls back to p by two
// thirds and stays there. Callers pass hue plus or minus a third, so one step of 1 is enough to
// bring `t` into range.
double hueToChannel(double p, double q, double t)
{
    if (t < 0.0)
        t += 1.0;
    if (t > 1.0)
        t -= 1.0;
    if (t < 1.0 / 6.0)
        return p + (q - p) * 6.0 * t;
    if (t < 1.0 / 2.0)
        return q;
    if (t < 2.0 / 3.0)
        return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
    return p;
}

// Parses rgb()/rgba()/hsl()/hsla() without white space; false when the notation does not apply.
bool parseFunction(const std::string& text, Color& color)
{
    const bool rgb = text.starts_with("rgb(");
    const bool rgba = text.starts_with("rgba(");
    const bool hsl = text.starts_with("hsl(");
    const bool hsla = text.starts_with("hsla(");
    if (!rgb && !rgba && !hsl && !hsla)
        return false;

    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    // Also refuses empty parentheses, as in "rgb()".
    if (close == std::string::npos || close <= open + 1)
        return false;

    std::vector<std::string> pieces;
    const std::string_view inner = std::string_view(text).substr(open + 1, close - open - 1);
    size_t start = 0;
    while (true) {
        const size_t comma = inner.find(',', start);
        // Empty pieces are kept, so "rgb(1,2,)" has three pieces and the last one throws as not a
        // number instead of being quietly dropped.
        pieces.emplace_back(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    const size_t wanted = (rgba || hsla) ? 4 : 3;
    // The count must match the name: "rgb" with four components or "rgba" with three does not
    // apply.
    if (pieces.size() != wanted)
        return false;

    int r, g, b;
    if (rgb || rgba) {
        r = colorChannel(pieces[0]);
        g = colorChannel(pieces[1]);
        b = colorChannel(pieces[2]);
    } else {
        // fmod keeps the sign, hence the correction: -120 becomes 240, and 480 becomes 120. The
        // division then gives a position from 0 up to 1.
        double h = std::fmod(leadingNumber(pieces[0]), 360.0);
        if (h < 0.0)
            h += 360.0;
        h /= 360.0;
        const double s = unitFraction(pieces[1]);
        const double l = unitFraction(pieces[2]);
        double red = l, green = l, blue = l;
        if (s != 0.0) {
            // For hsl(120,100%,25%), h is 1/3, q is 0.5 and p is 0. Green at 1/3 gets q, which
            // rounds to 128, while red and blue get p, so the result is 0, 128, 0.
            const double q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
            const double p = 2.0 * l - q;
            red = hueToChannel(p, q, h + 1.0 / 3.0);
            green = hueToChannel(p, q, h);
            blue = hueToChannel(p, q, h - 1.0 / 3.0);
        }
        r = roundToByte(red * 255.0);
        g = roundToByte(green * 255.0);
        b = roundToByte(blue * 255.0);
    }
    const int a = wanted == 4 ? alphaChannel(pieces[3]) : 255;

    // Set only after every component has been parsed, so an exception above leaves the caller's
    // colour unchanged.
    color.setRed(r);
    color.setGreen(g);
    color.setBlue(b);
    color.setAlpha(a);
    return true;
}

const NamedColor* findCssColor(std::string_view name)
{
    const auto it = std::ranges::lower_bound(CSS_COLORS, name, {}, &NamedColor::name);
    // lower_bound gives the first name not less than the one sought, which may be a different name
    // or the end of the table.
    if (it == std::end(CSS_COLORS) || it->name != name)
        return nullptr;
    return it;
}

// Reading the last word of a stream sets eofbit; it is cleared so that the next reader sees the
// characters again. Other error bits are kept.
void rewind(std::istream& in, size_t count)
{
    in.clear(in.rdstate() & ~std::ios::eofbit);
    in.seekg(-static_cast<std::streamoff>(count), std::ios::cur);
}

} // namespace

Color::Color(std::string_view text) : Color()
{
    std::istringstream stream{ std::string(text) };
    // Unrecognised text leaves the colour from the default constructor, with no error reported
    // here. A component that is not a number throws out of this constructor.
    stream >> *this;
    update();
}

// The index is a three-digit number in base 6, one digit per channel, in steps of 51. Index 40 is
// 1, 0, 4 and gives 51, 0, 204 at brightness 1. Index 0 and those above 215 give `alpha`.
Color Color::from8bit(int index, float brightness)
{
    if (index < 1 || index > 215)
        return alpha;
    const auto channel = [brightness](int level) {
        // The inner cast drops the fraction after brightness is applied: level 1 at 0.5 is 25.5
        // and becomes 25.
        return static_cast<float>(static_cast<int>(static_cast<float>(level * 51) * brightness)) / 255.0f;
    };
    return Color(channel(index / 36 % 6), channel(index / 6 % 6), channel(index % 6), 1.0f);
}

std::ostream& operator<<(std::ostream& out, const Color& color)
{
    // setw holds for one value only and is repeated for each channel, so 5 is written as "05". The
    // eight digits with alpha last are a form that operator>> reads back.
    out << '#' << std::hex << std::setfill('0') << std::setw(2) << static_cast<int>(color.r()) << std::setw(2)
        << static_cast<int>(color.g()) << std::setw(2) << static_cast<int>(color.b()) << std::setw(2)
        << static_cast<int>(color.a());
    // Hex and the fill character would otherwise stay on the stream; they are set to decimal and
    // space, not to what the caller had before.
    out << std::dec << std::setfill(' ');
    return out;
}

std::istream& operator>>(std::istream& in, Color& color)
{
    if (in.peek() == '#') {
        in.ignore();
        std::string word;
        in >> word;
        const size_t length = word.size();
        // Short forms double each digit: "f80" becomes "ff8800" with alpha 255, and "f808" becomes
        // "ff880088" with alpha 136.
        if (length == 3 || length == 4) {
            std::string expanded;
            for (const char c : word)
                expanded.append(2, c);
            word = std::move(expanded);
        }
        if (word.size() != 6 && word.size() != 8) {
            // `length` is the count before doubling, and the extra one covers the '#', so the
            // stream is back at the '#'.
            rewind(in, length + 1);
            return in;
        }
        const auto pair = [&word](size_t at) { return static_cast<int>(stdext::hex_to_dec(word.substr(at, 2)) & 0xFF); };
        const int r = pair(0), g = pair(2), b = pair(4);
        const int a = word.size() == 8 ? pair(6) : 255;
        color.setRed(r);
        color.setGreen(g);
        color.setBlue(b);
        color.setAlpha(a);
        return in;
    }

    std::string word;
    if (!(in >> word))
        return in;

    // Extraction stops at white space, so "rgb(255, 0, 0)" arrives as "rgb(255,". The rest is read
    // up to the ')', which getline consumes without storing, so it is added again.
    if ((word.starts_with("rgb(") || word.starts_with("rgba(") || word.starts_with("hsl(") || word.starts_with("hsla(")) &&
        word.find(')') == std::string::npos) {
        std::string rest;
        std::getline(in, rest, ')');
        word += rest;
        word += ')';
    }

    // Compared with case and before the CSS names, so "darkRed" takes the value of Color::darkRed,
    // while "darkred" falls through to the CSS table.
    for (const auto& builtin : BUILTIN_COLORS) {
        if (word == builtin.name) {
            color = *builtin.color;
            return in;
        }
    }

    std::string compact = word;
    std::erase_if(compact, isSpace);
    if (parseFunction(compact, color)) {
        if (in.good())
            in >> std::ws;
        return in;
    }

    std::string lowered = word;
    stdext::tolower(lowered);
    if (lowered == "transparent") {
        color.setRGBA(0);
        return in;
    }
    if (const NamedColor* named = findCssColor(lowered)) {
        const uint32_t rgb = named->rgb;
        // Reorders 0xRRGGBB so that red is the lowest byte and alpha the highest, with alpha full:
        // orange, 0xffa500, becomes 0xff00a5ff.
        color.setRGBA(((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000u);
        return in;
    }

    rewind(in, word.size());
    return in;
}
