// Client boards in the windows: the server list's rows and buttons (the
// text of each row, the button's label following the board, a refused
// connection reported long before the wait would end, a real connection to
// a server board of the same recorder made and ended), and the record
// viewer's source ("Select source", answered in its dialog and on the
// screen; a board that does not connect gives the local recordings; a board
// that does gives a window per remote camera, closed with "Connection
// lost!" when the connection goes).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/eventfilter.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/settings.h"
#include "devices/device_kinds.h"
#include "net/remote/board_client.h"
#include "net/remote/board_server.h"
#include "net/remote/camera_client.h"
#include "pipeline/board_container.h"
#include "pipeline/capture_engine.h"
#include "playback/view.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"
#include "tests/ui/window_support.h"
#include "ui/camera_window.h"
#include "ui/interface.h"
#include "ui/remote_list.h"
#include "ui/viewer_window.h"

namespace {

using namespace dvrTestWindows;
using Clock = std::chrono::steady_clock;

// A loopback TCP port that nothing listens on: one the system has just
// handed out and taken back.
int unusedPort() {
  // Binding to port 0 of the loopback address, left zero by the initializer, makes the system pick
  // a free port; getsockname reads it back, and the socket is closed without ever listening.
  // Answers 0 when any of these calls fails.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(s);
  return port;
}

// The static texts of a window and its children, one a line.
std::string labels(wxWindow* window) {
  // Walks the window tree depth first: a static text adds its label and is not descended into, any
  // other child adds its children's labels; empty results add no blank line.
  std::string text;
  for (wxWindow* child : window->GetChildren()) {
    std::string inner;
    if (auto* label = dynamic_cast<wxStaticText*>(child))
      inner = label->GetLabel().utf8_string();
    else
      inner = labels(child);
    if (!inner.empty()) text += (text.empty() ? "" : "\n") + inner;
  }
  return text;
}

// Depth-first search for the first list box among the descendants, each child checked before its
// own subtree; nullptr when there is none.
wxListBox* listOf(wxWindow* window) {
  for (wxWindow* child : window->GetChildren()) {
    if (auto* list = dynamic_cast<wxListBox*>(child)) return list;
    if (wxListBox* inner = listOf(child)) return inner;
  }
  return nullptr;
}

// Every modal dialog: what it showed, then the answer given for its title.
// kOnScreen lets the dialog show, to be answered on the screen; a title
// without an answer fails the test and is cancelled.
class Dialogs : public wxModalDialogHook {
 public:
  // For a wxModalDialogHook, Enter returning wxID_NONE lets ShowModal show the dialog as usual;
  // any other value ends ShowModal at once with that value, the dialog never shown.
  static constexpr int kOnScreen = wxID_NONE;
  // One dialog as recorded; the defaulted == lets EXPECT_EQ compare whole sequences of them.
  struct Seen {
    std::string title, text;
    std::vector<std::string> entries;
    bool operator==(const Seen&) const = default;
  };
  // The hook works from construction to destruction, so each test scopes it around the calls it
  // watches.
  Dialogs() { Register(); }
  ~Dialogs() override { Unregister(); }

  // Keyed by the exact window title; what the function returns is what ShowModal returns.
  std::map<std::string, std::function<int(wxDialog*)>> answers;
  std::vector<Seen> seen;

 protected:
  // Records every dialog before answering it: a message box by its message, any other dialog by
  // its static texts and list entries.
  int Enter(wxDialog* dialog) override {
    Seen s;
    s.title = dialog->GetTitle().utf8_string();
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      s.text = box->GetMessage().utf8_string();
    } else {
      s.text = labels(dialog);
      if (wxListBox* list = listOf(dialog))
        for (unsigned n = 0; n < list->GetCount(); ++n) s.entries.push_back(list->GetString(n).utf8_string());
    }
    seen.push_back(s);
    const auto answer = answers.find(s.title);
    // The unanswered dialog is already in seen, so the test's own comparison shows it too.
    if (answer == answers.end()) {
      ADD_FAILURE() << "unexpected dialog \"" << s.title << "\": " << s.text;
      return wxID_CANCEL;
    }
    // The answer may act on the dialog before returning, as by setting its selection.
    return answer->second(dialog);
  }
  void Exit(wxDialog*) override {}
};

