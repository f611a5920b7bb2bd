/*
 * Value types for 2D positions, sizes and axis-aligned rectangles, templated on the coordinate
 * type, with int and float aliases at the end. Points and sizes hold two plain numbers with
 * component-wise arithmetic; rectangles store two corners and derive width, height and centres
 * from them on each call. Rectangle changes come in two families: setters shift single edges or
 * corners and so alter the size, while moves shift opposite edges together and keep it. Set
 * operations and placement inside another rectangle build on these and treat rectangles with
 * crossed corners as holding nothing. Nothing checks for overflow, so coordinates must stay well
 * inside the range of T.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>

#include "runtime/const.h"

// A position or an offset. Conversion from another coordinate type is explicit because it casts
// each component: going from float to int cuts the fraction towards zero, so (1.9, -1.9) becomes
// (1, -1).
template<typename T>
class TPoint
{
public:
    constexpr TPoint() = default;
    constexpr TPoint(T x_, T y_) : x(x_), y(y_) {}
    template<typename U>
    constexpr explicit TPoint(const TPoint<U>& other) : x(static_cast<T>(other.x)), y(static_cast<T>(other.y))
    {}

    constexpr bool isNull() const { return x == 0 && y == 0; }
    constexpr T manhattanLength() const { return std::abs(x) + std::abs(y); }
    // The squares are summed in T before the conversion to float, so with int the sum x * x + y *
    // y has to fit an int; a single component above 46340 already exceeds it.
    float length() const { return std::sqrt(static_cast<float>(x * x + y * y)); }
    float distanceFrom(const TPoint& other) const { return (*this - other).length(); }

    constexpr TPoint operator-() const { return { -x, -y }; }
    constexpr TPoint operator+(const TPoint& other) const { return { x + other.x, y + other.y }; }
    constexpr TPoint operator-(const TPoint& other) const { return { x - other.x, y - other.y }; }
    constexpr TPoint operator*(const TPoint& other) const { return { x * other.x, y * other.y }; }
    // Divides component by component. With an integer T a zero in either component of the divisor
    // is undefined behaviour.
    constexpr TPoint operator/(const TPoint& other) const { return { x / other.x, y / other.y }; }
    constexpr TPoint operator+(T v) const { return { x + v, y + v }; }
    constexpr TPoint operator-(T v) const { return { x - v, y - v }; }
    // Scaling goes through float and casts back, so an int result is cut towards zero rather than
    // rounded: (3, -3) * 0.5f gives (1, -1). Ints above 2^24 may lose their low digits on the way.
    // An int factor also lands here, converted to float.
    constexpr TPoint operator*(float v) const { return { static_cast<T>(x * v), static_cast<T>(y * v) }; }
    constexpr TPoint operator/(float v) const { return { static_cast<T>(x / v), static_cast<T>(y / v) }; }
    constexpr TPoint& operator+=(const TPoint& other) { return *this = *this + other; }
    constexpr TPoint& operator-=(const TPoint& other) { return *this = *this - other; }
    constexpr TPoint& operator*=(float v) { return *this = *this * v; }
    constexpr TPoint& operator/=(float v) { return *this = *this / v; }

    constexpr bool operator==(const TPoint&) const = default;

    T x{};
    T y{};
};

// An extent without a position. Negative values are allowed and kept as given; the predicates
// below tell the cases apart.
template<typename T>
class TSize
{
public:
    constexpr TSize() = default;
    constexpr TSize(T width, T height) : m_width(width), m_height(height) {}
    // Reads the other size through its accessors, since TSize<U> is a different class whose
    // private fields are out of reach here. Fractions are cut, not rounded.
    template<typename U>
    constexpr explicit TSize(const TSize<U>& other)
        : m_width(static_cast<T>(other.width())), m_height(static_cast<T>(other.height()))
    {}

    constexpr T width() const { return m_width; }
    constexpr T height() const { return m_height; }
    constexpr void setWidth(T width) { m_width = width; }
    constexpr void setHeight(T height) { m_height = height; }
    constexpr void resize(T width, T height)
    {
        m_width = width;
        m_height = height;
    }

    // The three predicates overlap: 0x0 is null, empty and valid; 0x5 is empty and valid but not
    // null; -1x5 is empty and invalid. The emptiness limit is 1, not 0, so a float size of 0.5x4
    // is empty as well.
    constexpr bool isNull() const { return m_width == 0 && m_height == 0; }
    constexpr bool isEmpty() const { return m_width < 1 || m_height < 1; }
    constexpr bool isValid() const { return m_width >= 0 && m_height >= 0; }
    constexpr T area() const { return m_width * m_height; }
    // Takes the larger value per axis, so the result can match neither input: 10x2 expanded to 4x8
    // is 10x8. boundedTo is the counterpart and gives 4x2.
    constexpr TSize expandedTo(const TSize& other) const
    {
        return { std::max(m_width, other.m_width), std::max(m_height, other.m_height) };
    }
    constexpr TSize boundedTo(const TSize& other) const
    {
        return { std::min(m_width, other.m_width), std::min(m_height, other.m_height) };
    }
    constexpr TPoint<T> toPoint() const { return { m_width, m_height }; }

    constexpr TSize operator-() const { return { -m_width, -m_height }; }
    constexpr TSize operator+(const TSize& other) const { return { m_width + other.m_width, m_height + other.m_height }; }
    constexpr TSize operator-(const TSize& other) const { return { m_width - other.m_width, m_height - other.m_height }; }
    constexpr TSize operator*(const TSize& other) const { return { m_width * other.m_width, m_height * other.m_height }; }
    constexpr TSize operator/(const TSize& other) const { return { m_width / other.m_width, m_height / other.m_height }; }
    constexpr TSize operator*(float v) const { return { static_cast<T>(m_width * v), static_cast<T>(m_height * v) }; }
    constexpr TSize operator/(float v) const { return { static_cast<T>(m_width / v), static_cast<T>(m_height / v) }; }
    constexpr TSize& operator+=(const TSize& other) { return *this = *this + other; }
    constexpr TSize& operator-=(const TSize& other) { return *this = *this - other; }
    constexpr TSize& operator*=(float v) { return *this = *this * v; }
    constexpr TSize& operator/=(float v) { return *this = *this / v; }

    constexpr bool operator==(const TSize&) const = default;

private:
    T m_width{};
    T m_height{};
};

// Rectangle with inclusive corners: width = right - left + 1. The default one is (0, 0, -1, -1).
template<typename T>
class TRect
{
public:
    constexpr TRect() = default;
    // Turns a size into the inclusive far corner: (0, 0, 10, 10) stores 9 as right and bottom. A
    // zero width puts right one before left, which is how emptiness is represented.
    constexpr TRect(T x, T y, T width, T height) : x1(x), y1(y), x2(x + width - 1), y2(y + height - 1) {}
    // The second point is itself part of the rectangle: corners (0, 0) and (9, 9) make it 10 wide,
    // whereas the overload below with a size of 9x9 makes it 9 wide.
    constexpr TRect(const TPoint<T>& topLeft, const TPoint<T>& bottomRight)
        : x1(topLeft.x), y1(topLeft.y), x2(bottomRight.x), y2(bottomRight.y)
    {}
    constexpr TRect(const TPoint<T>& topLeft, const TSize<T>& size)
        : TRect(topLeft.x, topLeft.y, size.width(), size.height())
    {}
    constexpr TRect(const TPoint<T>& topLeft, T width, T height) : TRect(topLeft.x, topLeft.y, width, height) {}
    // Casts the corners, not the size, so the width may change by the cut: a float rectangle with
    // left -0.5 and width 2 has right 0.5, both become 0, and the int rectangle is 1 wide.
    template<typename U>
    constexpr explicit TRect(const TRect<U>& other)
        : x1(static_cast<T>(other.left())), y1(static_cast<T>(other.top())), x2(static_cast<T>(other.right())),
          y2(static_cast<T>(other.bottom()))
    {}

    // Null means width and height are both exactly 0, at whatever position. Empty needs just one
    // axis with crossed edges, so a 0x5 rectangle is empty but not null. For float, a width below
    // 1 also crosses the edges and counts as empty.
    constexpr bool isNull() const { return x2 == x1 - 1 && y2 == y1 - 1; }
    constexpr bool isEmpty() const { return x1 > x2 || y1 > y2; }
    constexpr bool isValid() const { return x1 <= x2 && y1 <= y2; }

    constexpr T left() const { return x1; }
    constexpr T top() const { return y1; }
    constexpr T right() const { return x2; }
    constexpr T bottom() const { return y2; }
    constexpr T x() const { return x1; }
    constexpr T y() const { return y1; }
    // Halves the distance from the left edge, so for an even width the left one of the two middle
    // columns is returned: 0 to 9 gives 4.
    constexpr T horizontalCenter() const { return x1 + (x2 - x1) / 2; }
    constexpr T verticalCenter() const { return y1 + (y2 - y1) / 2; }
    constexpr T width() const { return x2 - x1 + 1; }
    constexpr T height() const { return y2 - y1 + 1; }
    constexpr TPoint<T> topLeft() const { return { x1, y1 }; }
    constexpr TPoint<T> bottomRight() const { return { x2, y2 }; }
    constexpr TPoint<T> topRight() const { return { x2, y1 }; }
    constexpr TPoint<T> bottomLeft() const { return { x1, y2 }; }
    // Halves the sum of the edges, which for int cuts towards zero. With a negative sum this can
    // differ from horizontalCenter(): edges -4 and -1 give -2 here and -3 there, so the two are
    // not interchangeable.
    constexpr TPoint<T> center() const { return { (x1 + x2) / 2, (y1 + y2) / 2 }; }
    constexpr TSize<T> size() const { return { width(), height() }; }

    // The edge setters, setX and setY included, leave the opposite edge in place and change the
    // size: on edges 0 to 9, setLeft(5) leaves a width of 5, while moveLeft(5) yields 5 to 14.
    // Edges may cross, which makes the rectangle empty.
    constexpr void setLeft(T pos) { x1 = pos; }
    constexpr void setTop(T pos) { y1 = pos; }
    constexpr void setRight(T pos) { x2 = pos; }
    constexpr void setBottom(T pos) { y2 = pos; }
    constexpr void setX(T x) { x1 = x; }
    constexpr void setY(T y) { y1 = y; }
    constexpr void setTopLeft(const TPoint<T>& p)
    {
        x1 = p.x;
        y1 = p.y;
    }
    constexpr void setBottomRight(const TPoint<T>& p)
    {
        x2 = p.x;
        y2 = p.y;
    }
    // Keeps the left edge and moves the right one; setHeight likewise keeps the top.
    constexpr void setWidth(T width) { x2 = x1 + width - 1; }
    constexpr void setHeight(T height) { y2 = y1 + height - 1; }
    constexpr void setSize(const TSize<T>& size)
    {
        setWidth(size.width());
        setHeight(size.height());
    }
    constexpr void resize(T width, T height)
    {
        setWidth(width);
        setHeight(height);
    }
    constexpr void setRect(T x, T y, T width, T height)
    {
        x1 = x;
        y1 = y;
        x2 = x + width - 1;
        y2 = y + height - 1;
    }
    constexpr void setCoords(T left, T top, T right, T bottom)
    {
        x1 = left;
        y1 = top;
        x2 = right;
        y2 = bottom;
    }

    // Edge adjustments that change the size.
    constexpr void expand(T top, T right, T bottom, T left)
    {
        // The arguments run clockwise from the top. expand(1, 2, 3, 4) on (0, 0, 10, 10) gives
        // left -4, top -1, width 16 and height 14. Negative amounts shrink.
        x1 -= left;
        y1 -= top;
        x2 += right;
        y2 += bottom;
    }
    // Each side moves by the amount, so the size changes by twice as much. Shrinking is not
    // clamped: a width of 10 with -5 ends at width 0, and a larger amount makes it negative.
    constexpr void expand(T add) { expand(add, add, add, add); }

    // Moves that keep the size.
    constexpr void translate(T x, T y)
    {
        x1 += x;
        y1 += y;
        x2 += x;
        y2 += y;
    }
    constexpr void translate(const TPoint<T>& p) { translate(p.x, p.y); }
    constexpr void moveLeft(T pos)
    {
        // The right edge must be shifted first, while x1 still holds the old left edge; in the
        // other order the difference would be 0 and the width would change. The three moves below
        // follow the same pattern.
        x2 += pos - x1;
        x1 = pos;
    }
    constexpr void moveTop(T pos)
    {
        y2 += pos - y1;
        y1 = pos;
    }
    constexpr void moveRight(T pos)
    {
        x1 += pos - x2;
        x2 = pos;
    }
    constexpr void moveBottom(T pos)
    {
        y1 += pos - y2;
        y2 = pos;
    }
    constexpr void moveTo(T x, T y)
    {
        moveLeft(x);
        moveTop(y);
    }
    constexpr void moveTo(const TPoint<T>& p) { moveTo(p.x, p.y); }
    constexpr void moveTopLeft(const TPoint<T>& p) { moveTo(p); }
    constexpr void moveBottomRight(const TPoint<T>& p)
    {
        moveRight(p.x);
        moveBottom(p.y);
    }
    // Uses the same halving as horizontalCenter(), so that call returns x afterwards for int:
    // edges 0 to 9 moved to centre 20 become 16 to 25.
    constexpr void moveHorizontalCenter(T x) { moveLeft(x - (x2 - x1) / 2); }
    constexpr void moveVerticalCenter(T y) { moveTop(y - (y2 - y1) / 2); }
    constexpr void moveCenter(const TPoint<T>& p)
    {
        moveHorizontalCenter(p.x);
        moveVerticalCenter(p.y);
    }

    constexpr TRect translated(T x, T y) const
    {
        TRect r = *this;
        r.translate(x, y);
        return r;
    }
    constexpr TRect translated(const TPoint<T>& p) const { return translated(p.x, p.y); }
    constexpr TRect expanded(T add) const
    {
        TRect r = *this;
        r.expand(add);
        return r;
    }

    // Edges included.
    constexpr bool contains(const TPoint<T>& p) const { return p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2; }
    // An empty rectangle is contained in nothing and contains nothing, hence both validity tests.
    // Equal rectangles contain each other.
    constexpr bool contains(const TRect& r) const
    {
        return isValid() && r.isValid() && r.x1 >= x1 && r.x2 <= x2 && r.y1 >= y1 && r.y2 <= y2;
    }
    constexpr bool intersects(const TRect& r) const
    {
        // Sharing one column or row is enough, as edges are inclusive: with edges 0 to 9, a
        // rectangle starting at 9 intersects, one starting at 10 merely adjoins and does not.
        return isValid() && r.isValid() && std::max(x1, r.x1) <= std::min(x2, r.x2) &&
               std::max(y1, r.y1) <= std::min(y2, r.y2);
    }
    // The overlapping part, or the empty rectangle (0, 0, -1, -1) when they do not overlap.
    constexpr TRect intersection(const TRect& r) const
    {
        // Without this check, disjoint inputs would yield crossed corners at an arbitrary position
        // instead of the one default rectangle.
        if (!intersects(r))
            return {};
        TRect result;
        result.setCoords(std::max(x1, r.x1), std::max(y1, r.y1), std::min(x2, r.x2), std::min(y2, r.y2));
        return result;
    }
    // The smallest rectangle holding both; an invalid one does not count.
    constexpr TRect united(const TRect& r) const
    {
        // The corners of an invalid rectangle must not enter the minimum and maximum: joining the
        // default one with (5, 5, 10, 10) would otherwise stretch the result back to (0, 0). If
        // both are invalid, r is returned as it is.
        if (!isValid())
            return r;
        if (!r.isValid())
            return *this;
        TRect result;
        result.setCoords(std::min(x1, r.x1), std::min(y1, r.y1), std::max(x2, r.x2), std::max(y2, r.y2));
        return result;
    }

    // Moves this rectangle (size kept) inside `other` when both are valid: right and bottom
    // edges first, then left and top, so a larger rectangle ends at other's top-left.
    constexpr void bind(const TRect& other)
    {
        if (!isValid() || !other.isValid())
            return;
        if (x2 > other.x2)
            moveRight(other.x2);
        if (y2 > other.y2)
            moveBottom(other.y2);
        // Tested after the right edge so that the left edge wins when the width does not fit.
        // Width 20 at left -3 against edges 0 to 9: moveRight(9) sets left to -10, then
        // moveLeft(0) gives 0 to 19.
        if (x1 < other.x1)
            moveLeft(other.x1);
        if (y1 < other.y1)
            moveTop(other.y1);
    }

    // Places this rectangle (size kept) inside `outer` by one of the nine combined alignments;
    // any other flag value leaves it unchanged.
    constexpr TRect& alignIn(const TRect& outer, Fw::AlignmentFlag align)
    {
        // Both centred positions depend on the size alone, not on where this rectangle lies now.
        // Width 10 in edges 0 to 99: 49 - 4 = 45, so it covers 45 to 54. A rectangle larger than
        // outer sticks out on both sides; nothing is clipped.
        const T centredLeft = (outer.x1 + outer.x2) / 2 - (x2 - x1) / 2;
        const T centredTop = (outer.y1 + outer.y2) / 2 - (y2 - y1) / 2;
        switch (align) {
            case Fw::AlignTopLeft:
                moveLeft(outer.x1);
                moveTop(outer.y1);
                break;
            case Fw::AlignTopRight:
                moveRight(outer.x2);
                moveTop(outer.y1);
                break;
            case Fw::AlignBottomLeft:
                moveLeft(outer.x1);
                moveBottom(outer.y2);
                break;
            case Fw::AlignBottomRight:
                moveRight(outer.x2);
                moveBottom(outer.y2);
                break;
            case Fw::AlignTopCenter:
                moveLeft(centredLeft);
                moveTop(outer.y1);
                break;
            case Fw::AlignBottomCenter:
                moveLeft(centredLeft);
                moveBottom(outer.y2);
                break;
            case Fw::AlignLeftCenter:
                moveLeft(outer.x1);
                moveTop(centredTop);
                break;
            case Fw::AlignRightCenter:
                moveRight(outer.x2);
                moveTop(centredTop);
                break;
            case Fw::AlignCenter:
                moveLeft(centredLeft);
                moveTop(centredTop);
                break;
            default:
                break;
        }
        return *this;
    }

    constexpr TRect operator|(const TRect& r) const { return united(r); }
    constexpr TRect operator&(const TRect& r) const { return intersection(r); }
    // Suits accumulating a bounding box: starting from a default rectangle works, because united()
    // ignores it until the first valid one arrives.
    constexpr TRect& operator|=(const TRect& r) { return *this = united(r); }
    constexpr TRect& operator&=(const TRect& r) { return *this = intersection(r); }

    // Compares stored corners, so two null rectangles at different positions are unequal.
    constexpr bool operator==(const TRect&) const = default;

private:
    // These defaults make a new rectangle null: width and height come out as -1 - 0 + 1 = 0.
    T x1{ 0 };
    T y1{ 0 };
    T x2{ -1 };
    T y2{ -1 };
};

// Text forms: "x y", "width height", "x y width height".
template<typename T>
std::ostream& operator<<(std::ostream& out, const TPoint<T>& point)
{
    return out << point.x << ' ' << point.y;
}

template<typename T>
std::istream& operator>>(std::istream& in, TPoint<T>& point)
{
    T x{}, y{};
    // Parsed into locals first, so a failed read leaves the point untouched; the caller learns of
    // it from the stream's state. The size and rectangle readers work the same way.
    if (in >> x >> y)
        point = TPoint<T>(x, y);
    return in;
}

template<typename T>
std::ostream& operator<<(std::ostream& out, const TSize<T>& size)
{
    return out << size.width() << ' ' << size.height();
}

template<typename T>
std::istream& operator>>(std::istream& in, TSize<T>& size)
{
    T width{}, height{};
    if (in >> width >> height)
        size.resize(width, height);
    return in;
}

template<typename T>
std::ostream& operator<<(std::ostream& out, const TRect<T>& rect)
{
    // Writes width and height, not the far corner, matching the setRect() call in the reader
    // below.
    return out << rect.left() << ' ' << rect.top() << ' ' << rect.width() << ' ' << rect.height();
}

template<typename T>
std::istream& operator>>(std::istream& in, TRect<T>& rect)
{
    T x{}, y{}, width{}, height{};
    if (in >> x >> y >> width >> height)
        rect.setRect(x, y, width, height);
    return in;
}

using Point = TPoint<int>;
using PointF = TPoint<float>;
using Size = TSize<int>;
using SizeF = TSize<float>;
using Rect = TRect<int>;
using RectF = TRect<float>;
