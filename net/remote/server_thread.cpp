/*
 * Serves one peer connection on its own thread. run calls loop, which waits for bytes and passes
 * them through dvrProtocolInput. Command lines go to dispatchLine; requests are either executed
 * once or stored with a countdown and executed again every interval. execute answers each request
 * through respond with a response header and payload. The cameras_ table built by listcameras
 * gives the indexes that getvideo, getrecording and selectcameras use. Each table entry holds a
 * live and a replay relay, and the playback view_ is created by the first getrecording.
 * releaseUnused drops relays and the view once no stored request asks for them. requestStop may
 * come from another thread: it sets stop_, wakes a login delay and closes the connection.
 */
#include "net/remote/server_thread.h"

#include <malloc.h>

#include <algorithm>
#include <ctime>

#include "core/command.h"
#include "core/console.h"
#include "core/language.h"
#include "core/log.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/users.h"
#include "net/login_throttle.h"
#include "net/network.h"
#include "net/remote/camera_server.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "playback/view_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using Words = std::vector<std::string_view>;

// How long a pass waits for the peer when no request is due sooner.
constexpr int kIdleWait = 50;
// With requests or a view: at most this long, so that the view advances smoothly.
constexpr int kBusyWait = 20;
// The longest answer delay of failed logins on one connection.
constexpr int kLongestLoginDelaySeconds = 8;

const char* tr(const char* text) {
  // Each call overwrites this thread's buffer, so the returned pointer stays valid only until this
  // thread's next tr call.
  thread_local std::string translated;
  translated = dvrTr(text);
  return translated.c_str();
}

// The comparison is exact and case-sensitive.
bool isWord(std::string_view word, const char* name) { return word == name; }

}  // namespace

dvrServerThread::dvrServerThread(std::unique_ptr<dvrNetwork> connection, Context context)
    : connection_(std::move(connection)), context_(std::move(context)) {
  const dvrNetworkAddress address = connection_->peerAddress();
  peer_ = address.host();
  // respond reuses this buffer, so reserving it up front saves regrowth for typical frames.
  response_.reserve(64 * 1024);
}

dvrServerThread::~dvrServerThread() {
  // The stop is requested first so that the loop sees stop_ and leaves before join waits for it.
  requestStop();
  join();
}

void dvrServerThread::start() {
  // The thread uses `this`, so the object must outlive it; the destructor joins for that reason.
  thread_ = std::thread([this] { run(); });
}

void dvrServerThread::requestStop() {
  {
    // stop_ is set under the same mutex that pause waits on, so a waiter that has just tested the
    // predicate cannot miss the notify.
    std::lock_guard<std::mutex> lock(pauseLock_);
    stop_.store(true);
  }
  pauseWake_.notify_all();
  connection_->close();
}

void dvrServerThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool dvrServerThread::pause(std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(pauseLock_);
  // Returns true when the whole time passed, and false when a stop ended the wait early.
  return !pauseWake_.wait_for(lock, time, [this] { return stop_.load(); });
}

void dvrServerThread::run() {
  dvrNameThisThread("remote peer");
  dvrLogMessage(tr("[SERVER] Accepted connection from %s."), peer_.c_str());
  loop();
  connection_->close();
  dvrLogMessage(tr("[SERVER] Closed connection with %s."), peer_.c_str());
  // The relays of replayed cameras go before the view that owns their sources.
  cameras_.clear();
  dvrLogMessage("%s", tr("[SERVER] Connection lost!"));
  view_.reset();
  // The thread's user mapping is cleared here whether or not the peer was still logged in.
  if (dvrUserList* users = dvrUsers()) users->clearThreadUser(std::this_thread::get_id());
  dvrNetworkThreadEnds();
  // A peer's encoders took megabytes from this thread's own allocator pool;
  // given back, they do not stay with the process after the peer has gone.
  malloc_trim(0);
  // Set last, so the flag means the whole teardown has finished.
  finished_.store(true);
}