// Lets gtest print recorded dialogs when a comparison of them fails.
std::ostream& operator<<(std::ostream& out, const Dialogs::Seen& s) {
  out << "{" << s.title << " | " << s.text << " |";
  for (const std::string& e : s.entries) out << " [" << e << "]";
  return out << "}";
}

// The progress dialogs as they show: title and text.
class ProgressWatch : public wxEventFilter {
 public:
  // A global filter sees every event of every handler while it exists.
  ProgressWatch() { wxEvtHandler::AddFilter(this); }
  ~ProgressWatch() override { wxEvtHandler::RemoveFilter(this); }
  std::vector<std::pair<std::string, std::string>> shown;

  // Only showing events of generic progress dialogs count, with title and message read as the
  // dialog appears; Event_Skip lets every event go on to its handlers.
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() == wxEVT_SHOW && static_cast<wxShowEvent&>(event).IsShown())
      if (auto* progress = dynamic_cast<wxGenericProgressDialog*>(event.GetEventObject()))
        shown.emplace_back(progress->GetTitle().utf8_string(), progress->GetMessage().utf8_string());
    return Event_Skip;
  }
};

// Answers a single-choice dialog on the screen, through the X server's
// input as a user would: a click on the entry with that text, then one on
// OK. Gives up after a few seconds, cancelling the dialog.
class ScreenChooser {
 public:
  // A 60 ms timer drives step() from the main loop, which keeps running inside the dialog's modal
  // loop, so the chooser acts while ShowModal waits; the state moves kWaiting, kShown,
  // kEntryClicked, kOkClicked.
  ScreenChooser(std::string title, std::string entry) : title_(std::move(title)), entry_(std::move(entry)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { step(); });
    timer_.Start(60);
  }
  ~ScreenChooser() { timer_.Stop(); }
  // Once the dialog has ended: empty when the entry was clicked, found
  // selected, and OK clicked; else what went wrong.
  std::string failure() const { return state_ == kOkClicked ? std::string() : failure_; }

 private:
  enum State { kWaiting, kShown, kEntryClicked, kOkClicked, kGivenUp };

  // Looked up afresh on each tick among the top-level windows, by type, title and being shown on
  // screen.
  wxSingleChoiceDialog* dialog() const {
    for (wxWindow* window : wxTopLevelWindows)
      if (auto* d = dynamic_cast<wxSingleChoiceDialog*>(window))
        if (d->IsShownOnScreen() && d->GetTitle().utf8_string() == title_) return d;
    return nullptr;
  }
  void step() {
    if (state_ == kGivenUp) return;
    wxSingleChoiceDialog* d = dialog();
    // After 8 seconds a dialog gone after the OK click is success; otherwise the chooser gives up
    // and cancels any dialog still shown, so ShowModal returns, keeping the last reason in
    // failure_.
    if (Clock::now() - started_ > std::chrono::seconds(8)) {
      if (!d && state_ == kOkClicked) return;  // answered
      if (state_ == kOkClicked) failure_ = "the click on OK did not end the dialog";
      state_ = kGivenUp;
      if (d) d->EndModal(wxID_CANCEL);
      return;
    }
    // Not shown yet: wait for the next tick, keeping the earlier reason.
    if (!d) return;
    wxListBox* list = listOf(d);
    // Without a list the reason is kept and the next tick tries again, until the deadline.
    if (!list) {
      failure_ = "the dialog has no list";
      return;
    }
    switch (state_) {
      case kWaiting:
        state_ = kShown;  // one more tick for the layout to settle
        return;
      case kShown: {
        const int index = list->FindString(wxString::FromUTF8(entry_));
        // An entry not found is retried each tick, the reason kept for the deadline.
        if (index == wxNOT_FOUND) {
          failure_ = "no entry " + entry_;
          return;
        }
        const wxSize size = list->GetClientSize();
        // Scans down the list's middle column from y 1 for the entry's first pixel row, then
        // extends to its last; rows 20 to 36, say, give a click at y 28.
        for (int y = 1; y < size.y; ++y) {
          if (list->HitTest(wxPoint(size.x / 2, y)) != index) continue;
          // The middle of the entry's row, clear of its edges.
          int bottom = y;
          while (bottom + 1 < size.y && list->HitTest(wxPoint(size.x / 2, bottom + 1)) == index) ++bottom;
          input_.MouseMove(list->ClientToScreen(wxPoint(size.x / 2, (y + bottom) / 2)));
          input_.MouseClick();
          state_ = kEntryClicked;
          // Set ahead of time: it stands unless the selection follows and OK then gets clicked.
          failure_ = "the click did not select " + entry_;
          return;
        }
        // The entry exists, but no pixel row of the list's visible area hits it.
        failure_ = "the entry " + entry_ + " is not visible";
        return;
      }
      case kEntryClicked: {
        // Waits, tick after tick, until the click's selection has arrived in the list.
        if (list->GetSelection() != list->FindString(wxString::FromUTF8(entry_))) return;
        wxWindow* ok = d->FindWindow(wxID_OK);
        if (!ok) {
          failure_ = "the dialog has no OK button";
          return;
        }
        // The click goes to the centre of OK on the screen.
        input_.MouseMove(ok->GetScreenRect().GetPosition() + ok->GetSize() / 2);
        input_.MouseClick();
        state_ = kOkClicked;
        return;
      }
      default:
        return;
    }
  }

  std::string title_, entry_;
  wxTimer timer_;
  wxUIActionSimulator input_;
  State state_ = kWaiting;
  // Stays the reason when the dialog never appears before the deadline.
  std::string failure_ = "the dialog never showed";
  // The deadline counts from construction, so the chooser is made just before the call that opens
  // the dialog.
  const Clock::time_point started_ = Clock::now();
};

