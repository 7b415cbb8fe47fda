// Layout files: what is written, and what a damaged file still gives.
#include "ui/layout_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

// A temporary file holding the text, rewound for reading.
struct TextFile {
  explicit TextFile(const std::string& text) : file(std::tmpfile()) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
  }
  ~TextFile() { std::fclose(file); }
  std::FILE* file;
};

std::string written(const dvrLayout& layout) {
  std::FILE* file = std::tmpfile();
  EXPECT_TRUE(dvrWriteLayout(file, layout));
  std::rewind(file);
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

TEST(LayoutFile, WritesTheCountAndALinePerNamedWindowAndReadsThemBack) {
  dvrLayout layout;
  layout.count = 3;  // one of the three windows showed no camera
  layout.lines = {{"Gate", 0, 86, 352, 300, dvrLAYOUT_SHOWN}, {"Yard", 360, 86, 200, 150, dvrLAYOUT_HIDDEN}};
  const std::string text = written(layout);
  EXPECT_EQ(text, "3\nGate 0 86 352 300 0\nYard 360 86 200 150 2\n");
  TextFile file(text);
  const std::optional<dvrLayout> back = dvrReadLayout(file.file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->count, 3);
  EXPECT_EQ(back->lines, layout.lines);
}

TEST(LayoutFile, ACountOutsideOneTo256ChangesNothing) {
  for (const char* text : {"", "0\nGate 0 0 1 1 0\n", "257\n", "-1\n", "abc\n", "\n3\n"}) {
    TextFile file(text);
    EXPECT_FALSE(dvrReadLayout(file.file)) << "'" << text << "'";
  }
  TextFile most("256\n");
  EXPECT_TRUE(dvrReadLayout(most.file));
}

TEST(LayoutFile, ADamagedFileLoadsWhatItCan) {
  // The count says 3 but two lines follow; a line with too few fields is
  // skipped; lines past the count are not read.
  TextFile shortFile("3\nGate 1 2 3 4 0\nYard 5 6 7 8 1\n");
  EXPECT_EQ(dvrReadLayout(shortFile.file)->lines.size(), 2u);

  TextFile damaged("3\nGate 1 2 3 4 0\nYard 5 six 7 8 1\nDrive 9 10 11 12 2\nLate 0 0 0 0 0\n");
  const auto layout = dvrReadLayout(damaged.file);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->lines.size(), 2u);
  EXPECT_EQ(layout->lines[0].name, "Gate");
  EXPECT_EQ(layout->lines[1].name, "Drive");

  // A line far longer than any buffer is skipped as a whole; the next line
  // still loads.
  const std::string longName(5000, 'x');
  TextFile overlong("2\n" + longName + " 1 2 3 4 0\nGate 1 2 3 4 0\n");
  const auto cut = dvrReadLayout(overlong.file);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->lines.size(), 1u);
  EXPECT_EQ(cut->lines[0].name, "Gate");
}

TEST(LayoutFile, NamesGetTheLayoutExtensionOnce) {
  EXPECT_EQ(dvrLayoutFileName("view1"), "view1.layout");
  EXPECT_EQ(dvrLayoutFileName("view1.layout"), "view1.layout");
  EXPECT_EQ(dvrLayoutFileName("_lastlive"), "_lastlive.layout");
}

}  // namespace
