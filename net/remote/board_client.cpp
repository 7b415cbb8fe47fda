/*
 * A remote board that mirrors another server's cameras over two TCP connections. connect() hands a
 * new control connection to a dvrClientThread, which opens it and reports back through
 * controlOpened() or controlFailed(). The handshake then runs on that thread as request and answer
 * pairs: versioninfo, then login, then a second view connection, a ping and the camera list.
 * Thread callbacks only set atomics or store data under stateLock_, and tick(), on the command
 * thread, acts on them: reconnecting, keepalive pings, applying the camera list and the buttons. A
 * generation counter, raised by each connect() and stopThreads(), turns callbacks of older threads
 * into no-ops.
 */
#include "net/remote/board_client.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "net/network.h"
#include "net/remote/camera_client.h"
#include "net/remote/server_protocol.h"
#include "pipeline/board_container.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "playback/view.h"

namespace {

using Clock = std::chrono::steady_clock;

// Steady-clock milliseconds as a plain integer, so that an atomic can hold the time of the last
// answer; compared only with other values from this clock.
std::int64_t steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The board's own answers: each calls one operation of the board.
class dvrBoardHandler : public dvrResponseHandler {
 public:
  using Operation = void (dvrBoard_client::*)(std::string_view);
  // Binds one board to one of its member functions; the constructor makes the version, login, ping
  // and list handlers this way.
  dvrBoardHandler(dvrBoard_client& board, Operation operation) : board_(board), operation_(operation) {}

 protected:
  // Reached only through dvrResponseHandler::call(), which skips this once the handler is
  // detached.
  void handle(std::string_view payload) override { (board_.*operation_)(payload); }

 private:
  dvrBoard_client& board_;
  Operation operation_;
};

// A request body as the log may show it: a login's password becomes "****".
std::string maskedBody(std::string_view body) {
  // Example: "login bob secret 25 50" becomes "login bob **** 25 50", rejoined with single spaces.
  // A body with fewer than three words, or one not starting with login, comes back unchanged.
  const auto words = dvrProtocolWords(body);
  if (words.size() >= 3 && words[0] == "login") {
    std::string out = "login " + std::string(words[1]) + " ****";
    for (std::size_t i = 3; i < words.size(); ++i) out += " " + std::string(words[i]);
    return out;
  }
  return std::string(body);
}

}  // namespace

// ---- response handlers -----------------------------------------------------------

void dvrResponseHandler::call(std::string_view payload) {
  // The lock is held while the handler runs, so detach() waits for a running handler to end, and
  // no handler runs once detach() has returned.
  std::lock_guard<std::mutex> lock(lock_);
  if (!detached_) handle(payload);
}

void dvrResponseHandler::detach() {
  std::lock_guard<std::mutex> lock(lock_);
  detached_ = true;
}

// ---- connection threads ------------------------------------------------------------

dvrClientThread::dvrClientThread(dvrBoard_client& board, std::shared_ptr<dvrNetworkClient> connection,
                                 bool dispatch, std::uint64_t generation)
    : board_(board), connection_(std::move(connection)), dispatch_(dispatch), generation_(generation) {}

// Closing the connection wakes the thread's wait, and the join then returns within a few tens of
// milliseconds. A thread still inside connect() cannot be woken this way, which is why the board
// parks such threads in retired_.
dvrClientThread::~dvrClientThread() {
  requestStop();
  join();
}

// The thread captures this, so the object must outlive it; the destructor joins. With connectTo
// the thread opens the connection itself (control thread); without it the connection is already
// open (view thread).
void dvrClientThread::start(std::optional<std::pair<std::string, int>> connectTo) {
  thread_ = std::thread([this, connectTo = std::move(connectTo)] { run(connectTo); });
}

void dvrClientThread::requestStop() {
  // The flag is set before the close, so a thread woken by the close sees the stop and does not
  // report a lost connection.
  stop_.store(true);
  connection_->close();
}

void dvrClientThread::join() {
  if (thread_.joinable()) thread_.join();
}

bool dvrClientThread::setPending(std::string text) {
  // One slot only: a text longer than kPendingCapacity, or any text while the thread has not yet
  // taken the previous one, is refused and the caller gets false.
  if (text.size() > static_cast<std::size_t>(kPendingCapacity)) return false;
  std::lock_guard<std::mutex> lock(pendingLock_);
  if (!pending_.empty()) return false;
  pending_ = std::move(text);
  return true;
}

