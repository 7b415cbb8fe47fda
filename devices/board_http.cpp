/*
 * Network board whose cameras fetch their own JPEG snapshots: fetchImage runs on a camera's
 * capture thread, loads a URL into that camera's body buffer and hands it over for decoding, while
 * tick publishes each network camera's findings into its settings.
 */
#include "devices/board_http.h"

#include "core/language.h"
#include "core/settings.h"
#include "devices/camera_network.h"
#include "devices/http_fetch.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"

bool dvrBoard_http::fetchImage(const std::string& url, dvrCamera_network& camera, std::string& problem) {
  std::vector<std::uint8_t>& body = camera.body();
  // The body buffer belongs to the camera; kMaxBodyBytes is passed as the fetch limit.
  if (camera.fetcher().fetch(url, body, kMaxBodyBytes) != dvrHttpFetcher::Result::ok) {
    problem = camera.fetcher().problem();
    return false;
  }
  if (camera.receiveSnapshot(body.data(), body.size())) return true;
  problem = camera.refusal();  // empty for a picture of another size: a restart follows
  return false;
}

std::string dvrBoard_http::statusText() { return dvrTr("snapshot cameras, each fetching its own pictures"); }

void dvrBoard_http::tick() {
  dvrCaptureEngine* capture = dvrCapture();
  if (!capture) return;
  for (dvrCamera* camera : capture->cameras().camerasOfBoard(this))
    if (auto* network = dynamic_cast<dvrCamera_network*>(camera)) network->publish();
}
