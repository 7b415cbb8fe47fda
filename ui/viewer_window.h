// The record viewer: the camera parent window in which recordings are
// played back. Its camera windows show the replay cameras of one playback
// view; a controls window below carries the playback buttons, the zoom, the
// position and the timeline, and opens the calendar, the per-hour time
// search and the camera choice. It restores "_lastview" when it opens and
// saves it when it closes. At most one exists.
//
// The view is any dvrView: the local view of this recorder's recordings
// today, a remote recorder's view once client boards exist.
//
// Threads: main thread only; the view's playback thread only notifies the
// timeline and the tool windows, which defer their work to this thread.
#pragma once

#include <functional>
#include <memory>

#include "ui/camera_parent_window.h"

class dvrView;
class dvrViewerControls;
class dvrViewerCalendar;
class dvrViewerTimeSearch;
class dvrViewerCameraList;

class dvrViewerWindow : public dvrCameraParentWindow {
 public:
  // Takes the view; opens shown with the initial layout and the controls,
  // the view seeking to 120 seconds before now.
  explicit dvrViewerWindow(std::unique_ptr<dvrView> view);
  ~dvrViewerWindow() override;

  // The viewer, or null while none exists.
  static dvrViewerWindow* instance();
  // The local view of this recorder's recordings, or null (with a message
  // logged) while the store of recordings is not running. A view source set
  // with setViewSource makes it instead (tests, other sources).
  static std::unique_ptr<dvrView> makeLocalView();
  static void setViewSource(std::function<std::unique_ptr<dvrView>()> source);

  dvrView* view() const { return view_.get(); }
  dvrViewerControls* controls() const { return controls_; }

  // Every window refresh: the title every tenth time, the camera windows'
  // ticks and the export step, the controls, the masked-search stop.
  void refreshWindow() override;
  void rebuildCameraMenu() override;
  // Every camera the user may see, fitted to the screen.
  void openAllCameras() override;
  void openInitialLayout() override;

  // Opens a camera window showing the replay camera of (device, input).
  dvrCameraWindow* openReplayWindow(int device, int input);
  // Masked search on or off: the view, every camera window and the controls.
  void setMaskedSearch(bool on);
  bool maskedSearch() const { return maskedSearch_; }

  void openCalendar();
  void openTimeSearch();
  void openCameraList();

 protected:
  void closeProcessing() override;
  // The live camera of the same device and input as the replay camera shown.
  std::string layoutCameraName(const dvrCameraWindow* window) const override;
  dvrCameraWindow* openLayoutCamera(dvrCamera* camera) override;
  // Camera windows go between the toolbar and the controls window.
  wxRect arrangementArea() const override;
  // The camera of the item (the cameras the viewer offers, in order).
  void cameraItemChosen(int index) override;

 private:
  // The live cameras whose recordings the viewer offers: every camera the
  // user may see, except remote ones.
  std::vector<dvrCamera*> viewableCameras() const;
  void openDefaultWindows();

  std::unique_ptr<dvrView> view_;
  dvrViewerControls* controls_ = nullptr;
  dvrViewerCalendar* calendar_ = nullptr;
  dvrViewerTimeSearch* timeSearch_ = nullptr;
  dvrViewerCameraList* cameraList_ = nullptr;
  bool maskedSearch_ = false;
  bool foundLatch_ = false;
  int refreshCount_ = 0;
  wxPoint lastPosition_;
};
