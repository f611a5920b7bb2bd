#pragma once

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/exception.h"

namespace stdext {

namespace detail {
// Plain decimal integer text: digits with an optional leading minus sign.
bool isIntegerText(std::string_view text);
// Plain decimal text with an optional leading minus and one inner point; no exponent.
bool isDecimalText(std::string_view text);
// The value of integer text; past the 64-bit range it saturates at its end.
int64_t parseInteger(std::string_view text);
// The value of decimal text; past the range of doubles, an infinity.
double parseDecimal(std::string_view text);
// The number a run of decimal digits spells: false when it is past 64 bits (or not only digits).
bool parseMagnitude(std::string_view digits, uint64_t& magnitude);
// Unsigned text as the stream extraction reads it (leading blanks, one sign, digits to the end):
// false when it is not, or when its number is past 64 bits; else that number and its sign.
bool parseUnsigned(std::string_view text, uint64_t& magnitude, bool& negative);
} // namespace detail

// A number held within the range of T: a value past an end of it (an infinity too) gives that end;
// a NaN made an integer gives 0.
template<typename T, typename V>
constexpr T saturate_cast(V value)
{
    static_assert(std::is_arithmetic_v<T> && std::is_arithmetic_v<V> && !std::is_same_v<T, bool> && !std::is_same_v<V, bool>);
    if constexpr (std::is_integral_v<V> && std::is_integral_v<T>) {
        // Compared as numbers, whatever the signedness of the two types.
        if (std::cmp_greater(value, std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        if (std::cmp_less(value, std::numeric_limits<T>::lowest()))
            return std::numeric_limits<T>::lowest();
        return static_cast<T>(value);
    } else if constexpr (std::is_integral_v<V>) {
        return static_cast<T>(value);
    } else {
        if (value != value) {
            if constexpr (std::is_integral_v<T>)
                return T{ 0 };
            else
                return static_cast<T>(value);
        }
        // The ends as V: the largest integer may round up to the next power of two, itself out of
        // range, hence the comparison that includes it.
        if (value >= static_cast<V>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        if (value <= static_cast<V>(std::numeric_limits<T>::lowest()))
            return std::numeric_limits<T>::lowest();
        return static_cast<T>(value);
    }
}

template<typename T>
inline constexpr bool is_plain_signed_integer_v =
    std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>;

// Unsigned integers read as numbers; unsigned char stays a character.
template<typename T>
inline constexpr bool is_plain_unsigned_integer_v =
    std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) > 1 && !std::is_same_v<T, bool>;

// Text to value. Returns false when the text does not convert; `out` may be changed anyway.
template<typename T>
bool cast(std::string_view in, T& out)
{
    if constexpr (std::is_same_v<T, std::string>) {
        out.assign(in);
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (in == "true")
            out = true;
        else if (in == "false")
            out = false;
        else
            return false;
        return true;
    } else if constexpr (is_plain_signed_integer_v<T>) {
        // atol's reading, but a number outside the range of T is refused: a value that does not fit
        // is bad input, and wrapping or clamping it would report another number as read.
        if (!detail::isIntegerText(in))
            return false;
        const bool negative = in.starts_with('-');
        uint64_t magnitude = 0;
        if (!detail::parseMagnitude(in.substr(negative ? 1 : 0), magnitude))
            return false;
        constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<T>::max());
        if (magnitude > (negative ? largest + 1 : largest))
            return false;
        // -(magnitude - 1) - 1 stays in range down to the smallest value of T.
        out = !negative || magnitude == 0 ? static_cast<T>(magnitude) : static_cast<T>(-static_cast<T>(magnitude - 1) - 1);
        return true;
    } else if constexpr (is_plain_unsigned_integer_v<T>) {
        // The stream extraction's reading, and a number T cannot hold is refused: past its range
        // (where the extraction fails too) and below 0 (which the extraction would wrap round to a
        // large number, "-1" to the largest): a value that does not fit is refused, not changed.
        uint64_t magnitude = 0;
        bool negative = false;
        if (!detail::parseUnsigned(in, magnitude, negative))
            return false;
        if (magnitude > std::numeric_limits<T>::max() || (negative && magnitude != 0))
            return false;
        out = static_cast<T>(magnitude);
        return true;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!detail::isDecimalText(in))
            return false;
        out = saturate_cast<T>(detail::parseDecimal(in));
        return true;
    } else {
        // Everything else goes through stream extraction and must use the whole text.
        std::istringstream stream{ std::string(in) };
        stream >> out;
        if (stream.fail())
            return false;
        return stream.eof() || stream.peek() == std::char_traits<char>::eof();
    }
}

template<typename T>
bool cast(const std::string& in, T& out)
{
    return cast(std::string_view(in), out);
}

template<typename T>
bool cast(const char* in, T& out)
{
    return cast(std::string_view(in), out);
}

// Value to text with the stream insertion. Always succeeds. Booleans are written "true"/"false", the only texts
// that read back as booleans: a plain insertion's "1"/"0" would not.
template<typename T>
    requires(!std::is_convertible_v<const T&, std::string_view>)
bool cast(const T& in, std::string& out)
{
    std::ostringstream stream;
    if constexpr (std::is_same_v<T, bool>)
        stream << std::boolalpha;
    stream << in;
    out = stream.str();
    return true;
}

// Converts or throws cast_exception ("failed to cast value").
template<typename T, typename R>
T safe_cast(const R& in)
{
    T out{};
    if (!cast(in, out))
        throw_cast_exception();
    return out;
}

} // namespace stdext