void dvrClientThread::run(std::optional<std::pair<std::string, int>> connectTo) {
  dvrNameThisThread(dispatch_ ? "remote control" : "remote view");
  if (connectTo) {
    // Blocks until the connection opens or fails. A stop meanwhile cannot interrupt it, so the
    // result is checked against stop_ afterwards and no callback is made then.
    const int opened = connection_->connect(dvrNetworkAddress(connectTo->first, connectTo->second));
    if (opened != 1 || stop_.load()) {
      // errno is read right after the failed open to give a reason; a stopped attempt ends
      // silently.
      if (!stop_.load()) board_.controlFailed(generation_, std::strerror(errno));
      // finished() lets stopThreads() join at once and lets tick() erase a retired thread.
      finished_.store(true);
      dvrNetworkThreadEnds();
      return;
    }
    board_.controlOpened(generation_);
  }
  dvrClientInput input;
  std::vector<dvrClientInput::Event> events;
  std::vector<char> buffer(64 * 1024);
  std::string sending;
  // Each pass sends any pending text first, then waits up to 10 ms for data, so a queued text
  // waits at most about that long plus one receive.
  while (!stop_.load()) {
    {
      std::lock_guard<std::mutex> lock(pendingLock_);
      // The text is taken out under the lock and sent without it, so setPending() can fill the
      // slot again during the send.
      sending.swap(pending_);
      pending_.clear();
    }
    if (!sending.empty()) {
      // The result is not checked: a failed send closes the connection, and the isConnected()
      // check below then ends the loop.
      connection_->sendText(sending);
      sending.clear();
    }
    if (!connection_->isConnected()) break;
    // A wait that finds no data loops back to the pending text and the stop flag.
    if (!connection_->dataPending(10)) continue;
    // A stop closes the connection, which wakes the wait above: no receive then.
    if (stop_.load() || !connection_->isConnected()) break;
    // Data is pending, so this returns soon even though receiveSome() may wait up to the receive
    // wait; -1 means the peer closed or failed, or another thread closed the connection.
    const int n = connection_->receiveSome(buffer.data(), static_cast<int>(buffer.size()));
    if (n < 0) break;
    if (n == 0) continue;
    // Any bytes count as a sign of life for the keepalive timer, on the view connection too.
    board_.heard();
    input.feed(buffer.data(), static_cast<std::size_t>(n), events);
    for (const dvrClientInput::Event& e : events) {
      // A refused answer ends the connection; the break drops the rest of this batch, and the next
      // pass sees the connection closed and reports it lost.
      if (e.kind == dvrClientInput::Event::Kind::close) {
        dvrLogWarning(dvrTr("[CLIENT] %s: the server's answer was refused (%s); the connection is closed.").c_str(),
                      board_.name(), e.payload.c_str());
        connection_->close();
        break;
      }
      // Only the control thread routes answers to handlers; the view thread reads its answers and
      // drops them.
      if (dispatch_) board_.dispatch(e.id, e.payload);
      if (stop_.load()) break;
    }
    events.clear();
  }
  // A stop means the board asked for the end; any other exit is reported, and tick() turns it into
  // a disconnect and possibly a reconnect.
  if (!stop_.load()) board_.connectionLost(generation_);
  finished_.store(true);
  dvrNetworkThreadEnds();
}

// ---- the board ------------------------------------------------------------------------

