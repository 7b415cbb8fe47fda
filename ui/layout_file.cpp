#include "ui/layout_file.h"

#include <cstring>

namespace {

// One line without its line end. A line longer than the buffer is read to
// its end and comes back empty (it is damaged: nothing of it is used). False
// at the end of the file.
bool readLine(std::FILE* file, char (&buffer)[kMaxLayoutName + 1]) {
  if (!std::fgets(buffer, sizeof buffer, file)) return false;
  const std::size_t end = std::strcspn(buffer, "\r\n");
  if (buffer[end] == '\0' && end + 1 == sizeof buffer) {
    // No line end within the buffer: skip the rest of the line.
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
    buffer[0] = '\0';
    return true;
  }
  buffer[end] = '\0';
  return true;
}

}  // namespace

bool dvrWriteLayout(std::FILE* file, const dvrLayout& layout) {
  bool ok = std::fprintf(file, "%d\n", layout.count) > 0;
  for (const dvrLayoutLine& l : layout.lines)
    ok = std::fprintf(file, "%s %d %d %d %d %d\n", l.name.c_str(), l.x, l.y, l.width, l.height,
                      l.state) > 0 &&
         ok;
  return ok && std::fflush(file) == 0 && !std::ferror(file);
}

std::optional<dvrLayout> dvrReadLayout(std::FILE* file) {
  char buffer[kMaxLayoutName + 1];
  if (!readLine(file, buffer)) return std::nullopt;
  // A count of 1 to 256, written as a plain number.
  unsigned count = 0;
  if (std::sscanf(buffer, "%u", &count) != 1 || count < 1 || count > kMaxLayoutCount)
    return std::nullopt;
  dvrLayout layout;
  layout.count = static_cast<int>(count);
  for (unsigned n = 0; n < count && readLine(file, buffer); ++n) {
    char name[kMaxLayoutName + 1];
    dvrLayoutLine line;
    if (std::sscanf(buffer, "%255s %d %d %d %d %d", name, &line.x, &line.y, &line.width,
                    &line.height, &line.state) != 6)
      continue;
    line.name = name;
    layout.lines.push_back(std::move(line));
  }
  return layout;
}

std::string dvrLayoutFileName(const std::string& name) {
  return name.find(".layout") == std::string::npos ? name + ".layout" : name;
}
