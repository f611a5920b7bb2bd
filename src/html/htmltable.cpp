// HTML tables: a grid with column and row spans, column widths from the cells' preferred widths,
// and the sizes of rows, row groups, captions and cells; then one width per grid column.
#include <cmath>
#include <unordered_map>
#include <utility>

#include "html/htmllayout.h"
#include "html/htmlnode.h"
#include "runtime/stdext_string.h"
#include "widgets/uiwidget.h"

namespace {

constexpr size_t kMaxSpan = 1000;

struct TableCellInfo
{
    UIWidgetPtr cell;
    size_t col{ 0 };
    size_t colspan{ 1 };
    size_t rowspan{ 1 };
    int prefWidth{ 0 };
    bool fixedWidth{ false };
    int prefHeight{ 0 };
    // The outer width its content needs, for a cell whose preferred width is not its content's.
    int contentWidth{ 0 };
};

bool isRowGroup(DisplayType d)
{
    return d == DisplayType::TableRowGroup || d == DisplayType::TableHeaderGroup || d == DisplayType::TableFooterGroup;
}

bool isRelative(Unit unit) { return unit == Unit::Auto || unit == Unit::FitContent || unit == Unit::Percent; }

size_t spanOf(const HtmlNodePtr& node, std::string_view name, std::string_view fallback = {})
{
    if (!node)
        return 1;
    std::string text = node->getAttr(name);
    if (text.empty() && !fallback.empty())
        text = node->getAttr(fallback);
    const int64_t value = text.empty() ? 0 : stdext::to_number(text);
    if (value <= 0)
        return 1;
    return std::min(static_cast<size_t>(value), kMaxSpan);
}

int currentSize(const UIWidget& widget, bool width)
{
    int size = width ? widget.getWidth() : widget.getHeight();
    const DimensionState& state = width ? widget.getWidthState() : widget.getHeightState();
    if (size < 0 && state.resolved >= 0)
        size = state.resolved;
    return size;
}

void setSize(UIWidget& widget, bool width, int value)
{
    if (width)
        widget.setWidth_px(value);
    else
        widget.setHeight_px(value);
    recordHtmlSize(widget, width);
}

// What is in a cell: the width of its content on unwrapped lines, what a cell of automatic width
// asks for; and the height of what it holds as laid out now, its text wrapped at the cell's width
// (its lines and blocks, not the row it was stretched to). The width is never that of the text as
// wrapped now: a cell sized by a percent of a table sized by its columns would ask for the width it
// had, and keep whatever an earlier layout gave it. The cell is measured, not resized.
Size contentSize(UIWidget& cell, bool width, bool height)
{
    if (!cell.hasChildren()) {
        if (cell.getText().empty())
            return { 0, 0 };
        return { std::max(0, cell.getTextSize().width()), std::max(0, cell.getTextSize().height()) };
    }
    Size out(0, 0);
    if (width)
        out.setWidth(std::max(0, maxContentSize(cell).width()));
    if (height) {
        const DimensionState widthState = cell.getWidthState();
        const DimensionState heightState = cell.getHeightState();
        cell.widthState().pending = false;
        cell.heightState().pending = false;
        int w = 0, h = 0;
        applyFitContentRecursive(cell, w, h);
        cell.widthState() = widthState;
        cell.heightState() = heightState;
        out.setHeight(std::max(0, h));
    }
    return out;
}

struct TableParts
{
    std::vector<UIWidgetPtr> rows;
    std::vector<UIWidgetPtr> groups;
    std::vector<UIWidgetPtr> captions;
    std::unordered_map<UIWidget*, UIWidgetPtr> groupOfRow;
};

// Rows directly under the table first, then the rows of each group in document order.
TableParts gatherTableParts(const UIWidget& table)
{
    TableParts parts;
    std::vector<UIWidgetPtr> groupStack;
    for (const auto& child : table.getChildren()) {
        const DisplayType d = child->getDisplay();
        if (d == DisplayType::TableRow)
            parts.rows.push_back(child);
        else if (d == DisplayType::TableCaption)
            parts.captions.push_back(child);
        else if (isRowGroup(d))
            groupStack.push_back(child);
    }
    // Nested groups follow their group, depth first in document order.
    std::reverse(groupStack.begin(), groupStack.end());
    while (!groupStack.empty()) {
        const UIWidgetPtr group = groupStack.back();
        groupStack.pop_back();
        parts.groups.push_back(group);
        std::vector<UIWidgetPtr> nested;
        for (const auto& child : group->getChildren()) {
            if (child->getDisplay() == DisplayType::TableRow) {
                parts.rows.push_back(child);
                parts.groupOfRow[child.get()] = group;
            } else if (isRowGroup(child->getDisplay())) {
                nested.push_back(child);
            }
        }
        groupStack.insert(groupStack.end(), nested.rbegin(), nested.rend());
    }
    return parts;
}

struct TableGrid
{
    // Per row, its cells in order with their grid columns and spans.
    std::vector<std::vector<TableCellInfo>> cells;
    size_t columnCount{ 0 };
};

// Each cell takes the first free grid column after the cell before it: a column that a row span
// from above still covers is passed over. A row span ends with its row group (the rows directly
// under the table count as one group), as in a browser, where the rows of the whole list would let
// a header cell reach into the body. Columns past the last one a cell starts in, reached only by a
// column span wider than the table, are left out: the span stops at the last real column.
TableGrid placeTableCells(const TableParts& parts)
{
    const std::vector<UIWidgetPtr>& rows = parts.rows;
    auto groupOf = [&parts](const UIWidgetPtr& row) -> const UIWidget* {
        const auto it = parts.groupOfRow.find(row.get());
        return it == parts.groupOfRow.end() ? nullptr : it->second.get();
    };
    // Per row, the rows from it to the end of its group.
    std::vector<size_t> remainingInGroup(rows.size(), 1);
    for (size_t r = rows.size(); r-- > 1;) {
        if (groupOf(rows[r - 1]) == groupOf(rows[r]))
            remainingInGroup[r - 1] = remainingInGroup[r] + 1;
    }
    TableGrid grid;
    grid.cells.resize(rows.size());
    std::vector<size_t> occupancy;
    for (size_t r = 0; r < rows.size(); ++r) {
        const size_t remaining = remainingInGroup[r];
        size_t col = 0;
        for (const auto& cell : rows[r]->getChildren()) {
            if (cell->getDisplay() != DisplayType::TableCell)
                continue;
            const HtmlNodePtr& node = cell->getHtmlNode();
            const size_t colspan = spanOf(node, "colspan");
            size_t rowspan = spanOf(node, "rowspan", "colrows");
            while (true) {
                while (col < occupancy.size() && occupancy[col] != 0)
                    ++col;
                if (occupancy.size() < col + colspan)
                    occupancy.resize(col + colspan, 0);
                size_t blocked = col + colspan;
                for (size_t c = col; c < col + colspan; ++c) {
                    if (occupancy[c] != 0) {
                        blocked = c;
                        break;
                    }
                }
                if (blocked == col + colspan)
                    break;
                col = blocked + 1;
            }
            rowspan = std::clamp<size_t>(std::min(rowspan, remaining), 1, kMaxSpan);
            grid.cells[r].push_back(TableCellInfo{ cell, col, colspan, rowspan });
            for (size_t c = col; c < col + colspan; ++c)
                occupancy[c] = std::max(occupancy[c], rowspan);
            col += colspan;
        }
        for (auto& o : occupancy) {
            if (o != 0)
                --o;
        }
    }
    for (const auto& row : grid.cells) {
        for (const auto& info : row)
            grid.columnCount = std::max(grid.columnCount, info.col + 1);
    }
    for (auto& row : grid.cells) {
        for (auto& info : row)
            info.colspan = std::min(info.colspan, grid.columnCount - info.col);
    }
    return grid;
}

// The content width a table's cells take their percent widths of: none for a table sized by its
// columns. Its rect is what the last layout gave it; percents of it, and a target of it, would keep
// it from ever shrinking and let each layout widen it by its percent columns.
int percentBase(const UIWidget& table)
{
    if (isContentSized(table.getWidthState().unit) || table.getWidth() < 1)
        return 0;
    return std::max(0, table.getWidth() - table.getPaddingLeft() - table.getPaddingRight());
}

// A cell's preferred width, margins included, from its declared width or its content; `fixed` when
// it came from a px or percent width. The border box of a px or em width is its stored value, which
// holds the paddings already; a percent width, like every relative size, gives the border box. A cell
// of automatic width asks for its content, never for its own rect: the last layout set that to its
// columns, and a width taken from it would keep whatever that layout added, margins or a wider
// column, and add its margins again at every layout.
int preferredWidth(UIWidget& cell, int contentW, bool& fixed)
{
    const DimensionState& ws = cell.getWidthState();
    int border;
    fixed = false;
    if (ws.unit == Unit::Px || ws.unit == Unit::Em) {
        border = ws.value;
        fixed = ws.unit == Unit::Px;
    } else if (ws.unit == Unit::Percent && contentW != 0) {
        border = cssPercentOf(ws.value, contentW);
        fixed = true;
    } else {
        border = contentSize(cell, true, false).width() + cell.getPaddingLeft() + cell.getPaddingRight();
    }
    return std::max(0, border) + cell.getMarginLeft() + cell.getMarginRight();
}

// Each cell's preferred width and preferred height.
void measureCells(TableGrid& grid, int contentW)
{
    for (auto& row : grid.cells) {
        for (auto& info : row) {
            UIWidget& cell = *info.cell;
            const DimensionState& hs = cell.getHeightState();
            info.prefWidth = preferredWidth(cell, contentW, info.fixedWidth);
            if (cell.getWidthState().unit == Unit::Percent && info.fixedWidth)
                info.contentWidth = contentSize(cell, true, false).width() + cell.getPaddingLeft() + cell.getPaddingRight() + cell.getMarginLeft() + cell.getMarginRight();
            int prefHeight = currentSize(cell, false);
            if (isContentSized(hs.unit))
                prefHeight = contentSize(cell, false, true).height();
            info.prefHeight = std::max(0, prefHeight) + cell.getPaddingTop() + cell.getPaddingBottom();
            // As for widths: a px height is stored with the paddings already in it.
            if (hs.unit == Unit::Px)
                info.prefHeight = std::max(0, hs.value);
        }
    }
}

// Each grid column's width from its cells' preferred widths: the widest cell of span 1, a spanning
// cell's share (rounded up) in each of its columns; and which columns a cell of px or percent width
// fixes.
std::vector<int> preferredColumns(const TableGrid& grid, std::vector<bool>& fixedColumns)
{
    const size_t columnCount = grid.columnCount;
    std::vector<int> widths(columnCount, 0);
    fixedColumns.assign(columnCount, false);
    for (const auto& row : grid.cells) {
        for (const auto& info : row) {
            const size_t span = std::min(info.colspan, columnCount - info.col);
            if (span == 0)
                continue;
            const int share = (info.prefWidth + static_cast<int>(span) - 1) / static_cast<int>(span);
            for (size_t c = info.col; c < info.col + span; ++c) {
                widths[c] = std::max(widths[c], share);
                if (info.fixedWidth)
                    fixedColumns[c] = true;
            }
        }
    }
    return widths;
}

// Places a row's cells on their grid columns, each as wide as its columns with its side margins
// inside them (a cell of relative width only, or every cell). The rect holds the paddings: taking
// them off as well would leave the cell short of its columns. A cell's anchor puts it after the
// cell before it; it is moved on by what lies between that cell's right edge and its own column:
// the columns a row span covers, the margins, a cell narrower than its columns.
void applyCellColumns(const std::vector<TableCellInfo>& rowCells, const std::vector<int>& widths, bool everyCell)
{
    std::vector<int> starts(widths.size() + 1, 0);
    for (size_t c = 0; c < widths.size(); ++c)
        starts[c + 1] = starts[c] + widths[c];
    const auto startOf = [&starts](size_t column) { return starts[std::min(column, starts.size() - 1)]; };
    // The right end of the cell before, from the row's left edge.
    int placedEnd = 0;
    for (const auto& info : rowCells) {
        UIWidget& cell = *info.cell;
        const int left = startOf(info.col);
        const int sumW = startOf(info.col + info.colspan) - left;
        cell.setSkippedColumnsWidth(left - placedEnd);
        const int width = std::max(0, sumW - cell.getMarginLeft() - cell.getMarginRight());
        if (everyCell)
            cell.setWidth_px(width);
        else if (isRelative(cell.getWidthState().unit))
            setSize(cell, true, width);
        placedEnd = left + cell.getMarginLeft() + std::max(0, cell.getWidth());
    }
}

// The rows whose cells take the table's final columns (by index in the row list): those directly
// under the table and under its own row groups; and the grid columns they reach.
std::vector<bool> consideredRows(const UIWidget& table, const TableParts& parts, const TableGrid& grid, size_t& nCols)
{
    std::vector<bool> considered(parts.rows.size(), false);
    nCols = 0;
    for (size_t r = 0; r < parts.rows.size(); ++r) {
        const UIWidgetPtr parent = parts.rows[r]->getParent();
        if (parent.get() != &table && (!parent || parent->getParent().get() != &table))
            continue;
        considered[r] = true;
        for (const auto& info : grid.cells[r])
            nCols = std::max(nCols, info.col + info.colspan);
    }
    return considered;
}

// What the cells of the considered rows declare for each grid column: the widest px width (border
// box and margins; -1 = none) and the largest percent, a spanning cell's shared among its columns;
// and what the cells without a px width need there: their content, which a table sized by its
// columns had room to give them or is as wide as anyway.
struct ColumnDeclarations
{
    std::vector<int> fixed;
    std::vector<int> pct;
    std::vector<int> content;
};

ColumnDeclarations declaredColumns(const TableGrid& grid, const std::vector<bool>& considered, size_t nCols)
{
    // A cell spanning several columns declares its width shared among them, the first columns
    // taking the odd pixels, so that the shares add up to the declared width.
    const auto shareOf = [](int total, size_t span, size_t i) {
        const int n = static_cast<int>(span);
        return total / n + (static_cast<int>(i) < total % n ? 1 : 0);
    };
    ColumnDeclarations d{ std::vector<int>(nCols, -1), std::vector<int>(nCols, 0), std::vector<int>(nCols, 0) };
    for (size_t r = 0; r < grid.cells.size(); ++r) {
        if (!considered[r])
            continue;
        for (const auto& info : grid.cells[r]) {
            const DimensionState& ws = info.cell->getWidthState();
            const bool px = ws.unit == Unit::Px && ws.value > 0;
            const bool percent = ws.unit == Unit::Percent && ws.value > 0;
            const size_t span = std::min(info.colspan, nCols - info.col);
            for (size_t i = 0; i < span; ++i) {
                const size_t c = info.col + i;
                if (percent)
                    d.pct[c] = std::max(d.pct[c], shareOf(ws.value, span, i));
                if (px)
                    d.fixed[c] = std::max(d.fixed[c], shareOf(info.prefWidth, span, i));
                const int needs = !px && (!percent || !info.fixedWidth) ? info.prefWidth : percent ? info.contentWidth : 0;
                d.content[c] = std::max(d.content[c], (needs + static_cast<int>(span) - 1) / static_cast<int>(span));
            }
        }
    }
    return d;
}

// The width a table sized by its columns needs for its percent columns to be as wide as their cells
// ask for while leaving the other columns what theirs ask for.
int widthForPercents(const ColumnDeclarations& d, const std::vector<int>& widths, int total)
{
    int64_t need = total;
    int64_t others = 0;
    int pctSum = 0;
    for (size_t c = 0; c < widths.size(); ++c) {
        if (c < d.pct.size() && d.pct[c] > 0 && d.fixed[c] < 0) {
            pctSum += d.pct[c];
            need = std::max(need, (int64_t{ widths[c] } * 100 + d.pct[c] - 1) / d.pct[c]);
        } else {
            others += widths[c];
        }
    }
    if (pctSum > 0 && pctSum < 100)
        need = std::max(need, (others * 100 + (100 - pctSum) - 1) / (100 - pctSum));
    return static_cast<int>(std::min<int64_t>(need, UIWidget::MAX_COORDINATE));
}

// Above 0 while the other columns of a table are measured for the room of a table in one of its cells.
// A table measured then asks for its columns at their widest, and one laid out then (in a flex container
// being measured) has no room to keep to: the room of a table would otherwise hang on the widths the last
// layout gave the tables beside it, and theirs on its own.
int roomMeasureDepth = 0;

int sidesOf(const UIWidget& box)
{
    return box.getMarginLeft() + box.getMarginRight() + box.getPaddingLeft() + box.getPaddingRight();
}

// A block of automatic width is as wide as its parent's content: where that follows what the parent
// holds, so does the block's.
bool fillsBoxSizedByContent(const UIWidget& box)
{
    const DisplayType d = box.getDisplay();
    const bool blockLike = d == DisplayType::Block || d == DisplayType::Flex || d == DisplayType::Grid || d == DisplayType::ListItem;
    const UIWidgetPtr parent = box.getParent();
    return blockLike && box.getWidthState().unit == Unit::Auto && parent && parent->isOnHtml() && widthFollowsContent(*parent);
}

int roomForTable(const UIWidget& table);

// The room of what stands in a cell: its table's room for its columns (its content width when it has a
// width of its own) less what the table's other columns ask for, the cells that reach into the cell's
// columns left out, and less the cell's margins and paddings; in a cell of px width no more than its
// content box, which its column keeps to: the room beside the other columns would lay a table in it
// over the next column.
int roomInCell(const UIWidget& cell)
{
    const DimensionState& ws = cell.getWidthState();
    const int declared = ws.unit == Unit::Px || ws.unit == Unit::Em ? std::max(0, ws.value - cell.getPaddingLeft() - cell.getPaddingRight())
                                                                    : UIWidget::MAX_COORDINATE;
    const UIWidgetPtr table = tableOf(cell.getParent());
    if (!table)
        return declared;
    const int tableRoom = isContentSized(table->getWidthState().unit) ? roomForTable(*table)
                                                                      : std::max(0, table->getWidth() - table->getPaddingLeft() - table->getPaddingRight());
    if (tableRoom >= UIWidget::MAX_COORDINATE)
        return declared;
    TableGrid grid = placeTableCells(gatherTableParts(*table));
    const TableCellInfo* own = nullptr;
    for (const auto& row : grid.cells) {
        for (const auto& info : row) {
            if (info.cell.get() == &cell)
                own = &info;
        }
    }
    int64_t others = 0;
    if (own) {
        const size_t from = own->col, to = own->col + own->colspan;
        const int contentW = percentBase(*table);
        ++roomMeasureDepth;
        for (auto& row : grid.cells) {
            for (auto& info : row) {
                const bool overlaps = info.col < to && from < info.col + info.colspan;
                info.prefWidth = overlaps ? 0 : preferredWidth(*info.cell, contentW, info.fixedWidth);
            }
        }
        --roomMeasureDepth;
        std::vector<bool> fixedColumns;
        const std::vector<int> widths = preferredColumns(grid, fixedColumns);
        for (size_t c = 0; c < widths.size(); ++c) {
            if (c < from || c >= to)
                others += widths[c];
        }
    }
    return static_cast<int>(std::clamp<int64_t>(tableRoom - others - sidesOf(cell), 0, declared));
}

// The width a table sized by its columns has room for: the content width of the nearest box around
// it whose width does not follow what it holds, less the margins and paddings of the table and of the
// boxes between. A box sized by its content (or a table part, sized by its table) takes its width from
// the table and so gives none; one sized otherwise keeps its width whatever the table asks. In a cell
// the room is what the cell's table leaves it beside its other columns: the box around the outer table
// would give the inner one room the outer table's other columns take.
int roomForTable(const UIWidget& table)
{
    if (roomMeasureDepth > 0)
        return UIWidget::MAX_COORDINATE;
    int taken = sidesOf(table);
    for (UIWidgetPtr box = table.getParent(); box; box = box->getParent()) {
        if (box->isOnHtml() && box->getDisplay() == DisplayType::TableCell) {
            const int room = roomInCell(*box);
            return room >= UIWidget::MAX_COORDINATE ? room : std::max(0, room - taken);
        }
        if (box->isOnHtml() && (widthFollowsContent(*box) || fillsBoxSizedByContent(*box))) {
            taken += sidesOf(*box);
            continue;
        }
        const int content = box->getWidth() - box->getPaddingLeft() - box->getPaddingRight();
        return std::max(0, content - taken);
    }
    return UIWidget::MAX_COORDINATE;
}

// The table's final columns: one width per grid column, and which rows (by index in the row list)
// take them. No widths when the table has no content width or no cells.
struct FinalColumns
{
    std::vector<bool> considered;
    std::vector<int> widths;
};

// Adds `extra` pixels to the receivers in proportion to their sizes (equally when they are all 0),
// the first ones taking the odd pixels.
void spreadInProportion(std::vector<int>& widths, const std::vector<size_t>& receivers, int extra)
{
    int64_t base = 0;
    for (const size_t k : receivers)
        base += widths[k];
    int given = 0;
    std::vector<int> add(receivers.size(), 0);
    for (size_t i = 0; i < receivers.size(); ++i) {
        add[i] = static_cast<int>(base > 0 ? int64_t{ extra } * widths[receivers[i]] / base : extra / static_cast<int>(receivers.size()));
        given += add[i];
    }
    for (size_t i = 0; given < extra; i = (i + 1) % receivers.size(), ++given)
        ++add[i];
    for (size_t i = 0; i < receivers.size(); ++i)
        widths[receivers[i]] += add[i];
}

// One width per grid column, from the cells' declared px and percent widths; the columns without
// one share what is left, and all shrink together when they do not fit. A cell is placed on its
// grid column and spans its own columns: a cell after a row span from above lands beside the span
// (the cell after a two-row cell in the next row takes column 1, column 0 being covered), where
// giving the k-th cell of a row the k-th width would lay it over the spanning cell.
// No column is narrower than its cells of automatic or percent width need (a percent of a table of
// fixed width, or of one with no room to widen, can be less than the content): an equal share or a
// percent below that would have their content spill over the next column. Declared widths that leave part of the table
// empty give it to the columns of px width (to all, without any) in proportion to their widths,
// so that the cells fill the table.
FinalColumns finalColumnWidths(const UIWidget& table, const TableParts& parts, const TableGrid& grid)
{
    FinalColumns out;
    const int avail = table.getWidth() - table.getPaddingLeft() - table.getPaddingRight();
    size_t nCols = 0;
    out.considered = consideredRows(table, parts, grid, nCols);
    if (avail < 1 || !table.hasChildren() || nCols == 0)
        return out;
    const ColumnDeclarations d = declaredColumns(grid, out.considered, nCols);

    std::vector<int> widths(nCols, 0);
    int remaining = avail;
    for (size_t k = 0; k < nCols; ++k) {
        if (d.fixed[k] >= 0) {
            widths[k] = d.fixed[k];
            remaining -= widths[k];
        }
    }
    for (size_t k = 0; k < nCols; ++k) {
        if (d.pct[k] > 0 && widths[k] == 0) {
            widths[k] = d.pct[k] * avail / 100;
            remaining -= widths[k];
        }
    }
    for (size_t k = 0; k < nCols; ++k) {
        if (widths[k] > 0 && d.content[k] > widths[k]) {
            remaining -= d.content[k] - widths[k];
            widths[k] = d.content[k];
        }
    }
    std::vector<size_t> open;
    for (size_t k = 0; k < nCols; ++k) {
        if (widths[k] == 0)
            open.push_back(k);
    }
    // A column that needs more than an equal share takes what it needs; the others share the rest.
    for (bool taken = true; taken && !open.empty();) {
        taken = false;
        const int share = std::max(0, remaining / static_cast<int>(open.size()));
        for (auto it = open.begin(); it != open.end();) {
            if (d.content[*it] > share) {
                widths[*it] = d.content[*it];
                remaining -= widths[*it];
                it = open.erase(it);
                taken = true;
            } else {
                ++it;
            }
        }
    }
    if (!open.empty()) {
        const int z = static_cast<int>(open.size());
        const int share = std::max(0, remaining / z);
        int leftover = std::max(0, remaining - share * z);
        for (const size_t k : open) {
            widths[k] = share + (leftover > 0 ? 1 : 0);
            if (leftover > 0)
                --leftover;
        }
    } else if (remaining > 0) {
        std::vector<size_t> receivers;
        for (size_t k = 0; k < nCols; ++k) {
            if (d.fixed[k] >= 0)
                receivers.push_back(k);
        }
        if (receivers.empty()) {
            for (size_t k = 0; k < nCols; ++k)
                receivers.push_back(k);
        }
        spreadInProportion(widths, receivers, remaining);
    }
    int sum = 0;
    for (const int w : widths)
        sum += w;
    if (sum > avail) {
        const double scale = static_cast<double>(avail) / sum;
        int newSum = 0;
        for (auto& w : widths) {
            w = std::max(1, static_cast<int>(w * scale));
            newSum += w;
        }
        int diff = avail - newSum;
        for (size_t k = 0; k < nCols && diff != 0; ++k) {
            if (diff > 0) {
                ++widths[k];
                --diff;
            } else {
                if (widths[k] > 1)
                    --widths[k];
                ++diff;
            }
        }
    }
    out.widths = std::move(widths);
    return out;
}

// A table of declared height taller than its rows need gives the rest to its rows of automatic
// height, in proportion to their heights (equally when they are all 0), as a browser does: rows
// as high as their cells only would leave the bottom of the table empty.
void shareTableHeight(const UIWidget& table, const TableParts& parts, std::vector<int>& rowHeights)
{
    if (isContentSized(table.getHeightState().unit) || table.getHeight() < 1)
        return;
    const auto outside = [](const UIWidget& box) { return box.getPaddingTop() + box.getPaddingBottom() + box.getMarginTop() + box.getMarginBottom(); };
    int64_t taken = 0;
    std::vector<size_t> receivers;
    for (size_t r = 0; r < parts.rows.size(); ++r) {
        const UIWidget& row = *parts.rows[r];
        const bool automatic = isContentSized(row.getHeightState().unit);
        // A row of its own height keeps it, whatever its cells need.
        taken += (automatic ? rowHeights[r] : std::max(0, currentSize(row, false))) + outside(row);
        if (automatic)
            receivers.push_back(r);
    }
    for (const auto& group : parts.groups)
        taken += outside(*group);
    for (const auto& caption : parts.captions)
        taken += std::max(0, currentSize(*caption, false)) + outside(*caption);
    const int64_t extra = int64_t{ table.getHeight() } - table.getPaddingTop() - table.getPaddingBottom() - taken;
    if (extra > 0 && !receivers.empty())
        spreadInProportion(rowHeights, receivers, static_cast<int>(extra));
}

// The tables in a table's cells have the room its other columns leave them: each lays out again after
// its table, whose columns may have changed with a cell far from it.
void scheduleNestedTables(const TableGrid& grid)
{
    std::vector<UIWidgetPtr> stack;
    for (const auto& row : grid.cells) {
        for (const auto& info : row)
            stack.push_back(info.cell);
    }
    while (!stack.empty()) {
        const UIWidgetPtr box = std::move(stack.back());
        stack.pop_back();
        for (const auto& child : box->getChildren()) {
            if (!child->isOnHtml())
                continue;
            if (child->getDisplay() != DisplayType::Table)
                stack.push_back(child);
            else if (isContentSized(child->getWidthState().unit))
                child->scheduleHtmlTask(PropHtmlSizeTask);
        }
    }
}

} // namespace

