// The grids that a camera parent window arranges its camera windows in.
//
// An arrangement is a table of cells in grid units: a header (cells,
// columns, rows) and per cell its top-left place and its size s (it covers
// s x s places). Windows fill the cells in table order. The special tables
// 6, 8 and 13 put one large cell beside small ones; any other type gives a
// regular c x c grid; count 0 fits the windows to the screen.
//
// Pure computations: no toolkit window is touched here.
#pragma once

#include <vector>

struct dvrArrangementCell {
  int x = 0, y = 0, size = 1;
  friend bool operator==(const dvrArrangementCell&, const dvrArrangementCell&) = default;
};

struct dvrArrangementTable {
  int columns = 0, rows = 0;
  std::vector<dvrArrangementCell> cells;
};

// What the screen offers: the frame borders of a camera window (vertical
// border = top + left, horizontal = 2 x left), the display's usable width,
// the height available below the parent window, and the cell aspect.
struct dvrArrangementScreen {
  int verticalBorder = 0, horizontalBorder = 0;
  int displayWidth = 0, availableHeight = 0;
  double aspect = 4.0 / 3.0;
};

// The cell aspect of the video standard: 4:3 for PAL (non-zero), 1.6 for NTSC.
double dvrCellAspect(int videoStandard);

// The fixed table of type 6, 8 or 13; the c x c grid for another type with
// count c > 0; the fit-to-view table for `windows` windows when count is 0.
dvrArrangementTable dvrArrangementFor(int type, int count, int windows,
                                      const dvrArrangementScreen& screen);

// The fit-to-view table for n windows: the column count that gives the
// widest cells, and the first cell grown into a b x b block where the screen
// has room to spare.
dvrArrangementTable dvrFitToView(int windows, const dvrArrangementScreen& screen);

// The client size of a one-place cell, or 0 x 0 when it would be smaller
// than 20 x 30 (the windows then stay where they are).
struct dvrCellSize {
  int width = 0, height = 0;
};
dvrCellSize dvrCellSizeFor(const dvrArrangementTable& table, const dvrArrangementScreen& screen);

// Where one window goes: its client size and its frame's screen position.
struct dvrWindowPlacement {
  int window = 0;  // index into the parent's list
  int x = 0, y = 0, clientWidth = 0, clientHeight = 0;
};

// The placements of an arrangement starting at window `start` (wrapping
// round), at most one window per cell and each window once; `top` is the
// bottom edge of the parent frame. Empty when the cells would be too small.
std::vector<dvrWindowPlacement> dvrPlaceWindows(const dvrArrangementTable& table,
                                                const dvrArrangementScreen& screen, int windows,
                                                int start, int top);

// How far the start advances when the same arrangement is asked for again:
// the number of windows one arrangement shows (c x c, or the special
// table's cells); 0 for fit to view, which shows every window.
int dvrArrangementAdvance(int type, int count);
