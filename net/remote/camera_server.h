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
// A peer that follows the protocol takes payloads of kMaxPayload bytes at
// most. A frame that would come out larger (a large picture, a detailed
// scene) is encoded again, at once and for this peer only, with a lower
// quality and, when that is not enough, at half the size (then a quarter,
// an eighth): each new encoder starts with a key frame, so the peer never
// gets a stream it cannot decode. The lowered settings stay for the relay.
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

  static constexpr int kMaxPayload = 262144;
  // What the relay sends at now: its quality (the peer's, or lower) and the
  // divisor of the source's size (1, 2, 4 or 8).
  int sentQuality() const { return sentQuality_; }
  int sizeDivisor() const { return divisor_; }

 protected:
  void runCaptureThread() override {}
  void endCaptureThread() override {}

 private:
  std::weak_ptr<dvrCamera> live_;
  dvrCamera* replay_ = nullptr;
  std::uint64_t lastSerial_ = 0;
  // Encodes picture_ (width x height, format) with the relay's encoder,
  // remade when the size, format, quality or key interval changed; the
  // compressed size, 0 on failure. Codec and image locks held.
  int encode(int width, int height, int format, int keyInterval, int quality);

  std::vector<std::uint8_t> picture_;  // the copy of the source's picture
  std::vector<std::uint8_t> scaled_;   // it at the relay's reduced size
  std::uint8_t motion_[198] = {};
  int sentQuality_ = -1;  // -1: the peer's quality, not lowered yet
  int divisor_ = 1;
  int madeQuality_ = -1;  // what the encoder was made with
  int madeKeyInterval_ = -1;
};
