#include "devices/board_http.h"

#include "core/settings.h"
#include "devices/camera_network.h"
#include "devices/http_fetch.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"

bool dvrBoard_http::fetchImage(const std::string& url, dvrCamera_network& camera) {
  std::vector<std::uint8_t>& body = camera.body();
  if (camera.fetcher().fetch(url, body, kMaxBodyBytes) != dvrHttpFetcher::Result::ok) return false;
  return camera.receiveSnapshot(body.data(), body.size());
}

void dvrBoard_http::tick() {
  dvrCaptureEngine* capture = dvrCapture();
  if (!capture) return;
  for (dvrCamera* camera : capture->cameras().camerasOfBoard(this))
    if (auto* network = dynamic_cast<dvrCamera_network*>(camera)) network->publish();
}
