// Camera windows showing a simulated board camera: the picture on screen
// (taken by a screenshot of the whole display) against the camera's own
// current frame in both draw modes, the dome lines that mouse input gives,
// and saved pictures in the gallery.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/glcanvas.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/menu.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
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
#include "ui/camera_parent_window.h"
#include "ui/camera_print.h"
#include "ui/interface.h"
#include "ui/joystick.h"
#include "ui/live_window.h"
#include "ui/camera_window.h"
#include "tests/ui/window_support.h"

namespace {

using namespace dvrTestWindows;

// A simulated capture board with camera "Gate" on input 0, and the dome
// lines that the console receives.
class CameraWindowTest : public dvrEngineTest {
 protected:
  // The device kinds are registered and the capture pipeline started before the card is added. The
  // frame sink is the counter, so captureSomeFrames can wait for delivered frames. The Dome
  // binding records every dome command as "dome" followed by its parameters, so the tests compare
  // text lines instead of driving a dome.
  void SetUp() override {
    dvrEngineTest::SetUp();
    // The image handlers also supply JPEG, BMP and TIFF, which the gallery test uses to read its
    // saved files back.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    // The panels' pictures (font, logo) come from the base directory's resources.
    std::filesystem::create_symlink(TAVEL_SOURCE_DIR "/resources", dir->file("resources"));
    globals->declare("globalrecordrule", "", dvrType::HIDDEN, dvrFlag::STRING);
    // The record light starts off; only the overlay test turns showcamrec on.
    globals->setInt("showcamrec", 0);
    dvrRegisterDeviceKinds();
    dvrStartCapturePipeline();
    dvrSetFrameSink(&counter);
    // Card Brisa1 has camera Gate on input 0. The name "Front gate" is what window titles show,
    // after the camera's number in brackets.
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
    // The window is destroyed and pending events settled before the core stops. The frame sink and
    // device kinds are undone only after that, and the base fixture tears down last.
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
    // Capture stops after at least three frames, so the camera's current frame stays fixed. The
    // later screenshot is then compared against the same picture that currentFrame() returns.
    ASSERT_TRUE(mainLoopUntil([&] { return counter.frames() >= 3; })) << "no pictures from the board";
    console->execute("Stop");
  }
  void openWindow() {
    window = new dvrCameraWindow(nullptr);
    window->attachCamera(camera);
    window->Show();
    // The wait ends only when the window is on screen and its panel is wider than 100 pixels.
    // Pixel comparisons and mouse coordinates then use the panel's final size.
    ASSERT_TRUE(mainLoopUntil([&] { return window->IsShownOnScreen() && window->panel()->GetClientSize().x > 100; }));
    settle();
  }
  Picture currentFrame() { return cameraFrame(camera); }

  // counter counts the frames that reach the sink installed in SetUp.
  FrameCounter counter;
  dvrCamera* camera = nullptr;
  // Tests that destroy the window set this to nullptr, so TearDown does not destroy it a second
  // time.
  dvrCameraWindow* window = nullptr;
  // The dome commands in the order they were issued, each as one text line.
  std::vector<std::string> domeLines;
};

TEST_F(CameraWindowTest, ThePanelShowsTheCamerasCurrentFrameInBothDrawModes) {
  captureSomeFrames();
  const Picture frame = currentFrame();
  ASSERT_GT(frame.width, 0);
  // The simulated board's pattern has several colours: a blank or uniform panel cannot pass.
  std::set<int> colours;
  // Every fourth pixel is sampled in both directions, and each colour is packed into one integer
  // as red, green, blue.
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
  // The modes cover drawmode 1 (GDI), drawmode 0 (OpenGL) and drawmode 0 with a pixel format no
  // display offers, which must fall back to GDI.
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.label);
    globals->setInt("drawmode", mode.drawmode);
    // The impossible format asks for stereo and 64 auxiliary buffers. It is set before openWindow
    // so that creating the panel sees it.
    if (mode.noPixelFormat) {
      wxGLAttributes impossible;
      impossible.PlatformDefaults().RGBA().DoubleBuffer().Stereo().AuxBuffers(64).EndList();
      dvrCameraPanel_GL::setPixelFormat(impossible);
    }
    openWindow();
    // The reset comes straight after the window opens, so later windows and tests get the default
    // pixel format again.
    dvrCameraPanel_GL::resetPixelFormat();
    EXPECT_EQ(dynamic_cast<dvrCameraPanel_GL*>(window->panel()) != nullptr, mode.openGL);
    EXPECT_EQ(window->GetTitle().utf8_string(), "[1] Front gate");
    // tick() draws the current frame, so picturesDrawn must be at least one before any screenshot.
    window->tick();
    ASSERT_GE(window->panel()->picturesDrawn(), 1);
    settle();
    window->panel()->redraw();  // drawn again once the window surely is on screen
    settle();
    const Picture shot = screenshot(dir->file(std::string("camera-") + mode.label + ".png"));
    ASSERT_GT(shot.width, 0) << "no screenshot";
    dvrCameraPanel* panel = window->panel();
    const wxPoint origin = panel->GetScreenPosition();
    const wxSize size = panel->GetClientSize();
    // The panel must lie fully inside the screenshot; otherwise the comparison would read outside
    // the captured image.
    ASSERT_LE(origin.x + size.x, shot.width);
    ASSERT_LE(origin.y + size.y, shot.height);
    std::string first;
    // On failure, first holds a description of the first mismatch, and it is printed with the
    // failure.
    EXPECT_EQ(pictureMismatches(shot, panel, frame, &first), 0) << first;
    EXPECT_EQ(barMismatches(shot, panel), 0) << "the bars beside the picture";
    // The window is destroyed and cleared in every mode, so each mode builds a new panel of its
    // own type.
    window->Destroy();
    window = nullptr;
    settle();
  }
}

// A mouse event as the toolkit delivers it to the window under the pointer.
void mouse(wxWindow* target, wxEventType type, int x, int y, bool leftDown, int wheel = 0) {
  // The event is filled in by hand and handled at once by the target's handler, without any real
  // pointer. A wheel value of n gives n notches, at 120 units each.
  wxMouseEvent event(type);
  event.SetEventObject(target);
  event.m_x = x;
  event.m_y = y;
  event.m_leftDown = leftDown;
  if (wheel) {
    event.m_wheelRotation = wheel * 120;
    event.m_wheelDelta = 120;
  }
  target->GetEventHandler()->ProcessEvent(event);
}

