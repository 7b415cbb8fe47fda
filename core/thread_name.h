// Names the calling thread, so that `top -H`, a debugger and sanitizer
// reports say which of the recorder's threads is which ("store", "index",
// "watchdog", a camera's name for its capture thread).
//
// The system keeps at most 15 characters of a thread's name; a longer name
// is cut there rather than refused.
//
// Threads: call it from the thread being named, first thing in its function.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <string_view>

inline constexpr std::size_t dvrTHREAD_NAME_MAX = 15;

inline void dvrNameThisThread(std::string_view name) {
  char cut[dvrTHREAD_NAME_MAX + 1] = {};
  name.copy(cut, dvrTHREAD_NAME_MAX);
  pthread_setname_np(pthread_self(), cut);
}
