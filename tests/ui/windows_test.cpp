/*
 * Tests the recorder's windows and small dialogs through the toolkit without a person at the
 * screen: the main window's title, buttons and logout item, quitting, the console window, the
 * window commands, the interface's start and exit log lines, and the slider, list and
 * buffered-text controls. The fixture gives each test an engine whose Quit command only sets a
 * flag, so quitting can be checked without ending the test process. Each test builds the interface
 * itself with startInterface, so users and settings can be prepared before it exists. TearDown
 * destroys the interface and settles pending events before the engine's own teardown runs.
 */
#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/bmpbuttn.h>
#include <wx/menu.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "core/console.h"
#include "core/console_text.h"
#include "core/log.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/users.h"
#include "tests/support/fixture.h"
#include "tests/ui/window_support.h"
#include "ui/console_window.h"
#include "ui/interface.h"
#include "ui/login_dialog.h"
#include "ui/main_window.h"
#include "ui/list_dialog.h"
#include "ui/small_dialogs.h"

namespace {

// Lets pending toolkit events (deferred destruction among them) run.
using dvrTestWindows::settle;

// An engine with the interface started and the background window off.
class WindowsTest : public dvrEngineTest {
 protected:
  // The Quit binding answers 1 and only records that it was called, so quitProcedure can be tested
  // for whether it reaches Quit.
  void SetUp() override {
    dvrEngineTest::SetUp();
    globals->setInt("bgwindow", 0);
    console->bind("Quit", [this](const dvrCommand&, int) {
      quitIssued = true;
      return 1;
    });
  }
  // The interface is reset and its deferred destruction settled before the base teardown, so its
  // windows go while the engine they use still exists.
  void TearDown() override {
    ui.reset();
    settle();
    dvrEngineTest::TearDown();
  }
  // This is kept apart from SetUp so tests can add users or change settings before the interface
  // starts.
  void startInterface() { ui = std::make_unique<dvrInterface>(); }

