// The OpenGL panels' bitmap font: texels, glyph widths, the byte map and the
// placing of texts.
#include <gtest/gtest.h>
#include <wx/image.h>

#include <string>
#include <vector>

#include "ui/gl_font.h"

namespace {

// A black 256 x 256 picture with the given pixels set to (r, g, b).
struct Pixel {
  int x, y;
  unsigned char r, g, b;
};
wxImage picture(const std::vector<Pixel>& pixels) {
  wxImage image(256, 256, true);
  for (const Pixel& p : pixels) image.SetRGB(p.x, p.y, p.r, p.g, p.b);
  return image;
}

TEST(BitmapFont, GlyphStringIsTheCellOrder) {
  EXPECT_EQ(dvrBitmapFont::glyphString().size(), 122u);
  dvrBitmapFont font;
  font.build(picture({}));
  struct Case {
    const char* label;
    std::uint8_t byte;
    int cell;
  };
  const Case cases[] = {
      {"first", 'A', 0},          {"Ä", 0xC4, 26},       {"a starts the third row", 'a', 32},
      {"ä", 0xE4, 58},            {"digit", '7', 71},     {"«", 0xAB, 74},
      {"a blank is cell 28, its first place", ' ', 28},
      {"a repeated character maps to its first cell", '_', 91},
      {"¥ is the last", 0xA5, 121},
      {"Å is not in the string", 0xC5, 0},  {"nor is a tab", '\t', 0},
  };
  for (const Case& c : cases) EXPECT_EQ(font.cellOf(c.byte), c.cell) << c.label;
}

TEST(BitmapFont, TexelsAndWidthsComeFromTheBluePixels) {
  dvrBitmapFont font;
  // Cell 5 (column 5, row 0): a lit pixel at x mod 16 = 7 and one at 3; cell
  // 17 (column 1, row 1): a pixel with blue 127, not lit; cell 255: blue 128 at x mod 16 = 15.
  font.build(picture({{5 * 16 + 7, 4, 0, 0, 200}, {5 * 16 + 3, 9, 255, 255, 255}, {16 + 2, 16 + 2, 255, 255, 127},
                      {255, 255, 0, 0, 128}}));
  EXPECT_EQ(font.width(5), 7);
  EXPECT_EQ(font.width(17), 0);
  EXPECT_EQ(font.width(255), 15);
  EXPECT_EQ(font.width(0), 0);
  auto texel = [&](int x, int y) {
    const auto& t = font.texels();
    const std::size_t at = (static_cast<std::size_t>(y) * 256 + x) * 4;
    return std::vector<int>{t[at], t[at + 1], t[at + 2], t[at + 3]};
  };
  EXPECT_EQ(texel(5 * 16 + 7, 4), (std::vector<int>{255, 255, 255, 255})) << "lit: opaque white";
  EXPECT_EQ(texel(18, 18), (std::vector<int>{0, 0, 0, 0})) << "blue 127: transparent";
  EXPECT_EQ(texel(255, 255), (std::vector<int>{255, 255, 255, 255}));

  dvrBitmapFont wrongSize;
  wrongSize.build(wxImage(128, 128, true));
  EXPECT_EQ(wrongSize.width(5), 0);
  EXPECT_EQ(wrongSize.cellOf('B'), 1) << "the map does not depend on the picture";
}

TEST(BitmapFont, LayoutAdvancesByWidthAndSpacing) {
  dvrBitmapFont font;
  // Widths: A (cell 0) 9, B (cell 1) 5.
  font.build(picture({{9, 0, 0, 0, 255}, {16 + 5, 0, 0, 0, 255}}));
  using G = dvrBitmapFont::Glyph;
  auto placed = [&](const std::string& text) {
    std::vector<std::vector<int>> out;
    for (const G& g : font.layout(text, 10, 20)) out.push_back({g.cell, g.x, g.y});
    return out;
  };
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::vector<int>> glyphs;
  };
  const Case cases[] = {
      {"advance 2 + width", "AB", {{0, 10, 20}, {1, 21, 20}}},
      {"a space advances 4", "A B", {{0, 10, 20}, {1, 25, 20}}},
      {"a newline returns to x, 12 lower", "A\nB", {{0, 10, 20}, {1, 10, 32}}},
      {"Å (UTF-8) is drawn as the first glyph", "\xC3\x85", {{0, 10, 20}}},
      {"ä (UTF-8) takes its own cell", "\xC3\xA4", {{58, 10, 20}}},
  };
  for (const Case& c : cases) EXPECT_EQ(placed(c.text), c.glyphs) << c.label;
}

}  // namespace