TEST_F(CameraWindowTest, ADragInAPtzWindowSteersTheDomeAndStopsIt) {
  // dometype 2 gives Gate a dome, so that drags, keys and the joystick steer it.
  console->execute("set camera Gate dometype int 2");
  struct Mode {
    const char* label;
    int drawmode;
  };
  // In the OpenGL window the mouse arrives on the canvas over the panel.
  for (const Mode& mode : {Mode{"gdi", 1}, Mode{"opengl", 0}}) {
    SCOPED_TRACE(mode.label);
    domeLines.clear();
    // The zoom speed is set back to 5 in each mode, because the end of the loop body changes it to
    // 2.
    console->execute("set camera Gate domezspeed int 5");
    globals->setInt("drawmode", mode.drawmode);
    openWindow();
    wxWindow* input = window->panel()->inputWindow();
    const wxSize size = window->panel()->GetClientSize();
    // Pressed left of the centre, dragged to the right edge, vertically centred.
    mouse(input, wxEVT_LEFT_DOWN, size.x / 4, size.y / 2, true);
    mouse(input, wxEVT_MOTION, size.x, size.y / 2, true);
    // With a pan still held, the tick at 10000 sends a line. The tick at 10040 falls within 100 ms
    // of that line and sends nothing; the tick at 10120 repeats it. Releasing the button then
    // sends the stop line "ptz 0 0 0".
    window->tick(10000);
    window->tick(10040);  // within 100 ms of the last line: nothing
    window->tick(10120);
    mouse(input, wxEVT_LEFT_UP, size.x, size.y / 2, false);
    // The drag ends at the vertical centre, so the tilt is 0; it ends right of the press, so the
    // pan is positive.
    EXPECT_EQ(domeLines, (std::vector<std::string>{"dome Gate ptz 144 0 0", "dome Gate ptz 144 0 0",
                                                   "dome Gate ptz 0 0 0"}));

    // A wheel notch zooms by the zoom speed.
    domeLines.clear();
    console->execute("set camera Gate domezspeed int 2");
    // A single notch at the centre, with domezspeed 2, sends a zoom of 2 and no pan or tilt.
    mouse(input, wxEVT_MOUSEWHEEL, size.x / 2, size.y / 2, false, 1);
    window->tick(20000);
    EXPECT_EQ(domeLines, std::vector<std::string>{"dome Gate ptz 0 0 2"});
    window->Destroy();
    window = nullptr;
    settle();
  }
}

TEST_F(CameraWindowTest, KeysSteerTheDome) {
  console->execute("set camera Gate dometype int 2");
  globals->setInt("drawmode", 1);
  openWindow();
  struct Case {
    int key;
    bool ctrl;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {'6', false, {"dome Gate ptz 25 0 0"}},     {WXK_LEFT, false, {"dome Gate ptz -25 0 0"}},
      {WXK_UP, false, {"dome Gate ptz 0 -25 0"}}, {'2', false, {"dome Gate ptz 0 25 0"}},
      {'6', true, {"dome Gate ptz 625 0 0"}},     {'w', false, {"dome Gate ptz 0 0 5"}},
      {'-', true, {"dome Gate ptz 0 0 -25"}},     {'d', false, {"dome Gate focus 1"}},
      {'/', false, {"dome Gate focus -1"}},       {'x', false, {"dome Gate iris 1"}},
      {'Z', false, {"dome Gate iris -1"}},        {' ', false, {"dome Gate ptz 0 0 0", "dome Gate focus 0"}},
      {'m', false, {"dome Gate menu"}},
  };
  long now = 100000;
  for (const Case& c : cases) {
    // The ptz state is reset before each key, so no motion carries over. The clock moves 1000 ms
    // per case, well beyond the 100 ms repeat gap, so every case's tick may send.
    window->ptz() = dvrPtzControl();
    domeLines.clear();
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = c.key;
    key.m_controlDown = c.ctrl;
    key.SetEventObject(window->panel()->inputWindow());
    window->panel()->inputWindow()->GetEventHandler()->ProcessEvent(key);
    window->tick(now += 1000);
    EXPECT_EQ(domeLines, c.lines) << "key " << c.key << (c.ctrl ? " with Ctrl" : "");
  }
}

TEST_F(CameraWindowTest, TheJoystickSteersTheDome) {
  console->execute("set camera Gate dometype int 2");
  globals->setInt("drawmode", 1);
  openWindow();
  // A stick from 0 to 1000 on both axes, centred at 500.
  auto reading = [](int x, int y, int buttons) {
    dvrJoystickReading r;
    r.x = x;
    r.y = y;
    r.xMax = r.yMax = 1000;
    r.buttons = buttons;
    return r;
  };
  struct Case {
    const char* what;
    dvrJoystickReading reading;
    std::vector<std::string> lines;
  };
  // Worked values from the formula: x 1000 gives (1000 - 500) * 20 / 1000 = 10, squared 100. y 300
  // gives -4, squared with its sign -16. y 700 gives 16, so the reversed cases show -16.
  const Case cases[] = {
      // pan = (x - 500) * 20 / 1000, squared keeping its sign; the speeds do not apply.
      {"right", reading(1000, 500, 0), {"dome Gate ptz 100 0 0"}},
      {"up a little", reading(500, 300, 0), {"dome Gate ptz 0 -16 0"}},
      {"centred", reading(500, 500, 0), {}},
      {"first button zooms in", reading(500, 500, 1), {"dome Gate ptz 0 0 5"}},
      {"second button zooms out", reading(500, 500, 2), {"dome Gate ptz 0 0 -5"}},
      // The third button reverses the tilt once per press.
      {"third button pressed: down becomes up", reading(500, 700, 4), {"dome Gate ptz 0 -16 0"}},
      {"still held: no second reversal", reading(500, 700, 4), {"dome Gate ptz 0 -16 0"}},
      {"released", reading(500, 700, 0), {"dome Gate ptz 0 -16 0"}},
      {"pressed again: down is down", reading(500, 700, 4), {"dome Gate ptz 0 16 0"}},
  };
  long now = 100000;
  for (const Case& c : cases) {
    // This reset does not undo the tilt reversal: the expected lines after the third-button press
    // stay at -16 until the next press.
    window->ptz() = dvrPtzControl();
    domeLines.clear();
    window->joystickMove(c.reading);
    window->tick(now += 1000);
    EXPECT_EQ(domeLines, c.lines) << c.what;
  }
}

