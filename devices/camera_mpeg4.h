// Stream cameras: cameras whose source sends compressed video (an MPEG-4
// stream) or decoded pictures through a maker's SDK, rather than a board
// input the capture thread grabs.
//
// A source hands each received compressed frame to deliverFrame on its own
// thread. The frame is decoded (only to be shown and for motion detection)
// and queued as it came; the capture thread's streamFrame hands the queued
// frames to the page-file store byte for byte, never compressed again. The
// queue holds the frames since the last key frame in one buffer (it grows
// for a long group of large frames, up to kMaxQueueBytes); it takes no frame
// before a key frame has begun it, so what is stored after a start or a
// reconnection begins with a key frame.
//
// Each queued frame is stamped by the camera's stream clock
// (pipeline/stream_clock.h) from the time the source read from the stream
// (its presentation time) or, for a source without one, from its arrival:
// stored times strictly increase in decode order and B-frames keep their
// presentation offset. The clock settles a frame once it has seen a few
// frames after it, so the newest frames wait in the queue until then (or
// until endOfStream).
//
// Pictures up to kMaxSide on each side (8 MP cameras and 4096 x 2160) and
// frames up to dvrFRAME_MAX_PAYLOAD are taken. What a camera cannot take
// (a larger picture) is said once in the log and in its status line
// (problem()).
//
// A source that decodes pictures itself (an SDK) calls setStreamSize and
// writes the image buffer under the image lock; such a camera compresses
// like an analog one ("streaming" 0).
//
// Threads: deliverFrame on the source's thread (one at a time); grab,
// detectMotion and streamFrame on the capture thread, which holds the
// camera's codec and image locks; restartStream and the connection state
// from any thread. Each camera decodes with a decoder of its own, so cameras
// decode at the same time on every core. Lock order: decoder, then codec,
// image, queue.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/board.h"
#include "pipeline/camera.h"
#include "pipeline/frame.h"
#include "pipeline/stream_clock.h"

class dvrCodec;
class dvrImage;

// One received compressed frame, as a stream source hands it on.
struct dvrStreamFrame {
  std::int32_t width = 0;   // 1..kMaxSide
  std::int32_t height = 0;  // 1..kMaxSide
  bool keyFrame = false;
  std::int32_t codecKind = 0;    // the libavcodec kind of dvrCodec_ffmpeg; 0 MPEG-4
  // The codec's fourcc (a row of the codec table: "MPG4", "H264", "HEVC");
  // empty: the one of codecKind.
  std::string_view fourcc;
  std::int32_t payloadSize = 0;  // 1..dvrFRAME_MAX_PAYLOAD
  std::array<std::uint8_t, dvrFRAME_MOTION_BYTES> motion{};
  bool hasMotion = false;  // the source supplies the motion bits and value
  std::int32_t motionValue = 0;
  const std::uint8_t* payload = nullptr;  // owned by the caller
  // showFrame only decodes it, for the frames that follow: no picture, no motion.
  bool decodeOnly = false;
  // A key frame that showFrame decodes on its own (no frame after it will
  // be decoded before the next key frame): its picture comes out at once
  // even from a stream with B-frames.
  bool alone = false;
  // The frame's presentation time on the stream's clock (microseconds), when
  // the stream tells it; the stream clock stamps the frame from it.
  std::optional<std::int64_t> presentationUs;
  // When the frame was read from the network (microseconds since 1970, and
  // on the monotonic clock); unset: when it is queued.
  std::optional<std::int64_t> arrivalUs;
  std::optional<std::int64_t> steadyUs;
};

// The base of the stream cameras' boards: a board with no behaviour of its own.
class dvrBoard_mpeg4 : public dvrBoard {};

class dvrCamera_mpeg4 : public dvrCamera {
 public:
  static constexpr std::size_t kQueueBytes = 2097152;     // the queue's first size
  static constexpr std::size_t kMaxQueueBytes = 48u << 20;  // what it may grow to
  static constexpr int kMaxSide = 4096;

  // The connection state camera panels show.
  enum Connection : std::int32_t { kPictures = 1, kWaiting = 3, kConnecting = 5, kNoConnection = 9 };

  dvrCamera_mpeg4(dvrBoard* board, const dvrCameraShape& shape);
  ~dvrCamera_mpeg4() override;

  bool isStreamSource() override { return true; }
  // True once per delivered frame.
  bool grab() override;
  // The motion value of the last delivered frame.
  int detectMotion(const FrameSettings& frame) override;
  // Hands the frames queued since the last call to the page-file store, in
  // order, and answers how many it took; what a full store refuses waits for
  // the next call. Capture thread.
  int streamFrame() override;