dvrBoard_client::dvrBoard_client() {
  using namespace dvrFlag;
  dvrSettingSet& s = settings();
  s.declare("name", dvrTr("Server name"), dvrType::TEXT, STRING);
  s.declare("host", dvrTr("Server host"), dvrType::TEXT, STRING);
  // Valid ports are 1 to 65535, 9191 by default.
  s.declare("port", dvrTr("Server port"), dvrType::SPIN, INT, 1, 65535);
  s.setInt("port", 9191);
  s.declare("username", dvrTr("Username"), dvrType::TEXT, STRING);
  s.declare("password", dvrTr("Password"), dvrType::TEXT, STRING | PASSWORD);
  // The keyframe rate and quality are sent to the server in the login line.
  s.declare("keyframerate", dvrTr("Keyframe rate"),
            dvrTr("This selection affects the required bandwidth and image speed, bigger number means faster "
                  "images."),
            dvrType::SPIN, INT, 1, 50);
  s.setInt("keyframerate", 25);
  s.declare("quality", dvrTr("Image quality"), dvrTr("Overall image quality for recompression"), dvrType::SPIN, INT,
            30, 100);
  s.setInt("quality", 50);
  s.declare("bwlimit", dvrTr("Max. Bandwidth (kbps)"), dvrTr("Limits the bandwidth usage if > 0"), dvrType::SPIN,
            INT, 0, 1000000);
  s.declare("keepalive", dvrTr("Keep connection alive"), dvrType::CHECK, INT);
  s.declare("timeout", dvrTr("Connection timeout (s)"), dvrType::SPIN, INT, 1, 3600);
  s.setInt("timeout", 10);
  // Hidden setting that tick() reads once, on its first call, to connect at start.
  s.declare("autoconnect", "", dvrType::HIDDEN, INT);
  s.declare("rt", dvrTr("Client functions"), dvrType::GROUP, NOSAVE | RUNTIME);
  s.declare("connect", dvrTr("Connect"), dvrType::BUTTON, NOSAVE | RUNTIME);
  s.declare("disconnect", dvrTr("Disconnect"), dvrType::BUTTON, NOSAVE | RUNTIME | READONLY);
  s.declare("lastmsg", dvrTr("Last message"), dvrType::TEXT, STRING | NOSAVE | RUNTIME | READONLY);
  s.declare("rt2", dvrTr("Custom commands"), dvrType::GROUP, NOSAVE | RUNTIME);
  // applySetting() matches these buttons by one digit after "rt_cmd_", so only indices 0 to 9 can
  // be reached.
  for (int i = 0; i < kCommands; ++i)
    s.declare(dvrFormat("rt_cmd_%d", i), dvrFormat(dvrTr("Run command %d").c_str(), i + 1), dvrType::BUTTON,
              NOSAVE | RUNTIME);
  s.declare("cmdheading", dvrTr("Custom remote commands"), dvrType::GROUP, NOSAVE);
  for (int i = 0; i < kCommands; ++i) {
    s.declare(dvrFormat("cmd_%d", i), dvrFormat(dvrTr("Command %d").c_str(), i + 1), dvrType::TEXT, STRING);
    s.declare(dvrFormat("cmd_label_%d", i), dvrFormat(dvrTr("Command %d label").c_str(), i + 1), dvrType::TEXT,
              STRING);
  }
  // Each handler holds a reference to this board; the destructor detaches all four before the
  // board goes.
  versionHandler_ = std::make_shared<dvrBoardHandler>(*this, &dvrBoard_client::onVersionInfo);
  loginHandler_ = std::make_shared<dvrBoardHandler>(*this, &dvrBoard_client::onLogin);
  pingHandler_ = std::make_shared<dvrBoardHandler>(*this, &dvrBoard_client::onPing);
  listHandler_ = std::make_shared<dvrBoardHandler>(*this, &dvrBoard_client::onCameraList);
}

namespace {
// Called by the destructor to make the owner give up a view that still shows this board's
// recordings.
std::function<void(dvrView&)> g_remoteViewOwner;  // command thread only
}  // namespace

void dvrBoard_client::setRemoteViewOwner(std::function<void(dvrView&)> releaseView) {
  g_remoteViewOwner = std::move(releaseView);
}

// Order matters: the view is released first, then the handlers are detached so that a control
// thread dispatching now cannot reach the board, and then the threads are stopped and joined.
dvrBoard_client::~dvrBoard_client() {
  // A remote view refers to this board to its end: its owner lets it go first.
  dvrView* view = nullptr;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    view = remoteView_;
  }
  if (view && g_remoteViewOwner) g_remoteViewOwner(*view);
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (remoteView_)
      dvrLogError(dvrTr("[CLIENT] The board %s goes while its recordings are still shown.").c_str(), name());
  }
  for (auto* handler : {&versionHandler_, &loginHandler_, &pingHandler_, &listHandler_}) (*handler)->detach();
  stopThreads();
  // Threads still inside connect() are joined here, which can block until their attempt ends.
  retired_.clear();  // joins threads still opening a connection
}

int dvrBoard_client::applySetting(const dvrCommand& command, int flag) {
  // The base class stores the setting first; the keys below then act on it.
  const int result = dvrBoard::applySetting(command, flag);
  const std::string_view key = command.param(3);
  if (dvrEqualNoCase(key, "connect")) {
    // A button press starts a fresh series: the first failure is logged, and on disconnect the
    // cameras are removed rather than kept.
    reconnecting_.store(false);
    connect();
  } else if (dvrEqualNoCase(key, "disconnect")) {
    reconnecting_.store(false);
    disconnect();
  } else if (key.size() == 8 && dvrEqualNoCase(key.substr(0, 7), "rt_cmd_") && key[7] >= '0' &&
             key[7] < '0' + kCommands) {
    // Example: key "rt_cmd_3" sends the text of "cmd_3" as "console <text>"; an empty command text
    // sends nothing.
    const std::string text = settings().copyText(dvrFormat("cmd_%c", key[7]));
    if (!text.empty()) sendCommand("console " + text);
  } else if (key.size() == 11 && dvrEqualNoCase(key.substr(0, 10), "cmd_label_") && key[10] >= '0' &&
             key[10] < '0' + kCommands) {
    const std::string label = settings().copyText(key);
    const std::string button = dvrFormat("rt_cmd_%c", key[10]);
    // Example: an empty "cmd_label_2" gives button rt_cmd_2 the label "Run command 3" again.
    settings().setLabel(button, label.empty() ? dvrFormat(dvrTr("Run command %d").c_str(), key[10] - '0' + 1)
                                              : label);
  }
  return result;
}

std::chrono::steady_clock::duration dvrBoard_client::timeoutDuration() const {
  // At least one second, even when the setting reads 0.
  return std::chrono::seconds(std::max(1, settings().getInt("timeout")));
}

