// Camera panels: the picture of one camera with its overlays (status box,
// record lights, motion and mask cells, zoom selection, state message).
//
// The picture keeps its own aspect ratio: the global "aspectmode" letterboxes
// it (bars of the panel's background beside it) or crops it to fill the
// panel (ui/picture_fit.h). The overlays belong to the picture's area, and
// pictureFit() tells the panel's owner where that is, so that pointer input
// maps through the same rectangle the picture was drawn in.
//
// A redraw copies what it shows out of the camera under the camera's image
// lock into the panel's own snapshot (dvrPanelFrame) and draws from that copy
// after the lock is released, so drawing never holds up the capture thread
// longer than one picture copy. The variants draw the snapshot: the GDI panel
// (dvrCameraPanel_GDI, below) through the toolkit's device contexts, the
// OpenGL panel (dvrCameraPanel_GL, camera_panel_gl.h) as a texture.
//
// The panel observes its camera for its destruction (2) and forgets it then.
//
// Threads: main thread only; the camera's picture is read under its image
// lock, its statistics through their atomics.
#pragma once

#include <wx/bitmap.h>
#include <wx/panel.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/object.h"
#include "ui/picture_fit.h"

class dvrCamera;

// Everything one redraw shows, copied from the camera under its image lock.
struct dvrPanelFrame {
  bool hasPicture = false;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3, top row first
  // Colour multipliers 0..255 and intensity (rt_colI / 128, at least 0.2).
  int red = 255, green = 255, blue = 255;
  double intensity = 1.0;
  bool flipH = false, flipV = false;
  // The visible part of the picture, 0..1 of its width and height.
  double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
  // How the picture is fitted into the panel (global "aspectmode").
  dvrAspectMode aspectMode = dvrAspectMode::letterbox;
  // Motion values and mask of the 44 x 36 grid, row by row; empty when not shown.
  std::vector<std::uint8_t> motion;
  std::vector<std::uint8_t> mask;
  int gridColumns = 0, gridRows = 0;
  bool cameraInMotion = false;
  // Record lights: recording because of motion, recording continuously.
  bool recordMotion = false, recordContinuous = false;
  bool showPtz = false;
  int lastPan = 0, lastTilt = 0, lastZoom = 0;
  // The status box text, empty when not shown.
  std::string status;
  // The camera's connection state code (0: none shown).
  int stateCode = 0;
  bool activityBorder = false;
  // A 16 x 16 RGB thumbnail for the window icon; empty when the icon stays.
  std::vector<std::uint8_t> icon;
  // The zoom selection in 1/500 of the picture; width and height 0: none.
  int selX = 0, selY = 0, selW = 0, selH = 0;
};

// The status box text of a camera's statistics.
std::string dvrPanelStatusText(int lastSize, int averageSize, double framesPerSecond, int saved,
                               int captured);

class dvrCameraPanel : public wxPanel, public dvrObserver {
 public:
  explicit dvrCameraPanel(wxWindow* parent);
  ~dvrCameraPanel() override;

  // Observes the camera (2) and prepares for its picture size; null detaches.
  virtual void attachCamera(dvrCamera* camera);
  dvrCamera* camera() const { return camera_; }
  // The window that receives the mouse and keys over the picture.
  virtual wxWindow* inputWindow() { return this; }
  // Whether the panel found it cannot draw (the OpenGL panel whose context
  // could not be made current); its window then puts a GDI panel in its place.
  virtual bool failed() const { return false; }

  // Whether the camera's input has a signal (false: the no-signal picture).
  void setSignal(bool on) { signal_ = on; }
  bool signal() const { return signal_; }
  void setAlwaysMotion(bool on) { alwaysMotion_ = on; }
  void setAlwaysMask(bool on) { alwaysMask_ = on; }
  void setPtzOverlay(bool on) { ptzOverlay_ = on; }
  void setBusyBar(bool on) { busyBar_ = on; }
  bool busyBarShown() const { return busyBar_; }
  void setStatusAlways(bool on) { statusAlways_ = on; }
  void setForceStatus(bool on) { forceStatus_ = on; }
  void setPlaybackMode(bool on) { playback_ = on; }
  void setFrozen(bool on) { frozen_ = on; }
  bool frozen() const { return frozen_; }