void updateTableLayout(UIWidget& table)
{
    if (table.getDisplay() != DisplayType::Table)
        return;

    TableParts parts = gatherTableParts(table);
    const std::vector<UIWidgetPtr>& rows = parts.rows;
    if (rows.empty())
        return;

    const int contentW = percentBase(table);
    TableGrid grid = placeTableCells(parts);
    measureCells(grid, contentW);
    const std::vector<std::vector<TableCellInfo>>& cells = grid.cells;
    const size_t columnCount = grid.columnCount;
    std::vector<bool> fixedColumns;
    std::vector<int> widths = preferredColumns(grid, fixedColumns);
    int total = 0;
    for (const int w : widths)
        total += w;
    int target = contentW != 0 ? std::max(contentW, total) : total;
    if (isContentSized(table.getWidthState().unit)) {
        size_t nCols = 0;
        const std::vector<bool> considered = consideredRows(table, parts, grid, nCols);
        // Percent columns widen the table only as far as it has room: past that the percents are
        // of a table no wider than its columns need.
        target = std::max(total, std::min(widthForPercents(declaredColumns(grid, considered, nCols), widths, total), roomForTable(table)));
    }
    if (target > total && columnCount > 0) {
        std::vector<size_t> receivers;
        for (size_t c = 0; c < columnCount; ++c) {
            if (!fixedColumns[c])
                receivers.push_back(c);
        }
        if (receivers.empty()) {
            for (size_t c = 0; c < columnCount; ++c)
                receivers.push_back(c);
        }
        const int extra = target - total;
        const int n = static_cast<int>(receivers.size());
        for (int i = 0; i < n; ++i)
            widths[receivers[i]] += extra / n + (i < extra % n ? 1 : 0);
    }
    int tableW = 0;
    for (const int w : widths)
        tableW += w;

    // A size of 0 is a size: a table whose cells went keeps none of what they took.
    if (isContentSized(table.getWidthState().unit))
        setSize(table, true, tableW);

    // The cells stand on the columns the table really has (shrunk to its width), also when only this
    // step runs, from a size task of a cell.
    const FinalColumns columns = finalColumnWidths(table, parts, grid);
    std::vector<int> rowHeights(rows.size(), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        UIWidget& row = *rows[r];
        if (isRelative(row.getWidthState().unit))
            setSize(row, true, tableW);
        // Where the table has its final columns the cells take them already here: this step also
        // runs alone, from a size task of a cell, and the columns before shrinking can be wider
        // than the table.
        const std::vector<int>& rowWidths = columns.considered[r] && !columns.widths.empty() ? columns.widths : widths;
        applyCellColumns(cells[r], rowWidths, false);
        for (const auto& info : cells[r]) {
            int h = info.prefHeight;
            if (info.rowspan >= 2)
                h = (h + static_cast<int>(info.rowspan) - 1) / static_cast<int>(info.rowspan);
            for (size_t k = r; k < std::min(r + info.rowspan, rows.size()); ++k)
                rowHeights[k] = std::max(rowHeights[k], h);
        }
    }
    shareTableHeight(table, parts, rowHeights);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (const auto& info : cells[r]) {
            UIWidget& cell = *info.cell;
            if (isContentSized(cell.getHeightState().unit))
                setSize(cell, false, std::max(0, rowHeights[r] - cell.getPaddingTop() - cell.getPaddingBottom()));
        }
    }
    std::unordered_map<UIWidget*, int> groupHeights;
    for (size_t r = 0; r < rows.size(); ++r) {
        UIWidget& row = *rows[r];
        int h = rowHeights[r];
        if (isContentSized(row.getHeightState().unit)) {
            setSize(row, false, h);
        } else if (h < 1) {
            h = std::max(0, currentSize(row, false));
        }
        if (const auto it = parts.groupOfRow.find(&row); it != parts.groupOfRow.end())
            groupHeights[it->second.get()] += h + row.getPaddingTop() + row.getPaddingBottom() + row.getMarginTop() + row.getMarginBottom();
    }
    for (const auto& group : parts.groups) {
        if (isRelative(group->getWidthState().unit))
            setSize(*group, true, tableW);
        if (isContentSized(group->getHeightState().unit))
            setSize(*group, false, groupHeights[group.get()]);
    }
    for (const auto& caption : parts.captions) {
        if (isRelative(caption->getWidthState().unit))
            setSize(*caption, true, tableW);
    }
    int tableH = 0;
    for (const auto& child : table.getChildren()) {
        if (child->getDisplay() < DisplayType::Table || child->getDisplay() > DisplayType::TableCaption)
            continue;
        tableH += std::max(0, currentSize(*child, false)) + child->getPaddingTop() + child->getPaddingBottom() +
                  child->getMarginTop() + child->getMarginBottom();
    }
    if (isContentSized(table.getHeightState().unit))
        setSize(table, false, tableH);
    scheduleNestedTables(grid);
}