// A windowed recorder with the remote client and server board kinds registered and an empty
// recording for local views; the interface starts only when a test calls startInterface().
class RemoteSourceTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    startWindowedRecorder(*dir, *globals);
    dvrRegisterRemoteClientKind();
    dvrRegisterRemoteServerKind();
    recording = std::make_unique<dvrTestRecording>(dir->path());
  }
  void TearDown() override {
    // The view source captures this and reads recording, so it is cleared before recording is
    // reset.
    dvrViewerWindow::setViewSource(nullptr);
    // The windows, and with the viewer its remote view, go before the boards.
    ui.reset();
    settle();
    recording.reset();
    core->stop();
    core->setCaptureSide(nullptr);
    dvrUnregisterRemoteClientKind();
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }

  void startInterface() { ui = std::make_unique<dvrInterface>(); }

  // Adds a client board and sets its name, host and port by console commands; nullptr when no
  // client board of that name exists afterwards.
  dvrBoard_client* addClient(const std::string& board, const std::string& name, const std::string& host, int port) {
    console->execute("AddCard client " + board);
    console->execute("set board " + board + " name string " + name);
    console->execute("set board " + board + " host string " + host);
    console->execute("set board " + board + " port int " + std::to_string(port));
    return dynamic_cast<dvrBoard_client*>(dvrCapture()->boards().findBoard(board));
  }

  // A server board of this recorder on a free port, serving two cameras of
  // a simulated board; the main window's timer runs it (start the
  // interface first). Answers the port once it listens, 0 when it does not.
  int startServer() {
    // The port is chosen before the server board is made, so the board can be given it.
    const int port = unusedPort();
    console->execute("AddCard brisa Brisa1");
    console->execute("AddCamera Brisa1 0 Gate");
    console->execute("AddCamera Brisa1 1 Yard");
    console->execute("AddCard server Serving");
    console->execute("set board Serving port int " + std::to_string(port));
    dvrBoard* server = dvrCapture()->boards().findBoard("Serving");
    if (!server) return 0;
    // Waits in the main loop, whose timer runs the server, until its status text begins with
    // "listening on port".
    const bool listening = mainLoopUntil([&] { return server->statusText().find("listening on port") == 0; });
    return listening ? port : 0;
  }

  // "Local recordings" exist: an empty recording of this recorder.
  void offerLocalRecordings() {
    // Each call gives a new view over the test's recording.
    dvrViewerWindow::setViewSource([this] { return std::unique_ptr<dvrView>(recording->makeView()); });
  }

  // nullptr when the command made no window, or the window known as remotelist is no server list.
  dvrRemoteList* openRemoteList() {
    console->execute("openwindow remotelist");
    return dynamic_cast<dvrRemoteList*>(ui->window("remotelist"));
  }

  // A press of the button, as the toolkit delivers it.
  static void press(wxButton* button) {
    // ProcessEvent runs the button's handler before press returns, so any wait it makes, with its
    // dialogs, happens inside this call and can be timed around it.
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }

  static std::vector<std::string> rowTexts(dvrRemoteList* list) {
    // One "row text / button label" string per row, in row order.
    std::vector<std::string> texts;
    for (int row = 0; row < list->rowCount(); ++row)
      texts.push_back(list->rowText(row)->GetLabel().utf8_string() + " / " +
                      list->rowButton(row)->GetLabel().utf8_string());
    return texts;
  }

  std::unique_ptr<dvrTestRecording> recording;
  std::unique_ptr<dvrInterface> ui;
};

