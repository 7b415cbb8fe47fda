/*
 * Runs one floating window per camera: a camera panel that draws the picture, a periodic tick that
 * refreshes the title, steps the pan-tilt-zoom control and redraws, and mouse, key and menu input
 * that become console command lines. The window observes its camera only for destruction and
 * closes itself when the camera goes; the parent window registers, selects and ticks it. Dome
 * actions from the pointer, keys, wheel and joystick go through ptz_, whose returned lines
 * runLines hands to the process console, while digital zoom, mask painting, saving, printing and
 * the image controls act on the panel and camera directly. replacePanel swaps in a new panel when
 * drawing fails and rebinds the input and size callbacks that belonged to the old one.
 */
#include "ui/camera_window.h"

#include <wx/choicdlg.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/console.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/sound.h"
#include "core/text.h"
#include "core/run_statistics.h"
#include "core/users.h"
#include "pipeline/board.h"
#include "pipeline/camera.h"
#include "pipeline/image.h"
#include "pipeline/picture_copy.h"
#include "ui/camera_panel.h"
#include "ui/camera_parent_window.h"
#include "ui/joystick.h"
#include "ui/setting_menu.h"
#include "ui/setting_panel.h"
#include "ui/camera_print.h"
#include "ui/viewer_window.h"
#include "ui/help_frame.h"

namespace {

wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }

// Yields 0 when the process has no global setting set, so each feature these switches turn on
// stays off.
int globalInt(const char* key) {
  dvrSettingSet* globals = dvrProcess().globals;
  return globals ? globals->getInt(key) : 0;
}

// Steady clock, so only differences between values are meaningful; wall-clock changes don't affect
// it.
std::int64_t nowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Preset 5 is id 1029; menuChoice maps 1025..1280 back to presets 1..256. The ranges stay apart:
// presets end at 1280, fixed ids begin at 2000 and setting ids at 8192.
constexpr int kPresetBase = 1024;  // menu id of preset n: kPresetBase + n
enum MenuId {
  kMouseHelp = 2000,
  kSavePreset,
  kSetText,
  kCameraMenu,
  kCameraOnOff,
  kSaveImage,
  kFullScreen,
  kPrint,
  kImageControls,
  kQuickSearch,
};
constexpr int kSettingMenuBase = 8192;  // "Camera settings...": + the setting's index

// Indexed by dvrImageFileType and in the save dialog's filter order, so one index picks the
// extension, the bitmap type and the filter.
constexpr const char* kExtensions[] = {".jpg", ".png", ".bmp", ".tif"};
constexpr wxBitmapType kBitmapTypes[] = {wxBITMAP_TYPE_JPEG, wxBITMAP_TYPE_PNG, wxBITMAP_TYPE_BMP,
                                         wxBITMAP_TYPE_TIFF};

// The label is the "domepresetnameN" setting, or when that is empty or absent the translated
// pattern filled with the number, e.g. preset 7 with "(unnamed %d)".
std::string presetLabel(dvrCamera& camera, int preset, const char* unnamed) {
  const char* name = camera.settings().getText(dvrFormat("domepresetname%d", preset));
  if (name && *name) return name;
  return dvrFormat(dvrTr(unnamed).c_str(), preset);
}

}  // namespace

