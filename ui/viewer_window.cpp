/*
 * Makes the playback view a viewer plays, either from this recorder's recordings, a source set for
 * tests, or a client board's remote view, and lets the user choose between them before a viewer is
 * built. The constructor takes the view, opens the camera windows, the controls window and the
 * initial seek, and registers the viewer in the shared g_viewer pointer and in the console's
 * status. Each refresh closes a remote viewer whose board dropped, then drives export, the camera
 * windows, the controls and the masked-search stop. Teardown always lets the camera and tool
 * windows go before the view they read.
 */
#include "ui/main_window.h"
#include "ui/viewer_window.h"

#include <wx/app.h>
#include <wx/choicdlg.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <algorithm>
#include <ctime>
#include <cmath>

#include "core/console.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/users.h"
#include "net/remote/board_client.h"
#include "net/remote/camera_client.h"
#include "net/remote/view_remote.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "playback/camera_viewer.h"
#include "playback/view.h"
#include "storage/file_system.h"
#include "ui/camera_window.h"
#include "ui/interface.h"
#include "ui/remote_list.h"
#include "ui/viewer_controls.h"
#include "ui/viewer_tools.h"

namespace {

// Set once the constructor has shown the frame and cleared by its destructor; the board's
// remote-view-owner callback finds the open viewer through it.
dvrViewerWindow* g_viewer = nullptr;
constexpr const char* kProduct = "Tavel DVR";

wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }

// Reads 0 when the process has no global settings, so a missing setting reads as off.
int globalInt(const char* key) {
  dvrSettingSet* globals = dvrProcess().globals;
  return globals ? globals->getInt(key) : 0;
}

void execute(const std::string& line) {
  if (dvrConsole* console = dvrProcess().console) console->execute(line);
}

// Null for a null window or for a camera that is not a dvrCamera_viewer, such as a remote view's
// client camera.
const auto* replayOf(const dvrCameraWindow* window) {
  return window ? dynamic_cast<const dvrCamera_viewer*>(window->camera()) : nullptr;
}

// A function-local static, built on first use; it stays empty until setViewSource stores a maker.
std::function<std::unique_ptr<dvrView>()>& viewSource() {
  static std::function<std::unique_ptr<dvrView>()> source;
  return source;
}

}  // namespace

dvrViewerWindow* dvrViewerWindow::instance() { return g_viewer; }

void dvrViewerWindow::setViewSource(std::function<std::unique_ptr<dvrView>()> source) {
  viewSource() = std::move(source);
}

std::unique_ptr<dvrView> dvrViewerWindow::makeLocalView() {
  // A set view source wins even when the recording store is not running.
  if (viewSource()) return viewSource()();
  if (!dvrFileSystemInstance()) {
    dvrLogMessage("%s", dvrTr("[VIEWER] No recordings: the recording store is not running.").c_str());
    return nullptr;
  }
  return std::make_unique<dvrView_local>();
}

bool dvrViewerWindow::localRecordingsAvailable() {
  return static_cast<bool>(viewSource()) || dvrFileSystemInstance() != nullptr;
}

std::unique_ptr<dvrView> dvrViewerWindow::makeRemoteView(dvrBoard_client* board) {
  if (!board) return makeLocalView();
  // A board that is already connected with its camera list skips the wait entirely.
  if (dvrClientBoardExists(board) && !(board->isConnected() && board->cameraListReceived())) {
    // A board connecting already (on its own) is only awaited; the windows
    // take no input meanwhile.
    if (!board->isConnected() && !board->isConnecting()) board->connect();
    // Both live only to the end of this block, so the cursor and input return as soon as the wait
    // ends.
    wxBusyCursor busy;
    wxWindowDisabler disabled;
    // The wait ends early when the camera list arrives or the board has given up (neither
    // connected nor connecting); otherwise it lasts at most kRemoteWait.
    dvrAwaitClientBoard(board, kRemoteWait, [](dvrBoard_client& b) {
      return b.cameraListReceived() || (!b.isConnected() && !b.isConnecting());
    });
  }
  // Checked again because the window events ran during the wait and may have deleted the board; a
  // board that is connected but still lacks its camera list still gets a remote view.
  if (!dvrClientBoardExists(board) || !board->isConnected()) {
    wxMessageBox(tr("Could not open the remote connection - opening local recordings instead."), kProduct,
                 wxOK | wxICON_WARNING);
    return makeLocalView();
  }
  return std::make_unique<dvrView_remote>(*board);
}

