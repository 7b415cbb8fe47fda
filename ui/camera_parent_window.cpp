/*
 * A strip-shaped top-level frame with a toolbar and a camera menu that owns the list of camera
 * windows for the live view or the record viewer. Windows join through registerWindow and leave
 * through unregisterWindow; arrange lays the listed windows out in grid cells below the strip and
 * hides the rest, while layout files save and restore their places and sizes, with lines for
 * cameras not yet present held in pendingLines_. The export writes the selected window's camera
 * into an MPEG file, one frame per new picture, via exportStep. Camera notifications only set
 * flags; refreshWindow picks them up to reattach, rebuild the menu and read the joystick, and
 * tickWindows lets each window redraw within a shared time budget.
 */
#include "ui/camera_parent_window.h"

#include <wx/choice.h>
#include <wx/dir.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/console.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/users.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "ui/arrangement.h"
#include "ui/camera_panel.h"
#include "ui/camera_window.h"
#include "ui/joystick.h"
#include "ui/layout_file.h"
#include "ui/video_export.h"
#include "ui/help_frame.h"

namespace {

// Translates a message id and makes it a wxString from UTF-8.
wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }

// 0 when there are no global settings, so callers see a missing setting and missing settings
// alike.
int globalInt(const char* key) {
  dvrSettingSet* globals = dvrProcess().globals;
  return globals ? globals->getInt(key) : 0;
}

// mpgres values 1 to 3 pick a size; 0 and any other value give 352 x 288.
wxSize exportSizeOf(int mpgres) {
  switch (mpgres) {
    case 1: return {704, 576};
    case 2: return {352, 240};
    case 3: return {704, 480};
    default: return {352, 288};
  }
}

// A toolbar picture: an XPM of the icons folder or a PNG of the buttons
// folder; a missing file gives an empty picture of the same size, so that
// the tool still works.
wxBitmap toolBitmap(int folder, const std::string& file, wxBitmapType type) {
  wxBitmap bitmap;
  const std::string path = dvrGetPath(folder) + file;
  if (wxFileExists(wxString::FromUTF8(path))) bitmap.LoadFile(wxString::FromUTF8(path), type);
  // The empty 24 x 24 bitmap keeps the tool present when its picture cannot be loaded.
  if (!bitmap.IsOk()) bitmap.Create(24, 24);
  return bitmap;
}

void execute(const std::string& line) {
  // Commands go through the console; without one they do nothing.
  if (dvrConsole* console = dvrProcess().console) console->execute(line);
}

// Empty for no window or a window without a camera; callers take empty as not named.
std::string objectNameOf(const dvrCameraWindow* window) {
  return window && window->camera() ? std::string(window->camera()->name()) : std::string();
}

}  // namespace

dvrCameraParentWindow::dvrCameraParentWindow(const wxString& title, bool recordViewer)
    : wxFrame(nullptr, wxID_ANY, title), recordViewer_(recordViewer) {
  const int rate = globalInt("mpgframerate");
  // A frame rate that is unset, zero or negative becomes 5.
  exportFrameRate_ = rate > 0 ? rate : 5;
  exportSize_ = exportSizeOf(globalInt("mpgres"));
  // The exporter is made once for the frame's lifetime; only start and stop switch it on and off.
  export_ = std::make_unique<dvrVideoExport>(exportSize_, exportFrameRate_);

  buildToolbar();
  dvrBindHelpRequest(this, recordViewer ? "viewerwindow" : "livewindow");
  // The export tool starts released, since nothing is being exported.
  toolbar_->ToggleTool(dvrID_EXPORT, false);
  toolbar_->Realize();
  refreshLayoutList();

  Move(wxDisplay(0u).GetGeometry().GetTopLeft());
  // Attaches to the cameras present now; the menu follows at the next refreshWindow.
  watchCameras();

  Bind(wxEVT_MENU, &dvrCameraParentWindow::onMenu, this);
  Bind(wxEVT_CHOICE, &dvrCameraParentWindow::onLayoutChosen, this, dvrID_LAYOUT_CHOICE);
  Bind(wxEVT_SIZE, &dvrCameraParentWindow::onSize, this);
  Bind(wxEVT_ICONIZE, &dvrCameraParentWindow::onIconize, this);
  Bind(wxEVT_CLOSE_WINDOW, &dvrCameraParentWindow::onClose, this);
}