  // Decodes, shows and queues a received frame. False for a frame out of
  // range, one that does not decode (neither shown nor stored) and one that
  // arrives while no key frame has begun the queue (shown when it decodes,
  // not stored). Source thread.
  virtual bool deliverFrame(dvrStreamFrame& frame);
  // What showFrame made of a frame: a picture shown; a frame the decoder
  // took and holds back (a stream with B-frames gives its pictures some
  // frames later), its size then known from its parameter sets; or nothing.
  enum class Shown { picture, held, failed };
  // The two halves of deliverFrame, for sources that decode only some of
  // their frames: showFrame decodes a frame into the camera's picture and
  // detects motion on it (its size and motion bits go into the record);
  // queueFrame queues a frame as it came, with the motion bits of the last
  // picture shown, and marks it for the capture thread. A source thread, one
  // at a time.
  Shown showFrame(dvrStreamFrame& frame);
  bool queueFrame(const dvrStreamFrame& frame);
  // The stream ended or stops: the frames the stream clock still holds are
  // stamped and handed on. Source thread.
  void endOfStream();
  // For sources that write decoded pictures themselves: makes the image
  // buffer width x height (UYVY), with the codec of the camera's `codec`
  // setting over it, and marks a new frame. False outside 1..2048.
  virtual bool setStreamSize(int width, int height);
  // A decoded UYVY picture from such a source (rows stride bytes apart):
  // sizes the buffer (setStreamSize), copies the picture in under the
  // camera's locks and marks it for the capture thread. Source thread.
  bool receivePicture(const std::uint8_t* uyvy, int width, int height, int stride);

  // A new connection: the queue is emptied and waits for a key frame, and
  // the decoder for a key frame to show. Any thread.
  void restartStream();
  void setConnectionState(Connection state);
  Connection connectionState() const;

  // Frames waiting in the queue (not yet handed). Any thread.
  int queuedFrames() const;

  // Why the camera does not record what its source sends (a picture larger
  // than it takes, ...), empty when nothing is wrong; the status line shows
  // it. Any thread.
  void setProblem(const std::string& text);
  std::string problem() const;
  std::string connectionText() const override;
  // How many times the stream's clock jumped (a new anchor was taken).
  int clockSteps() const;

 protected:
  // Marks a new picture for grab (sources that write the image buffer).
  void markDelivered();
  // A capture pass that goes on to decide whether to record (what grab does
  // when it answers true).
  void countPass();

 private:
  struct Entry {
    std::uint64_t clockFrame = 0;  // the stream clock's number for it
    bool stamped = false;          // the clock has settled its time
    std::int64_t milliseconds = 0;  // stored time, since 1970
    std::int32_t presentationOffsetUs = 0;
    std::size_t offset = 0;
    std::int32_t size = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool key = false;
    std::array<char, 4> fourcc{};
    std::array<std::uint8_t, dvrFRAME_MOTION_BYTES> motion{};
  };
  static bool inRange(const dvrStreamFrame& frame);
  Shown decode(const dvrStreamFrame& frame, int& width, int& height);
  void enqueue(const dvrStreamFrame& frame);
  // Stamps the queued frames the clock has settled. Queue lock held.
  void takeStamps();
  // Entries up to which the capture thread may hand frames: those the
  // clock has stamped. Queue lock held.
  std::size_t handable() const;
  // Logs a jump of the stream's clock once. No lock held.
  void reportClockSteps();
  // A frame queueFrame cannot take: its group is left out, and a size
  // beyond the limits is logged once and shown in the status line.
  void refuse(const dvrStreamFrame& frame);
  void tooLarge(int width, int height);
  // A full queue while recording: the frames handed to the store already go.
  bool makeRoom(std::size_t size);
  // A key frame begins a new group: the queue keeps only the frames that
  // arrived since the capture thread's last pass while it was recording them.
  void beginGroup();

  // The decoder and its picture; guarded by decodeLock_.
  std::mutex decodeLock_;
  std::unique_ptr<dvrImage> decodeImage_;
  std::unique_ptr<dvrCodec> decoder_;
  std::string decoderFourcc_;
  std::array<std::uint8_t, dvrFRAME_MOTION_BYTES> lastMotion_{};  // of the last picture shown
  int announcedWidth_ = 0;   // the size the source announced when the decoder was made
  int announcedHeight_ = 0;
  bool decoderKeySeen_ = false;  // the decoder has had a key frame since it was made
  FrameSettings sourceSettings_;  // the source thread's copy of the motion settings

  // The frame queue; guarded by queueLock_.
  mutable std::mutex queueLock_;
  dvrStreamClock clock_;
  int reportedSteps_ = 0;
  std::vector<std::uint8_t> queue_;
  std::size_t writePos_ = 0;
  std::vector<Entry> entries_;
  int lastHanded_ = -1;
  bool queueKeyed_ = false;   // a key frame begins the queue

  std::atomic<bool> newFrame_{false};
  // Capture passes since the last recording one (streamFrame).
  std::atomic<int> passesSinceHanded_{2};
  std::atomic<std::int32_t> motionValue_{0};
  mutable std::mutex problemLock_;
  std::string problem_;  // guarded by problemLock_
  std::atomic<int> clockSteps_{0};
  std::atomic<bool> sizeLogged_{false};
  std::atomic<bool> oversizeLogged_{false};
};
