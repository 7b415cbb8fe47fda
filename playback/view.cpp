#include "playback/view.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <tuple>

#include "core/global_settings.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "pipeline/board.h"
#include "pipeline/capture_engine.h"
#include "playback/camera_viewer.h"
#include "playback/page_read_cache.h"
#include "playback/view_thread.h"
#include "storage/file_system.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"

namespace {

std::int64_t systemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::uint32_t steadyMilliseconds() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::int64_t packPosition(std::int64_t seconds, std::int64_t milliseconds) {
  return seconds * 1000 + milliseconds;
}

// An integer global setting; 0 without global settings.
std::int32_t globalInt(const char* key) {
  const dvrSettingSet* globals = dvrProcess().globals;
  return globals ? globals->getInt(key) : 0;
}

// A camera on a remote-client board stands for another recorder's camera:
// its recordings are that recorder's, never this one's. The remote-client
// board is the one board kind whose cameras start by hand.
bool onRemoteClientBoard(const dvrCamera& camera) {
  dvrBoard* board = camera.board();
  return board && board->camerasStartManually();
}

// The store's inserts wait while playback asks the index.
class InsertPause {
 public:
  InsertPause() : store_(dvrFileSystemInstance()) {
    if (store_) store_->pauseInserts();
  }
  ~InsertPause() {
    if (store_) store_->resumeInserts();
  }
  InsertPause(const InsertPause&) = delete;
  InsertPause& operator=(const InsertPause&) = delete;

 private:
  dvrFileSystem* store_;
};

bool entryBefore(const dvrFrameEntry& a, std::int32_t seconds) { return a.time < seconds; }

}  // namespace

// ---------------------------------------------------------------- dvrView

dvrView::dvrView() : dvrView(Environment{}) {}

dvrView::dvrView(Environment env) : env_(std::move(env)) {
  if (!env_.now) env_.now = systemSeconds;
  if (!env_.milliseconds) env_.milliseconds = steadyMilliseconds;
  if (env_.databasePath.empty()) env_.databasePath = dvrIndexDatabasePath();
  position_.store(packPosition(env_.now() - kStartBeforeNow, 0));
}

dvrView::~dvrView() { stopThread(); }

void dvrView::startThread() {
  if (env_.startThread && !thread_) thread_ = std::make_unique<dvrViewThread>(*this, env_.databasePath);
}

void dvrView::stopThread() { thread_.reset(); }

dvrViewPosition dvrView::position() const {
  const std::int64_t packed = position_.load();
  dvrViewPosition p;
  p.seconds = static_cast<std::int32_t>(packed / 1000);
  p.milliseconds = static_cast<std::uint16_t>(packed % 1000);
  return p;
}

void dvrView::setPosition(dvrViewPosition position) {
  position_.store(packPosition(position.seconds, std::min<std::uint16_t>(position.milliseconds, 999)));
}

std::pair<std::int32_t, std::int32_t> dvrView::bounds(dvrViewCache which) const {
  if (which == dvrViewCache::frames) {
    std::lock_guard<std::mutex> lock(frameLock_);
    return {frames_.start, frames_.end};
  }
  std::lock_guard<std::mutex> lock(minuteLock_);
  return {minutes_.start, minutes_.end};
}

void dvrView::setBounds(dvrViewCache which, std::int32_t start, std::int32_t end) {
  if (which == dvrViewCache::frames) {
    std::lock_guard<std::mutex> lock(frameLock_);
    frames_.start = start;
    frames_.end = end;
  } else {
    std::lock_guard<std::mutex> lock(minuteLock_);
    minutes_.start = start;
    minutes_.end = end;
  }
}

std::vector<dvrFrameEntry> dvrView::frameEntries() const {
  std::lock_guard<std::mutex> lock(frameLock_);
  return {frames_.entries.begin(), frames_.entries.end()};
}

std::vector<std::int32_t> dvrView::minuteList() const {
  std::lock_guard<std::mutex> lock(minuteLock_);
  return minutes_.seconds;
}