TEST_F(CameraWindowTest, AnAbsoluteDomeGetsRectanglesAndPositions) {
  console->execute("set camera Gate dometype int 2");
  // With absolute control, a drag sends a rectangle and a click sends a position, instead of pan
  // and tilt speeds.
  console->execute("set camera Gate domecontrol string absolute");
  globals->setInt("drawmode", 1);
  openWindow();
  wxWindow* input = window->panel()->inputWindow();
  const wxSize size = window->panel()->GetClientSize();
  // A drag from a tenth to a half of the panel: a rectangle in 1/500.
  mouse(input, wxEVT_LEFT_DOWN, size.x / 10, size.y / 10, true);
  mouse(input, wxEVT_MOTION, size.x / 2, size.y / 2, true);
  mouse(input, wxEVT_LEFT_UP, size.x / 2, size.y / 2, false);
  // A click: the pointer in a 640 x 480 picture.
  mouse(input, wxEVT_LEFT_DOWN, size.x / 4, size.y * 3 / 4, true);
  mouse(input, wxEVT_LEFT_UP, size.x / 4, size.y * 3 / 4, false);
  // Both commands are present by this tick. The drag from 0.1 to 0.5 of the panel gives x = y =
  // 0.1 * 500 = 50 and w = h = 0.4 * 500 = 200. The click at (1/4, 3/4) gives 160, 360 in 640 x
  // 480. The tolerance of 2 allows for integer pixel positions.
  window->tick(10000);
  ASSERT_EQ(domeLines.size(), 2u);
  int x, y, w, h;
  ASSERT_EQ(std::sscanf(domeLines[0].c_str(), "dome Gate absrect %d %d %d %d", &x, &y, &w, &h), 4) << domeLines[0];
  EXPECT_NEAR(x, 50, 2);
  EXPECT_NEAR(y, 50, 2);
  EXPECT_NEAR(w, 200, 2);
  EXPECT_NEAR(h, 200, 2);
  ASSERT_EQ(std::sscanf(domeLines[1].c_str(), "dome Gate abspos %d %d", &x, &y), 2) << domeLines[1];
  EXPECT_NEAR(x, 160, 2);
  EXPECT_NEAR(y, 360, 2);
}

TEST_F(CameraWindowTest, PtzNeedsItsRightAndACameraWithADome) {
  globals->setInt("drawmode", 1);
  openWindow();
  wxWindow* input = window->panel()->inputWindow();
  const wxSize size = window->panel()->GetClientSize();
  auto drag = [&](long now) {
    mouse(input, wxEVT_LEFT_DOWN, size.x / 2, size.y / 2, true);
    mouse(input, wxEVT_MOTION, size.x, size.y, true);
    window->tick(now);
    mouse(input, wxEVT_LEFT_UP, size.x, size.y, false);
  };
  drag(10000);
  // Without a dometype the same drag produces no dome line at all.
  EXPECT_TRUE(domeLines.empty()) << "no dome: the picture does not steer anything";

  console->execute("set camera Gate dometype int 2");
  console->execute("adduser boss secret1");
  // Once a user exists, the refusing login prompt leaves nobody logged in, so the ptz right is
  // missing.
  dvrSetLoginPrompt([](void*, std::string_view) { return false; });
  drag(20000);
  EXPECT_TRUE(domeLines.empty()) << "nobody logged in: no c_ptz";
  // The default prompt is put back, so later tests do not inherit one that refuses.
  dvrSetLoginPrompt(nullptr);
}

TEST_F(CameraWindowTest, ContextMenuOffersPresetsOfADomeAndCallsThem) {
  globals->setInt("drawmode", 1);
  openWindow();
  // makeContextMenu hands over a new menu, which unique_ptr deletes.
  std::unique_ptr<wxMenu> plain(window->makeContextMenu());
  EXPECT_EQ(plain->FindItem(1024 + 1), nullptr) << "no dome: no presets";
  // FindItem with a label answers the item's id, and FindItem with that id answers the item.
  EXPECT_NE(plain->FindItem(plain->FindItem("Save image...")), nullptr);

  console->execute("set camera Gate dometype int 2");
  console->execute("set camera Gate domepresetname3 string Car park");
  std::unique_ptr<wxMenu> menu(window->makeContextMenu());
  struct Case {
    int preset;
    const char* label;
  };
  // Preset items use ids 1024 + preset number and read "(unnamed n)" unless the camera's
  // domepresetname setting for n is set. Items exist up to preset 256.
  for (Case c : {Case{1, "(unnamed 1)"}, Case{3, "Car park"}, Case{9, "(unnamed 9)"}, Case{256, "(unnamed 256)"}}) {
    wxMenuItem* item = menu->FindItem(1024 + c.preset);
    ASSERT_NE(item, nullptr) << c.preset;
    EXPECT_EQ(item->GetItemLabelText().utf8_string(), c.label);
  }
  window->menuChoice(1024 + 3);
  // Item 256 exists in the menu, yet choosing it sends nothing; only preset 3 reaches the dome.
  window->menuChoice(1024 + 256);  // beyond the presets a dome can be sent to
  EXPECT_EQ(domeLines, std::vector<std::string>{"dome Gate preset goto 3"});
}

TEST_F(CameraWindowTest, QuickSettingsFromTheContextMenu) {
  globals->setInt("drawmode", 1);
  openWindow();
  globals->setInt("quickcammenu", 0);
  std::unique_ptr<wxMenu> without(window->makeContextMenu());
  // The settings submenu is offered only while quickcammenu is 1.
  EXPECT_EQ(without->FindItem("Camera settings..."), wxNOT_FOUND) << "only with quickcammenu";

  globals->setInt("quickcammenu", 1);
  std::unique_ptr<wxMenu> menu(window->makeContextMenu());
  const int settingsId = menu->FindItem("Camera settings...");
  ASSERT_NE(settingsId, wxNOT_FOUND);
  wxMenu* settings = menu->FindItem(settingsId)->GetSubMenu();
  ASSERT_NE(settings, nullptr);
  EXPECT_GT(settings->GetMenuItemCount(), 0u) << "a submenu per group of the camera's settings";

  // "Image controls..." opens a frame titled with the camera's name that
  // holds the camera's setting panel.
  const std::size_t before = wxTopLevelWindows.size();
  // The new frame is the last entry of wxTopLevelWindows, so a count one higher than before
  // identifies it.
  window->menuChoice(menu->FindItem("Image controls..."));
  ASSERT_EQ(wxTopLevelWindows.size(), before + 1);
  auto* frame = dynamic_cast<wxFrame*>(wxTopLevelWindows.GetLast()->GetData());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetTitle().utf8_string(), "Front gate");
  EXPECT_EQ(frame->GetParent(), window);
  // Choosing an id from the deleted submenu must do nothing.
  menu.reset();
  window->menuChoice(settingsId + 1);  // the submenu is gone: nothing, no crash
}