// ---- the server list --------------------------------------------------------------------

TEST_F(RemoteSourceTest, ServerListHasARowPerClientBoardInBoardOrder) {
  // Brisa1 is no client board and gets no row; the rows keep the order in which the boards were
  // added.
  addClient("Office", "Main office", "10.0.0.5", 9191);
  console->execute("AddCard brisa Brisa1");
  // The keyword counts whatever its case.
  console->execute("AddCard CLIENT Depot");
  console->execute("set board Depot host string 127.0.0.1");
  startInterface();
  dvrRemoteList* list = openRemoteList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->IsShown());
  EXPECT_EQ(list->GetTitle().utf8_string(), "Server list");
  EXPECT_EQ(rowTexts(list),
            (std::vector<std::string>{"Main office (10.0.0.5) / Connect", "Depot (127.0.0.1) / Connect"}));
  // Each row's button carries its row index and action 0 as client data; a button without such
  // data is handled in a test below.
  for (int row = 0; row < list->rowCount(); ++row) {
    auto* data = dynamic_cast<dvrRemoteData*>(list->rowButton(row)->GetClientObject());
    ASSERT_NE(data, nullptr) << row;
    EXPECT_EQ(data->row, row);
    EXPECT_EQ(data->action, 0);
  }
  console->execute("openwindow remotelist");
  EXPECT_EQ(ui->window("remotelist"), list) << "a second open raises the list";

  // The rows follow the boards: a new client board, a changed host, a board deleted.
  console->execute("AddCard client Annex");
  console->execute("set board Annex host string annex.example");
  console->execute("set board Office host string 10.0.0.6");
  // The rows change only when the windows are refreshed.
  ui->refreshWindows();
  EXPECT_EQ(rowTexts(list), (std::vector<std::string>{"Main office (10.0.0.6) / Connect", "Depot (127.0.0.1) / Connect",
                                                      "Annex (annex.example) / Connect"}));
  console->execute("DelCard Depot");
  ui->refreshWindows();
  EXPECT_EQ(rowTexts(list),
            (std::vector<std::string>{"Main office (10.0.0.6) / Connect", "Annex (annex.example) / Connect"}));
  // Runs pending events before the teardown destroys the windows.
  settle();
}

// With only a simulated and a server board there is nothing to list: the command makes no window,
// and none shows up once pending events have run.
TEST_F(RemoteSourceTest, ServerListDoesNotOpenWithoutClientBoards) {
  console->execute("AddCard brisa Brisa1");
  console->execute("AddCard server Serving");
  startInterface();
  EXPECT_EQ(openRemoteList(), nullptr);
  settle();
  for (wxWindow* window : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<dvrRemoteList*>(window), nullptr);
}

TEST_F(RemoteSourceTest, ARefusedConnectionIsReportedLongBeforeTheWaitEnds) {
  // A loopback port nobody listens on, so the connection is refused at once instead of waiting.
  dvrBoard_client* board = addClient("Office", "Main office", "127.0.0.1", unusedPort());
  ASSERT_NE(board, nullptr);
  startInterface();
  dvrRemoteList* list = openRemoteList();
  ASSERT_NE(list, nullptr);
  Dialogs dialogs;
  // The message box about the failed connection has this title and is answered OK without showing.
  dialogs.answers["Tavel DVR"] = [](wxDialog*) { return wxID_OK; };
  ProgressWatch progress;
  const Clock::time_point start = Clock::now();
  // press returns only after the attempt and its message; the time it took must be well under the
  // full wait.
  press(list->rowButton(0));
  const auto waited = Clock::now() - start;
  EXPECT_LT(waited, dvrRemoteList::kConnectWait / 3) << "the refusal ends the wait";
  EXPECT_EQ(dialogs.seen,
            (std::vector<Dialogs::Seen>{{"Tavel DVR", "Could not open connection! Check the settings.", {}}}));
  // A single progress dialog shows, while connecting.
  EXPECT_EQ(progress.shown, (std::vector<std::pair<std::string, std::string>>{
                                {"Opening connection", "Establishing connection to Main office..."}}));
  EXPECT_FALSE(board->isConnected());
  EXPECT_FALSE(board->isConnecting());
  // After the failure the button still offers Connect.
  EXPECT_EQ(rowTexts(list), (std::vector<std::string>{"Main office (127.0.0.1) / Connect"}));
}

