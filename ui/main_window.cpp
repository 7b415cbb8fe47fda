/*
 * Builds the main window, a row of picture buttons that run window commands through the console
 * after a rights check, and drives the program's periodic tick from its timer. Each tick
 * re-observes the capture engine's cameras, updates the title, counts a heartbeat, runs the
 * console's "refresh" and, when due, the interface's window refresh. Capture threads report
 * recording changes through update(), which stores the latest report under reportLock_;
 * refreshStatus on the main thread takes it and turns it into the status bar text. Quitting goes
 * through quitProcedure, which asks according to "savemode" and may save settings before "quit".
 */
#include "ui/main_window.h"

#include <wx/bmpbuttn.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <algorithm>
#include <ctime>

#include "core/console.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/run_statistics.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/users.h"
#include "pipeline/camera.h"
#include "pipeline/capture_engine.h"
#include "ui/interface.h"
#include "ui/help_frame.h"

namespace {

wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }
constexpr const char* kProduct = "Tavel DVR";
constexpr const char* kWebAddress = "http://www.tavel-dvr.example";

// Set when the program's statics are initialised; showAbout measures the uptime from it.
const std::time_t g_startTime = std::time(nullptr);

// index picks the buttons_ slot and is what buttonClicked matches against; no entry uses 4.
struct ButtonEntry {
  int index;
  const char* picture;
  const char* tooltip;
  const char* hint;
  const char* command;
  const char* right;  // empty: no right needed
};

// The texts are only marked for translation here; tr translates them when the buttons are made.
constexpr ButtonEntry kButtons[] = {
    {0, "/live_icon.png", dvrTrNoop("Live image"), dvrTrNoop("Live image"), "openwindow live", "c_live"},
    {1, "/view_icon.png", dvrTrNoop("Recordings"), dvrTrNoop("View recordings"), "openwindow viewer", "c_rec"},
    {2, "/tools_icon.png", dvrTrNoop("Settings"), dvrTrNoop("Open settings"), "openwindow setup", "c_setup"},
    {3, "/photo_icon.png", dvrTrNoop("Gallery"), dvrTrNoop("Open image gallery"), "openwindow gallery", "c_gallery"},
    {5, "/network_button.png", dvrTrNoop("Remote connections"), dvrTrNoop("Remote connections"),
     "openwindow remotelist", ""},
};

// A missing or unreadable picture yields a blank 64 by 64 bitmap, so the button is still made.
wxBitmap loadPicture(const std::string& path) {
  wxImage image;
  if (wxFileExists(wxString::FromUTF8(path)) && image.LoadFile(wxString::FromUTF8(path)))
    return wxBitmap(image);
  wxBitmap blank(64, 64);
  return blank;
}

void execute(const std::string& line) {
  if (dvrConsole* console = dvrProcess().console) console->execute(line);
}

}  // namespace

