// Camera windows showing a simulated board camera: the picture on screen
// (taken by a screenshot of the whole display) against the camera's own
// current frame in both draw modes, the dome lines that mouse input issues,
// and saved pictures in the gallery.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/glcanvas.h>
#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/users.h"
#include "devices/device_kinds.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/frame_sink.h"
#include "pipeline/image.h"
#include "tests/support/fixture.h"
#include "ui/camera_panel.h"
#include "ui/camera_panel_gl.h"
#include "ui/camera_window.h"

namespace {

void settle() {
  for (int i = 0; i < 5; ++i) wxTheApp->Yield(true);
  wxTheApp->ProcessIdle();
}

// Runs the main loop until the condition holds; false when it does not within a few seconds.
template <class Condition>
bool mainLoopUntil(Condition done) {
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
Picture screenshot(const std::string& file) {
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
int mismatches(const Picture& shot, wxPoint origin, wxSize size, const Picture& frame, std::string* first) {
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

// A simulated capture board with camera "Gate" on input 0, and the dome
// lines that the console receives.
class CameraWindowTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    globals->declare("globalrecordrule", "", dvrType::HIDDEN, dvrFlag::STRING);
    globals->setInt("showcamrec", 0);
    dvrRegisterDeviceKinds();
    dvrStartCapturePipeline();
    dvrSetFrameSink(&counter);
    console->execute("AddCard brisa Brisa1");
    console->execute("AddCamera Brisa1 0 Gate");
    console->execute("set camera Gate name string Front gate");
    console->execute("set camera Gate framerate int 25");
    console->bind("Dome", [this](const dvrCommand& command, int) {
      std::string line = "dome";
      for (int n = 1; n <= command.count; ++n) line += " " + std::string(command.param(n));
      domeLines.push_back(line);
      return 1;
    });
    camera = dvrCapture()->cameras().findCamera("Gate");
    ASSERT_NE(camera, nullptr);
  }
  void TearDown() override {
    if (window) window->Destroy();
    settle();
    core->stop();
    core->setCaptureSide(nullptr);
    dvrSetFrameSink(nullptr);
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }

  // Starts capture and waits for a few pictures, then stops, so that the
  // picture holds still for the comparison.
  void captureSomeFrames() {
    console->execute("Start");
    ASSERT_TRUE(mainLoopUntil([&] { return counter.frames() >= 3; })) << "no pictures from the board";
    console->execute("Stop");
  }
  void openWindow() {
    window = new dvrCameraWindow(nullptr, nullptr);
    window->attachCamera(camera);
    window->Show();
    ASSERT_TRUE(mainLoopUntil([&] { return window->IsShownOnScreen() && window->panel()->GetClientSize().x > 100; }));
    settle();
  }
  Picture currentFrame() {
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

  FrameCounter counter;
  dvrCamera* camera = nullptr;
  dvrCameraWindow* window = nullptr;
  std::vector<std::string> domeLines;
};

TEST_F(CameraWindowTest, ThePanelShowsTheCamerasCurrentFrameInBothDrawModes) {
  captureSomeFrames();
  const Picture frame = currentFrame();
  ASSERT_GT(frame.width, 0);
  // The simulated board's pattern has several colours: a blank or uniform panel cannot pass.
  std::set<int> colours;
  for (int y = 0; y < frame.height; y += 4)
    for (int x = 0; x < frame.width; x += 4) {
      const std::uint8_t* p = frame.at(x, y);
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  ASSERT_GE(colours.size(), 6u);

  struct Mode {
    const char* label;
    int drawmode;
    bool noPixelFormat;  // asks OpenGL for a pixel format no display offers
    bool openGL;         // the panel that must result
  };
  const Mode modes[] = {
      {"gdi", 1, false, false},
      {"opengl", 0, false, true},
      {"opengl-unavailable", 0, true, false},  // falls back to the GDI panel
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.label);
    globals->setInt("drawmode", mode.drawmode);
    if (mode.noPixelFormat) {
      wxGLAttributes impossible;
      impossible.PlatformDefaults().RGBA().DoubleBuffer().Stereo().AuxBuffers(64).EndList();
      dvrCameraPanel_GL::setPixelFormat(impossible);
    }
    openWindow();
    dvrCameraPanel_GL::resetPixelFormat();
    EXPECT_EQ(dynamic_cast<dvrCameraPanel_GL*>(window->panel()) != nullptr, mode.openGL);
    EXPECT_EQ(window->GetTitle().utf8_string(), "[1] Front gate");
    window->tick();
    ASSERT_GE(window->panel()->picturesDrawn(), 1);
    settle();
    window->panel()->redraw();  // drawn again once the window surely is on screen
    settle();
    const Picture shot = screenshot(dir->file(std::string("camera-") + mode.label + ".png"));
    ASSERT_GT(shot.width, 0) << "no screenshot";
    wxPanel* panel = window->panel();
    const wxPoint origin = panel->GetScreenPosition();
    const wxSize size = panel->GetClientSize();
    ASSERT_LE(origin.x + size.x, shot.width);
    ASSERT_LE(origin.y + size.y, shot.height);
    std::string first;
    EXPECT_EQ(mismatches(shot, origin, size, frame, &first), 0) << first;
    window->Destroy();
    window = nullptr;
    settle();
  }
}

}  // namespace
