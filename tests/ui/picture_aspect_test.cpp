// A 16:9 picture in a camera window, as the screen shows it in both draw
// modes: letterboxed between bars of the panel's background and not
// squeezed (a circle of the picture stays round), or cropped to fill the
// window; the mask cells lie over the picture, not over the bars.
#include <gtest/gtest.h>
#include <wx/image.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "core/settings.h"
#include "pipeline/image.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fixture.h"
#include "tests/ui/window_support.h"
#include "ui/camera_panel.h"
#include "ui/camera_panel_gl.h"
#include "ui/camera_window.h"

namespace {

using namespace dvrTestWindows;

constexpr int kWidth = 1280, kHeight = 720, kRadius = 180;
constexpr std::uint8_t kBackground[3] = {30, 60, 120};

// A camera without a board showing a 1280 x 720 picture: a red circle of
// radius 180 in the middle of a blue background.
class PictureAspectTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    std::filesystem::create_symlink(TAVEL_SOURCE_DIR "/resources", dir->file("resources"));
    globals->setInt("showcamrec", 0);
    camera = std::make_unique<dvrFakeCamera>(nullptr, dvrCameraShape());
    camera->paint(0, kWidth, kHeight);
    std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
    std::uint8_t* rgb = camera->image()->buffer(dvrBUF_CURRENT);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        std::uint8_t* p = rgb + (static_cast<std::size_t>(y) * kWidth + x) * 3;
        const int dx = x - kWidth / 2, dy = y - kHeight / 2;
        const bool inCircle = dx * dx + dy * dy <= kRadius * kRadius;
        p[0] = inCircle ? 230 : kBackground[0];
        p[1] = inCircle ? 40 : kBackground[1];
        p[2] = inCircle ? 40 : kBackground[2];
      }
  }
  void TearDown() override {
    if (window) window->Destroy();
    settle();
    camera.reset();
    dvrEngineTest::TearDown();
  }

  // A window of the draw mode with a 400 x 400 picture area, drawn and on screen.
  void openWindow(int drawmode) {
    globals->setInt("drawmode", drawmode);
    window = new dvrCameraWindow(nullptr);
    window->attachCamera(camera.get());
    window->Show();
    window->SetClientSize(400, 400);
    ASSERT_TRUE(mainLoopUntil(
        [&] { return window->IsShownOnScreen() && window->panel()->GetClientSize() == wxSize(400, 400); }));
    settle();
    window->tick();
    settle();
    window->panel()->redraw();  // drawn again once the window surely is on screen
    settle();
  }
  void closeWindow() {
    window->Destroy();
    window = nullptr;
    settle();
  }

  std::unique_ptr<dvrFakeCamera> camera;
  dvrCameraWindow* window = nullptr;
};

bool near(const std::uint8_t* seen, const wxColour& colour, int tolerance = 6) {
  return std::abs(seen[0] - colour.Red()) <= tolerance && std::abs(seen[1] - colour.Green()) <= tolerance &&
         std::abs(seen[2] - colour.Blue()) <= tolerance;
}

// What the screen shows in a panel, measured from a screenshot alone.
struct Seen {
  int pictureTop = -1, pictureBottom = -1, pictureLeft = -1, pictureRight = -1;  // not the bar colour
  int circleTop = -1, circleBottom = -1, circleLeft = -1, circleRight = -1;      // red
};

Seen measure(const Picture& shot, dvrCameraPanel* panel) {
  Seen s;
  const wxPoint origin = panel->GetScreenPosition();
  const wxSize size = panel->GetClientSize();
  const wxColour bar = barColour(panel);
  auto at = [&](int x, int y) { return shot.at(origin.x + x, origin.y + y); };
  // The picture along the middle column and the middle row.
  for (int y = 0; y < size.y; ++y)
    if (!near(at(size.x / 2 + 50, y), bar)) {
      if (s.pictureTop < 0) s.pictureTop = y;
      s.pictureBottom = y;
    }
  for (int x = 0; x < size.x; ++x)
    if (!near(at(x, size.y / 2), bar)) {
      if (s.pictureLeft < 0) s.pictureLeft = x;
      s.pictureRight = x;
    }
  for (int y = 0; y < size.y; ++y)
    for (int x = 0; x < size.x; ++x) {
      const std::uint8_t* p = at(x, y);
      if (p[0] < 150 || p[1] > 110 || p[2] > 110) continue;
      if (s.circleTop < 0) s.circleTop = y;
      s.circleBottom = y;
      s.circleLeft = s.circleLeft < 0 ? x : std::min(s.circleLeft, x);
      s.circleRight = std::max(s.circleRight, x);
    }
  return s;
}

struct Mode {
  const char* label;
  int drawmode;
};
constexpr Mode kModes[] = {{"gdi", 1}, {"opengl", 0}};