// Adds the type's extension only when the last path component has no dot: "shots/gate" with PNG
// gives "shots/gate.png", "a.b/c" gives "a.b/c.png", and "gate.jpg" is returned as given whatever
// the type.
std::string dvrImageFileName(const std::string& name, dvrImageFileType type) {
  const std::size_t slash = name.find_last_of('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (base.find('.') != std::string::npos) return name;
  return name + kExtensions[static_cast<int>(type)];
}

dvrCameraWindow::dvrCameraWindow(dvrCameraParentWindow* parent, bool playback)
    : wxFrame(parent, wxID_ANY, tr("Camera title"), wxPoint(50, 150), wxSize(352, 300),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER |
                  (parent ? wxFRAME_FLOAT_ON_PARENT : 0) | wxFRAME_NO_TASKBAR),
      parent_(parent),
      playback_(playback) {
  SetMinSize(wxSize(50, 40));
  // A camera window's help is its parent's, the live window's or the viewer's.
  dvrBindHelpRequest(this, parent && parent->isRecordViewer() ? "viewerwindow" : "livewindow");
  panel_ = dvrMakeCameraPanel(this, globalInt("drawmode"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(panel_, 1, wxEXPAND);
  SetSizer(sizer);
  if (globalInt("showstatus") == 1) panel_->setStatusAlways(true);
  panel_->setPlaybackMode(playback_);

  // Both bind to the panel just made; replacePanel repeats them for its replacement.
  bindInput();
  followPictureSize();
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
    if (e.GetActive()) {
      // Activation selects this window in the parent and gives keyboard focus to the input window,
      // where onChar is bound.
      if (parent_) parent_->selectWindow(this);
      panel_->inputWindow()->SetFocus();
    }
    e.Skip();
  });
  Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& e) {
    // An iconized window freezes its panel; tick also skips drawing while iconized.
    panel_->setFrozen(e.IsIconized());
    if (!e.IsIconized()) dvrPlaySound("window_open");
    e.Skip();
  });
  Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    // The picture's shape when the aspect is locked: the width follows the
    // height. The panel fills the client area.
    if (aspectLocked()) {
      const wxSize client = GetClientSize();
      // Example: a 300-high client with a 352 x 288 picture gets width lround(300 * 352 / 288) =
      // 367; a further size event then finds the width equal and stops.
      const int width = static_cast<int>(std::lround(client.y * pictureAspect()));
      if (width > 0 && width != client.x) SetClientSize(width, client.y);
    }
    e.Skip();
  });
  Bind(wxEVT_MENU, [this](wxCommandEvent& e) { menuChoice(e.GetId()); });
  Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
    // The map of a show that a hide has overtaken marks the frame shown again.
    if (e.IsShown() && !wantShown_)
      CallAfter([this] {
        // Calls wxFrame::Show directly so wantShown_ stays false rather than passing through this
        // class's Show.
        if (!wantShown_ && IsShown()) wxFrame::Show(false);
      });
    e.Skip();
  });
  Layout();
  dvrPlaySound("window_open");
  if (parent_) parent_->registerWindow(this);
}

dvrCameraWindow::~dvrCameraWindow() {
  // Detaching stops notifications to a window being deleted; unregistering stops the parent
  // ticking it.
  if (camera_) camera_->detach(this);
  if (parent_) parent_->unregisterWindow(this);
}

bool dvrCameraWindow::Show(bool show) {
  // Recorded before the frame shows, so the show-event handler can tell a stale map from a wanted
  // one.
  wantShown_ = show;
  return wxFrame::Show(show);
}

void dvrCameraWindow::attachCamera(dvrCamera* camera) {
  // Reattaching the same camera does nothing; otherwise the old camera stops notifying this window
  // before the new one is watched.
  if (camera_ == camera) return;
  if (camera_) camera_->detach(this);
  camera_ = camera;
  panel_->attachCamera(camera);
  if (camera_) camera_->attach(this, dvrNOTIFY_DESTROYED);
  updateTitle();
}

void dvrCameraWindow::update(dvrNotifier* notifier, std::uint32_t codes) {
  dvrObserver::update(notifier, codes);
  if ((codes & dvrNOTIFY_DESTROYED) && camera_ && notifier == static_cast<dvrNotifier*>(camera_)) {
    camera_ = nullptr;
    // The window of a deleted camera closes; its parent no longer ticks it.
    if (parent_) parent_->unregisterWindow(this);
    // Cleared so the destructor neither unregisters again nor detaches from the deleted camera;
    // Destroy deletes the frame later, from wx's idle processing.
    parent_ = nullptr;
    Destroy();
  }
}

