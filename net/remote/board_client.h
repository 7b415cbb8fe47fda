// The remote protocol client: a board ("client") that stands for another
// recorder. Once connected and logged in it lists the remote cameras and
// makes one client camera (camera_client.h) of each, which shows the remote
// camera's live pictures or, in a remote view (view_remote.h), its
// recordings. Client cameras are never recorded here: the recordings are the
// other recorder's.
//
// Connections: the control connection carries requests, their responses and
// command lines; after a successful login a second, the view connection,
// carries the dome commands, so that steering a dome never waits behind a
// stream of pictures. Each connection has its own thread (dvrClientThread);
// the control thread also opens the control connection, so that a host
// that does not answer never holds up the window or command thread.
//
// Requests: every request has an id and a response handler
// (dvrResponseHandler) in the request table; a periodic request (an interval
// in ms) stays there until deleted, a single one goes with its response.
// The control thread calls the handler of each response.
//
// Keepalive: with "keepalive" on, a connection from which nothing has come
// for "timeout" seconds is pinged once; when the next "timeout" seconds bring
// nothing either, or the connection fails, the board connects again and keeps
// its cameras meanwhile (they show no pictures until it is back). With it
// off, a lost connection disconnects and the cameras go.
//
// Threads: settings, connect, disconnect, the periodic operation (tick) and
// every camera creation, renaming, setting and deletion run on the command
// thread; the camera list that arrives on the control thread waits for the
// next tick to be applied. Requests and commands may be sent from any thread
// (sends are serialised per connection, the request table has its own lock).
// Locks: the state lock and the request-table lock are each taken alone or
// state before table; a handler is called with neither held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/remote/client_protocol.h"
#include "pipeline/board.h"

class dvrBoard_client;
class dvrCamera_client;
class dvrNetworkClient;
class dvrView;

// The handler of one kind of response. call() runs on the control thread;
// detach() (the owner, before it goes) waits for a call under way and stops
// any further one, so that a handler may outlive its owner in the request
// table without ever reaching it.
class dvrResponseHandler {
 public:
  virtual ~dvrResponseHandler() = default;
  void call(std::string_view payload);
  void detach();

 protected:
  virtual void handle(std::string_view payload) = 0;

 private:
  std::mutex lock_;
  bool detached_ = false;
};

// One connection's thread. The control thread (dispatching) opens its
// connection first when asked to, then hands every response to the board;
// the view thread only sends the pending command and reads what comes back.
class dvrClientThread {
 public:
  static constexpr int kPendingCapacity = 2048;

  // generation: the board's connection attempt this thread belongs to; the
  // board ignores what threads of earlier attempts report.
  dvrClientThread(dvrBoard_client& board, std::shared_ptr<dvrNetworkClient> connection, bool dispatch,
                  std::uint64_t generation);
  ~dvrClientThread();  // stops and joins
  dvrClientThread(const dvrClientThread&) = delete;
  dvrClientThread& operator=(const dvrClientThread&) = delete;

  // Starts the thread; with an address it connects first.
  void start(std::optional<std::pair<std::string, int>> connectTo = std::nullopt);
  // Any thread: asks the thread to end and closes the connection.
  void requestStop();
  void join();
  bool finished() const { return finished_.load(); }
  // Puts the text in the pending slot unless the slot is taken (then it is
  // dropped); false when dropped.
  bool setPending(std::string text);

 private:
  void run(std::optional<std::pair<std::string, int>> connectTo);

  dvrBoard_client& board_;
  std::shared_ptr<dvrNetworkClient> connection_;
  const bool dispatch_;
  const std::uint64_t generation_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::mutex pendingLock_;
  std::string pending_;  // guarded by pendingLock_
};

class dvrBoard_client : public dvrBoard {
 public:
  static constexpr int kCameraType = 50;
  static constexpr int kCommands = 8;
  // Commands asked for while no connection is up wait for the login, at most this many.
  static constexpr std::size_t kMaxQueuedCommands = 32;
  // Seconds between connection attempts while a keepalive reconnection fails.
  static constexpr int kReconnectSeconds = 2;
  // A send that the server takes nothing of for this long fails (and the
  // connection with it), so that a stalled server holds no thread up for long.
  static constexpr int kSendWaitMilliseconds = 3000;

  dvrBoard_client();
  ~dvrBoard_client() override;

  // ---- the board kind ----
  bool camerasStartManually() override { return true; }
  int inputCount() override { return dvrCLIENT_MAX_CAMERAS; }
  int cameraType(int) override { return kCameraType; }
  const char* typeName() override { return "Remote client"; }
  int applySetting(const dvrCommand& command, int flag) override;
  void tick() override;
  std::string statusText() override;

  // ---- connections (command thread) ----
  // Starts connecting: the control thread opens the connection, asks for
  // the version information and logs in. A board connected before is
  // disconnected first. False when the settings name no host or port.
  bool connect();
  // Ends both connections; the cameras go, unless a keepalive reconnection
  // keeps them.
  void disconnect();