TEST_F(CameraWindowTest, SavedImagesGoIntoTheGalleryInTheChosenType) {
  captureSomeFrames();
  const Picture frame = currentFrame();
  globals->setInt("drawmode", 1);
  openWindow();
  const std::string gallery = dvrGetPath(dvrPATH_GALLERY);
  std::filesystem::create_directories(gallery);
  struct Case {
    const char* name;
    dvrImageFileType type;
    const char* written;
    wxBitmapType readAs;
    bool lossless;
  };
  const Case cases[] = {
      {"snapshot", dvrImageFileType::JPEG, "snapshot.jpg", wxBITMAP_TYPE_JPEG, false},
      {"shot", dvrImageFileType::PNG, "shot.png", wxBITMAP_TYPE_PNG, true},
      {"bars", dvrImageFileType::BMP, "bars.bmp", wxBITMAP_TYPE_BMP, true},
      {"tiff", dvrImageFileType::TIFF, "tiff.tif", wxBITMAP_TYPE_TIFF, true},
      {"named.jpeg", dvrImageFileType::JPEG, "named.jpeg", wxBITMAP_TYPE_JPEG, false},  // has a dot: kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = gallery + "/" + c.written;
    // writeImage answers the path it wrote. It adds the type's extension unless the name already
    // has a dot, as "named.jpeg" shows.
    EXPECT_EQ(window->writeImage(gallery + "/" + c.name, c.type), expected);
    wxImage saved;
    ASSERT_TRUE(saved.LoadFile(wxString::FromUTF8(expected), c.readAs));
    ASSERT_EQ(saved.GetWidth(), frame.width);
    ASSERT_EQ(saved.GetHeight(), frame.height);
    // Lossless types hold the frame exactly; JPEG within its loss.
    long worst = 0, total = 0;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          // The saved image's data is packed RGB with rows of frame.width pixels, so each byte is
          // compared with the matching channel of the frame.
          const long d = std::labs(long(saved.GetData()[(y * frame.width + x) * 3 + ch]) - frame.at(x, y)[ch]);
          worst = std::max(worst, d);
          total += d;
        }
    if (c.lossless)
      EXPECT_EQ(worst, 0);
    else
      EXPECT_LT(total / (frame.width * frame.height * 3), 8) << "mean difference per channel";
  }
  const std::string jpeg = dvrReadFile(gallery + "/snapshot.jpg");
  ASSERT_GE(jpeg.size(), 3u);
  // Every JPEG file begins with the start-of-image marker FF D8 followed by the FF of the next
  // marker.
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");

  // Without the right c_img nothing is written.
  console->execute("adduser boss secret1");
  dvrSetLoginPrompt([](void*, std::string_view) { return false; });
  // With the c_img right missing, writeImage answers an empty path and creates no file.
  EXPECT_EQ(window->writeImage(gallery + "/refused", dvrImageFileType::JPEG), "");
  EXPECT_FALSE(std::filesystem::exists(gallery + "/refused.jpg"));
  dvrSetLoginPrompt(nullptr);
}

TEST_F(CameraWindowTest, NoSignalAndADeletedCamera) {
  captureSomeFrames();
  const Picture frame = currentFrame();
  std::filesystem::create_directories(dir->file("sim/brisa0"));
  struct Mode {
    const char* label;
    int drawmode;
  };
  for (const Mode& mode : {Mode{"gdi-nosignal", 1}, Mode{"opengl-nosignal", 0}}) {
    SCOPED_TRACE(mode.label);
    globals->setInt("drawmode", mode.drawmode);
    openWindow();
    window->tick();
    EXPECT_TRUE(window->panel()->lastFrame().hasPicture);
    // Writing 0 to this file of the simulated board takes the picture away, as the no-signal check
    // after the ticks expects; writing 1 brings it back.
    dir->write("sim/brisa0/signal0", "0\n");
    for (int n = 0; n < 10; ++n) window->tick();  // a still picture is redrawn every 10 ticks
    EXPECT_FALSE(window->panel()->lastFrame().hasPicture) << "the no-signal picture";
    settle();
    window->panel()->redraw();
    settle();
    const Picture shot = screenshot(dir->file(std::string("camera-") + mode.label + ".png"));
    ASSERT_GT(shot.width, 0) << "no screenshot";
    // The screenshot must now differ from the camera's frame in many places, so the no-signal
    // picture is really on screen.
    EXPECT_GT(mismatches(shot, window->panel()->GetScreenPosition(), window->panel()->GetClientSize(), frame, nullptr),
              24 * 32 / 2)
        << "the camera's picture is gone";
    dir->write("sim/brisa0/signal0", "1\n");
    for (int n = 0; n < 10; ++n) window->tick();
    EXPECT_TRUE(window->panel()->lastFrame().hasPicture);
    // OpenGL is the last mode. break keeps its window open for the deletion test below instead of
    // destroying it.
    if (mode.drawmode == 0) break;  // the OpenGL window stays for the deletion below
    window->Destroy();
    window = nullptr;
    settle();
  }

  bool destroyed = false;
  // The handler only notes that this window itself was destroyed; Skip lets the toolkit's own
  // handling of the event go on.
  window->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
    if (e.GetEventObject() == window) destroyed = true;
    e.Skip();
  });
  // Even with noclosewindow set, the test expects deleting the camera to close its window.
  console->execute("set camera Gate noclosewindow int 1");
  console->execute("DelCamera Gate");
  ASSERT_TRUE(mainLoopUntil([&] { return destroyed; })) << "the window of a deleted camera closes";
  // The toolkit has destroyed the window, so the pointer is cleared before TearDown.
  window = nullptr;
}

// The titles of the camera windows of a parent, in its order.
std::vector<std::string> titles(const dvrCameraParentWindow* parent) {
  std::vector<std::string> out;
  for (const dvrCameraWindow* window : parent->cameraWindows()) out.push_back(window->GetTitle().utf8_string());
  return out;
}

TEST_F(CameraWindowTest, WindowCommandsOpenAndCloseCameraWindowsInTheLiveWindow) {
  captureSomeFrames();
  globals->setInt("drawmode", 1);
  globals->setInt("bgwindow", 0);
  console->execute("AddCamera Brisa1 1 Yard");
  auto ui = std::make_unique<dvrInterface>();

  // Without a live window this opens nothing and creates no live window.
  console->execute("openwindow camera Gate");
  EXPECT_EQ(dvrLiveWindow::instance(), nullptr) << "nothing opens without the live window";
  settle();
  console->execute("openwindow live");
  dvrLiveWindow* live = dvrLiveWindow::instance();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(ui->window("live"), live);
  EXPECT_EQ(titles(live), (std::vector<std::string>{"[1] Front gate", "[2] Yard"}))
      << "without a saved layout the live window opens every camera, in container order";
  EXPECT_EQ(live->cameraWindows().front()->GetParent(), live);

  console->execute("closewindow camera Gate");
  EXPECT_EQ(titles(live), std::vector<std::string>{"[2] Yard"});
  console->execute("openwindow camera Gate");
  // A reopened camera window joins the end of the order and becomes the selected window.
  EXPECT_EQ(titles(live), (std::vector<std::string>{"[2] Yard", "[1] Front gate"}));
  EXPECT_EQ(live->selectedWindow(), live->cameraWindows().back());
  const int drawn = live->cameraWindows().back()->panel()->picturesDrawn();
  // refreshWindows ticks every camera window once, so the count rises by exactly one.
  ui->refreshWindows();
  EXPECT_EQ(live->cameraWindows().back()->panel()->picturesDrawn(), drawn + 1)
      << "the window refresh ticks camera windows";

  console->execute("openwindow camera *");
  settle();
  EXPECT_EQ(titles(live), (std::vector<std::string>{"[1] Front gate", "[2] Yard"})) << "anew, in container order";
  console->execute("closewindow camera Yard");
  EXPECT_EQ(titles(live), std::vector<std::string>{"[1] Front gate"});
  // Camera names here must match exactly, so "Yar" closes nothing.
  console->execute("closewindow camera Yar");  // names are matched exactly here
  EXPECT_EQ(titles(live).size(), 1u);

  // Deleting the camera closes its window through "closewindow camera".
  console->execute("DelCamera Gate");
  settle();
  EXPECT_TRUE(live->cameraWindows().empty());

  // A camera the user may not see gets no window: users exist, nobody is logged in.
  console->execute("adduser boss secret1");
  console->execute("openwindow camera Yard");
  EXPECT_TRUE(live->cameraWindows().empty());

  // The interface is destroyed and its events settled before TearDown stops the core.
  ui.reset();
  settle();
}

