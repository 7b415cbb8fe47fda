// The HTTP snapshot server: a board without cameras ("httpserver", single
// instance) that serves still pictures of the recorder's cameras, scaled to
// a requested size as JPEG or PNG, plain files of the "html" folder of the
// base directory, and the camera list "/cameras.json" that the page
// index.html of that folder shows its grid from.
//
//   GET /camera/N[?width=W&height=H&quality=Q&type=png]   picture of camera N (1-based);
//                        a side not asked follows the picture's shape (dvrHttpSnapshotSize)
//   GET /cameras.json    [{"number":N,"name":"...","width":W,"height":H},...], the cameras the
//                        client may see with their pictures' sizes (0 before the first picture)
//   GET / and GET /name  index.html and the other files of the html folder
//
// One accepting thread (dvrHTTPServerAccepterThread) hands connections to
// four workers (dvrHTTPServerThread) through a queue and two counting
// semaphores: the accepting thread takes a connection only when a worker
// slot is free, so further clients wait in the listening socket's backlog.
// Each worker answers one request (HTTP/1.0, no keep-alive) and closes the
// connection. The request head (request line and header lines) must arrive
// within 10 s and 8 KiB, so a silent or slow client holds a worker for at
// most 10 s; a client that stops taking the reply fails it after 10 s, and
// stopping the server closes every connection at once, so that a stop,
// reset or quit never waits for a peer. When the recorder has users, every
// reply but the method error asks for HTTP basic authentication of a user
// with the "c_live" right and, for a camera, access to its group; a wrong
// password is answered after a delay that grows with the failures of the
// client's address (dvrLoginThrottle), without holding a worker meanwhile.
// Snapshots are encoded once per picture, size, quality and type and shared
// by the requests for them (dvrSnapshotCache).
//
// The server keeps a running commentary on standard output (Finnish trace
// lines); credentials in the request are shown masked.
//
// Threads: settings, open, start and stop on the command thread; the
// accepting thread and the workers run on their own. A worker takes a
// camera's image lock only while copying its picture.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include <wx/stream.h>

#include "net/http/delayed_replies.h"
#include "net/http/snapshot_cache.h"
#include "net/login_throttle.h"
#include "pipeline/board.h"

class dvrNetwork;
class dvrNetworkServer;
class dvrHTTPServerAccepterThread;

// The output stream the picture encoders write into: it appends what they
// write to a reply text (whose status line and headers come first), which
// grows with the output, so that a picture is neither cut nor copied again.
class dvrHTTPServerStream : public wxOutputStream {
 public:
  explicit dvrHTTPServerStream(std::string& reply) : reply_(reply) {}

 protected:
  size_t OnSysWrite(const void* buffer, size_t size) override;
  wxFileOffset OnSysTell() const override { return static_cast<wxFileOffset>(reply_.size()); }

 private:
  std::string& reply_;
};

// One worker: answers the connections the accepting thread queues.
class dvrHTTPServerThread {
 public:
  explicit dvrHTTPServerThread(dvrHTTPServerAccepterThread& accepter);
  ~dvrHTTPServerThread();  // asks to stop, wakes and joins
  void start();
  void requestStop() { stop_.store(true); }
  // Closes the connection being answered, if any, so that a wait for a slow
  // client ends at once (any thread).
  void closeActive();
  void join();

  // Answers one request on the connection (reads the head, replies). The
  // caller closes the connection, unless it was handed on for a delayed
  // reply (then connection is null afterwards).
  void serve(std::unique_ptr<dvrNetwork>& connection);

 private:
  void run();
  void handle(std::unique_ptr<dvrNetwork>& connection, const std::string& requestLine,
              const std::vector<std::string>& headers);
  // The login of a request that carries credentials while the recorder has
  // users: false when the request was answered here (turned away, or handed
  // on for a delayed reply to a wrong password).
  bool admitLogin(std::unique_ptr<dvrNetwork>& connection, const std::vector<std::string>& headers);
  void sendSnapshot(dvrNetwork& connection, const std::string& path, const std::vector<std::string>& headers);
  void sendCameraList(dvrNetwork& connection, const std::vector<std::string>& headers);
  void sendFile(dvrNetwork& connection, const std::string& path, const std::vector<std::string>& headers);

  dvrHTTPServerAccepterThread& accepter_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex activeLock_;
  dvrNetwork* active_ = nullptr;  // the connection being answered; guarded by activeLock_
};

// The accepting thread: listens, queues connections for the workers.
class dvrHTTPServerAccepterThread {
 public:
  static constexpr int kWorkers = 4;

  // Opens the listening socket on the port; listening() tells whether it
  // did. The throttle outlives the accepting thread (it belongs to the board).
  dvrHTTPServerAccepterThread(int port, std::string htmlFolder, dvrLoginThrottle& throttle);
  // Stops and joins the workers (each printing "säie tuhottu") and the
  // accepting thread, closes the listening socket and any queued connection.
  ~dvrHTTPServerAccepterThread();

  bool listening() const { return listening_; }
  void start();
  const std::string& htmlFolder() const { return htmlFolder_; }
  dvrLoginThrottle& throttle() { return throttle_; }
  dvrHTTPDelayedReplies& delayedReplies() { return delayed_; }
  dvrSnapshotCache& snapshots() { return snapshots_; }

  // For the workers: the next queued connection (the caller owns it), or null.
  std::unique_ptr<dvrNetwork> take();
  std::counting_semaphore<kWorkers>& freeSlots() { return freeSlots_; }
  std::counting_semaphore<kWorkers>& pending() { return pending_; }

 private:
  void run();

  std::unique_ptr<dvrNetworkServer> server_;
  bool listening_ = false;
  std::string htmlFolder_;
  dvrLoginThrottle& throttle_;
  dvrSnapshotCache snapshots_;
  dvrHTTPDelayedReplies delayed_{throttle_};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::unique_ptr<dvrHTTPServerThread>> workers_;
  std::counting_semaphore<kWorkers> freeSlots_{kWorkers};
  std::counting_semaphore<kWorkers> pending_{0};
  std::mutex queueLock_;
  std::deque<std::unique_ptr<dvrNetwork>> queue_;  // guarded by queueLock_
};

class dvrBoard_httpServer : public dvrBoard {
 public:
  static constexpr int kCameraType = 0;  // no cameras

  dvrBoard_httpServer();
  ~dvrBoard_httpServer() override;

  bool isSingleInstance() override { return true; }
  int inputCount() override { return 0; }
  int cameraType(int) override { return kCameraType; }
  const char* typeName() override { return "HTTP server"; }
  // Start: "init", the accepting thread on the "port" setting, "accepter
  // käynnistetty, init loppuu". Stop: the accepting thread goes.
  bool startCapture() override;
  bool stopCapture() override;
  int applySetting(const dvrCommand& command, int flag) override;

  // Whether the server listens now.
  bool running() const;
  std::string statusText() override;

 private:
  void startServer();
  void stopServer();

  mutable std::mutex lock_;
  std::unique_ptr<dvrHTTPServerAccepterThread> accepter_;  // guarded by lock_
  bool failedToListen_ = false;                            // guarded by lock_: the last start failed
  dvrLoginThrottle throttle_;                              // kept across restarts
};

// Registers the board kind "httpserver" with the board container.
void dvrRegisterHttpServerKind();