  std::unique_ptr<dvrInterface> ui;
  bool quitIssued = false;
};

// The title reads "Tavel DVR - customer - user". A changed customer setting appears only after the
// next tick, and "Unnamed" stands in while no customer is set.
TEST_F(WindowsTest, MainWindowShowsTitleAndButtons) {
  startInterface();
  dvrMainWindow* main = ui->mainWindow();
  ASSERT_NE(main, nullptr);
  main->tick();
  EXPECT_EQ(main->GetTitle().utf8_string(), "Tavel DVR - Unnamed - Not logged in");
  console->execute("set global global customer string North gate");
  main->tick();
  EXPECT_EQ(main->GetTitle().utf8_string(), "Tavel DVR - North gate - Not logged in");

  // Buttons 0 to 3 are shown. Button 5 exists and carries its tooltip but stays hidden because the
  // engine has no remote-client board.
  for (int index : {0, 1, 2, 3}) {
    ASSERT_NE(main->button(index), nullptr) << index;
    EXPECT_TRUE(main->button(index)->IsShown()) << index;
  }
  ASSERT_NE(main->button(5), nullptr);
  EXPECT_FALSE(main->button(5)->IsShown()) << "no remote-client board exists";
  EXPECT_EQ(main->button(0)->GetToolTipText().utf8_string(), "Live image");
  EXPECT_EQ(main->button(5)->GetToolTipText().utf8_string(), "Remote connections");
}

// The user is added before the interface starts. The login change is announced with
// dvrNotifyLoginChanged and then picked up by a tick.
TEST_F(WindowsTest, TitleAndLogoutItemFollowTheLoggedInUser) {
  console->execute("adduser boss secret1");
  startInterface();
  dvrMainWindow* main = ui->mainWindow();
  EXPECT_EQ(main->logoutItem()->GetItemLabel().utf8_string(), "&Log out");
  dvrUsers()->setCurrent(dvrUsers()->find("boss"));
  dvrNotifyLoginChanged();
  main->tick();
  // The title gives "DVR Administrator" for the login name boss, and the logout item gains that
  // name in quotes together with the Alt-L accelerator.
  EXPECT_EQ(main->GetTitle().utf8_string(), "Tavel DVR - Unnamed - DVR Administrator");
  EXPECT_EQ(main->logoutItem()->GetItemLabel().utf8_string(),
            "&Log out `DVR Administrator'\tAlt-L");
  // After logout both the title and the menu label fall back to their logged-out forms.
  console->execute("logout");
  main->tick();
  EXPECT_EQ(main->GetTitle().utf8_string(), "Tavel DVR - Unnamed - Not logged in");
  EXPECT_EQ(main->logoutItem()->GetItemLabel().utf8_string(), "&Log out");
}

// Under 40 ms since the previous tick the windows refresh. From 40 ms on they do not, so 39 gives
// true and 40 gives false.
TEST(MainWindowTick, WindowsRefreshOnlyWhenThePreviousTickIsRecent) {
  struct Case {
    int elapsedMs;
    bool refreshes;
  };
  for (Case c : {Case{0, true}, Case{20, true}, Case{39, true}, Case{40, false}, Case{45, false}})
    EXPECT_EQ(dvrMainWindow::refreshesWindows(c.elapsedMs), c.refreshes) << c.elapsedMs;
}

// With savemode 2, quitProcedure writes settings.tvl before issuing Quit, and the file holds the
// changed customer line, ending in a newline.
TEST_F(WindowsTest, QuitWithAutomaticSavingWritesTheSettingsFirst) {
  startInterface();
  console->execute("set global global savemode int 2");
  console->execute("set global global customer string Saved on exit");
  ui->mainWindow()->quitProcedure();
  EXPECT_TRUE(quitIssued);
  std::string saved = dir->read("settings.tvl");
  EXPECT_NE(saved.find("set global global customer string Saved on exit\n"), std::string::npos);
}

TEST_F(WindowsTest, QuitNeedsTheQuitRight) {
  console->execute("adduser boss secret1");
  console->execute("adduser guard secret2");
  // The current user is guard, and boss exists as well. The empty settings file shows that
  // savemode 2 did not save when quitting was refused.
  dvrUsers()->setCurrent(dvrUsers()->find("guard"));
  console->execute("set global global savemode int 2");
  startInterface();
  // Without a prompt answer the login is refused: no saving, no quitting.
  dvrSetLoginPrompt([](void*, std::string_view) { return false; });
  ui->mainWindow()->quitProcedure();
  EXPECT_FALSE(quitIssued);
  EXPECT_TRUE(dir->read("settings.tvl").empty());
}

// openwindow is matched regardless of case. A second open returns the same window rather than a
// new one.
TEST_F(WindowsTest, ConsoleWindowOpensOnceAndRunsTypedLines) {
  startInterface();
  console->execute("openwindow console");
  dvrConsoleWindow* first = ui->consoleWindow();
  ASSERT_NE(first, nullptr);
  console->execute("OPENWINDOW console");
  EXPECT_EQ(ui->consoleWindow(), first) << "a second open only raises it";
  EXPECT_EQ(first->GetTitle().utf8_string(), "Console");
  EXPECT_EQ(first->GetSize(), wxSize(610, 250));

  first->commandField()->ChangeValue("set global global customer string Typed here");
  // The Enter event is built by hand, with the field as its object, and processed through the
  // field's own handler, just as a key press would reach it.
  wxCommandEvent enter(wxEVT_TEXT_ENTER, first->commandField()->GetId());
  enter.SetEventObject(first->commandField());
  first->commandField()->GetEventHandler()->ProcessEvent(enter);
  EXPECT_STREQ(globals->getText("customer"), "Typed here");
  EXPECT_TRUE(first->commandField()->GetValue().empty());

  // Each typed line is shown with its answer, as the headless recorder
  // prints it: what it logged, and its reply.
  for (const char* line : {"quti", "help status", "adduser boss secretpw"}) {
    first->commandField()->ChangeValue(line);
    first->commandField()->GetEventHandler()->ProcessEvent(enter);
  }
  // periodicUpdate pulls the echoed lines and replies into the output control; before it they need
  // not be shown.
  first->periodicUpdate();
  const std::string shown = first->output()->GetValue().utf8_string();
  for (const char* text : {"> set global global customer string Typed here\n", "global customer = Typed here\n",
                           "> quti\n", "unknown command: quti (help lists the commands)\n",
                           "Status (boards, cameras, drives and servers as they run now)\n", "> adduser boss ****\n"})
    EXPECT_NE(shown.find(text), std::string::npos) << text << " in:\n" << shown;
  // The echo of adduser masks the password as ****, and the password text appears nowhere in the
  // output.
  EXPECT_EQ(shown.find("secretpw"), std::string::npos) << "the password is not shown";
}

TEST_F(WindowsTest, ConsoleShowsOnlyTextAddedSinceItLastLooked) {
  startInterface();
  console->execute("openwindow console");
  dvrConsoleWindow* window = ui->consoleWindow();
  ASSERT_NE(window, nullptr);
  dvrLogMessage("first line");
  // The second update adds nothing, because the window takes only text added since its last look.
  window->periodicUpdate();
  window->periodicUpdate();
  std::string shown = window->output()->GetValue().utf8_string();
  EXPECT_EQ(shown.find("first line"), shown.rfind("first line")) << "shown once";
  EXPECT_NE(shown.find("first line"), std::string::npos);

  // Destroy is deferred, and settle lets it complete, after which the interface no longer holds
  // the window.
  window->Destroy();
  settle();
  EXPECT_EQ(ui->consoleWindow(), nullptr);
  dvrLogMessage("second line");
  console->execute("openwindow console");
  ASSERT_NE(ui->consoleWindow(), nullptr);
  ui->consoleWindow()->periodicUpdate();
  std::string reopened = ui->consoleWindow()->output()->GetValue().utf8_string();
  // The reopened window shows the line logged while it was closed but not the one the earlier
  // window had already shown.
  EXPECT_EQ(reopened.find("first line"), std::string::npos);
  EXPECT_NE(reopened.find("second line"), std::string::npos);
}

TEST_F(WindowsTest, ConsoleKeepsNoMoreThanTheConsoleTextDroppingTheOldestLines) {
  startInterface();
  console->execute("openwindow console");
  dvrConsoleWindow* window = ui->consoleWindow();
  ASSERT_NE(window, nullptr);
  // Numbered lines of 101 characters, far more than the limit in all. The
  // window looks after every batch, as the refresh does, so it sees them all.
  auto line = [](int n) { return dvrFormat("line %06d ", n) + std::string(88, 'x') + "\n"; };
  const int lines = static_cast<int>(2 * dvrCONSOLE_TEXT_LIMIT / 100) + 50;
  const int batch = 500;  // less than the console text keeps between two looks
  for (int n = 0; n < lines; ++n) {
    dvrConsoleTextAppend(line(n));
    // Every 500 lines, about 50,500 characters, the window looks, so no text is dropped before it
    // is seen.
    if ((n + 1) % batch == 0) window->periodicUpdate();
  }
  window->periodicUpdate();

  const long length = window->output()->GetLastPosition();
  EXPECT_LE(length, static_cast<long>(dvrCONSOLE_TEXT_LIMIT));
  const std::string shown = window->output()->GetValue().utf8_string();
  // The kept text must start at a whole line, which shows the trimming cut at a line boundary
  // rather than mid-line.
  ASSERT_EQ(shown.compare(0, 5, "line "), 0) << "whole lines: " << shown.substr(0, 40);
  // Characters 5 to 10 are the six-digit number of the oldest kept line.
  const int first = std::stoi(shown.substr(5, 6));
  EXPECT_GT(first, 0) << "the oldest lines went";
  std::string expected;
  for (int n = first; n < lines; ++n) expected += line(n);
  // The expected text is rebuilt from that line to the last one, so any gap or reordering fails
  // the test.
  EXPECT_TRUE(shown == expected) << "the newest lines, in order, none missing: from line " << first;
}

TEST_F(WindowsTest, WindowCommands) {
  startInterface();
  struct Case {
    const char* line;
    const char* logged;  // expected log text, or null for none
  };
  const Case cases[] = {
      {"openwindow setup", nullptr},
      {"OpenWindow Viewer", "[VIEWER] No recordings: the recording store is not running."},
      // Without client boards the server list has no rows and does not open, silently.
      {"openwindow remotelist", nullptr},
      // Camera windows exist, but only inside the live window: without it nothing opens, silently.
      {"openwindow camera cam1", nullptr},
      {"openwindow viewercamera *", nullptr},
      {"closewindow live", nullptr},
      {"closewindow viewer", nullptr},
      {"closewindow camera cam1", nullptr},
      {"closewindow setup", nullptr},
      {"closewindow console", nullptr},
      {"openwindow main", nullptr},
      {"openwindow nosuchwindow", nullptr},
      {"closewindow nosuchwindow", nullptr},
      {"openwindow", "openwindow: not enough parameters."},
      {"EnlargeWindow 1", "EnlargeWindow: not enough parameters."},
  };
  // linesLoggedBy runs the line and returns what it logged. Each case expects either nothing or
  // exactly its one line.
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    if (c.logged) expected.push_back(c.logged);
    EXPECT_EQ(linesLoggedBy(c.line), expected) << c.line;
  }
  // While the process is quitting, openwindow opens nothing. The flag is cleared afterwards so
  // teardown runs as usual.
  dvrProcess().quitting = true;
  console->execute("openwindow console");
  EXPECT_EQ(ui->consoleWindow(), nullptr) << "no window opens while quitting";
  dvrProcess().quitting = false;
}