TEST_F(CameraWindowTest, RecordLightAndStatusBoxOverThePicture) {
  captureSomeFrames();
  const Picture frame = currentFrame();
  globals->setInt("showcamrec", 1);
  console->execute("set camera Gate rt_status int 1");
  // motionRecording is set directly, so the record light shows without any real recording.
  camera->frames().statistics().motionRecording = 1;  // what the capture thread sets while it records on motion
  globals->setInt("showicons", 1);
  struct Mode {
    const char* label;
    int drawmode;
  };
  for (const Mode& mode : {Mode{"gdi-overlays", 1}, Mode{"opengl-overlays", 0}}) {
    SCOPED_TRACE(mode.label);
    globals->setInt("drawmode", mode.drawmode);
    openWindow();
    window->tick();
    settle();
    window->panel()->redraw();
    settle();
    const Picture shot = screenshot(dir->file(std::string("camera-") + mode.label + ".png"));
    ASSERT_GT(shot.width, 0) << "no screenshot";
    // The overlays belong to the picture: measured from its rectangle, the
    // panel less the letterbox bars.
    const dvrPictureFit fit = window->panel()->pictureFit();
    // Overlay positions are measured from the picture's rectangle, which is the panel's screen
    // position plus the fit offset.
    const wxPoint origin = window->panel()->GetScreenPosition() + wxPoint(fit.x, fit.y);
    const wxSize size(fit.width, fit.height);
    ASSERT_LT(size.y, window->panel()->GetClientSize().y) << "an 11:9 picture in a taller panel has bars";
    // The record light: a red square 20 pixels in from the picture's lower right corner.
    const std::uint8_t* light = shot.at(origin.x + size.x - 14, origin.y + size.y - 12);
    EXPECT_GT(light[0], 180);
    EXPECT_LT(light[1], 80);
    EXPECT_LT(light[2], 80);
    // The status box darkens the picture's top left corner; its text is white.
    long boxSum = 0, frameSum = 0, white = 0;
    for (int y = 4; y < 66; ++y)
      for (int x = 4; x < 246; ++x) {
        const std::uint8_t* seen = shot.at(origin.x + x, origin.y + y);
        // Each screen pixel is mapped back to the frame pixel it shows by scaling x and y with
        // frame size over picture size, so the two sums cover the same area.
        const std::uint8_t* shown = frame.at(x * frame.width / size.x, y * frame.height / size.y);
        boxSum += seen[0] + seen[1] + seen[2];
        frameSum += shown[0] + shown[1] + shown[2];
        if (seen[0] > 240 && seen[1] > 240 && seen[2] > 240) ++white;
      }
    // The box must darken the area by more than a tenth. More than 100 pixels above 240 in every
    // channel count as its white text.
    EXPECT_LT(boxSum, frameSum * 9 / 10);
    EXPECT_GT(white, 100) << "the status text";
    ASSERT_EQ(window->GetIcons().GetIconCount(), 1u) << "the window icon is the picture";
    EXPECT_EQ(window->GetIcons().GetIconByIndex(0).GetWidth(), 16);
    window->Destroy();
    window = nullptr;
    settle();
  }
}

TEST_F(CameraWindowTest, TheOpenGLPanelMirrorsThePicture) {
  captureSomeFrames();
  const Picture frame = currentFrame();
  Picture mirrored = frame;
  // Each row is reversed: pixel x of the copy takes the frame's pixel width - 1 - x.
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x)
      std::copy_n(frame.at(frame.width - 1 - x, y), 3,
                  mirrored.rgb.begin() + (static_cast<std::ptrdiff_t>(y) * frame.width + x) * 3);
  console->execute("set camera Gate rt_flipH int 1");
  globals->setInt("drawmode", 0);
  openWindow();
  ASSERT_NE(dynamic_cast<dvrCameraPanel_GL*>(window->panel()), nullptr);
  window->tick();
  settle();
  window->panel()->redraw();
  settle();
  const Picture shot = screenshot(dir->file("camera-opengl-mirrored.png"));
  ASSERT_GT(shot.width, 0) << "no screenshot";
  std::string first;
  EXPECT_EQ(pictureMismatches(shot, window->panel(), mirrored, &first), 0) << first;
  // The check against the unmirrored frame rules out a symmetric picture passing the mirrored
  // check by chance.
  EXPECT_GT(pictureMismatches(shot, window->panel(), frame, nullptr), 24 * 32 / 4) << "not the unmirrored picture";
}

TEST_F(CameraWindowTest, TheWheelZoomsDigitallyWithoutADome) {
  captureSomeFrames();
  globals->setInt("drawmode", 0);
  openWindow();
  wxWindow* input = window->panel()->inputWindow();
  const wxSize size = window->panel()->GetClientSize();
  auto visible = [&] {
    window->panel()->redraw();
    const dvrPanelFrame& f = window->panel()->lastFrame();
    // The visible part of the picture is given as x0, y0, x1, y1 in 1/500 of its size, rounded to
    // integers.
    return std::vector<int>{static_cast<int>(std::lround(f.x0 * 500)), static_cast<int>(std::lround(f.y0 * 500)),
                            static_cast<int>(std::lround(f.x1 * 500)), static_cast<int>(std::lround(f.y1 * 500))};
  };
  struct Step {
    const char* label;
    int notches;
    bool ctrl;
    int level;
    std::vector<int> part;  // x0, y0, x1, y1 in 1/500
    bool atRightEdge = false;  // the pointer at the right edge, else at the centre
  };
  // The expected squares lose 24 of their side for every 5 levels: 476 at level 5, 356 at 30, 20
  // at 100. Ctrl turns one notch into five, giving 30 after level 5. In the last step the centre
  // moves from 250 a tenth of the way to 500, to 275; 275 ± 238 would reach 513, so the square is
  // shifted back to 24..500.
  const Step steps[] = {
      {"one notch at the centre: a square of side 476", 1, false, 5, {12, 12, 488, 488}},
      {"Ctrl: five notches at once, side 356", 1, true, 30, {72, 72, 428, 428}},
      {"level 100: a square of side 20", 20, false, 100, {240, 240, 260, 260}},
      {"beyond 100 nothing changes", 3, false, 100, {240, 240, 260, 260}},
      {"zooming out to 0 shows the whole picture", -40, false, 0, {0, 0, 500, 500}},
      {"zooming in moves the centre a tenth towards the pointer, kept inside", 1, false, 5, {24, 12, 500, 488},
       true},
  };
  for (const Step& step : steps) {
    // Each notch is sent as its own event, upwards for positive counts and downwards for negative
    // ones.
    for (int n = 0; n < std::abs(step.notches); ++n) {
      wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
      wheel.SetEventObject(input);
      wheel.m_x = step.atRightEdge ? size.x : size.x / 2;
      wheel.m_y = size.y / 2;
      wheel.m_wheelRotation = step.notches > 0 ? 120 : -120;
      wheel.m_wheelDelta = 120;
      wheel.m_controlDown = step.ctrl;
      input->GetEventHandler()->ProcessEvent(wheel);
    }
    EXPECT_EQ(window->zoomLevel(), step.level) << step.label;
    EXPECT_EQ(visible(), step.part) << step.label;
  }
  // Zooming without a dome stays digital and sends no dome lines.
  window->tick(10000);
  EXPECT_TRUE(domeLines.empty()) << "no dome: no dome lines";
}