int dvrServerThread::nextWait() const {
  // A view must advance, and stored requests fall due, so both cases shorten the wait below
  // kIdleWait.
  if (requests_.empty() && !view_) return kIdleWait;
  int wait = kBusyWait;
  for (const Request& r : requests_) wait = std::min(wait, r.countdown);
  // With countdowns 35 and 7 the wait is 7 ms; a countdown of 0 still waits 1 ms.
  return std::max(wait, 1);
}

void dvrServerThread::loop() {
  const Clock::time_point accepted = Clock::now();
  Clock::time_point last = accepted;
  char buffer[4096];
  std::vector<dvrProtocolInput::Event> events;
  while (!stop_.load() && connection_->isConnected()) {
    if (!dvrCapture()) {
      dvrLogWarning(tr("[SERVER] No cameras to serve: closing the connection with %s."), peer_.c_str());
      return;
    }
    // kLoginDeadline counts from the accept, and it applies only until the first successful login.
    if (!loggedIn_ && Clock::now() - accepted > kLoginDeadline) {
      dvrLogMessage(tr("[SERVER] %s did not log in within %d seconds: connection closed."), peer_.c_str(),
                    static_cast<int>(kLoginDeadline.count()));
      return;
    }
    if (connection_->dataPending(nextWait())) {
      const int n = connection_->receiveSome(buffer, sizeof buffer);
      if (n < 0) return;
      events.clear();
      input_.feed(buffer, static_cast<std::size_t>(n), events);
      for (dvrProtocolInput::Event& e : events) {
        // A handled event can take time (a failed login pauses), so the stop and the connection
        // are checked again before each one.
        if (stop_.load() || !connection_->isConnected()) return;
        switch (e.kind) {
          case dvrProtocolInput::Event::Kind::line:
            // dispatchLine returns false for quit and logout, which ends the connection.
            if (!dispatchLine(e.text)) return;
            break;
          case dvrProtocolInput::Event::Kind::request:
            takeRequest(e.id, e.interval, std::move(e.text));
            break;
          case dvrProtocolInput::Event::Kind::close:
            dvrLogMessage(tr("[SERVER] Closing the connection with %s: %s."), peer_.c_str(), e.text.c_str());
            return;
        }
      }
    }

    // Whole milliseconds since the last pass; the rest carries over.
    const Clock::time_point now = Clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
    // Advancing `last` by the whole milliseconds only keeps the fraction: after 12.7 ms, e is 12
    // and 0.7 ms counts toward the next pass.
    last += elapsed;
    const std::int32_t e = static_cast<std::int32_t>(std::min<std::int64_t>(elapsed.count(), INT32_MAX));
    if (view_) view_->advance();
    // Due requests are gathered first: executing one may remove requests.
    std::vector<std::pair<std::int32_t, std::string>> due;
    for (Request& r : requests_) {
      // A new request starts at 0, so it runs in the same pass it arrived. With interval 100 and e
      // = 20, the countdown becomes 0 + 100 - 20 = 80. A countdown of 20 with e = 20 is due again
      // and becomes 100.
      if (e >= r.countdown) {
        // The body is copied, so a request removed during execute does not leave a dangling
        // reference.
        due.emplace_back(r.id, r.body);
        r.countdown = static_cast<std::int32_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(r.countdown) + r.interval, INT32_MAX));
      }
      r.countdown = std::max(r.countdown - e, 0);
    }
    for (const auto& [id, body] : due) {
      if (stop_.load() || !connection_->isConnected()) return;
      execute(id, body);
    }
  }
}

// ---- command lines -----------------------------------------------------------

