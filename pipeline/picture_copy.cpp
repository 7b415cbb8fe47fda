/*
 * Copies a camera's current picture as RGB24 into a caller-owned buffer while holding the camera's
 * image lock, then scales that copy with no lock held.
 */
#include "pipeline/picture_copy.h"

#include <cstring>
#include <mutex>

#include "pipeline/camera.h"
#include "pipeline/image.h"

bool dvrCopyPicture(const dvrCamera& camera, dvrPictureCopy& out) {
  std::lock_guard<std::recursive_mutex> lock(camera.imageLock());
  // Cleared first, so a false return still carries the serial and time, but with width and height
  // 0.
  out.width = out.height = 0;
  out.serial = camera.frames().pictureSerial();
  out.seconds = camera.frames().seconds();
  dvrImage* image = camera.image();
  if (!image || image->width() <= 0 || image->height() <= 0 || !image->currentFrame()) return false;
  const std::uint8_t* rgb = image->convertCurrent(dvrFORMAT_RGB24, 0);
  if (!rgb) return false;
  // Three bytes a pixel: 640 x 480 gives 921600.
  const std::size_t bytes = static_cast<std::size_t>(image->width()) * image->height() * 3;
  if (out.rgb.size() < bytes) out.rgb.resize(bytes);
  std::memcpy(out.rgb.data(), rgb, bytes);
  out.width = image->width();
  out.height = image->height();
  return true;
}

void dvrScalePicture(const dvrPictureCopy& picture, int outWidth, int outHeight, std::uint8_t* destination) {
  // An empty copy or a zero target size leaves destination untouched.
  if (!destination || outWidth <= 0 || outHeight <= 0 || picture.width <= 0 || picture.height <= 0) return;
  dvrSampleRGB(picture.rgb.data(), picture.width, picture.height, destination, outWidth, outHeight);
}