void dvrBoard_client::note(std::string text) {
  std::lock_guard<std::mutex> lock(stateLock_);
  lastMessage_ = std::move(text);
}

bool dvrBoard_client::connect() {
  // An attempt or connection already running is ended first; reconnecting_ is carried over so that
  // disconnect() keeps the cameras and later failures stay quiet during an automatic retry.
  if (controlThread_ || connected_.load()) {
    const bool keep = reconnecting_.load();
    disconnect();
    reconnecting_.store(keep);
  }
  dvrSettingSet& s = settings();
  Params p;
  p.host = s.copyText("host");
  p.port = s.getInt("port");
  if (p.host.empty() || p.port <= 0 || p.port > 65535) {
    dvrLogWarning(dvrTr("[CLIENT] %s: no server host and port are set.").c_str(), name());
    return false;
  }
  // A user name and password are always sent; empty ones become the defaults, kept in the settings.
  if (s.copyText("username").empty()) s.setText("username", "plamo");
  if (s.copyText("password").empty()) s.setText("password", "plamo");
  p.username = s.copyText("username");
  p.password = s.copyText("password");
  p.keyframerate = s.getInt("keyframerate");
  p.quality = s.getInt("quality");
  // Snapshot read later by controlFailed(), controlOpened(), loginLine() and onLogin() on the
  // control thread; it is written here before that thread starts.
  params_ = p;

  // Flags of the last attempt are reset before the new generation begins, so that tick() does not
  // act on them.
  connected_.store(false);
  cameraListReceived_.store(false);
  loginFailed_.store(false);
  pingPending_.store(false);
  failed_.store(false);
  lost_.store(false);
  // The keepalive silence is counted from the start of this attempt.
  lastHeard_.store(steadyMilliseconds());
  connecting_.store(true);
  const std::uint64_t generation = ++generation_;
  // A new connection object for each attempt; a retired thread may still hold the previous one.
  control_ = std::make_shared<dvrNetworkClient>();
  control_->setSendWait(kSendWaitMilliseconds);
  controlThread_ = std::make_unique<dvrClientThread>(*this, control_, true, generation);
  // true means the attempt has started, not that it succeeded.
  controlThread_->start(std::make_pair(p.host, p.port));
  updateButtons();
  return true;
}

void dvrBoard_client::controlFailed(std::uint64_t generation, std::string reason) {
  if (generation != generation_.load()) return;
  // During a reconnect series only the first failure is logged; failedAttempts_ goes back to 0
  // when a connection opens.
  const bool quiet = reconnecting_.load() && failedAttempts_.load() > 0;
  if (!quiet) {
    dvrLogWarning(dvrTr("[CLIENT] Host %s could not be contacted.").c_str(), params_.host.c_str());
    std::fprintf(stderr, "connect: %s\n", reason.c_str());
  }
  note(dvrFormat(dvrTr("Host %s could not be contacted.").c_str(), params_.host.c_str()));
  failedAttempts_.fetch_add(1);
  connecting_.store(false);
  connected_.store(false);
  // tick() sees failed_, stops the threads and, when reconnecting, schedules the next attempt
  // kReconnectSeconds later.
  failed_.store(true);
}

void dvrBoard_client::controlOpened(std::uint64_t generation) {
  if (generation != generation_.load()) return;
  failedAttempts_.store(0);
  dvrLogMessage(dvrTr("[CLIENT] Opened connection to %s:%d").c_str(), params_.host.c_str(), params_.port);
  heard();
  // First step of the handshake: the answer goes to onVersionInfo(), which sends the login.
  sendRequest(versionHandler_, "versioninfo", -1);
}

void dvrBoard_client::connectionLost(std::uint64_t generation) {
  if (generation != generation_.load()) return;
  // tick() logs the loss and disconnects.
  lost_.store(true);
}

void dvrBoard_client::heard() {
  lastHeard_.store(steadyMilliseconds());
}

void dvrBoard_client::disconnect() {
  connecting_.store(false);
  dvrLogMessage("%s", dvrTr("[CLIENT] Disconnecting!").c_str());
  // The threads stop first, so no callback of theirs changes the flags reset below.
  stopThreads();
  // Only a keepalive reconnect keeps the cameras, marked gone and inactive, to be matched again by
  // the next camera list; otherwise every camera of this board is deleted.
  const bool keep = settings().getInt("keepalive") != 0 && reconnecting_.load();
  if (dvrCaptureEngine* capture = dvrCapture()) {
    if (keep) {
      for (dvrCamera_client* camera : clientCameras()) {
        camera->connectionGone();
        camera->settings().setInt("activity", 0);
      }
    } else {
      capture->cameras().deleteCamerasOf(this);
    }
  }
  connected_.store(false);
  cameraListReceived_.store(false);
  pingPending_.store(false);
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    // A camera list from the ended connection is not applied.
    pendingList_.reset();
  }
  updateButtons();
}