dvrCameraParentWindow::~dvrCameraParentWindow() {
  // "&Close" destroys the window without its close processing: the export
  // file is closed here then.
  export_.reset();
  // The camera windows are destroyed with this frame, after this body: they
  // must not come back to a list that is gone.
  for (dvrCameraWindow* window : windows_) window->parentGone();
  // Nothing may be reached through the list after this point.
  windows_.clear();
}

void dvrCameraParentWindow::buildToolbar() {
  toolbar_ = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT);
  struct Grid {
    int id;
    const char* tip;
  };
  // Each grid tool's icon is the file named after its id, as in /<id>.xpm in the icons folder.
  static constexpr Grid kGrids[] = {
      {dvrID_GRID_ONE, dvrTrNoop("One")},         {dvrID_GRID_FOUR, dvrTrNoop("Four")},
      {dvrID_GRID_SIX, dvrTrNoop("Six")},         {dvrID_GRID_EIGHT, dvrTrNoop("Eight")},
      {dvrID_GRID_NINE, dvrTrNoop("Nine")},       {dvrID_GRID_THIRTEEN, dvrTrNoop("Thirteen")},
      {dvrID_GRID_SIXTEEN, dvrTrNoop("Sixteen")}, {dvrID_GRID_FIT, dvrTrNoop("Fit to view")},
  };
  for (const Grid& grid : kGrids)
    toolbar_->AddTool(grid.id, wxString(), toolBitmap(dvrPATH_ICONS, dvrFormat("/%d.xpm", grid.id),
                                                      wxBITMAP_TYPE_XPM),
                      tr(grid.tip));
  toolbar_->AddSeparator();
  toolbar_->AddSeparator();
  layoutChoice_ = new wxChoice(toolbar_, dvrID_LAYOUT_CHOICE, wxDefaultPosition, wxSize(160, -1));
  layoutChoice_->SetToolTip(tr("Select view."));
  toolbar_->AddControl(layoutChoice_);
  toolbar_->AddTool(dvrID_SAVE_VIEW, wxString(),
                    toolBitmap(dvrPATH_ICONS, "/layout save_3.xpm", wxBITMAP_TYPE_XPM),
                    tr("Save view"));
  toolbar_->AddSeparator();
  toolbar_->AddCheckTool(dvrID_EXPORT, wxString(),
                         toolBitmap(dvrPATH_ICONS, "/korppu_filmi.xpm", wxBITMAP_TYPE_XPM),
                         wxNullBitmap, tr("Save video file"));
  toolbar_->AddSeparator();
  auto button = [this](int id, const char* file, const char* tip) {
    toolbar_->AddTool(id, wxString(), toolBitmap(dvrPATH_BUTTONS, file, wxBITMAP_TYPE_PNG), tr(tip));
  };
  // Only the view not shown now is offered.
  if (recordViewer_)
    button(dvrID_SWITCH_LIVE, "/live_icon_small.png", dvrTrNoop("Switch to live view"));
  else
    button(dvrID_SWITCH_VIEWER, "/view_icon_small.png", dvrTrNoop("Switch to record viewer"));
  button(dvrID_SWITCH_SETUP, "/tools_icon_small.png", dvrTrNoop("Switch to settings"));
  button(dvrID_SWITCH_GALLERY, "/photo_icon_small.png", dvrTrNoop("Open gallery"));
  toolbar_->AddSeparator();
}

// --- the list of camera windows ---------------------------------------------

void dvrCameraParentWindow::registerWindow(dvrCameraWindow* window) {
  // The newest window becomes the selected one.
  windows_.push_back(window);
  selected_ = window;
}

