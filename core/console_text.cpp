/*
 * Keeps the newest console characters in one mutex-guarded string, plus a count of every character
 * ever appended, so positions stay absolute across trims.
 */
#include "core/console_text.h"

#include <mutex>

namespace {

std::mutex g_lock;
std::string g_text;          // the newest characters; guarded by g_lock
std::uint64_t g_total = 0;   // characters ever appended; guarded by g_lock

}  // namespace

void dvrConsoleTextAppend(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_text += text;
  g_total += text.size();
  // Trims only past the limit, down to the kept size: 262,145 characters become 131,072, so the
  // erase runs about once per 128 KiB appended.
  if (g_text.size() > dvrCONSOLE_TEXT_LIMIT) g_text.erase(0, g_text.size() - dvrCONSOLE_TEXT_KEPT);
}

void dvrConsoleTextClear() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_text.clear();
  g_total = 0;
}

std::string dvrConsoleTextSince(std::uint64_t from, std::uint64_t* next) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (next) *next = g_total;
  std::uint64_t kept = g_text.size();
  // firstKept is the absolute position of g_text[0]; an older `from` is moved up to it, skipping
  // what was trimmed.
  std::uint64_t firstKept = g_total - kept;
  if (from >= g_total) return "";
  if (from < firstKept) from = firstKept;
  return g_text.substr(static_cast<std::size_t>(from - firstKept));
}

std::uint64_t dvrConsoleTextLength() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_total;
}