std::unique_ptr<dvrView> dvrViewerWindow::makeView(dvrBoard_client* source) {
  return source ? makeRemoteView(source) : makeLocalView();
}

std::optional<dvrBoard_client*> dvrViewerWindow::chooseSource(wxWindow* parent) {
  // An optional holding a null pointer means the local recordings, which the caller must tell
  // apart from nullopt, the cancel.
  const std::optional<dvrBoard_client*> local(nullptr);
  const std::vector<dvrBoard_client*> boards = dvrClientBoards();
  if (boards.empty()) return local;
  std::vector<dvrBoard_client*> sources;
  wxArrayString choices;
  // sources and choices are kept in step, so dialog row i is sources[i]; with local recordings
  // available and two boards, row 0 is null and rows 1 and 2 are the boards.
  if (localRecordingsAvailable()) {
    sources.push_back(nullptr);
    choices.Add(tr("Local recordings"));
  }
  for (dvrBoard_client* board : boards) {
    std::string name = board->settings().copyText("name");
    if (name.empty()) name = board->settings().copyText("host");
    sources.push_back(board);
    choices.Add(wxString::FromUTF8(name));
  }
  wxSingleChoiceDialog dialog(parent, tr("Which recordings do you want to view?"), tr("Select source"), choices);
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  const int chosen = dialog.GetSelection();
  if (chosen < 0 || chosen >= static_cast<int>(sources.size())) return std::nullopt;
  dvrBoard_client* source = sources[static_cast<std::size_t>(chosen)];
  // The dialog ran the window events: the board may have been deleted meanwhile.
  if (source && !dvrClientBoardExists(source)) return std::nullopt;
  return source;
}

dvrViewerWindow::dvrViewerWindow(std::unique_ptr<dvrView> view)
    : dvrCameraParentWindow(tr("Viewer"), true), view_(std::move(view)) {
  // Whether the view is remote is decided once here, from its dynamic type.
  if (auto* remote = dynamic_cast<dvrView_remote*>(view_.get())) {
    remote_ = true;
    remoteBoard_ = &remote->board();
    remoteName_ = remoteBoard_->name();
    // The board deleted under the open viewer: the view goes first, then the viewer.
    dvrBoard_client::setRemoteViewOwner([](dvrView& going) {
      if (!g_viewer || g_viewer->view_.get() != &going) return;
      dvrLogWarning(dvrTr("[VIEWER] The board %s was deleted; the viewer closes.").c_str(),
                    g_viewer->remoteName_.c_str());
      g_viewer->closeLost();
    });
  }
  keepStripHeight_ = false;
  const wxString icon = wxString::FromUTF8(dvrGetPath(dvrPATH_ICONS) + "/tavel32.png");
  if (wxFileExists(icon)) SetIcon(wxIcon(icon, wxBITMAP_TYPE_PNG));
  // Refreshes that arrive while the window is being built return before touching the view or the
  // controls.
  ready_ = false;
  rebuildCameraMenu();
  toolbar()->Realize();
  // Sized to the display: its toolbar across the top, the camera windows
  // float over it below the toolbar, and the controls window takes the
  // bottom of the screen.
  SetSize(wxGetClientDisplayRect());
  Show();
  g_viewer = this;
  // The starting point the move handler measures the viewer's displacement from.
  lastPosition_ = GetPosition();

  controls_ = new dvrViewerControls(this, view_.get());
  controls_->onCalendar = [this] { openCalendar(); };
  controls_->onTimeSearch = [this] { openTimeSearch(); };
  controls_->onCameraSearch = [this] { openCameraList(); };
  controls_->onMaskedSearch = [this](bool on) { setMaskedSearch(on); };
  const wxRect work = wxGetClientDisplayRect();
  const wxSize controlsSize = controls_->GetSize();
  // Full work-area width at its bottom edge: with a work area from y 0 to 1039 and controls 200
  // high, the controls go to y 840.
  controls_->SetSize(work.x, work.GetBottom() + 1 - controlsSize.y, work.width, controlsSize.y);
  controls_->Show();

  openInitialLayout();
  // A move from (0,0) to (10,5) shifts the controls by (10,5) when "scontrollock" is on;
  // lastPosition_ is updated either way, so turning the lock on later causes no jump.
  Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
    // "scontrollock": the controls window follows the viewer.
    const wxPoint now = GetPosition();
    if (globalInt("scontrollock") && controls_) controls_->Move(controls_->GetPosition() + (now - lastPosition_));
    lastPosition_ = now;
    event.Skip();
  });
  const std::int64_t now = view_->now();
  // Playback starts 120 seconds before the view's current time.
  view_->seek(static_cast<std::int32_t>(now - 120), 0);
  ready_ = true;
  // The console's "status" tells what the viewer plays: an administrator at
  // the console (or a test) sees the position and speed without the screen.
  statusToken_ = dvrAddStatusSource([this] { return statusLine(); });
}