void dvrCameraWindow::updateTitle() {
  if (!camera_) return;
  const char* name = camera_->settings().getText("name");
  // Example: a live camera on input 0 named "Gate" with "showcamnum" on is titled "[1] Gate";
  // playback titles never carry the number.
  std::string title = playback_ || globalInt("showcamnum") == 0
                          ? std::string(name ? name : "")
                          : dvrFormat("[%d] %s", camera_->input() + 1, name ? name : "");
  // Playback windows may carry the local time of the picture shown.
  if (playback_ && globalInt("view_timestamp")) {
    const std::time_t seconds = static_cast<std::time_t>(camera_->frames().seconds());
    std::tm local{};
    // A time of zero or below, or a failed conversion, leaves the title without a clock.
    if (seconds > 0 && localtime_r(&seconds, &local))
      title += dvrFormat(" %02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  }
  const wxString text = wxString::FromUTF8(title);
  // Set only on change, since this runs on every tick.
  if (GetTitle() != text) SetTitle(text);
}

bool dvrCameraWindow::aspectLocked() const {
  // Maximized and full-screen windows may take any shape; only other windows are locked.
  return globalInt("lockaspect") != 0 && !IsMaximized() && !IsFullScreen();
}

double dvrCameraWindow::pictureAspect() const {
  const wxSize picture = panel_->pictureSize();
  // Before a picture size is known, 4:3 is assumed.
  return picture.x > 0 && picture.y > 0 ? static_cast<double>(picture.x) / picture.y : 4.0 / 3.0;
}

wxSize dvrCameraWindow::lockedClientSize(wxSize box) const {
  const wxSize picture = panel_->pictureSize();
  // The client size that dvrFitPicture gives for the picture letterboxed into box, with a 4 x 3
  // shape when the picture size is unknown.
  const dvrPictureFit fit = picture.x > 0 && picture.y > 0
                                ? dvrFitPicture(box.x, box.y, picture.x, picture.y, dvrAspectMode::letterbox)
                                : dvrFitPicture(box.x, box.y, 4, 3, dvrAspectMode::letterbox);
  return wxSize(fit.width, fit.height);
}

void dvrCameraWindow::followPictureSize() {
  // A picture of a new shape: a locked window shrinks to it within the room
  // it has (once the redraw that found it is over).
  panel_->setOnPictureSize([this](wxSize) {
    CallAfter([this] {
      // Checked when the deferred call runs, so a window maximized meanwhile is left as it is.
      if (!aspectLocked()) return;
      const wxSize client = GetClientSize(), fitted = lockedClientSize(client);
      if (fitted.x > 0 && fitted.y > 0 && fitted != client) SetClientSize(fitted);
    });
  });
}

dvrPtzControl::Camera dvrCameraWindow::ptzCamera() const {
  dvrPtzControl::Camera c;
  if (!camera_) return c;
  // Built from the settings on every call, so a changed dome setting takes effect on the next
  // tick; control is relative unless "domecontrol" is "absolute" in any letter case, including
  // when unset.
  const dvrSettingSet& s = camera_->settings();
  c.objectName = camera_->name();
  c.hasDome = s.getInt("dometype") != 0;
  const char* control = s.getText("domecontrol");
  c.relative = !(control && dvrEqualNoCase(control, "absolute"));
  c.xSpeed = s.getInt("domexspeed");
  c.ySpeed = s.getInt("domeyspeed");
  c.zSpeed = s.getInt("domezspeed");
  c.live = !playback_;
  return c;
}

void dvrCameraWindow::runLines(const std::vector<std::string>& lines) {
  dvrConsole* console = dvrProcess().console;
  if (!console) return;
  // Lines run in order; with no console they are dropped.
  for (const std::string& line : lines) console->execute(line);
}

void dvrCameraWindow::tick() { tick(nowMilliseconds()); }

bool dvrCameraWindow::tick(std::int64_t nowMs, bool mayRedraw) {
  // Title and dome stepping run even while hidden or iconized, so a dome keeps moving while its
  // window isn't drawn; the result tells whether a redraw was done.
  updateTitle();
  if (!playback_ && camera_) runLines(ptz_.tick(ptzCamera(), nowMs));
  if (!IsShown() || IsIconized() || !mayRedraw) return false;
  bool draw = true;
  if (camera_ && camera_->board()) {
    const bool signal = camera_->board()->hasSignal(camera_->input());
    panel_->setSignal(signal);
    if (signal) {
      // New pictures redraw at once; a still picture once every 10 ticks.
      draw = camera_->frames().takeNewFrame() || --redrawCountdown_ <= 0;
    }
  } else if (camera_) {
    panel_->setSignal(true);
  }
  if (!draw) return false;
  // Restarts the still-picture countdown after each draw.
  redrawCountdown_ = 10;
  const int before = panel_->picturesDrawn();
  panel_->redraw();
  // Counts a drawn frame only when the panel actually drew a picture, not for every redraw call.
  if (panel_->picturesDrawn() != before) dvrCountFrameEvent(dvrFrameEvent::drawn);
  if (panel_->failed()) replacePanel();
  return true;
}

void dvrCameraWindow::replacePanel() {
  // A panel that cannot draw gives way to a GDI panel, which always can.
  dvrCameraPanel* old = panel_;
  panel_ = dvrMakeCameraPanel(this, 1);
  panel_->setStatusAlways(globalInt("showstatus") == 1);
  panel_->setPlaybackMode(playback_);
  bindInput();
  followPictureSize();
  // The new panel takes the old one's sizer slot before the old one is destroyed; the camera is
  // attached to the new panel after that.
  GetSizer()->Replace(old, panel_);
  old->Destroy();
  panel_->attachCamera(camera_);
  Layout();
  panel_->redraw();
}

void dvrCameraWindow::bindInput() {
  wxWindow* input = panel_->inputWindow();
  // Each mouse event type onMouse tests for is bound here.
  for (const wxEventTypeTag<wxMouseEvent>& type :
       {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_RIGHT_DOWN,
        wxEVT_MOTION, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL})
    input->Bind(type, [this](wxMouseEvent& e) { onMouse(e); });
  input->Bind(wxEVT_CHAR, [this](wxKeyEvent& e) { onChar(e); });
}

void dvrCameraWindow::stopProcedure() { runLines(ptz_.stop(ptzCamera())); }

void dvrCameraWindow::onMouse(wxMouseEvent& event) {
  event.Skip();
  // The pointer in the picture's area (the panel less the letterbox bars), a
  // point on a bar taken to the picture's nearest edge; (placeX, placeY) the
  // place of the picture under it (0..1, also where a crop cuts the picture),
  // and (u, v) that place in 1/500.
  const dvrPictureFit fit = panel_->pictureFit();
  // At least 1 so the clamps below stay valid with an empty fit.
  const int w = std::max(1, fit.width), h = std::max(1, fit.height);
  const int px = std::clamp(event.GetX() - fit.x, 0, w - 1), py = std::clamp(event.GetY() - fit.y, 0, h - 1);
  const double placeX = std::clamp(fit.pictureX(fit.x + px), 0.0, 1.0);
  const double placeY = std::clamp(fit.pictureY(fit.y + py), 0.0, 1.0);
  // Example: the picture's middle gives place 0.5, 0.5 and u = v = 250; u reaches 500 only at
  // place 1.0.
  const int u = static_cast<int>(placeX * 500), v = static_cast<int>(placeY * 500);
  const dvrPtzControl::Camera dome = ptzCamera();
  // Moving needs a dome, a live window and the "c_ptz" right; an absolute dome uses point moves
  // and rectangles instead of steering.
  const bool mayMove = camera_ && dome.hasDome && !playback_ && hasRight("c_ptz");
  const bool absolute = mayMove && !dome.relative;

  // Mask painting takes both buttons first, so while it is on a right press erases instead of
  // opening the menu.
  if (maskPaint_ && camera_) {
    const bool erase = event.RightDown() || (event.Dragging() && event.RightIsDown());
    const bool paint = event.LeftDown() || (event.Dragging() && event.LeftIsDown());
    if (paint || erase) {
      paintMask(event.GetX(), event.GetY(), paint ? 1 : 0);
      return;
    }
  }

  if (event.LeftDown() || event.LeftDClick()) {
    if (parent_) {
      parent_->selectWindow(this);
      if (event.LeftDClick()) parent_->swapWithFirst(this);
    }
    if (absolute) {
      // Keeps the press point in 1/500; the release decides between a point move and a rectangle.
      rectangleMode_ = true;
      rectangleDragged_ = false;
      rectX_ = u;
      rectY_ = v;
    } else if (mayMove) {
      ptz_.mouseSteer(px, py, w, h, false);
    }
  } else if (event.Dragging() && event.LeftIsDown()) {
    if (absolute && rectangleMode_) {
      rectangleDragged_ = true;
      // The selection is normalised for any drag direction: press at (300, 200), pointer at (100,
      // 250) gives x 100, y 200, width 200, height 50.
      panel_->setZoomSelection(std::min(rectX_, u), std::min(rectY_, v), std::abs(u - rectX_),
                               std::abs(v - rectY_));
    } else if (mayMove) {
      ptz_.mouseSteer(px, py, w, h, true);
    }
  } else if (event.LeftUp()) {
    if (absolute && rectangleMode_) {
      const char* name = camera_->name();
      if (rectangleDragged_) {
        // Sent as corner and size in 1/500, and the drawn selection is cleared afterwards.
        runLines({dvrFormat("dome %s absrect %d %d %d %d", name, std::min(rectX_, u), std::min(rectY_, v),
                         std::abs(u - rectX_), std::abs(v - rectY_))});
        panel_->setZoomSelection(0, 0, 0, 0);
      } else {
        // A click without a drag sends the place scaled by 640 and 480, e.g. place 0.5, 0.25 gives
        // 320 120.
        runLines({dvrFormat("dome %s abspos %d %d", name, static_cast<int>(placeX * 640),
                            static_cast<int>(placeY * 480))});
      }
      rectangleMode_ = false;
    } else {
      // A relative dome stops steering with the lines mouseRelease returns; leaving the window
      // does the same, so a drag out of it doesn't keep the dome moving.
      runLines(ptz_.mouseRelease(dome));
    }
  } else if (event.Leaving()) {
    runLines(ptz_.mouseRelease(dome));
  } else if (event.MiddleDown()) {
    // While the middle button is held the wheel adjusts focus instead of zoom.
    middleHeld_ = true;
    stopProcedure();
  } else if (event.MiddleUp()) {
    middleHeld_ = false;
  } else if (event.GetWheelRotation() != 0 && event.GetWheelDelta() > 0) {
    // Whole notches: rotation 240 with delta 120 gives 2; with Ctrl each notch counts 5.
    const int notches = event.GetWheelRotation() / event.GetWheelDelta();
    wheel(event.ControlDown() ? notches * 5 : notches, middleHeld_ || event.MiddleIsDown(), px, py, w, h);
  } else if (event.RightDown()) {
    // Owned here and deleted after the modal PopupMenu returns; the chosen id reaches menuChoice
    // through the frame's wxEVT_MENU binding.
    std::unique_ptr<wxMenu> menu(makeContextMenu());
    PopupMenu(menu.get());
  }
}

// Paints or clears the 5 x 5 block of cells centred on the pointer's cell, then has the panel keep
// showing the mask.
void dvrCameraWindow::paintMask(int x, int y, int value) {
  const dvrPictureFit fit = panel_->pictureFit();
  if (fit.width <= 0 || fit.height <= 0) return;
  {
    std::lock_guard<std::recursive_mutex> lock(camera_->imageLock());
    dvrImage* image = camera_->image();
    if (!image) return;
    // The cell of the picture under the pointer (beyond the grid on a bar).
    const int column = static_cast<int>(std::floor(fit.pictureX(x) * image->gridColumns()));
    const int row = static_cast<int>(std::floor(fit.pictureY(y) * image->gridRows()));
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx) image->setMaskCell(column + dx, row + dy, value);
  }
  panel_->setAlwaysMask(true);
}

void dvrCameraWindow::wheel(int steps, bool middleHeld, int x, int y, int width, int height) {
  if (!camera_) return;
  const dvrPtzControl::Camera dome = ptzCamera();
  // A dome turns wheel steps into zoom or focus for the dome, provided the window is live and the
  // user has "c_ptz"; only cameras without a dome get digital zoom.
  if (dome.hasDome) {
    if (playback_ || !hasRight("c_ptz")) return;
    if (middleHeld)
      ptz_.addFocus(steps);
    else
      ptz_.addZoom(steps);
    return;
  }
  // Digital zoom: 5 levels per notch; zooming in moves the centre a tenth of
  // the pointer's offset from the picture's centre towards the pointer.
  const int notches = steps;
  // Level 0 plus one notch gives 5; level 98 plus one is clamped to 100.
  const int level = std::clamp(zoomLevel_ + notches * 5, 0, 100);
  if (notches > 0 && width > 0 && height > 0) {
    // With the pointer at x 300 of width 400: 300 * 500 / 400 = 375, less 250 is 125, a tenth is
    // 12, so the centre moves 12 units right; only zooming in moves it.
    zoomCentreX_ += (x * 500 / width - 250) / 10;
    zoomCentreY_ += (y * 500 / height - 250) / 10;
  }
  zoomLevel_ = level;
  // Back at level 0 the centre returns to the middle and the panel's zoom is cleared.
  if (zoomLevel_ == 0) {
    zoomCentreX_ = zoomCentreY_ = 250;
    panel_->resetZoom();
    return;
  }
  // The side of the selection square in 1/500: level 5 gives 476, level 100 gives 20.
  const int side = static_cast<int>(500 - zoomLevel_ * 4.8);
  // Keeps the square inside 0..500: with side 476 the centre is held to 238..262.
  zoomCentreX_ = std::clamp(zoomCentreX_, side / 2, 500 - side + side / 2);
  zoomCentreY_ = std::clamp(zoomCentreY_, side / 2, 500 - side + side / 2);
  panel_->setZoomSelection(zoomCentreX_ - side / 2, zoomCentreY_ - side / 2, side, side);
  panel_->applySelection();
}

void dvrCameraWindow::onChar(wxKeyEvent& event) {
  // Ctrl multiplies each key step by 5, as it does for the wheel.
  const int step = event.ControlDown() ? 5 : 1;
  const bool mayMove = camera_ && !playback_ && hasRight("c_ptz");
  const int key = event.GetKeyCode();
  // Each dome key calls one ptz_ adder through a member pointer, and only when the window may move
  // the dome.
  auto move = [&](void (dvrPtzControl::*add)(int), int amount) {
    if (mayMove) (ptz_.*add)(amount);
  };
  switch (key) {
    case WXK_ESCAPE:
      if (IsFullScreen()) ShowFullScreen(false);
      break;
    case ' ':
    case '5':
      stopProcedure();
      break;
    case '*': case 'D': case 'd': move(&dvrPtzControl::addFocus, step); break;
    case '/': case 'A': case 'a': move(&dvrPtzControl::addFocus, -step); break;
    case '+': case 'W': case 'w': move(&dvrPtzControl::addZoom, step); break;
    case '-': case 'S': case 's': move(&dvrPtzControl::addZoom, -step); break;
    case '2': case WXK_DOWN: move(&dvrPtzControl::addTilt, step); break;
    case '8': case WXK_UP: move(&dvrPtzControl::addTilt, -step); break;
    case '4': case WXK_LEFT: move(&dvrPtzControl::addPan, -step); break;
    case '6': case WXK_RIGHT: move(&dvrPtzControl::addPan, step); break;
    case 'X': case 'x': move(&dvrPtzControl::addIris, step); break;
    case 'Z': case 'z': move(&dvrPtzControl::addIris, -step); break;
    case 'F': case 'f': ShowFullScreen(!IsFullScreen()); break;
    case 'M': case 'm':
      if (camera_) runLines({dvrFormat("dome %s menu", camera_->name())});
      break;
    default:
      // Unhandled keys are skipped so other handlers can take them.
      event.Skip();
  }
}

wxMenu* dvrCameraWindow::makeContextMenu() {
  auto* menu = new wxMenu(GetTitle());
  // Dome entries appear only for cameras with a dome type: presets 1-8 at top level, 9-32 in the
  // dome menu and 33-256 under "More presets...".
  if (camera_ && camera_->settings().getInt("dometype") != 0) {
    dvrCamera& camera = *camera_;
    auto addPresets = [&](wxMenu* to, int from, int last) {
      for (int n = from; n <= last; ++n)
        to->Append(kPresetBase + n, wxString::FromUTF8(presetLabel(camera, n, dvrTrNoop("(unnamed %d)"))));
    };
    addPresets(menu, 1, 8);
    auto* dome = new wxMenu;
    dome->Append(kMouseHelp, tr("Mouse help"));
    dome->Append(kSavePreset, tr("Save dome preset..."));
    auto* other = new wxMenu;
    other->Append(kSetText, tr("Set text..."));
    other->Append(kCameraMenu, tr("Camera menu"));
    other->Append(kCameraOnOff, tr("Camera on/off"));
    dome->AppendSubMenu(other, tr("Other functions"));
    dome->AppendSeparator();
    addPresets(dome, 9, 32);
    auto* more = new wxMenu;
    addPresets(more, 33, 256);
    dome->AppendSubMenu(more, tr("More presets..."));
    menu->AppendSubMenu(dome, tr("Dome control"));
    menu->AppendSeparator();
  }
  menu->Append(kSaveImage, tr("&Save image..."));
  menu->AppendSeparator();
  wxMenuItem* full = menu->AppendCheckItem(
      kFullScreen, wxString::Format(wxString::FromUTF8(dvrTr("%s\tF")), tr("&Fullscreen")),
      tr("Toggle fullscreen mode."));
  full->Check(IsFullScreen());
  menu->Append(kImageControls, tr("&Image controls..."));
  if (camera_ && globalInt("quickcammenu") && hasRight("c_camadjust")) {
    // Offered only with the global "quickcammenu" switch and the "c_camadjust" right; its item ids
    // start at kSettingMenuBase, and settingMenu_ keeps it so menuChoice can route them.
    auto* settings = new dvrSettingMenu(wxString(), &camera_->settings(), kSettingMenuBase);
    settingMenu_ = settings;
    menu->AppendSubMenu(settings, tr("Camera settings..."));
  }
  menu->Append(kPrint, tr("&Print..."));
  // In playback: the viewer's masked search (a picture with motion in the
  // mask stops playback), as its controls' "Masked search" sets it.
  if (auto* viewer = playback_ ? dynamic_cast<dvrViewerWindow*>(parent_) : nullptr)
    menu->AppendCheckItem(kQuickSearch, tr("&Quick search"))->Check(viewer->maskedSearch());
  return menu;
}

void dvrCameraWindow::menuChoice(int id) {
  if (!camera_) return;
  const char* name = camera_->name();
  // Tested before the setting menu and the fixed ids: ids 1025..1280 are presets.
  if (id > kPresetBase && id <= kPresetBase + 256) {
    gotoPreset(id - kPresetBase);
    return;
  }
  if (dvrSettingMenu* settings = settingMenu_.get(); settings && settings->ownsItem(id)) {
    // The right is checked again when the item is chosen, not only when the menu is built.
    if (requireRight(this, "c_camadjust")) settings->choose(id, this);
    return;
  }
  switch (id) {
    case kImageControls:
      openImageControls();
      break;
    case kQuickSearch:
      if (auto* viewer = dynamic_cast<dvrViewerWindow*>(parent_)) viewer->setMaskedSearch(!viewer->maskedSearch());
      break;
    case kMouseHelp:
      wxMessageBox(tr("Mouse buttons and movement:\n\nLeft click - center (approximately) at the click "
                      "location.\nLeft drag - camera follows the mouse.\nRight click - popup menu.\nMouse "
                      "wheel - zoom in and out. Press Ctrl simultaneously to zoom quicker.\nMiddle click - "
                      "stop dome movement and zoom immediately.\n\nPlease close this dialog to continue."),
                   tr("Mouse help"), wxOK, this);
      break;
    case kSavePreset:
      saveDomePreset();
      break;
    case kSetText:
      setDomeText();
      break;
    case kCameraMenu:
      if (requireRight(this, "c_ptz")) runLines({dvrFormat("dome %s menu", name)});
      break;
    case kCameraOnOff:
      if (requireRight(this, "c_ptz")) runLines({dvrFormat("dome %s onoff", name)});
      break;
    case kSaveImage:
      saveImage();
      break;
    case kFullScreen:
      ShowFullScreen(!IsFullScreen());
      break;
    case kPrint: {
      // The print dialog first; the printout copies the picture when printing starts.
      wxPrinter printer;
      // The printout lives on this stack frame for the whole of the modal Print call.
      dvrCameraPrint printout(camera_);
      printer.Print(this, &printout, true);
      break;
    }
    default:
      break;
  }
}

void dvrCameraWindow::gotoPreset(int preset) {
  // Presets 1 to 255 can be called.
  if (!camera_ || preset < 1 || preset > 255 || !requireRight(this, "c_preset")) return;
  runLines({dvrFormat("dome %s preset goto %d", camera_->name(), preset)});
}

void dvrCameraWindow::saveDomePreset() {
  if (!camera_ || !requireRight(this, "c_preset")) return;
  wxArrayString choices;
  // Only presets 1 to 16 are offered for overwriting; choice index 0 is preset 1.
  for (int n = 1; n <= 16; ++n)
    choices.Add(wxString::FromUTF8(presetLabel(*camera_, n, dvrTrNoop("(empty)"))));
  const int index = wxGetSingleChoiceIndex(tr("Please choose the desired preset that will be overwritten."),
                                           tr("Save dome preset"), choices, this);
  // A cancelled choice gives -1.
  if (index < 0) return;
  const int preset = index + 1;
  runLines({dvrFormat("dome %s preset store %d", camera_->name(), preset)});
  const char* old = camera_->settings().getText(dvrFormat("domepresetname%d", preset));
  wxTextEntryDialog name(
      this,
      wxString::Format(wxString::FromUTF8(dvrTr("Preset #%d saved to dome. Please enter a name for this preset.")),
                       preset),
      "Tavel DVR", wxString::FromUTF8(old ? old : ""));
  // Cancel keeps the name the preset had.
  if (name.ShowModal() != wxID_OK) return;
  // The name is stored through a console setting command, so "domepresetnameN" changes like any
  // other setting.
  runLines({dvrFormat("set camera %s domepresetname%d string %s", camera_->name(), preset,
                   name.GetValue().utf8_string().c_str())});
}

void dvrCameraWindow::setDomeText() {
  if (!camera_ || !requireRight(this, "c_ptz")) return;
  wxTextEntryDialog dialog(this,
                           tr("Please enter a line of text to set to the dome.\nTo clear the current text, "
                              "click `OK' without entering anything in the field."),
                           "Tavel DVR");
  dialog.SetToolTip(tr("The maximum length is 40 characters."));
  if (dialog.ShowModal() != wxID_OK) return;
  runLines(dvrDomeTextLines(camera_->name(), dialog.GetValue().ToStdString()));
}

std::vector<std::string> dvrDomeTextLines(const std::string& camera, const std::string& text) {
  // One console line per character, for at most the first 40, each with its position: "Hi" gives
  // "text set 0 H" and "text set 1 i"; an empty text gives one clear line.
  if (text.empty()) return {dvrFormat("dome %s text clear", camera.c_str())};
  std::vector<std::string> lines;
  for (std::size_t n = 0; n < text.size() && n < 40; ++n)
    lines.push_back(dvrFormat("dome %s text set %d %c", camera.c_str(), static_cast<int>(n), text[n]));
  return lines;
}

void dvrCameraWindow::saveImage() {
  if (!camera_ || !requireRight(this, "c_img")) return;
  if (IsFullScreen()) ShowFullScreen(false);
  const std::time_t seconds = static_cast<std::time_t>(camera_->frames().seconds());
  std::tm local{};
  localtime_r(&seconds, &local);
  const char* name = camera_->settings().getText("name");
  // The proposed name is the camera's name followed by the picture's local date and, in brackets,
  // its time as six digits.
  const std::string proposed =
      dvrFormat("%s - %04d-%02d-%02d [%02d%02d%02d]", name ? name : "", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const wxString filter = wxString::Format(
      wxString::FromUTF8("%s (*.jpg)|*.jpg|%s (*.png)|*.png|%s (*.bmp)|*.bmp|%s (*.tif)|*.tif"),
      tr("JPG files"), tr("PNG files"), tr("BMP files"), tr("TIFF files"));
  wxFileDialog dialog(this, tr("Save image as"), wxString::FromUTF8(dvrGetPath(dvrPATH_GALLERY)),
                      wxString::FromUTF8(proposed), filter, wxFD_SAVE);
  if (dialog.ShowModal() != wxID_OK) return;
  // The filter index chooses the type in kExtensions order; the clamp keeps it within the
  // four-entry tables.
  const int index = std::clamp(dialog.GetFilterIndex(), 0, 3);
  writeImage(dialog.GetPath().utf8_string(), static_cast<dvrImageFileType>(index));
}

std::string dvrCameraWindow::writeImage(const std::string& path, dvrImageFileType type) {
  if (!camera_ || !requireRight(this, "c_img")) return {};
  // The parent's export size is used when both its sides are positive; otherwise the copied
  // picture keeps its own size.
  wxSize size = parent_ ? parent_->exportSize() : wxSize();
  dvrPictureCopy copy;
  // A failed copy or save returns an empty string; success returns the file name including any
  // added extension.
  if (!dvrCopyPicture(*camera_, copy)) return {};
  if (size.x <= 0 || size.y <= 0) size = wxSize(copy.width, copy.height);
  wxImage picture(size.x, size.y, false);
  dvrScalePicture(copy, size.x, size.y, picture.GetData());
  const std::string file = dvrImageFileName(path, type);
  if (!picture.SaveFile(wxString::FromUTF8(file), kBitmapTypes[static_cast<int>(type)])) return {};
  return file;
}

void dvrCameraWindow::joystickMove(const dvrJoystickReading& r) {
  // Each axis maps to about -10..10 around the centre of its range: x from 0 to 1000 with x 750
  // gives (750 - 500) * 20 / 1000 = 5.
  const int xRange = r.xMax - r.xMin, yRange = r.yMax - r.yMin;
  if (xRange <= 0 || yRange <= 0) return;
  const int xCentre = (r.xMin + r.xMax) / 2, yCentre = (r.yMin + r.yMax) / 2;
  // Bit 4 flips the tilt direction once per press, on its first reading, not on every reading
  // while held.
  const bool reverse = (r.buttons & 4) != 0;
  if (reverse && !joystickReverseHeld_) joystickDirection_ = -joystickDirection_;
  joystickReverseHeld_ = reverse;
  const int pan = (r.x - xCentre) * 20 / xRange;
  const int tilt = (r.y - yCentre) * 20 / yRange * joystickDirection_;
  ptz_.joystick(pan, tilt);
  // Bits 1 and 2 zoom in and out by one step on every reading while held.
  if (r.buttons & 1) ptz_.addZoom(1);
  if (r.buttons & 2) ptz_.addZoom(-1);
}

void dvrCameraWindow::openImageControls() {
  if (!camera_) return;
  wxBusyCursor busy;
  // The frame is a child of this window and no pointer to it is kept; the panel's set-gone
  // callback destroys it if the camera is deleted first.
  auto* frame = new wxFrame(this, wxID_ANY, wxString::FromUTF8(std::string(camera_->settings().getText("name"))),
                            wxDefaultPosition, wxSize(410, 420),
                            wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER);
  // The run-time image controls (colours, flips, overlays): how this
  // recorder draws the camera, not how the camera records.
  auto* panel = new dvrSettingPanel(frame, &camera_->settings(), true, 2, true, true);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(panel, 1, wxEXPAND);
  frame->SetSizer(sizer);
  // A deleted camera takes its set along: its window closes.
  panel->setOnSetGone([frame] { frame->Destroy(); });
  frame->Show();
}