void dvrCameraParentWindow::unregisterWindow(dvrCameraWindow* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  // A window that leaves cannot stay selected.
  if (selected_ == window) selected_ = nullptr;
}

void dvrCameraParentWindow::selectWindow(dvrCameraWindow* window) {
  dvrCameraWindow* previous = selected_;
  // The busy bar follows the selection: it is taken off the old window and shown on the new one
  // only while exporting.
  if (previous) previous->panel()->setBusyBar(false);
  selected_ = window;
  // Full screen passes to the new window, so only one window holds it.
  if (previous && previous != window && previous->IsFullScreen()) {
    previous->ShowFullScreen(false);
    window->ShowFullScreen(true);
  }
  window->panel()->setBusyBar(exporting());
}

void dvrCameraParentWindow::selectNextWindow() {
  if (windows_.empty()) return;
  auto it = std::find(windows_.begin(), windows_.end(), selected_);
  dvrCameraWindow* next =
      it == windows_.end() || std::next(it) == windows_.end() ? windows_.front() : *std::next(it);
  selectWindow(next);
  next->SetFocus();
  next->Raise();
}

void dvrCameraParentWindow::swapWithFirst(dvrCameraWindow* window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  // The first window or one not in the list is left alone.
  if (it == windows_.end() || it == windows_.begin()) return;
  dvrCameraWindow* first = windows_.front();
  const wxRect firstRect = first->GetRect();
  first->SetSize(window->GetRect());
  window->SetSize(firstRect);
  // Swapping the list places as well keeps the window in the first cell at the next arrange.
  std::iter_swap(windows_.begin(), it);
}

dvrCameraWindow* dvrCameraParentWindow::openCameraWindow(dvrCamera* camera) {
  auto* window = new dvrCameraWindow(this, recordViewer_);
  window->attachCamera(camera);
  window->Show();
  return window;
}

// Only the first window of that camera is closed; the return is needed because unregisterWindow
// has just edited the list being walked.
void dvrCameraParentWindow::closeCameraWindow(std::string_view name) {
  for (dvrCameraWindow* window : windows_) {
    if (!window->camera() || name != window->camera()->name()) continue;
    window->attachCamera(nullptr);
    unregisterWindow(window);
    window->Destroy();
    return;
  }
}

void dvrCameraParentWindow::closeAllWindows() {
  ready_ = false;
  closing_ = true;
  // A copy is walked because unregisterWindow edits windows_ on each turn.
  const std::vector<dvrCameraWindow*> windows = windows_;
  for (dvrCameraWindow* window : windows) {
    window->attachCamera(nullptr);
    unregisterWindow(window);
    // Told before destroying, so the window does not call back into this frame.
    window->parentGone();
    window->Destroy();
  }
  windows_.clear();
  closing_ = false;
  ready_ = true;
}

// --- arrangements ------------------------------------------------------------