void dvrBoard_client::stopThreads() {
  // Any callback still running in the old threads now compares against a newer generation and does
  // nothing.
  ++generation_;  // callbacks of the old threads are ignored from now on
  if (control_ && control_->isConnected()) control_->sendText("quit\r\n");
  {
    std::lock_guard<std::recursive_mutex> lock(tableLock_);
    // Answers still in flight find no entry and are dropped.
    requests_.clear();
  }
  if (controlThread_) {
    // requestStop() closes the connection. A finished thread, or one whose connection was open and
    // is now woken, is joined at once; one still opening its connection is retired, erased by
    // tick() once finished and joined by the destructor.
    controlThread_->requestStop();
    // A thread still opening its connection is joined once it is through.
    if (controlThread_->finished() || control_->isConnected())
      controlThread_.reset();
    else
      retired_.push_back(std::move(controlThread_));
  }
  // The thread keeps its own reference to the connection while it runs.
  control_.reset();
  std::unique_ptr<dvrClientThread> viewThread;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    // The view thread is taken out under stateLock_ and joined after the lock is released, so the
    // lock is not held through the join.
    viewThread = std::move(viewThread_);
    viewConnection_.reset();
  }
  viewThread.reset();
}

std::int32_t dvrBoard_client::sendRequest(std::shared_ptr<dvrResponseHandler> handler, std::string_view body,
                                          std::int32_t interval) {
  std::shared_ptr<dvrNetworkClient> control;
  std::int32_t id = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(tableLock_);
    control = control_;
    if (!control || !control->isConnected()) return 0;
    id = nextId_;
    // Ids run from 1 up to 2147483646 and then start again at 1, so 0 is never an id and can mean
    // failure.
    nextId_ = nextId_ >= INT32_MAX - 1 ? 1 : nextId_ + 1;
    // The entry is stored before the send, so an answer that arrives at once finds its handler.
    requests_[id] = Request{std::move(handler), std::string(body), interval};
  }
  const std::string text = dvrClientRequest(id, interval, body);
  // Sent outside the table lock; a failed send removes the entry again and answers 0.
  if (control->send(text.data(), static_cast<int>(text.size())) < 0) {
    std::lock_guard<std::recursive_mutex> lock(tableLock_);
    requests_.erase(id);
    return 0;
  }
  dvrLogVerbose("Request [request %d %d %d\r\n%s] sent", id, interval, static_cast<int>(body.size()),
                maskedBody(body).c_str());
  return id;
}

void dvrBoard_client::deleteRequest(std::int32_t id) {
  std::shared_ptr<dvrNetworkClient> control;
  {
    std::lock_guard<std::recursive_mutex> lock(tableLock_);
    // Nothing is sent for an id already gone, such as a one-shot request answered already.
    if (requests_.erase(id) == 0) return;
    control = control_;
  }
  if (control && control->isConnected()) control->sendText(dvrFormat("delrequest %d 0\r\n", id));
}

bool dvrBoard_client::sendCommand(std::string_view text) {
  // Connected: the command goes out framed by CRLF on both sides. Otherwise it is queued, at most
  // kMaxQueuedCommands of them, and a connection is started unless one is under way.
  if (connected_.load()) {
    std::shared_ptr<dvrNetworkClient> control;
    {
      std::lock_guard<std::recursive_mutex> lock(tableLock_);
      control = control_;
    }
    if (!control) return false;
    return control->sendText("\r\n" + std::string(text) + "\r\n") >= 0;
  }
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    if (queuedCommands_.size() >= kMaxQueuedCommands) {
      dvrLogWarning(dvrTr("[CLIENT] %s: not connected; the command is dropped.").c_str(), name());
      return false;
    }
    queuedCommands_.emplace_back(text);
  }
  // The command stays queued even when connect() cannot start for lack of a host.
  if (!connecting_.load()) return connect();
  return true;
}

void dvrBoard_client::flushQueuedCommands() {
  std::deque<std::string> queued;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    // The queue is emptied under the lock; a command sent after the connection dropped again is
    // queued once more by sendCommand().
    queued.swap(queuedCommands_);
  }
  for (const std::string& text : queued) sendCommand(text);
}

bool dvrBoard_client::sendPendingCommand(std::string_view text) {
  if (!connected_.load()) return false;
  std::lock_guard<std::mutex> lock(stateLock_);
  if (!viewThread_) return false;
  // false when not connected, when there is no view thread or when its single slot is still full.
  return viewThread_->setPending("\r\n" + std::string(text) + "\r\n");
}

void dvrBoard_client::setRemoteView(dvrView* view) {
  std::lock_guard<std::mutex> lock(stateLock_);
  remoteView_ = view;
}

