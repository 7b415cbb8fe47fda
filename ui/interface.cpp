#include "ui/interface.h"

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/windowid.h>

#include <optional>
#include <string>

#include "core/console.h"
#include "core/ids.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/text.h"
#include "core/users.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "ui/camera_parent_window.h"
#include "ui/live_window.h"
#include "playback/view.h"
#include "ui/viewer_window.h"
#include "ui/console_window.h"
#include "ui/help_frame.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/remote_list.h"
#include "ui/setup_window.h"

namespace {

dvrInterface* g_interface = nullptr;
bool g_recreating = false;

constexpr const char* kProduct = "Tavel DVR";

// The live window as the parent of camera windows, or null while it is not
// open. It counts as open from its construction on, while its initial layout
// opens camera windows.
dvrCameraParentWindow* liveWindow(dvrInterface&) { return dvrLiveWindow::instance(); }

int globalInt(const char* key) {
  dvrSettingSet* globals = dvrProcess().globals;
  return globals ? globals->getInt(key) : 0;
}

// "OpenWindow live": the live window and the viewer are never open
// together; with the viewer open the live window is asked for and opens once
// the viewer has gone.
int openLiveWindow(dvrInterface& ui, wxTopLevelWindow*& window, const dvrCommand& command) {
  if (wxTopLevelWindow* setup = ui.window("setup")) setup->Close(true);
  if (ui.window("viewer")) return ui.requestAfterClose("live", "viewer");
  if (window) {
    window->Iconize(false);
    window->Raise();
  } else {
    auto* live = new dvrLiveWindow;
    live->attach(&ui, dvrNOTIFY_DESTROYED);
    window = live;
  }
  (void)command;
  if (globalInt("mainmode") == 0)
    if (dvrMainWindow* main = ui.mainWindow()) main->Iconize(true);
  return 1;
}

// The viewer of a view, watched by the interface (the live window may wait for it to go).
dvrViewerWindow* makeViewer(std::unique_ptr<dvrView> view) {
  auto* viewer = new dvrViewerWindow(std::move(view));
  if (dvrInterface* ui = dvrInterface::instance()) viewer->attach(ui, dvrNOTIFY_DESTROYED);
  return viewer;
}

// "OpenWindow viewer [board]": the record viewer; with the live window open
// the viewer is asked for and opens once the live window has gone. A client
// board named gives the other recorder's recordings, a name that is no
// client board opens nothing; without a name and with client boards the
// user chooses the source ("Select source"), else this recorder's
// recordings are shown.
int openViewer(dvrInterface& ui, wxTopLevelWindow*& window, const dvrCommand& command) {
  // Choosing the source and awaiting a board run the window events: a
  // second open meanwhile (a queued command) does nothing.
  static bool opening = false;
  if (opening) return 0;
  if (wxTopLevelWindow* main = ui.mainWindow()) main->Iconize(false);
  if (wxTopLevelWindow* setup = ui.window("setup")) setup->Close(true);
  const std::string named(command.param(2));
  if (dvrLiveWindow::instance())
    return ui.requestAfterClose(named.empty() ? std::string("viewer") : "viewer " + named, "live");
  if (window) {
    window->Iconize(false);
    window->Raise();
    return 1;
  }
  std::optional<dvrBoard_client*> source;
  if (!named.empty()) {
    dvrBoard_client* board = dvrFindClientBoard(named);
    if (!board) {
      dvrLogWarning(dvrTr("openwindow viewer %s: no board %s shows another recorder's recordings; \"openwindow "
                          "viewer\" shows this recorder's.")
                        .c_str(),
                    named.c_str(), named.c_str());
      return 0;
    }
    source = board;
  }
  opening = true;
  if (!source) source = dvrViewerWindow::chooseSource(nullptr);
  std::unique_ptr<dvrView> view = source ? dvrViewerWindow::makeView(*source) : nullptr;
  opening = false;
  // Meanwhile the interface may have gone (Quit), or the live window opened.
  if (!view || dvrInterface::instance() != &ui || dvrProcess().quitting || dvrLiveWindow::instance()) return 0;
  window = makeViewer(std::move(view));
  return 1;
}

// "OpenWindow remotelist": the server list, raised when open. Without client
// boards it has no rows and does not open.
int openRemoteList(dvrInterface&, wxTopLevelWindow*& window, const dvrCommand&) {
  if (window) {
    window->Iconize(false);
    window->Raise();
    return 1;
  }
  auto* list = new dvrRemoteList;
  if (list->rowCount() == 0) {
    list->Destroy();
    return 0;
  }
  list->Show();
  window = list;
  return 1;
}

// "ReOpenWindow *": the viewer anew over the same source. The viewer being
// replaced has been closed but not yet deleted, and still tells its board.
wxTopLevelWindow* remakeViewer() {
  dvrBoard_client* board = nullptr;
  if (dvrViewerWindow* old = dvrViewerWindow::instance())
    if (old->isRemote() && dvrClientBoardExists(old->remoteBoard())) board = old->remoteBoard();
  std::unique_ptr<dvrView> view = dvrViewerWindow::makeView(board);
  return view ? makeViewer(std::move(view)) : nullptr;
}

// "OpenWindow viewercamera * ...": the viewer's camera windows anew, one
// line per camera; a single name opens a window only for a remote recorder
// ("r"), which needs the client boards.
int openViewerCamera(dvrInterface&, wxTopLevelWindow*&, const dvrCommand& command) {
  dvrViewerWindow* viewer = dvrViewerWindow::instance();
  if (!viewer || !dvrCapture()) return 0;
  if (command.param(2) != "*") return 0;
  const bool remote = command.count >= 4 && command.param(command.count) == "r";
  viewer->closeAllWindows();
  std::vector<std::string> lines;
  for (const auto& camera : dvrCapture()->cameras().cameras())
    lines.push_back(remote ? dvrFormat("Openwindow viewercamera %s %s r", camera->name(),
                                       std::string(command.param(3)).c_str())
                           : dvrFormat("Openwindow viewercamera %s", camera->name()));
  if (dvrConsole* console = dvrProcess().console)
    for (const std::string& line : lines) console->execute(line);
  return 1;
}

int closeTopLevel(dvrInterface&, wxTopLevelWindow*& window, const dvrCommand&) {
  if (window) window->Close(true);
  return 1;
}

// "OpenWindow setup": the viewer and the live window close; the setup
// window comes to the front with the focus, made if needed. With "mainmode"
// 0 the main window is minimised and the setup window raised again.
int openSetupWindow(dvrInterface& ui, wxTopLevelWindow*& window, const dvrCommand&) {
  if (wxTopLevelWindow* viewer = ui.window("viewer")) viewer->Close(true);
  if (wxTopLevelWindow* live = ui.window("live")) live->Close(true);
  if (!window) window = new dvrSetupWindow;
  window->Iconize(false);
  window->Raise();
  window->SetFocus();
  if (globalInt("mainmode") == 0)
    if (dvrMainWindow* main = ui.mainWindow()) {
      main->Iconize(true);
      window->Raise();
    }
  return 1;
}

// "OpenWindow camera <name>": a camera window in the live window for the
// camera the user may see; "OpenWindow camera *": every camera's window anew,
// in the order of the camera container. Fails without a live window.
int openCameraWindow(dvrInterface& ui, wxTopLevelWindow*&, const dvrCommand& command) {
  dvrCameraParentWindow* live = liveWindow(ui);
  const std::string_view name = command.param(2);
  if (!live || name.empty() || !dvrCapture()) return 0;
  if (name == "*") {
    live->closeAllWindows();
    std::vector<std::string> names;
    for (const auto& camera : dvrCapture()->cameras().cameras()) names.emplace_back(camera->name());
    if (dvrConsole* console = dvrProcess().console)
      for (const std::string& each : names) console->execute(dvrFormat("Openwindow camera %s", each.c_str()));
    return 1;
  }
  dvrCamera* camera = dvrCapture()->cameras().findCamera(name);
  if (!camera) return 0;
  // A camera the user may not see: no window, no message.
  if (!hasGroupAccess(camera->name())) return 0;
  live->openCameraWindow(camera);
  return 1;
}

// "CloseWindow camera <name>": the live window closes its window for that camera.
int closeCameraWindow(dvrInterface& ui, wxTopLevelWindow*&, const dvrCommand& command) {
  dvrCameraParentWindow* live = liveWindow(ui);
  if (!live || command.param(2).empty()) return 0;
  live->closeCameraWindow(command.param(2));
  return 1;
}

// The recorder's windows, in the order in which the interface closes them:
// remote list, viewer, main window, console, setup window, live window; then
// the names that stand for no window of their own.
constexpr dvrWindowRow kWindows[] = {
    {"remotelist", openRemoteList, closeTopLevel,
     [](wxTopLevelWindow& window) { static_cast<dvrRemoteList&>(window).refreshWindow(); },
     []() -> wxTopLevelWindow* {
       auto* list = new dvrRemoteList;
       if (list->rowCount() > 0) {
         list->Show();
         return list;
       }
       list->Destroy();
       return nullptr;
     },
     nullptr},
    {"viewer", openViewer, closeTopLevel,
     [](wxTopLevelWindow& window) { static_cast<dvrViewerWindow&>(window).refreshWindow(); }, remakeViewer,
     nullptr},
    {"main",
     // Restores the main window from its minimised state.
     [](dvrInterface&, wxTopLevelWindow*& window, const dvrCommand&) {
       if (window) {
         window->Iconize(false);
         window->Raise();
       }
       return 1;
     },
     nullptr, [](wxTopLevelWindow& window) { static_cast<dvrMainWindow&>(window).refreshStatus(); },
     []() -> wxTopLevelWindow* { return new dvrMainWindow; }, nullptr},
    {"console",
     // Raises and focuses the console window, creating it if needed.
     [](dvrInterface&, wxTopLevelWindow*& window, const dvrCommand&) {
       if (!window) window = new dvrConsoleWindow;
       window->Iconize(false);
       window->Raise();
       window->SetFocus();
       return 1;
     },
     nullptr, [](wxTopLevelWindow& window) { static_cast<dvrConsoleWindow&>(window).periodicUpdate(); },
     nullptr, nullptr},
    {"setup", openSetupWindow, closeTopLevel,
     [](wxTopLevelWindow& window) { static_cast<dvrSetupWindow&>(window).refreshWindow(); },
     []() -> wxTopLevelWindow* { return new dvrSetupWindow; }, nullptr},
    {"live", openLiveWindow, closeTopLevel,
     [](wxTopLevelWindow& window) { static_cast<dvrLiveWindow&>(window).refreshWindow(); },
     []() -> wxTopLevelWindow* {
       auto* live = new dvrLiveWindow;
       if (dvrInterface* ui = dvrInterface::instance()) live->attach(ui, dvrNOTIFY_DESTROYED);
       return live;
     },
     nullptr},
    {"gallery",
     // The system's file browser on the gallery directory; not waited for.
     [](dvrInterface&, wxTopLevelWindow*&, const dvrCommand&) {
       wxLaunchDefaultApplication(wxString::FromUTF8(dvrGetPath(dvrPATH_GALLERY)));
       return 1;
     },
     nullptr, nullptr, nullptr, nullptr},
    {"camera", openCameraWindow, closeCameraWindow, nullptr, nullptr, nullptr},
    {"viewercamera", openViewerCamera, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

std::span<const dvrWindowRow> dvrWindowRows() { return kWindows; }

dvrInterface* dvrInterface::instance() { return g_interface; }
bool dvrInterface::recreating() { return g_recreating; }

dvrInterface::dvrInterface(std::span<const dvrWindowRow> rows)
    : rows_(rows), windows_(rows.size(), nullptr) {
  g_interface = this;
  dvrConsole* console = dvrProcess().console;
  if (console) {
    console->bind("OpenWindow", [](const dvrCommand& c, int) {
      return g_interface ? g_interface->openWindow(c) : 0;
    });
    console->bind("CloseWindow", [](const dvrCommand& c, int) {
      return g_interface ? g_interface->closeWindow(c) : 0;
    });
    console->bind("ReOpenWindow", [](const dvrCommand& c, int) {
      return g_interface ? g_interface->reopenWindows(c) : 0;
    });
    console->bind("EnlargeWindow", [](const dvrCommand& c, int) {
      const int index = dvrParseInt(c.param(1));
      std::printf("suurennetaan %d...\n", index);
      std::fflush(stdout);
      dvrLiveWindow* live = dvrLiveWindow::instance();
      if (!live) return 0;
      live->enlargeWindow(index, true, dvrParseInt(c.param(2)));
      return 1;
    });
    console->bind("DeEnlargeWindow", [](const dvrCommand& c, int) {
      dvrLiveWindow* live = dvrLiveWindow::instance();
      if (!live) return 0;
      live->enlargeWindow(dvrParseInt(c.param(1)), false, 0);
      return 1;
    });
    console->bind("Beep", [](const dvrCommand&, int) {
      wxBell();
      return 1;
    });
    // "help" lists the commands and "help WORD" a command's parameters; any
    // other word is the topic of a help page.
    console->setHelpPages([](const dvrCommand& c, int) { return dvrShowHelp(std::string(c.param(1))); });
  }
  dvrSetLoginPrompt([](void* parent, std::string_view key) {
    return dvrShowLoginPrompt(static_cast<wxWindow*>(parent), std::string(key));
  });
  dvrSetLoginChanged([] {
    if (g_interface)
      if (dvrMainWindow* main = g_interface->mainWindow()) main->loginChanged();
  });
  const int main = find("main");
  if (main >= 0) {
    windows_[main] = new dvrMainWindow;
    keep(main, nullptr);
  }
  dvrLogMessage(dvrTr("%s (%s) started.").c_str(), kProduct, TAVEL_VERSION_TEXT);
}

dvrInterface::~dvrInterface() {
  dvrLogMessage("%s", dvrTr("Exiting.").c_str());
  if (dvrConsole* console = dvrProcess().console) console->setHelpPages(nullptr);
  dvrSetLoginPrompt(nullptr);
  dvrSetLoginChanged(nullptr);
  // Closed, not only destroyed: the live window saves its arrangement for
  // the next start.
  for (wxTopLevelWindow*& window : windows_) {
    if (window) window->Close(true);
    window = nullptr;
  }
  // Any other top-level window (dialogs left open, help frames) goes too.
  for (wxWindow* w : wxTopLevelWindows) w->Destroy();
  g_interface = nullptr;
}

int dvrInterface::find(std::string_view name) const {
  for (std::size_t n = 0; n < rows_.size(); ++n)
    if (dvrEqualNoCase(name, rows_[n].name)) return static_cast<int>(n);
  return -1;
}

wxTopLevelWindow* dvrInterface::window(std::string_view name) const {
  const int row = find(name);
  return row < 0 ? nullptr : windows_[row];
}

dvrMainWindow* dvrInterface::mainWindow() const {
  return static_cast<dvrMainWindow*>(window("main"));
}

dvrConsoleWindow* dvrInterface::consoleWindow() const {
  return static_cast<dvrConsoleWindow*>(window("console"));
}

void dvrInterface::keep(std::size_t row, wxTopLevelWindow* before) {
  wxTopLevelWindow* window = windows_[row];
  if (!window || window == before) return;
  // The interface that is current when the window goes clears its reference;
  // after Quit there is none.
  window->Bind(wxEVT_DESTROY, [window](wxWindowDestroyEvent& event) {
    if (event.GetEventObject() == window)
      if (dvrInterface* ui = dvrInterface::instance()) ui->windowDestroyed(window);
    event.Skip();
  });
}

void dvrInterface::windowDestroyed(wxWindow* window) {
  for (std::size_t n = 0; n < rows_.size(); ++n) {
    if (!window || windows_[n] != window) continue;
    windows_[n] = nullptr;
    if (rows_[n].destroyed) rows_[n].destroyed(*this);
  }
}

int dvrInterface::openWindow(const dvrCommand& c) {
  if (dvrProcess().quitting) return 0;
  const int row = find(c.param(1));
  // Names outside the table do nothing and report success.
  if (row < 0 || !rows_[row].open) return 1;
  wxTopLevelWindow* before = windows_[row];
  const int done = rows_[row].open(*this, windows_[row], c);
  keep(row, before);
  return done;
}

int dvrInterface::closeWindow(const dvrCommand& c) {
  const int row = find(c.param(1));
  if (row < 0 || !rows_[row].close) return 1;
  wxTopLevelWindow* before = windows_[row];
  const int done = rows_[row].close(*this, windows_[row], c);
  keep(row, before);
  return done;
}

int dvrInterface::reopenWindows(const dvrCommand& c) {
  if (c.param(1) != "*") return 0;
  g_recreating = true;
  for (std::size_t n = 0; n < rows_.size(); ++n) {
    wxTopLevelWindow* old = windows_[n];
    if (!old || !rows_[n].remake) continue;
    // Closed, not only destroyed: the live window saves its arrangement.
    old->Close(true);
    windows_[n] = rows_[n].remake();
    keep(n, old);
  }
  g_recreating = false;
  return 1;
}

void dvrInterface::refreshWindows() {
  for (std::size_t n = 0; n < rows_.size(); ++n)
    if (rows_[n].refresh && windows_[n]) rows_[n].refresh(*windows_[n]);
}

int dvrInterface::requestAfterClose(std::string_view requested, std::string_view open) {
  requested_ = std::string(requested);
  if (closePending_) return 1;
  wxTopLevelWindow* window = this->window(open);
  if (!window) return 1;
  closePending_ = true;
  window->Close(true);
  return 1;
}

void dvrInterface::update(dvrNotifier* notifier, std::uint32_t codes) {
  dvrObserver::update(notifier, codes);
  // A watched window (the live window or the viewer) is going: the other
  // one, when it was asked for meanwhile, opens from the event loop.
  if (!(codes & dvrNOTIFY_DESTROYED)) return;
  closePending_ = false;
  if (requested_.empty()) return;
  const std::string line = "openwindow " + requested_;
  requested_.clear();
  wxTheApp->CallAfter([line] {
    if (g_interface)
      if (dvrConsole* console = dvrProcess().console) console->execute(line);
  });
}

void dvrBindHeadlessWindowCommands() {
  dvrConsole* console = dvrProcess().console;
  if (!console) return;
  const auto ignored = [](const char* word) {
    return [word](const dvrCommand& c, int) {
      // Cameras close their windows as they go at the shutdown: nothing to say then.
      if (dvrProcess().shuttingDown) return 0;
      std::string what(c.param(1));
      for (int n = 2; n <= c.count; ++n) what += " " + std::string(c.param(n));
      dvrLogMessage(dvrTr("[CORE] No display available: %s %s ignored.").c_str(), word, what.c_str());
      return 0;
    };
  };
  for (const char* word : {"OpenWindow", "CloseWindow", "ReOpenWindow", "EnlargeWindow", "DeEnlargeWindow"})
    console->bind(word, ignored(word));
  // "help" still lists the commands; only its pages need a display.
  console->setHelpPages(ignored("Help"));
}

void dvrInstallWindowIdSource() {
  dvrSetIdSource({[] { return static_cast<int>(wxIdManager::ReserveId(1)); },
                  [](int id) { wxIdManager::UnreserveId(id, 1); }});
}