void dvrCameraParentWindow::arrange(int type, int start, int count) {
  const int n = static_cast<int>(windows_.size());
  if (type == last_.type && count == last_.count) {
    start = last_.start + dvrArrangementAdvance(type, count);
    if (start >= n) start = 0;
  }
  // Remembered even with no windows, so the paging sequence continues when windows come.
  last_ = {type, start, count};
  if (n == 0) return;

  // The frame borders, measured on the first window.
  dvrCameraWindow* first = windows_.front();
  const wxPoint frame = first->GetScreenPosition();
  const wxPoint client = first->ClientToScreen(wxPoint(0, 0));
  // Client offset from the frame's outer corner gives the title-and-border height (top) and the
  // side border (left), never negative.
  const int top = std::max(0, client.y - frame.y), left = std::max(0, client.x - frame.x);
  dvrArrangementScreen screen;
  screen.verticalBorder = top + left;
  screen.horizontalBorder = 2 * left;
  const wxRect area = arrangementArea();
  // Windows are placed from the arrangement area's top down.
  const int bottom = area.y;
  screen.displayWidth = area.width;
  screen.availableHeight = area.height + screen.verticalBorder;
  screen.aspect = dvrCellAspect(globalInt("videostandard"));

  const dvrArrangementTable table = dvrArrangementFor(type, count, n, screen);
  const std::vector<dvrWindowPlacement> placements =
      dvrPlaceWindows(table, screen, n, start, bottom);
  // With no placements nothing moves or hides.
  if (placements.empty()) return;  // cells too small: the windows stay where they are
  std::vector<bool> placed(n, false);
  for (const dvrWindowPlacement& p : placements) {
    dvrCameraWindow* window = windows_[p.window];
    if (window->IsMaximized()) window->Maximize(false);
    if (!window->IsShown()) window->Show();
    // A window held to its picture's shape takes that shape within its cell,
    // centred there, so that it does not reach into the next cell.
    wxSize client(p.clientWidth, p.clientHeight);
    wxPoint position(p.x, p.y);
    // Example: a 400 x 300 cell locked to 400 x 225 is moved down by (300 - 225) / 2 = 37 pixels.
    if (globalInt("lockaspect")) {
      client = window->lockedClientSize(client);
      position += wxSize((p.clientWidth - client.x) / 2, (p.clientHeight - client.y) / 2);
    }
    window->SetClientSize(client);
    window->Move(position);
    window->Raise();
    placed[p.window] = true;
  }
  // Every window that got no cell is hidden, and un-maximised first.
  for (int i = 0; i < n; ++i) {
    if (placed[i]) continue;
    if (windows_[i]->IsMaximized()) windows_[i]->Maximize(false);
    windows_[i]->Hide();
  }
}

void dvrCameraParentWindow::arrangeByStartMode() {
  const int mode = std::max(globalInt("stmode"), 0);
  // The cell count is the rounded-up square root of the mode: 9 gives 3, 13 gives 4 and 0 gives 0.
  arrange(mode, 0, static_cast<int>(std::ceil(std::sqrt(mode))));
}

wxRect dvrCameraParentWindow::arrangementArea() const {
  const wxRect work = wxGetClientDisplayRect();
  const int top = GetPosition().y + GetSize().y;
  // From the frame's bottom edge to the bottom of the work area, never negative: a 1040-row work
  // area under an 86-row strip at the top leaves 954 rows.
  return wxRect(work.x, top, work.width, std::max(0, work.GetBottom() + 1 - top));
}

// --- layouts -----------------------------------------------------------------

std::string dvrCameraParentWindow::layoutCameraName(const dvrCameraWindow* window) const {
  return objectNameOf(window);
}

dvrCameraWindow* dvrCameraParentWindow::openLayoutCamera(dvrCamera* camera) {
  const std::size_t before = windows_.size();
  execute(dvrFormat("openwindow camera %s", std::string(camera->name()).c_str()));
  // The console command registers the new window at the list's end; no growth means no window was
  // opened.
  return windows_.size() > before ? windows_.back() : nullptr;
}

bool dvrCameraParentWindow::writeLayoutFile(const std::string& path) {
  dvrLayout layout;
  // Counts every window, also the nameless ones left out of the lines below.
  layout.count = static_cast<int>(windows_.size());
  for (dvrCameraWindow* window : windows_) {
    const std::string name = layoutCameraName(window);
    if (name.empty()) continue;
    const wxPoint position = window->GetPosition();
    const wxSize size = window->GetSize();
    const int state = !window->IsShown()        ? dvrLAYOUT_HIDDEN
                      : window->IsMaximized() ? dvrLAYOUT_MAXIMISED
                                              : dvrLAYOUT_SHOWN;
    layout.lines.push_back({name, position.x, position.y, size.x, size.y, state});
  }
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  const bool written = dvrWriteLayout(file, layout);
  // False when the file cannot be opened, written or closed.
  return std::fclose(file) == 0 && written;
}

