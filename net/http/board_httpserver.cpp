/*
 * Runs the snapshot server's threads and answers its requests. The board creates and destroys a
 * dvrHTTPServerAccepterThread under its lock. That thread takes a free slot from freeSlots_,
 * accepts a connection, queues it and releases pending_. A worker acquires pending_, takes the
 * connection, serves it and gives the slot back. Serving reads the request head against a
 * deadline, checks the method, the login and camera access, then sends a snapshot, the camera list
 * or a file. Each worker publishes its current connection in active_, so a stop on another thread
 * can close it.
 */
#include "net/http/board_httpserver.h"

#include <wx/image.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/users.h"
#include "net/http/http_request.h"
#include "net/network.h"
#include "pipeline/board_container.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"

namespace {
using enum dvrType;
}  // namespace
using namespace dvrFlag;

namespace {

// The running commentary on standard output: one whole line per call, so the
// workers' lines never run into each other.
void trace(const char* text) {
  // The stdio lock keeps the three writes together, so another thread's trace line cannot land
  // inside this one.
  flockfile(stdout);
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  funlockfile(stdout);
}

// The first header that parses as basic credentials wins; later ones are ignored.
std::optional<dvrHttpCredentials> credentialsOf(const std::vector<std::string>& headers) {
  for (const std::string& line : headers)
    if (auto credentials = dvrHttpBasicCredentials(line)) return credentials;
  return std::nullopt;
}

bool allowed(const std::vector<std::string>& headers, int cameraGroup) {
  return dvrHttpAllowed(dvrUsers(), credentialsOf(headers), cameraGroup);
}

void sendAll(dvrNetwork& connection, std::string_view bytes) {
  connection.send(bytes.data(), static_cast<int>(bytes.size()));
}

// The size of the camera's current picture; 0 x 0 before its first one.
dvrHttpPictureSize pictureSizeOf(const dvrCamera& camera) {
  // The image lock is held only while the size is read.
  std::lock_guard<std::recursive_mutex> lock(camera.imageLock());
  const dvrImage* image = camera.image();
  if (!image || camera.frames().seconds() == 0) return {};
  return {image->width(), image->height()};
}

}  // namespace

// ---- stream -----------------------------------------------------------------

size_t dvrHTTPServerStream::OnSysWrite(const void* buffer, size_t size) {
  reply_.append(static_cast<const char*>(buffer), size);
  return size;
}

// ---- worker -----------------------------------------------------------------

dvrHTTPServerThread::dvrHTTPServerThread(dvrHTTPServerAccepterThread& accepter) : accepter_(accepter) {}

// The destructor only joins; the accepting thread must already have set stop_ and released
// pending_, or this blocks.
dvrHTTPServerThread::~dvrHTTPServerThread() { join(); }

void dvrHTTPServerThread::start() { thread_ = std::thread([this] { run(); }); }

void dvrHTTPServerThread::join() {
  if (thread_.joinable()) thread_.join();
}

void dvrHTTPServerThread::closeActive() {
  std::lock_guard<std::mutex> lock(activeLock_);
  if (active_) active_->close();
}

void dvrHTTPServerThread::run() {
  dvrNameThisThread("http worker");
  trace("säie käynnistyi");
  // Each pass waits for pending_, answers at most one connection, then hands a slot back to the
  // accepting thread.
  while (!stop_.load()) {
    trace("nukahdetaan");
    accepter_.pending().acquire();
    trace("herätys");
    // A wake from the destructor's release finds stop_ set and leaves without taking a connection
    // or releasing a slot.
    if (stop_.load()) break;
    trace("joku käsitteli yhteyden");
    // The result can be null when the wake came from a stop rather than a queued connection.
    std::unique_ptr<dvrNetwork> connection = accepter_.take();
    if (connection) {
      {
        std::lock_guard<std::mutex> lock(activeLock_);
        // While active_ is set, closeActive() on another thread can cut a slow read or send short.
        active_ = connection.get();
      }
      if (!stop_.load()) serve(connection);
      trace("pyyntö käsitelty");
      {
        std::lock_guard<std::mutex> lock(activeLock_);
        active_ = nullptr;
      }
      // The check matters because admitLogin may have moved the connection to the delayed replies,
      // which leaves it null here.
      if (connection) connection->close();
      trace("yhteys suljettu");
      connection.reset();
    }
    // The slot is returned even when nothing was taken, so the accepting thread's count of free
    // workers stays in step with the workers.
    accepter_.freeSlots().release();
  }
  trace("säie sammui");
}