bool dvrServerThread::dispatchLine(const std::string& line) {
  const Words words = dvrProtocolWords(line);
  if (words.empty()) return true;
  const std::string_view word = words[0];
  if (isWord(word, "ping")) {
    // The pong line carries the current Unix seconds; lines are not responses, so a client reads
    // past them.
    connection_->sendText(dvrFormat("100 pong %ld\r\n", static_cast<long>(std::time(nullptr))));
    return true;
  }
  if (isWord(word, "quit")) {
    logout();
    connection_->sendText("100 Bye\r\n");
    return false;
  }
  if (isWord(word, "logout")) {
    logout();
    connection_->sendText("100 OK\r\n");
    return false;
  }
  // Nothing else before a login.
  if (!loggedIn_) return true;

  if (isWord(word, "console")) {
    runConsole(line);
  } else if (isWord(word, "setspeed")) {
    // Speeds outside -64..64 are ignored without an answer.
    const auto speed = dvrProtocolNumber(dvrProtocolWord(words, 1));
    if (speed && view_ && *speed >= -dvrPROTOCOL_MAX_SPEED && *speed <= dvrPROTOCOL_MAX_SPEED) view_->setSpeed(*speed);
  } else if (isWord(word, "clearbuffer")) {
    if (view_) view_->requestReset();
  } else if (isWord(word, "selectcameras")) {
    if (!view_) return false;
    const auto count = dvrProtocolNumber(dvrProtocolWord(words, 1));
    if (!count) return true;
    view_->clearSelection();
    // Only the indexes the line holds count, however many it announces.
    const std::size_t given = words.size() - 2;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(*count, 0)), given);
    for (std::size_t k = 0; k < n; ++k) {
      const auto index = dvrProtocolNumber(words[2 + k]);
      // The indexes refer to the table of the last listcameras; a non-number or an index out of
      // range is skipped.
      if (!index || *index < 0 || static_cast<std::size_t>(*index) >= cameras_.size()) continue;
      const CameraEntry& entry = cameras_[static_cast<std::size_t>(*index)];
      view_->selectCamera(entry.device, entry.input);
    }
  } else if (isWord(word, "seekto")) {
    const auto seconds = dvrProtocolNumber(dvrProtocolWord(words, 1));
    const auto milliseconds = dvrProtocolNumber(dvrProtocolWord(words, 2));
    // A seek needs seconds above 0 and milliseconds within 0..999; anything else is ignored.
    if (seconds && milliseconds && view_ && *seconds > 0 && *milliseconds >= 0 && *milliseconds <= 999)
      view_->seek(*seconds, static_cast<std::uint16_t>(*milliseconds));
  } else if (isWord(word, "delrequest")) {
    const auto id = dvrProtocolNumber(dvrProtocolWord(words, 1));
    if (!id) return requests_.empty();
    // Every stored request with this id goes, and then relays and the view nobody asks for any
    // more are released.
    removeRequests(*id);
  }
  return true;
}

void dvrServerThread::runConsole(const std::string& line) {
  // The rest of the line after the word "console" and the separator after it.
  std::size_t start = line.find("console");
  // The first word of the line is "console", so its first occurrence is that word; for "console
  // set camera A x 1" the text is "set camera A x 1".
  start = start == std::string::npos ? line.size() : std::min(line.size(), start + 8);
  const std::string text = line.substr(start);
  dvrCommand command;
  command.parse(text);
  const dvrConsoleGate gate = dvrProtocolConsoleGate(command);
  bool allowed = !gate.refused &&
                 std::any_of(gate.rights.begin(), gate.rights.end(), [this](const std::string& r) { return may(r); });
  if (allowed && gate.onCamera) {
    if (dvrCaptureEngine* capture = dvrCapture()) {
      if (const dvrCameraContainer::Shared camera = capture->cameras().shareCamera(gate.camera))
        allowed = mayCamera(*camera);
    }
  }
  dvrConsole* console = dvrProcess().console;
  if (!allowed || !console) {
    dvrLogWarning(tr("[SERVER] Refused the command \"%s\" of %s."), dvrMaskCommandLine(text).c_str(),
                  login_.c_str());
    return;
  }
  dvrLogVerbose("[SERVER] %s: %s", login_.c_str(), dvrMaskCommandLine(text).c_str());
  // The line is only queued here; the console's own thread runs it.
  console->enqueue(text);
}

// ---- requests ----------------------------------------------------------------

void dvrServerThread::takeRequest(std::int32_t id, std::int32_t interval, std::string body) {
  if (interval < 0) {
    // A negative interval means run once: it is answered now and never stored.
    execute(id, body);
    return;
  }
  // Extra requests are dropped, and the warning is logged only once per connection.
  if (requests_.size() >= kMaxRequests) {
    if (!requestsFullLogged_)
      dvrLogWarning(tr("[SERVER] %s keeps more than %d requests: further ones are ignored."), peer_.c_str(),
                    static_cast<int>(kMaxRequests));
    requestsFullLogged_ = true;
    return;
  }
  // The countdown starts at 0, so the next pass of the loop runs it.
  requests_.push_back(Request{id, std::move(body), interval, 0});
}

