// Network cameras reached through the camera maker's SDK (platform/netsdk):
// the "vivotek" board holds one SDK connection and one decoder channel per
// input; its cameras set their input's connection up from their settings
// and receive decoded pictures, which the capture thread then detects
// motion on and compresses like an analog camera's.
//
// The SDK calls back on its own threads, one per connection, with the board
// as the callbacks' context: no process-wide pointer, so boards come and go
// freely. A callback reaches a camera only while its channel is open; closing
// a channel waits for a callback under way, so after stopInput (and after
// the board's destruction) no callback touches a camera or the board.
//
// Threads: settings, start and stop on the command thread; deliverVideo on
// the SDK's connection threads; the channel table under the board's lock,
// which is never held while the SDK is waited for.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "devices/camera_mpeg4.h"

inline constexpr int dvrCAMERA_TYPE_VIVOTEK = 12;

class dvrCamera_mpeg4_vivotek;
struct NETSDK_PACKET;

class dvrBoard_mpeg4_vivotek : public dvrBoard_mpeg4 {
 public:
  static constexpr int kInputs = 64;
  static constexpr std::size_t kTextBytes = 128;

  dvrBoard_mpeg4_vivotek();
  ~dvrBoard_mpeg4_vivotek() override;

  const char* typeName() override { return "vivotek"; }
  int cameraType(int) override { return dvrCAMERA_TYPE_VIVOTEK; }
  int inputCount() override { return kInputs; }
  // Opens the input's connection for the camera bound to it (none bound:
  // nothing to open, true); closes it.
  bool startInput(int input) override;
  bool stopInput(int input) override;

  // The camera that receives the input's pictures (null: none). Command thread.
  void bindCamera(int input, dvrCamera_mpeg4_vivotek* camera);
  // "type" (the SDK's model name), "host", "port", "username", "password",
  // "channel". False for an input out of range or an unknown key.
  bool setChannelOption(int input, const std::string& key, const std::string& text);
  // Why the last startInput of the input failed, in words ("" after success).
  std::string openProblem(int input) const;
  // A video packet of the input's connection: decoded into the bound
  // camera's picture. SDK thread.
  bool deliverVideo(int input, const NETSDK_PACKET& packet);
  // A status report of the SDK on a connection (SDK thread).
  void connectionEvent(void* connection, unsigned status);

  // The SDK's model names (each call asks the SDK).
  static std::vector<std::string> modelNames();

 private:
  struct Channel {
    std::array<char, kTextBytes> type{};
    std::array<char, kTextBytes> host{};
    std::array<char, kTextBytes> user{};
    std::array<char, kTextBytes> password{};
    unsigned port = 80;
    unsigned number = 1;  // the camera's video channel, 1..32
    void* connection = nullptr;
    void* decoder = nullptr;
    dvrCamera_mpeg4_vivotek* camera = nullptr;
    std::vector<std::uint8_t> picture;  // decode buffer, SDK thread of the connection
    std::string problem;
  };
  void closeChannel(int input);

  void* broker_ = nullptr;
  void* avsync_ = nullptr;
  mutable std::mutex lock_;
  std::array<Channel, kInputs> channels_;  // guarded by lock_ (picture: the connection's thread)
};

class dvrCamera_mpeg4_vivotek : public dvrCamera_mpeg4 {
 public:
  explicit dvrCamera_mpeg4_vivotek(dvrBoard* board);
  ~dvrCamera_mpeg4_vivotek() override;

  int applySetting(const dvrCommand& command, int flag) override;
  bool start() override;
  bool stop() override;
  // Motion detection on the received picture, as for an analog camera.
  int detectMotion(const FrameSettings& frame) override { return dvrCamera::detectMotion(frame); }

  // The SDK model names the "model" choices stand for, by choice value.
  const std::vector<std::string>& models() const { return models_; }

 private:
  dvrBoard_mpeg4_vivotek* vivotekBoard() const;
  void declareModels();

  std::vector<std::string> models_;
};
