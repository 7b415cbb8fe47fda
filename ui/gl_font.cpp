/*
 * Turns a 256 x 256 font picture into an RGBA texture, a width per cell and a byte-to-cell map,
 * then lays out UTF-8 text as cell positions for the panel to draw. Until build runs, every width
 * is 0 and every byte maps to cell 0. layout decodes each code point with nextCodePoint and places
 * one Glyph for each character that is neither a newline nor a space.
 */
#include "ui/gl_font.h"

#include <wx/image.h>

#include <algorithm>

namespace {

constexpr char kGlyphs[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ\304\326    abcdefghijklmnopqrstuvwxyz\344\366    0123456789\253\273    "
    "*+-/=.,;:\"'_?   !()<>[]{}%#&@^  \244\243$||\\`_\247\245";

// The next character of a UTF-8 text as a code point; malformed bytes stand for themselves.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t n) { return static_cast<std::uint8_t>(text[n]); };
  const std::uint8_t lead = byte(i);
  // The lead byte gives the number of continuation bytes: 0xC3 gives 1 and 0xE2 gives 2. A
  // sequence cut short by the end of the text returns the lead byte alone.
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (extra == 0 || i + extra >= text.size()) {
    ++i;
    return lead;
  }
  // The mask keeps only the lead byte's payload bits. For the bytes C3 A4 that is 0xC3 & 0x1F = 3,
  // and 3 << 6 | 0x24 = 0xE4.
  char32_t code = lead & (0x3F >> extra);
  for (int n = 1; n <= extra; ++n) {
    if ((byte(i + n) & 0xC0) != 0x80) {
      ++i;
      return lead;
    }
    code = code << 6 | (byte(i + n) & 0x3F);
  }
  i += extra + 1;
  return code;
}

}  // namespace

std::string_view dvrBitmapFont::glyphString() { return {kGlyphs, sizeof kGlyphs - 1}; }

void dvrBitmapFont::build(const wxImage& picture) {
  std::fill(texels_.begin(), texels_.end(), 0);
  widths_.fill(0);
  const std::string_view glyphs = glyphString();
  for (int b = 0; b < 256; ++b) {
    const std::size_t at = glyphs.find(static_cast<char>(b));
    map_[b] = at == std::string_view::npos ? 0 : static_cast<int>(at);
  }
  if (!picture.IsOk() || picture.GetWidth() != kSize || picture.GetHeight() != kSize) return;
  const unsigned char* rgb = picture.GetData();
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // wxImage data is 3 bytes per pixel, and only the blue byte decides whether the texel is
      // lit.
      if (rgb[(y * kSize + x) * 3 + 2] < 128) continue;
      std::fill_n(texels_.begin() + (y * kSize + x) * 4, 4, std::uint8_t{255});
      // The cell is row y/16 times 16 plus column x/16. For example, a lit pixel at (37, 20) is in
      // cell 18 and makes its width at least 5.
      int& w = widths_[(y / kCell) * kCell + x / kCell];
      w = std::max(w, x % kCell);
    }
}

std::vector<dvrBitmapFont::Glyph> dvrBitmapFont::layout(std::string_view utf8, int x, int y) const {
  std::vector<Glyph> glyphs;
  int cx = x, cy = y;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t code = nextCodePoint(utf8, i);
    if (code == '\n') {
      cx = x;
      cy += kLineHeight;
    } else if (code == ' ') {
      cx += kSpacing + 2;
    } else {
      // Code points above 255 have no cell of their own and are drawn with cell 0.
      const int cell = code < 256 ? cellOf(static_cast<std::uint8_t>(code)) : 0;
      glyphs.push_back({cell, cx, cy});
      cx += kSpacing + widths_[cell];
    }
  }
  return glyphs;
}