bool dvrBoard_client::remotePosition(std::int32_t& seconds, std::int32_t& milliseconds) {
  std::lock_guard<std::mutex> lock(stateLock_);
  // The view is read under stateLock_, so setRemoteView() cannot change it during the read.
  if (!remoteView_) return false;
  const dvrViewPosition at = remoteView_->position();
  seconds = at.seconds;
  milliseconds = at.milliseconds;
  return true;
}

std::vector<dvrCamera_client*> dvrBoard_client::clientCameras() {
  std::vector<dvrCamera_client*> out;
  dvrCaptureEngine* capture = dvrCapture();
  if (!capture) return out;
  for (dvrCamera* camera : capture->cameras().camerasOfBoard(this))
    if (auto* client = dynamic_cast<dvrCamera_client*>(camera)) out.push_back(client);
  return out;
}

// ---- responses (control thread) ------------------------------------------------------

void dvrBoard_client::dispatch(std::int32_t id, std::string_view payload) {
  std::shared_ptr<dvrResponseHandler> handler;
  std::string body;
  {
    std::lock_guard<std::recursive_mutex> lock(tableLock_);
    const auto found = requests_.find(id);
    if (found == requests_.end()) return;
    handler = found->second.handler;
    body = found->second.body;
    // A negative interval marks a one-shot request, removed with its first answer; others stay
    // until deleteRequest().
    if (found->second.interval < 0) requests_.erase(found);
  }
  // For a refused repeating request, deleteRequest() also tells the server to stop it; a one-shot
  // one is already gone, so nothing is sent.
  if (dvrClientAccessDenied(payload)) {
    dvrLogWarning(dvrTr("[CLIENT] %s: the server refused \"%s\".").c_str(), name(), maskedBody(body).c_str());
    deleteRequest(id);
    return;
  }
  // The handler runs outside the table lock.
  if (handler) handler->call(payload);
}

std::string dvrBoard_client::loginLine() const {
  // Example: "login bob secret 25 50" with the default keyframe rate and quality.
  return dvrFormat("login %s %s %d %d", params_.username.c_str(), params_.password.c_str(), params_.keyframerate,
                   params_.quality);
}

void dvrBoard_client::onVersionInfo(std::string_view payload) {
  const dvrClientVersion version = dvrClientParseVersion(payload);
  std::printf("Protocol version: %s\nProduct name: %s\n", version.version.c_str(), version.product.c_str());
  std::fflush(stdout);
  sendRequest(loginHandler_, loginLine(), -1);
}

void dvrBoard_client::onLogin(std::string_view payload) {
  const auto words = dvrProtocolWords(payload);
  // Anything other than "login successful" as the first two words is a failure; tick() then
  // disconnects and stops reconnecting.
  if (dvrProtocolWord(words, 0) != "login" || dvrProtocolWord(words, 1) != "successful") {
    loginFailed_.store(true);
    dvrLogWarning("%s", dvrTr("[CLIENT] Login failed!").c_str());
    note(dvrTr("Login failed!"));
    connecting_.store(false);
    cameraListReceived_.store(false);
    return;
  }
  // The view connection logs in with the same line, answered on its own connection.
  const std::uint64_t generation = generation_.load();
  auto view = std::make_shared<dvrNetworkClient>();
  view->setSendWait(kSendWaitMilliseconds);
  std::unique_ptr<dvrClientThread> viewThread;
  // Blocks the control thread; answers on the control connection wait meanwhile.
  if (view->connect(dvrNetworkAddress(params_.host, params_.port)) == 1) {
    const std::string line = loginLine();
    // The login goes out as one request with its body length, answered on the view connection.
    view->sendText(dvrFormat("\r\nrequest 999 -1 %d\r\n", static_cast<int>(line.size())) + line);
    viewThread = std::make_unique<dvrClientThread>(*this, view, false, generation);
    viewThread->start();
  } else {
    // Not fatal: the login still counts and the board connects without the view connection.
    dvrLogWarning(dvrTr("[CLIENT] %s: the second connection could not be opened; domes cannot be steered.").c_str(),
                  name());
  }
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    // The local viewThread is destroyed on return, which stops and joins its thread.
    if (generation != generation_.load()) return;  // disconnected meanwhile: the thread goes with `viewThread`
    viewConnection_ = view;
    viewThread_ = std::move(viewThread);
  }
  connected_.store(true);
  connecting_.store(false);
  dvrLogMessage("%s", dvrTr("[CLIENT] Login successful!").c_str());
  note(dvrTr("Login successful!"));
  // A ping to start the keepalive, the camera list, then the commands queued while not connected.
  sendRequest(pingHandler_, "ping", -1);
  sendRequest(listHandler_, "listcameras", -1);
  flushQueuedCommands();
}

