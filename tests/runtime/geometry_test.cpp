/*
 * Pins down the arithmetic of the integer rectangle, point and size types: inclusive corners,
 * alignment, clipping, union, clamping, moves, and conversion to and from text. The tests share no
 * state, so each can run alone or in a different order. Rectangles are written in two forms that
 * take four numbers each: the Rect constructor takes a position and a size, while coords takes the
 * two corners, so swapping one for the other changes the meaning of an expectation.
 */
#include <gtest/gtest.h>

#include "runtime/geometry.h"
#include "runtime/stdext.h"

namespace {

// Right and bottom name the last pixels inside, so coords(0, 0, 9, 9) equals Rect(0, 0, 10, 10).
Rect coords(int left, int top, int right, int bottom)
{
    Rect r;
    r.setCoords(left, top, right, bottom);
    return r;
}

TEST(Geometry, RectCornersAreInclusive)
{
    // The far corner is position plus size minus one: 3 + 10 - 1 = 12 and 4 + 20 - 1 = 23.
    const Rect r(3, 4, 10, 20);
    EXPECT_EQ(r.right(), 12);
    EXPECT_EQ(r.bottom(), 23);
    EXPECT_EQ(r.size(), Size(10, 20));

    const Rect empty;
    // With inclusive corners, four zeros would describe a single pixel; right = -1 is what gives
    // the width -1 - 0 + 1 = 0.
    EXPECT_EQ(empty, coords(0, 0, -1, -1));
    EXPECT_TRUE(empty.isNull());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isValid());
    EXPECT_EQ(empty.width(), 0);

    const Rect single(5, 5, 1, 1);
    EXPECT_TRUE(single.isValid());
    EXPECT_TRUE(single.contains(Point(5, 5)));
    EXPECT_FALSE(single.contains(Point(6, 5)));
}

TEST(Geometry, AlignIn)
{
    // A 10 by 10 rectangle aligned right or bottom in here starts at 99 - 9 = 90 or 49 - 9 = 40.
    // Centred, it starts at 99 / 2 - 9 / 2 = 49 - 4 = 45 across and 24 - 4 = 20 down.
    const Rect outer = coords(0, 0, 99, 49);
    struct Case
    {
        int flags;
        Point topLeft;
    };
    const std::vector<Case> cases = {
        { Fw::AlignTopLeft, { 0, 0 } },       { Fw::AlignTopRight, { 90, 0 } },
        { Fw::AlignBottomLeft, { 0, 40 } },   { Fw::AlignBottomRight, { 90, 40 } },
        { Fw::AlignTopCenter, { 45, 0 } },    { Fw::AlignBottomCenter, { 45, 40 } },
        { Fw::AlignLeftCenter, { 0, 20 } },   { Fw::AlignRightCenter, { 90, 20 } },
        { Fw::AlignCenter, { 45, 20 } },
        // Single flags and other combinations do nothing.
        { Fw::AlignLeft, { 7, 8 } },          { Fw::AlignRight, { 7, 8 } },
        { Fw::AlignHorizontalCenter, { 7, 8 } }, { Fw::AlignNone, { 7, 8 } },
        { Fw::AlignLeft | Fw::AlignRight, { 7, 8 } }, { 63, { 7, 8 } },
    };
    for (const auto& c : cases) {
        Rect r(7, 8, 10, 10);
        Rect& result = r.alignIn(outer, static_cast<Fw::AlignmentFlag>(c.flags));
        // The call returns the rectangle it was made on, not a copy, so calls can be chained.
        EXPECT_EQ(&result, &r);
        EXPECT_EQ(r.topLeft(), c.topLeft) << "flags " << c.flags;
        EXPECT_EQ(r.size(), Size(10, 10)) << "flags " << c.flags;
    }
    // Centring truncates toward zero with negative coordinates.
    Rect r(0, 0, 4, 4);
    r.alignIn(coords(-10, -10, -1, -1), Fw::AlignCenter);
    EXPECT_EQ(r.topLeft(), Point(-6, -6)); // (-11) / 2 = -5, minus 3 / 2 = 1
}

TEST(Geometry, IntersectionAndIntersects)
{
    const Rect a = coords(0, 0, 9, 9);
    EXPECT_EQ(a.intersection(coords(5, 5, 20, 20)), coords(5, 5, 9, 9));
    EXPECT_EQ(a.intersection(coords(9, 9, 20, 20)), coords(9, 9, 9, 9)); // shared edge pixel
    // This one starts one column past the last pixel of a, and the empty result must equal the
    // default Rect exactly.
    EXPECT_EQ(a.intersection(coords(10, 0, 20, 9)), Rect());
    EXPECT_EQ(a.intersection(coords(2, 2, 3, 3)), coords(2, 2, 3, 3));
    EXPECT_EQ(a.intersection(Rect()), Rect());
    EXPECT_TRUE(a.intersects(coords(9, 0, 12, 3)));
    EXPECT_FALSE(a.intersects(coords(10, 0, 12, 3)));
    EXPECT_FALSE(a.intersects(Rect()));
    EXPECT_EQ(a & coords(-5, 3, 4, 30), coords(0, 3, 4, 9));
}

