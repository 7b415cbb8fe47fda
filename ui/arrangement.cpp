/*
 * Computes camera window arrangements as pure geometry. dvrArrangementFor picks a table: a fixed
 * layout, a square grid, or the fit-to-view search in dvrFitToView. dvrPlaceWindows sizes a
 * one-place cell through dvrCellSizeFor and turns each table cell into a window index, frame
 * position and client size. dvrArrangementAdvance tells the caller how far to move the start
 * window when the same arrangement is asked for again.
 */
#include "ui/arrangement.h"

#include <algorithm>
#include <cmath>

namespace {

// Each cell is {x, y, size} in grid places, and the first cell is the large block at the top-left.
// For example, type 6 is a 3 x 3 grid with a 2 x 2 block and five single cells; types other than
// these three give an empty table.
dvrArrangementTable fixedTable(int type) {
  switch (type) {
    case 6:
      return {3, 3, {{0, 0, 2}, {2, 0, 1}, {2, 1, 1}, {0, 2, 1}, {1, 2, 1}, {2, 2, 1}}};
    case 8:
      return {4, 4, {{0, 0, 3}, {3, 0, 1}, {3, 1, 1}, {3, 2, 1}, {0, 3, 1}, {1, 3, 1}, {2, 3, 1},
                     {3, 3, 1}}};
    case 13:
      return {4, 4, {{0, 0, 2}, {2, 0, 1}, {3, 0, 1}, {2, 1, 1}, {3, 1, 1}, {0, 2, 1}, {1, 2, 1},
                     {0, 3, 1}, {1, 3, 1}, {2, 2, 1}, {3, 2, 1}, {2, 3, 1}, {3, 3, 1}}};
    default:
      return {};
  }
}

bool isFixed(int type) { return type == 6 || type == 8 || type == 13; }

}  // namespace

double dvrCellAspect(int videoStandard) { return videoStandard != 0 ? 4.0 / 3.0 : 1.6; }

// Tries every column count k from 1 to windows, with just enough rows r, and keeps the k whose
// cell width is largest after limiting it by both height (through the aspect) and width. Example:
// 5 windows on 1000 x 600, no borders, aspect 4/3. k = 2 gives 266, k = 3 gives min(400, 333) =
// 333 and k = 4 only 250, so 3 columns by 2 rows win with 1 spare cell and no block.
dvrArrangementTable dvrFitToView(int windows, const dvrArrangementScreen& s) {
  dvrArrangementTable table;
  if (windows <= 0 || s.aspect <= 0) return table;
  const double dw = s.displayWidth, ah = s.availableHeight;
  const double vb = s.verticalBorder, hb = s.horizontalBorder;
  int best = 0, bestColumns = 0, bestRows = 0, spareColumns = 0, spareRows = 0, spareCells = 0;
  for (int k = 1; k <= windows; ++k) {
    const int r = (windows + k - 1) / k;
    const double c = std::min((ah / r - vb) * s.aspect, dw / k - hb);
    // best keeps only the whole part of the width, so a later count wins whenever its width
    // exceeds that whole number.
    if (!(c > best)) continue;
    best = static_cast<int>(c);
    bestColumns = k;
    bestRows = r;
    // These count how many more columns and rows of the chosen cell size still fit the screen;
    // spareCells counts every unused place of the grown grid.
    spareColumns = std::max(0, static_cast<int>(dw / (c + hb) - k));
    spareRows = std::max(0, static_cast<int>(ah / (c / s.aspect + vb) - r));
    spareCells = (r + spareRows) * k + spareColumns * r - windows;
  }
  if (bestColumns == 0) return table;  // no cell fits at all
  const int gridColumns = bestColumns + spareColumns, gridRows = bestRows + spareRows;
  // The block never reaches past the grid: a single column or row of spare
  // cells would otherwise give the first window a block wider or taller
  // than the screen.
  const int block = spareCells >= 3
                        ? std::min({static_cast<int>(std::floor(std::sqrt(spareCells + 1.0))),
                                    gridColumns, gridRows})
                        : 1;
  table.columns = bestColumns;
  table.rows = bestRows;
  // Fills places row by row until there is one cell per window. The origin takes the block and the
  // other places inside the block are skipped, while columns and rows keep the chosen count.
  for (int y = 0; y < gridRows && static_cast<int>(table.cells.size()) < windows; ++y) {
    for (int x = 0; x < gridColumns && static_cast<int>(table.cells.size()) < windows; ++x) {
      if (x == 0 && y == 0)
        table.cells.push_back({0, 0, block});
      else if (x >= block || y >= block)
        table.cells.push_back({x, y, 1});
    }
  }
  return table;
}

// Fixed types take precedence over count, and a count of 0 or less falls to fit to view. Example:
// count 3 gives 9 one-place cells, (0,0) through (2,2) in row order.
dvrArrangementTable dvrArrangementFor(int type, int count, int windows,
                                      const dvrArrangementScreen& screen) {
  if (isFixed(type)) return fixedTable(type);
  if (count <= 0) return dvrFitToView(windows, screen);
  dvrArrangementTable table{count, count, {}};
  table.cells.reserve(static_cast<std::size_t>(count) * count);
  for (int y = 0; y < count; ++y)
    for (int x = 0; x < count; ++x) table.cells.push_back({x, y, 1});
  return table;
}

// The smaller of the height-limited and width-limited widths sets the cell, and its height follows
// from the aspect. Example: a 3 x 2 table on 1000 x 600 with no borders and aspect 4/3 gives
// min(400, 333) = 333 wide and 249 high.
dvrCellSize dvrCellSizeFor(const dvrArrangementTable& table, const dvrArrangementScreen& s) {
  if (table.columns <= 0 || table.rows <= 0 || s.aspect <= 0) return {};
  const double byHeight =
      (static_cast<double>(s.availableHeight) / table.rows - s.verticalBorder) * s.aspect;
  const double byWidth = static_cast<double>(s.displayWidth) / table.columns - s.horizontalBorder;
  const int width = std::min(static_cast<int>(byHeight), static_cast<int>(byWidth));
  const int height = static_cast<int>(width / s.aspect);
  if (width < 20 || height < 30) return {};
  return {width, height};
}

// Walks the cells in table order and gives each the next window index. A block of size s spans s
// cells plus the s - 1 borders between them. Example: start 3 with 5 windows assigns 3, 4, 0, 1,
// 2, and an out-of-range start becomes 0. Cells beyond the window count stay empty.
std::vector<dvrWindowPlacement> dvrPlaceWindows(const dvrArrangementTable& table,
                                                const dvrArrangementScreen& s, int windows,
                                                int start, int top) {
  std::vector<dvrWindowPlacement> placements;
  const dvrCellSize cell = dvrCellSizeFor(table, s);
  if (windows <= 0 || cell.width == 0) return placements;
  int index = start >= 0 && start < windows ? start : 0;
  for (const dvrArrangementCell& c : table.cells) {
    if (static_cast<int>(placements.size()) >= windows) break;
    const int width = cell.width * c.size + (c.size - 1) * s.horizontalBorder;
    const int height = cell.height * c.size + (c.size - 1) * s.verticalBorder;
    placements.push_back({index, c.x * (width + s.horizontalBorder),
                          top + c.y * (height + s.verticalBorder), width, height});
    index = (index + 1) % windows;
  }
  return placements;
}

int dvrArrangementAdvance(int type, int count) {
  if (isFixed(type)) return static_cast<int>(fixedTable(type).cells.size());
  return count > 0 ? count * count : 0;
}