void dvrHTTPServerThread::serve(std::unique_ptr<dvrNetwork>& held) {
  dvrNetwork& connection = *held;
  // The head must arrive whole within the head wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dvrHTTP_HEAD_WAIT);
  // Read in blocks of what has arrived: a request has no body (or one that
  // is not read), so bytes after the head are dropped with the connection.
  dvrHttpHeadReader head;
  char block[1024];
  // Each pass waits only for what is left of the deadline. For example, with 10 s allowed and 3 s
  // gone, the receive wait is 7000 ms. Once no time is left, the loop ends with the head still
  // unfinished.
  while (head.state() == dvrHttpHeadReader::State::reading) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    connection.setReceiveWait(static_cast<int>(left.count()));
    const int got = connection.receiveSome(block, sizeof block);
    if (got <= 0) break;
    // Bytes are fed one by one until the reader leaves the reading state; the rest of the block is
    // not used.
    for (int i = 0; i < got && head.feed(block[i]) == dvrHttpHeadReader::State::reading; ++i) {
    }
  }
  for (const std::string& line : head.headers()) std::printf("%s\n", dvrHttpTraceLine(line).c_str());
  std::fflush(stdout);
  if (head.state() == dvrHttpHeadReader::State::tooLarge) {
    sendAll(connection, dvrHTTP_TOO_LARGE);
    // What the client sent already is read and dropped (at most 64 KiB), so
    // that the close does not reset the connection before it has the reply.
    char sink;
    // Each byte read gets a 10 ms wait, and the loop stops at 65536 bytes, at the first failed
    // read, or once no data is pending.
    for (int drained = 0; drained < 65536 && connection.dataPending(); drained += 1) {
      connection.setReceiveWait(10);
      if (connection.receive(&sink, 1) != 1) break;
    }
    return;
  }
  // Every state other than tooLarge is handled here, including a head cut short by the deadline or
  // by the peer.
  handle(held, head.requestLine(), head.headers());
}

void dvrHTTPServerThread::handle(std::unique_ptr<dvrNetwork>& held, const std::string& requestLine,
                                 const std::vector<std::string>& headers) {
  std::printf("Pyydetty URL: %s\n", dvrHttpTraceLine(requestLine).c_str());
  std::fflush(stdout);
  const dvrHttpRequestLine request = dvrHttpSplitRequestLine(requestLine);
  // The method is checked before any login, so this error is the one reply that never asks for
  // authentication.
  if (request.method != "GET") {
    sendAll(*held, dvrHttpMethodError());
    return;
  }
  // A false return means the request has already been answered, or the connection has been handed
  // on and held is now null.
  if (!admitLogin(held, headers)) return;
  dvrNetwork& connection = *held;
  // The test matches "/camera/" anywhere in the path. "/cameras.json" does not contain it, because
  // the "s" follows "camera" where the test needs a slash.
  if (request.path.find("/camera/") != std::string::npos) {
    sendSnapshot(connection, request.path, headers);
  } else if (request.path == "/cameras.json") {
    sendCameraList(connection, headers);
  } else {
    sendFile(connection, request.path, headers);
  }
}

