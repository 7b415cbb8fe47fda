// A guard in front of an RTSP camera's control connection: the RTSP reader
// (libavformat) connects to the guard on the loopback address, and the guard
// relays the bytes to and from the camera, reading each RTSP reply's head
// before its body goes on. A reply (or a request of the camera) whose body
// is announced larger than kMaxBody, or whose head does not end within
// kMaxHead, ends the connection: the reader then sees a closed connection
// instead of taking memory for whatever length a hostile or broken camera
// announces (libavformat allocates a reply's announced length at once).
// Interleaved RTP data ($ channel length) passes as it comes, 64 KiB at
// most a packet by its own framing.
//
// Only the control connection passes through the guard; RTP over UDP goes
// to the reader directly. The reader asks the guard's address in place of
// the camera's (the request lines then name 127.0.0.1 and the guard's port:
// cameras answer requests by their path).
//
// Threads: made and destroyed by the reader thread; relays on a thread of
// its own ("rtsp guard"), ended and joined by the destructor, which never
// waits for the camera (the sockets are shut down).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class dvrRtspGuard {
 public:
  static constexpr std::size_t kMaxHead = 16384;
  static constexpr std::int64_t kMaxBody = 65536;

  // What the guard refused, for the caller to log once: the camera's
  // announced length (or -1 for a head too long).
  using Refused = std::function<void(std::int64_t announced)>;

  dvrRtspGuard() = default;
  ~dvrRtspGuard();
  dvrRtspGuard(const dvrRtspGuard&) = delete;
  dvrRtspGuard& operator=(const dvrRtspGuard&) = delete;

  // Listens on the loopback address and starts relaying the first
  // connection it takes to host:port (the camera), giving up a connect
  // after timeoutMs. Answers the local port, 0 when it cannot listen.
  int start(const std::string& host, int port, int timeoutMs, Refused refused);
  // Ends the relay at once.
  void stop();

  // Whether the guard refused a reply of this connection.
  bool refusedReply() const { return refused_.load(); }

 private:
  void run(std::string host, int port, int timeoutMs);

  int listener_ = -1;
  std::mutex fdLock_;
  int client_ = -1;  // the relay's sockets while it runs; guarded by fdLock_
  int camera_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refused_{false};
  Refused onRefused_;
  std::thread thread_;
};

// The host and port of an rtsp:// URL (default port 554), and the URL with
// the host and port replaced by the guard's (user information and path kept).
// False for a URL that is not rtsp:// with a host.
bool dvrRtspUrlParts(const std::string& url, std::string& host, int& port);
std::string dvrRtspUrlThrough(const std::string& url, int localPort);
