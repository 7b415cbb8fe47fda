#include "core/ids.h"

#include <atomic>

namespace {

// The default source counts up and never reuses a number.
std::atomic<int> next{1};
int countUp() { return next.fetch_add(1, std::memory_order_relaxed); }
void forget(int) {}

dvrIdSource& installed() {
  static dvrIdSource source{countUp, forget};
  return source;
}

}  // namespace

int dvrReserveId() { return installed().reserve(); }

void dvrReleaseId(int id) { installed().release(id); }

void dvrSetIdSource(dvrIdSource source) {
  if (source.reserve && source.release) installed() = source;
  else installed() = dvrIdSource{countUp, forget};
}
