// The grids of the camera parent windows, computed without windows.
#include "ui/arrangement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A 1024-pixel-wide screen with 600 pixels below the parent, frames without borders.
dvrArrangementScreen plainScreen() {
  dvrArrangementScreen s;
  s.displayWidth = 1024;
  s.availableHeight = 600;
  s.aspect = 4.0 / 3.0;
  return s;
}

std::vector<int> windowsPlaced(const std::vector<dvrWindowPlacement>& placements) {
  std::vector<int> out;
  for (const dvrWindowPlacement& p : placements) out.push_back(p.window);
  return out;
}

TEST(Arrangement, GridsPlaceAsManyWindowsAsTheyHaveCellsFromTheStart) {
  const dvrArrangementScreen screen = plainScreen();
  struct Case {
    const char* what;
    int type, count, windows, start;
    std::vector<int> placed;
  };
  const Case cases[] = {
      {"Four with three windows leaves a cell empty", 0, 2, 3, 0, {0, 1, 2}},
      {"One shows the first window only", 0, 1, 3, 0, {0}},
      {"Nine from window 7 of 10 wraps round", 0, 3, 10, 7, {7, 8, 9, 0, 1, 2, 3, 4, 5}},
      {"Six with ten windows", 6, 3, 10, 0, {0, 1, 2, 3, 4, 5}},
      {"Eight with two windows", 8, 4, 2, 0, {0, 1}},
      {"Thirteen with thirteen", 13, 4, 13, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"A start past the windows begins at the first", 0, 2, 3, 5, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const dvrArrangementTable table = dvrArrangementFor(c.type, c.count, c.windows, screen);
    EXPECT_EQ(windowsPlaced(dvrPlaceWindows(table, screen, c.windows, c.start, 86)), c.placed) << c.what;
  }
}

TEST(Arrangement, CellsAreSizedByTheScarcerDimensionAndPlacedBelowTheParent) {
  dvrArrangementScreen screen = plainScreen();
  screen.verticalBorder = 30;  // a caption of 26 and edges of 4
  screen.horizontalBorder = 8;
  // Four: width limit 1024/2 - 8 = 504, height limit (600/2 - 30) * 4/3 = 360.
  const dvrArrangementTable four = dvrArrangementFor(0, 2, 4, screen);
  const dvrCellSize cell = dvrCellSizeFor(four, screen);
  EXPECT_EQ(cell.width, 360);
  EXPECT_EQ(cell.height, 270);
  const auto placed = dvrPlaceWindows(four, screen, 4, 0, 86);
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[1].x, 360 + 8);
  EXPECT_EQ(placed[1].y, 86);
  EXPECT_EQ(placed[2].x, 0);
  EXPECT_EQ(placed[2].y, 86 + 270 + 30);
  EXPECT_EQ(placed[3].clientWidth, 360);

  // Six: the first window covers two by two cells with the border between them.
  const dvrArrangementTable six = dvrArrangementFor(6, 3, 6, screen);
  EXPECT_EQ(six.cells.front(), (dvrArrangementCell{0, 0, 2}));
  const dvrCellSize small = dvrCellSizeFor(six, screen);
  const auto sixPlaced = dvrPlaceWindows(six, screen, 6, 0, 86);
  EXPECT_EQ(sixPlaced[0].clientWidth, small.width * 2 + 8);
  EXPECT_EQ(sixPlaced[0].clientHeight, small.height * 2 + 30);
  EXPECT_EQ(sixPlaced[1].x, 2 * (small.width + 8));
  EXPECT_EQ(sixPlaced[5].y, 86 + 2 * (small.height + 30));

  // NTSC cells are 1.6 wide for 1 high.
  EXPECT_DOUBLE_EQ(dvrCellAspect(0), 1.6);
  EXPECT_DOUBLE_EQ(dvrCellAspect(1), 4.0 / 3.0);
}

TEST(Arrangement, FitToViewGrowsTheFirstWindowWhereTheScreenHasRoom) {
  dvrArrangementScreen screen = plainScreen();
  // One window: its width is the smaller of the height limit and the width limit.
  dvrArrangementTable one = dvrFitToView(1, screen);
  EXPECT_EQ(one.columns, 1);
  EXPECT_EQ(one.rows, 1);
  ASSERT_EQ(one.cells.size(), 1u);
  EXPECT_EQ(dvrCellSizeFor(one, screen).width, 800);  // 600 * 4/3 < 1024

  // Two windows on a wide, low screen: side by side, no block.
  screen.availableHeight = 300;
  const dvrArrangementTable two = dvrFitToView(2, screen);
  EXPECT_EQ(two.columns, 2);
  EXPECT_EQ(two.rows, 1);
  EXPECT_EQ(two.cells, (std::vector<dvrArrangementCell>{{0, 0, 1}, {1, 0, 1}}));

  // Three windows on a screen with room for a third column: the first is a
  // 2 x 2 block and the others sit in the spare column beside it.
  screen = plainScreen();
  screen.displayWidth = 600;
  screen.availableHeight = 300;
  const dvrArrangementTable three = dvrFitToView(3, screen);
  EXPECT_EQ(three.cells, (std::vector<dvrArrangementCell>{{0, 0, 2}, {2, 0, 1}, {2, 1, 1}}));
  const auto placed = dvrPlaceWindows(three, screen, 3, 0, 0);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].clientWidth, 400);
  EXPECT_EQ(placed[0].clientHeight, 300);
  EXPECT_EQ(placed[2].x + placed[2].clientWidth, 600);
  EXPECT_EQ(placed[2].y + placed[2].clientHeight, 300);

  // Five windows on a narrow, tall screen: one column with spare rows. The
  // spare cells would ask for a 2 x 2 block, which a single column cannot
  // hold: the first window stays within the screen's width.
  screen.displayWidth = 400;
  screen.availableHeight = 3000;
  const dvrArrangementTable column = dvrFitToView(5, screen);
  EXPECT_EQ(column.columns, 1);
  EXPECT_EQ(column.cells.front().size, 1);
  for (const dvrWindowPlacement& p : dvrPlaceWindows(column, screen, 5, 0, 0))
    EXPECT_LE(p.x + p.clientWidth, 400) << "window " << p.window;
}

TEST(Arrangement, TooSmallCellsLeaveTheWindowsWhereTheyAre) {
  dvrArrangementScreen screen = plainScreen();
  screen.availableHeight = 100;  // 36 grid rows of 16 would be under 30 pixels high
  EXPECT_TRUE(dvrPlaceWindows(dvrArrangementFor(0, 6, 36, screen), screen, 36, 0, 86).empty());
  screen.availableHeight = 0;
  EXPECT_TRUE(dvrPlaceWindows(dvrFitToView(4, screen), screen, 4, 0, 86).empty());
  EXPECT_TRUE(dvrPlaceWindows(dvrArrangementFor(0, 2, 0, plainScreen()), plainScreen(), 0, 0, 86).empty());
}

TEST(Arrangement, PressingTheSameGridAgainAdvancesByTheWindowsItShows) {
  EXPECT_EQ(dvrArrangementAdvance(0, 2), 4);
  EXPECT_EQ(dvrArrangementAdvance(0, 4), 16);
  EXPECT_EQ(dvrArrangementAdvance(6, 3), 6);
  EXPECT_EQ(dvrArrangementAdvance(8, 4), 8);
  EXPECT_EQ(dvrArrangementAdvance(13, 4), 13);
  EXPECT_EQ(dvrArrangementAdvance(0, 0), 0);
}

}  // namespace
