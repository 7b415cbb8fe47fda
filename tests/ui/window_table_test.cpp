// The window table: the window commands, the window refresh, re-creation and
// destruction dispatch through the rows, and a window is added with one row.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <string>
#include <vector>

#include "core/command.h"
#include "core/process.h"
#include "core/settings.h"
#include "tests/support/fixture.h"
#include "tests/ui/window_support.h"
#include "ui/interface.h"
#include "ui/main_window.h"

namespace {

using dvrTestWindows::settle;

// Parses a line the way the console would, so the interface methods can be called directly with a
// ready command.
dvrCommand parsed(const std::string& line) {
  dvrCommand c;
  c.parse(line);
  return c;
}

// What the rows below saw, in order.
std::vector<std::string>& journal() {
  // The journal is static and outlives each test; SetUp clears it so each test sees only its own
  // calls.
  static std::vector<std::string> calls;
  return calls;
}

// A window of its own, added to the recorder's table with one row.
const dvrWindowRow kScratchRow = {
    "scratch",
    [](dvrInterface&, wxTopLevelWindow*& window, const dvrCommand& c) {
      // param(2) is the word after the window's name, so "openwindow SCRATCH first" logs "open
      // first".
      journal().push_back("open " + std::string(c.param(2)));
      // A frame is made only while the slot is empty, so a second open keeps the same window, as
      // CommandsReachTheRowOfTheirName checks.
      if (!window) window = new wxFrame(nullptr, wxID_ANY, "Scratch");
      return 1;
    },
    [](dvrInterface&, wxTopLevelWindow*& window, const dvrCommand&) {
      journal().push_back("close");
      // With no window there is nothing to destroy and the hook answers 0; the interface passes
      // that answer on, as the last check of DestroyedWindowClearsItsReferenceThenRunsTheHook
      // shows.
      if (!window) return 0;
      window->Destroy();
      return 1;
    },
    [](wxTopLevelWindow& window) { journal().push_back("refresh " + window.GetTitle().utf8_string()); },
    []() -> wxTopLevelWindow* { return new wxFrame(nullptr, wxID_ANY, "Scratch remade"); },
    [](dvrInterface& ui) {
      // Logs "destroyed" only when the interface no longer returns the window, so the log shows
      // whether the reference was cleared before this hook ran.
      journal().push_back(ui.window("scratch") ? "destroyed, still referenced" : "destroyed");
    },
};

// A name without a window of its own and without hooks.
const dvrWindowRow kBareRow = {"bare", nullptr, nullptr, nullptr, nullptr, nullptr};

// Destroy defers deletion until idle time, so windows already being deleted are skipped; otherwise
// a closed window would still be found by its title until the loop ran.
bool isTopLevel(const wxString& title) {
  for (wxWindow* w : wxTopLevelWindows)
    if (!w->IsBeingDeleted() && w->GetLabel() == title) return true;
  return false;
}

class WindowTableTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    globals->setInt("bgwindow", 0);
    journal().clear();
    // The recorder's own rows come first and the two test rows are appended, so the interface
    // dispatches through the real table plus "scratch" and "bare".
    for (const dvrWindowRow& row : dvrWindowRows()) rows.push_back(row);
    rows.push_back(kScratchRow);
    rows.push_back(kBareRow);
    ui = std::make_unique<dvrInterface>(rows);
  }
  void TearDown() override {
    // The interface goes first and settle runs after it, so windows it destroyed are really
    // deleted before the engine fixture tears down.
    ui.reset();
    settle();
    dvrEngineTest::TearDown();
  }

  std::vector<dvrWindowRow> rows;
  std::unique_ptr<dvrInterface> ui;
};

TEST_F(WindowTableTest, RecorderTableHasEveryWindowNameOnceInClosingOrder) {
  std::vector<std::string> names;
  for (const dvrWindowRow& row : dvrWindowRows()) names.push_back(row.name);
  // A second row of a name would never be reached. The interface closes the
  // remote list, viewer, main window, console, setup window and live window
  // in this order.
  EXPECT_EQ(names, (std::vector<std::string>{"remotelist", "viewer", "main", "console", "setup", "live",
                                             "gallery", "camera", "viewercamera"}));
}

TEST_F(WindowTableTest, CommandsReachTheRowOfTheirName) {
  // "SCRATCH" reaches the "scratch" row, so the name is matched without regard to case.
  EXPECT_EQ(ui->openWindow(parsed("openwindow SCRATCH first")), 1);
  wxTopLevelWindow* scratch = ui->window("scratch");
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(scratch->GetTitle().utf8_string(), "Scratch");
  EXPECT_EQ(ui->openWindow(parsed("openwindow scratch again")), 1);
  EXPECT_EQ(ui->window("scratch"), scratch) << "one window per row";

  // Rows without the hook, and names outside the table, do nothing and succeed.
  struct Case {
    const char* line;
    bool open;
  };
  const Case cases[] = {
      {"openwindow bare", true},
      {"closewindow bare", false},
      {"openwindow nosuchwindow", true},
      {"closewindow nosuchwindow", false},
  };
  for (const Case& c : cases) {
    const dvrCommand command = parsed(c.line);
    EXPECT_EQ(c.open ? ui->openWindow(command) : ui->closeWindow(command), 1) << c.line;
  }
  EXPECT_EQ(ui->window("bare"), nullptr);
  EXPECT_EQ(journal(), (std::vector<std::string>{"open first", "open again"}));

  // While quitting, every open answers 0, even for a name outside the table. The journal staying
  // at two entries shows the scratch hook was never called.
  dvrProcess().quitting = true;
  EXPECT_EQ(ui->openWindow(parsed("openwindow scratch late")), 0) << "no window opens while quitting";
  EXPECT_EQ(ui->openWindow(parsed("openwindow nosuchwindow")), 0);
  // The quitting flag belongs to the whole process, so it is put back before later tests run.
  dvrProcess().quitting = false;
  EXPECT_EQ(journal().size(), 2u);
}

