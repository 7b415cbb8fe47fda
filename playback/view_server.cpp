/*
 * Layers two behaviours on the local view: each successful growth of the minute list is queued as
 * a range for the connection thread to take, and each replay camera is set to close no window.
 * Construction starts the playback thread only after this object is complete, and destruction
 * stops it first.
 */
#include "playback/view_server.h"

#include "core/settings.h"
#include "pipeline/camera.h"

dvrView_server::dvrView_server() : dvrView_server(Environment{}) {}

dvrView_server::dvrView_server(Environment env) : dvrView_local(std::move(env), NoThread{}) { startThread(); }

dvrView_server::~dvrView_server() { stopThread(); }

bool dvrView_server::extendStart(std::int32_t time, dvrDB_sql* connection, dvrViewCache which) {
  // Read before the base call grows the list; e.g. start 1000 extended to 400 queues (400, 1000).
  const std::int32_t oldStart = bounds(which).first;
  const bool ok = dvrView_local::extendStart(time, connection, which);
  // Moving the start forward is a trim, not a growth.
  if (ok && which == dvrViewCache::minutes && time < oldStart) queue({time, oldStart});
  return ok;
}

bool dvrView_server::extendEnd(std::int32_t time, dvrDB_sql* connection, dvrViewCache which) {
  const std::int32_t oldEnd = bounds(which).second;
  const bool ok = dvrView_local::extendEnd(time, connection, which);
  if (ok && which == dvrViewCache::minutes && time > oldEnd) queue({oldEnd, time});
  return ok;
}

void dvrView_server::queue(Range range) {
  // A zero bound means the list had no bounds yet, so the first growth is never queued.
  if (range.first == 0 || range.second == 0) return;
  std::lock_guard<std::mutex> lock(pendingLock_);
  // Once 256 ranges wait, the oldest is dropped to make room.
  if (pending_.size() >= kMaxPending) pending_.pop_front();
  pending_.push_back(range);
}

std::optional<dvrView_server::Range> dvrView_server::takeRange() {
  std::lock_guard<std::mutex> lock(pendingLock_);
  if (pending_.empty()) return std::nullopt;
  Range range = pending_.front();
  pending_.pop_front();
  return range;
}

dvrCamera* dvrView_server::replayCamera(std::int32_t device, std::int32_t input) {
  dvrCamera* camera = dvrView_local::replayCamera(device, input);
  if (camera) camera->settings().setInt("noclosewindow", 1);
  return camera;
}