TEST(Geometry, ContainsAndUnited)
{
    const Rect a = coords(0, 0, 9, 9);
    EXPECT_TRUE(a.contains(Point(0, 9)));
    EXPECT_FALSE(a.contains(Point(10, 0)));
    EXPECT_TRUE(a.contains(coords(0, 0, 9, 9)));
    EXPECT_FALSE(a.contains(coords(1, 1, 10, 5)));
    // The union spans the gap between the two: the smaller left and top, 0 and -5, with the larger
    // right and bottom, 25 and 9.
    EXPECT_EQ(a.united(coords(20, -5, 25, 2)), coords(0, -5, 25, 9));
    EXPECT_EQ(a.united(Rect()), a);
    EXPECT_EQ(Rect().united(a), a);
}

TEST(Geometry, Bind)
{
    const Rect area = coords(0, 0, 99, 99);
    struct Case
    {
        Rect start;
        Rect expected;
    };
    const std::vector<Case> cases = {
        { Rect(10, 10, 20, 20), Rect(10, 10, 20, 20) }, // already inside
        { Rect(90, 95, 20, 20), Rect(80, 80, 20, 20) }, // past right and bottom
        { Rect(-5, -7, 20, 20), Rect(0, 0, 20, 20) },   // past left and top
        { Rect(-5, 50, 200, 10), Rect(0, 50, 200, 10) }, // wider: ends at the left edge
        { Rect(), Rect() },                              // invalid: untouched
    };
    for (const auto& c : cases) {
        Rect r = c.start;
        // Binding moves the rectangle and never resizes it. Starting at 90 with width 20 it ends
        // at 109, ten past 99, so it shifts back to 80. When it is wider than the area, the left
        // edge wins and the right side sticks out.
        r.bind(area);
        EXPECT_EQ(r, c.expected);
    }
    Rect r(500, 500, 5, 5);
    // An invalid area sets no bounds, so the rectangle stays where it is.
    r.bind(Rect());
    EXPECT_EQ(r, Rect(500, 500, 5, 5));
}

TEST(Geometry, MovesKeepTheSize)
{
    Rect r(0, 0, 10, 5);
    // The argument becomes the last column inside, so left is 50 - 10 + 1 = 41.
    r.moveRight(50);
    EXPECT_EQ(r, coords(41, 0, 50, 4));
    r.moveBottom(-1);
    EXPECT_EQ(r, coords(41, -5, 50, -1));
    r.moveCenter(Point(0, 0));
    EXPECT_EQ(r.size(), Size(10, 5));
    EXPECT_EQ(r.translated(1, 2).topLeft(), r.topLeft() + Point(1, 2));
}

TEST(Geometry, TextForms)
{
    std::string text;
    // The text holds position and size, not the corners.
    stdext::cast(Rect(-3, 4, 10, 20), text);
    EXPECT_EQ(text, "-3 4 10 20");
    stdext::cast(Point(1, -2), text);
    EXPECT_EQ(text, "1 -2");
    stdext::cast(PointF(1.5f, 2), text);
    EXPECT_EQ(text, "1.5 2");
    stdext::cast(Size(8, 9), text);
    EXPECT_EQ(text, "8 9");

    Rect r;
    EXPECT_TRUE(stdext::cast(std::string_view("-3 4 10 20"), r));
    EXPECT_EQ(r, Rect(-3, 4, 10, 20));
    // Zero width and height parse successfully and give right = 0 + 0 - 1 = -1, the same as a
    // default Rect.
    EXPECT_TRUE(stdext::cast(std::string_view("0 0 0 0"), r));
    EXPECT_EQ(r, coords(0, 0, -1, -1));
    // A surplus number fails the whole conversion instead of being ignored.
    EXPECT_FALSE(stdext::cast(std::string_view("1 2 3 4 5"), r));
    Size s;
    EXPECT_FALSE(stdext::cast(std::string_view("1 x"), s));
}

TEST(Geometry, PointAndSizeArithmetic)
{
    EXPECT_EQ(Point(1, 2) + Point(3, 4), Point(4, 6));
    EXPECT_EQ(Point(1, 2) - Point(3, 4), Point(-2, -2));
    // 3 * 1.5 = 4.5 loses its fraction on the way back to int.
    EXPECT_EQ(Point(3, 4) * 1.5f, Point(4, 6));
    EXPECT_EQ(Point(-3, 4).manhattanLength(), 7);
    EXPECT_FLOAT_EQ(Point(3, 4).length(), 5.0f);
    EXPECT_EQ(Size(4, 6) / 2.0f, Size(2, 3));
    EXPECT_TRUE(Size(0, 5).isEmpty());
    // Width and height are compared separately, so the result can mix both operands: 5 from one, 9
    // from the other.
    EXPECT_EQ(Size(3, 9).expandedTo(Size(5, 2)), Size(5, 9));
    EXPECT_EQ(Size(3, 9).boundedTo(Size(5, 2)), Size(3, 2));
    // Conversion truncates toward zero; rounding down would give -2 for y.
    EXPECT_EQ(Point(PointF(1.9f, -1.9f)), Point(1, -1));
}

} // namespace