// Empty once the view is gone. For a local view at 1000 seconds and 250 ms, speed 1, the position
// part reads "at 1000.250", followed by the local date and time.
std::string dvrViewerWindow::statusLine() const {
  if (!view_) return {};
  const dvrViewPosition at = view_->position();
  const std::time_t seconds = at.seconds;
  std::tm local{};
  localtime_r(&seconds, &local);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  const std::string source =
      remote_ ? dvrFormat(dvrTr("the recordings of %s").c_str(), remoteName_.c_str()) : dvrTr("local recordings");
  return dvrFormat(dvrTr("Viewer: %s at %d.%03d (%s), speed %d\n").c_str(), source.c_str(), at.seconds,
                   static_cast<int>(at.milliseconds), when, static_cast<int>(view_->speed()));
}

// The status source goes first so the console never asks a half-destroyed viewer for its line.
dvrViewerWindow::~dvrViewerWindow() {
  if (statusToken_ >= 0) dvrRemoveStatusSource(statusToken_);
  if (g_viewer == this) g_viewer = nullptr;
  // The windows that show the view's cameras and read the view go before it.
  closeAllWindows();
  // After releaseView these pointers are null, and deleting null does nothing, so a viewer already
  // released is not deleted twice here.
  for (wxWindow* tool : {static_cast<wxWindow*>(calendar_), static_cast<wxWindow*>(timeSearch_),
                         static_cast<wxWindow*>(cameraList_), static_cast<wxWindow*>(controls_)})
    delete tool;
  view_.reset();
  // The main window reopens unless the viewer is being switched or the process is quitting.
  if (!switching_ && !dvrProcess().quitting) execute("openwindow main");
  // Said once the window that follows the viewer is up, over it, and from
  // the event loop (not inside a refresh or a command).
  if (connectionLost_ && !dvrProcess().quitting && wxTheApp) {
    // Deferred to the event loop so the message comes after the main window has opened and parents
    // to it, not to the dying viewer.
    wxTheApp->CallAfter([] {
      dvrInterface* ui = dvrInterface::instance();
      wxWindow* parent = ui ? static_cast<wxWindow*>(ui->mainWindow()) : nullptr;
      wxMessageBox(tr("Connection lost!"), kProduct, wxOK | wxICON_WARNING, parent);
    });
  }
}

std::vector<dvrCamera*> dvrViewerWindow::viewableCameras() const {
  std::vector<dvrCamera*> out;
  // Empty without a capture engine, and for a remote view whose board no longer exists.
  if (!dvrCapture()) return out;
  if (remote_) {
    if (!dvrClientBoardExists(remoteBoard_)) return out;
    for (dvrCamera_client* camera : remoteBoard_->clientCameras())
      if (hasGroupAccess(camera->name())) out.push_back(camera);
    return out;
  }
  for (const auto& camera : dvrCapture()->cameras().cameras())
    if (!camera->isRemote() && !camera->isReplay() && hasGroupAccess(camera->name())) out.push_back(camera.get());
  return out;
}