TEST_F(WindowsTest, InterfaceLogsStartAndExit) {
  startInterface();
  ui.reset();
  settle();
  // The last two log lines are the start line, holding "Tavel DVR (" and ") started.", and then
  // "Exiting.".
  std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[lines.size() - 2].find("Tavel DVR ("), std::string::npos);
  EXPECT_NE(lines[lines.size() - 2].find(") started."), std::string::npos);
  EXPECT_EQ(lines.back(), "Exiting.");
}

TEST(SliderDialog, ValueFieldFollowsTheSlider) {
  // The slider runs from 3 to 30 and starts at 7, so the value field first reads 7.
  dvrSliderDialog dialog(nullptr, "Pick", "Title", 3, 30, 7);
  EXPECT_EQ(dialog.valueField()->GetValue().utf8_string(), "7");
  dialog.slider()->SetValue(12);
  // SetValue sends no slider event, so one is built with the new value and processed to reach the
  // dialog's handler.
  wxCommandEvent moved(wxEVT_SLIDER, dialog.slider()->GetId());
  moved.SetInt(12);
  dialog.slider()->GetEventHandler()->ProcessEvent(moved);
  EXPECT_EQ(dialog.valueField()->GetValue().utf8_string(), "12");
  EXPECT_EQ(dialog.value(), 12);
}