  // Zoom selection and window, in 1/500 of the picture.
  void setZoomSelection(int x, int y, int w, int h);
  // The selection becomes the zoom window and is cleared.
  void applySelection();
  void resetZoom();

  // The redraw sequence: snapshot under the image lock, then drawing. Does
  // nothing while frozen.
  void redraw();
  // The snapshot the last redraw drew (for the owner's icon and for tests).
  const dvrPanelFrame& lastFrame() const { return frame_; }

  // The size of the camera's picture as last drawn; 0 x 0 while none was.
  wxSize pictureSize() const { return wxSize(preparedWidth_, preparedHeight_); }
  // Called (on the main thread, from a redraw) when the picture's size
  // becomes known or changes.
  void setOnPictureSize(std::function<void(wxSize)> call) { onPictureSize_ = std::move(call); }
  // Where the picture lies in the panel now and which part of it shows
  // there: the last picture drawn, at the panel's present size, with the
  // zoom and the aspect mode it was drawn with. The whole panel while no
  // picture size is known.
  dvrPictureFit pictureFit() const;
  // How many redraws drew a picture of the camera.
  int picturesDrawn() const { return picturesDrawn_; }

  void update(dvrNotifier* notifier, std::uint32_t codes) override;

 protected:
  // Draws one snapshot; !frame.hasPicture means the no-signal picture.
  virtual void drawFrame(const dvrPanelFrame& frame) = 0;
  // Called when the picture size changed (textures, bitmaps).
  virtual void prepare(int /*width*/, int /*height*/) {}
  // Whether the variant draws the zoom window (the OpenGL panel does).
  virtual bool drawsZoom() const { return false; }
  // The fit of a snapshot's picture into an area of the given size.
  dvrPictureFit fitOf(const dvrPanelFrame& frame, wxSize area) const;

  std::vector<std::uint8_t> raw_;      // the picture copied under the image lock
  std::vector<std::uint8_t> scratch_;  // for conversions in two steps
  int frameCounter_ = 0;

 private:
  // Fills frame_ from the camera; false when there is no picture. Holds the
  // camera's image lock for the copy only.
  bool takeSnapshot();

  dvrCamera* camera_ = nullptr;
  dvrPanelFrame frame_;
  bool signal_ = true;
  bool alwaysMotion_ = false, alwaysMask_ = false, ptzOverlay_ = true, busyBar_ = false;
  bool statusAlways_ = false, forceStatus_ = false, playback_ = false, frozen_ = false;
  int preparedWidth_ = 0, preparedHeight_ = 0;
  int zoomX_ = 0, zoomY_ = 0, zoomW_ = 0, zoomH_ = 0;
  int selX_ = 0, selY_ = 0, selW_ = 0, selH_ = 0;
  int picturesDrawn_ = 0;
  std::function<void(wxSize)> onPictureSize_;
};

// The GDI panel (drawmode 1): the picture scaled to its area in memory and
// blitted by the paint handler, the rest of the panel in its background
// colour; the no-signal picture is the background with "No signal."; motion
// cells (above 2, while the camera reports motion) and masked cells as
// rectangles; the record light a fixed square at the picture's lower right;
// the status box as text at its upper left. Colour, intensity, flips, zoom, PTZ overlay,
// state messages, busy bar and activity border are not drawn.
class dvrCameraPanel_GDI : public dvrCameraPanel {
 public:
  explicit dvrCameraPanel_GDI(wxWindow* parent);

 protected:
  void drawFrame(const dvrPanelFrame& frame) override;

 private:
  wxBitmap canvas_;  // what the paint handler blits, panel-sized
};

// The panel of a draw mode: 1 the GDI panel, anything else the OpenGL panel,
// or the GDI panel when no OpenGL context can be made for it.
dvrCameraPanel* dvrMakeCameraPanel(wxWindow* parent, int drawMode);
