/*
 * Runs the live window of camera windows. The constructor builds the toolbar, shows the window,
 * registers it in g_live and loads the initial layout, keeping ready_ false until then so
 * refreshWindow skips the camera work. Each refresh updates the title, runs the export step and
 * the camera ticks, ends a timed full-screen enlargement and then defers to the parent class.
 * Closing saves the arrangement as "_lastlive", which openInitialLayout reads back next time.
 */
#include "ui/main_window.h"
#include "ui/live_window.h"

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <chrono>
#include <cmath>

#include "core/console.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/users.h"
#include "pipeline/board.h"
#include "pipeline/board_container.h"
#include "pipeline/capture_engine.h"
#include "ui/camera_window.h"
#include "ui/setting_panel.h"

namespace {

dvrLiveWindow* g_live = nullptr;

wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void execute(const std::string& line) {
  if (dvrConsole* console = dvrProcess().console) console->execute(line);
}

}  // namespace

dvrLiveWindow* dvrLiveWindow::instance() { return g_live; }

wxString dvrLiveWindow::titleText() { return dvrWindowTitle(tr("Live image")); }

dvrLiveWindow::dvrLiveWindow() : dvrCameraParentWindow(tr("Live image"), false) {
  const wxString icon = wxString::FromUTF8(dvrGetPath(dvrPATH_ICONS) + "/color16.xpm");
  if (wxFileExists(icon)) SetIcon(wxIcon(icon, wxBITMAP_TYPE_XPM));
  ready_ = false;
  rebuildCameraMenu();
  addDeviceTools();
  toolbar()->Realize();
  // The height is the toolbar's alone: the window starts as a strip the full width of the first
  // display.
  SetSize(wxDisplay(0u).GetGeometry().width, toolbar()->GetSize().y);
  Show();
  g_live = this;
  rebuildCameraMenu();
  openInitialLayout();
  ready_ = true;
}

dvrLiveWindow::~dvrLiveWindow() {
  if (g_live == this) g_live = nullptr;
  // Unless switching_ is set, the console reopens the main window once the live window goes.
  if (!switching_) execute("openwindow main");
}

void dvrLiveWindow::addDeviceTools() {
  if (!dvrCapture()) return;
  const auto boards = dvrCapture()->boards().boards();
  for (std::size_t i = 0; i < boards.size(); ++i) {
    dvrBoard& board = *boards[i];
    if (!dvrHasRuntimeSettings(board.settings())) continue;
    const std::string name(board.settings().getText("name"));
    const wxString tip =
        name.empty()
            ? wxString::Format(tr("Settings for %s%s"), wxString::FromUTF8(board.name()), "")
            : wxString::Format(tr("Settings for %s - %s"), wxString::FromUTF8(board.name()),
                               wxString::FromUTF8(name));
    wxBitmap bitmap;
    const wxString icon = wxString::FromUTF8(std::string(board.settings().getText("icon")));
    if (!icon.empty() && wxFileExists(icon)) {
      wxLogNull quiet;
      bitmap.LoadFile(icon, wxBITMAP_TYPE_ANY);
    }
    if (!bitmap.IsOk())
      bitmap.LoadFile(wxString::FromUTF8(dvrGetPath(dvrPATH_ICONS) + "/kortti16.xpm"), wxBITMAP_TYPE_XPM);
    if (!bitmap.IsOk()) bitmap.Create(24, 24);
    // Tool ids run from dvrID_DEVICE_TOOL by board index, e.g. the third board gets
    // dvrID_DEVICE_TOOL + 2; onDeviceTool turns the id back into that index.
    const int id = dvrID_DEVICE_TOOL + static_cast<int>(i);
    toolbar()->AddTool(id, wxString(), bitmap, tip);
    Bind(wxEVT_TOOL, &dvrLiveWindow::onDeviceTool, this, id);
  }
}

void dvrLiveWindow::onDeviceTool(wxCommandEvent& event) {
  if (!dvrCapture()) return;
  const auto boards = dvrCapture()->boards().boards();
  const std::size_t index = static_cast<std::size_t>(event.GetId() - dvrID_DEVICE_TOOL);
  // The board list is read again at click time, so an index beyond its current size does nothing.
  if (index >= boards.size()) return;
  dvrOpenDeviceSettingsWindow(this, boards[index].get(), this);
}

void dvrLiveWindow::openInitialLayout() {
  if (loadRememberedLayout("_lastlive")) return;
  // Without a remembered layout every camera opens, and followNewCameras_ lets cameras made later
  // join the grid too.
  followNewCameras_ = true;
  execute("openwindow camera *");
  arrangeByStartMode();
}

void dvrLiveWindow::camerasAppeared(const std::vector<dvrCamera*>& added) {
  bool opened = false;
  for (dvrCamera* camera : added) {
    // Replay cameras and cameras already shown are skipped; openPendingLayoutCamera gets the first
    // chance, and only cameras opened by openLayoutCamera cause the regrid below.
    if (camera->isReplay() || showsCamera(camera)) continue;
    if (openPendingLayoutCamera(camera)) continue;
    if (followNewCameras_ && openLayoutCamera(camera)) opened = true;
  }
  // Every camera's window: the grid takes the newcomers in.
  if (opened) arrangeByStartMode();
}

void dvrLiveWindow::refreshWindow() {
  if (dvrProcess().shuttingDown) return;
  const wxString title = titleText();
  if (GetTitle() != title) SetTitle(title);
  // The title updates even before the window is ready or while it closes; the camera work below
  // does not.
  if (!ready_ || closing_) return;
  exportStep();
  tickWindows();
  const auto& windows = cameraWindows();
  // An enlargement ends only once forced_ is off and its seconds have passed, e.g. started at 100
  // with 5 seconds, at the first refresh after 105.
  if (enlarged_ >= 0 && enlarged_ < static_cast<int>(windows.size()) && !forced_ &&
      nowSeconds() > enlargeStart_ + enlargeSeconds_) {
    windows[enlarged_]->ShowFullScreen(false);
    enlarged_ = -1;
  }
  dvrCameraParentWindow::refreshWindow();
  notify(dvrNOTIFY_LIVE_REFRESHED);
}

void dvrLiveWindow::enlargeWindow(int index, bool on, int seconds) {
  const auto& windows = cameraWindows();
  if (index < 0 || index >= static_cast<int>(windows.size()) || !windows[index]) return;
  if (!on) {
    forced_ = false;
    return;
  }
  // Only one window is full screen at a time: the previous one leaves it before the new one
  // enters.
  if (enlarged_ >= 0 && enlarged_ < static_cast<int>(windows.size()))
    windows[enlarged_]->ShowFullScreen(false);
  enlargeStart_ = nowSeconds();
  windows[index]->ShowFullScreen(true);
  enlarged_ = index;
  enlargeSeconds_ = seconds;
  forced_ = true;
}

void dvrLiveWindow::closeProcessing() {
  saveLayout("_lastlive");
  dvrCameraParentWindow::closeProcessing();
}