TEST(ListDialog, ConfirmTakesTheSelectedValuesInListOrder) {
  dvrListDialog dialog(nullptr, "Select tasks to run", false);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(dialog.addEntry(wxString::Format("entry %d", n), n * 10));
  EXPECT_EQ(dialog.GetTitle().utf8_string(), "Select tasks to run");
  // Rows are selected in the order 2 then 0, yet confirm returns the values in list order, 10 then
  // 30.
  dialog.list()->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  dialog.list()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  dialog.confirm();
  EXPECT_EQ(dialog.values(), (std::vector<int>{10, 30}));

  dvrListDialog single(nullptr, "Event type", true);
  EXPECT_TRUE(single.list()->HasFlag(wxLC_SINGLE_SEL));
  for (int n = 0; n < dvrListDialog::kMaxEntries; ++n) ASSERT_TRUE(single.addEntry("x", n));
  // Past kMaxEntries addEntry answers false and adds no row.
  EXPECT_FALSE(single.addEntry("one too many", 0));
  EXPECT_EQ(single.list()->GetItemCount(), dvrListDialog::kMaxEntries);
}

TEST(BufferedText, KeepsItsText) {
  wxFrame frame(nullptr, wxID_ANY, "host");
  dvrBufferedText label(&frame, wxID_ANY, "first", wxPoint(0, 0), wxSize(100, 20),
                        *wxNORMAL_FONT);
  label.setText("second");
  EXPECT_EQ(label.text().utf8_string(), "second");
}

}  // namespace