TEST_F(RemoteSourceTest, TheButtonConnectsAndDisconnectsAndItsLabelFollowsTheBoard) {
  startInterface();
  // The server listens only once the interface's timer runs, hence startInterface() first.
  const int port = startServer();
  ASSERT_NE(port, 0) << "the server board does not listen";
  dvrBoard_client* board = addClient("Remote", "Other recorder", "127.0.0.1", port);
  ASSERT_NE(board, nullptr);
  dvrRemoteList* list = openRemoteList();
  ASSERT_NE(list, nullptr);
  Dialogs dialogs;  // no message box is expected
  ProgressWatch progress;

  // The press returns only once the connection stands, so the board's state can be read right
  // away.
  press(list->rowButton(0));
  EXPECT_TRUE(board->isConnected());
  EXPECT_TRUE(dialogs.seen.empty());
  EXPECT_EQ(rowTexts(list), (std::vector<std::string>{"Other recorder (127.0.0.1) / Disconnect"}));

  press(list->rowButton(0));
  EXPECT_FALSE(board->isConnected());
  EXPECT_FALSE(board->isConnecting());
  EXPECT_EQ(rowTexts(list), (std::vector<std::string>{"Other recorder (127.0.0.1) / Connect"}));
  // Each press shows one progress dialog: opening, then closing.
  EXPECT_EQ(progress.shown, (std::vector<std::pair<std::string, std::string>>{
                                {"Opening connection", "Establishing connection to Other recorder..."},
                                {"Closing connection", "Disconnecting from Other recorder..."}}));

  // Connected or connecting elsewhere: the button offers to disconnect.
  struct Case {
    const char* what;
    std::function<void()> act;
    const char* label;
  };
  // The first case starts a connection without waiting for it, the second waits in the main loop
  // until it stands, the third disconnects directly; each time the label follows only after
  // refreshWindows().
  const Case cases[] = {
      {"connecting", [&] { board->connect(); }, "Disconnect"},
      {"connected", [&] { ASSERT_TRUE(mainLoopUntil([&] { return board->isConnected(); })); }, "Disconnect"},
      {"disconnected", [&] { board->disconnect(); }, "Connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    ui->refreshWindows();
    EXPECT_EQ(list->rowButton(0)->GetLabel().utf8_string(), c.label);
  }
}

TEST_F(RemoteSourceTest, AButtonWithoutRowDataChangesNothingAndSaysSo) {
  dvrBoard_client* board = addClient("Office", "Main office", "127.0.0.1", unusedPort());
  startInterface();
  dvrRemoteList* list = openRemoteList();
  ASSERT_NE(list, nullptr);
  // A child button of the list with no row data, pressed like the row buttons.
  auto* stray = new wxButton(list, wxID_ANY, "Stray");
  // Only the log lines written after this point count.
  const std::size_t before = logLines().size();
  press(stray);
  const std::vector<std::string> log = logLines();
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            (std::vector<std::string>{"Warning: the second dynamic cast failed!"}));
  EXPECT_FALSE(board->isConnecting());
  EXPECT_FALSE(board->isConnected());
  stray->Destroy();
}

// ---- the viewer's source ----------------------------------------------------------------