void dvrBoard_client::onPing(std::string_view payload) {
  heard();
  const auto words = dvrProtocolWords(payload);
  const auto server = dvrProtocolNumber(dvrProtocolWord(words, 0));
  if (server) {
    // The first word is the server's time in seconds. Example: server 1000 and local 1130 give
    // -130.0, which is warned about, as is any difference of 120 s or more either way.
    const double difference = static_cast<double>(*server) - static_cast<double>(std::time(nullptr));
    if (std::fabs(difference) >= 120.0)
      dvrLogWarning(dvrTr("Local and remote times differ by %.1f seconds!").c_str(), difference);
  }
  // With no ping pending, the next silence in tick() sends a ping instead of reconnecting.
  pingPending_.store(false);
}

void dvrBoard_client::onCameraList(std::string_view payload) {
  std::optional<std::vector<dvrClientCameraEntry>> entries = dvrClientParseCameraList(payload);
  if (!entries) {
    dvrLogWarning(dvrTr("[CLIENT] %s: the camera list does not hold what it announces; it is left out.").c_str(),
                  name());
    return;
  }
  std::lock_guard<std::mutex> lock(stateLock_);
  // Handed to tick() on the command thread; a later list replaces one not yet applied.
  pendingList_ = std::move(entries);
}

// ---- the periodic operation (command thread) -------------------------------------------

void dvrBoard_client::applyCameraList(std::vector<dvrClientCameraEntry> entries) {
  dvrCaptureEngine* capture = dvrCapture();
  if (!capture) return;
  dvrCameraContainer& cameras = capture->cameras();
  // Without a keepalive reconnect every camera is recreated; with one, cameras still listed are
  // kept and updated.
  const bool keep = settings().getInt("keepalive") != 0 && reconnecting_.load();
  if (!keep) {
    cameras.deleteCamerasOf(this);
  } else {
    // Cameras the server no longer lists go.
    for (dvrCamera_client* camera : clientCameras()) {
      const bool listed = std::any_of(entries.begin(), entries.end(), [&](const dvrClientCameraEntry& e) {
        // Example: board "srv" and index 2 give the local name "srv_2".
        return dvrFormat("%s_%d", name(), e.index) == camera->name();
      });
      if (!listed) cameras.deleteCamera(std::string(camera->name()));
    }
  }
  for (const dvrClientCameraEntry& entry : entries) {
    const std::string local = dvrFormat("%s_%d", name(), entry.index);
    dvrCamera_client* camera = nullptr;
    for (dvrCamera_client* each : clientCameras())
      if (each->name() == local) camera = each;
    if (!camera) {
      bool taken = false;
      // Compared case-insensitively over all cameras, so a camera "SRV_2" of another board blocks
      // "srv_2".
      for (const auto& other : cameras.cameras()) taken = taken || dvrEqualNoCase(other->name(), local);
      if (taken) {
        dvrLogWarning(dvrTr("[CLIENT] A camera named %s exists already; the remote camera %s is not shown.").c_str(),
                      local.c_str(), entry.name.c_str());
        continue;
      }
      if (!cameras.addCamera(kCameraType, entry.index, local, this)) {
        dvrLogWarning(dvrTr("[CLIENT] The remote camera %s could not be added.").c_str(), entry.name.c_str());
        continue;
      }
      // The container created the camera; it is looked up again to get its pointer.
      for (dvrCamera_client* each : clientCameras())
        if (each->name() == local) camera = each;
      if (!camera) continue;
    }
    // Forwarding stays off while the server's settings are applied, apart from name, client,
    // original and format, which this board sets itself.
    camera->setForwarding(false);
    for (const dvrClientSetting& setting : dvrClientParseSettings(entry.settings)) {
      if (dvrEqualNoCase(setting.key, "name") || dvrEqualNoCase(setting.key, "client") ||
          dvrEqualNoCase(setting.key, "original") || dvrEqualNoCase(setting.key, "format"))
        continue;
      dvrCommand command;
      command.parse(dvrFormat("set camera %s %s %s %s", local.c_str(), setting.key.c_str(), setting.type.c_str(),
                              setting.value.c_str()));
      camera->applySetting(command, 0);
    }
    dvrSettingSet& s = camera->settings();
    s.setInt("group", 0);
    s.setText("original", entry.name);
    s.setInt("format", dvrFORMAT_UYVY);
    // 352 × 288 unless the server gives a positive width and height.
    camera->setForcedSize(entry.width > 0 ? entry.width : 352, entry.height > 0 ? entry.height : 288);
    camera->reinit();
    camera->connectionGone();
    camera->setForwarding(true);
  }
  cameraListReceived_.store(true);
  // A reconnect series ends once a camera list has been applied.
  reconnecting_.store(false);
}

