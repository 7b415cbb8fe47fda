// The camera parent window: the frame that camera windows belong to (the
// live window and the record viewer derive from it). It keeps the ordered
// list of its camera windows and the selected one, opens and closes them,
// gives them the export size, and runs their update ticks on every window
// refresh. The list does not own the windows: they are child frames of the
// parent and are destroyed with it.
//
// Still to come with the live window: the toolbar, the "&Cameras" menu,
// arrangements, layout files and the video export.
//
// Threads: main thread only.
#pragma once

#include <wx/frame.h>

#include <string_view>
#include <vector>

class dvrCamera;
class dvrCameraWindow;

class dvrCameraParentWindow : public wxFrame {
 public:
  // `recordViewer` tells the record viewer from the live window.
  dvrCameraParentWindow(const wxString& title, bool recordViewer);
  ~dvrCameraParentWindow() override;

  // A new window is appended and becomes the selected one.
  void registerWindow(dvrCameraWindow* window);
  // Removes the window, keeping the others' order; a selected one leaves nothing selected.
  void unregisterWindow(dvrCameraWindow* window);
  // A left click on the window or the window coming to the front; full
  // screen moves from the previous selection to it.
  void selectWindow(dvrCameraWindow* window);
  // The double click: the window and the first one exchange their places in
  // the list and their positions and sizes on the screen.
  void swapWithFirst(dvrCameraWindow* window);

  // The export picture size from "mpgres": 352 x 288, 704 x 576, 352 x 240, 704 x 480.
  wxSize exportSize() const { return exportSize_; }
  bool exporting() const { return false; }

  // Opens a camera window for the camera and shows it.
  dvrCameraWindow* openCameraWindow(dvrCamera* camera);
  // Closes the first window whose camera's object name is `name` exactly.
  void closeCameraWindow(std::string_view name);
  // Closes every camera window.
  void closeAllWindows();

  // The window refresh: the update tick of every camera window.
  virtual void refreshWindow();

  const std::vector<dvrCameraWindow*>& cameraWindows() const { return windows_; }
  dvrCameraWindow* selectedWindow() const { return selected_; }
  bool isRecordViewer() const { return recordViewer_; }

 private:
  std::vector<dvrCameraWindow*> windows_;
  dvrCameraWindow* selected_ = nullptr;
  bool recordViewer_;
  wxSize exportSize_;
};
