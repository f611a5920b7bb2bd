/*
 * Pins down the exact behaviour of the stdext helpers: text-to-value casts, string, number,
 * encoding, hex, network, path, checksum, thread, time and random functions. Many tests walk a
 * table of inputs and expected results and print the input when a row fails, so a new edge case is
 * usually one more row. The cast tests go through tryCast, which turns the success flag and output
 * argument of stdext::cast into an optional, and castAs, which goes on to turn that into text so
 * that one table can mix types. Failures that are reported by throwing are checked for their type
 * and, in several places, for their exact message. The tests share no mutable fixture, but the
 * thread id test needs the main thread to have asked for its id before any other thread.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <limits>
#include <set>
#include <system_error>
#include <tuple>
#include <thread>

#include "runtime/color.h"
#include "runtime/geometry.h"
#include "runtime/stdext.h"

namespace {

// Folds the two results of stdext::cast into one: a refused text gives nullopt, so it can't be
// mistaken for a text that converts to 0.
template<typename T>
std::optional<T> tryCast(std::string_view text)
{
    // Value-initialised, so numbers start at 0 and hold no indeterminate value should a cast
    // succeed without assigning.
    T value{};
    if (!stdext::cast(text, value))
        return std::nullopt;
    return value;
}

// A signed integer is an optional minus followed by digits and nothing else: no plus, space, point
// or base prefix. An empty text and a lone minus count as 0, whereas the next table shows uint32_t
// refusing both.
TEST(StdextCast, IntegerTextRule)
{
    const std::vector<std::pair<std::string, std::optional<int>>> cases = {
        { "", 0 }, { "0", 0 }, { "42", 42 }, { "-5", -5 }, { "-", 0 },
        { "5-", std::nullopt }, { "--5", std::nullopt }, { " 5", std::nullopt }, { "5 ", std::nullopt },
        { "+5", std::nullopt }, { "1.5", std::nullopt }, { "0x10", std::nullopt }, { "12a", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(tryCast<int>(text), expected) << "'" << text << "'";
    // The value lies below the smallest 32-bit int, -2147483648, so it comes through whole only if
    // the digits are gathered in 64 bits.
    EXPECT_EQ(tryCast<int64_t>("-9000000000"), -9000000000LL);
}

// Gives each instantiation the same signature whatever T is, so a plain function pointer to it can
// sit in a table. A refusal stays nullopt and is not turned into text.
template<typename T>
std::optional<std::string> castAs(std::string_view text)
{
    const auto value = tryCast<T>(text);
    return value ? std::optional<std::string>(fmt::format("{}", *value)) : std::nullopt;
}

// Integer text converts only to a value its type holds: past either end of the range, and below 0
// for an unsigned type, it is refused, never wrapped round nor held at the end.
TEST(StdextCast, IntegersThatTheirTypeCannotHoldAreRefused)
{
    using Cast = std::optional<std::string> (*)(std::string_view);
    // Besides the exact limits and their neighbours, some rows would look plausible if the value
    // wrapped. 4294967301 is 2^32 + 5 and would become 5 as an int, 18446744073709551626 is 2^64 +
    // 10 and would become 10, and -65436 would become 100 as a uint16_t. The uint32_t rows also
    // show a looser rule than that of int: leading space and a plus are accepted, but at least one
    // digit is required.
    const struct
    {
        const char* type;
        Cast cast;
        std::string text;
        std::optional<std::string> expected;
    } cases[] = {
        { "int", castAs<int>, "2147483647", "2147483647" },
        { "int", castAs<int>, "2147483648", std::nullopt },
        { "int", castAs<int>, "-2147483648", "-2147483648" },
        { "int", castAs<int>, "-2147483649", std::nullopt },
        { "int", castAs<int>, "4294967301", std::nullopt },
        { "int", castAs<int>, "-99999999999", std::nullopt },
        { "int", castAs<int>, "-0", "0" },
        { "int16_t", castAs<int16_t>, "-32768", "-32768" },
        { "int16_t", castAs<int16_t>, "40000", std::nullopt },
        { "int64_t", castAs<int64_t>, "9223372036854775807", "9223372036854775807" },
        { "int64_t", castAs<int64_t>, "9223372036854775808", std::nullopt },
        { "int64_t", castAs<int64_t>, "-9223372036854775808", "-9223372036854775808" },
        { "int64_t", castAs<int64_t>, "-9223372036854775809", std::nullopt },
        { "int64_t", castAs<int64_t>, "18446744073709551626", std::nullopt },
        { "uint16_t", castAs<uint16_t>, "65535", "65535" },
        { "uint16_t", castAs<uint16_t>, "65536", std::nullopt },
        { "uint16_t", castAs<uint16_t>, "70000", std::nullopt },
        { "uint16_t", castAs<uint16_t>, "-1", std::nullopt },
        { "uint16_t", castAs<uint16_t>, "-65436", std::nullopt },
        { "uint16_t", castAs<uint16_t>, "-0", "0" },
        { "uint32_t", castAs<uint32_t>, "4294967295", "4294967295" },
        { "uint32_t", castAs<uint32_t>, "4294967296", std::nullopt },
        { "uint32_t", castAs<uint32_t>, "99999999999", std::nullopt },
        { "uint32_t", castAs<uint32_t>, "-5", std::nullopt },
        { "uint32_t", castAs<uint32_t>, " +12", "12" },
        { "uint32_t", castAs<uint32_t>, "", std::nullopt },
        { "uint32_t", castAs<uint32_t>, "-", std::nullopt },
        { "uint32_t", castAs<uint32_t>, "+", std::nullopt },
        { "uint32_t", castAs<uint32_t>, "1 2", std::nullopt },
        { "uint32_t", castAs<uint32_t>, "12x", std::nullopt },
        { "uint32_t", castAs<uint32_t>, "1.5", std::nullopt },
        { "uint64_t", castAs<uint64_t>, "18446744073709551615", "18446744073709551615" },
        { "uint64_t", castAs<uint64_t>, "18446744073709551616", std::nullopt },
        { "uint64_t", castAs<uint64_t>, "-1", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.cast(c.text), c.expected) << "'" << c.text << "' as " << c.type;
    // safe_cast reports the same refusal by throwing, so an out-of-range number can't slip through
    // as a default value.
    EXPECT_THROW(stdext::safe_cast<uint16_t>("70000"), stdext::cast_exception);
}

// Decimal text past the range of its type holds at the largest finite value.
TEST(StdextCast, DecimalsPastTheRangeHoldAtItsEnds)
{
    // Fifty nines are about 1e50, beyond the float limit of about 3.4e38, and four hundred nines
    // are beyond the double limit of about 1.8e308. Unlike integers, such texts are accepted, and
    // the result is finite, not infinity.
    EXPECT_EQ(tryCast<float>(std::string(50, '9')), std::numeric_limits<float>::max());
    EXPECT_EQ(tryCast<double>("-" + std::string(400, '9')), -std::numeric_limits<double>::max());
}

// Every pair of types: a value past an end of the target's range gives that end, whatever the
// signedness and width of the two; a NaN made an integer gives 0.
TEST(StdextCast, SaturateCastHoldsTheValueWithinTheTarget)
{
    using stdext::saturate_cast;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Text lets results of different types share one table. It also makes the NaN row checkable,
    // since NaN compares unequal to itself while "nan" equals "nan".
    const auto text = [](auto value) { return fmt::format("{}", value); };
    // The delicate rows are those where the limit isn't exact in the source type. The largest
    // int64_t, 2^63 - 1, rounds up to 2^63 as a double, so a plain "greater than max" test in
    // double would let 2^63 through to an undefined conversion. -2^63 is exact and must come back
    // unchanged. Fractions within range are cut towards zero, so 3.9 gives 3. Infinity becomes the
    // largest finite value even from double to double, while NaN stays NaN when the target is
    // floating point.
    const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
        { "int 5 to unsigned", text(saturate_cast<unsigned>(5)), "5" },
        { "int -1 to unsigned", text(saturate_cast<unsigned>(-1)), "0" },
        { "int max to uint32_t", text(saturate_cast<uint32_t>(std::numeric_limits<int>::max())), "2147483647" },
        { "int64_t 5 to uint64_t", text(saturate_cast<uint64_t>(int64_t{ 5 })), "5" },
        { "int64_t -5 to uint64_t", text(saturate_cast<uint64_t>(int64_t{ -5 })), "0" },
        { "int64_t max to uint64_t", text(saturate_cast<uint64_t>(std::numeric_limits<int64_t>::max())), "9223372036854775807" },
        { "int 70000 to uint16_t", text(saturate_cast<uint16_t>(70000)), "65535" },
        { "int8_t -128 to uint8_t", text(saturate_cast<uint8_t>(int8_t{ -128 })), "0" },
        { "uint8_t 200 to int8_t", text(saturate_cast<int8_t>(uint8_t{ 200 })), "127" },
        { "uint32_t max to int", text(saturate_cast<int>(std::numeric_limits<uint32_t>::max())), "2147483647" },
        { "uint64_t max to int64_t", text(saturate_cast<int64_t>(std::numeric_limits<uint64_t>::max())), "9223372036854775807" },
        { "uint16_t max to int", text(saturate_cast<int>(uint16_t{ 65535 })), "65535" },
        { "int64_t min to int", text(saturate_cast<int>(std::numeric_limits<int64_t>::min())), "-2147483648" },
        { "int -7 to int64_t", text(saturate_cast<int64_t>(-7)), "-7" },
        { "float 1e20 to int", text(saturate_cast<int>(1e20f)), "2147483647" },
        { "double -1e20 to int", text(saturate_cast<int>(-1e20)), "-2147483648" },
        { "double 3.9 to int", text(saturate_cast<int>(3.9)), "3" },
        { "double -3.5 to unsigned", text(saturate_cast<unsigned>(-3.5)), "0" },
        { "double 2^63 to int64_t", text(saturate_cast<int64_t>(9223372036854775808.0)), "9223372036854775807" },
        { "double -2^63 to int64_t", text(saturate_cast<int64_t>(-9223372036854775808.0)), "-9223372036854775808" },
        { "double 1e30 to uint64_t", text(saturate_cast<uint64_t>(1e30)), "18446744073709551615" },
        { "NaN to int", text(saturate_cast<int>(nan)), "0" },
        { "infinity to int", text(saturate_cast<int>(inf)), "2147483647" },
        { "double 1e300 to float", text(saturate_cast<float>(1e300)), text(std::numeric_limits<float>::max()) },
        { "double -infinity to float", text(saturate_cast<float>(-inf)), text(std::numeric_limits<float>::lowest()) },
        { "double infinity to double", text(saturate_cast<double>(inf)), text(std::numeric_limits<double>::max()) },
        { "double 0.5 to float", text(saturate_cast<float>(0.5)), "0.5" },
        { "NaN to float", text(saturate_cast<float>(nan)), "nan" },
    };
    for (const auto& [pair, result, expected] : cases)
        EXPECT_EQ(result, expected) << pair;
}

// A decimal needs digits on both sides of its point, so ".5" and "5." are refused, yet after a
// minus the leading digit may be missing: "-.5" gives -0.5. Exponents, a decimal comma and "nan"
// are refused. As with int, an empty text and a lone minus give 0.
TEST(StdextCast, DecimalTextRule)
{
    const std::vector<std::pair<std::string, std::optional<double>>> cases = {
        { "", 0.0 }, { "1.5", 1.5 }, { "-2.25", -2.25 }, { "-", 0.0 }, { "7", 7.0 },
        { ".5", std::nullopt }, { "5.", std::nullopt }, { "1.2.3", std::nullopt }, { "1e5", std::nullopt },
        { " 1", std::nullopt }, { "1,5", std::nullopt }, { "nan", std::nullopt }, { "-.5", -0.5 },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(tryCast<double>(text), expected) << "'" << text << "'";
    EXPECT_EQ(tryCast<float>("0.25"), 0.25f);
    EXPECT_EQ(tryCast<float>("1e5"), std::nullopt);
}

// Just the two lower-case words convert. An empty text is refused here, although it reads as 0 for
// int and double.
TEST(StdextCast, BoolIsCaseSensitive)
{
    EXPECT_EQ(tryCast<bool>("true"), true);
    EXPECT_EQ(tryCast<bool>("false"), false);
    for (const char* text : { "True", "1", "yes", "", " true" })
        EXPECT_EQ(tryCast<bool>(text), std::nullopt) << text;
}

// These types skip leading space but refuse anything left over after the value, even one trailing
// space. A compound value needs all its numbers, separated by white space: "10,20" fails at the
// comma and "10" for want of a second number.
TEST(StdextCast, StreamExtractedTypesMustUseWholeText)
{
    EXPECT_EQ(tryCast<uint16_t>("65535"), uint16_t{ 65535 });
    EXPECT_EQ(tryCast<uint32_t>("123"), 123u);
    EXPECT_EQ(tryCast<uint16_t>("12 "), std::nullopt);
    EXPECT_EQ(tryCast<uint16_t>("abc"), std::nullopt);
    EXPECT_EQ(tryCast<uint8_t>("5"), uint8_t{ 53 }); // one character, its code

    EXPECT_EQ(tryCast<Point>("10 20"), Point(10, 20));
    EXPECT_EQ(tryCast<Point>(" 10 20"), Point(10, 20));
    EXPECT_EQ(tryCast<Point>("10 20 "), std::nullopt);
    EXPECT_EQ(tryCast<Point>("10,20"), std::nullopt);
    EXPECT_EQ(tryCast<Point>("10"), std::nullopt);
    EXPECT_EQ(tryCast<PointF>("1.5 -2"), PointF(1.5f, -2.0f));
    EXPECT_EQ(tryCast<Size>("3 4"), Size(3, 4));
}

TEST(StdextCast, RectangleTextIsPositionAndSize)
{
    // The last two numbers are a width and a height, and the edges are inclusive: right is 3 + 10
    // - 1 = 12 and bottom is 4 + 20 - 1 = 23. Reading the text as two corners would give 10 and
    // 20.
    const auto rect = tryCast<Rect>("3 4 10 20");
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->right(), 12);
    EXPECT_EQ(rect->bottom(), 23);
    std::string text;
    EXPECT_TRUE(stdext::cast(*rect, text));
    EXPECT_EQ(text, "3 4 10 20");

    // With inclusive edges a rectangle of zero size ends one before its start, at 0 + 0 - 1 = -1.
    const auto empty = tryCast<Rect>("0 0 0 0");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->right(), -1);
    EXPECT_EQ(empty->bottom(), -1);
    EXPECT_EQ(tryCast<Rect>("1 2 3"), std::nullopt);
}

TEST(StdextCast, ValueToText)
{
    // The string starts non-empty and is reused throughout, which shows that each cast replaces
    // the old content instead of appending to it.
    std::string text = "old";
    EXPECT_TRUE(stdext::cast(-12, text));
    EXPECT_EQ(text, "-12");
    EXPECT_TRUE(stdext::cast(true, text));
    EXPECT_EQ(text, "true");
    EXPECT_EQ(tryCast<bool>(text), true); // written booleans read back
    EXPECT_TRUE(stdext::cast(Point(-1, 7), text));
    EXPECT_EQ(text, "-1 7");
    EXPECT_TRUE(stdext::cast(Size(5, 6), text));
    EXPECT_EQ(text, "5 6");
    // A colour is written as eight hexadecimal digits, not by its name, although the name "red" is
    // accepted when reading.
    EXPECT_TRUE(stdext::cast(Color::red, text));
    EXPECT_EQ(text, "#ff0000ff");
}

TEST(StdextCast, SafeCastThrowsWithExactMessage)
{
    EXPECT_EQ(stdext::safe_cast<int>(std::string("17")), 17);
    EXPECT_EQ(stdext::safe_cast<std::string>(17), "17");
    EXPECT_EQ(stdext::safe_cast<Color>(std::string("red")), Color::red);
    // EXPECT_THROW checks just the type, so the message needs a catch block. FAIL returns from the
    // test when nothing is thrown, and an exception of another type escapes the handler and fails
    // the test as well.
    try {
        stdext::safe_cast<int>(std::string("x"));
        FAIL() << "no exception";
    } catch (const stdext::cast_exception& e) {
        EXPECT_STREQ(e.what(), "failed to cast value");
    }
    EXPECT_THROW(stdext::safe_cast<Color>(std::string("notacolour")), stdext::cast_exception);
}

TEST(StdextException, MessageFromTextOrFormat)
{
    // With a single argument the text is taken literally, braces included, so a message that
    // happens to contain "{}" is not treated as a format. Formatting starts when there are further
    // arguments, and a uint8_t is then printed as a number, not as a character.
    EXPECT_STREQ(stdext::exception("plain {}").what(), "plain {}");
    EXPECT_STREQ(stdext::exception("{} of {}", 3, "four").what(), "3 of four");
    EXPECT_STREQ(stdext::exception("byte {}", uint8_t{ 7 }).what(), "byte 7");
    EXPECT_THROW(stdext::throw_cast_exception(), stdext::exception);
}

TEST(StdextDemangle, TypeNames)
{
    EXPECT_EQ(stdext::demangle_type<int>(), "int");
    EXPECT_EQ(stdext::demangle_type<bool>(), "bool");
    EXPECT_EQ(stdext::demangle_type<Color>(), "Color");
    EXPECT_EQ(stdext::demangle_type<Point>(), "TPoint<int>");
    EXPECT_EQ(stdext::demangle_type<Rect>(), "TRect<int>");
    // An unreadable name gives an empty string, not a null pointer: EXPECT_STREQ tells the two
    // apart.
    EXPECT_STREQ(stdext::demangle_name("not a mangled name ("), "");

    // A name longer than the buffer keeps its first 1023 characters: f(q..., q..., q...) of 1807.
    const std::string type(600, 'q');
    // The mangled form spells the long type once and repeats it with two S_ back references, so a
    // short input expands to 2 + 3 * 600 + 2 * 2 + 1 = 1807 characters. The cut falls inside the
    // second repetition.
    const std::string demangled = "f(" + type + ", " + type + ", " + type + ")";
    EXPECT_EQ(std::string(stdext::demangle_name(("_Z1f600" + type + "S_S_").c_str())), demangled.substr(0, 1023));
}

TEST(StdextSplit, PiecesAndTypedSplit)
{
    using Pieces = std::vector<std::string>;
    // Empty pieces are dropped wherever they occur, at the ends or between delimiters, so the
    // position of a piece in the result doesn't tell which field it came from.
    EXPECT_EQ(stdext::split(",,a,,b,", ","), (Pieces{ "a", "b" }));
    // The second argument is a set of single-character delimiters, not one delimiter string: a
    // space and a semicolon each split on their own.
    EXPECT_EQ(stdext::split("a b;c", " ;"), (Pieces{ "a", "b", "c" }));
    EXPECT_EQ(stdext::split("", ","), Pieces{});
    EXPECT_EQ(stdext::split(",,,", ","), Pieces{});
    EXPECT_EQ(stdext::split("abc", ","), Pieces{ "abc" });

    // The typed form splits first and then casts each piece. The empty piece is already gone by
    // then, so it doesn't show up as a 0 even though an empty text casts to 0.
    EXPECT_EQ(stdext::split<int>("1,-2,,3", ","), (std::vector<int>{ 1, -2, 3 }));
    EXPECT_EQ(stdext::split<std::string>("a b,c", ","), (Pieces{ "a b", "c" }));
    EXPECT_EQ(stdext::split<float>("0.5 2", " "), (std::vector<float>{ 0.5f, 2.0f }));
    EXPECT_EQ(stdext::split<Color>("red #00ff00", " "), (std::vector<Color>{ Color::red, Color::green }));
    // One piece that won't convert makes the whole call throw, so no partial list is returned.
    EXPECT_THROW(stdext::split<int>("1,x,3", ","), stdext::cast_exception);
}

TEST(StdextString, InPlaceHelpers)
{
    struct Case
    {
        void (*function)(std::string&);
        std::string input;
        std::string expected;
    };
    // Bytes above 127 pass through the case functions unchanged: \xC9 and \xE9 are a pair of cases
    // in Latin-1 but are not mapped to each other. ucwords raises the first letter after a space
    // or tab and leaves the rest of the word alone, so "Up" stays as it is and "1st" has no letter
    // to raise.
    const std::vector<Case> cases = {
        { stdext::tolower, "AbC-\xC9", "abc-\xC9" },
        { stdext::toupper, "aBc-\xE9", "ABC-\xE9" },
        { stdext::ltrim, " \t\n\v\f\rx y ", "x y " },
        { stdext::rtrim, " x y \t\n\v\f\r", " x y" },
        { stdext::trim, "  x y  ", "x y" },
        { stdext::trim, " \t ", "" },
        { stdext::trimSpacesAndNewlines, "\r\n x \n", "x" },
        { stdext::eraseWhiteSpace, " a b\tc\nd ", "abcd" },
        { stdext::ucwords, "hello big\tworld  x", "Hello Big\tWorld  X" },
        { stdext::ucwords, "already Up 1st", "Already Up 1st" },
    };
    for (const auto& c : cases) {
        // The helpers edit their argument in place, so each row works on a copy and the original
        // input remains for the failure message.
        std::string text = c.input;
        c.function(text);
        EXPECT_EQ(text, c.expected) << "input '" << c.input << "'";
    }
}

// The search goes on after the inserted text. Otherwise replacing "a" with "aa" would keep finding
// its own output and not end. An empty search text matches at any position, so it is treated as
// nothing to replace.
TEST(StdextString, ReplaceAllNeverRescans)
{
    std::string text = "aaa";
    stdext::replace_all(text, "a", "aa");
    EXPECT_EQ(text, "aaaaaa");
    text = "x.y.z";
    stdext::replace_all(text, ".", "");
    EXPECT_EQ(text, "xyz");
    text = "abab";
    stdext::replace_all(text, "ab", "b");
    EXPECT_EQ(text, "bb");
    text = "keep";
    stdext::replace_all(text, "", "x");
    EXPECT_EQ(text, "keep");
}

TEST(StdextString, Join)
{
    EXPECT_EQ(stdext::join({}, ","), "");
    EXPECT_EQ(stdext::join({ "a" }, ","), "a");
    // An empty element keeps its separators, so joining and then splitting doesn't restore this
    // list: split would drop the empty piece.
    EXPECT_EQ(stdext::join({ "a", "", "c" }, ", "), "a, , c");
}

TEST(StdextString, ToNumber)
{
    const std::vector<std::pair<std::string, int64_t>> cases = {
        { "", 0 },      { "abc", 0 },   { "-", 0 },    { "--", 0 },    { "--7", -7 },  { "3.49", 3 },
        { "3.5", 4 },   { "1.05", 1 },  { "1.04", 1 }, { "2.5", 3 },   { "-2.5", -3 }, { "7.", 7 },
        { "1,234", 1234 }, { "12a3", 123 }, { "2px", 2 }, { "5-3", 53 }, { "1.2.9", 1 }, { ".6", 1 },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(stdext::to_number(text), expected) << "'" << text << "'";
}

// Numbers past the 64-bit range hold at its ends instead of wrapping round.
TEST(StdextString, NumbersPastTheRangeSaturate)
{
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    // Rounding meets the limit here too. 9223372036854775806.5 rounds up to exactly the maximum,
    // while 9223372036854775807.9 has no room to round up and stays there. -18446744073709551621
    // is -(2^64 + 5) and would come out as -5 if it wrapped.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        { "9223372036854775807", max },   { "9223372036854775808", max },  { "18446744073709551626px", max },
        { "99999999999999999999999", max }, { "9223372036854775807.9", max }, { "9223372036854775806.5", max },
        { "-9223372036854775808", min },  { "-9223372036854775809", min }, { "-18446744073709551621", min },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(stdext::to_number(text), expected) << "'" << text << "'";
    EXPECT_EQ(stdext::extractNumbers("w18446744073709551626 h-99999999999999999999 7"), (std::vector<int64_t>{ max, min, 7 }));
}

// Unlike to_number, any non-digit ends the current number. A minus is a sign when it stands
// directly before a digit and doesn't follow one: "x-3" gives -3, but "10-20" gives 10 and 20. A
// text without digits gives a list holding one 0, not an empty list, so callers can't use
// emptiness to detect it.
TEST(StdextString, ExtractNumbers)
{
    using Numbers = std::vector<int64_t>;
    const std::vector<std::pair<std::string, Numbers>> cases = {
        { "", { 0 } },          { "abc", { 0 } },       { "a1b22c-3", { 1, 22, -3 } }, { "10-20", { 10, 20 } },
        { "x-3", { -3 } },      { "5-3", { 5, 3 } },    { "-x3", { 3 } },              { "-7", { -7 } },
        { "--7", { -7 } },      { "1 2 3", { 1, 2, 3 } },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(stdext::extractNumbers(text), expected) << "'" << text << "'";
}

TEST(StdextEncoding, Utf8AndLatin1)
{
    EXPECT_TRUE(stdext::is_valid_utf8("plain \xC3\xA9"));
    // \xC3 announces a two-byte sequence whose second byte is missing, and \xFF can't occur in
    // UTF-8 at all. utf8_to_latin1 throws on both instead of dropping them as it does with valid
    // characters it can't keep.
    EXPECT_FALSE(stdext::is_valid_utf8("\xC3"));
    EXPECT_FALSE(stdext::is_valid_utf8("\xFF"));

    // é kept as 233, euro sign and U+0001 dropped, tab/LF/CR kept, U+0080..U+009F dropped.
    EXPECT_EQ(stdext::utf8_to_latin1("\xC3\xA9\xE2\x82\xAC\x01\t\n\r~\xC2\x85\xC2\xA0"), "\xE9\t\n\r~\xA0");
    EXPECT_THROW(stdext::utf8_to_latin1("ok\xC3"), std::exception);
    EXPECT_THROW(stdext::utf8_to_latin1("\xFF"), std::exception);

    EXPECT_EQ(stdext::latin1_to_utf8("a\xE9\xFF"), "a\xC3\xA9\xC3\xBF");
    std::string all;
    // Covers each non-zero byte. Going to UTF-8 loses nothing, but the way back drops control
    // characters, so the round trip is the identity just for the bytes that pass the filter below.
    // 127 is among those kept.
    for (int c = 1; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    const std::string utf8 = stdext::latin1_to_utf8(all);
    EXPECT_TRUE(stdext::is_valid_utf8(utf8));
    std::string expected;
    for (const char c : all) {
        // Plain char may be signed, in which case bytes from 128 up are negative and would fail
        // the comparison with 160.
        const auto code = static_cast<unsigned char>(c);
        if (code == 9 || code == 10 || code == 13 || (code >= 32 && code <= 127) || code >= 160)
            expected.push_back(c);
    }
    EXPECT_EQ(stdext::utf8_to_latin1(utf8), expected);
}

TEST(StdextHex, DecToHexAndBack)
{
    EXPECT_EQ(stdext::dec_to_hex(255), "ff");
    EXPECT_EQ(stdext::dec_to_hex(0), "0");
    EXPECT_EQ(stdext::dec_to_hex(UINT64_MAX), "ffffffffffffffff");

    // Reading stops at the first character that isn't a hexadecimal digit, so "0x1F" gives 0, from
    // the digit before the x. The size limit applies to the value, not to the length: leading
    // zeros make twenty digits acceptable.
    const std::vector<std::pair<std::string, uint64_t>> valid = {
        { "ff", 255 }, { "FF", 255 }, { "00ff", 255 }, { "1g", 1 }, { "0x1F", 0 }, { "0", 0 }, { "000", 0 },
        { "ffffffffffffffff", UINT64_MAX }, { "0000ffffffffffffffff", UINT64_MAX },
    };
    for (const auto& [text, expected] : valid)
        EXPECT_EQ(stdext::hex_to_dec(text), expected) << "'" << text << "'";

    // The first character must be a hexadecimal digit, which rules out the empty text and a
    // leading space. Seventeen f digits need 68 bits and are refused instead of losing the top
    // ones.
    for (const std::string& text : std::vector<std::string>{ "g1", "", " 1", "x", std::string(17, 'f') }) {
        try {
            stdext::hex_to_dec(text);
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const stdext::string_error& e) {
            EXPECT_STREQ(e.what(), "Invalid hexadecimal input");
        }
    }
}

TEST(StdextNet, Ipv4Text)
{
    // The first octet sits in the lowest byte: 16777343 is 1 * 2^24 + 127. Adding 1 to such a
    // number therefore changes the first octet, not the last, so address arithmetic has to swap
    // the bytes first.
    EXPECT_EQ(stdext::ip_to_string(16777343), "127.0.0.1");
    EXPECT_EQ(stdext::string_to_ip("127.0.0.1"), 16777343u);
    EXPECT_EQ(stdext::string_to_ip("10.20.30.40"), 0x281E140Au);
    EXPECT_EQ(stdext::ip_to_string(stdext::string_to_ip("192.168.1.254")), "192.168.1.254");
    for (const char* bad : { "", "1.2.3", "256.1.1.1", "a.b.c.d", "1.2.3.4 " })
        EXPECT_THROW(stdext::string_to_ip(bad), std::system_error) << bad;
}

TEST(StdextNet, SubnetListing)
{
    const uint32_t base = stdext::string_to_ip("192.168.1.0");
    const auto slash24 = stdext::listSubnetAddresses(base, 24);
    ASSERT_EQ(slash24.size(), 254u);
    EXPECT_EQ(stdext::ip_to_string(slash24.front()), "192.168.1.1");
    EXPECT_EQ(stdext::ip_to_string(slash24.back()), "192.168.1.254");

    // A prefix of 32 or more stands for the single address itself, which is returned even though
    // it ends in .0.
    EXPECT_EQ(stdext::listSubnetAddresses(base, 32), std::vector<uint32_t>{ base });
    EXPECT_EQ(stdext::listSubnetAddresses(base, 40), std::vector<uint32_t>{ base });

    std::vector<std::string> slash30;
    for (const uint32_t address : stdext::listSubnetAddresses(stdext::string_to_ip("10.0.0.2"), 30))
        slash30.push_back(stdext::ip_to_string(address));
    EXPECT_EQ(slash30, (std::vector<std::string>{ "10.0.0.1", "10.0.0.2", "10.0.0.3" }));

    // Crosses an octet boundary, in ascending order, skipping .0 and .255.
    const auto slash23 = stdext::listSubnetAddresses(stdext::string_to_ip("172.16.5.9"), 23);
    // Two blocks of 256 addresses lose .0 and .255 each: 512 - 4 = 508. The first block fills
    // indices 0 to 253, so index 254 is the first address of the second block.
    ASSERT_EQ(slash23.size(), 508u);
    EXPECT_EQ(stdext::ip_to_string(slash23.front()), "172.16.4.1");
    EXPECT_EQ(stdext::ip_to_string(slash23[254]), "172.16.5.1");
    EXPECT_EQ(stdext::ip_to_string(slash23.back()), "172.16.5.254");

    // Shorter prefixes would list tens of millions of addresses and more: refused with a reason, not
    // answered with an empty list that reads as a subnet without hosts.
    for (const uint8_t prefix : { 0, 1, 7 }) {
        try {
            stdext::listSubnetAddresses(base, prefix);
            ADD_FAILURE() << "prefix " << int(prefix) << " listed";
        } catch (const stdext::exception& e) {
            EXPECT_NE(std::string(e.what()).find("a prefix of " + std::to_string(prefix) + " would list"), std::string::npos) << e.what();
        }
    }
    // The shortest prefix that is listed: 16777216 addresses less two for each of 65536 blocks
    // leaves 16646144, about 67 MB of results.
    EXPECT_EQ(stdext::listSubnetAddresses(stdext::string_to_ip("10.0.0.0"), 8).size(), 65536u * 256u - 2u * 65536u);
}

TEST(StdextNet, ParseUri)
{
    struct Case
    {
        std::string url, scheme, host, port, path;
    };
    // A missing scheme becomes "http" and a missing port follows from the scheme: 443 for "https"
    // and "wss", 80 otherwise. That comparison is case-sensitive, so "HTTPS" is accepted and kept
    // as written but gets port 80. The slash that starts the path is required, the port must be
    // all digits, and a line break in the path is refused. A text that doesn't match leaves all
    // four fields empty instead of throwing.
    const std::vector<Case> cases = {
        { "https://h/x", "https", "h", "443", "/x" },
        { "ws://host:9000/socket", "ws", "host", "9000", "/socket" },
        { "wss://a.b/c?d=1", "wss", "a.b", "443", "/c?d=1" },
        { "example.com/", "http", "example.com", "80", "/" },
        { "HTTPS://h/x", "HTTPS", "h", "80", "/x" },
        { "http://h:8080/", "http", "h", "8080", "/" },
        { "https://h", "", "", "", "" },
        { "https://h:443", "", "", "", "" },
        { "ftp://h/x", "", "", "", "" },
        { "h:/x", "", "", "", "" },
        { "h:80x/", "", "", "", "" },
        { "http://h/a\nb", "", "", "", "" },
        { "", "", "", "", "" },
        // A path far longer than any stack of per-character frames.
        { "ws://h/" + std::string(2'000'000, 'p'), "ws", "h", "80", "/" + std::string(2'000'000, 'p') },
    };
    for (const auto& c : cases) {
        const ParsedURI uri = parseURI(c.url);
        EXPECT_EQ(uri.scheme, c.scheme) << c.url;
        EXPECT_EQ(uri.host, c.host) << c.url;
        EXPECT_EQ(uri.port, c.port) << c.url;
        EXPECT_EQ(uri.path, c.path) << c.url;
    }
}

// A path that starts with a slash is returned as it is, without looking at the source. Any other
// is appended to the source up to and including its last slash, so the source may be a file or a
// directory with a trailing slash. A source without a slash names no directory and throws.
TEST(StdextPath, ResolvePath)
{
    EXPECT_EQ(stdext::resolve_path("/a.png", "x.lua"), "/a.png");
    EXPECT_EQ(stdext::resolve_path("/a.png", ""), "/a.png");
    EXPECT_EQ(stdext::resolve_path("ui.qvui", "/modules/game/main.lua"), "/modules/game/ui.qvui");
    EXPECT_EQ(stdext::resolve_path("img/b.png", "/x.lua"), "/img/b.png");
    EXPECT_EQ(stdext::resolve_path("a", "dir/"), "dir/a");
    for (const char* source : { "x.lua", "" }) {
        try {
            stdext::resolve_path("a.png", source);
            ADD_FAILURE() << "no exception for source '" << source << "'";
        } catch (const stdext::string_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid source path '") + source + "' for file 'a.png'");
        }
    }
}

TEST(StdextChecksum, Adler32)
{
    // The low sum starts at 1 and the high one at 0, so no input gives 1, not 0.
    EXPECT_EQ(stdext::computeChecksum({}), 1u);
    const std::string text = "Wikipedia";
    EXPECT_EQ(stdext::computeChecksum({ reinterpret_cast<const uint8_t*>(text.data()), text.size() }), 0x11E60398u);
    // Long enough for the sums to wrap the modulus many times; checked against the definition.
    const std::vector<uint8_t> bytes(100000, 0xFF);
    // Reducing after each byte keeps both sums below 65521, so they can't overflow and each fits
    // in its 16-bit half of the result.
    uint32_t a = 1, b = 0;
    for (const uint8_t byte : bytes) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(stdext::computeChecksum(bytes), (b << 16) | a);
}

TEST(StdextThread, IdsAreSmallStableAndDistinct)
{
    // The main thread asks first, while the static objects are built.
    const int16_t mine = stdext::getThreadId();
    EXPECT_EQ(mine, 0);
    EXPECT_EQ(stdext::getThreadId(), mine);

    // Sized before any thread starts, so the elements stay put and each thread writes just its
    // own. They are read after the joins, which makes the writes visible here without a lock.
    std::vector<int16_t> ids(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, i] { ids[i] = stdext::getThreadId(); });
    for (auto& thread : threads)
        thread.join();
    std::set<int16_t> distinct(ids.begin(), ids.end());
    distinct.insert(mine);
    EXPECT_EQ(distinct.size(), ids.size() + 1);
    for (const int16_t id : ids)
        EXPECT_GT(id, mine);
}

TEST(StdextTime, ClocksAndSleeps)
{
    const int64_t wall = stdext::time();
    EXPECT_GT(wall, 1600000000);
    // Both start readings come before the sleep, so each difference covers at least its full
    // length. The checks set lower bounds because a sleep may run longer than asked.
    const int64_t startMicros = stdext::micros();
    const int64_t startMillis = stdext::millis();
    EXPECT_GE(startMicros, 0);
    stdext::millisleep(2);
    EXPECT_GE(stdext::micros() - startMicros, 2000);
    EXPECT_GE(stdext::millis() - startMillis, 2);

    // Zero and "negative" durations return at once.
    const int64_t before = stdext::micros();
    stdext::millisleep(0);
    // The parameter is unsigned, so -5 arrives as 2^64 - 5. Taken at face value that would block
    // for ages. The bound of 100000 microseconds leaves room for a busy machine.
    stdext::millisleep(static_cast<uint64_t>(-5));
    stdext::microsleep(static_cast<uint64_t>(-1));
    EXPECT_LT(stdext::micros() - before, 100000);
}

TEST(StdextTime, DateTimeString)
{
    EXPECT_EQ(stdext::date_time_string("%Y").size(), 4u);
    EXPECT_EQ(stdext::date_time_string("literal"), "literal");
    // An empty format throws the same error type as a result that is too long, so callers can't
    // ask for an empty string.
    EXPECT_THROW(stdext::date_time_string(""), stdext::string_error);
    // The result and its terminating zero fit in 128 characters.
    EXPECT_EQ(stdext::date_time_string(std::string(127, 'y').c_str()), std::string(127, 'y'));
    const std::string tooLong(128, 'x');
    try {
        stdext::date_time_string(tooLong.c_str());
        FAIL() << "no exception";
    } catch (const stdext::string_error& e) {
        EXPECT_STREQ(e.what(), "Failed to format date-time string");
    }
}

TEST(StdextRandom, RangesIncludeBothEnds)
{
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        // The bounds may come in either order. With five equally likely values, the chance that
        // 2000 draws miss one of them is negligible, so the check of the complete set below isn't
        // flaky.
        const int value = stdext::random_range(5, 1);
        ASSERT_GE(value, 1);
        ASSERT_LE(value, 5);
        seen.insert(value);
    }
    EXPECT_EQ(seen, (std::set<int>{ 1, 2, 3, 4, 5 }));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(stdext::random_range(2, 2), 2);

    for (int i = 0; i < 2000; ++i) {
        // For floats the upper bound is excluded, unlike the integer form, and reversed bounds are
        // put in order here too.
        const float value = stdext::random_range(3.0f, -1.0f);
        ASSERT_GE(value, -1.0f);
        ASSERT_LT(value, 3.0f);
    }
    for (int i = 0; i < 2000; ++i) {
        // A normal distribution has no ends, so this checks that results are kept within the given
        // bounds, both included.
        const int value = stdext::normal_random(10, 20);
        ASSERT_GE(value, 10);
        ASSERT_LE(value, 20);
    }
}

TEST(StdextRandom, BoolProbability)
{
    // At the two ends the outcome is certain, so a single deviation in 1000 tries is a failure.
    // Values just outside the range throw instead of being held at 0 or 1.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(stdext::random_bool(1.0));
        EXPECT_FALSE(stdext::random_bool(0.0));
    }
    for (const double bad : { -0.01, 1.01 }) {
        try {
            stdext::random_bool(bad);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Probability must be between 0 and 1");
        }
    }
}

TEST(StdextRandom, ThreadsHaveTheirOwnGenerator)
{
    const std::mt19937* mainGenerator = &stdext::random_gen();
    const std::mt19937* otherGenerator = nullptr;
    // The join comes before the pointer is read. By then the other thread has ended, so its
    // pointer is compared but not dereferenced. The main thread's generator is alive throughout,
    // so the two addresses can't coincide through reuse of storage.
    std::thread([&otherGenerator] { otherGenerator = &stdext::random_gen(); }).join();
    EXPECT_NE(mainGenerator, otherGenerator);
    EXPECT_EQ(mainGenerator, &stdext::random_gen());
}

} // namespace