TEST_F(WindowTableTest, RefreshReachesExistingWindowsOnly) {
  ui->refreshWindows();
  EXPECT_TRUE(journal().empty()) << "no scratch window yet";
  console->execute("openwindow scratch");
  // Opening the window may itself log calls; clearing here leaves only the refresh entries.
  journal().clear();
  ui->refreshWindows();
  ui->refreshWindows();
  EXPECT_EQ(journal(), (std::vector<std::string>{"refresh Scratch", "refresh Scratch"}));
}

TEST_F(WindowTableTest, DestroyedWindowClearsItsReferenceThenRunsTheHook) {
  struct Case {
    const char* label;
    bool byCommand;  // CloseWindow, or the window destroyed from elsewhere (its close box)
  };
  for (Case c : {Case{"CloseWindow", true}, Case{"destroyed directly", false}}) {
    journal().clear();
    console->execute("openwindow scratch");
    wxTopLevelWindow* scratch = ui->window("scratch");
    ASSERT_NE(scratch, nullptr) << c.label;
    if (c.byCommand)
      EXPECT_EQ(ui->closeWindow(parsed("closewindow scratch")), 1) << c.label;
    else
      scratch->Destroy();
    // The window's deletion is deferred, so the loop must run before the reference and the hook
    // can be checked.
    settle();
    EXPECT_EQ(ui->window("scratch"), nullptr) << c.label;
    EXPECT_EQ(journal().back(), "destroyed") << c.label;
    ui->refreshWindows();
    EXPECT_EQ(journal().back(), "destroyed") << c.label << ": no refresh of a gone window";
  }
  // Both rounds leave no window, so this close reaches the row's hook with an empty slot and
  // returns that hook's 0.
  EXPECT_EQ(ui->closeWindow(parsed("closewindow scratch")), 0) << "the row's own answer";
}

TEST_F(WindowTableTest, ReopenRemakesTheRowsThatSaySo) {
  console->execute("openwindow scratch");
  console->execute("openwindow console");
  wxTopLevelWindow* scratch = ui->window("scratch");
  wxTopLevelWindow* consoleWindow = ui->window("console");
  dvrMainWindow* main = ui->mainWindow();
  ASSERT_NE(main, nullptr);

  // Any name other than "*" makes reopenwindow answer 0 and rebuild nothing.
  EXPECT_EQ(ui->reopenWindows(parsed("reopenwindow main")), 0) << "only * rebuilds";
  EXPECT_EQ(ui->window("scratch"), scratch);

  EXPECT_EQ(ui->reopenWindows(parsed("reopenwindow *")), 1);
  ASSERT_NE(ui->window("scratch"), nullptr);
  EXPECT_NE(ui->window("scratch"), scratch);
  EXPECT_EQ(ui->window("scratch")->GetTitle().utf8_string(), "Scratch remade");
  EXPECT_NE(ui->mainWindow(), nullptr);
  EXPECT_NE(ui->mainWindow(), main) << "the main window is made anew";
  EXPECT_EQ(ui->window("console"), consoleWindow) << "the console is kept";
  // Clearing the journal before settle leaves only what the old windows' deferred deletion logged.
  journal().clear();
  settle();
  // The old windows went; their going touches neither the new references nor the hooks.
  EXPECT_NE(ui->window("scratch"), nullptr);
  EXPECT_NE(ui->mainWindow(), nullptr);
  EXPECT_FALSE(isTopLevel("Scratch"));
  // rfind with position 0 tests whether the entry starts with "destroyed".
  for (const std::string& call : journal()) EXPECT_EQ(call.rfind("destroyed", 0), std::string::npos) << call;
}

TEST_F(WindowTableTest, InterfaceClosesEveryWindowOfTheTable) {
  console->execute("openwindow scratch");
  console->execute("openwindow console");
  settle();
  ASSERT_TRUE(isTopLevel("Scratch"));
  ASSERT_TRUE(isTopLevel("Console"));
  journal().clear();
  // Destroying the interface closes every window in its table without running any destroy hook.
  ui.reset();
  settle();
  EXPECT_FALSE(isTopLevel("Scratch"));
  EXPECT_FALSE(isTopLevel("Console"));
  EXPECT_EQ(dvrInterface::instance(), nullptr);
  EXPECT_TRUE(journal().empty()) << "no hook runs once the interface is gone";
}

}  // namespace
