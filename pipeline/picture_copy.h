// A camera's picture copied out of its image buffer, for whoever shows,
// saves, serves or exports it: the image lock is held only for the
// conversion to 24-bit RGB at the picture's own size and the copy, never for
// scaling, encoding or writing, so that a slow reader does not hold up the
// capture thread (and a capture thread waiting for anything does not hold
// up the readers).
//
// Threads: any; the copy belongs to its caller.
#pragma once

#include <cstdint>
#include <vector>

class dvrCamera;

struct dvrPictureCopy {
  int width = 0;
  int height = 0;
  std::int64_t seconds = 0;     // the picture's time (0: the camera never had one)
  std::uint64_t serial = 0;     // the camera's picture serial of this picture
  std::vector<std::uint8_t> rgb;  // width x height x 3 bytes, rows top down
};

// Copies the camera's current picture (decoded first when the camera holds
// it as a JPEG). False when the camera has no image buffer or an empty one;
// out is then left with width and height 0. out's buffer is reused, so a
// caller copying again and again allocates only when the size grows.
bool dvrCopyPicture(const dvrCamera& camera, dvrPictureCopy& out);

// Nearest-pixel scaling of a copy into outWidth x outHeight x 3 bytes of
// RGB24 (rows top down) at destination; the same pixels the image buffer's
// own scaling picks.
void dvrScalePicture(const dvrPictureCopy& picture, int outWidth, int outHeight, std::uint8_t* destination);
