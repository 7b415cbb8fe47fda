// The console text: what the console window shows. Every log line is
// appended to it; the window shows the part added since it last looked.
//
// Only the newest dvrCONSOLE_TEXT_LIMIT characters are kept, so a recorder
// that runs for months does not grow without bound: past the limit, the
// oldest characters go until dvrCONSOLE_TEXT_KEPT are left. Positions count
// every character ever appended, so a reader never sees a piece twice. The
// console window holds its own copy within the same bounds.
//
// Threads: any thread appends; readers are on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t dvrCONSOLE_TEXT_LIMIT = 256 * 1024;
inline constexpr std::size_t dvrCONSOLE_TEXT_KEPT = dvrCONSOLE_TEXT_LIMIT / 2;

void dvrConsoleTextAppend(std::string_view text);
// Empties the text and restarts the positions at 0 (start-up).
void dvrConsoleTextClear();
// The characters appended after position `from` that are still kept; stores
// the position after them (the total appended so far) in *next.
std::string dvrConsoleTextSince(std::uint64_t from, std::uint64_t* next);
std::uint64_t dvrConsoleTextLength();
