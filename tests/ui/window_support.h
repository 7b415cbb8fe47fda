// What the window tests share: running the toolkit's loop until something
// happened, screenshots of the whole display and their comparison with a
// camera's frame, a frame sink that counts what capture hands on, and the
// ground a windowed recorder's test starts from.
#pragma once

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <sstream>

#include "core/settings.h"
#include "devices/device_kinds.h"
#include "pipeline/camera.h"
#include "pipeline/capture_engine.h"
#include "pipeline/frame_sink.h"
#include "pipeline/image.h"
#include "tests/support/fixture.h"
#include "ui/camera_panel.h"
#include "ui/camera_panel_gl.h"

namespace dvrTestWindows {

inline void settle() {
  for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
  wxTheApp->ProcessIdle();
}

// Runs the main loop until the condition holds; false when it does not within a few seconds.
template <class Condition>
inline bool mainLoopUntil(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// An RGB picture: the camera's frame, or a screenshot.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

// The whole display as the X server holds it, taken by ImageMagick's import.
inline Picture screenshot(const std::string& file) {
  Picture shot;
  const std::string command = "import -window root '" + file + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return shot;
  wxImage image;
  if (!image.LoadFile(wxString::FromUTF8(file), wxBITMAP_TYPE_PNG)) return shot;
  shot.width = image.GetWidth();
  shot.height = image.GetHeight();
  shot.rgb.assign(image.GetData(), image.GetData() + static_cast<std::size_t>(shot.width) * shot.height * 3);
  if (const char* keep = std::getenv("TAVEL_SCREENSHOT_DIR"))
    std::filesystem::copy_file(file, std::string(keep) + "/" + std::filesystem::path(file).filename().string(),
                               std::filesystem::copy_options::overwrite_existing);
  return shot;
}

// Compares the panel's area of a screenshot with the frame scaled to it.
// Each sampled screen pixel must lie, channel by channel, within the range
// of the frame's pixels around the place it maps to (nearest-pixel and
// linear scaling both keep it there). Answers the samples that do not.
inline int mismatches(const Picture& shot, wxPoint origin, wxSize size, const Picture& frame, std::string* first) {
  int bad = 0;
  for (int sy = 0; sy < 24; ++sy) {
    for (int sx = 0; sx < 32; ++sx) {
      const int px = (2 * sx + 1) * size.x / 64, py = (2 * sy + 1) * size.y / 48;
      const int fx = px * frame.width / size.x, fy = py * frame.height / size.y;
      const std::uint8_t* seen = shot.at(origin.x + px, origin.y + py);
      bool inside = true;
      for (int c = 0; c < 3; ++c) {
        int lo = 255, hi = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            const int x = std::clamp(fx + dx, 0, frame.width - 1), y = std::clamp(fy + dy, 0, frame.height - 1);
            lo = std::min<int>(lo, frame.at(x, y)[c]);
            hi = std::max<int>(hi, frame.at(x, y)[c]);
          }
        if (seen[c] + 6 < lo || seen[c] > hi + 6) inside = false;
      }
      if (!inside && bad++ == 0 && first)
        *first = "panel (" + std::to_string(px) + "," + std::to_string(py) + ") shows " + std::to_string(seen[0]) +
                 "," + std::to_string(seen[1]) + "," + std::to_string(seen[2]) + "; frame at (" +
                 std::to_string(fx) + "," + std::to_string(fy) + ") is " + std::to_string(frame.at(fx, fy)[0]) +
                 "," + std::to_string(frame.at(fx, fy)[1]) + "," + std::to_string(frame.at(fx, fy)[2]);
    }
  }
  return bad;
}

// The same over the part of a camera panel where its picture was drawn
// (letterboxed: between the bars), the whole frame shown there.
inline int pictureMismatches(const Picture& shot, dvrCameraPanel* panel, const Picture& frame, std::string* first) {
  const dvrPictureFit fit = panel->pictureFit();
  return mismatches(shot, panel->GetScreenPosition() + wxPoint(fit.x, fit.y), wxSize(fit.width, fit.height), frame,
                    first);
}

// The colour of the bars beside a letterboxed picture: the OpenGL panel's
// clear colour (black), the GDI panel's background.
inline wxColour barColour(dvrCameraPanel* panel) {
  return dynamic_cast<dvrCameraPanel_GL*>(panel) ? *wxBLACK : panel->GetBackgroundColour();
}

// Samples of a screenshot over a camera panel's letterbox bars (every 4th
// pixel of the panel outside the picture's rectangle) that are not the bar
// colour; `samples` receives how many were taken.
inline int barMismatches(const Picture& shot, dvrCameraPanel* panel, int* samples = nullptr) {
  const dvrPictureFit fit = panel->pictureFit();
  const wxPoint origin = panel->GetScreenPosition();
  const wxSize size = panel->GetClientSize();
  const wxColour bar = barColour(panel);
  int bad = 0, taken = 0;
  for (int y = 0; y < size.y; y += 4)
    for (int x = 0; x < size.x; x += 4) {
      if (fit.covers(x, y)) continue;
      ++taken;
      const std::uint8_t* seen = shot.at(origin.x + x, origin.y + y);
      if (std::abs(seen[0] - bar.Red()) > 6 || std::abs(seen[1] - bar.Green()) > 6 || std::abs(seen[2] - bar.Blue()) > 6)
        ++bad;
    }
  if (samples) *samples = taken;
  return bad;
}

// A camera's current picture in RGB, taken under its image lock; empty
// (width 0) without an image buffer.
inline Picture cameraFrame(dvrCamera* camera) {
  Picture frame;
  std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
  dvrImage* image = camera->image();
  if (!image) return frame;
  const std::uint8_t* rgb = image->convertCurrent(dvrFORMAT_RGB24, 0);
  frame.width = image->width();
  frame.height = image->height();
  frame.rgb.assign(rgb, rgb + static_cast<std::size_t>(frame.width) * frame.height * 3);
  return frame;
}

// What the tests of the recorder's main windows start from: the image
// handlers, the program's resources and a Layouts folder in the test's base
// directory, the settings the windows read (no background window, GDI
// drawing, main mode 1), the device kinds and the capture pipeline.
inline void startWindowedRecorder(const dvrTempDir& dir, dvrSettingSet& globals) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  std::filesystem::create_symlink(TAVEL_SOURCE_DIR "/resources", dir.file("resources"));
  std::filesystem::create_directories(dir.file("Layouts"));
  globals.declare("globalrecordrule", "", dvrType::HIDDEN, dvrFlag::STRING);
  globals.setInt("bgwindow", 0);
  globals.setInt("drawmode", 1);
  globals.setInt("mainmode", 1);
  dvrRegisterDeviceKinds();
  dvrStartCapturePipeline();
}

// The whole text of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts the frames the capture thread hands on, so a test can await them.
class FrameCounter : public dvrFrameSink {
 public:
  bool put(const dvrFrameRecord&, const std::uint8_t*, int) override {
    std::lock_guard<std::mutex> lock(lock_);
    ++frames_;
    return true;
  }
  int frames() {
    std::lock_guard<std::mutex> lock(lock_);
    return frames_;
  }

 private:
  std::mutex lock_;
  int frames_ = 0;
};

}  // namespace dvrTestWindows