bool measuringTableRoom() { return roomMeasureDepth > 0; }

int widestTableWidth(UIWidget& table)
{
    if (roomMeasureDepth == 0 || table.getDisplay() != DisplayType::Table || !isContentSized(table.getWidthState().unit))
        return -1;
    const TableParts parts = gatherTableParts(table);
    if (parts.rows.empty())
        return -1;
    TableGrid grid = placeTableCells(parts);
    for (auto& row : grid.cells) {
        for (auto& info : row)
            info.prefWidth = preferredWidth(*info.cell, 0, info.fixedWidth);
    }
    std::vector<bool> fixedColumns;
    const std::vector<int> widths = preferredColumns(grid, fixedColumns);
    int total = 0;
    for (const int w : widths)
        total += w;
    size_t nCols = 0;
    const std::vector<bool> considered = consideredRows(table, parts, grid, nCols);
    return std::max(total, widthForPercents(declaredColumns(grid, considered, nCols), widths, total));
}

void computeAndApplyTableColumns(UIWidget& table)
{
    const TableParts parts = gatherTableParts(table);
    TableGrid grid = placeTableCells(parts);
    measureCells(grid, percentBase(table));
    const FinalColumns columns = finalColumnWidths(table, parts, grid);
    if (columns.widths.empty()) {
        // Without columns (a table of no width) a cell of px width is as wide as it says, not as the
        // columns of an earlier layout made it; the cells after it stand on their preferred columns
        // again, past the room it no longer takes.
        std::vector<bool> fixedColumns;
        const std::vector<int> widths = preferredColumns(grid, fixedColumns);
        for (const auto& row : grid.cells) {
            for (const auto& info : row) {
                const DimensionState& ws = info.cell->getWidthState();
                if ((ws.unit == Unit::Px || ws.unit == Unit::Em) && info.cell->getWidth() != ws.value)
                    info.cell->setWidth_px(ws.value);
            }
            applyCellColumns(row, widths, false);
        }
        return;
    }
    for (size_t r = 0; r < parts.rows.size(); ++r) {
        if (columns.considered[r])
            applyCellColumns(grid.cells[r], columns.widths, true);
    }
}

