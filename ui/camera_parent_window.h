// The camera parent window: the thin frame with a toolbar that camera
// windows belong to (the live window and the record viewer derive from it).
// It keeps the ordered list of its camera windows and the selected one,
// arranges them in grids below itself, saves and restores their arrangement
// as layout files, and exports the selected camera's pictures to an MPEG-1
// file while the "Save video file" tool is on. The list does not own the
// windows: they are child frames of the parent and are destroyed with it.
//
// Threads: main thread only, except update(), which camera notifications
// reach on any thread and which only marks the camera menu stale.
#pragma once

#include <wx/frame.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"
#include "ui/layout_file.h"

class dvrCamera;
class dvrCameraWindow;
class dvrVideoExport;
class wxChoice;
class wxToolBar;
class wxMenu;
class wxCommandEvent;

// Toolbar and menu ids of the camera parent windows.
enum : int {
  dvrID_GRID_FIT = 0,
  dvrID_GRID_ONE = 1,
  dvrID_GRID_FOUR = 4,
  dvrID_GRID_SIX = 6,
  dvrID_GRID_EIGHT = 8,
  dvrID_GRID_NINE = 9,
  dvrID_GRID_THIRTEEN = 13,
  dvrID_GRID_SIXTEEN = 16,
  dvrID_SAVE_VIEW = 19,
  dvrID_EXPORT = 27,
  dvrID_LAYOUT_CHOICE = 41,
  dvrID_SWITCH_LIVE = 51,
  dvrID_SWITCH_VIEWER = 52,
  dvrID_SWITCH_SETUP = 53,
  dvrID_SWITCH_GALLERY = 54,
  dvrID_CAMERA_ITEM = 256,  // + the camera's index, up to 512
  dvrID_DEVICE_TOOL = 4096,  // + the device's index (live window)
  dvrID_ALL_CAMERAS = 12288,
  dvrID_CLOSE_NOW = 12289,
};

class dvrCameraParentWindow : public wxFrame, public dvrObserver, public dvrNotifier {
 public:
  // The frame at the top-left corner of the first display with its toolbar
  // and layout choice. `recordViewer` tells the record viewer from the live
  // window (it decides how layouts name cameras and which switch button shows).
  dvrCameraParentWindow(const wxString& title, bool recordViewer);
  ~dvrCameraParentWindow() override;

  // Camera windows report here.
  // A new window is appended and becomes the selected one.
  void registerWindow(dvrCameraWindow* window);
  // Removes the window, keeping the others' order; a selected one leaves nothing selected.
  void unregisterWindow(dvrCameraWindow* window);
  // A left click on the window or the window coming to the front; full
  // screen moves from the previous selection to it, the busy bar too.
  void selectWindow(dvrCameraWindow* window);
  // The double click: the window and the first one exchange their places in
  // the list and their positions and sizes on the screen.
  void swapWithFirst(dvrCameraWindow* window);
  // The next window of the list after the selected one (or the first) is
  // selected, focused and raised.
  void selectNextWindow();

  // The export picture size from "mpgres": 352 x 288, 704 x 576, 352 x 240, 704 x 480.
  wxSize exportSize() const { return exportSize_; }
  int exportFrameRate() const { return exportFrameRate_; }
  bool exporting() const;

  // Opens a camera window for the camera and shows it.
  dvrCameraWindow* openCameraWindow(dvrCamera* camera);
  // Closes the first window whose camera's object name is `name` exactly.
  void closeCameraWindow(std::string_view name);
  // Closes every camera window.
  void closeAllWindows();

  // Places the windows in the arrangement of `type` with `count` (see
  // ui/arrangement.h) from window `start`; the same type and count again
  // shows the next windows. Windows left out are hidden.
  void arrange(int type, int start, int count);
  // The grid of the global "stmode" m: arrange (m, 0, ceil(sqrt(m))), so 6,
  // 8 and 13 give their tables, 1, 4, 9, 16, 25 and 36 square grids.
  void arrangeByStartMode();
  // Saves the arrangement under a name ("<name>.layout" in the layout
  // folder); an empty name asks for a file. Nothing is saved, silently,
  // when the file cannot be written.
  void saveLayout(const std::string& name);
  // Writes the layout file at `path`; answers whether it was written.
  bool writeLayoutFile(const std::string& path);
  // Opens the windows a saved layout names, where it placed them; a file
  // that cannot be read or holds no count of 1 to 256 changes nothing.
  void loadLayout(const std::string& name);
  // The layout choice: every layout file whose name does not begin with "_".
  void refreshLayoutList();
  const wxChoice* layoutChoice() const { return layoutChoice_; }

