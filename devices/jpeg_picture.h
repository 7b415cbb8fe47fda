// JPEG snapshots: the checks every snapshot decoder makes first (the size
// from the frame header, the end-of-image marker), and libjpeg's decoder into
// 24-bit RGB pictures. Network cameras decode through jpeg_yuv.h; the RGB
// decoder is what that decoder's pictures are compared with.
//
// The size is read from the JPEG's frame header before anything is decoded,
// so that a picture too large for the recorder is refused without
// allocating it; a body that does not decode is refused, never half used.
//
// Threads: any, several at once; the decoding touches no process-wide state
// and prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct dvrRgbPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3 bytes, R G B, rows top to bottom
};

// The largest snapshot side accepted.
inline constexpr int dvrMAX_SNAPSHOT_SIDE = 4096;

// Width and height from the frame header (SOFn) of a JPEG; false when the
// bytes are not a JPEG or end before the frame header.
bool dvrJpegSize(const std::uint8_t* data, std::size_t size, int& width, int& height);

// Whether the bytes end with the end-of-image marker (a few bytes of padding
// after it allowed): a cut-off transfer lacks it.
bool dvrJpegHasEndOfImage(const std::uint8_t* data, std::size_t size);

enum class dvrJpegResult { ok, notJpeg, tooLarge, broken };

// Decodes a JPEG of at most maxSide x maxSide pixels into picture (its
// storage is reused).
dvrJpegResult dvrDecodeJpeg(const std::uint8_t* data, std::size_t size, dvrRgbPicture& picture,
                            int maxSide = dvrMAX_SNAPSHOT_SIDE);
