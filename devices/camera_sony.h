// The MPEG-4 network dome of the "sony" board: its stream is read over HTTP
// and recorded as it came (a stream camera, camera_mpeg4.h); its picture
// settings and its pan, tilt, zoom and focus go to it as CGI commands, the
// dome's moves as VISCA bytes inside them.
//
// Three threads per running camera besides the command thread: the stream
// thread (reads "<base>/mpeg4", splits it into frames and delivers them),
// the control thread (sends one queued command about every 200 ms) and the
// capture thread. The base URL holds the credentials percent-encoded; only a
// copy with the password masked reaches the settings and the log.
//
// Threads: settings, start, stop and dome lines on the command thread;
// queueCommand from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/camera_mpeg4.h"
#include "devices/camera_worker.h"

struct dvrCommand;

inline constexpr int dvrCAMERA_TYPE_SONY = 13;

// The commands waiting for the control thread, oldest first. A command equal
// to the newest one waiting is dropped; a keyed command replaces the one
// waiting with its key, in that one's place, so a slider moved many times
// leaves only its newest value pending. Any thread.
class dvrSonyCommandQueue {
 public:
  void queue(const std::string& command, const std::string& key = {});
  std::optional<std::string> take();
  bool empty() const;
  void clear();
  // The commands in order (for the tests and the status report).
  std::vector<std::string> pending() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> entries_;  // command, key
};

// The camera's base URL from its settings: "http://[user:password@]host[:port]"
// with the user name and password percent-encoded and the port left out
// when it is 0 or 80. Nothing (nullopt) for a host that is not a host name
// or address, or a port outside 0..65535. shown gets the same URL with the
// password masked.
std::optional<std::string> dvrSonyBaseUrl(const std::string& host, int port, const std::string& user,
                                          const std::string& password, std::string* shown = nullptr);
// The frame rate the camera runs at for a requested one: clamped to 1..30,
// then the nearest rate it supports, the lower one on a tie.
int dvrSonyFrameRate(int requested);
// The VISCA bytes (hexadecimal text) of a "ptz" move: pan and tilt, then
// zoom; both stops when all three are 0.
std::string dvrSonyPtzVisca(int pan, int tilt, int zoom);

// What a dome line (the words after the camera name) sends: the right it
// needs and the command path (empty: nothing). No right: nothing to ask,
// nothing sent. nullopt for a word the dome does not know. width and height
// are the picture's, 0 without a picture ("absrect" then goes unscaled).
struct dvrSonyDomeAction {
  const char* right = nullptr;
  std::string path;
};
std::optional<dvrSonyDomeAction> dvrSonyDomeCommand(const dvrCommand& command, int width, int height);

class dvrCamera_sonyIP : public dvrCamera_mpeg4 {
 public:
  explicit dvrCamera_sonyIP(dvrBoard* board);
  ~dvrCamera_sonyIP() override;

  int applySetting(const dvrCommand& command, int flag) override;
  int maxFrameRate() override { return 30; }
  bool start() override;
  bool stop() override;
  // Always a frame: the capture thread hands whatever the stream queued.
  bool grab() override;
  void setBrightness(int value) override;
  void setContrast(int value) override;
  void setSharpness(int value) override;
  void setColor(int value) override;
  bool domeCommand(const dvrCommand& command) override;

  // Queues a CGI command (a path below the base URL) while the camera runs.
  void queueCommand(const std::string& command, const std::string& key = {});
  const dvrSonyCommandQueue& commands() const { return commands_; }

 private:
  void streamLoop(dvrCameraWorker& self);
  void controlLoop(dvrCameraWorker& self);
  void endWorkers();
  std::string baseUrl() const;
  void startCommand();

  dvrSonyCommandQueue commands_;
  mutable std::mutex urlLock_;
  std::string baseUrl_;  // guarded by urlLock_; holds the credentials
  std::unique_ptr<dvrCameraWorker> stream_;
  std::unique_ptr<dvrCameraWorker> control_;
};

// The "sony" board: its cameras are type 13; no behaviour of its own.
class dvrBoard_sonyIP : public dvrBoard_mpeg4 {
 public:
  const char* typeName() override { return "sony"; }
  int cameraType(int) override { return dvrCAMERA_TYPE_SONY; }
};
