// The object that executes the window commands and owns the references to
// the single instances of the top-level windows. Created when the user
// interface starts (it makes the main window at once) and deleted by Quit,
// which closes every window.
//
// The windows are one table (dvrWindowRows): a row per name of the window
// commands says what "OpenWindow <name>" and "CloseWindow <name>" do, what
// the window refresh of a timer tick does, whether "ReOpenWindow *" makes the
// window anew, and what follows the window's destruction. The interface keeps
// one reference per row and clears it when that window is destroyed, so no
// reference dangles. Adding a window is adding a row.
//
// Threads: main thread only. Other threads open windows through the command queue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/object.h"

class wxWindow;
class wxTopLevelWindow;
struct dvrCommand;
class dvrMainWindow;
class dvrConsoleWindow;
class dvrInterface;

// One row of the window table. `window` is the interface's reference to the
// row's one window, null while none exists; open may create the window and
// store it there, and the interface then watches it for its destruction.
// Names that stand for no window of their own ("gallery", "camera") leave it
// null. Every function runs on the main thread.
struct dvrWindowRow {
  // The word after OpenWindow and CloseWindow, matched without regard to case.
  const char* name;
  // "OpenWindow <name> ...": answers whether it succeeded. Null: nothing, success.
  int (*open)(dvrInterface& ui, wxTopLevelWindow*& window, const dvrCommand& command);
  // "CloseWindow <name> ...": answers whether it succeeded. Null: nothing, success.
  int (*close)(dvrInterface& ui, wxTopLevelWindow*& window, const dvrCommand& command);
  // The window refresh of a timer tick, while the window exists. Null: none.
  void (*refresh)(wxTopLevelWindow& window);
  // "ReOpenWindow *": a new window that takes the place of an existing one,
  // which is destroyed. Null: the window is kept as it is.
  wxTopLevelWindow* (*remake)();
  // After the window has been destroyed and its reference cleared (the live
  // window and the viewer open the other one when it was asked for
  // meanwhile). Null: nothing more.
  void (*destroyed)(dvrInterface& ui);
};

// The recorder's windows, in the order in which the interface closes them.
std::span<const dvrWindowRow> dvrWindowRows();

class dvrInterface : public dvrObserver {
 public:
  // Creates the main window, binds the window commands, installs the login
  // prompt and logs "%s (%s) started.". The table must hold a row "main",
  // which keeps the main window; tests pass a table of their own.
  explicit dvrInterface(std::span<const dvrWindowRow> rows = dvrWindowRows());
  // Logs "Exiting." and closes every window: the table's in table order, then any other.
  ~dvrInterface() override;

  // The one instance, or null before the interface starts and after Quit.
  static dvrInterface* instance();
  // Raised while "ReOpenWindow" rebuilds the windows.
  static bool recreating();

  // The window commands; each answers whether it succeeded.
  int openWindow(const dvrCommand& command);
  int closeWindow(const dvrCommand& command);
  int reopenWindows(const dvrCommand& command);

  // The window refresh of a timer tick: every existing window's refresh, in table order.
  void refreshWindows();

  // The window of the row with that name, or null.
  wxTopLevelWindow* window(std::string_view name) const;
  dvrMainWindow* mainWindow() const;
  dvrConsoleWindow* consoleWindow() const;
  // Clears the reference to a destroyed window and runs its row's destroyed
  // hook. The interface calls it itself for every window it keeps.
  void windowDestroyed(wxWindow* window);

  // "OpenWindow" of the live window while the viewer is open (or the
  // reverse): `requested` is noted and `open` closed once; the requested
  // window opens when the closed one reports its destruction.
  int requestAfterClose(std::string_view requested, std::string_view open);

  void update(dvrNotifier* notifier, std::uint32_t codes) override;

 private:
  // The row of a name, or -1.
  int find(std::string_view name) const;
  // Watches a window newly stored in a row for its destruction.
  void keep(std::size_t row, wxTopLevelWindow* before);

  std::span<const dvrWindowRow> rows_;
  std::vector<wxTopLevelWindow*> windows_;  // one per row
  std::string requested_;      // the window to open once the other has closed
  bool closePending_ = false;  // the other window is closing
};

// Binds the window commands to the process's interpreter for a recorder
// without a display: each logs that no display is available.
void dvrBindHeadlessWindowCommands();

// Objects, rules and rule nodes take their numbers from the toolkit's window
// id counter (negative numbers), so that menus and lists that name them by
// number never mix them with the windows' own ids. The windowed program
// installs it before the first object is made; the window tests do the same,
// so that they meet the numbers the program uses.
void dvrInstallWindowIdSource();