TEST(DomeText, FortyCharactersAtMostOrAClear) {
  struct Case {
    const char* label;
    std::string text;
    std::size_t count;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"empty: clear", "", 1, "dome Gate text clear", "dome Gate text clear"},
      {"short", "Hi", 2, "dome Gate text set 0 H", "dome Gate text set 1 i"},
      {"50 characters: the first 40 only", std::string(39, 'a') + "bcdefghijk", 40, "dome Gate text set 0 a",
       "dome Gate text set 39 b"},
  };
  for (const Case& c : cases) {
    // The text is capped at 40 characters, one "set" line per character with its index; empty text
    // gives a single "clear". In the 50-character case, index 39 is the first character after the
    // 39 'a's, a 'b'.
    const std::vector<std::string> lines = dvrDomeTextLines("Gate", c.text);
    ASSERT_EQ(lines.size(), c.count) << c.label;
    EXPECT_EQ(lines.front(), c.first) << c.label;
    EXPECT_EQ(lines.back(), c.last) << c.label;
  }
}

TEST_F(CameraWindowTest, RedrawsFollowACapturingCamera) {
  // The window redraws while the capture thread goes on grabbing the moving
  // pattern: the pictures it draws keep changing.
  console->execute("Start");
  globals->setInt("drawmode", 0);
  openWindow();
  std::set<std::size_t> pictures;
  const bool changing = mainLoopUntil([&] {
    const int drawn = window->panel()->picturesDrawn();
    window->tick();
    // Only ticks that actually drew a picture are sampled. Each picture is stored as a hash of its
    // RGB bytes, so ten different hashes mean ten different pictures.
    if (window->panel()->picturesDrawn() > drawn) {
      const std::vector<std::uint8_t>& rgb = window->panel()->lastFrame().rgb;
      pictures.insert(std::hash<std::string_view>()(
          std::string_view(reinterpret_cast<const char*>(rgb.data()), rgb.size())));
    }
    return pictures.size() >= 10;
  });
  EXPECT_TRUE(changing) << "different pictures drawn: " << pictures.size();
  console->execute("Stop");
}

TEST_F(CameraWindowTest, ThePrintoutHoldsThePictureOnTwoThirdsOfThePaper) {
  captureSomeFrames();
  const Picture frame = currentFrame();
  console->execute("set global global customer string North gate");
  // The rectangle is in 0.1 mm. On 210 mm paper, the width 1400 is two thirds of 2100, x 350
  // centres it ((2100 - 1400) / 2), and the height 1050 is 1400 * 3 / 4.
  EXPECT_EQ(dvrCameraPrint::pictureRect(210), wxRect(350, 400, 1400, 1050)) << "A4, in 0.1 mm";
  dvrCameraPrint printout(camera);
  printout.copyPicture();
  // An A4 page drawn on a bitmap as a printer would draw it.
  wxBitmap page(794, 1123, 24);
  wxMemoryDC dc(page);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  printout.SetDC(&dc);
  printout.SetPageSizeMM(210, 297);
  printout.SetPageSizePixels(794, 1123);
  const std::vector<std::string> logged = [&] {
    // Only the log lines written during OnPrintPage are kept, by taking the log's size before the
    // call.
    const std::size_t before = logLines().size();
    EXPECT_TRUE(printout.OnPrintPage(1));
    std::vector<std::string> lines = logLines();
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
  }();
  EXPECT_EQ(logged, std::vector<std::string>{"paper size: 210 x 297 millimeters"});
  // OnPrintPage sets up the DC's logical units, so the picture rectangle is converted to device
  // pixels through the DC itself.
  const wxPoint origin(dc.LogicalToDeviceX(350), dc.LogicalToDeviceY(400));
  const wxSize size(dc.LogicalToDeviceX(350 + 1400) - origin.x, dc.LogicalToDeviceY(400 + 1050) - origin.y);
  // The bitmap is released from the DC before it is converted to an image.
  dc.SelectObject(wxNullBitmap);
  ASSERT_GT(size.x, 100) << "the picture's place in pixels";
  const wxImage image = page.ConvertToImage();
  Picture printed;
  printed.width = image.GetWidth();
  printed.height = image.GetHeight();
  printed.rgb.assign(image.GetData(), image.GetData() + static_cast<std::size_t>(printed.width) * printed.height * 3);
  image.SaveFile(wxString::FromUTF8(dir->file("printout.png")), wxBITMAP_TYPE_PNG);
  // When TAVEL_SCREENSHOT_DIR is set, the printout is also copied there for inspection.
  if (const char* keep = std::getenv("TAVEL_SCREENSHOT_DIR"))
    std::filesystem::copy_file(dir->file("printout.png"), std::string(keep) + "/printout.png",
                               std::filesystem::copy_options::overwrite_existing);
  std::string first;
  EXPECT_EQ(mismatches(printed, origin, size, frame, &first), 0) << first;
}

