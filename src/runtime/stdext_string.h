#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/stdext_cast.h"

namespace stdext {

// Every maximal run of characters not in `separators`; no empty pieces.
std::vector<std::string> split(std::string_view text, std::string_view separators = " ");

// Splits like split() and converts each piece; the first piece that fails throws cast_exception.
template<typename T>
std::vector<T> split(std::string_view text, std::string_view separators = " ")
{
    std::vector<T> result;
    for (const auto& piece : split(text, separators))
        result.emplace_back(safe_cast<T>(piece));
    return result;
}

// In-place helpers; white space is the C locale's class (blank, \t, \n, \v, \f, \r).
void tolower(std::string& text);
void toupper(std::string& text);
void ltrim(std::string& text);
void rtrim(std::string& text);
void trim(std::string& text);
void trimSpacesAndNewlines(std::string& text);
void eraseWhiteSpace(std::string& text);
void ucwords(std::string& text);
// Replaces every occurrence left to right, never rescanning inserted text; an empty search does nothing.
void replace_all(std::string& text, std::string_view search, std::string_view replacement);

std::string join(const std::vector<std::string>& parts, std::string_view separator = ",");

// Lenient number reading: skips foreign characters, rounds on the first fraction digit.
int64_t to_number(std::string_view text);
// Every run of digits as a number, negative when '-' directly precedes it; at least [0].
std::vector<int64_t> extractNumbers(std::string_view text);

bool is_valid_utf8(std::string_view text);
// Keeps tab, LF, CR, 32..127 and 160..255; drops other code points. Throws on malformed UTF-8.
std::string utf8_to_latin1(std::string_view text);
std::string latin1_to_utf8(std::string_view text);

std::string dec_to_hex(uint64_t value);
// Skips leading zeros and reads the hexadecimal digits that follow; throws string_error when none or overflow.
// Value of one hexadecimal digit, or -1 for any other character.
int hex_digit_value(char c);
uint64_t hex_to_dec(std::string_view text);

// `file` itself when absolute, else relative to the directory of `sourcePath`.
std::string resolve_path(std::string_view file, std::string_view sourcePath);

} // namespace stdext