void dvrCameraParentWindow::saveLayout(const std::string& name) {
  const std::string folder = dvrGetPath(dvrPATH_LAYOUTS);
  std::string path;
  if (!name.empty()) {
    // A name given is turned into a file name in the layouts folder; an empty name asks for one in
    // a save dialog.
    path = folder + "/" + dvrLayoutFileName(name);
  } else {
    wxFileDialog dialog(this, tr("File"), wxString::FromUTF8(folder), wxString(), "*.layout",
                        wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK) return;
    path = (dialog.GetDirectory() + "/" + dialog.GetFilename()).utf8_string();
  }
  writeLayoutFile(path);
  // The new file shows in the layout choice at once.
  refreshLayoutList();
}

void dvrCameraParentWindow::loadLayout(const std::string& name) {
  if (name.empty()) return;
  const std::string path = dvrGetPath(dvrPATH_LAYOUTS) + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "r");
  // The name is tried as given and then with the .layout ending.
  if (!file) file = std::fopen((path + ".layout").c_str(), "r");
  if (!file) return;
  const std::optional<dvrLayout> layout = dvrReadLayout(file);
  std::fclose(file);
  if (!layout) return;

  // A loaded layout replaces all windows, and stops new cameras opening by themselves.
  closeAllWindows();
  followNewCameras_ = false;
  pendingLines_.clear();
  for (const dvrLayoutLine& line : layout->lines) {
    if (!dvrCapture()) break;
    bool found = false;
    for (const auto& camera : dvrCapture()->cameras().cameras()) {
      if (camera->name() != line.name) continue;
      found = true;
      // Every camera carrying the line's name gets a window placed by that line.
      placeLayoutWindow(openLayoutCamera(camera.get()), line);
    }
    // A camera that comes later (another recorder's) takes its place then.
    if (!found) pendingLines_.push_back(line);
  }
}

void dvrCameraParentWindow::placeLayoutWindow(dvrCameraWindow* window, const dvrLayoutLine& line) {
  if (!window) return;
  window->Move(line.x, line.y);
  const wxSize least = window->GetMinSize();
  // The saved size is never used below the window's minimum size.
  window->SetSize(std::max(line.width, least.x), std::max(line.height, least.y));
  if (line.state == dvrLAYOUT_HIDDEN) window->Hide();
  if (line.state == dvrLAYOUT_MAXIMISED) window->Maximize(true);
}

bool dvrCameraParentWindow::openPendingLayoutCamera(dvrCamera* camera) {
  const auto line = std::find_if(pendingLines_.begin(), pendingLines_.end(),
                                 [&](const dvrLayoutLine& l) { return l.name == camera->name(); });
  if (line == pendingLines_.end()) return false;
  const dvrLayoutLine taken = *line;
  // The line is removed so each line places only one window.
  pendingLines_.erase(line);
  placeLayoutWindow(openLayoutCamera(camera), taken);
  return true;
}

bool dvrCameraParentWindow::showsCamera(const dvrCamera* camera) const {
  return std::any_of(windows_.begin(), windows_.end(),
                     [&](const dvrCameraWindow* window) { return window->camera() == camera; });
}

bool dvrCameraParentWindow::loadRememberedLayout(const std::string& lastName) {
  const std::string last = dvrGetPath(dvrPATH_LAYOUTS) + "/" + dvrLayoutFileName(lastName);
  // With lastmode on and a remembered layout file, that layout wins over the user's default.
  if (globalInt("lastmode") && wxFileExists(wxString::FromUTF8(last))) {
    loadLayout(lastName);
    return true;
  }
  dvrUserList* users = dvrUsers();
  // False when there is no user or no default layout, leaving the windows to the caller.
  if (!users || !users->current()) return false;
  const std::string layout(users->current()->settings().getText("deflayout"));
  if (layout.empty()) return false;
  loadLayout(layout);
  return true;
}

