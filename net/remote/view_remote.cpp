/*
 * Relays seeking, speed and the camera selection to the served view on a client board as command
 * lines, and keeps here the position, minute list and day lists that the board's answers bring
 * back. init creates three handlers that route answers back into view members, sends "clearbuffer
 * x", starts the periodic "gettime" and "minutelist" requests and registers the view with the
 * board; the destructor unregisters, detaches the handlers, deletes the requests and switches
 * replay off on every tracked camera. Client cameras become replay cameras on first use and are
 * listed in activity_, which advance and the destruction notice share under activityLock_. dayList
 * blocks on dayAnswered_ until onDayList fills days_ or the wait times out.
 */
#include "net/remote/view_remote.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/settings.h"
#include "core/text.h"
#include "net/remote/board_client.h"
#include "net/remote/camera_client.h"
#include "net/remote/client_protocol.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"

namespace {

// One periodic answer of the served view, until the view goes.
class dvrViewHandler : public dvrResponseHandler {
 public:
  using Operation = void (dvrView_remote::*)(std::string_view);
  // Keeps a reference to the view and the member to call; each answer handed to handle goes to
  // that member on whatever thread calls handle.
  dvrViewHandler(dvrView_remote& view, Operation operation) : view_(view), operation_(operation) {}

 protected:
  void handle(std::string_view payload) override { (view_.*operation_)(payload); }

 private:
  dvrView_remote& view_;
  Operation operation_;
};

// A position as one millisecond count: 12 s and 345 ms give 12345. The seconds are widened to 64
// bits before the multiply, so a large second count does not overflow.
std::int64_t packed(const dvrViewPosition& p) { return std::int64_t{p.seconds} * 1000 + p.milliseconds; }

}  // namespace

dvrView_remote::dvrView_remote(dvrBoard_client& board) : dvrView_remote(board, Environment{}) {}

// env is taken by value, changed inside the lambda and moved into the base, so the caller's
// Environment is never altered and the base always starts without a playback thread.
dvrView_remote::dvrView_remote(dvrBoard_client& board, Environment env) : dvrView([&env] {
  // The position and minute list are the server's: no playback thread
  // maintains caches here.
  env.startThread = false;
  return std::move(env);
}()), board_(board) {
  init();
}

void dvrView_remote::init() {
  // The handlers exist before any request is sent, because each sendRequest takes its handler.
  timeHandler_ = std::make_shared<dvrViewHandler>(*this, &dvrView_remote::onTime);
  minuteHandler_ = std::make_shared<dvrViewHandler>(*this, &dvrView_remote::onMinuteList);
  dayHandler_ = std::make_shared<dvrViewHandler>(*this, &dvrView_remote::onDayList);
  collectCameras();
  setViewEnabled(true);
  board_.sendCommand("clearbuffer x");
  timeRequest_ = board_.sendRequest(timeHandler_, "gettime", kTimeInterval);
  minuteRequest_ = board_.sendRequest(minuteHandler_, "minutelist", kMinuteInterval);
  board_.setRemoteView(this);
}

dvrView_remote::~dvrView_remote() {
  // The view leaves the board first, then the handlers are detached so that answers still arriving
  // on the control thread stop reaching this object; only requests that got a nonzero id are
  // deleted.
  board_.setRemoteView(nullptr);
  for (auto* handler : {&timeHandler_, &minuteHandler_, &dayHandler_}) (*handler)->detach();
  if (timeRequest_) board_.deleteRequest(timeRequest_);
  if (minuteRequest_) board_.deleteRequest(minuteRequest_);
  // The cameras are copied out under activityLock_ and then detached and switched back outside it,
  // since update takes the same lock.
  std::vector<dvrCamera*> cameras;
  {
    std::lock_guard<std::mutex> lock(activityLock_);
    for (const Activity& a : activity_) cameras.push_back(a.camera);
    activity_.clear();
  }
  for (dvrCamera* camera : cameras) {
    camera->detach(this);
    camera->setReplay(false);
  }
}

void dvrView_remote::update(dvrNotifier* notifier, std::uint32_t codes) {
  dvrObserver::update(notifier, codes);
  // Only destruction notices matter: the dying camera is dropped from activity_ under the lock and
  // removed from the replay cameras after the lock is released.
  if (!(codes & dvrNOTIFY_DESTROYED)) return;
  dvrCamera* gone = nullptr;
  {
    std::lock_guard<std::mutex> lock(activityLock_);
    for (auto it = activity_.begin(); it != activity_.end(); ++it) {
      if (static_cast<dvrNotifier*>(it->camera) == notifier) {
        gone = it->camera;
        activity_.erase(it);
        break;
      }
    }
  }
  if (gone) forgetReplayCamera(gone);
}