void dvrServerThread::respond(std::int32_t id, const std::string& payload) {
  // Header and payload are joined so they go out in one send call.
  response_ = dvrProtocolResponseHeader(id, payload.size());
  response_ += payload;
  connection_->send(response_.data(), static_cast<int>(response_.size()));
}

void dvrServerThread::execute(std::int32_t id, const std::string& body) {
  const Words words = dvrProtocolWords(body);
  const std::string_view word = dvrProtocolWord(words, 0);
  // Cleared first, so an unknown request word is answered with an empty payload.
  payload_.clear();
  auto deny = [&] {
    respond(id, "access denied");
    removeRequests(id);
  };
  if (isWord(word, "versioninfo")) {
    payload_ = dvrFormat("%u %s Remote\r\n", dvrPROTOCOL_VERSION, dvrPROTOCOL_PRODUCT);
  } else if (isWord(word, "login")) {
    login(id, words);
    return;
  } else if (isWord(word, "ping")) {
    payload_ = dvrFormat("%ld", static_cast<long>(std::time(nullptr)));
  } else if (!loggedIn_) {
    // Before a login only versioninfo, login and ping are served; deny also removes the request so
    // a repeating one stops.
    deny();
    return;
  } else if (isWord(word, "listcameras")) {
    if (!may("c_remote")) return deny();
    listCameras(payload_);
  } else if (isWord(word, "getvideo") || isWord(word, "getrecording")) {
    videoFrame(id, words, isWord(word, "getrecording"));
    return;
  } else if (isWord(word, "gettime")) {
    if (!may("c_rec")) return deny();
    if (view_) {
      const dvrViewPosition at = view_->position();
      payload_ = dvrFormat("%d %d", at.seconds, static_cast<int>(at.milliseconds));
    } else {
      // Without a playback view the time is "0".
      payload_.assign(1, '0');
    }
  } else if (isWord(word, "minutelist")) {
    if (!may("c_rec")) return deny();
    // minuteList sends its own responses, possibly several.
    minuteList(id);
    return;
  } else if (isWord(word, "getdaylist")) {
    if (!may("c_rec")) return deny();
    dayList(words, payload_);
  }
  respond(id, payload_);
}

void dvrServerThread::login(std::int32_t id, const Words& words) {
  const std::string user(dvrProtocolWord(words, 1));
  const std::string password(dvrProtocolWord(words, 2));
  // The peer's encoder settings count whatever the outcome.
  keyInterval_ = std::clamp(dvrProtocolNumber(dvrProtocolWord(words, 3)).value_or(0), 1, 300);
  quality_ = std::clamp(dvrProtocolNumber(dvrProtocolWord(words, 4)).value_or(0), 0, 100);

  dvrLoginThrottle* throttle = context_.throttle;
  bool ok = false;
  dvrUserList* users = dvrUsers();
  // When the throttle refuses, the user is not even looked up and the attempt counts as failed.
  if (!throttle || throttle->mayTry(peer_)) {
    dvrSettingValues values({"pass", "c_remote"});
    const dvrUserList::Lookup found = users ? users->copyUser(user, values) : dvrUserList::Lookup::noUsers;
    // With no users configured anyone is let in; otherwise the scrambled password must match and
    // c_remote must be set.
    ok = found == dvrUserList::Lookup::noUsers ||
         (found == dvrUserList::Lookup::found && dvrScramblePassword(password) == values.getText("pass") &&
          values.getInt("c_remote") != 0);
  }
  if (ok) {
    loggedIn_ = true;
    login_ = user;
    failedLogins_ = 0;
    if (throttle) throttle->succeeded(peer_);
    if (users) users->mapThreadUser(std::this_thread::get_id(), user);
    dvrLogMessage(tr("[SERVER] %s logged in from %s."), user.c_str(), peer_.c_str());
    respond(id, "login successful");
    return;
  }
  // A failed login also ends any earlier login on this connection.
  logout();
  failedLogins_ = std::min(failedLogins_ + 1, 8);
  auto delay = std::chrono::milliseconds(
      1000 * std::min(kLongestLoginDelaySeconds, 2 << std::min(failedLogins_ - 1, 2)));
  if (throttle) delay = std::max(delay, throttle->failed(peer_));
  dvrLogWarning(tr("[SERVER] Login of \"%s\" from %s failed."), user.c_str(), peer_.c_str());
  // When a stop cuts the pause short, no answer is sent.
  const bool waited = pause(delay);
  if (throttle) throttle->answered(peer_);
  if (waited) respond(id, "login failed");
}