std::vector<dvrCameraId> dvrView::selection() const {
  std::lock_guard<std::recursive_mutex> lock(selectionLock_);
  return selection_;
}

std::vector<dvrCameraId> dvrView::availableCameras() const {
  std::lock_guard<std::recursive_mutex> lock(selectionLock_);
  return available_;
}

std::vector<std::pair<dvrCameraId, dvrCamera*>> dvrView::replayCameras() const {
  std::lock_guard<std::mutex> lock(replayLock_);
  std::vector<std::pair<dvrCameraId, dvrCamera*>> out;
  out.reserve(replays_.size());
  for (const Replay& r : replays_) out.emplace_back(r.id, r.camera);
  return out;
}

bool dvrView::isUpdating() const { return updating_.load(); }

void dvrView::resetCaches() {
  {
    std::lock_guard<std::mutex> frames(frameLock_);
    std::lock_guard<std::mutex> minutes(minuteLock_);
    frames_ = FrameCache{};
    minutes_ = MinuteList{};
  }
  selectionChanged_.store(false);
  updatedOnce_.store(false);
  seekPending_.store(false);
}

std::pair<bool, std::vector<dvrCameraId>> dvrView::querySelection() const {
  std::lock_guard<std::recursive_mutex> lock(selectionLock_);
  bool all = true;
  for (const dvrCameraId& camera : available_) {
    if (std::find(selection_.begin(), selection_.end(), camera) == selection_.end()) {
      all = false;
      break;
    }
  }
  return {all, selection_};
}

void dvrView::addAvailable(const std::vector<dvrCameraId>& cameras) {
  std::lock_guard<std::recursive_mutex> lock(selectionLock_);
  for (const dvrCameraId& camera : cameras) {
    if (std::find(available_.begin(), available_.end(), camera) == available_.end()) available_.push_back(camera);
  }
}

void dvrView::collectCameras() {
  dvrCaptureEngine* capture = dvrCapture();
  if (!capture) return;
  std::vector<dvrCameraId> found;
  for (const dvrCameraContainer::Shared& camera : capture->cameras().cameras()) {
    if (!onRemoteClientBoard(*camera)) found.emplace_back(camera->deviceNumber(), camera->input());
  }
  addAvailable(found);
}

void dvrView::adoptCachedCameras() {
  std::vector<dvrCameraId> cached;
  {
    std::lock_guard<std::mutex> lock(frameLock_);
    for (const dvrFrameEntry& e : frames_.entries) {
      const dvrCameraId id{e.device, e.input};
      if (std::find(cached.begin(), cached.end(), id) == cached.end()) cached.push_back(id);
    }
  }
  addAvailable(cached);
  for (const dvrCameraId& id : cached) replayCamera(id.first, id.second);
}

bool dvrView::extendStart(std::int32_t, dvrDB_sql*, dvrViewCache) { return true; }
bool dvrView::extendEnd(std::int32_t, dvrDB_sql*, dvrViewCache) { return true; }

void dvrView::trimStart(std::int32_t time, dvrViewCache which) {
  {
    std::lock_guard<std::mutex> frames(frameLock_);
    std::lock_guard<std::mutex> minutes(minuteLock_);
    if (which == dvrViewCache::frames) {
      auto& e = frames_.entries;
      e.erase(e.begin(), std::find_if_not(e.begin(), e.end(),
                                          [time](const dvrFrameEntry& x) { return entryBefore(x, time); }));
      frames_.start = time;
      // A cache trimmed past its end is empty: a point at the new start.
      if (frames_.end < time) frames_.end = time;
    } else {
      auto& s = minutes_.seconds;
      s.erase(s.begin(), std::lower_bound(s.begin(), s.end(), time));
      minutes_.start = time;
      if (minutes_.end < time) minutes_.end = time;
    }
  }
  notify(dvrNOTIFY_VIEW_CACHE);
}