void dvrCameraParentWindow::refreshLayoutList() {
  layoutChoice_->Clear();
  const wxString folder = wxString::FromUTF8(dvrGetPath(dvrPATH_LAYOUTS));
  wxDir dir(folder);
  if (!wxDir::Exists(folder) || !dir.IsOpened()) return;
  wxString file;
  for (bool more = dir.GetFirst(&file, wxString(), wxDIR_FILES | wxDIR_HIDDEN); more;
       more = dir.GetNext(&file))
    if (!file.StartsWith("_")) layoutChoice_->Append(file);
}

void dvrCameraParentWindow::onLayoutChosen(wxCommandEvent& event) {
  const wxString name = event.GetString();
  if (!name.empty()) loadLayout(name.utf8_string());
}

// --- export ------------------------------------------------------------------

bool dvrCameraParentWindow::exporting() const { return export_ && export_->running(); }

bool dvrCameraParentWindow::startExport() {
  if (!selected_ || !selected_->camera()) return false;
  wxFileDialog dialog(this, tr("Save video file"),
                      wxString::FromUTF8(dvrGetPath(dvrPATH_GALLERY)), wxString(),
                      wxString::Format("%s (*.mpg)|*.mpg", tr("MPEG files")),
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  // A cancelled dialog or an empty path starts nothing.
  if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return false;
  return startExportTo(dialog.GetPath().utf8_string());
}

bool dvrCameraParentWindow::startExportTo(const std::string& path) {
  if (!selected_ || !selected_->camera() || path.empty()) return false;
  if (!export_->start(path)) return false;
  // The busy bar marks the exported window.
  selected_->panel()->setBusyBar(true);
  return true;
}

bool dvrCameraParentWindow::writeExportFrame() {
  if (!selected_ || !selected_->camera()) return false;
  return export_->writeFrame(selected_->camera());
}

void dvrCameraParentWindow::stopExport() {
  if (selected_) selected_->panel()->setBusyBar(false);
  export_->stop();
}

void dvrCameraParentWindow::exportStep() {
  if (!exporting()) return;
  dvrCamera* camera = selected_ ? selected_->camera() : nullptr;
  // Writes nothing until the camera has a new frame, so each picture is written once.
  if (camera && !camera->frames().newFrameWaiting()) return;
  // A window losing its camera or a failed write ends the export and releases its tool.
  if (!camera || !writeExportFrame()) {
    stopExport();
    showExportTool();
  }
}

void dvrCameraParentWindow::showExportTool() {
  if (toolbar_) toolbar_->ToggleTool(dvrID_EXPORT, exporting());
}

// --- events ------------------------------------------------------------------

void dvrCameraParentWindow::switchTo(const char* right, const char* command) {
  if (!requireRight(this, right)) return;
  execute(command);
  // Marks the frame as switching after the command was issued.
  switching_ = true;
}

void dvrCameraParentWindow::onMenu(wxCommandEvent& event) {
  const int id = event.GetId();
  switch (id) {
    // Grid tools map to arrange calls: type 0 with 1, 2, 3 or 4 cells across, special types 6, 8
    // and 13, and Fit as a count of 0.
    case dvrID_GRID_ONE: arrange(0, 0, 1); return;
    case dvrID_GRID_FOUR: arrange(0, 0, 2); return;
    case dvrID_GRID_SIX: arrange(6, 0, 3); return;
    case dvrID_GRID_EIGHT: arrange(8, 0, 4); return;
    case dvrID_GRID_NINE: arrange(0, 0, 3); return;
    case dvrID_GRID_THIRTEEN: arrange(13, 0, 4); return;
    case dvrID_GRID_SIXTEEN: arrange(0, 0, 4); return;
    case dvrID_GRID_FIT: arrange(0, 0, 0); return;
    case dvrID_SAVE_VIEW: saveLayout(std::string()); return;
    case dvrID_EXPORT:
      // Without the right the tool is set back to the export state, undoing the click's toggle.
      if (!requireRight(this, "c_mpg")) {
        showExportTool();
      } else if (exporting()) {
        stopExport();
        showExportTool();
      } else {
        const bool started = startExport();
        // The tool stays pressed only if the export started.
        toolbar_->ToggleTool(dvrID_EXPORT, started);
      }
      return;
    case dvrID_SWITCH_LIVE: switchTo("c_live", "openwindow live"); return;
    case dvrID_SWITCH_VIEWER: switchTo("c_rec", "openwindow viewer"); return;
    case dvrID_SWITCH_SETUP: switchTo("c_setup", "openwindow setup"); return;
    case dvrID_SWITCH_GALLERY: switchTo("c_gallery", "openwindow gallery"); return;
    case dvrID_ALL_CAMERAS: openAllCameras(); return;
    case dvrID_CLOSE_NOW: Destroy(); return;
    default: break;
  }
  // Up to 256 camera items, matching the menu's limit.
  if (id >= dvrID_CAMERA_ITEM && id < dvrID_CAMERA_ITEM + 256) {
    cameraItemChosen(id - dvrID_CAMERA_ITEM);
    return;
  }
  event.Skip();
}

void dvrCameraParentWindow::cameraItemChosen(int index) {
  if (!dvrCapture()) return;
  // The index is the camera's place in the capture engine's list, as the menu was built.
  const auto cameras = dvrCapture()->cameras().cameras();
  if (index < 0 || static_cast<std::size_t>(index) >= cameras.size()) return;
  const std::string name(cameras[static_cast<std::size_t>(index)]->name());
  for (dvrCameraWindow* window : windows_)
    if (objectNameOf(window) == name) {
      // A camera already shown is restored from the taskbar rather than opened twice.
      window->Iconize(false);
      return;
    }
  execute(dvrFormat("openwindow camera %s", name.c_str()));
}

void dvrCameraParentWindow::onSize(wxSizeEvent& event) {
  // The frame keeps its width and an outer height of 86 pixels.
  if (keepStripHeight_ && !resizing_ && GetSize().y != 86) {
    // The guard stops the SetSize below from re-entering this correction through its own size
    // event.
    resizing_ = true;
    SetSize(GetSize().x, 86);
    resizing_ = false;
  }
  event.Skip();
}

void dvrCameraParentWindow::onIconize(wxIconizeEvent& event) {
  for (dvrCameraWindow* window : windows_) {
    if (event.IsIconized())
      window->Iconize(true);
    else if (window->IsShown())  // raising a hidden window would show it
      window->Raise();
  }
  event.Skip();
}

// The close is never vetoed: closeProcessing always destroys the frame.
void dvrCameraParentWindow::onClose(wxCloseEvent&) { closeProcessing(); }

void dvrCameraParentWindow::closeProcessing() {
  closing_ = true;
  ready_ = false;
  // An export in progress is stopped before the frame goes, closing its file.
  stopExport();
  showExportTool();
  Destroy();
}

void dvrCameraParentWindow::openAllCameras() {
  wxBusyCursor busy;
  // From now on cameras that appear are followed, and layout lines still waiting are dropped.
  followNewCameras_ = true;
  pendingLines_.clear();
  execute("openwindow camera *");
  arrange(0, 0, 0);
}

// --- the camera menu and the refresh ------------------------------------------

void dvrCameraParentWindow::rebuildCameraMenu() {
  wxMenuBar* bar = GetMenuBar();
  if (!bar) {
    bar = new wxMenuBar;
    SetMenuBar(bar);
  }
  // The menu made last time, found as itself: after a language switch its
  // label is in the language it was made in.
  int at = wxNOT_FOUND;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i)
    if (bar->GetMenu(i) == cameraMenu_) at = static_cast<int>(i);
  if (at == wxNOT_FOUND) at = bar->FindMenu(tr("&Cameras"));
  auto* menu = new wxMenu;
  if (dvrCapture()) {
    const auto cameras = dvrCapture()->cameras().cameras();
    // At most 256 items, the range onMenu maps back to camera indexes.
    for (std::size_t i = 0; i < cameras.size() && i < 256; ++i) {
      const wxString name = wxString::FromUTF8(std::string(cameras[i]->settings().getText("name")));
      menu->Append(dvrID_CAMERA_ITEM + static_cast<int>(i), name,
                   wxString::Format("%s %s", tr("Open camera"), name));
    }
  }
  menu->AppendSeparator();
  menu->Append(dvrID_ALL_CAMERAS, tr("&All cameras") + "\tCtrl-A");
  menu->Append(dvrID_CLOSE_NOW, tr("&Close") + "\tCtrl-W");
  if (at != wxNOT_FOUND)
    delete bar->Replace(static_cast<size_t>(at), menu, tr("&Cameras"));
  else
    bar->Append(menu, tr("&Cameras"));
  cameraMenu_ = menu;
}

