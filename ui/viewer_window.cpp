#include "ui/main_window.h"
#include "ui/viewer_window.h"

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include <algorithm>
#include <cmath>

#include "core/console.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/users.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "playback/camera_viewer.h"
#include "playback/view.h"
#include "storage/file_system.h"
#include "ui/camera_window.h"
#include "ui/viewer_controls.h"
#include "ui/viewer_tools.h"

namespace {

dvrViewerWindow* g_viewer = nullptr;

wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }

int globalInt(const char* key) {
  dvrSettingSet* globals = dvrProcess().globals;
  return globals ? globals->getInt(key) : 0;
}

void execute(const std::string& line) {
  if (dvrConsole* console = dvrProcess().console) console->execute(line);
}

const auto* replayOf(const dvrCameraWindow* window) {
  return window ? dynamic_cast<const dvrCamera_viewer*>(window->camera()) : nullptr;
}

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
  if (viewSource()) return viewSource()();
  if (!dvrFileSystemInstance()) {
    dvrLogMessage("%s", dvrTr("[VIEWER] No recordings: the recording store is not running.").c_str());
    return nullptr;
  }
  return std::make_unique<dvrView_local>();
}

dvrViewerWindow::dvrViewerWindow(std::unique_ptr<dvrView> view)
    : dvrCameraParentWindow(tr("Viewer"), true), view_(std::move(view)) {
  keepStripHeight_ = false;
  const wxString icon = wxString::FromUTF8(dvrGetPath(dvrPATH_ICONS) + "/tavel32.png");
  if (wxFileExists(icon)) SetIcon(wxIcon(icon, wxBITMAP_TYPE_PNG));
  ready_ = false;
  rebuildCameraMenu();
  toolbar()->Realize();
  // Sized to the display: its toolbar across the top, the camera windows
  // float over it below the toolbar, and the controls window takes the
  // bottom of the screen.
  SetSize(wxGetClientDisplayRect());
  Show();
  g_viewer = this;
  lastPosition_ = GetPosition();

  controls_ = new dvrViewerControls(this, view_.get());
  controls_->onCalendar = [this] { openCalendar(); };
  controls_->onTimeSearch = [this] { openTimeSearch(); };
  controls_->onCameraSearch = [this] { openCameraList(); };
  controls_->onMaskedSearch = [this](bool on) { setMaskedSearch(on); };
  const wxRect work = wxGetClientDisplayRect();
  const wxSize controlsSize = controls_->GetSize();
  controls_->SetSize(work.x, work.GetBottom() + 1 - controlsSize.y, work.width, controlsSize.y);
  controls_->Show();

  openInitialLayout();
  Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
    // "scontrollock": the controls window follows the viewer.
    const wxPoint now = GetPosition();
    if (globalInt("scontrollock") && controls_) controls_->Move(controls_->GetPosition() + (now - lastPosition_));
    lastPosition_ = now;
    event.Skip();
  });
  const std::int64_t now = view_->now();
  view_->seek(static_cast<std::int32_t>(now - 120), 0);
  ready_ = true;
}

dvrViewerWindow::~dvrViewerWindow() {
  if (g_viewer == this) g_viewer = nullptr;
  // The windows that show the view's cameras and read the view go before it.
  closeAllWindows();
  for (wxWindow* tool : {static_cast<wxWindow*>(calendar_), static_cast<wxWindow*>(timeSearch_),
                         static_cast<wxWindow*>(cameraList_), static_cast<wxWindow*>(controls_)})
    delete tool;
  view_.reset();
  if (!switching_ && !dvrProcess().quitting) execute("openwindow main");
}

std::vector<dvrCamera*> dvrViewerWindow::viewableCameras() const {
  std::vector<dvrCamera*> out;
  if (!dvrCapture()) return out;
  for (const auto& camera : dvrCapture()->cameras().cameras())
    if (!camera->isRemote() && !camera->isReplay() && hasGroupAccess(camera->name())) out.push_back(camera.get());
  return out;
}