void dvrView::trimEnd(std::int32_t time, dvrViewCache which) {
  {
    std::lock_guard<std::mutex> frames(frameLock_);
    std::lock_guard<std::mutex> minutes(minuteLock_);
    if (which == dvrViewCache::frames) {
      auto& e = frames_.entries;
      if (time < frames_.start) {
        // An empty cache is a point: extensions from both bounds then never
        // ask for the same seconds twice.
        e.clear();
        frames_.start = time;
      } else {
        // The frame cache holds [start, end): entries at `time` lie outside it.
        e.erase(std::find_if(e.begin(), e.end(), [time](const dvrFrameEntry& x) { return x.time >= time; }),
                e.end());
      }
      frames_.end = time;
    } else {
      auto& s = minutes_.seconds;
      if (time < minutes_.start) {
        s.clear();
        minutes_.start = time;
      } else {
        s.erase(std::upper_bound(s.begin(), s.end(), time), s.end());
      }
      minutes_.end = time;
    }
  }
  notify(dvrNOTIFY_VIEW_CACHE);
}

dvrCamera* dvrView::replayCamera(std::int32_t device, std::int32_t input) {
  {
    std::lock_guard<std::mutex> lock(replayLock_);
    for (const Replay& r : replays_) {
      if (r.id == dvrCameraId{device, input}) return r.camera;
    }
  }
  // Named after the recorded camera while it exists here.
  std::string name;
  if (dvrCaptureEngine* capture = dvrCapture()) {
    if (dvrCameraContainer::Shared source = capture->cameras().shareCameraByDeviceInput(device, input)) {
      name = source->settings().copyText("name");
    }
  }
  if (name.empty()) name = dvrFormat(dvrTr("device %d, channel %d").c_str(), device, input);
  auto camera = std::make_unique<dvrCamera_viewer>(device, input);
  camera->settings().setText("name", name);

  std::lock_guard<std::mutex> lock(replayLock_);
  // The owner's thread is the only one that creates replay cameras, so no
  // other can have been added for the pair meanwhile; the check keeps it so.
  for (const Replay& r : replays_) {
    if (r.id == dvrCameraId{device, input}) return r.camera;
  }
  Replay r;
  r.id = {device, input};
  r.camera = camera.get();
  r.owned = std::move(camera);
  replays_.push_back(std::move(r));
  return replays_.back().camera;
}

void dvrView::forgetReplayCamera(dvrCamera* camera) {
  std::lock_guard<std::mutex> lock(replayLock_);
  std::erase_if(replays_, [camera](const Replay& r) { return !r.owned && r.camera == camera; });
}

void dvrView::addReplayCamera(std::int32_t device, std::int32_t input, dvrCamera* camera) {
  std::lock_guard<std::mutex> lock(replayLock_);
  for (Replay& r : replays_) {
    if (r.id == dvrCameraId{device, input}) {
      r.owned.reset();
      r.camera = camera;
      return;
    }
  }
  Replay r;
  r.id = {device, input};
  r.camera = camera;
  replays_.push_back(std::move(r));
}

std::int32_t dvrView::minuteStep() const {
  // The minutes query brings one row per frame, so its cost follows the
  // frames it spans: with 64 cameras at 25 fps an hour is about 5.8 million
  // rows, over a second under the database's lock, and the playback thread
  // would show nothing meanwhile. The frame cache around the position tells
  // how dense the selected cameras' recordings are; the step keeps a query
  // near kMinuteRowsPerStep rows (some tens of milliseconds).
  std::lock_guard<std::mutex> lock(frameLock_);
  const std::int64_t span = static_cast<std::int64_t>(frames_.end) - frames_.start;
  if (span <= 0 || frames_.entries.empty()) return kMinuteStep;
  const std::int64_t perSecond = (static_cast<std::int64_t>(frames_.entries.size()) + span - 1) / span;
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(kMinuteRowsPerStep / perSecond, kMinuteMinStep, kMinuteStep));
}

