#include "devices/board_http.h"

#include <cstring>
#include <mutex>

#include "core/settings.h"
#include "devices/camera_network.h"
#include "devices/http_fetch.h"
#include "devices/jpeg_picture.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"

bool dvrBoard_http::fetchImage(const std::string& url, dvrCamera_network& camera) {
  std::vector<std::uint8_t>& body = camera.body();
  if (camera.fetcher().fetch(url, body, kMaxBodyBytes) != dvrHttpFetcher::Result::ok) return false;
  dvrRgbPicture& picture = camera.picture();
  const dvrJpegResult decoded = dvrDecodeJpeg(body.data(), body.size(), picture);
  body.clear();
  if (decoded != dvrJpegResult::ok) return false;

  std::lock_guard<std::recursive_mutex> lock(camera.imageLock());
  dvrImage* image = camera.image();
  if (!image) return false;
  if (image->width() == picture.width && image->height() == picture.height &&
      image->format() == dvrFORMAT_RGB24) {
    std::uint8_t* to = image->buffer(dvrBUF_CURRENT);
    if (!to) return false;
    std::memcpy(to, picture.rgb.data(), std::min(picture.rgb.size(), image->frameBytes()));
    return true;
  }
  // Another size: the next refresh makes it the camera's size and restarts
  // the camera, which then makes the buffer in it.
  camera.requestSize(picture.width, picture.height);
  return false;
}

void dvrBoard_http::tick() {
  dvrCaptureEngine* capture = dvrCapture();
  if (!capture) return;
  for (dvrCamera* camera : capture->cameras().camerasOfBoard(this))
    if (auto* network = dynamic_cast<dvrCamera_network*>(camera)) network->publish();
}
