#pragma once

#include <cstdint>

// The CSS values the HTML layer keeps on every widget, as stored numbers.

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
