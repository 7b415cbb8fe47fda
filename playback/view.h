// A view: one playback of recordings. It holds a playback position and a
// speed, a selection of cameras, and two caches filled from the recording
// index around the position: the frame cache (the index rows of about ±8 s
// around the position, as frame entries, in time order) and the minute list
// (the recorded seconds of up to ±12 h around it). It drives one replay
// camera per recorded camera, so that camera panels show recorded pictures
// as they show live ones. Its playback thread (view_thread.h) keeps the
// caches filled (update) and hands frames to the replay cameras (deliverFrames)
// 20 times a second.
//
// dvrView is the base of every view: position, speed, selection, caches and
// their maintenance, seeking helpers and the replay-camera list. The local
// view dvrView_local plays this recorder's own recordings: it fills the
// caches with index queries and reads frames from the page files.
//
// Observers are told 64 (dvrNOTIFY_VIEW_CACHE) after every trim or extension
// of a cache and 128 (dvrNOTIFY_VIEW_POSITION) after a seek, on the thread
// that made the change, with none of the view's locks held.
//
// Threads:
// - the playback thread calls update and deliverFrames;
// - the owner's thread (the user interface's for the record viewer, a
//   server connection's for a served view) calls seek, advance, setSpeed,
//   setDragging, the selection operations, minutesInRange and dayList, and
//   reads the position, bounds and flags.
// Locks, outermost first: the seek lock (seeks one at a time), the updating
// lock (the updating flag, held across a cache reset so that seek never
// resets the caches while an update runs), the frame-cache lock, the
// minute-list lock (trims take both, in that order), then the selection lock
// and the replay-camera lock, each alone. Index queries run with no view
// lock held (they take the database's global lock); notifications are sent
// with none held.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/object.h"
#include "playback/frame_entry.h"
#include "storage/record.h"

class dvrCamera;
class dvrCamera_viewer;
class dvrDB_sql;
class dvrDB_sqlite;
class dvrPageReadCache;
class dvrViewThread;

// A camera in recordings: (device number, input).
using dvrCameraId = std::pair<std::int32_t, std::int32_t>;

struct dvrViewPosition {
  std::int32_t seconds = 0;  // since 1970 UTC
  std::uint16_t milliseconds = 0;  // 0..999
  friend auto operator<=>(const dvrViewPosition&, const dvrViewPosition&) = default;
};

// Which cache an operation works on.
enum class dvrViewCache : bool {
  frames = false,   // the frame cache and its bounds
  minutes = true,   // the minute list and its bounds
};

class dvrView : public dvrObserver, public dvrNotifier {
 public:
  // What a view takes from its surroundings; tests replace the clocks.
  struct Environment {
    // Seconds since 1970 UTC; default the system clock.
    std::function<std::int64_t()> now;
    // A millisecond clock for advance (any origin, wrapping at 2^32);
    // default a monotonic clock.
    std::function<std::uint32_t()> milliseconds;
    // The index the view's and its thread's connections open; default
    // dvrIndexDatabasePath().
    std::string databasePath;
    // The size of every page file (a range that runs past a page file's end
    // continues in the next one).
    std::uint32_t pageFileSize = dvrPAGE_FILE_SIZE;
    // Without a playback thread, tests call update and deliverFrames themselves.
    bool startThread = true;
  };

  static constexpr std::int32_t kLookAhead = 8;    // seconds cached in the playing direction
  static constexpr std::int32_t kLookBehind = 2;   // seconds cached against it
  static constexpr std::int32_t kHysteresis = 2;   // seconds a bound may lag before it moves
  static constexpr std::int32_t kLiveMargin = 10;  // the index is incomplete this close to now
  static constexpr std::int32_t kSeekMargin = 20;  // a seek lands no later than now minus this
  static constexpr std::int32_t kMinuteReach = 12 * 3600;  // the minute list's aim either side
  static constexpr std::int32_t kMinuteStep = 3600;        // its growth per update and end, at most
  static constexpr std::int32_t kMinuteMinStep = 60;       // and at least
  static constexpr std::int64_t kMinuteRowsPerStep = 200000;  // the rows a step aims at
  static constexpr std::int32_t kMinuteKeep = 24 * 3600;   // trimmed beyond this
  static constexpr std::int32_t kStartBeforeNow = 120;     // a new view's position

