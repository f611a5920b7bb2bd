#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// The CSS values the HTML layer keeps on every widget, as stored numbers.

// CSS lengths in pixels are held within this bound, far past any screen, so that a box's lengths
// added to its place stay exact in an int.
constexpr int MAX_CSS_LENGTH = 1000000;
constexpr int clampCssLength(int64_t pixels) { return static_cast<int>(std::clamp<int64_t>(pixels, -MAX_CSS_LENGTH, MAX_CSS_LENGTH)); }
// A percentage of a reference size, rounded to the nearest pixel (halves away from zero).
inline int cssPercentOf(double percent, double reference) { return clampCssLength(std::llround(percent / 100.0 * reference)); }
// A fractional length (or percentage) within the same bound; not a number counts as 0.
constexpr float clampCssLength(float value)
{
    return value != value ? 0.f : std::clamp(value, -static_cast<float>(MAX_CSS_LENGTH), static_cast<float>(MAX_CSS_LENGTH));
}

enum class DisplayType : uint8_t
{
    None = 0,
    Block = 1,
    Inline = 2,
    InlineBlock = 3,
    Flex = 4,
    InlineFlex = 5,
    Grid = 6,
    InlineGrid = 7,
    Table = 8,
    TableRowGroup = 9,
    TableHeaderGroup = 10,
    TableFooterGroup = 11,
    TableRow = 12,
    TableCell = 13,
    TableColumnGroup = 14,
    TableColumn = 15,
    TableCaption = 16,
    ListItem = 17,
    RunIn = 18,
    Contents = 19,
    Initial = 20,
    Inherit = 21
};

enum class OverflowType : uint8_t
{
    Visible = 0,
    Hidden = 1,
    Scroll = 2,
    Auto = 3,
    Clip = 4
};

enum class PositionType : uint8_t
{
    Static = 0,
    Absolute = 1,
    Relative = 2
};

enum class FloatType : uint8_t
{
    None = 0,
    Left = 1,
    Right = 2,
    InlineStart = 3,
    InlineEnd = 4
};

enum class ClearType : uint8_t
{
    None = 0,
    Left = 1,
    Right = 2,
    Both = 3,
    InlineStart = 4,
    InlineEnd = 5
};

// Unit of a CSS length.
enum class Unit : uint8_t
{
    Auto = 0,
    FitContent = 1,
    Px = 2,
    Em = 3,
    Percent = 4
};

// One CSS length of a widget: the declared value and its last resolution.
struct DimensionState
{
    Unit unit{ Unit::Px };
    int value{ 0 };
    int resolved{ -1 };
    int version{ 0 };
    bool pending{ false };
};

enum class FlexDirection : uint8_t
{
    Row = 0,
    RowReverse = 1,
    Column = 2,
    ColumnReverse = 3
};

enum class FlexWrap : uint8_t
{
    NoWrap = 0,
    Wrap = 1,
    WrapReverse = 2
};

enum class JustifyContent : uint8_t
{
    FlexStart = 0,
    FlexEnd = 1,
    Center = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    SpaceEvenly = 5
};

enum class AlignItems : uint8_t
{
    Stretch = 0,
    FlexStart = 1,
    FlexEnd = 2,
    Center = 3,
    Baseline = 4
};

enum class AlignContent : uint8_t
{
    Stretch = 0,
    FlexStart = 1,
    FlexEnd = 2,
    Center = 3,
    SpaceBetween = 4,
    SpaceAround = 5,
    SpaceEvenly = 6
};

enum class AlignSelf : uint8_t
{
    Auto = 0,
    Stretch = 1,
    FlexStart = 2,
    FlexEnd = 3,
    Center = 4,
    Baseline = 5
};

// The flex-basis of an item: a length in pixels, a percentage of the container, or from its size.
struct FlexBasis
{
    enum Type : uint8_t
    {
        Auto = 0,
        Length = 1,
        Percent = 2,
        Content = 3
    };

    Type type{ Auto };
    float value{ 0.f };

    bool operator==(const FlexBasis&) const = default;
};

// What the flex layout reads of a widget, taken at once.
struct LayoutStyle
{
    DisplayType display{ DisplayType::Inline };
    PositionType positionType{ PositionType::Static };
    FlexDirection flexDirection{ FlexDirection::Row };
    FlexWrap flexWrap{ FlexWrap::NoWrap };
    JustifyContent justifyContent{ JustifyContent::FlexStart };
    AlignItems alignItems{ AlignItems::Stretch };
    AlignContent alignContent{ AlignContent::Stretch };
    int32_t rowGap{ 0 };
    int32_t columnGap{ 0 };
    int32_t order{ 0 };
    float flexGrow{ 0.f };
    float flexShrink{ 1.f };
    FlexBasis flexBasis;
    AlignSelf alignSelf{ AlignSelf::Auto };
    DimensionState width;
    DimensionState height;
    int minWidth{ -1 };
    int maxWidth{ -1 };
    int minHeight{ -1 };
    int maxHeight{ -1 };
    bool marginTopAuto{ false };
    bool marginBottomAuto{ false };
    bool marginLeftAuto{ false };
    bool marginRightAuto{ false };
};