void dvrView::update(dvrDB_sql* connection) {
  if (!isViewEnabled()) return;
  {
    std::lock_guard<std::recursive_mutex> lock(updatingLock_);
    if (selectionChanged_.load()) resetCaches();
    updating_.store(true);
  }
  const std::int32_t live = static_cast<std::int32_t>(now()) - kLiveMargin;

  if (live < bounds(dvrViewCache::frames).second) trimEnd(live, dvrViewCache::frames);

  // The frame cache's window: more seconds in the playing direction.
  const dvrViewPosition at = position();
  const std::int32_t playing = speed();
  const std::int32_t behind = playing < 0 ? kLookAhead : kLookBehind;
  const std::int32_t ahead = playing >= 1 ? kLookAhead : kLookBehind;
  const std::int32_t low = at.seconds - behind;
  std::int32_t high = at.seconds + ahead;

  std::int32_t start, end;
  {
    std::lock_guard<std::mutex> lock(frameLock_);
    // An unset cache, and one the window no longer touches, start again as
    // an empty cache at the window's edge nearest to where the cache was;
    // the extensions below then fill the window once.
    if (frames_.start == 0 || frames_.end == 0) {
      frames_.entries.clear();
      frames_.start = frames_.end = low;
    } else if (high < frames_.start) {
      frames_.entries.clear();
      frames_.start = frames_.end = high;
    } else if (frames_.end < low) {
      frames_.entries.clear();
      frames_.start = frames_.end = low;
    }
    start = frames_.start;
    end = frames_.end;
  }

  high = std::min(high, live);
  if (live < low) {
    // Within 10 s of now the index is not complete yet: nothing is cached.
    std::lock_guard<std::recursive_mutex> lock(updatingLock_);
    updating_.store(false);
    return;
  }

  if (low < start - kHysteresis) {
    extendStart(low, connection, dvrViewCache::frames);
  } else if (start + kHysteresis < low) {
    trimStart(low, dvrViewCache::frames);
  }
  if (high < end - kHysteresis) {
    trimEnd(high, dvrViewCache::frames);
  } else if (end + kHysteresis < high) {
    extendEnd(high, connection, dvrViewCache::frames);
  }

  // The minute list grows by at most an hour at each end per update, until
  // it reaches 12 h either side of the position; beyond 24 h it is trimmed.
  // Where recordings are dense the step is shorter (minuteStep), so that no
  // pass of the playback thread waits long for the list.
  const std::int32_t p = at.seconds;
  const std::int32_t step = minuteStep();
  auto [minuteStart, minuteEnd] = bounds(dvrViewCache::minutes);
  std::int32_t targetStart = minuteStart > p - kMinuteReach ? minuteStart - step : minuteStart;
  std::int32_t targetEnd = minuteEnd < p + kMinuteReach ? minuteEnd + step : minuteEnd;
  if (p < minuteStart || minuteEnd < p || targetStart > minuteStart || targetEnd < minuteEnd) {
    {
      std::lock_guard<std::mutex> lock(minuteLock_);
      minutes_.seconds.clear();
      minutes_.start = minutes_.end = p;
    }
    minuteStart = minuteEnd = p;
    targetStart = p - step;
    targetEnd = p + step;
  }
  if (minuteStart > p - kMinuteReach) extendStart(targetStart, connection, dvrViewCache::minutes);
  if (minuteEnd < p + kMinuteReach) extendEnd(targetEnd, connection, dvrViewCache::minutes);
  if (minuteStart < p - kMinuteKeep) trimStart(p - kMinuteKeep, dvrViewCache::minutes);
  if (minuteEnd > p + kMinuteKeep) trimEnd(p + kMinuteKeep, dvrViewCache::minutes);

  updateMark_.store(live);
  updatedOnce_.store(true);
  std::lock_guard<std::recursive_mutex> lock(updatingLock_);
  updating_.store(false);
}

bool dvrView::minutesInRange(std::int32_t, std::int32_t, std::vector<std::int32_t>*, std::vector<std::int32_t>*) {
  return true;
}

bool dvrView::dayList(int, int, std::vector<std::tm>&) { return false; }

