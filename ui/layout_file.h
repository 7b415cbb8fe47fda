// Layout files: the arrangement of a camera parent window's camera windows,
// saved under a name in the layout folder as "<name>.layout".
//
// Text, one record per line: the number of camera windows the parent had,
// then per window that shows a nameable camera "name x y width height state"
// (the frame's outer position and size on the screen; state 0 shown, 1
// maximised, 2 hidden). Names hold no blanks.
//
// Reading is bounded: a line longer than kMaxLayoutName characters is
// damaged, and a damaged line is skipped while the others still load.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

inline constexpr int kMaxLayoutCount = 256;
inline constexpr int kMaxLayoutName = 255;

enum dvrLayoutState { dvrLAYOUT_SHOWN = 0, dvrLAYOUT_MAXIMISED = 1, dvrLAYOUT_HIDDEN = 2 };

struct dvrLayoutLine {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0, state = dvrLAYOUT_SHOWN;
  friend bool operator==(const dvrLayoutLine&, const dvrLayoutLine&) = default;
};

struct dvrLayout {
  int count = 0;  // windows of the parent when saved, 1..256
  std::vector<dvrLayoutLine> lines;
};

// Writes a layout; answers whether every byte reached the file.
bool dvrWriteLayout(std::FILE* file, const dvrLayout& layout);

// Reads a layout: nothing when the first line is not a count of 1 to 256.
// At most `count` lines follow; a line that does not parse is skipped (it
// still counts as one of the `count`).
std::optional<dvrLayout> dvrReadLayout(std::FILE* file);

// The file name of a layout: "<name>.layout" unless the name already holds ".layout".
std::string dvrLayoutFileName(const std::string& name);