TEST_F(CameraWindowTest, MaskPaintSetsAndClearsCellsAroundThePointer) {
  captureSomeFrames();
  globals->setInt("drawmode", 1);
  openWindow();
  window->setMaskPaint(true);
  wxWindow* input = window->panel()->inputWindow();
  const wxSize size = window->panel()->GetClientSize();
  auto masked = [&] {
    std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
    int count = 0;
    // The mask is a grid of 44 columns by 36 rows of cells, read under the camera's image lock.
    for (int row = 0; row < 36; ++row)
      for (int column = 0; column < 44; ++column) count += camera->image()->maskCell(column, row) != 0;
    return count;
  };
  auto cell = [&](int column, int row) {
    std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
    return camera->image()->maskCell(column, row);
  };
  // The pointer in the middle of cell (22, 18), then of cell (0, 0).
  const int cx = (22 * size.x + size.x / 2) / 44, cy = (18 * size.y + size.y / 2) / 36;
  mouse(input, wxEVT_LEFT_DOWN, cx, cy, true);
  // A press paints a 5 x 5 block around its cell: columns 20 to 24 and rows 16 to 20, so 25 cells,
  // while column 25 stays clear.
  EXPECT_EQ(masked(), 25);
  EXPECT_EQ(cell(20, 16), 1);
  EXPECT_EQ(cell(24, 20), 1);
  EXPECT_EQ(cell(25, 18), 0);
  mouse(input, wxEVT_LEFT_DOWN, 1, 1, true);
  // At cell (0, 0) only the 3 x 3 part of the block inside the grid is painted.
  EXPECT_EQ(masked(), 25 + 9) << "a corner: the cells inside the grid";
  wxMouseEvent right(wxEVT_RIGHT_DOWN);
  right.SetEventObject(input);
  right.m_x = cx;
  right.m_y = cy;
  right.m_rightDown = true;
  input->GetEventHandler()->ProcessEvent(right);
  // A right press at the centre clears its 25 cells, leaving the 9 in the corner.
  EXPECT_EQ(masked(), 9) << "the right button clears";
  window->panel()->redraw();
  EXPECT_FALSE(window->panel()->lastFrame().mask.empty()) << "the mask overlay is on";
}

TEST_F(CameraWindowTest, LockedAspectKeepsThePictureAreaFourToThree) {
  globals->setInt("drawmode", 1);
  openWindow();
  struct Case {
    int lockaspect;
    wxSize asked;
    wxSize client;
  };
  // With lockaspect 1 the client area is kept at 4:3. 520 x 300 keeps the height and narrows to
  // 300 * 4 / 3 = 400; 200 x 240 widens to 240 * 4 / 3 = 320.
  for (Case c : {Case{0, {500, 300}, {500, 300}}, Case{1, {520, 300}, {400, 300}}, Case{1, {200, 240}, {320, 240}}}) {
    globals->setInt("lockaspect", c.lockaspect);
    window->SetClientSize(c.asked);
    EXPECT_TRUE(mainLoopUntil([&] { return window->GetClientSize() == c.client; }))
        << "lockaspect " << c.lockaspect << " asked " << c.asked.x << "x" << c.asked.y << ": "
        << window->GetClientSize().x << "x" << window->GetClientSize().y;
    EXPECT_EQ(window->panel()->GetSize(), window->GetClientSize()) << "the panel fills the client area";
  }
}

TEST_F(CameraWindowTest, LockedAspectFollowsThePicturesShape) {
  // The board's pictures are 352 x 288 (11:9).
  console->execute("AddCamera Brisa1 1 Yard");
  captureSomeFrames();
  globals->setInt("drawmode", 1);
  openWindow();
  globals->setInt("lockaspect", 1);
  window->SetClientSize(400, 400);
  // Before a picture arrives the shape is 4:3: 400 * 4 / 3 = 533.
  EXPECT_TRUE(mainLoopUntil([&] { return window->GetClientSize() == wxSize(533, 400); }))
      << "4:3 while the picture's size is not known: " << window->GetClientSize().x << "x"
      << window->GetClientSize().y;
  window->tick();  // the first picture: the window takes its shape within the room it has
  // The first 352 x 288 picture sets the shape: 400 * 352 / 288 = 488.9, rounded to 489.
  EXPECT_TRUE(mainLoopUntil([&] { return window->GetClientSize() == wxSize(489, 400); }))
      << window->GetClientSize().x << "x" << window->GetClientSize().y;
  window->SetClientSize(520, 300);  // a resize: the width follows the height
  // For a 300-pixel height the width becomes 300 * 352 / 288 = 366.7, rounded to 367.
  EXPECT_TRUE(mainLoopUntil([&] { return window->GetClientSize() == wxSize(367, 300); }))
      << window->GetClientSize().x << "x" << window->GetClientSize().y;
  window->panel()->redraw();
  const dvrPictureFit fit = window->panel()->pictureFit();
  EXPECT_EQ(wxSize(fit.width, fit.height), window->panel()->GetClientSize()) << "no bars in a locked window";
  window->Destroy();
  window = nullptr;
  settle();

  // Arranged in a grid, locked windows take the picture's shape inside their
  // cells, never reaching into the next one.
  auto* parent = new dvrCameraParentWindow("Live image", false);
  parent->Show();
  dvrCameraWindow* gate = parent->openCameraWindow(camera);
  dvrCameraWindow* yard = parent->openCameraWindow(dvrCapture()->cameras().findCamera("Yard"));
  parent->arrange(0, 0, 2);  // shown, so that they draw
  settle();
  for (dvrCameraWindow* w : {gate, yard}) w->tick();
  settle();
  // Arranging again with the same grid starts from the first window, so both windows take their
  // picture's shape inside their own cells.
  parent->arrange(0, 0, 2);  // the same grid again: from the first window
  settle();
  for (dvrCameraWindow* w : {gate, yard}) {
    const wxSize client = w->GetClientSize();
    EXPECT_NEAR(client.x, client.y * 352.0 / 288.0, 1) << w->GetTitle().utf8_string();
  }
  EXPECT_LE(gate->GetRect().GetRight(), yard->GetRect().GetLeft()) << "side by side, not over each other";
  parent->Destroy();
  settle();
}