bool dvrHTTPServerThread::admitLogin(std::unique_ptr<dvrNetwork>& held, const std::vector<std::string>& headers) {
  const std::optional<dvrHttpCredentials> credentials = credentialsOf(headers);
  const dvrUserList* users = dvrUsers();
  // Without credentials, or with no users, admission is left to the allowed() checks of each
  // route.
  if (!credentials || !dvrHttpUsersExist(users)) return true;  // answered as open or as a 401 below
  const std::string address = held->peerAddress().host();
  dvrLoginThrottle& throttle = accepter_.throttle();
  // Too many failures of this address wait for their answer: turned away
  // without its password being looked at.
  if (!throttle.mayTry(address)) {
    sendAll(*held, dvrHTTP_UNAUTHORIZED);
    return false;
  }
  switch (dvrHttpCheckLogin(users, credentials)) {
    case dvrHttpLogin::wrong: {
      // The throttle reports how long this address must wait for its 401, a wait that grows with
      // its failures.
      const std::chrono::milliseconds delay = throttle.failed(address);
      {
        std::lock_guard<std::mutex> lock(activeLock_);
        // active_ is cleared before the move, so closeActive() cannot reach a connection now owned
        // by the delayed replies.
        active_ = nullptr;
      }
      // Moving held into the by-value parameter leaves the caller's pointer null, so run() skips
      // its own close.
      accepter_.delayedReplies().hold(std::move(held), std::string(dvrHTTP_UNAUTHORIZED), delay, address);
      return false;
    }
    case dvrHttpLogin::valid:
      throttle.succeeded(address);
      return true;
    case dvrHttpLogin::open:
    case dvrHttpLogin::missing:
      return true;
  }
  // This is reached only for a value outside the enumerators listed above.
  return true;
}

void dvrHTTPServerThread::sendSnapshot(dvrNetwork& connection, const std::string& path,
                                       const std::vector<std::string>& headers) {
  // The general check, with group -1, comes before the path is parsed; the camera's own group is
  // checked once it is known.
  if (!allowed(headers, -1)) {
    sendAll(connection, dvrHTTP_UNAUTHORIZED);
    return;
  }
  const std::optional<dvrHttpSnapshot> shot = dvrHttpParseSnapshot(path);
  dvrCaptureEngine* capture = dvrCapture();
  const std::vector<dvrCameraContainer::Shared> cameras =
      capture ? capture->cameras().cameras() : std::vector<dvrCameraContainer::Shared>();
  // Camera numbers are 1-based, so /camera/3 picks cameras[2]; 0, a negative number or one past
  // the list is rejected.
  if (!shot || shot->camera < 1 || shot->camera > static_cast<int>(cameras.size())) {
    sendAll(connection, dvrHttpInvalidCamera());
    return;
  }
  const dvrCameraContainer::Shared& camera = cameras[shot->camera - 1];
  if (!camera) {
    sendAll(connection, dvrHttpCameraNotFound());
    return;
  }
  if (!allowed(headers, camera->settings().getInt("group"))) {
    sendAll(connection, dvrHTTP_UNAUTHORIZED);
    return;
  }

  // The cache returns an empty reply when the camera has no picture to encode.
  const dvrSnapshotCache::Reply reply = accepter_.snapshots().reply(camera, *shot);
  if (!reply) {
    sendAll(connection, dvrHTTP_NO_PICTURE);
    return;
  }
  sendAll(connection, *reply);
}

void dvrHTTPServerThread::sendCameraList(dvrNetwork& connection, const std::vector<std::string>& headers) {
  if (!allowed(headers, -1)) {
    sendAll(connection, dvrHTTP_UNAUTHORIZED);
    return;
  }
  dvrCaptureEngine* capture = dvrCapture();
  const std::vector<dvrCameraContainer::Shared> cameras =
      capture ? capture->cameras().cameras() : std::vector<dvrCameraContainer::Shared>();
  std::string json = "[";
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    // Skipped cameras keep their position numbers. If only cameras 1 and 3 are visible, the list
    // has numbers 1 and 3, not 1 and 2.
    if (!cameras[i] || !allowed(headers, cameras[i]->settings().getInt("group"))) continue;
    // A comma goes in only once the text holds more than the opening bracket, that is, after the
    // first entry.
    if (json.size() > 1) json += ",";
    json += dvrFormat("{\"number\":%d,\"name\":", static_cast<int>(i + 1));
    json += dvrHttpJsonString(cameras[i]->name());
    const dvrHttpPictureSize size = pictureSizeOf(*cameras[i]);
    json += dvrFormat(",\"width\":%d,\"height\":%d}", size.width, size.height);
  }
  json += "]\n";
  sendAll(connection, std::string(dvrHTTP_OK_JSON) + json);
}