// For local cameras the key is the live camera's device number and input, which the view's replay
// cameras carry too.
std::pair<int, int> dvrViewerWindow::replayKey(const dvrCamera* camera) const {
  // A remote view's replay camera is the client camera itself, known by the
  // board's ID and its index in the remote camera list.
  if (remote_)
    if (const auto* client = dynamic_cast<const dvrCamera_client*>(camera))
      return {remoteBoard_->boardId(), client->remoteIndex()};
  return {camera->deviceNumber(), camera->input()};
}

// A remote view shows client cameras directly, so pointer identity decides; a local window matches
// when its replay camera's device and input equal the live camera's.
bool dvrViewerWindow::showsCamera(const dvrCameraWindow* window, const dvrCamera* camera) const {
  if (!window) return false;
  if (remote_) return window->camera() == camera;
  const dvrCamera_viewer* replay = replayOf(window);
  return replay && replay->replayDevice() == camera->deviceNumber() && replay->replayInput() == camera->input();
}

// Null when the view is gone or has no replay camera for the pair; a new window takes on the
// current masked-search painting.
dvrCameraWindow* dvrViewerWindow::openReplayWindow(int device, int input) {
  if (!view_) return nullptr;
  dvrCamera* replay = view_->replayCamera(device, input);
  if (!replay) return nullptr;
  dvrCameraWindow* window = openCameraWindow(replay);
  window->setMaskPaint(maskedSearch_);
  return window;
}

void dvrViewerWindow::openDefaultWindows() {
  for (dvrCamera* camera : viewableCameras()) {
    const auto [device, input] = replayKey(camera);
    openReplayWindow(device, input);
  }
}

void dvrViewerWindow::openInitialLayout() {
  // A remote view never loads "_lastview"; a local view falls back to one window per camera when
  // no remembered layout loads.
  if (!remote_ && loadRememberedLayout("_lastview")) return;
  openDefaultWindows();
  arrangeByStartMode();
}

void dvrViewerWindow::openAllCameras() {
  wxBusyCursor busy;
  closeAllWindows();
  openDefaultWindows();
  arrange(0, 0, 0);
}

// Saved layouts name the live camera matching the replay camera's device and input, so they stay
// valid across views; empty when no live camera matches.
std::string dvrViewerWindow::layoutCameraName(const dvrCameraWindow* window) const {
  if (remote_) return window && window->camera() ? std::string(window->camera()->name()) : std::string();
  const dvrCamera_viewer* replay = replayOf(window);
  if (!replay || !dvrCapture()) return {};
  const auto live = dvrCapture()->cameras().shareCameraByDeviceInput(replay->replayDevice(), replay->replayInput());
  return live ? std::string(live->name()) : std::string();
}

dvrCameraWindow* dvrViewerWindow::openLayoutCamera(dvrCamera* camera) {
  if (remote_) {
    // Only the board's client cameras belong to a remote view.
    const std::vector<dvrCamera*> cameras = viewableCameras();
    // A camera outside the board's viewable list, for instance one named in a layout but not on
    // this board, opens nothing.
    if (!camera || std::find(cameras.begin(), cameras.end(), camera) == cameras.end()) return nullptr;
    const auto [device, input] = replayKey(camera);
    return openReplayWindow(device, input);
  }
  if (!camera || camera->isRemote() || !hasGroupAccess(camera->name())) return nullptr;
  return openReplayWindow(camera->deviceNumber(), camera->input());
}

