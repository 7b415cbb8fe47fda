// The live window: the strip across the top of the screen whose camera
// windows show the cameras live. It restores the last arrangement when it
// opens and saves it ("_lastlive") when it closes, has a quick-settings
// button per device with run-time settings, and carries out the enlargement
// of one camera window that "EnlargeWindow" asks for. At most one exists.
//
// Threads: main thread only.
#pragma once

#include <cstdint>

#include "ui/camera_parent_window.h"

class dvrLiveWindow : public dvrCameraParentWindow {
 public:
  // Opens shown, with the initial layout, and becomes the live window.
  dvrLiveWindow();
  // Clears the reference; issues "openwindow main" unless a switch button did.
  ~dvrLiveWindow() override;

  // The live window, or null while none exists.
  static dvrLiveWindow* instance();

  // Every window refresh: the title, the export step, the camera windows'
  // ticks, the enlargement's time-out, the camera menu and joystick, and
  // notification 256 to its observers.
  void refreshWindow() override;
  // The last arrangement (with "lastmode"), else the user's default layout,
  // else every camera in the grid of "stmode".
  void openInitialLayout() override;
  // A camera made after the window opened (another recorder's cameras
  // arrive once its connection is up) gets its window: where the loaded
  // layout placed it, or, while the windows are every camera's, in the
  // grid of "stmode". With a layout that leaves it out, none.
  void camerasAppeared(const std::vector<dvrCamera*>& added) override;

  // "EnlargeWindow" (on, for at least `seconds`) and "DeEnlargeWindow" (off:
  // the window leaves full screen once its seconds are over).
  void enlargeWindow(int index, bool on, int seconds);
  int enlargedIndex() const { return enlarged_; }

  // The title: "Live image - <customer> - <user or Not logged in>".
  static wxString titleText();

 protected:
  void closeProcessing() override;

 private:
  void addDeviceTools();
  void onDeviceTool(wxCommandEvent& event);

  int enlarged_ = -1;
  int enlargeSeconds_ = 5;
  std::int64_t enlargeStart_ = 0;
  bool forced_ = false;
};
