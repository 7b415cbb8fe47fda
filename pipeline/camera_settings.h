// A camera's settings: the common declarations every camera has, the shape
// a camera kind gives its base (resolutions, formats and defaults), and the
// per-frame copy the capture thread reads. The change handlers of the common
// settings are a key table in camera_settings.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings.h"

// What a camera kind declares beyond the common settings, handed to the
// camera's constructor, which declares it right after them. Built in one
// expression: dvrCameraShape().resolution(176, 144, "QCIF").format(dvrFORMAT_UYVY).
struct dvrCameraShape {
  struct Resolution {
    int width = 0;
    int height = 0;
    std::string choice;  // the text "resolution" offers it under; empty: not offered
  };
  struct Format {
    int code = 0;
    const char* choice = nullptr;  // the text "format" offers it under; null: not offered
  };

  // By index; none: the kind has no "resolution" setting.
  std::vector<Resolution> resolutions;
  int resolutionIndex = 0;  // the default
  bool resolutionHidden = false;  // "resolution" is kept but not offered
  // The first is the default; none: the kind has no "format" setting.
  std::vector<Format> formats;
  // Further defaults, set in this order once everything is declared.
  std::vector<std::pair<const char*, int>> values;

  dvrCameraShape& resolution(int width, int height, std::string choice = {}) {
    resolutions.push_back({width, height, std::move(choice)});
    return *this;
  }
  dvrCameraShape& hideResolution() {
    resolutionHidden = true;
    return *this;
  }
  dvrCameraShape& defaultResolution(int index) {
    resolutionIndex = index;
    return *this;
  }
  dvrCameraShape& format(int code, const char* choice = nullptr) {
    formats.push_back({code, choice});
    return *this;
  }
  dvrCameraShape& value(const char* key, int v) {
    values.emplace_back(key, v);
    return *this;
  }
};

// Declares the settings every camera has, in their order, with their defaults.
void dvrDeclareCameraSettings(dvrSettingSet& s, int maxFrameRate);

// The settings a capture thread reads, copied once per frame under the
// camera's set lock (and the global set's) into the thread's own copy by
// dvrCamera::copySettings. Owned by the capture thread.
class dvrCameraFrameSettings {
 public:
  std::int32_t frameRate() const { return camera_.intAt(kFrameRate); }                // "framerate"
  std::int32_t continuousFrameRate() const { return camera_.intAt(kContinuousRate); }  // "framerate_c"
  std::int32_t motionFrameRate() const { return camera_.intAt(kMotionRate); }          // "framerate_m"
  std::int32_t postFrames() const { return camera_.intAt(kPostFrames); }               // "postframes"
  bool streaming() const { return camera_.intAt(kStreaming) != 0; }                    // "streaming"
  // "wd_override" is -1 for a camera kept out of the software watchdog (0 for kinds without it).
  bool watched() const { return camera_.intAt(kWatchdogOverride) != -1; }
  std::string_view motionRule() const { return camera_.textAt(kMotionRule); }          // "recordbyrule"
  std::string_view continuousRule() const { return camera_.textAt(kContinuousRule); }  // "recordbyruleC"
  // Motion detection: sensitivity A and B, noise filter, tolerance, detection type.
  int motionSensA() const { return camera_.intAt(kSensA); }                            // "mot_sens1"
  int motionSensB() const { return camera_.intAt(kSensB); }                            // "mot_sens2"
  int motionNoiseFilter() const { return camera_.intAt(kNoiseFilter); }                // "mot_edge"
  int motionTolerance() const { return camera_.intAt(kTolerance); }                    // "mot_tol"
  int motionType() const { return camera_.intAt(kDetectionType); }                     // "md_type"
  // The global "globalrecordrule" (empty without global settings).
  std::string_view globalRule() const { return global_.textAt(0); }

 private:
  friend class dvrCamera;
  enum Slot { kFrameRate, kContinuousRate, kMotionRate, kPostFrames, kStreaming, kWatchdogOverride,
              kMotionRule, kContinuousRule, kSensA, kSensB, kNoiseFilter, kTolerance, kDetectionType };
  dvrSettingValues camera_{"framerate", "framerate_c",  "framerate_m",   "postframes", "streaming",
                           "wd_override", "recordbyrule", "recordbyruleC", "mot_sens1", "mot_sens2",
                           "mot_edge",  "mot_tol",      "md_type"};
  dvrSettingValues global_{"globalrecordrule"};
};
