/*
 * Waits for the X display by trying to open it every 200 ms, up to 50 times, and wraps the
 * connection that answered in a move-only hold that closes it on release, on destruction, or when
 * another hold is assigned over it.
 */
#include "app/display_wait.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

dvrDisplayHold::dvrDisplayHold(_XDisplay* display) : display_(display) {}

dvrDisplayHold::~dvrDisplayHold() { release(); }

dvrDisplayHold::dvrDisplayHold(dvrDisplayHold&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)) {}

dvrDisplayHold& dvrDisplayHold::operator=(dvrDisplayHold&& other) noexcept {
  if (this != &other) {
    release();
    display_ = std::exchange(other.display_, nullptr);
  }
  return *this;
}

void dvrDisplayHold::release() {
  // The member is nulled before closing, so a second release or the destructor does nothing.
  if (display_) XCloseDisplay(std::exchange(display_, nullptr));
}

dvrDisplayHold dvrWaitForXDisplay() {
  const char* name = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // No DISPLAY, an empty one, or any non-empty WAYLAND_DISPLAY gives an empty hold without trying.
  if (!name || !*name || (wayland && *wayland)) return {};
  constexpr int kTries = 50;  // 200 ms apart
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (Display* display = XOpenDisplay(nullptr)) return dvrDisplayHold(display);
    if (attempt == 0) std::fprintf(stderr, "Waiting for the display %s...\n", name);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return {};
}
