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

// A cell of auto height is as high as its content, not as the row it was stretched to: what is in
// it now, its lines and blocks measured as its own size task measures them.
int contentHeight(UIWidget& cell)
{
    // The cell itself keeps its rect: the row sets it.
    DimensionState& ws = cell.widthState();
    DimensionState& hs = cell.heightState();
    const bool widthPending = std::exchange(ws.pending, false);
    const bool heightPending = std::exchange(hs.pending, false);
    int width = 0, height = 0;
    applyFitContentRecursive(cell, width, height);
    ws.pending = widthPending;
    hs.pending = heightPending;
    if (height < 1 && !cell.getText().empty())
        height = cell.getTextSize().height();
    return std::max(0, height);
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

// Places a row's cells on their grid columns: each cell starts after the one before it, moved on
// by the columns it skips, and is as wide as its own columns (a cell of automatic width only, or
// every cell).
void applyCellColumns(const std::vector<TableCellInfo>& rowCells, const std::vector<int>& widths, bool everyCell)
{
    size_t end = 0;
    for (const auto& info : rowCells) {
        UIWidget& cell = *info.cell;
        int skipped = 0;
        for (size_t c = end; c < info.col && c < widths.size(); ++c)
            skipped += widths[c];
        int sumW = 0;
        for (size_t c = info.col; c < std::min(info.col + info.colspan, widths.size()); ++c)
            sumW += widths[c];
        end = info.col + info.colspan;
        cell.setSkippedColumnsWidth(skipped);
        if (everyCell)
            cell.setWidth_px(std::max(0, sumW - cell.getPaddingLeft() - cell.getPaddingRight()));
        // A cell of relative width takes its columns as the final step gives them, margins not taken off: were they
        // taken off here only, its width would depend on which of the table's tasks ran last.
        else if (isRelative(cell.getWidthState().unit))
            setSize(cell, true, std::max(0, sumW - cell.getPaddingLeft() - cell.getPaddingRight()));
    }
}

// The table's final columns: one width per grid column, and which rows (by index in the row list)
// take them. No widths when the table has no content width or no cells.
struct FinalColumns
{
    std::vector<bool> considered;
    std::vector<int> widths;
};

// One width per grid column, from the cells' declared px and percent widths; the columns without
// one share what is left, and all shrink together when they do not fit. A cell is placed on its
// grid column and spans its own columns: a cell after a row span from above lands beside the span
// (the cell after a two-row cell in the next row takes column 1, column 0 being covered), where
// giving the k-th cell of a row the k-th width would lay it over the spanning cell.
FinalColumns finalColumnWidths(const UIWidget& table, const TableParts& parts, const TableGrid& grid)
{
    FinalColumns out;
    out.considered.assign(parts.rows.size(), false);
    const int avail = table.getWidth() - table.getPaddingLeft() - table.getPaddingRight();
    if (avail < 1 || !table.hasChildren())
        return out;
    // The rows considered: those directly under the table and under its own row groups.
    size_t nCols = 0;
    for (size_t r = 0; r < parts.rows.size(); ++r) {
        const UIWidgetPtr parent = parts.rows[r]->getParent();
        if (parent.get() != &table && (!parent || parent->getParent().get() != &table))
            continue;
        out.considered[r] = true;
        for (const auto& info : grid.cells[r])
            nCols = std::max(nCols, info.col + info.colspan);
    }
    if (nCols == 0)
        return out;

    // A cell spanning several columns declares its width shared among them, the first columns
    // taking the odd pixels, so that the shares add up to the declared width.
    auto shareOf = [](int total, size_t span, size_t i) {
        const int n = static_cast<int>(span);
        return total / n + (static_cast<int>(i) < total % n ? 1 : 0);
    };
    std::vector<int> pct(nCols, 0);
    std::vector<int> fixed(nCols, -1);
    for (size_t r = 0; r < parts.rows.size(); ++r) {
        if (!out.considered[r])
            continue;
        for (const auto& info : grid.cells[r]) {
            const UIWidget& cell = *info.cell;
            const DimensionState& ws = cell.getWidthState();
            for (size_t i = 0; i < info.colspan; ++i) {
                const size_t c = info.col + i;
                if (ws.unit == Unit::Percent && ws.value > 0)
                    pct[c] = std::max(pct[c], shareOf(ws.value, info.colspan, i));
                if (ws.unit == Unit::Px && ws.value > 0)
                    fixed[c] = std::max(fixed[c], shareOf(cell.getPaddingLeft() + ws.value + cell.getPaddingRight(), info.colspan, i));
            }
        }
    }
    std::vector<int> widths(nCols, 0);
    int remaining = avail;
    for (size_t k = 0; k < nCols; ++k) {
        if (fixed[k] >= 0) {
            widths[k] = fixed[k];
            remaining -= widths[k];
        }
    }
    for (size_t k = 0; k < nCols; ++k) {
        if (pct[k] > 0 && widths[k] == 0) {
            widths[k] = pct[k] * avail / 100;
            remaining -= widths[k];
        }
    }
    int zeros = 0;
    for (const int w : widths)
        zeros += w == 0 ? 1 : 0;
    if (zeros > 0) {
        const int share = std::max(0, remaining / zeros);
        int leftover = std::max(0, remaining - share * zeros);
        for (auto& w : widths) {
            if (w != 0)
                continue;
            w = share + (leftover > 0 ? 1 : 0);
            if (leftover > 0)
                --leftover;
        }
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

} // namespace

void updateTableLayout(UIWidget& table)
{
    if (table.getDisplay() != DisplayType::Table)
        return;

    TableParts parts = gatherTableParts(table);
    const std::vector<UIWidgetPtr>& rows = parts.rows;
    if (rows.empty())
        return;

    const int contentW = table.getWidth() < 1 ? 0 : std::max(0, table.getWidth() - table.getPaddingLeft() - table.getPaddingRight());

    TableGrid grid = placeTableCells(parts);
    std::vector<std::vector<TableCellInfo>>& cells = grid.cells;
    const size_t columnCount = grid.columnCount;
    for (auto& row : cells) {
        for (auto& info : row) {
            const UIWidget& cell = *info.cell;
            const DimensionState& ws = cell.getWidthState();
            const int marginsW = cell.getMarginLeft() + cell.getMarginRight();
            if (ws.unit == Unit::Px) {
                info.prefWidth = ws.value + marginsW;
                info.fixedWidth = true;
            } else if (ws.unit == Unit::Percent && contentW != 0) {
                info.prefWidth = cssPercentOf(ws.value, contentW) + marginsW;
                info.fixedWidth = true;
            } else {
                info.prefWidth = std::max(0, currentSize(cell, true)) + marginsW;
            }
            info.prefWidth += cell.getPaddingLeft() + cell.getPaddingRight();
            int prefHeight = currentSize(cell, false);
            if (cell.getHeightState().unit == Unit::Px)
                prefHeight = cell.getHeightState().value;
            else if (isContentSized(cell.getHeightState().unit))
                prefHeight = contentHeight(*info.cell);
            info.prefHeight = std::max(0, prefHeight) + cell.getPaddingTop() + cell.getPaddingBottom();
        }
    }

    std::vector<int> widths(columnCount, 0);
    std::vector<bool> fixedColumns(columnCount, false);
    for (const auto& row : cells) {
        for (const auto& info : row) {
            const size_t span = std::min(info.colspan, columnCount - info.col);
            if (span == 1) {
                widths[info.col] = std::max(widths[info.col], info.prefWidth);
                if (info.fixedWidth)
                    fixedColumns[info.col] = true;
            } else if (span > 1) {
                const int share = (info.prefWidth + static_cast<int>(span) - 1) / static_cast<int>(span);
                for (size_t c = info.col; c < info.col + span; ++c) {
                    widths[c] = std::max(widths[c], share);
                    if (info.fixedWidth)
                        fixedColumns[c] = true;
                }
            }
        }
    }
    int total = 0;
    for (const int w : widths)
        total += w;
    const int target = contentW != 0 ? std::max(contentW, total) : total;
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
}

void computeAndApplyTableColumns(UIWidget& table)
{
    const TableParts parts = gatherTableParts(table);
    const TableGrid grid = placeTableCells(parts);
    const FinalColumns columns = finalColumnWidths(table, parts, grid);
    if (columns.widths.empty())
        return;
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
