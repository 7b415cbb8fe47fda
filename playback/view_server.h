// The served view: a local view of this recorder's recordings that a remote
// peer drives over one protocol connection (seek, speed, camera selection).
// Its replay cameras are what the connection re-compresses for the peer, and
// it remembers by which ranges its minute list has grown, so that the
// connection can tell the peer the recorded seconds of each new range once.
//
// Each successful growth of the minute list queues a range: (new start, old
// start) when the list grew backwards, (old end, new end) when it grew
// forwards. A range with a zero bound (a list that had no bounds yet) is not
// queued. At most kMaxPending ranges wait; beyond that the oldest is dropped
// (the peer then misses those seconds until its list is built again).
//
// Threads: the playback thread queues ranges (from its update); the owning
// connection thread takes them. The queue has its own lock, taken alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "playback/view.h"

class dvrView_server : public dvrView_local {
 public:
  static constexpr std::size_t kMaxPending = 256;
  using Range = std::pair<std::int32_t, std::int32_t>;  // seconds, both included

  dvrView_server();
  explicit dvrView_server(Environment env);
  ~dvrView_server() override;

  bool extendStart(std::int32_t time, dvrDB_sql* connection, dvrViewCache which) override;
  bool extendEnd(std::int32_t time, dvrDB_sql* connection, dvrViewCache which) override;
  // The local view's replay camera, which closes no window when it goes:
  // it belongs to no window, and it goes on the connection's thread.
  dvrCamera* replayCamera(std::int32_t device, std::int32_t input) override;

  // The oldest queued range, taken out of the queue; none when it is empty.
  std::optional<Range> takeRange();

 private:
  void queue(Range range);

  std::mutex pendingLock_;
  std::deque<Range> pending_;  // guarded by pendingLock_
};
