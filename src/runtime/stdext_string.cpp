/*
 * Text helpers for splitting, trimming, case changes, UTF-8 and Latin-1 conversion, hexadecimal,
 * paths and number reading. Signed integer reading shares one path: appendDigit gathers an
 * unsigned magnitude that saturates, and withSign turns it into an int64_t at the end. In the
 * detail functions checking is apart from converting, so isIntegerText or isDecimalText has to
 * accept a text before parseInteger or parseDecimal reads it.
 */
#include "runtime/stdext_string.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

#include <utf8.h>

namespace stdext {

namespace {
// The cast is needed because a plain char may be negative, and std::isspace is undefined for
// negative values other than EOF.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Magnitudes of decimal numbers stop at 2^63, the magnitude of the smallest 64-bit integer: digits
// beyond what a 64-bit integer holds saturate instead of wrapping round.
constexpr uint64_t kMagnitudeLimit = uint64_t{ 1 } << 63;

uint64_t appendDigit(uint64_t magnitude, char digit)
{
    const auto value = static_cast<uint64_t>(digit - '0');
    // Tested before multiplying, so the product cannot wrap. After 922337203685477580 a digit 8
    // gives exactly 2^63, while a 9 lowers the bound to 922337203685477579 and returns the limit.
    // Once reached, the limit stays.
    if (magnitude > (kMagnitudeLimit - value) / 10)
        return kMagnitudeLimit;
    return magnitude * 10 + value;
}

int64_t withSign(uint64_t magnitude, bool negative)
{
    // 2^63 is exactly the int64_t minimum, but as a positive number it clamps to 2^63 - 1. Smaller
    // magnitudes fit int64_t, so they can be cast and then negated.
    if (negative)
        return magnitude >= kMagnitudeLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
    return magnitude >= kMagnitudeLimit ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

// The digits of a text that holds nothing else, read into a magnitude saturated at the limit.
uint64_t magnitudeOf(std::string_view digits)
{
    uint64_t magnitude = 0;
    for (const char c : digits)
        magnitude = appendDigit(magnitude, c);
    return magnitude;
}
} // namespace

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace detail {

// An empty text and a lone '-' pass as well; parseInteger reads both as 0.
bool isIntegerText(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-' && i == 0)
            continue;
        if (!isDigit(text[i]))
            return false;
    }
    return true;
}

bool isDecimalText(std::string_view text)
{
    bool point = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '-' && i == 0)
            continue;
        if (c == '.') {
            // A point needs a character on both sides, so ".5" and "5." fail; a leading '-' counts
            // as one, so "-.5" passes.
            if (point || i == 0 || i + 1 == text.size())
                return false;
            point = true;
            continue;
        }
        if (!isDigit(c))
            return false;
    }
    return true;
}

int64_t parseInteger(std::string_view text)
{
    const bool negative = text.starts_with('-');
    return withSign(magnitudeOf(text.substr(negative ? 1 : 0)), negative);
}

// atof needs a terminating null, which a string_view does not promise, hence the copy.
double parseDecimal(std::string_view text) { return std::atof(std::string(text).c_str()); }

// Unlike appendDigit this uses the full uint64_t range and returns false on overflow instead of
// saturating. After a failure `magnitude` holds the digits read so far.
bool parseMagnitude(std::string_view digits, uint64_t& magnitude)
{
    magnitude = 0;
    for (const char c : digits) {
        if (!isDigit(c))
            return false;
        const auto value = static_cast<uint64_t>(c - '0');
        if (magnitude > (std::numeric_limits<uint64_t>::max() - value) / 10)
            return false;
        magnitude = magnitude * 10 + value;
    }
    return true;
}

bool parseUnsigned(std::string_view text, uint64_t& magnitude, bool& negative)
{
    // What the stream extraction of an unsigned number accepts: leading blanks, one sign, digits.
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    const std::string_view digits = text.substr(i);
    // parseMagnitude takes an empty text as 0, so emptiness is refused here. The sign is reported
    // apart: " -5" gives magnitude 5 and negative true.
    return !digits.empty() && parseMagnitude(digits, magnitude);
}

} // namespace detail

// Each character of `separators` separates on its own. Whole runs are skipped, so " a  b " gives
// "a" and "b", and a text of separators alone gives an empty vector.
std::vector<std::string> split(std::string_view text, std::string_view separators)
{
    std::vector<std::string> result;
    size_t start = text.find_first_not_of(separators);
    while (start != std::string_view::npos) {
        const size_t end = text.find_first_of(separators, start);
        result.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = text.find_first_not_of(separators, end);
    }
    return result;
}