void dvrBoard_client::updateButtons() {
  const bool on = connected_.load() || connecting_.load();
  // The flags are written only on a change; buttonsSet_ forces the first write.
  if (on == buttonsConnected_ && buttonsSet_) return;
  buttonsSet_ = true;
  buttonsConnected_ = on;
  settings().setFlags("connect", dvrFlag::READONLY, on);
  settings().setFlags("disconnect", dvrFlag::READONLY, !on);
}

void dvrBoard_client::tick() {
  const auto now = Clock::now();
  // Retired threads that have finished are erased here, which joins them without waiting.
  std::erase_if(retired_, [](const std::unique_ptr<dvrClientThread>& t) { return t->finished(); });
  if (!autoconnected_) {
    autoconnected_ = true;
    if (settings().getInt("autoconnect") == 1) connect();
  }
  const bool keepalive = settings().getInt("keepalive") != 0;
  if (loginFailed_.exchange(false)) {
    reconnecting_.store(false);
    disconnect();
  }
  if (failed_.exchange(false)) {
    // The control thread has ended: the attempt is over.
    stopThreads();
    // A failure outside a reconnect series is not retried.
    if (reconnecting_.load()) nextAttempt_ = now + std::chrono::seconds(kReconnectSeconds);
  }
  if (lost_.exchange(false)) {
    dvrLogWarning(dvrTr("[CLIENT] The connection to %s was lost.").c_str(), params_.host.c_str());
    note(dvrTr("Connection lost!"));
    if (keepalive) {
      reconnecting_.store(true);
      // With keepalive the retry is due at once; reconnecting_ is set before disconnect() so that
      // the cameras are kept.
      nextAttempt_ = now;
    }
    disconnect();
  }
  if (keepalive && (connected_.load() || connecting_.load())) {
    const std::int64_t silent = steadyMilliseconds() - lastHeard_.load();
    const std::int64_t limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(timeoutDuration()).count();
    // Example with a 10 s timeout: after 10 s of silence a ping is sent and heard() restarts the
    // count; if 10 s more pass with that ping unanswered, the board reconnects. Silence while
    // connecting or reconnecting reconnects at once.
    if (silent >= limit) {
      if (pingPending_.load() || connecting_.load() || reconnecting_.load()) {
        dvrLogWarning(dvrTr("[CLIENT] %s has not answered for %d s; connecting again.").c_str(),
                      params_.host.c_str(), static_cast<int>(silent / 1000));
        pingPending_.store(false);
        reconnecting_.store(true);
        disconnect();
        connect();
      } else {
        pingPending_.store(true);
        heard();
        sendRequest(pingHandler_, "ping", -1);
      }
    }
  }
  // Another attempt starts only when nothing is running and the delay has passed; an attempt that
  // cannot start, with no host set, ends the series.
  if (reconnecting_.load() && !connected_.load() && !connecting_.load() && !controlThread_ &&
      now >= nextAttempt_) {
    if (!connect()) reconnecting_.store(false);
  }
  std::optional<std::vector<dvrClientCameraEntry>> list;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    list.swap(pendingList_);
  }
  // A list that arrives after the connection has ended is dropped.
  if (list && connected_.load()) applyCameraList(std::move(*list));
  if (connected_.load()) {
    // Each camera asks for pictures according to whether its frames are watched.
    for (dvrCamera_client* camera : clientCameras()) camera->requestPictures(camera->frames().watched());
  }
  updateButtons();
  std::string message;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    message = lastMessage_;
  }
  // The setting is written only when the text changed.
  if (settings().copyText("lastmsg") != message) settings().setText("lastmsg", message);
}

std::string dvrBoard_client::statusText() {
  // Built from the settings rather than the last attempt's parameters; the order below gives
  // connected precedence over connecting, then reconnecting.
  const std::string server = dvrFormat("%s:%d", settings().copyText("host").c_str(), settings().getInt("port"));
  if (connected_.load())
    return dvrFormat(dvrTr("connected to %s, %d cameras").c_str(), server.c_str(),
                     static_cast<int>(clientCameras().size()));
  if (connecting_.load()) return dvrFormat(dvrTr("connecting to %s").c_str(), server.c_str());
  if (reconnecting_.load()) return dvrFormat(dvrTr("connecting again to %s").c_str(), server.c_str());
  return dvrFormat(dvrTr("not connected to %s").c_str(), server.c_str());
}

void dvrRegisterRemoteClientKind() {
  dvrBoardContainer::registerType("client", [] { return std::make_unique<dvrBoard_client>(); });
  dvrCameraContainer::registerType(dvrBoard_client::kCameraType, [](dvrBoard* board) {
    auto camera = std::make_unique<dvrCamera_client>(board);
    // Remote cameras are marked not to be saved; they come back from the server's list.
    camera->settings().setNoSave(true);
    return camera;
  });
}

void dvrUnregisterRemoteClientKind() {
  dvrBoardContainer::unregisterType("client");
  dvrCameraContainer::unregisterType(dvrBoard_client::kCameraType);
}