void dvrServerThread::logout() {
  if (loggedIn_) {
    if (dvrUserList* users = dvrUsers()) users->clearThreadUser(std::this_thread::get_id());
  }
  loggedIn_ = false;
  login_.clear();
}

bool dvrServerThread::may(std::string_view right) {
  // Rights are read again on every call, so changes to the user list take effect at the next
  // check; a user that has been removed gets none.
  if (!loggedIn_) return false;
  dvrUserList* users = dvrUsers();
  if (!users) return true;
  dvrSettingValues values({right});
  switch (users->copyUser(login_, values)) {
    case dvrUserList::Lookup::noUsers:
      return true;
    case dvrUserList::Lookup::unknown:
      return false;
    case dvrUserList::Lookup::found:
      return values.getInt(right) != 0;
  }
  return false;
}

// Group 0 is open to every logged-in peer; group N needs the right "groupN".
bool dvrServerThread::mayGroup(int group) { return group == 0 || may(dvrFormat("group%d", group)); }

bool dvrServerThread::mayCamera(const dvrCamera& camera) { return mayGroup(camera.settings().getInt("group")); }

void dvrServerThread::listCameras(std::string& out) {
  dvrCaptureEngine* capture = dvrCapture();
  if (!capture) return;
  std::vector<CameraEntry> table;
  std::string entries;
  for (const dvrCameraContainer::Shared& camera : capture->cameras().cameras()) {
    const dvrSettingSet& s = camera->settings();
    // Cameras whose "client" setting is non-zero are left out, as are those in groups the user may
    // not see. The index sent is the position in this table, not the camera's own number.
    if (s.getInt("client") != 0 || !mayCamera(*camera)) continue;
    int width = 0, height = 0, format = 0;
    {
      // The image is read under its lock; a camera without one is listed at 0 x 0.
      std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
      if (const dvrImage* image = camera->image()) {
        width = image->width();
        height = image->height();
        format = image->format();
      }
    }
    // The trailing CRLF is counted in the announced length.
    const std::string settingsText = s.copyDumpAs("tmpID", dvrProtocolSharesSetting) + "\r\n";
    const int index = static_cast<int>(table.size());
    entries += dvrFormat("%d %d %d %d %s %d\r\n", index, width, height, format, camera->name(),
                         static_cast<int>(settingsText.size()));
    entries += settingsText;

    CameraEntry entry;
    entry.camera = camera;
    entry.name = camera->name();
    entry.device = camera->deviceNumber();
    entry.input = camera->input();
    // A camera that stays listed keeps its relays.
    for (CameraEntry& old : cameras_) {
      if (old.camera.lock() == camera) {
        entry.live = std::move(old.live);
        entry.replay = std::move(old.replay);
        break;
      }
    }
    table.push_back(std::move(entry));
  }
  out = dvrFormat("%d\r\n", static_cast<int>(table.size())) + entries;
  cameras_ = std::move(table);
}