bool dvrView::seek(std::int32_t, std::uint16_t) { return false; }

void dvrView::advance() {
  const std::uint32_t tick = env_.milliseconds();
  const std::int32_t playing = speed();
  if (ticked_ && playing != 0) {
    // The clock wraps at 2^32: the unsigned difference stays right.
    const std::int64_t elapsed = static_cast<std::uint32_t>(tick - lastTick_);
    const dvrViewPosition at = position();
    const std::int64_t target = packPosition(at.seconds, at.milliseconds) + elapsed * playing;
    // Floor division: a negative remainder borrows a second.
    std::int64_t seconds = target / 1000;
    std::int64_t milliseconds = target % 1000;
    if (milliseconds < 0) {
      milliseconds += 1000;
      seconds -= 1;
    }
    seek(static_cast<std::int32_t>(seconds), static_cast<std::uint16_t>(milliseconds));
  }
  // Only advance moves the last tick: frame delivery on the playback thread
  // leaves it alone, so the position keeps the owner's clock exactly.
  lastTick_ = tick;
  ticked_ = true;
}

void dvrView::setSpeed(std::int32_t speed) { speed_.store(speed); }

void dvrView::setDragging(bool on) { dragging_.store(on); }

bool dvrView::minuteListEmpty() {
  auto [start, end] = bounds(dvrViewCache::minutes);
  return start == 0 || end == 0;
}

void dvrView::addSelected(const dvrCameraId& camera) {
  if (std::find(selection_.begin(), selection_.end(), camera) == selection_.end()) selection_.push_back(camera);
}

void dvrView::selectCamera(std::int32_t device, std::int32_t input) {
  std::lock_guard<std::recursive_mutex> lock(selectionLock_);
  addSelected({device, input});
  selectionChanged_.store(true);
}

void dvrView::selectAllExcept(std::int32_t device, std::int32_t input) {
  std::vector<dvrCameraId> container;
  if (dvrCaptureEngine* capture = dvrCapture()) {
    for (const dvrCameraContainer::Shared& camera : capture->cameras().cameras()) {
      container.emplace_back(camera->deviceNumber(), camera->input());
    }
  }
  std::lock_guard<std::recursive_mutex> lock(selectionLock_);
  selection_.clear();
  selectionChanged_.store(true);
  const dvrCameraId except{device, input};
  for (const dvrCameraId& id : container) {
    if (id != except) addSelected(id);
  }
  for (const dvrCameraId& id : available_) {
    if (id != except) addSelected(id);
  }
}

void dvrView::clearSelection() {
  std::lock_guard<std::recursive_mutex> lock(selectionLock_);
  selection_.clear();
  selectionChanged_.store(true);
}

void dvrView::deselectCamera(std::int32_t device, std::int32_t input) {
  std::lock_guard<std::recursive_mutex> lock(selectionLock_);
  std::erase(selection_, dvrCameraId{device, input});
  selectionChanged_.store(true);
}

bool dvrView::minuteListComplete() {
  const std::int32_t p = position().seconds;
  auto [start, end] = bounds(dvrViewCache::minutes);
  // The list grows to exactly 12 h either side and stops there.
  if (start > p - kMinuteReach) return false;
  // It never reaches past the present: after the position it is complete
  // once it ends at the live edge, where the index ends too.
  if (end < p + kMinuteReach && end < now() - kLiveMargin) return false;
  return true;
}

void dvrView::deliverFrames() {}

// ---------------------------------------------------------- dvrView_local

dvrView_local::dvrView_local() : dvrView_local(Environment{}) {}

dvrView_local::dvrView_local(Environment env) : dvrView_local(std::move(env), NoThread{}) { startThread(); }

dvrView_local::dvrView_local(Environment env, NoThread) : dvrView(std::move(env)) {
  db_ = std::make_unique<dvrDB_sqlite>(environment().databasePath);
  collectCameras();
  setViewEnabled(true);
}

dvrView_local::~dvrView_local() { stopThread(); }