void dvrView_remote::collectCameras() {
  std::vector<dvrCameraId> found;
  for (dvrCamera_client* camera : board_.clientCameras())
    found.emplace_back(board_.boardId(), camera->remoteIndex());
  addAvailable(found);
}

dvrCamera* dvrView_remote::replayCamera(std::int32_t device, std::int32_t input) {
  // A camera already registered for (device, input) is returned as is, so each client camera is
  // switched, attached and tracked only once.
  for (const auto& [id, camera] : replayCameras())
    if (id == dvrCameraId{device, input}) return camera;
  dvrCamera_client* client = nullptr;
  if (device == board_.boardId()) {
    for (dvrCamera_client* camera : board_.clientCameras())
      if (camera->remoteIndex() == input) client = camera;
  }
  // Not a camera of the board: a replay camera that shows nothing.
  if (!client) return dvrView::replayCamera(device, input);
  // The client camera is switched to recordings, watched for its destruction and tracked with
  // since 0, meaning no activity seen yet.
  client->setReplay(true);
  client->attach(this, dvrNOTIFY_DESTROYED);
  addReplayCamera(device, input, client);
  std::lock_guard<std::mutex> lock(activityLock_);
  activity_.push_back({client, 0});
  return client;
}

bool dvrView_remote::minutesInRange(std::int32_t from, std::int32_t to, std::vector<std::int32_t>* minutes,
                                    std::vector<std::int32_t>*) {
  // Nothing is asked for when minutes is null; frameTimes is never filled here.
  if (!minutes) return true;
  std::lock_guard<std::mutex> lock(minuteLock());
  const std::vector<std::int32_t>& seconds = minuteCache().seconds;
  // Both bounds are inclusive: with cached seconds {60, 120, 180}, from 100 to 180 appends 120 and
  // 180. The test below skips the insert when from is past to.
  auto first = std::lower_bound(seconds.begin(), seconds.end(), from);
  auto last = std::upper_bound(seconds.begin(), seconds.end(), to);
  if (first < last) minutes->insert(minutes->end(), first, last);
  return true;
}

bool dvrView_remote::dayList(int month, int year, std::vector<std::tm>& days) {
  days.clear();
  {
    std::lock_guard<std::mutex> lock(dayLock_);
    // dayCount_ goes back to -1 before sending, so an answer left over from an earlier call cannot
    // end this wait.
    dayCount_ = -1;
    days_.clear();
  }
  // Interval -1 asks for a single answer; a zero request id means nothing was sent.
  if (board_.sendRequest(dayHandler_, dvrFormat("getdaylist %d %d", month, year), -1) == 0) return false;
  std::vector<int> answer;
  {
    std::unique_lock<std::mutex> lock(dayLock_);
    // The predicate covers spurious wake-ups; after 5000 ms without an answer the call returns
    // false with days left empty.
    if (!dayAnswered_.wait_for(lock, std::chrono::milliseconds(kDayListWaitMilliseconds),
                               [this] { return dayCount_ >= 0; }))
      return false;
    answer = days_;
  }
  for (int day : answer) {
    // Only tm_mday is filled; every other field stays zero.
    std::tm t{};
    t.tm_mday = day;
    days.push_back(t);
  }
  return true;
}

bool dvrView_remote::seek(std::int32_t seconds, std::uint16_t milliseconds) {
  // The position is set locally first so the viewer moves at once; while dragging no command goes
  // out, and setDragging sends the final position on release.
  setPosition({seconds, milliseconds});
  if (!isDragging()) board_.sendCommand(dvrFormat("seekto %d %d", seconds, static_cast<int>(milliseconds)));
  notify(dvrNOTIFY_VIEW_POSITION);
  return true;
}

void dvrView_remote::advance() {
  const dvrViewPosition at = position();
  const std::int64_t now = packed(at);
  int inMask = 0;
  std::vector<Activity> activity;
  {
    std::lock_guard<std::mutex> lock(activityLock_);
    for (Activity& a : activity_) {
      dvrSettingSet& s = a.camera->settings();
      // An activity flag of 1 is held for about two seconds of playback. The first pass stamps
      // since with the position; once the position is more than 2000 ms away in either direction
      // (since 10000, now 12001), the flag goes back to 0 and since to 0.
      if (s.getInt("activity") == 1) {
        if (a.since == 0) {
          a.since = now;
        } else if (std::llabs(now - a.since) > 2000) {
          s.setInt("activity", 0);
          a.since = 0;
        }
      }
      // Counts the replay cameras whose current image has motion inside the mask; found is only
      // ever set here, never cleared.
      if (maskedSearch()) {
        std::lock_guard<std::recursive_mutex> image(a.camera->imageLock());
        if (a.camera->image() && a.camera->image()->motionInMask()) ++inMask;
      }
    }
  }
  if (maskedSearch() && inMask > 0) setFound(true);
}