void dvrServerThread::videoFrame(std::int32_t id, const Words& words, bool recording) {
  if (!may(recording ? "c_rec" : "c_live")) {
    respond(id, "access denied");
    removeRequests(id);
    return;
  }
  const auto index = dvrProtocolNumber(dvrProtocolWord(words, 1));
  // An index that is no number gets no response at all.
  if (!index) return;
  if (*index < 0 || static_cast<std::size_t>(*index) >= cameras_.size()) {
    // payload_ was cleared by execute, so this answers with an empty payload.
    respond(id, payload_);
    return;
  }
  CameraEntry& entry = cameras_[static_cast<std::size_t>(*index)];
  {
    const std::shared_ptr<dvrCamera> camera = entry.camera.lock();
    // A camera that has gone, or whose group the user may no longer see, also gets an empty
    // answer.
    if (!camera || !mayCamera(*camera)) {
      respond(id, payload_);
      return;
    }
  }
  std::unique_ptr<dvrCamera_server>& relay = recording ? entry.replay : entry.live;
  if (!relay) {
    if (recording) {
      // The first getrecording creates the playback view that replay relays draw from.
      if (!view_) view_ = std::make_unique<dvrView_server>();
      relay = std::make_unique<dvrCamera_server>(view_->replayCamera(entry.device, entry.input), entry.name);
      relay->setName(dvrFormat("%s_viewer_%s", context_.boardName.c_str(), entry.name.c_str()));
    } else {
      relay = std::make_unique<dvrCamera_server>(entry.camera, entry.name);
      relay->setName(dvrFormat("%s_live_%s", context_.boardName.c_str(), entry.name.c_str()));
    }
  }
  // The encoder uses the key interval and quality given at login.
  relay->buildFrame(payload_, keyInterval_, quality_);
  respond(id, payload_);
}

void dvrServerThread::minuteList(std::int32_t id) {
  if (!view_) {
    respond(id, payload_);
    return;
  }
  std::vector<std::int32_t> seconds;
  // Each range the view hands over gets its own response under the same id, until no ranges are
  // left or the connection drops.
  while (const auto range = view_->takeRange()) {
    seconds.clear();
    view_->minutesInRange(range->first, range->second, &seconds, nullptr);
    const auto [start, end] = view_->bounds(dvrViewCache::minutes);
    respond(id, dvrProtocolMinuteList(range->first, range->second, start, end, seconds));
    if (!connection_->isConnected()) return;
  }
}

void dvrServerThread::dayList(const Words& words, std::string& out) {
  // Without a view, payload_ stays empty.
  if (!view_) return;
  const auto month = dvrProtocolNumber(dvrProtocolWord(words, 1));
  const auto year = dvrProtocolNumber(dvrProtocolWord(words, 2));
  std::vector<int> days;
  // A month outside 1..12 or a year outside 1970..2100 answers "0".
  if (month && year && *month >= 1 && *month <= 12 && *year >= 1970 && *year <= 2100) {
    std::vector<std::tm> found;
    view_->dayList(*month, *year, found);
    for (const std::tm& day : found) days.push_back(day.tm_mday);
  }
  out = dvrProtocolDayList(days);
}

void dvrServerThread::removeRequests(std::int32_t id) {
  std::erase_if(requests_, [id](const Request& r) { return r.id == id; });
  releaseUnused();
}

void dvrServerThread::releaseUnused() {
  auto asks = [this](const char* what, std::size_t index) {
    for (const Request& r : requests_) {
      const Words words = dvrProtocolWords(r.body);
      if (dvrProtocolWord(words, 0) != what) continue;
      const auto n = dvrProtocolNumber(dvrProtocolWord(words, 1));
      if (n && *n >= 0 && static_cast<std::size_t>(*n) == index) return true;
    }
    return false;
  };
  bool recordings = false;
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    CameraEntry& entry = cameras_[i];
    // A camera that has gone keeps its place, so that the peer's indexes
    // stay right until it lists the cameras again.
    const bool gone = entry.camera.expired();
    // A live relay is kept only while some stored request is "getvideo" for this index; a replay
    // relay likewise needs a "getrecording" request.
    if (gone || !asks("getvideo", i)) entry.live.reset();
    if (gone || !asks("getrecording", i)) entry.replay.reset();
  }
  for (const Request& r : requests_) {
    const std::string_view word = dvrProtocolWord(dvrProtocolWords(r.body), 0);
    // gettime keeps the view too, because its answer is the view's position.
    if (word == "getrecording" || word == "gettime") recordings = true;
  }
  if (!recordings && view_) {
    // Replay relays are dropped before the view they draw on.
    for (CameraEntry& entry : cameras_) entry.replay.reset();
    view_.reset();
  }
}