// With the toolbar ending at y 49 and the controls at y 840, the area runs from y 50 with height
// 790, across the whole display; height never goes negative.
wxRect dvrViewerWindow::arrangementArea() const {
  // Between the viewer's toolbar and the controls window.
  const wxRect bar = toolbar() ? toolbar()->GetScreenRect() : wxRect();
  const int top = bar.height > 0 ? bar.GetBottom() + 1 : GetScreenPosition().y;
  int bottom = wxGetClientDisplayRect().GetBottom() + 1;
  if (controls_ && controls_->IsShown()) bottom = std::min(bottom, controls_->GetPosition().y);
  return wxRect(0, top, wxGetClientDisplayRect().width, std::max(0, bottom - top));
}

void dvrViewerWindow::rebuildCameraMenu() {
  wxMenuBar* bar = GetMenuBar();
  if (!bar) {
    bar = new wxMenuBar;
    SetMenuBar(bar);
  }
  // An existing "&Cameras" menu is replaced in place and the old one deleted, so rebuilding never
  // adds a second menu.
  const int at = bar->FindMenu(tr("&Cameras"));
  auto* menu = new wxMenu;
  const std::vector<dvrCamera*> cameras = viewableCameras();
  // At most 256 camera items, each with its ID offset from dvrID_CAMERA_ITEM by its index and a
  // label numbered from 1.
  for (std::size_t i = 0; i < cameras.size() && i < 256; ++i)
    menu->Append(dvrID_CAMERA_ITEM + static_cast<int>(i),
                 wxString::Format("%d - %s", static_cast<int>(i) + 1,
                                  wxString::FromUTF8(std::string(cameras[i]->settings().getText("name")))));
  menu->AppendSeparator();
  menu->Append(dvrID_ALL_CAMERAS, wxString::Format(wxString::FromUTF8(dvrTr("%s\tCtrl-A")), tr("&All cameras")));
  menu->Append(dvrID_CLOSE_NOW, wxString::Format(wxString::FromUTF8(dvrTr("%s\tCtrl-W")), tr("&Close")));
  if (at != wxNOT_FOUND)
    delete bar->Replace(static_cast<size_t>(at), menu, tr("&Cameras"));
  else
    bar->Append(menu, tr("&Cameras"));
  cameraMenu_ = menu;
}

// The index follows viewableCameras' order, the same order the menu was built in; an out-of-range
// index does nothing.
void dvrViewerWindow::cameraItemChosen(int index) {
  const std::vector<dvrCamera*> cameras = viewableCameras();
  if (index < 0 || index >= static_cast<int>(cameras.size())) return;
  dvrCamera* camera = cameras[static_cast<std::size_t>(index)];
  for (dvrCameraWindow* window : cameraWindows()) {
    if (showsCamera(window, camera)) {
      // A camera already shown is restored from an icon rather than opened a second time.
      window->Iconize(false);
      return;
    }
  }
  const auto [device, input] = replayKey(camera);
  openReplayWindow(device, input);
}

// The flag is stored first so windows opened later paint the mask too.
void dvrViewerWindow::setMaskedSearch(bool on) {
  maskedSearch_ = on;
  for (dvrCameraWindow* window : cameraWindows()) window->setMaskPaint(on);
  if (view_) view_->setMaskedSearch(on);
  if (controls_) controls_->setMaskedSearch(on);
}

namespace {

// A tool window stands on the controls window, the first at its right end,
// the next to the left of it.
void placeAboveControls(wxWindow* tool, const wxWindow* controls, int slot) {
  // With the controls' right edge at 1919 and a tool 300 wide, slot 1 goes to x 1320; the tool
  // sits just above the controls, and both coordinates are clamped at 0.
  if (!controls) return;
  const wxRect below = controls->GetRect();
  const wxSize size = tool->GetSize();
  tool->Move(std::max(0, below.GetRight() + 1 - size.x * (slot + 1)), std::max(0, below.y - size.y));
}

}  // namespace

void dvrViewerWindow::openCalendar() {
  // Built on first use only; later calls just show and raise the same window.
  if (!calendar_) {
    calendar_ = new dvrViewerCalendar(this, view_.get());
    placeAboveControls(calendar_, controls_, 0);
    calendar_->openTimeSearch = [this] { openTimeSearch(); };
    // The pointer is cleared when this window is destroyed, so the next call builds a new one
    // rather than using a deleted window.
    calendar_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == calendar_) calendar_ = nullptr;
      e.Skip();
    });
  }
  calendar_->Show();
  calendar_->Raise();
}