bool dvrView_local::queryFrames(dvrDB_sql& connection, std::int32_t from, std::int32_t to,
                                std::vector<dvrFrameEntry>& out) {
  const auto [all, selected] = querySelection();
  const auto query = dvrBuildRecordingsQuery(from, to, all, selected);
  std::vector<dvrDatumRow> rows;
  bool ok;
  {
    InsertPause pause;
    ok = connection.queryRows(*query, rows);
  }
  out.reserve(out.size() + rows.size());
  for (const dvrDatumRow& row : rows) out.push_back(dvrFrameEntryOf(row));
  return ok;
}

bool dvrView_local::queryMinutes(dvrDB_sql& connection, std::int32_t from, std::int32_t to,
                                 std::vector<std::int32_t>& out) {
  const auto [all, selected] = querySelection();
  const auto query = dvrBuildMinutesQuery(from, to, all, selected);
  // This list's own duplicate memory: the results of one query collapse
  // into one value per second, whatever other views ask meanwhile.
  std::int32_t last = out.empty() ? 0 : out.back();
  InsertPause pause;
  return connection.queryTimes(*query, out, last);
}

bool dvrView_local::extendStart(std::int32_t time, dvrDB_sql* connection, dvrViewCache which) {
  auto [start, end] = bounds(which);
  if (time > start) {
    trimStart(time, which);
    return true;
  }
  bool ok = true;
  if (start != 0 && end != 0 && connection && time < start) {
    if (which == dvrViewCache::frames) {
      std::vector<dvrFrameEntry> found;
      ok = queryFrames(*connection, time, start, found);
      std::lock_guard<std::mutex> lock(frameLock());
      auto& e = frameCache().entries;
      e.insert(e.begin(), found.begin(), found.end());
    } else {
      std::vector<std::int32_t> found;
      ok = queryMinutes(*connection, time, start, found);
      std::lock_guard<std::mutex> lock(minuteLock());
      auto& s = minuteCache().seconds;
      // The range includes its end, which the list may hold already.
      while (!found.empty() && !s.empty() && found.back() >= s.front()) found.pop_back();
      s.insert(s.begin(), found.begin(), found.end());
    }
  }
  {
    if (which == dvrViewCache::frames) {
      std::lock_guard<std::mutex> lock(frameLock());
      frameCache().start = time;
    } else {
      std::lock_guard<std::mutex> lock(minuteLock());
      minuteCache().start = time;
    }
  }
  notify(dvrNOTIFY_VIEW_CACHE);
  return ok;
}

bool dvrView_local::extendEnd(std::int32_t time, dvrDB_sql* connection, dvrViewCache which) {
  auto [start, end] = bounds(which);
  if (time < end) {
    trimEnd(time, which);
    return true;
  }
  bool ok = true;
  if (start != 0 && end != 0 && connection) {
    // The seconds since the previous update are asked again: the inserter
    // commits rows some seconds after their frames, so the end of the last
    // answer may have been incomplete. They replace what the cache holds
    // from there, so nothing is held twice.
    std::int32_t from = end;
    const std::int32_t mark = updateMark();
    if (mark != 0 && mark < from) from = std::max(mark, start);
    if (which == dvrViewCache::frames) {
      std::vector<dvrFrameEntry> found;
      if (from < time) ok = queryFrames(*connection, from, time, found);
      std::lock_guard<std::mutex> lock(frameLock());
      auto& e = frameCache().entries;
      e.erase(std::find_if(e.begin(), e.end(), [from](const dvrFrameEntry& x) { return x.time >= from; }),
              e.end());
      e.insert(e.end(), found.begin(), found.end());
    } else {
      std::vector<std::int32_t> found;
      {
        // Starts from the list's last value below `from`, so a first answer
        // equal to it is not appended twice.
        std::lock_guard<std::mutex> lock(minuteLock());
        const auto& s = minuteCache().seconds;
        const auto keep = std::lower_bound(s.begin(), s.end(), from);
        if (keep != s.begin()) found.push_back(*(keep - 1));
      }
      const std::size_t seeded = found.size();
      ok = queryMinutes(*connection, from, time, found);
      std::lock_guard<std::mutex> lock(minuteLock());
      auto& s = minuteCache().seconds;
      s.erase(std::lower_bound(s.begin(), s.end(), from), s.end());
      s.insert(s.end(), found.begin() + static_cast<std::ptrdiff_t>(seeded), found.end());
    }
  }
  // Recordings end at the present.
  const std::int32_t bound = static_cast<std::int32_t>(std::min<std::int64_t>(time, now()));
  if (which == dvrViewCache::frames) {
    std::lock_guard<std::mutex> lock(frameLock());
    frameCache().end = bound;
  } else {
    std::lock_guard<std::mutex> lock(minuteLock());
    minuteCache().end = bound;
  }
  notify(dvrNOTIFY_VIEW_CACHE);
  return ok;
}

