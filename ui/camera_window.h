// Camera windows: a small floating frame showing one camera through a camera
// panel, with its title and redraw rate following the camera, PTZ input
// turned into "dome ..." command lines, and a context menu (dome presets,
// save image, full screen).
//
// A window belongs to its camera parent window (the live window or the
// record viewer), which creates it, calls tick() on every window refresh and
// is told when the window goes. It observes its camera and closes when the
// camera is deleted.
//
// Threads: main thread only.
#pragma once

#include <wx/frame.h>
#include <wx/weakref.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/object.h"
#include "ui/ptz_control.h"

class dvrCamera;
class dvrCameraPanel;
class dvrCameraParentWindow;
class wxMenu;
class wxMouseEvent;
class wxKeyEvent;
class dvrSettingMenu;
struct dvrJoystickReading;

// The file types of "Save image", in the order of the dialog's filter.
enum class dvrImageFileType { JPEG = 0, PNG = 1, BMP = 2, TIFF = 3 };

// The name a saved picture is written under: one without "." gets the
// type's extension.
std::string dvrImageFileName(const std::string& name, dvrImageFileType type);

// The dome lines of "Set text": "dome %s text clear" for an empty text, else
// "dome %s text set %d %c" for each of its first 40 characters, from position 0.
std::vector<std::string> dvrDomeTextLines(const std::string& camera, const std::string& text);

class dvrCameraWindow : public wxFrame, public dvrObserver {
 public:
  // A child frame of the parent, registered with it. The panel follows the
  // global "drawmode" (0 OpenGL, 1 GDI); an OpenGL panel that cannot get a
  // context is replaced by a GDI panel. `parent` may be null (a window of
  // its own, registered nowhere); `playback` marks a record viewer window.
  explicit dvrCameraWindow(dvrCameraParentWindow* parent, bool playback = false);
  ~dvrCameraWindow() override;

  // Shows or hides the frame. A window hidden right after it was shown
  // stays hidden: the toolkit's late report that the earlier show reached
  // the screen does not bring it back.
  bool Show(bool show = true) override;

  // Observes the camera (2), prepares the panel and sets the title.
  void attachCamera(dvrCamera* camera);
  dvrCamera* camera() const { return camera_; }
  dvrCameraPanel* panel() const { return panel_; }

  // The update tick of a window refresh: PTZ lines, then the redraw that
  // the camera's signal and new pictures call for.
  void tick();
  // `mayRedraw` false: the PTZ lines and the title only; a new picture
  // stays new for a later tick. Answers whether the panel was redrawn.
  bool tick(std::int64_t nowMs, bool mayRedraw = true);

  // "Save image": asks for a file in the gallery and writes the picture.
  void saveImage();
  // Writes the camera's current picture, at the parent's export size (the
  // picture's own size without a parent), into `path` in the given type; a
  // path whose name has no "." gets the type's extension. Needs c_img.
  // Answers the file written, empty when nothing was.
  std::string writeImage(const std::string& path, dvrImageFileType type);

  // The context menu as the right button shows it (the caller owns it).
  wxMenu* makeContextMenu();
  // A choice of that menu, by its id.
  void menuChoice(int id);

  // The client size a window with the aspect locked takes in a box of the
  // given size: the largest of the picture's shape that fits (4:3 while the
  // picture's size is not known).
  wxSize lockedClientSize(wxSize box) const;

  // The parent is being destroyed: this window no longer reports to it.
  void parentGone() { parent_ = nullptr; }

  // Mask-paint mode (the record viewer's): the left button held sets, the
  // right button clears, the 5 x 5 mask cells around the pointer's cell.
  void setMaskPaint(bool on) { maskPaint_ = on; }

  dvrPtzControl& ptz() { return ptz_; }
  int zoomLevel() const { return zoomLevel_; }

  void update(dvrNotifier* notifier, std::uint32_t codes) override;

  // Mouse and key input of the panel (and of the OpenGL canvas over it).
  void onMouse(wxMouseEvent& event);
  void onChar(wxKeyEvent& event);
  // A joystick reading handed on by the parent while this window is
  // selected: pan and tilt from -10 to 10 by the stick's offset from its
  // centre, the first button zooms in, the second out, pressing the third
  // reverses the tilt direction.
  void joystickMove(const dvrJoystickReading& reading);

 private:
  dvrPtzControl::Camera ptzCamera() const;
  // Executes command lines through the process's console, in order.
  void runLines(const std::vector<std::string>& lines);
  void updateTitle();
  void bindInput();
  // Whether "lockaspect" holds the window to the picture's shape now (not
  // while maximised or in full screen).
  bool aspectLocked() const;
  // The picture's width over its height; 4:3 until its size is known.
  double pictureAspect() const;
  // Has a locked window take the shape of a picture of a new size.
  void followPictureSize();
  void replacePanel();
  void stopProcedure();
  // x, y: the pointer in the picture's area of width x height.
  void wheel(int notches, bool middleHeld, int x, int y, int width, int height);
  void gotoPreset(int preset);
  // Sets (1) or clears (0) the mask cells around a point of the panel, under the image lock.
  void paintMask(int x, int y, int value);
  void saveDomePreset();
  void setDomeText();
  // "&Image controls...": a small frame with the camera's setting panel.
  void openImageControls();

  dvrCamera* camera_ = nullptr;
  dvrCameraPanel* panel_ = nullptr;
  dvrCameraParentWindow* parent_;
  dvrPtzControl ptz_;
  bool playback_;
  int redrawCountdown_ = 0;
  int zoomLevel_ = 0;
  int zoomCentreX_ = 250, zoomCentreY_ = 250;  // in 1/500 of the picture
  // Absolute domes: the rectangle being drawn, in 1/500 of the panel.
  bool rectangleMode_ = false, rectangleDragged_ = false;
  int rectX_ = 0, rectY_ = 0;
  bool middleHeld_ = false;
  bool maskPaint_ = false;
  wxWeakRef<dvrSettingMenu> settingMenu_;  // the last context menu's "Camera settings..."
  bool wantShown_ = false;  // what the last Show asked for
  int joystickDirection_ = 1;
  bool joystickReverseHeld_ = false;
};