void dvrHTTPServerThread::sendFile(dvrNetwork& connection, const std::string& path,
                                   const std::vector<std::string>& headers) {
  if (!allowed(headers, -1)) {
    sendAll(connection, dvrHTTP_UNAUTHORIZED);
    return;
  }
  // The resolver returns nothing for a path it does not map into the html folder, and that is
  // answered as not found.
  const std::optional<std::string> file = dvrHttpResolveFile(accepter_.htmlFolder(), path);
  std::FILE* in = file ? std::fopen(file->c_str(), "rb") : nullptr;
  if (!in) {
    sendAll(connection, dvrHTTP_NOT_FOUND);
    return;
  }
  // The OK head goes out before the file is read, so a read error later can only cut the body
  // short.
  sendAll(connection, dvrHTTP_OK);
  char block[1024];
  std::size_t count;
  while ((count = std::fread(block, 1, sizeof block, in)) > 0) {
    std::printf("bytes: %ld\n", static_cast<long>(count));
    // A failed send, such as after closeActive() during a stop, ends the copy.
    if (connection.send(block, static_cast<int>(count)) < 0) break;
  }
  std::fflush(stdout);
  std::fclose(in);
}

// ---- accepting thread -----------------------------------------------------

dvrHTTPServerAccepterThread::dvrHTTPServerAccepterThread(int port, std::string htmlFolder,
                                                         dvrLoginThrottle& throttle)
    : server_(std::make_unique<dvrNetworkServer>(dvrNetworkAddress("", port))),
      htmlFolder_(std::move(htmlFolder)),
      throttle_(throttle) {
  // The socket counts as listening only when listen() returns 1; on any other result start() is
  // never called.
  listening_ = server_->listen(port) == 1;
}

dvrHTTPServerAccepterThread::~dvrHTTPServerAccepterThread() {
  stop_.store(true);
  // Closing the socket first makes accept fail and ends the accepting loop, so no connection is
  // queued after the join.
  server_->close();  // wakes a wait for a connection
  if (thread_.joinable()) thread_.join();
  for (auto& worker : workers_) {
    worker->requestStop();
    // Stop flags are set and open connections closed before the wake, so each worker leaves at its
    // stop check instead of serving again.
    worker->closeActive();
  }
  // One release per worker wakes every worker blocked in pending().acquire().
  for (std::size_t i = 0; i < workers_.size(); ++i) pending_.release();
  for (auto& worker : workers_) {
    // Resetting joins the worker through its destructor.
    worker.reset();
    trace("säie tuhottu");
  }
  std::lock_guard<std::mutex> lock(queueLock_);
  // Connections queued but never taken are closed here; the delayed replies close their own when
  // the members are destroyed.
  queue_.clear();
}

void dvrHTTPServerAccepterThread::start() {
  // The workers exist before the accepting thread runs, so the first queued connection always has
  // a worker waiting.
  for (int i = 0; i < kWorkers; ++i) {
    trace("LUODAAN SÄIE...");
    workers_.push_back(std::make_unique<dvrHTTPServerThread>(*this));
    workers_.back()->start();
  }
  thread_ = std::thread([this] { run(); });
}

std::unique_ptr<dvrNetwork> dvrHTTPServerAccepterThread::take() {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (queue_.empty()) return nullptr;
  std::unique_ptr<dvrNetwork> connection = std::move(queue_.front());
  queue_.pop_front();
  return connection;
}

void dvrHTTPServerAccepterThread::run() {
  dvrNameThisThread("http accepter");
  while (!stop_.load()) {
    trace("odotellaan");
    // Waits for a free worker, looking at the stop flag now and then.
    while (!freeSlots_.try_acquire_for(std::chrono::milliseconds(50)))
      if (stop_.load()) return;
    trace("odottelu päättyy");
    dvrNetwork* connection = nullptr;
    while (!stop_.load() && !(connection = server_->accept())) server_->waitForConnection(10);
    if (!connection) {
      // A stop has ended the wait, so the slot taken above is given back before returning.
      freeSlots_.release();
      return;
    }
    // This receive wait covers the connection until serve() narrows it to what is left of the head
    // deadline.
    connection->setReceiveWait(10000);
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      queue_.emplace_back(connection);
    }
    pending_.release();
  }
}