dvrCameraWindow* dvrViewerWindow::openReplayWindow(int device, int input) {
  dvrCamera* replay = view_->replayCamera(device, input);
  if (!replay) return nullptr;
  dvrCameraWindow* window = openCameraWindow(replay);
  window->setMaskPaint(maskedSearch_);
  return window;
}

void dvrViewerWindow::openDefaultWindows() {
  for (dvrCamera* camera : viewableCameras()) openReplayWindow(camera->deviceNumber(), camera->input());
}

void dvrViewerWindow::openInitialLayout() {
  if (loadRememberedLayout("_lastview")) return;
  openDefaultWindows();
  arrangeByStartMode();
}

void dvrViewerWindow::openAllCameras() {
  wxBusyCursor busy;
  closeAllWindows();
  openDefaultWindows();
  arrange(0, 0, 0);
}

std::string dvrViewerWindow::layoutCameraName(const dvrCameraWindow* window) const {
  const dvrCamera_viewer* replay = replayOf(window);
  if (!replay || !dvrCapture()) return {};
  const auto live = dvrCapture()->cameras().shareCameraByDeviceInput(replay->replayDevice(), replay->replayInput());
  return live ? std::string(live->name()) : std::string();
}

dvrCameraWindow* dvrViewerWindow::openLayoutCamera(dvrCamera* camera) {
  if (!camera || camera->isRemote() || !hasGroupAccess(camera->name())) return nullptr;
  return openReplayWindow(camera->deviceNumber(), camera->input());
}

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
  const int at = bar->FindMenu(tr("&Cameras"));
  auto* menu = new wxMenu;
  const std::vector<dvrCamera*> cameras = viewableCameras();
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

void dvrViewerWindow::cameraItemChosen(int index) {
  const std::vector<dvrCamera*> cameras = viewableCameras();
  if (index < 0 || index >= static_cast<int>(cameras.size())) return;
  dvrCamera* camera = cameras[static_cast<std::size_t>(index)];
  for (dvrCameraWindow* window : cameraWindows()) {
    const dvrCamera_viewer* replay = replayOf(window);
    if (replay && replay->replayDevice() == camera->deviceNumber() && replay->replayInput() == camera->input()) {
      window->Iconize(false);
      return;
    }
  }
  openReplayWindow(camera->deviceNumber(), camera->input());
}

void dvrViewerWindow::setMaskedSearch(bool on) {
  maskedSearch_ = on;
  for (dvrCameraWindow* window : cameraWindows()) window->setMaskPaint(on);
  view_->setMaskedSearch(on);
  if (controls_) controls_->setMaskedSearch(on);
}

namespace {

// A tool window stands on the controls window, the first at its right end,
// the next to the left of it.
void placeAboveControls(wxWindow* tool, const wxWindow* controls, int slot) {
  if (!controls) return;
  const wxRect below = controls->GetRect();
  const wxSize size = tool->GetSize();
  tool->Move(std::max(0, below.GetRight() + 1 - size.x * (slot + 1)), std::max(0, below.y - size.y));
}

}  // namespace

void dvrViewerWindow::openCalendar() {
  if (!calendar_) {
    calendar_ = new dvrViewerCalendar(this, view_.get());
    placeAboveControls(calendar_, controls_, 0);
    calendar_->openTimeSearch = [this] { openTimeSearch(); };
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
  if (refreshCount_++ % 10 == 0) {
    const wxString title = dvrWindowTitle(tr("Viewer"));
    if (GetTitle() != title) SetTitle(title);
  }
  if (!ready_ || closing_) return;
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

void dvrViewerWindow::closeProcessing() {
  view_->setSpeed(0);
  saveLayout("_lastview");
  closeAllWindows();
  dvrCameraParentWindow::closeProcessing();
}
