#pragma once

#include "runtime/const.h"
#include "runtime/geometry.h"
#include "widgets/declarations.h"
#include "widgets/htmltypes.h"

// The HTML layer's layout steps shared between the widget's size task and the layouts.

inline bool isContentSized(Unit unit) { return unit == Unit::Auto || unit == Unit::FitContent; }
inline bool isTablePart(DisplayType display) { return display >= DisplayType::Table && display <= DisplayType::TableCaption; }
// A flex container lays its items out in its own pass.
bool isFlexContainer(const UIWidget& widget);

// Stamps the widget's current rect size on one axis as resolved in this flush cycle.
void recordHtmlSize(UIWidget& widget, bool width);
// Adds the widget's max-content size (no wrapping) to the accumulators; resizes pending relative axes.
void applyFitContentRecursive(UIWidget& widget, int& width, int& height);
// Whether a widget's children are being measured for their content, their widths fit-content for it.
bool measuringContent();
// The widget's content on unwrapped lines, whatever width its text wraps at now; nothing is resized.
Size maxContentSize(UIWidget& widget);
// Whether a widget's width comes from what it holds: fit-content, an item its flex container sizes
// by its content, a table or table part.
bool widthFollowsContent(const UIWidget& widget);
// The table that lays out a widget: the widget itself when it is one, else its nearest table ancestor.
UIWidgetPtr tableOf(const UIWidgetPtr& widget);
// Turns the CSS offsets of an absolutely positioned widget into its size and margins.
void applyAbsoluteOffsets(UIWidget& widget);

// Ends a flush that visited that many queued entries: runs one complete pass of every layout that placed
// HTML widgets incrementally, or, while more is queued, leaves them for a later flush until the
// entries visited since the last passes reach the widgets those layouts hold.
void completeIncrementalLayouts(size_t visited, bool moreQueued);
// A widget that moved, resized or changed its margins or paddings: the flow state kept for its
// siblings after it no longer holds.
void noteFlowGeometryChange(const UIWidget& widget);

// Tables: the grid with spans, column widths, rows, groups, captions and cells.
void updateTableLayout(UIWidget& table);
void computeAndApplyTableColumns(UIWidget& table);
// Whether the other columns of a table are being measured for the room of a table in one of its cells:
// nothing is laid out then.
bool measuringTableRoom();
// While the other columns of a table are measured for the room of a table in one of its cells: the
// width a table sized by its columns asks for, its columns at their widest with no room to keep to.
// -1 otherwise, and for any other widget.
int widestTableWidth(UIWidget& table);

enum class VAlign : uint8_t
{
    Top = 0,
    Middle = 1,
    Bottom = 2
};

std::string resolveCascadedStyle(const UIWidget& widget, std::string_view styleName);
Fw::AlignmentFlag resolveCellTextAlign(const UIWidget& widget);
VAlign resolveCellVerticalAlign(const UIWidget& widget);
void anchorHorizontalInCell(UIWidget& widget, Fw::AlignmentFlag align);
void anchorVerticalInCell(UIWidget& widget, VAlign align);