void dvrView_remote::setSpeed(std::int32_t speed) {
  dvrView::setSpeed(speed);
  board_.sendCommand(dvrFormat("setspeed %d", speed));
}

void dvrView_remote::setDragging(bool on) {
  // Nothing happens when the state is unchanged; on release the current position is sent once.
  if (on == isDragging()) return;
  dvrView::setDragging(on);
  if (!on) {
    const dvrViewPosition at = position();
    board_.sendCommand(dvrFormat("seekto %d %d", at.seconds, static_cast<int>(at.milliseconds)));
  }
}

void dvrView_remote::sendSelection(std::int32_t device) {
  // Only cameras of this board are listed, count first: cameras 2 and 5 selected give
  // "selectcameras 2 2 5"; an empty selection gives "selectcameras 0".
  if (device != board_.boardId()) return;
  std::string line;
  int count = 0;
  for (const dvrCameraId& id : selection()) {
    if (id.first != board_.boardId()) continue;
    line += dvrFormat(" %d", id.second);
    ++count;
  }
  board_.sendCommand(dvrFormat("selectcameras %d", count) + line);
}

void dvrView_remote::selectCamera(std::int32_t device, std::int32_t input) {
  dvrView::selectCamera(device, input);
  sendSelection(device);
}

void dvrView_remote::selectAllExcept(std::int32_t device, std::int32_t input) {
  dvrView::selectAllExcept(device, input);
  sendSelection(device);
}

void dvrView_remote::clearSelection() {
  dvrView::clearSelection();
  sendSelection(board_.boardId());
}

void dvrView_remote::deselectCamera(std::int32_t device, std::int32_t input) {
  dvrView::deselectCamera(device, input);
  sendSelection(device);
}

// ---- answers (control thread) ----------------------------------------------------------

void dvrView_remote::onTime(std::string_view payload) {
  const std::optional<dvrClientTime> time = dvrClientParseTime(payload);
  // Answers are ignored while dragging, so the server's position does not pull the handle back
  // from the user.
  if (!time || isDragging()) return;
  setPosition({time->seconds, static_cast<std::uint16_t>(time->milliseconds)});
  notify(dvrNOTIFY_VIEW_POSITION);
}

void dvrView_remote::onMinuteList(std::string_view payload) {
  if (payload.empty()) return;
  const std::optional<dvrClientMinuteList> list = dvrClientParseMinuteList(payload);
  if (!list) return;
  // A zero bound means none is cached yet; otherwise the local cache is trimmed where the server's
  // bounds moved inward.
  const auto [start, end] = bounds(dvrViewCache::minutes);
  if (start != 0 && start < list->start) trimStart(list->start, dvrViewCache::minutes);
  if (end != 0 && list->end < end) trimEnd(list->end, dvrViewCache::minutes);
  {
    std::lock_guard<std::mutex> lock(minuteLock());
    MinuteList& minutes = minuteCache();
    // Cached seconds outside [from, to] are kept and those inside are replaced by the answer:
    // cache {60, 120, 300} with from 100, to 200 and {180} gives {60, 180, 300}.
    std::vector<std::int32_t> merged;
    merged.reserve(minutes.seconds.size() + list->seconds.size());
    for (std::int32_t s : minutes.seconds)
      if (s < list->from) merged.push_back(s);
    merged.insert(merged.end(), list->seconds.begin(), list->seconds.end());
    for (std::int32_t s : minutes.seconds)
      if (s > list->to) merged.push_back(s);
    minutes.seconds = std::move(merged);
    // The bounds are the served view's.
    minutes.start = list->start;
    minutes.end = list->end;
  }
  notify(dvrNOTIFY_VIEW_CACHE);
}

void dvrView_remote::onDayList(std::string_view payload) {
  std::vector<int> days = dvrClientParseDayList(payload);
  {
    std::lock_guard<std::mutex> lock(dayLock_);
    days_ = std::move(days);
    // dayCount_ becomes zero or more even for an empty answer, so an empty day list still ends the
    // wait in dayList.
    dayCount_ = static_cast<int>(days_.size());
  }
  dayAnswered_.notify_all();
}