dvrMainWindow::dvrMainWindow()
    : wxFrame(nullptr, wxID_ANY, kProduct, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX),
      timer_() {
  dvrSettingSet* globals = dvrProcess().globals;
  // The full-screen background window exists only when the global setting "bgwindow" is 1.
  if (globals && globals->getInt("bgwindow") == 1) background_ = new dvrBackgroundWindow;

  auto* recorder = new wxMenu;
  logout_ = recorder->Append(wxID_ANY, tr("&Log out"), tr("Log out the current user."));
  recorder->Append(wxID_EXIT, tr("&Quit"), tr("Quit the program; all recording will end!"));
  auto* help = new wxMenu;
  help->Append(wxID_ABOUT, tr("&About..."), tr("Shows information about the program."));
  auto* bar = new wxMenuBar;
  bar->Append(recorder, tr("&Recorder"));
  bar->Append(help, tr("&Help"));
  SetMenuBar(bar);
  CreateStatusBar(1);
  Bind(wxEVT_MENU, [](wxCommandEvent&) { execute("logout"); }, logout_->GetId());
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { quitProcedure(); }, wxID_EXIT);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { showAbout(); }, wxID_ABOUT);
  dvrBindHelpRequest(this, "mainwindow");

  auto* panel = new wxPanel(this);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  const std::string dir = dvrGetPath(dvrPATH_BUTTONS);
  for (const ButtonEntry& entry : kButtons) {
    auto* button = new wxBitmapButton(panel, wxID_ANY, loadPicture(dir + entry.picture));
    button->SetToolTip(tr(entry.tooltip));
    const int index = entry.index;
    button->Bind(wxEVT_BUTTON, [this, index](wxCommandEvent&) { buttonClicked(index); });
    const wxString hint = tr(entry.hint);
    // While the pointer is over a button its hint fills the status bar, and leaving restores
    // status_, the motion text; Skip lets the default mouse handling go on.
    button->Bind(wxEVT_ENTER_WINDOW, [this, hint](wxMouseEvent& e) {
      SetStatusText(hint);
      e.Skip();
    });
    button->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
      SetStatusText(status_);
      e.Skip();
    });
    buttons_[index] = button;
    row->Add(button, 0, wxALL, 4);
  }
  panel->SetSizer(row);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel, 1, wxEXPAND);
  SetSizerAndFit(frameSizer);
  // No remote-client board exists yet: the remote connections button starts hidden.
  buttons_[5]->Hide();
  Layout();

  wxRect display = wxDisplay(0u).GetGeometry();
  wxSize size = GetSize();
  // Centred horizontally on the first display, bottom edge 101 pixels above the display's bottom:
  // e.g. a 400x120 window on a 1920x1080 display goes to 760, 859.
  Move(display.width / 2 - size.x / 2, display.y + display.height - size.y - 101);
  wxIcon icon;
  icon.CopyFromBitmap(loadPicture(dvrGetPath(dvrPATH_ICONS) + "/tavel32.png"));
  SetIcon(icon);
  Bind(wxEVT_CLOSE_WINDOW, &dvrMainWindow::onClose, this);
  Show();

  // With atConstruction no camera already recording on motion is turned into a report.
  watchCameras(true);
  loginChanged();
  // Starting lastTick_ now makes the first tick's elapsed time count from construction.
  lastTick_ = std::chrono::steady_clock::now();
  timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); });
  timer_.Start(kPeriodMs);
}

dvrMainWindow::~dvrMainWindow() {
  timer_.Stop();
  // Before any member goes: a detach waits for a notification in progress on
  // that camera, so no capture thread is inside update() afterwards.
  if (dvrCaptureEngine* capture = dvrCapture())
    for (const auto& camera : capture->cameras().cameras()) camera->detach(this);
  // The background frame is a top-level window of its own, so it has to be destroyed here along
  // with the main window.
  if (background_) background_->Destroy();
  background_ = nullptr;
}

void dvrMainWindow::watchCameras(bool atConstruction) {
  std::vector<dvrCamera*> cameras;
  if (dvrCaptureEngine* capture = dvrCapture())
    for (const auto& camera : capture->cameras().cameras()) cameras.push_back(camera.get());
  // A camera made where a destroyed one was may have its address: after a
  // destruction the whole list is observed again.
  const bool gone = cameraGone_.exchange(false);
  // Nothing changes when the same cameras are listed in the same order and none went away since
  // the last call.
  if (!gone && cameras.size() == watched_.size() &&
      std::equal(cameras.begin(), cameras.end(), watched_.begin()))
    return;
  for (dvrCamera* camera : cameras) {
    const bool known = std::find(watched_.begin(), watched_.end(), camera) != watched_.end();
    // Observing a camera again changes nothing.
    camera->attach(this, dvrNOTIFY_RECORDING);
    if (known || atConstruction) continue;
    // A camera made since the last tick starts capturing at once, and its
    // first motion may have been reported before it was observed here: a
    // camera found recording on motion counts as having reported it, unless
    // it has reported since.
    if (camera->frames().statistics().motionRecording == 0) continue;
    const dvrNotifier* notifier = camera;
    std::lock_guard<std::mutex> held(reportLock_);
    // A report already pending for this same camera is kept, since it came from the camera's own
    // notification.
    if (!report_.pending || report_.camera != notifier) report_ = MotionReport{true, true, notifier};
  }
  watched_.assign(cameras.begin(), cameras.end());
}