  // The "Save video file" tool: asks for a file and starts the export of
  // the selected window's camera. False without a selected camera, on cancel
  // or when the file cannot be made.
  bool startExport();
  // The same with the path given (".mpg" appended unless it holds one).
  bool startExportTo(const std::string& path);
  // Converts and compresses the selected camera's current picture into the
  // export file; false without a selected camera or its picture.
  bool writeExportFrame();
  void stopExport();
  // The export step of a window refresh: while an export runs and the
  // selected camera has a picture no window has shown yet, one exported
  // picture; a failed one stops the export.
  void exportStep();

  virtual void rebuildCameraMenu();
  // The window refresh: the camera menu when stale, the joystick.
  virtual void refreshWindow();
  // "&All cameras": every camera's window, fitted to the screen.
  virtual void openAllCameras();
  virtual void openInitialLayout() {}

  const std::vector<dvrCameraWindow*>& cameraWindows() const { return windows_; }
  dvrCameraWindow* selectedWindow() const { return selected_; }
  bool isRecordViewer() const { return recordViewer_; }
  bool isReady() const { return ready_; }
  wxToolBar* toolbar() const { return toolbar_; }

  // Camera notifications 1 and 2: the camera menu is rebuilt at the next refresh.
  void update(dvrNotifier* notifier, std::uint32_t codes) override;

 protected:
  // The camera name a layout line gives the window's camera, empty for none.
  virtual std::string layoutCameraName(const dvrCameraWindow* window) const;
  // Opens the window of a layout line for a camera; null when none opened.
  virtual dvrCameraWindow* openLayoutCamera(dvrCamera* camera);
  // The layout an opening window restores: `lastName` (the window's last
  // arrangement) with "lastmode" when its file exists, else the logged-in
  // user's "deflayout". Answers whether one was loaded.
  bool loadRememberedLayout(const std::string& lastName);
  // The close processing of the frame (not of "&Close"): stops the export;
  // the frame goes.
  virtual void closeProcessing();
  // The screen area the arrangements fill: below this frame down to the
  // bottom of the desktop's work area.
  virtual wxRect arrangementArea() const;
  // A camera item of the "&Cameras" menu, by its index: the window showing
  // that camera is restored, or "openwindow camera" opens one.
  virtual void cameraItemChosen(int index);
  // Observes cameras made since the last look (mask 3); cameras that were
  // not there at the last look go to camerasAppeared.
  void watchCameras();
  // Cameras made since the last refresh (a remote recorder's cameras arrive
  // after the window opened). Nothing here.
  virtual void camerasAppeared(const std::vector<dvrCamera*>& /*added*/) {}
  // Opens the camera's window where the last loaded layout placed it, when
  // the layout named it before the camera existed; answers whether it did.
  bool openPendingLayoutCamera(dvrCamera* camera);
  // Whether a window shows the camera.
  bool showsCamera(const dvrCamera* camera) const;
  // Places a window as a layout line says (none: nothing).
  void placeLayoutWindow(dvrCameraWindow* window, const dvrLayoutLine& line);

  // Lines of the last loaded layout whose camera did not exist then.
  std::vector<dvrLayoutLine> pendingLines_;
  // The windows are every camera's (the default arrangement or "All
  // cameras"), not a layout's: a camera that appears gets one too.
  bool followNewCameras_ = false;
  // The tool's state follows the export's.
  void showExportTool();
  // The update tick of every camera window: PTZ and title for all, redraws
  // within kRedrawBudget, from where the last refresh's budget ran out.
  void tickWindows();
  static constexpr std::chrono::milliseconds kRedrawBudget{10};

  bool keepStripHeight_ = true;  // the frame's outer height stays 86 pixels
  bool ready_ = false;
  bool closing_ = false;
  bool switching_ = false;
  std::atomic<bool> menuStale_{false};
  wxMenu* cameraMenu_ = nullptr;

 private:
  void buildToolbar();
  void onTool(wxCommandEvent& event);
  void onMenu(wxCommandEvent& event);
  void onLayoutChosen(wxCommandEvent& event);
  void onSize(wxSizeEvent& event);
  void onIconize(wxIconizeEvent& event);
  void onClose(wxCloseEvent& event);
  void switchTo(const char* right, const char* command);
  void joystickStep();

  std::vector<dvrCameraWindow*> windows_;
  dvrCameraWindow* selected_ = nullptr;
  bool recordViewer_;
  wxSize exportSize_;
  int exportFrameRate_ = 5;
  std::unique_ptr<dvrVideoExport> export_;
  wxToolBar* toolbar_ = nullptr;
  wxChoice* layoutChoice_ = nullptr;
  struct Arrangement {
    int type = 0, start = 0, count = 0;
  } last_;
  bool resizing_ = false;
  std::vector<dvrCamera*> watched_;
  std::atomic<bool> cameraGone_{false};
  bool joystickButtonHeld_ = false;
  std::size_t nextToDraw_ = 0;  // the window whose redraw goes first at the next refresh
};
