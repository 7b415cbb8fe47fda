// JPEG snapshots decoded with libjpeg-turbo straight into planar YUV, with no
// RGB step: the JPEG's own planes (its subsampling, full range) first, then
// the recorder's 4:2:0 studio-range planes (the YUV420P picture format) in one
// pass that maps the range and drops or picks chroma samples as the JPEG's
// subsampling needs. A decode may be scaled down by 2, 4 or 8 (the library
// then skips most of its work), for motion detection of a camera whose
// pictures are recorded as they come.
//
// Threads: one decoder per thread (the library's handle is not shared); the
// free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/jpeg_picture.h"

// Full range (0..255, as JPEG stores it) to studio range (Y 16..235, U and V
// 16..240) for `count` bytes; source and destination may be the same.
void dvrJpegLumaToStudio(const std::uint8_t* source, std::uint8_t* destination, std::size_t count);
void dvrJpegChromaToStudio(const std::uint8_t* source, std::uint8_t* destination, std::size_t count);

// Bytes of a YUV420P picture: a Y plane of width x height, then U and V of
// width/2 x height/2 each.
std::size_t dvrYuv420Bytes(int width, int height);

class dvrJpegDecoder {
 public:
  dvrJpegDecoder();
  ~dvrJpegDecoder();
  dvrJpegDecoder(const dvrJpegDecoder&) = delete;
  dvrJpegDecoder& operator=(const dvrJpegDecoder&) = delete;

  // Reads the frame header and checks what can be checked before decoding:
  // a JPEG (notJpeg), at most maxSide on a side (tooLarge), with its
  // end-of-image marker and a header the library takes (broken). On ok,
  // width and height are the picture's.
  dvrJpegResult inspect(const std::uint8_t* data, std::size_t size, int maxSide = dvrMAX_SNAPSHOT_SIDE);
  int width() const { return width_; }
  int height() const { return height_; }

  // Decodes the inspected JPEG at 1/2^shift of its size (shift 0..3) into
  // the decoder's own planes. False when the data does not decode.
  bool decode(const std::uint8_t* data, std::size_t size, int shift = 0);
  // The size of the last decode.
  int decodedWidth() const { return decodedWidth_; }
  int decodedHeight() const { return decodedHeight_; }

  // Writes the last decode as a YUV420P picture of decodedWidth x
  // decodedHeight in studio range (dvrYuv420Bytes of it at destination).
  void toYuv420(std::uint8_t* destination) const;
  // Writes only the Y plane of the last decode, studio range, rows of
  // decodedWidth bytes.
  void lumaTo(std::uint8_t* destination) const;

 private:
  void* handle_ = nullptr;  // tjhandle
  int width_ = 0, height_ = 0, subsampling_ = -1;
  int decodedWidth_ = 0, decodedHeight_ = 0;
  int planeWidth_[3] = {}, planeHeight_[3] = {};
  std::vector<std::uint8_t> planes_;  // the JPEG's planes of the last decode, one after another
  std::size_t planeOffset_[3] = {};
};
