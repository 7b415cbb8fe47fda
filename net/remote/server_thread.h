// One connection of a remote peer to the protocol server, on a thread of
// its own: it reads the peer's command lines and requests, runs requests
// once or periodically, and owns what it serves the peer: the camera table
// with the relay cameras that re-compress pictures for it and, while the
// peer plays recordings, a served view.
//
// Doors: before a successful login the peer may only ask "versioninfo",
// "login" and "ping" and send "ping", "quit" and "logout" lines; every other
// request is answered "access denied" (and removed), every other line is
// ignored. A login is checked against the recorder's users (scrambled
// password, the "c_remote" right; with no users at all every login passes);
// each failure is answered after 2, 4, then 8 s, and longer while the peer's
// address fails on other connections too. Rights are looked up again for
// every request, so a user deleted or changed meanwhile loses what they lost.
// A connection that has not logged in within kLoginDeadline is closed.
// Console lines run only when the user holds the right the command needs;
// they are queued for the command thread, never run here.
//
// Threads: the connection's own thread runs everything here; requestStop
// (any thread) closes the socket so that any wait ends at once. The camera
// table, requests and view are touched by this thread only. A response's
// header and payload go out in one send.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/remote/server_protocol.h"

class dvrCamera;
class dvrCamera_server;
class dvrLoginThrottle;
class dvrNetwork;
class dvrView_server;

class dvrServerThread {
 public:
  static constexpr std::size_t kMaxRequests = 256;
  static constexpr std::chrono::seconds kLoginDeadline{30};
  static constexpr int kDefaultKeyInterval = 25;
  static constexpr int kDefaultQuality = 50;

  // What the connection needs of its server board.
  struct Context {
    std::string boardName;             // names the relay cameras
    dvrLoginThrottle* throttle = nullptr;  // failed logins per address; may be null
  };

  dvrServerThread(std::unique_ptr<dvrNetwork> connection, Context context);
  // Stops and joins the thread.
  ~dvrServerThread();
  dvrServerThread(const dvrServerThread&) = delete;
  dvrServerThread& operator=(const dvrServerThread&) = delete;

  void start();
  // Any thread: asks the thread to end and closes the connection.
  void requestStop();
  void join();
  // The thread has left its loop (it may still be cleaning up; join).
  bool finished() const { return finished_.load(); }
  const std::string& peer() const { return peer_; }

 private:
  struct Request {
    std::int32_t id = 0;
    std::string body;
    std::int32_t interval = 0;
    std::int32_t countdown = 0;
  };
  struct CameraEntry {
    std::weak_ptr<dvrCamera> camera;
    std::string name;
    std::int32_t device = -1;
    std::int32_t input = -1;
    std::unique_ptr<dvrCamera_server> live;
    std::unique_ptr<dvrCamera_server> replay;
  };

  void run();
  void loop();
  // Acts on one command line; false closes the connection.
  bool dispatchLine(const std::string& line);
  // A request line and its body: executed now (interval < 0) or kept.
  void takeRequest(std::int32_t id, std::int32_t interval, std::string body);
  // Executes a request body and sends its response (or none).
  void execute(std::int32_t id, const std::string& body);
  void respond(std::int32_t id, const std::string& payload);
  void login(std::int32_t id, const std::vector<std::string_view>& words);
  void listCameras(std::string& out);
  void videoFrame(std::int32_t id, const std::vector<std::string_view>& words, bool recording);
  void minuteList(std::int32_t id);
  void dayList(const std::vector<std::string_view>& words, std::string& out);
  void runConsole(const std::string& line);
  // Removes every request with the id, then the relays and the view nobody
  // asks for any more.
  void removeRequests(std::int32_t id);
  void releaseUnused();
  // The logged-in user's right (every right while the recorder has no users).
  bool may(std::string_view right);
  bool mayGroup(int group);
  bool mayCamera(const dvrCamera& camera);
  void logout();
  // Waits up to the time unless a stop is asked for; false when it was.
  bool pause(std::chrono::milliseconds time);
  // Milliseconds until the next request is due (at most kIdleWait).
  int nextWait() const;

  std::unique_ptr<dvrNetwork> connection_;
  Context context_;
  std::string peer_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;

  // The connection thread's own state.
  dvrProtocolInput input_;
  bool loggedIn_ = false;
  std::string login_;  // the user's login name
  int failedLogins_ = 0;
  int keyInterval_ = kDefaultKeyInterval;
  int quality_ = kDefaultQuality;
  std::vector<CameraEntry> cameras_;
  std::vector<Request> requests_;
  bool requestsFullLogged_ = false;
  std::unique_ptr<dvrView_server> view_;
  std::string response_;  // the response being sent: header and payload
  std::string payload_;
};