bool dvrView_local::minutesInRange(std::int32_t from, std::int32_t to, std::vector<std::int32_t>* minutes,
                                   std::vector<std::int32_t>* frameTimes) {
  std::lock_guard<std::mutex> frames(frameLock());
  std::lock_guard<std::mutex> lock(minuteLock());
  if (minutes) {
    const auto& s = minuteCache().seconds;
    minutes->insert(minutes->end(), std::lower_bound(s.begin(), s.end(), from),
                    std::upper_bound(s.begin(), s.end(), to));
  }
  if (frameTimes) {
    bool first = true;
    std::int32_t previous = 0;
    for (const dvrFrameEntry& e : frameCache().entries) {
      if (e.time < from || e.time > to) continue;
      if (first || e.time != previous) frameTimes->push_back(e.time);
      previous = e.time;
      first = false;
    }
  }
  return true;
}

bool dvrView_local::dayList(int month, int year, std::vector<std::tm>& days) {
  // The days of the cameras selected; every camera's with none selected or all of them.
  const auto [all, selected] = querySelection();
  std::vector<std::pair<int, int>> cameras;
  if (!all)
    for (const dvrCameraId& camera : selected) cameras.emplace_back(camera.first, camera.second);
  return dvrDayList(month, year, *db_, days, cameras);
}

bool dvrView_local::seek(std::int32_t seconds, std::uint16_t milliseconds) {
  std::lock_guard<std::mutex> seeking(seekLock_);
  {
    std::lock_guard<std::recursive_mutex> lock(updatingLock());
    if (!isUpdating() && selectionChanged()) resetCaches();
  }
  if (minuteListEmpty()) {
    // Refused; the user interface seeks again once the first update made the list.
    setSeekPending(!updatedOnce());
    return false;
  }
  setSeekPending(false);

  const dvrViewPosition from = position();
  const dvrViewPosition to{seconds, milliseconds};
  const int direction = to > from ? 1 : (to < from ? -1 : 0);
  const std::int32_t latest = static_cast<std::int32_t>(now()) - kSeekMargin;
  if (seconds > latest) seconds = latest;

  if (!isDragging() && (globalInt("view_snap") != 0 || maskedSearch())) {
    std::lock_guard<std::mutex> lock(minuteLock());
    const MinuteList& list = minuteCache();
    if (list.start < seconds && seconds < list.end) {
      const auto& s = list.seconds;
      const auto at = std::lower_bound(s.begin(), s.end(), seconds);
      if (at != s.end() && *at == seconds) {
        setNoMoreRecordings(false);
      } else {
        const bool hasAfter = at != s.end();
        const bool hasBefore = at != s.begin();
        std::optional<std::int32_t> snap;
        if (direction > 0) {
          if (hasAfter) snap = *at;
        } else if (direction < 0) {
          if (hasBefore) snap = *(at - 1);
        } else if (hasAfter || hasBefore) {
          // Either side, the closer one; a tie keeps the earlier entry.
          if (!hasAfter) {
            snap = *(at - 1);
          } else if (!hasBefore) {
            snap = *at;
          } else {
            snap = (*at - seconds < seconds - *(at - 1)) ? *at : *(at - 1);
          }
        }
        if (snap) {
          setNoMoreRecordings(false);
          seconds = *snap;
          milliseconds = direction > 0 ? 0 : 999;
        } else {
          setNoMoreRecordings(true);
        }
      }
    }
  }

  setPosition({seconds, milliseconds});
  adoptCachedCameras();
  notify(dvrNOTIFY_VIEW_POSITION);
  return true;
}

