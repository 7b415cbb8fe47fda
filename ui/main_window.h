// The small main window: five big buttons (live view, recordings, settings,
// gallery, remote connections), the Recorder and Help menus, a status bar,
// and the 20 ms refresh timer that is the heartbeat of the engine.
//
// The status bar shows the motion status: the window observes every camera
// for its recording-state notifications (32) and names the camera whose
// report came last, "Motion detected on: %s", or shows nothing when that
// report was the end of a motion.
//
// Threads: main thread only, except update(): camera notifications arrive on
// the capture threads, which only leave their report here; the next window
// refresh takes it on the main thread.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/object.h"

class wxBitmapButton;
class wxMenuItem;
class dvrBackgroundWindow;

// The title of the recorder's windows: `head` + " - " + the recorder's name
// (the global "customer") + " - " + the logged-in user's name, or the
// translated "Not logged in".
wxString dvrWindowTitle(const wxString& head);

class dvrMainWindow : public wxFrame, public dvrObserver {
 public:
  static constexpr int kPeriodMs = 20;

  dvrMainWindow();
  ~dvrMainWindow() override;

  // One tick of the refresh timer: title, remote button, "refresh", and the
  // window refresh when the previous tick lies less than 40 ms back.
  void tick();
  // Whether the window refresh of a tick whose previous tick lies elapsedMs back runs.
  static bool refreshesWindows(std::int64_t elapsedMs) { return elapsedMs < 2 * kPeriodMs; }

  // The title "Tavel DVR - <customer> - <user name or Not logged in>".
  static wxString titleText();
  // Quit procedure: needs c_quit, then follows savemode.
  void quitProcedure();
  // Updates the log-out menu item after a log-in or log-out.
  void loginChanged();
  // Takes the latest motion report into the status message, then copies the
  // status message into the status bar when it differs.
  void refreshStatus();
  void setStatusMessage(const wxString& text) { status_ = text; }
  const wxString& statusMessage() const { return status_; }
  // Observes the cameras not yet observed (mask 32); at construction and on
  // every tick. A camera first found on a tick that is recording on motion
  // already counts as a motion report.
  void watchCameras(bool atConstruction = false);
  void showAbout();

  wxBitmapButton* button(int index) const { return index >= 0 && index < 6 ? buttons_[index] : nullptr; }
  dvrBackgroundWindow* background() const { return background_; }
  wxMenuItem* logoutItem() const { return logout_; }

  // Any thread: a camera's recording state changed (32), or a camera is going (2).
  void update(dvrNotifier* notifier, std::uint32_t codes) override;

 private:
  // The last recording-state report of a camera, not yet shown.
  struct MotionReport {
    bool pending = false;
    bool motion = false;
    const dvrNotifier* camera = nullptr;  // null once that camera is gone
  };

  void buttonClicked(int index);
  void onClose(wxCloseEvent& event);
  void takeMotionReport();

  wxString status_;
  std::vector<const dvrNotifier*> watched_;  // the cameras observed, in list order
  std::atomic<bool> cameraGone_{false};      // set by update(2): watched_ is stale
  std::mutex reportLock_;
  MotionReport report_;  // guarded by reportLock_
  wxTimer timer_;
  std::chrono::steady_clock::time_point lastTick_;
  wxBitmapButton* buttons_[6] = {};
  wxMenuItem* logout_ = nullptr;
  dvrBackgroundWindow* background_ = nullptr;
};

// The full-screen window behind the program's windows that covers the desktop.
class dvrBackgroundWindow : public wxFrame {
 public:
  dvrBackgroundWindow();
  ~dvrBackgroundWindow() override;
};
