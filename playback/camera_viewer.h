// The replay camera: shows a recorded camera's pictures at a playback
// position through the ordinary camera machinery, so that camera panels and
// windows show recordings exactly as they show live pictures.
//
// It has no board and no capture thread; its picture format is "UYVY", its
// replay flag is set and it carries the (device, input) of the camera it
// replays. Its view names it after the recorded camera (setting "name").
//
// Its frame store holds the recorded frames around the position (header and
// payload, read through the view's page read cache and checked against their
// index rows), in the order they were stored (decode order). Showing a
// position shows the stored frame presented first after it: frames are
// presented at their time plus the presentation offset their records carry
// (a stream with B-frames presents its frames in another order than it
// decodes them). Decoding starts from the last key frame before that frame
// in decode order, or goes on from the frame decoded last when the position
// moved forward within the same group of pictures, and feeds frames until
// the decoder gives the wanted picture (for B-frames, some frames after its
// own). The decoder and the image buffer are made again whenever the
// picture size or codec changes.
//
// Motion in the mask: the recorded header carries the motion bits the
// capture thread found; the image buffer turns them back into cell values
// (dvrBUF_MOTION_FROM_BITS) and answers for the mask, which comes from the
// camera's "mask0".."mask5" settings.
//
// Threads: addFrames and showPosition on the view's playback thread; the
// frame store has its own lock, taken before the camera's codec and image
// locks. Panels read the image under the image lock as for any camera.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "pipeline/camera.h"
#include "pipeline/frame.h"
#include "playback/frame_entry.h"

class dvrPageReadCache;

class dvrCamera_viewer : public dvrCamera {
 public:
  // Frames kept around the position, each way.
  static constexpr std::int32_t kKeepMilliseconds = 30000;
  // Pictures beyond this are never decoded.
  static constexpr std::int32_t kMaxPictureSide = 16384;

  dvrCamera_viewer(std::int32_t device, std::int32_t input);
  ~dvrCamera_viewer() override;

  std::int32_t replayDevice() const { return device_; }
  std::int32_t replayInput() const { return input_; }

  // Reloads the mask of the image buffer when a "mask0".."mask5" setting changes.
  int applySetting(const dvrCommand& command, int flag) override;

  // Adds the entries of this camera to the frame store: an entry whose time
  // lies between the first and the last frame stored before the call is
  // there already (entries may come in any order); one
  // whose record is not held by the cache or does not match the entry
  // (overwritten) is skipped. The key-frame flag kept is the index's; a
  // record header that disagrees logs "Header and database mismatch!".
  void addFrames(const std::vector<dvrFrameEntry>& entries, const dvrPageReadCache& cache);
  // Drops stored frames more than 30 s from the position, then shows the
  // first stored frame strictly later than the position (decoding what it
  // needs). True when a picture was decoded now and its motion lies in the
  // mask; a position whose frame is already shown changes nothing (false).
  bool showPosition(std::int32_t seconds, std::uint16_t milliseconds);

  // What the frame store holds, in order.
  struct StoredTime {
    std::int32_t seconds = 0;
    std::uint16_t milliseconds = 0;
    bool keyFrame = false;
    friend bool operator==(const StoredTime&, const StoredTime&) = default;
  };
  std::vector<StoredTime> storedFrames() const;
  // The stored frame shown last; false before the first.
  bool shownFrame(StoredTime& out) const;
  // Frames given to the decoder since construction.
  std::int64_t decodedFrames() const;
  // Pictures shown since construction (the number stamped on the image).
  std::int32_t frameCounter() const;

 protected:
  // Pictures come from showPosition, never from a capture thread.
  void runCaptureThread() override {}
  void endCaptureThread() override {}

 private:
  struct StoredFrame {
    std::int64_t key = 0;      // seconds * 1000 + milliseconds
    std::int64_t present = 0;  // key + the presentation offset, in milliseconds
    std::int32_t seconds = 0;
    std::uint16_t milliseconds = 0;
    bool keyFrame = false;
    dvrPagePosition position;  // where its record lies: frames of one time differ there
    dvrFrameHeader header;
    std::vector<std::uint8_t> payload;
  };

  // Decodes one frame into the image buffer; false stops the run. Store,
  // codec and image locks held.
  bool decode(const StoredFrame& frame);
  // Whether the picture just decoded is the one presented at `present`.
  bool gave(std::int64_t present, bool fedIt) const;
  void reloadMask();

  const std::int32_t device_;
  const std::int32_t input_;
  mutable std::mutex storeLock_;
  // Guarded by storeLock_.
  std::vector<StoredFrame> frames_;
  bool shown_ = false;         // lastKey_ names the frame shown last
  std::int64_t lastKey_ = 0;
  std::int64_t lastPresent_ = 0;    // its presentation time
  bool continuable_ = false;        // the decoder goes on from the frame fed last
  bool drained_ = false;            // it gave out what it held back since its key frame
  std::int64_t wantedPresent_ = 0;  // the picture the run decodes for
  std::int64_t fedKey_ = 0;         // the time of the frame fed last
  dvrPagePosition fedPosition_;     // and its place
  std::int64_t decoded_ = 0;
  std::int32_t counter_ = 0;
};