TEST_F(PictureAspectTest, LetterboxedBetweenBarsAndNotSqueezed) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    openWindow(mode.drawmode);
    dvrCameraPanel* panel = window->panel();
    EXPECT_EQ(dynamic_cast<dvrCameraPanel_GL*>(panel) != nullptr, mode.drawmode == 0);
    const Picture shot = screenshot(dir->file(std::string("letterbox-") + mode.label + ".png"));
    ASSERT_GT(shot.width, 0) << "no screenshot";
    const Seen s = measure(shot, panel);
    // 1280 x 720 in 400 x 400: 400 x 225, bars of 87 and 88 rows.
    EXPECT_NEAR(s.pictureTop, 87, 1);
    EXPECT_NEAR(s.pictureBottom, 87 + 224, 1);
    EXPECT_EQ(s.pictureLeft, 0);
    EXPECT_EQ(s.pictureRight, 399);
    const double aspect = (s.pictureRight - s.pictureLeft + 1.0) / (s.pictureBottom - s.pictureTop + 1.0);
    EXPECT_NEAR(aspect, 16.0 / 9.0, 16.0 / 9.0 * 0.02) << "the picture's own shape";
    int samples = 0;
    EXPECT_EQ(barMismatches(shot, panel, &samples), 0) << "bars of the background colour";
    EXPECT_GT(samples, 100);
    // The circle: 360 of the picture's 720 rows, as wide as it is high.
    const int circleWidth = s.circleRight - s.circleLeft + 1, circleHeight = s.circleBottom - s.circleTop + 1;
    EXPECT_NEAR(circleHeight, 225 / 2, 3);
    EXPECT_NEAR(circleWidth, circleHeight, 3) << "a round circle, not squeezed";
    EXPECT_NEAR((s.circleTop + s.circleBottom) / 2.0, 200, 2) << "in the middle";
    std::string first;
    EXPECT_EQ(pictureMismatches(shot, panel, cameraFrame(camera.get()), &first), 0) << first;
    closeWindow();
  }
}

TEST_F(PictureAspectTest, CroppedToFillTheWindow) {
  globals->setInt("aspectmode", 1);
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    openWindow(mode.drawmode);
    dvrCameraPanel* panel = window->panel();
    const Picture shot = screenshot(dir->file(std::string("crop-") + mode.label + ".png"));
    ASSERT_GT(shot.width, 0) << "no screenshot";
    const Seen s = measure(shot, panel);
    EXPECT_EQ(s.pictureTop, 0) << "no bars";
    EXPECT_EQ(s.pictureBottom, 399);
    EXPECT_EQ(s.pictureLeft, 0);
    EXPECT_EQ(s.pictureRight, 399);
    // The full height shows: the circle is half of it, and round.
    const int circleWidth = s.circleRight - s.circleLeft + 1, circleHeight = s.circleBottom - s.circleTop + 1;
    EXPECT_NEAR(circleHeight, 200, 3);
    EXPECT_NEAR(circleWidth, circleHeight, 3) << "a round circle, not squeezed";
    EXPECT_NEAR((s.circleLeft + s.circleRight) / 2.0, 200, 2) << "the middle of the picture in the middle";
    const dvrPictureFit fit = panel->pictureFit();
    EXPECT_NEAR(fit.shown.left, (1 - 9.0 / 16) / 2, 1e-9) << "its sides cut off";
    closeWindow();
  }
}

TEST_F(PictureAspectTest, MaskCellsLieOverThePictureNotTheBars) {
  {
    std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
    camera->image()->setMaskCell(0, 0, 1);
  }
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.label);
    openWindow(mode.drawmode);
    dvrCameraPanel* panel = window->panel();
    panel->setAlwaysMask(true);
    panel->redraw();
    settle();
    const Picture shot = screenshot(dir->file(std::string("mask-") + mode.label + ".png"));
    ASSERT_GT(shot.width, 0) << "no screenshot";
    const dvrPictureFit fit = panel->pictureFit();
    ASSERT_EQ(fit.y, 87);
    const wxPoint origin = panel->GetScreenPosition();
    auto at = [&](int x, int y) { return shot.at(origin.x + x, origin.y + y); };
    const wxColour background(kBackground[0], kBackground[1], kBackground[2]);
    // The top left cell of the picture (400 / 44 x 225 / 36 pixels): GDI
    // draws its outline, OpenGL tints it; the picture beside it is plain.
    const std::uint8_t* cellEdge = at(4, fit.y);
    const std::uint8_t* cellInside = at(4, fit.y + 3);
    if (mode.drawmode == 1)
      EXPECT_TRUE(near(cellEdge, wxColour(255, 153, 102), 10))
          << int(cellEdge[0]) << "," << int(cellEdge[1]) << "," << int(cellEdge[2]);
    else
      EXPECT_FALSE(near(cellInside, background, 40))
          << int(cellInside[0]) << "," << int(cellInside[1]) << "," << int(cellInside[2]);
    EXPECT_TRUE(near(at(30, fit.y + 3), background, 10)) << "the next cell is not masked";
    EXPECT_EQ(barMismatches(shot, panel), 0) << "nothing of the cell on the bar above it";
    closeWindow();
  }
}

}  // namespace
