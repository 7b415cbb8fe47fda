// The "Network" board: no hardware of its own, eight camera inputs, each a
// network camera that delivers JPEG snapshots over HTTP (camera type 11).
//
// Threads: fetchImage runs on the capture thread of the camera it is given;
// it keeps no state of its own, so cameras fetch at the same time. tick runs
// on the main thread with every refresh.
#pragma once

#include <string>

#include "pipeline/board.h"

class dvrCamera_network;

inline constexpr int dvrCAMERA_TYPE_NETWORK = 11;

class dvrBoard_http : public dvrBoard {
 public:
  // The largest snapshot body accepted.
  static constexpr std::size_t kMaxBodyBytes = 16u << 20;

  const char* typeName() override { return "Network"; }
  // Its cameras fetch their own pictures; the board only holds them.
  std::string statusText() override;
  int cameraType(int) override { return dvrCAMERA_TYPE_NETWORK; }
  int inputCount() override { return 8; }
  bool open() override {
    open_ = true;
    return true;
  }
  bool isOpen() const { return open_; }

  // Fetches the URL and hands the body to the camera (receiveSnapshot), which
  // decodes it and puts the picture into its image buffer. True when the
  // buffer holds a new picture. A picture of another size than the buffer
  // hands that size to the camera (requestSize), for the next refresh to
  // restart it in that size, and answers false.
  // False without a new picture; problem then says why in words (empty when
  // the picture only had another size).
  bool fetchImage(const std::string& url, dvrCamera_network& camera, std::string& problem);
  // Publishes what each of the board's network cameras' capture threads
  // found (the shown URL, a new snapshot size) into their settings.
  void tick() override;

 private:
  bool open_ = false;
};
