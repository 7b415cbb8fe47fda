// The bitmap font of the OpenGL camera panels: a 256 x 256 RGBA texture of
// 16 x 16 cells of 16 x 16 pixels, one glyph per cell, a width per cell and a
// map from byte value (Latin-1) to cell, made from the picture "/tahoma.png"
// of the images directory. The layout of a text (which cell goes where) is
// computed here; the panel draws the quads.
//
// Threads: main thread (built once per panel, read while drawing).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

class wxImage;

class dvrBitmapFont {
 public:
  static constexpr int kSize = 256;
  static constexpr int kCell = 16;
  static constexpr int kGlyphSize = 16, kSpacing = 2, kLineHeight = 12;

  // One glyph placed by layout(): its cell and its top left corner.
  struct Glyph {
    int cell;
    int x, y;
  };

  // The characters of the cells, in cell order, as Latin-1 bytes.
  static std::string_view glyphString();

  // Builds the texels, widths and map from a 256 x 256 picture: a texel is
  // opaque white where the pixel's blue value is 128 or more, else fully
  // transparent; a cell's width is the largest x mod 16 of its lit pixels.
  // A picture of another size leaves every texel transparent.
  void build(const wxImage& picture);

  // The cell of a byte: its first position in the glyph string, 0 when absent.
  int cellOf(std::uint8_t byte) const { return map_[byte]; }
  int width(int cell) const { return widths_[cell]; }
  const std::vector<std::uint8_t>& texels() const { return texels_; }

  // Places a UTF-8 text at (x, y): a newline returns to x and moves down 12;
  // a space advances 2 + 2; any other character (as Latin-1; others become
  // cell 0) takes its cell and advances 2 + the cell's width.
  std::vector<Glyph> layout(std::string_view utf8, int x, int y) const;

 private:
  std::vector<std::uint8_t> texels_ = std::vector<std::uint8_t>(kSize * kSize * 4, 0);
  std::array<int, kCell * kCell> widths_{};
  std::array<int, 256> map_{};
};