void dvrViewerWindow::openTimeSearch() {
  if (!timeSearch_) {
    timeSearch_ = new dvrViewerTimeSearch(this, view_.get());
    placeAboveControls(timeSearch_, controls_, 1);
    timeSearch_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == timeSearch_) timeSearch_ = nullptr;
      e.Skip();
    });
  }
  timeSearch_->Show();
  timeSearch_->Raise();
}

void dvrViewerWindow::openCameraList() {
  if (!cameraList_) {
    cameraList_ = new dvrViewerCameraList(this, view_.get());
    placeAboveControls(cameraList_, controls_, 2);
    cameraList_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == cameraList_) cameraList_ = nullptr;
      e.Skip();
    });
  }
  cameraList_->Show();
  cameraList_->Raise();
}

void dvrViewerWindow::refreshWindow() {
  if (dvrProcess().shuttingDown) return;
  // The title is compared on calls 0, 10, 20 and so on, and set only when it differs; this runs
  // even before the viewer is ready.
  if (refreshCount_++ % 10 == 0) {
    const wxString title = dvrWindowTitle(tr("Viewer"));
    if (GetTitle() != title) SetTitle(title);
  }
  if (!ready_ || closing_) return;
  // A viewer that has just closed returns at once, since its view and controls are gone.
  if (closeOnLostConnection()) return;
  exportStep();
  tickWindows();
  if (controls_) controls_->refresh();
  // Masked search: the first picture with motion in the mask stops playback, once.
  if (maskedSearch_ && view_->takeFound()) {
    if (!foundLatch_) {
      foundLatch_ = true;
      if (controls_) controls_->stop();
      wxBell();
    }
  } else {
    foundLatch_ = false;
  }
  dvrCameraParentWindow::refreshWindow();
}

bool dvrViewerWindow::closeOnLostConnection() {
  if (!remote_) return false;
  // A remote viewer stays open only while its board exists and is connected.
  if (dvrClientBoardExists(remoteBoard_) && remoteBoard_->isConnected()) return false;
  dvrLogWarning(dvrTr("[VIEWER] The connection to %s was lost; the viewer closes.").c_str(), remoteName_.c_str());
  closeLost();
  return true;
}

void dvrViewerWindow::closeLost() {
  // The view and its windows go before Close, so nothing uses the board while the frame waits for
  // deletion; connectionLost_ makes the destructor show "Connection lost!".
  releaseView();
  connectionLost_ = true;
  Close(true);
}

void dvrViewerWindow::releaseView() {
  // A second call does nothing; the tool pointers are nulled so the destructor's deletes act on
  // null.
  if (!view_) return;
  closeAllWindows();
  for (wxWindow* tool : {static_cast<wxWindow*>(calendar_), static_cast<wxWindow*>(timeSearch_),
                         static_cast<wxWindow*>(cameraList_), static_cast<wxWindow*>(controls_)})
    delete tool;
  calendar_ = nullptr;
  timeSearch_ = nullptr;
  cameraList_ = nullptr;
  controls_ = nullptr;
  view_.reset();
  // The frame is on its way out: no refresh works on it any more.
  ready_ = false;
  closing_ = true;
}

bool dvrViewerWindow::Destroy() {
  // A remote view is released now rather than when the toolkit deletes the frame, so it stops
  // referring to its board at once.
  if (remote_) releaseView();
  return dvrCameraParentWindow::Destroy();
}

void dvrViewerWindow::closeProcessing() {
  // Playback is stopped, and the layout saved while its windows are still open, before they are
  // closed.
  if (view_) view_->setSpeed(0);
  // A remote view's windows are not remembered: "_lastview" stays the local one's.
  if (!remote_) saveLayout("_lastview");
  closeAllWindows();
  dvrCameraParentWindow::closeProcessing();
}