void dvrCameraParentWindow::watchCameras() {
  if (!dvrCapture()) return;
  std::vector<dvrCamera*> cameras;
  for (const auto& camera : dvrCapture()->cameras().cameras()) cameras.push_back(camera.get());
  // A destroyed camera forces the work even when the list looks unchanged, since a new camera may
  // have its address.
  const bool gone = cameraGone_.exchange(false);
  if (!gone && cameras == watched_) return;
  for (dvrCamera* camera : cameras) camera->attach(this, 3);
  std::vector<dvrCamera*> added;
  for (dvrCamera* camera : cameras)
    if (std::find(watched_.begin(), watched_.end(), camera) == watched_.end()) added.push_back(camera);
  watched_ = std::move(cameras);
  menuStale_ = true;
  if (!added.empty()) camerasAppeared(added);
}

void dvrCameraParentWindow::update(dvrNotifier* notifier, std::uint32_t codes) {
  dvrObserver::update(notifier, codes);
  // Only flags are set here; refreshWindow acts on them.
  if (codes & dvrNOTIFY_DESTROYED) cameraGone_ = true;
  if (codes & 3) menuStale_ = true;
}

void dvrCameraParentWindow::joystickStep() {
  dvrJoystickReading reading;
  if (!dvrReadJoystick(reading)) return;
  const bool held = (reading.buttons & 4) != 0;
  // Reacts on the press only, not for as long as the button stays held.
  if (held && !joystickButtonHeld_) selectNextWindow();
  joystickButtonHeld_ = held;
  if (selected_) selected_->joystickMove(reading);
}