void dvrMainWindow::update(dvrNotifier* notifier, std::uint32_t codes) {
  dvrObserver::update(notifier, codes);
  // A destroyed or detached camera forces a full re-observe on the next tick and drops out of the
  // pending report, so takeMotionReport never names it.
  if (codes & (dvrNOTIFY_DESTROYED | dvrNOTIFY_DETACHED)) {
    cameraGone_ = true;
    std::lock_guard<std::mutex> held(reportLock_);
    if (report_.camera == notifier) report_.camera = nullptr;
  }
  if (codes & dvrNOTIFY_RECORDING) {
    // On the capture thread, the one that writes the state.
    const auto* camera = dynamic_cast<const dvrCamera*>(notifier);
    if (!camera) return;
    const bool motion = camera->frames().statistics().motionRecording != 0;
    std::lock_guard<std::mutex> held(reportLock_);
    // Each recording notification replaces the report; only the latest reaches the status bar.
    report_ = MotionReport{true, motion, notifier};
  }
}

void dvrMainWindow::takeMotionReport() {
  MotionReport report;
  {
    std::lock_guard<std::mutex> held(reportLock_);
    report = report_;
    report_.pending = false;
  }
  if (!report.pending) return;
  // A recording change without motion clears the status text.
  if (!report.motion) {
    status_.clear();
    return;
  }
  // Cameras are destroyed on this thread, and their going clears the report:
  // a camera named here is alive.
  const auto* camera = dynamic_cast<const dvrCamera*>(report.camera);
  if (!camera) return;
  status_ = wxString::Format(tr("Motion detected on: %s"),
                             wxString::FromUTF8(std::string(camera->settings().getText("name"))));
}

// Builds "head - customer - user": the customer part is empty without global settings, and the
// user part reads "Not logged in" without a current user.
wxString dvrWindowTitle(const wxString& head) {
  dvrSettingSet* globals = dvrProcess().globals;
  const wxString customer = globals ? wxString::FromUTF8(globals->getText("customer")) : wxString();
  dvrUserList* users = dvrUsers();
  const wxString user = users && users->current()
                            ? wxString::FromUTF8(users->current()->settings().getText("name"))
                            : tr("Not logged in");
  return head + " - " + customer + " - " + user;
}

wxString dvrMainWindow::titleText() { return dvrWindowTitle(kProduct); }

void dvrMainWindow::tick() {
  watchCameras();
  wxString title = titleText();
  if (GetTitle() != title) SetTitle(title);

  auto now = std::chrono::steady_clock::now();
  // elapsed, the milliseconds since the previous tick, decides through refreshesWindows whether
  // this tick also refreshes the windows.
  std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick_).count();
  // A tick is due 20 ms after the one before; the timer's own delay counts.
  dvrCountHeartbeat(now - lastTick_ - std::chrono::milliseconds(20));
  lastTick_ = now;
  execute("refresh");
  // "refresh" may have run a queued "quit", which deletes the interface.
  dvrInterface* ui = dvrInterface::instance();
  if (ui && refreshesWindows(elapsed)) ui->refreshWindows();
}

void dvrMainWindow::refreshStatus() {
  takeMotionReport();
  if (GetStatusBar() && GetStatusBar()->GetStatusText() != status_) SetStatusText(status_);
}

void dvrMainWindow::buttonClicked(int index) {
  // An index with no entry does nothing; a right that requireRight refuses stops the command.
  wxBusyCursor busy;
  for (const ButtonEntry& entry : kButtons) {
    if (entry.index != index) continue;
    if (entry.right[0] && !requireRight(this, entry.right)) return;
    execute(entry.command);
    return;
  }
}

void dvrMainWindow::loginChanged() {
  dvrUserList* users = dvrUsers();
  // Without the menu item nothing is relabelled; a logged-in user's name goes into the label with
  // the Alt-L accelerator, e.g. user "op1" gives "&Log out `op1'" plus Alt-L.
  if (!logout_) return;
  if (users && users->current()) {
    wxString label = wxString::Format(tr("&Log out `%s'"),
                                      wxString::FromUTF8(users->current()->settings().getText("name")));
    logout_->SetItemLabel(wxString::Format("%s\tAlt-L", label));
  } else {
    logout_->SetItemLabel(tr("&Log out"));
  }
}

