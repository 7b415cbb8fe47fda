// The client camera: a camera of another recorder, shown here through the
// client board (board_client.h). It has no capture thread: while a window
// shows it, it asks the remote recorder every 40 ms for the newest picture
// ("getvideo INDEX", or "getrecording INDEX" while it plays recordings in a
// remote view) and decodes each answer into its image buffer. It is never
// recorded (it counts as remote).
//
// Settings a user changes on it (through a setting panel or a "set camera"
// line) are stored and forwarded to the remote camera (named by the hidden
// setting "original") as a console command; settings the board applies from
// the camera list, and values kept while it runs, are not. Dome commands go
// to the remote camera's dome over the view connection.
//
// Threads: the command thread creates, deletes and sets it and makes its
// requests (from the board's tick); the control thread decodes the answers
// under the camera's codec and image locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pipeline/camera.h"

class dvrBoard_client;
class dvrResponseHandler;
struct dvrClientFrame;

class dvrCamera_client : public dvrCamera {
 public:
  static constexpr std::int32_t kRequestInterval = 40;  // ms between pictures

  explicit dvrCamera_client(dvrBoard* board);
  ~dvrCamera_client() override;

  int applySetting(const dvrCommand& command, int flag) override;
  // Switches between live pictures and recordings; a camera asking for
  // pictures asks anew with the other request.
  void setReplay(bool on) override;
  bool domeCommand(const dvrCommand& command) override;
  bool start() override { return true; }
  bool stop() override { return true; }
  std::string connectionText() const override;

  // The remote camera's index in the remote camera list.
  std::int32_t remoteIndex() const { return input(); }
  // Asks for pictures (on) or stops asking (off); an unchanged request is not
  // sent again. Command thread.
  void requestPictures(bool on);
  bool requested() const { return requested_; }
  std::int32_t requestId() const { return requestId_; }
  // The connection went: the request is gone with it; the camera waits for
  // the board to ask again (command thread).
  void connectionGone();

  // Setting changes are forwarded only while this is on.
  void setForwarding(bool on) { forwarding_.store(on); }
  bool forwarding() const { return forwarding_.load(); }

  // The control thread: one response to the camera's request.
  void takeResponse(std::string_view payload);

  std::int64_t framesDecoded() const { return decoded_.load(); }
  int lastFrameLength() const { return lastLength_.load(); }
  double averageFrameLength() const;

 protected:
  void runCaptureThread() override {}
  void endCaptureThread() override {}

 private:
  dvrBoard_client* client() const;
  bool decode(const dvrClientFrame& frame);

  std::shared_ptr<dvrResponseHandler> handler_;
  bool requested_ = false;      // command thread
  std::int32_t requestId_ = 0;  // command thread
  bool requestReplay_ = false;  // command thread: the request asks for recordings
  std::atomic<bool> forwarding_{false};
  std::atomic<std::int64_t> decoded_{0};
  std::atomic<int> lastLength_{0};
  std::atomic<std::int64_t> averageLength_{0};  // bytes * 1000
  std::int32_t counter_ = 0;  // the control thread: pictures shown
};