TEST_F(RemoteSourceTest, SelectSourceOffersLocalRecordingsWhenTheyExistAndEveryClientBoard) {
  // Every Select source dialog is cancelled without showing.
  Dialogs dialogs;
  dialogs.answers["Select source"] = [](wxDialog*) { return wxID_CANCEL; };
  offerLocalRecordings();
  // With local recordings and no client boards nothing is asked: the answer holds nullptr, which
  // stands for the local recordings.
  const std::optional<dvrBoard_client*> alone = dvrViewerWindow::chooseSource(nullptr);
  ASSERT_TRUE(alone.has_value()) << "without client boards the local recordings, unasked";
  EXPECT_EQ(*alone, nullptr);
  EXPECT_TRUE(dialogs.seen.empty());

  addClient("Office", "Main office", "10.0.0.5", 9191);
  console->execute("AddCard brisa Brisa1");
  dvrBoard_client* depot = addClient("Depot", "Depot", "192.168.1.9", 9191);
  // With its name emptied, Depot's entry shows its host instead.
  depot->settings().setText("name", "");  // the host stands for a board without a name

  struct Case {
    const char* what;
    bool local;
    std::vector<std::string> entries;
  };
  // Brisa1 never appears, and "Local recordings" leads only while a view source is set.
  const Case cases[] = {
      {"with local recordings", true, {"Local recordings", "Main office", "192.168.1.9"}},
      {"without them", false, {"Main office", "192.168.1.9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.local)
      offerLocalRecordings();
    else
      dvrViewerWindow::setViewSource(nullptr);
    dialogs.seen.clear();
    // A cancelled choice gives an empty optional, unlike the nullptr that means the local
    // recordings.
    EXPECT_FALSE(dvrViewerWindow::chooseSource(nullptr).has_value()) << "cancelled";
    EXPECT_EQ(dialogs.seen, (std::vector<Dialogs::Seen>{
                                {"Select source", "Which recordings do you want to view?", c.entries}}));
  }
}

TEST_F(RemoteSourceTest, TheChosenEntryIsTheSource) {
  dvrBoard_client* office = addClient("Office", "Main office", "10.0.0.5", 9191);
  dvrBoard_client* depot = addClient("Depot", "Depot", "192.168.1.9", 9191);
  struct Case {
    bool local;
    int chosen;
    dvrBoard_client* source;
  };
  // Entries shift by one without local recordings: with them entry 0 is local (nullptr), 1 Office
  // and 2 Depot; without them 0 is Office and 1 Depot.
  const Case cases[] = {{true, 0, nullptr}, {true, 1, office}, {true, 2, depot}, {false, 0, office}, {false, 1, depot}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "local " << c.local << ", entry " << c.chosen);
    if (c.local)
      offerLocalRecordings();
    else
      dvrViewerWindow::setViewSource(nullptr);
    Dialogs dialogs;
    // The selection is set on the unshown dialog, then OK ends ShowModal and chooseSource reads
    // that selection.
    dialogs.answers["Select source"] = [&](wxDialog* d) {
      static_cast<wxSingleChoiceDialog*>(d)->SetSelection(c.chosen);
      return wxID_OK;
    };
    const std::optional<dvrBoard_client*> source = dvrViewerWindow::chooseSource(nullptr);
    ASSERT_TRUE(source.has_value());
    EXPECT_EQ(*source, c.source);
  }
}

TEST_F(RemoteSourceTest, OpenWindowViewerOpensNothingForANameThatIsNoClientBoardOrACancelledChoice) {
  console->execute("AddCard brisa Brisa1");
  addClient("Office", "Main office", "10.0.0.5", 9191);
  offerLocalRecordings();
  startInterface();
  Dialogs dialogs;
  dialogs.answers["Select source"] = [](wxDialog*) { return wxID_CANCEL; };
  // Neither an unknown name nor a board that is no client board opens a viewer, and both give the
  // same warning.
  for (const char* name : {"Nosuch", "Brisa1"}) {
    SCOPED_TRACE(name);
    const std::string n(name);
    EXPECT_EQ(linesLoggedBy("openwindow viewer " + n),
              (std::vector<std::string>{"Warning: openwindow viewer " + n + ": no board " + n +
                                        " shows another recorder's recordings; \"openwindow viewer\" shows this "
                                        "recorder's."}));
    EXPECT_EQ(dvrViewerWindow::instance(), nullptr);
  }
  EXPECT_TRUE(dialogs.seen.empty()) << "a name asks nothing";
  // The local recordings exist, but the user cancels the choice.
  console->execute("openwindow viewer");
  // Without a name the command asks once; cancelled, it opens nothing.
  EXPECT_EQ(dialogs.seen.size(), 1u);
  EXPECT_EQ(dvrViewerWindow::instance(), nullptr);
}

TEST_F(RemoteSourceTest, ABoardThatDoesNotConnectGivesTheLocalRecordingsChosenOnTheScreen) {
  dvrBoard_client* board = addClient("Office", "Main office", "127.0.0.1", unusedPort());
  ASSERT_NE(board, nullptr);
  offerLocalRecordings();
  startInterface();
  Dialogs dialogs;
  // The choice dialog shows, and the ScreenChooser below clicks Main office and then OK through
  // the X server's input.
  dialogs.answers["Select source"] = [](wxDialog*) { return Dialogs::kOnScreen; };
  Clock::time_point reported{};
  ScreenChooser chooser("Select source", "Main office");
  // When the failure message appeared, compared with the start below.
  dialogs.answers["Tavel DVR"] = [&](wxDialog*) {
    reported = Clock::now();
    return wxID_OK;
  };
  const Clock::time_point start = Clock::now();
  // The command returns only after the choice, the refused connection and the message, all of
  // which run within it.
  console->execute("openwindow viewer");
  EXPECT_EQ(chooser.failure(), "");
  EXPECT_EQ(dialogs.seen,
            (std::vector<Dialogs::Seen>{
                {"Select source", "Which recordings do you want to view?", {"Local recordings", "Main office"}},
                {"Tavel DVR", "Could not open the remote connection - opening local recordings instead.", {}}}));
  // The refusal is reported well before half of the remote wait has passed.
  EXPECT_LT(reported - start, dvrViewerWindow::kRemoteWait / 2) << "the refusal ends the wait";
  dvrViewerWindow* viewer = dvrViewerWindow::instance();
  ASSERT_NE(viewer, nullptr);
  EXPECT_FALSE(viewer->isRemote());
  EXPECT_EQ(viewer->remoteBoard(), nullptr);
  // The fallback is a local view, and no remote board is kept.
  EXPECT_NE(dynamic_cast<dvrView_local*>(viewer->view()), nullptr);
  EXPECT_FALSE(board->isConnecting());
}

TEST_F(RemoteSourceTest, ARemoteViewerShowsEveryClientCameraAndClosesWhenTheConnectionGoes) {
  startInterface();
  const int port = startServer();
  ASSERT_NE(port, 0) << "the server board does not listen";
  // The connection goes by a disconnection, or by the board deleted under
  // the open viewer (its view must go before the board does).
  struct Case {
    const char* what;
    std::function<void(dvrBoard_client*)> go;
  };
  const Case cases[] = {
      {"disconnected", [](dvrBoard_client* board) { board->disconnect(); }},
      {"deleted", [this](dvrBoard_client*) { EXPECT_EQ(console->execute("DelCard Remote"), 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case adds the board Remote afresh and deletes it at its end, so both cases start alike.
    dvrBoard_client* board = addClient("Remote", "Other recorder", "127.0.0.1", port);
    ASSERT_NE(board, nullptr);
    Dialogs dialogs;
    dialogs.answers["Tavel DVR"] = [](wxDialog*) { return wxID_OK; };

    // The board named in the command is used without asking for a source.
    console->execute("openwindow viewer remote");
    dvrViewerWindow* viewer = dvrViewerWindow::instance();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(dialogs.seen.empty());
    EXPECT_TRUE(viewer->isRemote());
    EXPECT_EQ(viewer->remoteBoard(), board);
    EXPECT_TRUE(board->isConnected());
    EXPECT_TRUE(board->cameraListReceived()) << "the viewer waits for the camera list";
    const std::vector<dvrCamera_client*> cameras = board->clientCameras();
    ASSERT_EQ(cameras.size(), 2u);
    ASSERT_EQ(viewer->cameraWindows().size(), cameras.size()) << "a window per remote camera";
    for (std::size_t n = 0; n < cameras.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(viewer->cameraWindows()[n]->camera(), cameras[n]);
      // The view maps the board's id and each camera's remote index back to that client camera.
      EXPECT_EQ(viewer->view()->replayCamera(board->boardId(), cameras[n]->remoteIndex()), cameras[n]);
    }

    // The viewer closes at once or at its next refresh, then says why.
    c.go(board);
    // Runs the main loop until the viewer is gone and its single message has come.
    EXPECT_TRUE(mainLoopUntil([&] { return dvrViewerWindow::instance() == nullptr && dialogs.seen.size() == 1; }));
    EXPECT_EQ(dialogs.seen, (std::vector<Dialogs::Seen>{{"Tavel DVR", "Connection lost!", {}}}));
    settle();
    // Deletes the board for the next case; in the deleted case it is already gone.
    console->execute("DelCard Remote");
  }
}

}  // namespace