  dvrView();
  explicit dvrView(Environment env);
  // Stops and joins the playback thread, then frees the caches and the
  // replay cameras the view created.
  ~dvrView() override;
  dvrView(const dvrView&) = delete;
  dvrView& operator=(const dvrView&) = delete;

  // The observer notification of the object model (base behaviour).
  using dvrObserver::update;

  // Adds every camera of the camera container whose board is not a
  // remote-client board to the available cameras.
  virtual void collectCameras();
  // Grows a cache back to `time` (base: nothing, true).
  virtual bool extendStart(std::int32_t time, dvrDB_sql* connection, dvrViewCache which);
  // Grows a cache on to `time` (base: nothing, true).
  virtual bool extendEnd(std::int32_t time, dvrDB_sql* connection, dvrViewCache which);
  // Drops the entries before `time` and moves the start bound there; notifies 64.
  virtual void trimStart(std::int32_t time, dvrViewCache which);
  // Drops the entries after `time` (the frame cache holds [start, end), so
  // its entries at `time` go too; the minute list holds [start, end] and
  // keeps them) and moves the end bound there; a time before the start bound
  // empties the cache. Notifies 64.
  virtual void trimEnd(std::int32_t time, dvrViewCache which);
  // The replay camera of a recorded camera, created on first use (a
  // dvrCamera_viewer named after the container camera with that device and
  // input, or "device %d, channel %d"). Never null; lives as long as the view.
  virtual dvrCamera* replayCamera(std::int32_t device, std::int32_t input);
  // Cache maintenance around the position (the playback thread's step).
  virtual void update(dvrDB_sql* connection);
  // Appends the recorded seconds of the minute list within [from, to] to
  // minutes, and the times of the frame cache's entries within [from, to]
  // (each second once) to frameTimes; either may be null. Base: nothing, true.
  virtual bool minutesInRange(std::int32_t from, std::int32_t to, std::vector<std::int32_t>* minutes,
                              std::vector<std::int32_t>* frameTimes);
  // The days of a month (1..12) that hold recordings. Base: false.
  virtual bool dayList(int month, int year, std::vector<std::tm>& days);
  // Moves the position (base: refused, false).
  virtual bool seek(std::int32_t seconds, std::uint16_t milliseconds);
  // Moves the position by the time since the previous advance times the
  // speed (owner's thread, which calls it from its refresh).
  virtual void advance();
  virtual void setSpeed(std::int32_t speed);
  virtual void setDragging(bool on);
  // True while the minute list has no bounds yet.
  virtual bool minuteListEmpty();
  virtual void selectCamera(std::int32_t device, std::int32_t input);
  // Selects every container camera and every available camera but one.
  virtual void selectAllExcept(std::int32_t device, std::int32_t input);
  virtual void clearSelection();
  virtual void deselectCamera(std::int32_t device, std::int32_t input);
  // Whether the minute list reaches 12 h either side of the position (or,
  // after it, the present).
  virtual bool minuteListComplete();
  // Hands frames to the replay cameras (base: nothing).
  virtual void deliverFrames();

  // ---- reads, from any thread ----
  dvrViewPosition position() const;
  std::int32_t speed() const { return speed_.load(std::memory_order_relaxed); }
  // {start, end} of a cache; 0 where unset.
  std::pair<std::int32_t, std::int32_t> bounds(dvrViewCache which) const;
  // Copies of the caches.
  std::vector<dvrFrameEntry> frameEntries() const;
  std::vector<std::int32_t> minuteList() const;
  std::vector<dvrCameraId> selection() const;
  std::vector<dvrCameraId> availableCameras() const;
  // The replay cameras, in the order they were created.
  std::vector<std::pair<dvrCameraId, dvrCamera*>> replayCameras() const;
  bool isUpdating() const;
  bool updatedOnce() const { return updatedOnce_.load(); }
  // A seek refused because the minute list did not exist yet, before the
  // first update: the user interface seeks again later.
  bool seekPending() const { return seekPending_.load(); }
  bool isDragging() const { return dragging_.load(); }
  bool noMoreRecordings() const { return noMoreRecordings_.load(); }
  // Asks the playback thread to empty both caches and their bounds on its
  // next update, as a selection change does; the owner's thread never resets
  // them under the playback thread itself.
  void requestReset() { selectionChanged_.store(true); }
  // Whether a replay camera reported motion in its mask during masked
  // search; reading clears it.
  bool takeFound() { return found_.exchange(false); }
  bool found() const { return found_.load(); }
  bool maskedSearch() const { return maskedSearch_.load(); }
  void setMaskedSearch(bool on) { maskedSearch_.store(on); }
  // The thread does nothing useful until the view is enabled.
  bool isViewEnabled() const { return viewEnabled_.load(); }
  void setViewEnabled(bool on) { viewEnabled_.store(on); }
  // The current time minus 10 s at the last update (0 before the first).
  std::int32_t updateMark() const { return updateMark_.load(); }