  // ---- state, any thread ----
  bool isConnected() const { return connected_.load(); }
  bool isConnecting() const { return connecting_.load(); }
  bool cameraListReceived() const { return cameraListReceived_.load(); }

  // ---- requests and commands, any thread ----
  // Sends a request with its handler; interval -1 for a single request.
  // Answers the id, 0 when it could not be sent (not connected, send failed).
  std::int32_t sendRequest(std::shared_ptr<dvrResponseHandler> handler, std::string_view body,
                           std::int32_t interval);
  void deleteRequest(std::int32_t id);
  // Sends a command line on the control connection. While there is no
  // connection one is opened (command thread only) and the line waits for
  // the login; false when it cannot be sent or queued.
  bool sendCommand(std::string_view text);
  // Puts a command line in the view connection's pending slot (dome
  // commands); dropped while the slot still holds one, or while not connected.
  bool sendPendingCommand(std::string_view text);

  // The remote view playing this board's recordings (it registers itself);
  // client cameras in replay take their picture time from it.
  void setRemoteView(dvrView* view);
  // Who owns remote views: called on the command thread when a board goes
  // (deleted by a command) while its remote view is still registered, before
  // anything of the board stops; the owner destroys the view there. One
  // process-wide owner (the record viewer); empty to forget it.
  static void setRemoteViewOwner(std::function<void(dvrView&)> releaseView);
  // The remote view's position as seconds and milliseconds; false without one.
  bool remotePosition(std::int32_t& seconds, std::int32_t& milliseconds);

  // The board's client cameras (command thread).
  std::vector<dvrCamera_client*> clientCameras();

  // ---- called by the client threads ----
  void controlOpened(std::uint64_t generation);
  void controlFailed(std::uint64_t generation, std::string reason);
  void connectionLost(std::uint64_t generation);
  void heard();
  void dispatch(std::int32_t id, std::string_view payload);
  // The board's response handlers.
  void onVersionInfo(std::string_view payload);
  void onLogin(std::string_view payload);
  void onPing(std::string_view payload);
  void onCameraList(std::string_view payload);

 private:
  struct Request {
    std::shared_ptr<dvrResponseHandler> handler;
    std::string body;
    std::int32_t interval = -1;
  };
  // What the control thread needs of the settings, taken on the command thread.
  struct Params {
    std::string host;
    int port = 0;
    std::string username;
    std::string password;
    int keyframerate = 25;
    int quality = 50;
  };

  // Stops and releases the threads and connections (command thread).
  void stopThreads();
  void applyCameraList(std::vector<dvrClientCameraEntry> entries);
  void updateButtons();
  // The text "lastmsg" shows from the next tick on (any thread).
  void note(std::string text);
  void flushQueuedCommands();
  std::string loginLine() const;
  std::chrono::steady_clock::duration timeoutDuration() const;

  Params params_;  // set on the command thread before the control thread starts
  std::shared_ptr<dvrNetworkClient> control_;
  std::unique_ptr<dvrClientThread> controlThread_;
  std::unique_ptr<dvrClientThread> viewThread_;  // guarded by stateLock_ (made on the control thread)
  std::shared_ptr<dvrNetworkClient> viewConnection_;  // guarded by stateLock_
  // Control threads let go while still opening their connection, joined once through.
  std::vector<std::unique_ptr<dvrClientThread>> retired_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<int> failedAttempts_{0};

  std::atomic<bool> connected_{false};
  std::atomic<bool> connecting_{false};
  std::atomic<bool> cameraListReceived_{false};
  std::atomic<bool> pingPending_{false};
  std::atomic<bool> reconnecting_{false};
  std::atomic<bool> loginFailed_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> lastHeard_{0};  // steady clock, ms
  std::chrono::steady_clock::time_point nextAttempt_{};  // command thread: the next reconnection
  bool autoconnected_ = false;                           // command thread
  bool buttonsConnected_ = false;                        // command thread: how the buttons stand
  bool buttonsSet_ = false;                              // command thread

  mutable std::mutex stateLock_;
  std::optional<std::vector<dvrClientCameraEntry>> pendingList_;  // guarded by stateLock_
  std::deque<std::string> queuedCommands_;                        // guarded by stateLock_
  dvrView* remoteView_ = nullptr;                                 // guarded by stateLock_
  std::string lastMessage_;                                       // guarded by stateLock_

  std::recursive_mutex tableLock_;
  std::map<std::int32_t, Request> requests_;  // guarded by tableLock_
  std::int32_t nextId_ = 1;                   // guarded by tableLock_

  std::shared_ptr<dvrResponseHandler> versionHandler_, loginHandler_, pingHandler_, listHandler_;
};

// Registers the board kind "client" and its camera kind with the containers.
void dvrRegisterRemoteClientKind();
void dvrUnregisterRemoteClientKind();
