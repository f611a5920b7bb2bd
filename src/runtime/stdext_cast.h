#pragma once

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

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
// Unsigned text as the stream extraction reads it (leading blanks, a sign, digits to the end):
// false when it is not; else the magnitude, saturated at the largest 64-bit value, and its sign.
bool parseUnsigned(std::string_view text, uint64_t& magnitude, bool& negative);
} // namespace detail

// A number held within the range of T (a NaN made an integer is 0).
template<typename T, typename V>
T saturate_cast(V value)
{
    if constexpr (std::is_floating_point_v<V> && std::is_integral_v<T>) {
        if (value != value)
            return T{ 0 };
        // The largest integer may round up to a power of two as a floating-point number.
        if (value >= static_cast<V>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
    } else if (value > static_cast<V>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    if constexpr (std::is_signed_v<V>) {
        if (value < static_cast<V>(std::numeric_limits<T>::lowest()))
            return std::numeric_limits<T>::lowest();
    }
    return static_cast<T>(value);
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
        // Numbers beyond the range of T saturate at its ends instead of wrapping round.
        if (!detail::isIntegerText(in))
            return false;
        out = saturate_cast<T>(detail::parseInteger(in));
        return true;
    } else if constexpr (is_plain_unsigned_integer_v<T>) {
        uint64_t magnitude = 0;
        bool negative = false;
        if (!detail::parseUnsigned(in, magnitude, negative))
            return false;
        out = negative ? T{ 0 } : saturate_cast<T>(magnitude);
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

// Value to text with the stream insertion (booleans as "true"/"false"). Always succeeds.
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
