// Splits an MPEG-4 Part 2 elementary stream, as a camera sends it over HTTP,
// into frames at its start codes (00 00 01 xx).
//
// A frame runs from its first start code up to the first start code that
// follows one of its VOP start codes (00 00 01 B6), so the configuration
// headers a camera sends before a key frame travel with that frame. A frame
// is a key frame when the byte after its VOP start code has 0 in its two high
// bits (an I-VOP). Bytes before the first start code are skipped.
//
// A frame longer than kMaxFrameBytes is never buffered beyond that: it is
// dropped, and the scan resynchronises at the next start code. The frame
// buffer is made at construction for an ordinary frame and grows for a
// larger one.
//
// Threads: one at a time (the camera's stream thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "pipeline/frame.h"

class dvrMpeg4Scanner {
 public:
  // The largest frame handed on: the most a recorded frame may hold.
  static constexpr std::size_t kMaxFrameBytes = dvrFRAME_MAX_PAYLOAD;

  struct Frame {
    const std::uint8_t* data = nullptr;  // valid during the callback only
    std::size_t size = 0;
    bool key = false;
  };
  using Sink = std::function<void(const Frame&)>;

  dvrMpeg4Scanner();

  // Scans the bytes; calls sink for every frame they complete, in order.
  void feed(const std::uint8_t* data, std::size_t size, const Sink& sink);
  // Forgets the frame under way (a new connection begins).
  void reset();

  // Frames dropped for their length since construction.
  std::uint64_t oversizedFrames() const { return oversized_; }
  // Bytes skipped outside any frame (before a first start code, or of a
  // dropped frame) since construction.
  std::uint64_t skippedBytes() const { return skipped_; }

 private:
  void startCode(std::uint8_t code, const Sink& sink);
  void append(std::uint8_t byte);

  std::vector<std::uint8_t> frame_;  // the frame under way, from its first start code
  bool inFrame_ = false;      // a start code began the frame in frame_
  bool vopSeen_ = false;      // the frame holds a VOP start code
  bool typeNext_ = false;     // the next byte is the VOP's type byte
  bool codeNext_ = false;     // the next byte is a start code's code byte
  bool key_ = false;          // the frame's VOP is an I-VOP
  int zeros_ = 0;             // zero bytes just seen
  std::uint64_t oversized_ = 0;
  std::uint64_t skipped_ = 0;
};