void tolower(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void toupper(std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void ltrim(std::string& text)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    text.erase(0, i);
}

void rtrim(std::string& text)
{
    size_t n = text.size();
    while (n > 0 && isSpace(text[n - 1]))
        --n;
    text.resize(n);
}

void trim(std::string& text)
{
    ltrim(text);
    rtrim(text);
}

void trimSpacesAndNewlines(std::string& text) { trim(text); }

void eraseWhiteSpace(std::string& text) { std::erase_if(text, isSpace); }

// The rest of each word keeps its case: "foo BAR" becomes "Foo BAR".
void ucwords(std::string& text)
{
    bool wordStart = true;
    for (char& c : text) {
        if (wordStart)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        wordStart = isSpace(c);
    }
}

void replace_all(std::string& text, std::string_view search, std::string_view replacement)
{
    // An empty search would match at every position and the loop would never end.
    if (search.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        pos += replacement.size();
    }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string result;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            result += separator;
        result += parts[i];
    }
    return result;
}

// Digits before the first point form the value and the first digit after it decides the rounding.
// The sign is applied last, so halves round away from zero: "-2.5" gathers 2, rounds to 3 and
// returns -3. Foreign characters do not end the number, so "1a2" reads as 12.
int64_t to_number(std::string_view text)
{
    bool negative = false;
    bool sawDigit = false;
    bool sawPoint = false;
    int roundingDigit = -1;
    uint64_t value = 0;
    for (const char c : text) {
        if (!sawDigit && c == '-') {
            negative = true;
            continue;
        }
        if (c == '.' && !sawPoint) {
            sawPoint = true;
            continue;
        }
        if (!isDigit(c))
            continue;
        sawDigit = true;
        if (sawPoint) {
            if (roundingDigit < 0)
                roundingDigit = c - '0';
        } else {
            value = appendDigit(value, c);
        }
    }
    if (!sawDigit)
        return 0;
    if (roundingDigit >= 5 && value < kMagnitudeLimit)
        ++value;
    return withSign(value, negative);
}

std::vector<int64_t> extractNumbers(std::string_view text)
{
    std::vector<int64_t> result;
    uint64_t current = 0;
    bool inDigits = false;
    bool negative = false;
    for (const char c : text) {
        if (isDigit(c)) {
            if (!inDigits)
                current = 0;
            current = appendDigit(current, c);
            inDigits = true;
            continue;
        }
        if (inDigits) {
            result.push_back(withSign(current, negative));
            current = 0;
            negative = false;
            inDigits = false;
            continue;
        }
        // A character between the '-' and the digits clears the mark again: "- 5" gives 5.
        negative = c == '-';
    }
    if (inDigits)
        result.push_back(withSign(current, negative));
    if (result.empty())
        result.push_back(0);
    return result;
}

bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text.begin(), text.end()); }

std::string utf8_to_latin1(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    auto it = text.begin();
    while (it != text.end()) {
        // Advances `it` past one code point and throws on a malformed sequence, so no partial
        // result is returned.
        const uint32_t cp = utf8::next(it, text.end());
        if (cp == 9 || cp == 10 || cp == 13 || (cp >= 32 && cp <= 127) || (cp >= 160 && cp <= 255))
            result.push_back(static_cast<char>(cp));
    }
    return result;
}

std::string latin1_to_utf8(std::string_view text)
{
    std::string result;
    // Code points up to 255 take at most two bytes in UTF-8.
    result.reserve(text.size() * 2);
    for (const char c : text)
        utf8::append(static_cast<uint32_t>(static_cast<unsigned char>(c)), std::back_inserter(result));
    return result;
}

std::string dec_to_hex(uint64_t value)
{
    static constexpr char digits[] = "0123456789abcdef";
    if (value == 0)
        return "0";
    std::string result;
    while (value > 0) {
        // The lowest four bits come out first, so each digit goes in front: 26 gives "a", then
        // "1a".
        result.insert(result.begin(), digits[value & 0xF]);
        value >>= 4;
    }
    return result;
}

uint64_t hex_to_dec(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == '0')
        ++i;
    // The text must begin with a hexadecimal digit; the zeros just skipped count as one.
    if (text.empty() || hex_digit_value(text[0]) < 0)
        throw string_error("Invalid hexadecimal input");
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex_digit_value(text[i]);
        if (digit < 0)
            break;
        // The shift loses nothing while the top four bits are clear, which allows sixteen digits
        // after the leading zeros. A character that is no digit ends the number instead of failing
        // it: "0x1" gives 0.
        if (value > (std::numeric_limits<uint64_t>::max() >> 4))
            throw string_error("Invalid hexadecimal input");
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

std::string resolve_path(std::string_view file, std::string_view sourcePath)
{
    if (file.starts_with('/'))
        return std::string(file);
    // The slash itself is kept: "/a/b" with file "c" gives "/a/c".
    const size_t slash = sourcePath.rfind('/');
    if (slash == std::string_view::npos)
        throw string_error("Invalid source path '" + std::string(sourcePath) + "' for file '" + std::string(file) + "'");
    return std::string(sourcePath.substr(0, slash + 1)).append(file);
}

} // namespace stdext