  // The playback thread, or null when the environment left it out.
  const dvrViewThread* thread() const { return thread_.get(); }
  const Environment& environment() const { return env_; }
  std::int64_t now() const { return env_.now(); }

 protected:
  // Starts the playback thread (unless the environment says not to). The
  // most derived constructor calls it last, so that the thread never sees a
  // view under construction.
  void startThread();
  // Stops and joins the playback thread; the most derived destructor calls
  // it first, so that the thread never sees a view under destruction.
  void stopThread();

  // The minute list's step at each end for this update: an hour, shorter
  // where the frame cache shows dense recordings (kMinuteRowsPerStep rows).
  std::int32_t minuteStep() const;
  void setPosition(dvrViewPosition position);
  void setSeekPending(bool on) { seekPending_.store(on); }
  void setNoMoreRecordings(bool on) { noMoreRecordings_.store(on); }
  void setFound(bool on) { found_.store(on); }
  // Both caches emptied, all four bounds 0, selection-changed, updated-once
  // and seek-pending cleared. Called with the updating lock held.
  void resetCaches();
  // Whether the selection changed since the caches were last reset.
  bool selectionChanged() const { return selectionChanged_.load(); }
  // The selection for a query: {all cameras, the selected pairs}. All
  // cameras when every available camera is selected (and then the query
  // needs no filter); an empty selection also plays every camera.
  std::pair<bool, std::vector<dvrCameraId>> querySelection() const;
  // Adds the pairs to the available cameras (those not there yet).
  void addAvailable(const std::vector<dvrCameraId>& cameras);
  // The cameras of the frame cache's entries get a replay camera each and
  // are available from then on.
  void adoptCachedCameras();
  // Lets a subclass give the view a camera it does not own as the replay
  // camera of (device, input).
  void addReplayCamera(std::int32_t device, std::int32_t input, dvrCamera* camera);
  // Drops a camera given by addReplayCamera that is going away; the pair
  // gets a replay camera anew on its next use.
  void forgetReplayCamera(dvrCamera* camera);

  // Cache storage: each cache's contents and bounds under its lock.
  struct FrameCache {
    std::deque<dvrFrameEntry> entries;  // time order
    std::int32_t start = 0;
    std::int32_t end = 0;
  };
  struct MinuteList {
    std::vector<std::int32_t> seconds;  // ascending, each second once
    std::int32_t start = 0;
    std::int32_t end = 0;
  };
  std::mutex& frameLock() const { return frameLock_; }
  std::mutex& minuteLock() const { return minuteLock_; }
  FrameCache& frameCache() { return frames_; }        // frameLock() held
  MinuteList& minuteCache() { return minutes_; }      // minuteLock() held
  // Bounds of a cache under its lock.
  void setBounds(dvrViewCache which, std::int32_t start, std::int32_t end);

  std::recursive_mutex& updatingLock() const { return updatingLock_; }
  std::recursive_mutex& selectionLock() const { return selectionLock_; }

 private:
  // Adds the pair to the selection unless it is there (selection lock held).
  void addSelected(const dvrCameraId& camera);

  struct Replay {
    dvrCameraId id;
    dvrCamera* camera = nullptr;
    std::unique_ptr<dvrCamera> owned;  // the cameras this view created
  };