void dvrMainWindow::quitProcedure() {
  // savemode 1 asks whether to save: Cancel stays, No quits unsaved, Yes saves and quits; 2 saves
  // and quits without asking; any other value asks "Really quit?" and saves on Yes.
  if (!requireRight(this, "c_quit")) return;
  dvrSettingSet* globals = dvrProcess().globals;
  int savemode = globals ? globals->getInt("savemode") : 0;
  if (savemode == 1) {
    int answer = wxMessageBox(tr("Quitting. Save settings?\nPlease note that shutting down the "
                                 "program will stop all recording!"),
                              kProduct, wxYES_NO | wxCANCEL, this);
    if (answer == wxCANCEL) return;
    if (answer == wxNO) {
      execute("quit");
      return;
    }
  } else if (savemode != 2) {
    if (wxMessageBox(tr("Really quit?"), kProduct, wxYES_NO, this) != wxYES) return;
  }
  execute(dvrFormat("savesettings %s/settings.tvl", dvrGetPath(dvrPATH_SETTINGS).c_str()));
  execute("quit");
}

void dvrMainWindow::onClose(wxCloseEvent& event) {
  // While windows are rebuilt, during a quit, or when the close cannot be vetoed, the frame
  // closes; otherwise the close becomes quitProcedure, so rights and savemode decide.
  if (dvrInterface::recreating() || dvrProcess().quitting || !event.CanVeto()) {
    event.Skip();
    return;
  }
  event.Veto();
  quitProcedure();
}

void dvrMainWindow::showAbout() {
  // Uptime shows as days and hours:minutes, e.g. 93784 seconds gives 1d 02:03.
  long up = static_cast<long>(std::time(nullptr) - g_startTime);
  wxString text = wxString::Format("%s %s\n\n", kProduct, TAVEL_VERSION_TEXT);
  text += wxString::Format(tr("Compiled: %s %s\nMore information at %s\nUptime: %dd %02ld:%02ld\n"),
                           __DATE__, __TIME__, kWebAddress, static_cast<int>(up / 86400),
                           (up / 3600) % 24, (up / 60) % 60);
  text += wxString(wxVERSION_STRING) + "\n" + wxGetOsDescription() + "\n";
  wxMessageBox(text, wxString::Format(tr("About %s"), kProduct), wxOK | wxICON_INFORMATION, this);
}

dvrBackgroundWindow::dvrBackgroundWindow()
    : wxFrame(nullptr, wxID_ANY, "Background", wxDefaultPosition, wxDefaultSize,
              wxBORDER_NONE | wxFRAME_NO_TASKBAR) {
  wxRect display = wxDisplay(0u).GetGeometry();
  // The frame covers the first display, the picture is stretched to the client area, and Lower
  // keeps it behind the other windows.
  SetSize(display);
  wxImage picture;
  std::string path = dvrGetPath(dvrPATH_IMAGES) + "/background.png";
  if (wxFileExists(wxString::FromUTF8(path)) && picture.LoadFile(wxString::FromUTF8(path))) {
    wxSize client = GetClientSize();
    if (client.x > 0 && client.y > 0) picture.Rescale(client.x, client.y);
    new wxStaticBitmap(this, wxID_ANY, wxBitmap(picture), wxPoint(0, 0), client);
  }
  Show();
  Lower();
  // Activating the backdrop raises the main window again unless it is iconised, so a click on the
  // background leaves the program in front.
  Bind(wxEVT_ACTIVATE, [](wxActivateEvent& e) {
    // Bring the program's windows back in front of the background.
    if (e.GetActive()) {
      if (dvrInterface* ui = dvrInterface::instance()) {
        if (wxFrame* main = ui->mainWindow()) {
          if (!main->IsIconized()) {
            main->Raise();
            main->SetTitle(dvrMainWindow::titleText());
          }
        }
      }
    }
    e.Skip();
  });
}

dvrBackgroundWindow::~dvrBackgroundWindow() = default;
