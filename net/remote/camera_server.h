// The relay camera: re-compresses the pictures of one source camera in
// MPEG-4 for one remote peer. A live relay follows a camera of the camera
// container (held weakly, so that deleting the camera never waits for a
// peer); a replay relay follows a replay camera of the connection's served
// view. Each connection has its own relays, because an MPEG-4 stream's
// predicted frames depend on what that peer has received before.
//
// A frame is built on request: when the source shows a picture the relay
// has not sent yet, the picture and its 198-byte motion map are copied under
// the source's image lock (only the copy), then encoded under the relay's own
// codec and image locks, and written as the payload "MPG4 W H M\r\n" and M
// bytes (the frame, then the motion map). The encoder is made again whenever
// the source's size or format changes.
//
// Threads: the connection thread that owns the relay, only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/camera.h"

class dvrCamera_server : public dvrCamera {
 public:
  // A live relay of a container camera.
  dvrCamera_server(std::weak_ptr<dvrCamera> source, std::string name);
  // A replay relay of a camera the caller keeps alive longer than the relay.
  dvrCamera_server(dvrCamera* replaySource, std::string name);
  ~dvrCamera_server() override;

  // Appends the payload of the source's newest picture to out: true when a
  // frame was written; false (out unchanged) when there is no new picture,
  // the source has gone or has no picture, or encoding failed.
  // keyInterval and quality apply when the encoder is (re)made.
  bool buildFrame(std::string& out, int keyInterval, int quality);

 protected:
  void runCaptureThread() override {}
  void endCaptureThread() override {}

 private:
  std::weak_ptr<dvrCamera> live_;
  dvrCamera* replay_ = nullptr;
  std::uint64_t lastSerial_ = 0;
  std::vector<std::uint8_t> picture_;  // the copy of the source's picture
  std::uint8_t motion_[198] = {};
};
