// A network camera on the "Network" board: every frame is one HTTP GET of a
// snapshot URL built from the camera's settings (the camera-type code picks
// the maker and model), decoded into the camera's YUV420P image buffer.
//
// The transfer and the decoding run on the capture thread before the
// camera's locks are taken (prepareGrab), into buffers of the camera's own;
// only the write into the image buffer holds the image lock. Stopping or
// deleting the camera aborts a transfer under way and waits for the thread.
//
// A camera that records Motion JPEG records the JPEG it receives as it came
// (when it has the buffer's size and fits the compressed buffer): the
// picture is then decoded at a fraction of its size for motion detection
// only, and at full size only when a window, the snapshot server or an
// export asks for it (by the image's frame decoder, under the image lock).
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
#include "devices/jpeg_yuv.h"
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

  // The camera's own transfer buffers (capture thread).
  dvrHttpFetcher& fetcher() { return fetcher_; }
  std::vector<std::uint8_t>& body() { return body_; }
  // Capture thread: decodes a fetched body and puts the picture into the
  // image buffer (taking the codec and image locks for that only). True when
  // the buffer holds a new picture; false for a body that is not a whole
  // JPEG (the picture stays as it was) and for a picture of another size
  // than the buffer (requestSize).
  bool receiveSnapshot(const std::uint8_t* data, std::size_t size);
  // Why the last receiveSnapshot took no picture ("" for another size).
  const std::string& refusal() const { return refusal_; }
  // Capture thread, after each attempt for a picture: keeps when the last
  // picture came and why none has come since. After kSilentMs without a
  // picture one line is logged, naming the camera and the reason ("no
  // picture for 10 s: connection refused ..."), and one more when pictures
  // come again; never a line per attempt.
  static constexpr int kSilentMs = 10000;
  void noteDelivery(bool pictured, const std::string& problem);
  // How the camera delivers, for the "status" report (any thread).
  std::string connectionText() const override;

  // The scale (a shift: 1/2^shift) of the decode for motion detection of a
  // picture of width x height recorded as it came: the smallest picture
  // that keeps two pixels per grid cell, and at least half the size.
  static int motionShift(int width, int height);

 protected:
  void endCaptureThread() override;

 private:
  void declareNetworkSettings();
  void reportProblem(dvrSnapshotProblem problem, const std::string& value);

  dvrHttpFetcher fetcher_;
  std::vector<std::uint8_t> body_;  // capture thread
  dvrJpegDecoder decoder_;          // capture thread
  dvrJpegDecoder viewDecoder_;      // under the image lock: full decodes for readers
  bool fetched_ = false;            // capture thread: prepareGrab brought a new picture
  std::string refusal_;             // capture thread: why receiveSnapshot took no picture
  dvrSnapshotProblem reported_ = dvrSnapshotProblem::none;  // capture thread
  std::string lastShown_;           // capture thread: the URL last handed to publish
  dvrSettingValues fetchSettings_;  // capture thread: the settings of one fetch

  std::uint64_t published_ = 0;  // main thread: the version of shown_ publish last took

  // Handed from the capture thread to publish on the main thread.
  mutable std::mutex publishLock_;
  std::string shown_;          // guarded by publishLock_
  std::uint64_t shownVersion_ = 0;  // guarded by publishLock_: counts changes of shown_
  bool sizeRequested_ = false;  // guarded by publishLock_
  std::int64_t lastPictureMs_ = -1;  // guarded by publishLock_: steady clock; -1 before the first attempt
  std::string silence_;              // guarded by publishLock_: why no picture came since
  bool reportedSilent_ = false;      // guarded by publishLock_
  bool pictured_ = false;            // guarded by publishLock_: a picture came since the start
  int requestedWidth_ = 0;      // guarded by publishLock_
  int requestedHeight_ = 0;     // guarded by publishLock_
};