void dvrCameraParentWindow::tickWindows() {
  // A window may close during its tick (its camera deleted): tick a copy.
  const std::vector<dvrCameraWindow*> windows = windows_;
  if (windows.empty()) return;
  // Redraws share a time budget per refresh, so that a tick never runs into
  // the next one however many windows show new pictures. Windows left out
  // keep their new picture and go first at the next refresh: every window
  // gets its turn.
  const auto start = std::chrono::steady_clock::now();
  // The time in milliseconds passed to each window's tick.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
  const std::size_t n = windows.size(), first = nextToDraw_ % n;
  bool budgetLeft = true;
  for (std::size_t k = 0; k < n; ++k) {
    // Example: 6 windows and nextToDraw_ 4 give the order 4, 5, 0, 1, 2, 3; if the budget runs out
    // before window 1, the next refresh starts there.
    const std::size_t i = (first + k) % n;
    if (budgetLeft && std::chrono::steady_clock::now() - start > kRedrawBudget) {
      budgetLeft = false;
      nextToDraw_ = i;
    }
    dvrCameraWindow* window = windows[i];
    // Windows that closed during an earlier tick are skipped; later ones are still ticked, without
    // budget.
    if (std::find(windows_.begin(), windows_.end(), window) != windows_.end()) window->tick(now, budgetLeft);
  }
}

void dvrCameraParentWindow::refreshWindow() {
  // The camera list first, so the menu rebuilt next matches it.
  watchCameras();
  if (menuStale_.exchange(false)) rebuildCameraMenu();
  joystickStep();
}
