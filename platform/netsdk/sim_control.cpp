/*
 * Reads and writes the small text files of the simulated camera library's control folder. A root
 * string, guarded by its own mutex, names the folder. The readers open a file afresh on every
 * call. When a file cannot be read or does not parse, they return nullopt, false or the caller's
 * fallback, so a missing file never fails a caller. appendLine creates the parent folder and adds
 * one line per call.
 */
#include "platform/netsdk/sim_control.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

namespace netsdksim {
namespace {

// Used until setControlRoot names another root, and again after it is given null or empty.
constexpr const char* kDefaultRoot = "sim";
constexpr unsigned kMinSide = 16;
constexpr unsigned kMaxSide = 4096;

std::mutex& rootMutex() {
  static std::mutex mutex;
  return mutex;
}

// A function-local static, so the root exists on first use whatever order files are initialised
// in.
std::string& root() {
  static std::string value = kDefaultRoot;
  return value;
}

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Strips leading and trailing whitespace, so an all-blank line becomes empty. isspace counts '\r',
// so a line ending in CR LF loses it here.
std::string trimmed(const std::string& text) {
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && isBlank(text[first])) ++first;
  while (end > first && isBlank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads an unsigned decimal number at `at`, moving past it; nullopt when no
// digit is there. Values beyond any size or rate the files hold saturate.
std::optional<long long> number(const std::string& text, std::size_t& at) {
  const std::size_t start = at;
  long long value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    // Once the value reaches 1000000000, further digits are consumed but not added, so
    // "12345678901" reads as 1234567890 and the long long cannot overflow.
    if (value < 1000000000LL) value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at == start) return std::nullopt;
  return value;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string controlFolder() {
  std::lock_guard<std::mutex> lock(rootMutex());
  return root() + "/netsdk";
}

void setControlRoot(const char* directory) {
  std::lock_guard<std::mutex> lock(rootMutex());
  root() = directory && *directory ? directory : kDefaultRoot;
}

std::optional<std::vector<std::string>> readLines(const std::string& path) {
  const std::optional<std::string> text = readWhole(path);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    line = trimmed(line);
    // A '#' makes a comment only as the first character after trimming.
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

bool listed(const std::string& path, const std::string& name) {
  const std::optional<std::vector<std::string>> lines = readLines(path);
  // Matches a whole trimmed line exactly, case-sensitive; an unreadable file lists nothing.
  return lines && std::find(lines->begin(), lines->end(), name) != lines->end();
}

int readInt(const std::string& path, int fallback, int low, int high) {
  const std::optional<std::string> text = readWhole(path);
  if (!text) return fallback;
  std::size_t at = 0;
  while (at < text->size() && isBlank((*text)[at])) ++at;
  bool negative = false;
  // A lone sign with no digits gives fallback. "-5" with low 0 gives 0, and "42 fps" gives 42,
  // since text after the digits is ignored.
  if (at < text->size() && ((*text)[at] == '-' || (*text)[at] == '+')) negative = (*text)[at++] == '-';
  const std::optional<long long> value = number(*text, at);
  if (!value) return fallback;
  const long long signedValue = negative ? -*value : *value;
  return static_cast<int>(std::clamp<long long>(signedValue, low, high));
}

Size readSize(const std::string& path, Size fallback) {
  const std::optional<std::string> whole = readWhole(path);
  if (!whole) return fallback;
  const std::string text = trimmed(*whole);
  std::size_t at = 0;
  const std::optional<long long> width = number(text, at);
  // Needs width, 'x' or 'X', then height, with nothing after. " 641x481\n" reads 640x481, "8x8"
  // becomes 16x16 and "640x480x3" gives fallback.
  if (!width || at >= text.size() || (text[at] != 'x' && text[at] != 'X')) return fallback;
  ++at;
  const std::optional<long long> height = number(text, at);
  if (!height || at != text.size()) return fallback;
  const auto side = [](long long value) {
    return static_cast<unsigned>(std::clamp<long long>(value, kMinSide, kMaxSide));
  };
  // Clamping comes before & ~1u; both limits are even, so the rounded width stays in range.
  return {side(*width) & ~1u, side(*height)};
}

bool appendLine(const std::string& path, const std::string& line) {
  std::error_code error;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) return false;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "ab"));
  if (!file) return false;
  const std::string whole = line + "\n";
  // True only when the single fwrite takes every byte of the line and its line feed.
  return std::fwrite(whole.data(), 1, whole.size(), file.get()) == whole.size();
}

}  // namespace netsdksim