  Environment env_;
  std::atomic<std::int64_t> position_;  // seconds * 1000 + milliseconds
  std::atomic<std::int32_t> speed_{0};
  std::atomic<bool> selectionChanged_{false};
  std::atomic<bool> updating_{false};  // written under updatingLock_
  std::atomic<bool> updatedOnce_{false};
  std::atomic<bool> seekPending_{false};
  std::atomic<bool> dragging_{false};
  std::atomic<bool> maskedSearch_{false};
  std::atomic<bool> noMoreRecordings_{false};
  std::atomic<bool> found_{false};
  std::atomic<bool> viewEnabled_{false};
  std::atomic<std::int32_t> updateMark_{0};
  // The owner's thread: the millisecond clock at the previous advance.
  std::uint32_t lastTick_ = 0;
  bool ticked_ = false;

  mutable std::mutex frameLock_;
  FrameCache frames_;  // guarded by frameLock_
  mutable std::mutex minuteLock_;
  MinuteList minutes_;  // guarded by minuteLock_
  mutable std::recursive_mutex updatingLock_;
  mutable std::recursive_mutex selectionLock_;
  std::vector<dvrCameraId> selection_;  // guarded by selectionLock_
  std::vector<dvrCameraId> available_;  // guarded by selectionLock_
  mutable std::mutex replayLock_;
  std::vector<Replay> replays_;  // guarded by replayLock_; only grows, but for cameras forgotten

  std::unique_ptr<dvrViewThread> thread_;
};

// The view over this recorder's recordings: the caches come from the index
// through recordings and minutes queries with the view's selection, and the
// frames from the page files through a page read cache. It has its own
// index connection (for day lists; the playback thread has another) and owns
// its replay cameras. Creating it collects the cameras, enables it and
// starts its playback thread.
class dvrView_local : public dvrView {
 public:
  dvrView_local();
  explicit dvrView_local(Environment env);
  ~dvrView_local() override;

  bool extendStart(std::int32_t time, dvrDB_sql* connection, dvrViewCache which) override;
  bool extendEnd(std::int32_t time, dvrDB_sql* connection, dvrViewCache which) override;
  bool minutesInRange(std::int32_t from, std::int32_t to, std::vector<std::int32_t>* minutes,
                      std::vector<std::int32_t>* frameTimes) override;
  bool dayList(int month, int year, std::vector<std::tm>& days) override;
  // Moves the position, snapping over gaps when "view_snap" or masked
  // search is on: forward to the first recorded second after the target
  // (milliseconds 0), backward to the last one before it (milliseconds 999);
  // with none in that direction no-more-recordings is set and the target
  // kept. Never later than now - 20 s. False, with the position unchanged,
  // while the minute list does not exist yet.
  bool seek(std::int32_t seconds, std::uint16_t milliseconds) override;
  // Once per wall-clock second, holds the frame cache's page-file bytes in
  // the page read cache and hands each replay camera the entries of its
  // camera; also at once, when not dragging, when the position left the
  // frame cache's window of the last delivery and the cache holds the new
  // one. Every time, asks each replay camera to show the position.
  void deliverFrames() override;

  // The page read cache, once deliverFrames created it (the playback
  // thread's; tests and the benchmark read its counters).
  const dvrPageReadCache* pageReadCache() const { return readCache_.get(); }

 protected:
  // For a derived view: everything but the playback thread, which the most
  // derived constructor starts (startThread) once it is complete.
  struct NoThread {};
  dvrView_local(Environment env, NoThread);

 private:
  // Runs a query of the frame cache (rows) over [from, to), with the store's
  // inserts paused around it.
  bool queryFrames(dvrDB_sql& connection, std::int32_t from, std::int32_t to,
                   std::vector<dvrFrameEntry>& out);
  // Runs a query of the minute list over [from, to] into out, each second once.
  bool queryMinutes(dvrDB_sql& connection, std::int32_t from, std::int32_t to,
                    std::vector<std::int32_t>& out);

  std::unique_ptr<dvrDB_sqlite> db_;  // the owner's thread: day lists
  std::mutex seekLock_;
  std::unique_ptr<dvrPageReadCache> readCache_;  // the playback thread
  std::int64_t lastDelivery_ = -1;               // the playback thread: second of the last delivery
  std::int32_t deliveredStart_ = 0, deliveredEnd_ = 0;  // the playback thread: frame cache bounds then
};
