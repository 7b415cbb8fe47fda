// RTSP cameras (the "rtsp" board): H.264 or H.265 read through libavformat,
// one thread per stream, each access unit stored as it came (a stream
// camera, camera_mpeg4.h), with the parameter sets in band on every key
// frame so that any stored key frame starts a decode.
//
// Motion is detected on what is decoded, and only that is decoded: the
// sub-stream ("suburl", a lower resolution of the same picture) when one is
// set, else the main stream's key frames ("motionframes" 0) or every k-th
// frame (k; every frame is then decoded, its motion taken on every k-th).
// The camera's picture is the decoded one.
//
// A stream that cannot be opened, fails or ends is opened again after a
// wait that doubles from 1 s to 30 s and starts again at 1 s once frames
// flow. Credentials go into the URL percent-encoded; only the URL with the
// password masked is ever logged or shown.
//
// Threads: settings, start and stop on the command thread; a reader thread
// per stream (dvrCameraWorker).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/camera_mpeg4.h"
#include "devices/camera_worker.h"

inline constexpr int dvrCAMERA_TYPE_RTSP = 20;

// The URL to open: url with user and password (percent-encoded) as its
// user information, replacing any it had. nullopt for a URL that is not
// rtsp:// with a host name or address. shown gets it with the password masked.
std::optional<std::string> dvrRtspUrl(const std::string& url, const std::string& user, const std::string& password,
                                      std::string* shown = nullptr);
// Whether an Annex B access unit holds the stream's parameter sets: an SPS
// for H.264 ("H264"), a VPS for H.265 ("HEVC").
bool dvrHasParameterSets(std::string_view fourcc, std::span<const std::uint8_t> unit);

class dvrCamera_rtsp : public dvrCamera_mpeg4 {
 public:
  explicit dvrCamera_rtsp(dvrBoard* board);
  ~dvrCamera_rtsp() override;

  bool start() override;
  bool stop() override;
  int maxFrameRate() override { return 30; }

 private:
  // What a reader thread reads and how, taken from the settings at start.
  struct Plan {
    bool main = true;
    std::string url;    // with the credentials
    std::string shown;  // with the password masked
    bool udp = false;
    int every = 0;      // "motionframes"
    bool hasSub = false;
  };
  void readLoop(dvrCameraWorker& self, const Plan& plan);
  bool readStream(dvrCameraWorker& self, const Plan& plan, std::string& problem);

  std::unique_ptr<dvrCameraWorker> main_;
  std::unique_ptr<dvrCameraWorker> sub_;
  std::atomic<bool> audioLogged_{false};
  std::atomic<int> mainWidth_{0};  // the main stream's decoded size, 0 until known
  std::atomic<int> mainHeight_{0};
};

class dvrBoard_rtsp : public dvrBoard_mpeg4 {
 public:
  const char* typeName() override { return "rtsp"; }
  int cameraType(int) override { return dvrCAMERA_TYPE_RTSP; }
  int inputCount() override { return 64; }
};