void dvrView_local::deliverFrames() {
  if (!readCache_) {
    readCache_ = std::make_unique<dvrPageReadCache>(dvrPageReadCache::PathOf{}, environment().pageFileSize);
  }
  const dvrViewPosition at = position();
  const auto replays = replayCameras();

  const std::int64_t second = now();
  // Once per wall-clock second the replay cameras get the frame cache's
  // entries. A position that left the window they got last (a seek from
  // rest, the end of a drag) gets its window as soon as the frame cache
  // holds it, so that its picture comes with this pass and not up to a
  // second later; while the timeline is dragged the jumps wait for the
  // next second, which keeps the page reads of a drag at one window a second.
  bool due = second != lastDelivery_;
  if (!due && !isDragging()) {
    const auto [start, end] = bounds(dvrViewCache::frames);
    const bool cached = start <= at.seconds && at.seconds < end;
    const bool handed = deliveredStart_ <= at.seconds && at.seconds < deliveredEnd_;
    due = cached && !handed;
  }
  if (due) {
    lastDelivery_ = second;
    readCache_->setMaxCapacity(dvrPageReadCacheLimit(globalInt("maxcache")));
    // The playback thread alone changes the frame cache (or empties it for a
    // new selection), so its bounds belong to the entries copied here.
    std::tie(deliveredStart_, deliveredEnd_) = bounds(dvrViewCache::frames);
    const std::vector<dvrFrameEntry> entries = frameEntries();
    bool held = false;
    if (!entries.empty()) {
      // The page-file bytes of the window: from the first entry's record to
      // the end of the last one's. Within the first and the last entry's page
      // files the extreme offsets count (cameras recorded in the same
      // millisecond lie in either order on disk).
      dvrPagePosition first = entries.front().position;
      const dvrFrameEntry* last = &entries.back();
      for (const dvrFrameEntry& e : entries) {
        const dvrPagePosition& p = e.position;
        if (p.partition == first.partition && p.pageFile == first.pageFile && p.offset < first.offset) first = p;
        if (p.partition == last->position.partition && p.pageFile == last->position.pageFile &&
            p.offset > last->position.offset) {
          last = &e;
        }
      }
      // A range beyond "maxcache" is refused: no frames until it shrinks.
      held = readCache_->hold(first, last->position,
                              static_cast<std::uint32_t>(dvrRECORD_PREFIX_SIZE) +
                                  static_cast<std::uint32_t>(std::max(last->bytes, 0)));
    }
    for (const auto& [id, camera] : replays) {
      auto* viewer = dynamic_cast<dvrCamera_viewer*>(camera);
      if (!viewer) continue;
      std::vector<dvrFrameEntry> own;
      bool active = false;
      for (const dvrFrameEntry& e : entries) {
        if (e.device != id.first || e.input != id.second) continue;
        own.push_back(e);
        if (std::abs(static_cast<std::int64_t>(e.time) - at.seconds) < 2) active = true;
      }
      if (viewer->settings().getInt("activity") != (active ? 1 : 0)) {
        viewer->settings().setInt("activity", active ? 1 : 0);
      }
      if (held && !own.empty()) viewer->addFrames(own, *readCache_);
    }
  }

  bool motion = false;
  for (const auto& [id, camera] : replays) {
    auto* viewer = dynamic_cast<dvrCamera_viewer*>(camera);
    if (viewer && viewer->showPosition(at.seconds, at.milliseconds)) motion = true;
  }
  if (motion && maskedSearch()) setFound(true);
}
