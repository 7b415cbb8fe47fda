#include "rules/rule_cameras.h"

#include "pipeline/board.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"

namespace {

class CaptureCameras : public dvrRuleCameras {
 public:
  // The camera found stays alive while it is read here, even if the command
  // thread deletes it meanwhile.
  int motion(std::string_view name) override {
    const dvrCameraContainer::Shared camera = find(name);
    if (!camera) return -1;
    return camera->frames().statistics().motionRecording != 0 ? 1 : 0;
  }
  int signalLost(std::string_view name) override {
    // A board loses its cameras before it goes: the camera keeps it alive.
    const dvrCameraContainer::Shared camera = find(name);
    if (!camera || !camera->board()) return -1;
    return camera->board()->hasSignal(camera->input()) ? 0 : 1;
  }

 private:
  static dvrCameraContainer::Shared find(std::string_view name) {
    dvrCaptureEngine* capture = dvrCapture();
    return capture ? capture->cameras().shareCamera(name) : nullptr;
  }
};

}  // namespace

dvrRuleCameras& dvrCaptureCameras() {
  static CaptureCameras cameras;
  return cameras;
}
