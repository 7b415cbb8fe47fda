// A network camera on the "Network" board: every frame is one HTTP GET of a
// snapshot URL built from the camera's settings (the camera-type code picks
// the maker and model), decoded into the camera's RGB image buffer.
//
// The transfer and the decoding run on the capture thread before the
// camera's locks are taken (prepareGrab), into buffers of the camera's own;
// only the copy into the image buffer holds the image lock. Stopping or
// deleting the camera aborts a transfer under way and waits for the thread.
//
// The capture thread reads the camera's settings through its own copy and
// writes none of them: the URL it shows and the size of a snapshot that does
// not fit the buffer stay in the camera's own members until the main
// thread's refresh (publish, from the board's tick) puts them into "path",
// and into the forced size with "force_size" and "restartnow".
//
// Threads: settings, start, stop and publish on the command thread;
// prepareGrab and grab on the capture thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "devices/http_fetch.h"
#include "devices/jpeg_picture.h"
#include "devices/snapshot_url.h"
#include "pipeline/camera.h"

class dvrCamera_network : public dvrCamera {
 public:
  explicit dvrCamera_network(dvrBoard* board);
  ~dvrCamera_network() override;

  // Builds the URL, keeps it (password masked) for "path" and fetches it.
  // False without a new picture: disabled, no host, a camera type outside
  // the families, an address that is not safe to use, or a failed fetch.
  bool prepareGrab() override;
  // Stamps the frame time of the picture prepareGrab brought in.
  bool grab() override;

  // Main thread, on every refresh: shows the URL of the last fetch in "path"
  // when it changed, and turns a snapshot size that did not fit the buffer
  // into the forced size, "force_size" and "restartnow" (the refresh then
  // restarts the camera in that size).
  void publish();
  // What the capture thread asks publish to show or do (any thread).
  std::string shownUrl() const;
  // Capture thread (fetchImage): the snapshot had this size, not the buffer's.
  void requestSize(int width, int height);

  // The camera's snapshot address from its settings, copied under the set's lock.
  dvrSnapshotAddress address() const;

  // The camera's own transfer and decoding buffers (capture thread).
  dvrHttpFetcher& fetcher() { return fetcher_; }
  std::vector<std::uint8_t>& body() { return body_; }
  dvrRgbPicture& picture() { return picture_; }

 protected:
  void endCaptureThread() override;

 private:
  void declareNetworkSettings();
  void reportProblem(dvrSnapshotProblem problem, const std::string& value);

  dvrHttpFetcher fetcher_;
  std::vector<std::uint8_t> body_;  // capture thread
  dvrRgbPicture picture_;           // capture thread
  bool fetched_ = false;            // capture thread: prepareGrab brought a new picture
  dvrSnapshotProblem reported_ = dvrSnapshotProblem::none;  // capture thread
  std::string lastShown_;           // capture thread: the URL last handed to publish
  dvrSettingValues fetchSettings_;  // capture thread: the settings of one fetch

  // Handed from the capture thread to publish on the main thread.
  mutable std::mutex publishLock_;
  std::string shown_;          // guarded by publishLock_
  bool sizeRequested_ = false;  // guarded by publishLock_
  int requestedWidth_ = 0;      // guarded by publishLock_
  int requestedHeight_ = 0;     // guarded by publishLock_
};