// ---- board ------------------------------------------------------------------

dvrBoard_httpServer::dvrBoard_httpServer() {
  dvrSettingSet& s = settings();
  s.declare("port", dvrTr("Server port"), SPIN, INT, 1, 65535);
  // The defaults, port 8080 and 16 threads, lie inside the declared ranges of 1 to 65535 and 1 to
  // 16.
  s.setInt("port", 8080);
  s.declare("maxthreads", dvrTr("Max. number of threads"), SPIN, INT, 1, 16);
  s.setInt("maxthreads", 16);
  s.declare("reset", dvrTr("Reset server"), BUTTON, NOSAVE);
  // The encoders the snapshots use (the command thread, before any worker).
  if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
  // FindHandler keeps a handler from being added twice when more than one board is built.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
}

dvrBoard_httpServer::~dvrBoard_httpServer() { stopServer(); }

bool dvrBoard_httpServer::startCapture() {
  startServer();
  setCapturing(true);
  return true;
}

bool dvrBoard_httpServer::stopCapture() {
  stopServer();
  setCapturing(false);
  return true;
}

int dvrBoard_httpServer::applySetting(const dvrCommand& command, int flag) {
  // The base applies the setting first. Only a reset restarts the server, so a new port takes
  // effect at the next start or reset.
  const int result = dvrBoard::applySetting(command, flag);
  // A reset restarts a started server, also one whose listening failed
  // (its port was taken): that is when it is needed most.
  if (dvrEqualNoCase(command.param(3), "reset") && isCapturing()) {
    stopServer();
    startServer();
  }
  return result;
}

bool dvrBoard_httpServer::running() const {
  std::lock_guard<std::mutex> lock(lock_);
  // The accepter exists but is not listening after a failed start, until a reset or restart.
  return accepter_ && accepter_->listening();
}

std::string dvrBoard_httpServer::statusText() {
  const int port = settings().getInt("port");
  if (running()) return dvrFormat(dvrTr("listening on port %d").c_str(), port);
  if (!isCapturing()) return dvrTr("stopped");
  // This is the started-but-not-listening case: capturing is on, but the last start could not take
  // the port.
  return dvrFormat(
      dvrTr("not listening: port %d could not be taken (set board %s reset int 1 once it is free)").c_str(), port,
      name());
}

void dvrBoard_httpServer::startServer() {
  trace("init");
  std::lock_guard<std::mutex> lock(lock_);
  // The old accepter is destroyed first, closing its listening socket before the new one opens the
  // same port.
  accepter_.reset();
  const int port = settings().getInt("port");
  accepter_ = std::make_unique<dvrHTTPServerAccepterThread>(port, dvrBaseDirectory() + "/html", throttle_);
  if (accepter_->listening()) {
    accepter_->start();
    // The recovery after a failed start is told where the failure was.
    const std::string text = dvrFormat(dvrTr("[HTTP] The server listens on port %d.").c_str(), port);
    // Success is logged only after a failed start, so a normal start adds nothing to the log.
    if (failedToListen_) {
      dvrLogMessage("%s", text.c_str());
      trace(text.c_str());
    }
    failedToListen_ = false;
  } else {
    const std::string text =
        dvrFormat(dvrTr("[HTTP] The server could not listen on port %d; set its reset when the port is free.").c_str(),
                  port);
    dvrLogError("%s", text.c_str());
    trace(text.c_str());
    failedToListen_ = true;
  }
  trace("accepter käynnistetty, init loppuu");
}

void dvrBoard_httpServer::stopServer() {
  std::lock_guard<std::mutex> lock(lock_);
  // Destruction joins every server thread while lock_ is held, so a concurrent running() waits
  // until the stop is done.
  accepter_.reset();
}

void dvrRegisterHttpServerKind() {
  // The factory creates a fresh board each time the container asks for the "httpserver" kind.
  dvrBoardContainer::registerType("httpserver", [] { return std::make_unique<dvrBoard_httpServer>(); });
}