TEST_F(CameraWindowTest, PointerInputMapsThroughThePictureRectangle) {
  console->execute("set camera Gate dometype int 2");
  console->execute("set camera Gate domecontrol string absolute");
  captureSomeFrames();
  globals->setInt("drawmode", 1);
  openWindow();
  // A wide window: the 11:9 picture between bars at the left and right.
  window->SetClientSize(600, 300);
  ASSERT_TRUE(mainLoopUntil([&] { return window->panel()->GetClientSize() == wxSize(600, 300); }));
  window->tick();
  const dvrPictureFit fit = window->panel()->pictureFit();
  // In the 600 x 300 panel the 11:9 picture is 367 wide, and x = (600 - 367) / 2, rounded down, is
  // 116.
  ASSERT_EQ(fit.width, 367);
  ASSERT_EQ(fit.x, 116);
  wxWindow* input = window->panel()->inputWindow();
  auto at = [&](double u, double v) {
    return wxPoint(fit.x + static_cast<int>(u * fit.width), fit.y + static_cast<int>(v * fit.height));
  };

  // Absolute dome: the same picture places as in a window without bars.
  mouse(input, wxEVT_LEFT_DOWN, at(0.1, 0.1).x, at(0.1, 0.1).y, true);
  mouse(input, wxEVT_MOTION, at(0.5, 0.5).x, at(0.5, 0.5).y, true);
  mouse(input, wxEVT_LEFT_UP, at(0.5, 0.5).x, at(0.5, 0.5).y, false);
  mouse(input, wxEVT_LEFT_DOWN, at(0.25, 0.75).x, at(0.25, 0.75).y, true);
  mouse(input, wxEVT_LEFT_UP, at(0.25, 0.75).x, at(0.25, 0.75).y, false);
  // A click on the left bar: the picture's left edge.
  mouse(input, wxEVT_LEFT_DOWN, fit.x / 2, at(0, 0.5).y, true);
  // A click on the left bar is clamped to the picture's left edge, giving abspos 0 and the
  // vertical middle, 240.
  mouse(input, wxEVT_LEFT_UP, fit.x / 2, at(0, 0.5).y, false);
  window->tick(10000);
  ASSERT_EQ(domeLines.size(), 3u);
  int x, y, w, h;
  ASSERT_EQ(std::sscanf(domeLines[0].c_str(), "dome Gate absrect %d %d %d %d", &x, &y, &w, &h), 4) << domeLines[0];
  EXPECT_NEAR(x, 50, 2);
  EXPECT_NEAR(y, 50, 2);
  EXPECT_NEAR(w, 200, 2);
  EXPECT_NEAR(h, 200, 2);
  ASSERT_EQ(std::sscanf(domeLines[1].c_str(), "dome Gate abspos %d %d", &x, &y), 2) << domeLines[1];
  EXPECT_NEAR(x, 160, 2);
  EXPECT_NEAR(y, 360, 2);
  ASSERT_EQ(std::sscanf(domeLines[2].c_str(), "dome Gate abspos %d %d", &x, &y), 2) << domeLines[2];
  EXPECT_EQ(x, 0);
  EXPECT_NEAR(y, 240, 2);

  // Cropped to fill the window, the picture's top and bottom are cut off: the
  // window's top edge is a fifth of the way down the picture (its 600 x 491
  // scaling shows 300 rows of the middle).
  globals->setInt("aspectmode", 1);
  window->panel()->redraw();
  const dvrPictureFit cropped = window->panel()->pictureFit();
  ASSERT_EQ(wxSize(cropped.width, cropped.height), wxSize(600, 300));
  domeLines.clear();
  for (const wxPoint p : {wxPoint(300, 150), wxPoint(300, 0)}) {
    mouse(input, wxEVT_LEFT_DOWN, p.x, p.y, true);
    mouse(input, wxEVT_LEFT_UP, p.x, p.y, false);
  }
  ASSERT_EQ(domeLines.size(), 2u);
  EXPECT_EQ(domeLines[0], "dome Gate abspos 320 240") << "the middle is the middle";
  ASSERT_EQ(std::sscanf(domeLines[1].c_str(), "dome Gate abspos %d %d", &x, &y), 2) << domeLines[1];
  EXPECT_EQ(x, 320);
  // Cropped, the picture scales to 600 x 490.9 and shows its middle 300 rows. The window's top
  // edge is therefore (1 - 300 / 490.9) / 2 of the way down, about 93 of 480.
  EXPECT_NEAR(y, 480 * (1 - 300 / (600 / (352.0 / 288))) / 2, 2);
  globals->setInt("aspectmode", 0);
  window->panel()->redraw();

  // Mask painting: the cell of the picture under the pointer; on a bar, none.
  window->setMaskPaint(true);
  auto masked = [&] {
    std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
    int count = 0;
    for (int row = 0; row < 36; ++row)
      for (int column = 0; column < 44; ++column) count += camera->image()->maskCell(column, row) != 0;
    return count;
  };
  auto cell = [&](int column, int row) {
    std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
    return camera->image()->maskCell(column, row);
  };
  const wxPoint middle = at(22.5 / 44, 18.5 / 36);  // the middle of cell (22, 18)
  mouse(input, wxEVT_LEFT_DOWN, middle.x, middle.y, true);
  EXPECT_EQ(masked(), 25);
  EXPECT_EQ(cell(20, 16), 1);
  EXPECT_EQ(cell(24, 20), 1);
  mouse(input, wxEVT_LEFT_DOWN, fit.x / 2, middle.y, true);
  EXPECT_EQ(masked(), 25) << "a press on the bar paints no cell";
  // fit.x + 1 lies in column 0, so the block covers columns 0 to 2 and rows 16 to 20: 15 more
  // cells.
  mouse(input, wxEVT_LEFT_DOWN, fit.x + 1, middle.y, true);
  EXPECT_EQ(cell(0, 18), 1) << "just inside the picture: its first column";
  EXPECT_EQ(masked(), 25 + 15);
}

TEST_F(CameraWindowTest, TheParentSelectsSwapsAndMovesFullScreen) {
  globals->setInt("drawmode", 1);
  console->execute("AddCamera Brisa1 1 Yard");
  auto* parent = new dvrCameraParentWindow("Live image", false);
  parent->Show();
  dvrCameraWindow* gate = parent->openCameraWindow(camera);
  dvrCameraWindow* yard = parent->openCameraWindow(dvrCapture()->cameras().findCamera("Yard"));
  EXPECT_EQ(parent->selectedWindow(), yard) << "a new window is selected";
  gate->SetSize(10, 20, 300, 250);
  yard->SetSize(400, 20, 200, 180);
  settle();
  const wxRect gateRect = gate->GetRect(), yardRect = yard->GetRect();

  // Swapping the first window with itself changes neither the order nor any rectangle.
  parent->swapWithFirst(gate);  // already the first: nothing
  EXPECT_EQ(parent->cameraWindows(), (std::vector<dvrCameraWindow*>{gate, yard}));
  parent->swapWithFirst(yard);
  EXPECT_EQ(parent->cameraWindows(), (std::vector<dvrCameraWindow*>{yard, gate}));
  EXPECT_EQ(yard->GetRect(), gateRect);
  // Swapping exchanges both the windows' places in the order and their rectangles.
  EXPECT_EQ(gate->GetRect(), yardRect);

  parent->selectWindow(gate);
  gate->ShowFullScreen(true);
  parent->selectWindow(yard);
  EXPECT_EQ(parent->selectedWindow(), yard);
  EXPECT_FALSE(gate->IsFullScreen());
  // Selecting another window moves full screen from the previously selected window to the new one.
  EXPECT_TRUE(yard->IsFullScreen()) << "full screen follows the selection";
  yard->ShowFullScreen(false);

  parent->closeAllWindows();
  EXPECT_TRUE(parent->cameraWindows().empty());
  // Closing all windows also clears the selection.
  EXPECT_EQ(parent->selectedWindow(), nullptr);
  parent->openCameraWindow(camera);
  parent->Destroy();  // its camera windows go with it
  settle();
}

}  // namespace
