#include "app/display_wait.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

void dvrWaitForXDisplay() {
  const char* name = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name || (wayland && *wayland)) return;
  constexpr int kTries = 50;  // 200 ms apart
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (Display* display = XOpenDisplay(nullptr)) {
      XCloseDisplay(display);
      return;
    }
    if (attempt == 0) std::fprintf(stderr, "Waiting for the display %s...\n", name);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}
