/*
 * Reads and writes small text files that hold numbers or lines. readNumber parses a leading signed
 * integer with raw system calls, and clampNumber and readInt bound that result. CachedNumber keeps
 * the last result under a mutex, together with the time its read began. writeText writes to a
 * temporary file with a unique number and renames it over the target, while appendText writes in
 * place; both first create the parent folder through makeDirectory. hexLine formats bytes as one
 * log line.
 */
#include "platform/cat3di/sim_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace cat3disim {
namespace {

struct FileCloser {
  // Lets unique_ptr close the stream on every early return in writeText and appendText.
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool makeParent(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, which needs no folder and counts as success.
  return parent.empty() || makeDirectory(parent.string());
}

}  // namespace

// Straight through the system calls into a buffer on the stack: some of
// these files are read with the pictures, where stdio would allocate a buffer
// per open.
std::optional<long long> readNumber(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[64];
  ssize_t got;
  do {
    // Only one read is made, so anything past the first 64 bytes is ignored; EINTR is retried, and
    // any other error leaves got negative.
    got = ::read(fd, text, sizeof text);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  // A failed read or an empty file gives length 0, which ends at the digits check with nullopt.
  const std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
  std::size_t at = 0;
  while (at < length && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < length && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  // For example, "  -42\n" skips two blanks, takes the minus sign, builds 4 and then 42, and
  // returns -42.
  long long value = 0;
  std::size_t digits = 0;
  for (; at < length && std::isdigit(static_cast<unsigned char>(text[at])); ++at, ++digits) {
    // The check comes before the multiply, so the value stays below about 10^13 and cannot
    // overflow.
    if (value > 1000000000000LL) return std::nullopt;  // far beyond any count the boards use
    value = value * 10 + (text[at] - '0');
  }
  if (digits == 0) return std::nullopt;
  return negative ? -value : value;
}

// The fallback is returned as given, without clamping; 300 with low 0 and high 255 gives 255.
int clampNumber(std::optional<long long> value, int fallback, int low, int high) {
  if (!value) return fallback;
  if (*value < low) return low;
  if (*value > high) return high;
  return static_cast<int>(*value);
}

int readInt(const std::string& path, int fallback, int low, int high) {
  return clampNumber(readNumber(path), fallback, low, high);
}

std::optional<long long> CachedNumber::get() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A cached nullopt is also served while it is fresh, so a missing file is not looked at again
    // until maxAge has passed.
    if (read_ && Clock::now() - readAt_ < maxAge_) return value_;
  }
  // The lock is released before the file is read, so two callers that both find the value stale
  // may both read it.
  return refresh();
}

std::optional<long long> CachedNumber::refresh() {
  const Clock::time_point began = Clock::now();
  const std::optional<long long> value = readNumber(path_);
  std::lock_guard<std::mutex> lock(mutex_);
  // The result is kept only if its read began no earlier than the stored one's, but the caller
  // still gets the value it read.
  if (!read_ || began >= readAt_) {
    read_ = true;
    readAt_ = began;
    value_ = value;
  }
  return value;
}

bool writeText(const std::string& path, const std::string& text) {
  static std::atomic<unsigned long> counter{0};
  if (!makeParent(path)) return false;
  // The process-wide atomic counter keeps concurrent temporaries of one path apart, for example
  // "a.txt.tmp0" and "a.txt.tmp1".
  const std::string temporary = path + ".tmp" + std::to_string(counter.fetch_add(1));
  {
    File file(std::fopen(temporary.c_str(), "wb"));
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // fclose is checked too, because buffered data may only fail when it is flushed; release()
    // stops the unique_ptr from closing the stream a second time.
    if (std::fclose(file.release()) != 0 || !written) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  std::error_code error;
  // The temporary is in the same folder, so rename replaces the target in one step.
  std::filesystem::rename(temporary, path, error);
  if (error) std::remove(temporary.c_str());
  return !error;
}

bool appendText(const std::string& path, const std::string& text) {
  if (!makeParent(path)) return false;
  File file(std::fopen(path.c_str(), "ab"));
  // A close error after the write goes unnoticed here.
  return file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
}

bool makeDirectory(const std::string& path) {
  std::error_code error;
  // Folders that already exist are not an error.
  std::filesystem::create_directories(path, error);
  return !error;
}

std::string hexLine(const unsigned char* bytes, std::size_t count) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line;
  // Each byte takes two digits and one separator, and the last separator's slot holds the line
  // feed; a count of 0 gives "\n".
  line.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) line += ' ';
    // For 0xA0, the high nibble 10 gives 'A' and the low nibble 0 gives '0'.
    line += kHex[bytes[i] >> 4];
    line += kHex[bytes[i] & 0x0F];
  }
  line += '\n';
  return line;
}

}  // namespace cat3disim