std::string resolveCascadedStyle(const UIWidget& widget, std::string_view styleName)
{
    const UIWidget* current = &widget;
    UIWidgetPtr hold;
    while (current) {
        if (const HtmlNodePtr& node = current->getHtmlNode()) {
            std::string value = node->getStyle(styleName);
            if (!value.empty())
                return value;
        }
        hold = current->getParent();
        if (!hold || hold->getDisplay() < DisplayType::Table || hold->getDisplay() > DisplayType::TableCaption)
            break;
        current = hold.get();
    }
    return {};
}

Fw::AlignmentFlag resolveCellTextAlign(const UIWidget& widget)
{
    const std::string value = resolveCascadedStyle(widget, "text-align");
    if (value == "center")
        return Fw::AlignCenter;
    if (value == "right")
        return Fw::AlignRight;
    return Fw::AlignLeft;
}

VAlign resolveCellVerticalAlign(const UIWidget& widget)
{
    const std::string value = resolveCascadedStyle(widget, "vertical-align");
    if (value == "middle" || value == "center")
        return VAlign::Middle;
    if (value == "bottom")
        return VAlign::Bottom;
    return VAlign::Top;
}

void anchorHorizontalInCell(UIWidget& widget, Fw::AlignmentFlag align)
{
    if (align == Fw::AlignRight)
        widget.addAnchor(Fw::AnchorRight, "parent", Fw::AnchorRight);
    else if (align == Fw::AlignCenter)
        widget.addAnchor(Fw::AnchorHorizontalCenter, "parent", Fw::AnchorHorizontalCenter);
    else
        widget.addAnchor(Fw::AnchorLeft, "parent", Fw::AnchorLeft);
}

void anchorVerticalInCell(UIWidget& widget, VAlign align)
{
    if (align == VAlign::Bottom)
        widget.addAnchor(Fw::AnchorBottom, "parent", Fw::AnchorBottom);
    else if (align == VAlign::Middle)
        widget.addAnchor(Fw::AnchorVerticalCenter, "parent", Fw::AnchorVerticalCenter);
    else
        widget.addAnchor(Fw::AnchorTop, "parent", Fw::AnchorTop);
}
