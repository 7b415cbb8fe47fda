// The record viewer: the camera parent window in which recordings are
// played back. Its camera windows show the replay cameras of one playback
// view; a controls window below carries the playback buttons, the zoom, the
// position and the timeline, and opens the calendar, the per-hour time
// search and the camera choice. It restores "_lastview" when it opens and
// saves it when it closes. At most one exists.
//
// The view is any dvrView: the local view of this recorder's recordings, or
// the remote view (view_remote.h) of another recorder's through a client
// board. A remote view's windows show the board's client cameras; it keeps
// no "_lastview" of its own (the remote cameras come and go with the
// connection) and opens one window per camera. The viewer closes, saying
// "Connection lost!", at the first refresh that finds its board disconnected
// or gone. The remote view refers to its board to the end: it goes as soon
// as the viewer is destroyed, not when the toolkit gets round to deleting
// the frame. A board deleted under an open viewer (by a command) lets the
// view go first, from the board's destruction, and the viewer closes.
//
// Threads: main thread only; the view's playback thread only notifies the
// timeline and the tool windows, which defer their work to this thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/camera_parent_window.h"

class dvrBoard_client;
class dvrView;
class dvrViewerControls;
class dvrViewerCalendar;
class dvrViewerTimeSearch;
class dvrViewerCameraList;

class dvrViewerWindow : public dvrCameraParentWindow {
 public:
  // Takes the view; opens shown with the initial layout and the controls,
  // the view seeking to 120 seconds before now. A remote view makes the
  // viewer one of its board's recordings.
  explicit dvrViewerWindow(std::unique_ptr<dvrView> view);
  ~dvrViewerWindow() override;

  // The viewer, or null while none exists.
  static dvrViewerWindow* instance();
  // The local view of this recorder's recordings, or null (with a message
  // logged) while the store of recordings is not running. A view source set
  // with setViewSource makes it instead (tests, other sources).
  static std::unique_ptr<dvrView> makeLocalView();
  static void setViewSource(std::function<std::unique_ptr<dvrView>()> source);
  // Whether makeLocalView can make a view (a view source is set, or the
  // store of recordings runs).
  static bool localRecordingsAvailable();

  // The longest wait for a client board's connection and camera list.
  static constexpr std::chrono::milliseconds kRemoteWait{10000};
  // The remote view of the client board's recordings. A board not connected
  // is connected first and awaited (at most kRemoteWait, the window events
  // running); one that does not connect is reported and the local view made
  // instead. Null when no view can be made.
  static std::unique_ptr<dvrView> makeRemoteView(dvrBoard_client* board);
  // The view of a source: the board's remote view, or the local view for null.
  static std::unique_ptr<dvrView> makeView(dvrBoard_client* source);
  // The source the user wants: with client boards, the "Select source"
  // dialog offers "Local recordings" (when available) and each client board
  // by its name, or its host when the name is empty; without them the local
  // recordings (null). Nullopt when the user cancels.
  static std::optional<dvrBoard_client*> chooseSource(wxWindow* parent);

  dvrView* view() const { return view_.get(); }
  // The client board of a remote view, null for the local view.
  dvrBoard_client* remoteBoard() const { return remoteBoard_; }
  bool isRemote() const { return remote_; }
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

  // A remote view goes here at once, with the windows that use it.
  bool Destroy() override;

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
  // user may see, except remote ones; for a remote view, the board's client
  // cameras the user may see.
  std::vector<dvrCamera*> viewableCameras() const;
  // The (device, input) of a viewable camera in the view.
  std::pair<int, int> replayKey(const dvrCamera* camera) const;
  // Whether the window shows the viewable camera.
  bool showsCamera(const dvrCameraWindow* window, const dvrCamera* camera) const;
  void openDefaultWindows();
  // A remote view whose board is not connected (or has gone): the viewer
  // closes and "Connection lost!" follows. Answers whether it closed.
  bool closeOnLostConnection();
  // The viewer's line of the console's "status": source, position, speed.
  std::string statusLine() const;
  // Lets the view go, closes the viewer and says "Connection lost!".
  void closeLost();
  // The windows that use the view, then the view.
  void releaseView();

  std::unique_ptr<dvrView> view_;
  dvrBoard_client* remoteBoard_ = nullptr;
  std::string remoteName_;  // the board's name, for the messages after it has gone
  int statusToken_ = -1;    // the viewer's line in the console's "status" reply
  bool remote_ = false;
  bool connectionLost_ = false;  // closing for a lost connection: "Connection lost!" follows
  dvrViewerControls* controls_ = nullptr;
  dvrViewerCalendar* calendar_ = nullptr;
  dvrViewerTimeSearch* timeSearch_ = nullptr;
  dvrViewerCameraList* cameraList_ = nullptr;
  bool maskedSearch_ = false;
  bool foundLatch_ = false;
  int refreshCount_ = 0;
  wxPoint lastPosition_;
};
