/*
 * Shows the capture engine's client boards as rows of name, host and a Connect or Disconnect
 * button, and runs what a button asks for. Rows follow board order and are compared by pointer
 * against a fresh lookup on each refresh; any mismatch rebuilds them. A press sets busy_ for its
 * whole length, during which refreshes are skipped and Destroy only hides the window, leaving the
 * real destruction to the end of the press. The connect wait runs the board's tick and the
 * toolkit's events itself, so the board is looked up again after each round.
 */
#include "ui/remote_list.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <string>
#include <thread>

#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/remote/board_client.h"
#include "pipeline/board_container.h"
#include "pipeline/capture_engine.h"

namespace {

constexpr const char* kProduct = "Tavel DVR";
// How often a wait runs the board's periodic operation, as the refresh does.
constexpr std::chrono::milliseconds kTickPeriod{20};
// The list is at least this wide, however short its rows.
constexpr int kLeastWidth = 320;

wxString tr(const char* text) { return wxString::FromUTF8(dvrTr(text)); }
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

}  // namespace

// ---- client boards ---------------------------------------------------------------------

std::vector<dvrBoard_client*> dvrClientBoards() {
  std::vector<dvrBoard_client*> out;
  dvrCaptureEngine* capture = dvrCapture();
  // Without a capture engine there are no client boards.
  if (!capture) return out;
  // The snapshot goes at the end of this function: no copy outlives the lookup.
  for (const auto& board : capture->boards().boards())
    if (dvrEqualNoCase(board->keyword(), "client"))
      if (auto* client = dynamic_cast<dvrBoard_client*>(board.get())) out.push_back(client);
  return out;
}

dvrBoard_client* dvrFindClientBoard(std::string_view name) {
  for (dvrBoard_client* board : dvrClientBoards())
    if (dvrEqualNoCase(board->name(), name)) return board;
  return nullptr;
}

bool dvrClientBoardExists(const dvrBoard_client* board) {
  if (!board) return false;
  // Compares pointers only, so a deleted board is never dereferenced here.
  for (const dvrBoard_client* each : dvrClientBoards())
    if (each == board) return true;
  return false;
}

// Returns true once done holds, false when the board vanishes or the limit passes; done is tested
// before the deadline, so a board already done succeeds even with a zero limit.
bool dvrAwaitClientBoard(dvrBoard_client* board, std::chrono::milliseconds limit,
                         const std::function<bool(dvrBoard_client&)>& done, const std::function<void()>& step) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  Clock::time_point nextTick = Clock::now();
  for (;;) {
    // The events of the last round may have deleted the board.
    if (!dvrClientBoardExists(board)) return false;
    if (done(*board)) return true;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // The board ticks at most every 20 ms while each round sleeps 5 ms, with step and pending
    // events run in between.
    if (now >= nextTick) {
      board->tick();
      nextTick = now + kTickPeriod;
      if (done(*board)) return true;
    }
    if (step) step();
    // These events may delete the board, hence the check at the top of the loop.
    if (wxTheApp) wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ---- the server list -------------------------------------------------------------------

dvrRemoteList::dvrRemoteList() : wxFrame(nullptr, wxID_ANY, tr("Server list")) {
  const wxString icon = wx(dvrGetPath(dvrPATH_ICONS) + "/tavel32.png");
  if (wxFileExists(icon)) SetIcon(wxIcon(icon, wxBITMAP_TYPE_PNG));
  panel_ = new wxPanel(this);
  // Two columns: the text column grows, the buttons keep their size.
  grid_ = new wxFlexGridSizer(2, wxSize(10, 4));
  grid_->AddGrowableCol(0, 1);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(grid_, 1, wxEXPAND | wxALL, 8);
  panel_->SetSizer(column);
  auto* frame = new wxBoxSizer(wxVERTICAL);
  frame->Add(panel_, 1, wxEXPAND);
  SetSizer(frame);
  // Every row's button comes here; its data names the row.
  Bind(wxEVT_BUTTON, &dvrRemoteList::onButton, this);
  rebuildRows();
  CentreOnScreen();
}

dvrRemoteList::~dvrRemoteList() = default;

bool dvrRemoteList::Destroy() {
  // During a press the window only hides; press destroys it once its wait returns.
  if (busy_) {
    destroyAfterWait_ = true;
    Hide();
    return true;
  }
  return wxFrame::Destroy();
}

wxStaticText* dvrRemoteList::rowText(int row) const {
  return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)].text : nullptr;
}

wxButton* dvrRemoteList::rowButton(int row) const {
  return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)].button : nullptr;
}

namespace {

// The row's text and button label as its board stands now.
void showBoard(dvrBoard_client& board, wxStaticText& text, wxButton& button) {
  const dvrSettingSet& s = board.settings();
  const wxString line = wxString::Format("%s (%s)", wx(s.copyText("name")), wx(s.copyText("host")));
  // Labels change only when they differ, so a refresh that changes nothing touches no control.
  if (text.GetLabel() != line) text.SetLabel(line);
  const wxString label = board.isConnected() || board.isConnecting() ? tr("Disconnect") : tr("Connect");
  if (button.GetLabel() != label) button.SetLabel(label);
}

}  // namespace

bool dvrRemoteList::rowsCurrent() const {
  const std::vector<dvrBoard_client*> boards = dvrClientBoards();
  // Rows are current only if the count and each board pointer, in order, agree.
  if (boards.size() != rows_.size()) return false;
  for (std::size_t i = 0; i < boards.size(); ++i)
    if (rows_[i].board != boards[i]) return false;
  return true;
}

void dvrRemoteList::rebuildRows() {
  const std::vector<dvrBoard_client*> boards = dvrClientBoards();
  // Rows beyond the boards go after the current event: the button pressed
  // may be one of them.
  while (rows_.size() > boards.size()) {
    // The row is copied before pop_back so its control pointers stay usable.
    const Row row = rows_.back();
    rows_.pop_back();
    grid_->Detach(row.text);
    grid_->Detach(row.button);
    row.text->Hide();
    row.button->Hide();
    // Weak references let the deferred call skip controls destroyed before it runs.
    wxWeakRef<wxWindow> text(row.text), button(row.button);
    CallAfter([text, button] {
      if (text) text->Destroy();
      if (button) button->Destroy();
    });
  }
  for (std::size_t i = 0; i < boards.size(); ++i) {
    if (i == rows_.size()) {
      Row row;
      row.text = new wxStaticText(panel_, wxID_ANY, wxString());
      row.button = new wxButton(panel_, wxID_ANY, tr("Connect"));
      // The data carries the row index and action 0, which onButton turns into press(row); rows
      // are only added or removed at the end, so an index stays valid for its row.
      row.button->SetClientObject(new dvrRemoteData(static_cast<int>(i), 0));
      grid_->Add(row.text, 0, wxALIGN_CENTER_VERTICAL);
      grid_->Add(row.button, 0, wxALIGN_CENTER_VERTICAL);
      rows_.push_back(row);
    }
    Row& row = rows_[i];
    row.board = boards[i];
    showBoard(*row.board, *row.text, *row.button);
  }
  panel_->Layout();
  // The frame is fitted to its rows, then widened to at least 320 pixels.
  GetSizer()->SetSizeHints(this);
  if (GetSize().x < kLeastWidth) SetSize(kLeastWidth, GetSize().y);
}

void dvrRemoteList::refreshWindow() {
  // A press under way rebuilds the rows once it is through.
  if (busy_) return;
  if (!rowsCurrent()) {
    rebuildRows();
    return;
  }
  for (Row& row : rows_) showBoard(*row.board, *row.text, *row.button);
}

void dvrRemoteList::onButton(wxCommandEvent& event) {
  auto* button = dynamic_cast<wxButton*>(event.GetEventObject());
  if (!button) {
    dvrLogWarning("%s", dvrTr("the first dynamic cast failed!").c_str());
    return;
  }
  auto* data = dynamic_cast<dvrRemoteData*>(button->GetClientObject());
  if (!data) {
    dvrLogWarning("%s", dvrTr("the second dynamic cast failed!").c_str());
    return;
  }
  // Only action 0 presses; other actions are ignored.
  if (data->action == 0) press(data->row);
}

void dvrRemoteList::press(int row) {
  // A second press while one is running is ignored, as is an out-of-range row.
  if (busy_ || row < 0 || row >= rowCount()) return;
  dvrBoard_client* board = rows_[static_cast<std::size_t>(row)].board;
  // A board deleted since the last refresh leaves a stale row: the rows are rebuilt instead.
  if (!dvrClientBoardExists(board)) {
    rebuildRows();
    return;
  }
  busy_ = true;
  // The button shows "Disconnect" for a board connecting as well: it ends the attempt.
  if (board->isConnected() || board->isConnecting())
    disconnectRow(board);
  else
    connectRow(board);
  busy_ = false;
  // A close asked for during the wait happens now.
  if (destroyAfterWait_) wxFrame::Destroy();
}

void dvrRemoteList::disconnectRow(dvrBoard_client* board) {
  wxProgressDialog progress(tr("Closing connection"),
                            wxString::Format(tr("Disconnecting from %s..."), wx(board->settings().copyText("name"))),
                            100, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
  // The disconnect is a single call; the dialog shows one pulse and goes with this scope.
  progress.Pulse();
  board->disconnect();
  rebuildRows();
}

void dvrRemoteList::connectRow(dvrBoard_client* board) {
  bool connected = false;
  {
    wxProgressDialog progress(
        tr("Opening connection"),
        wxString::Format(tr("Establishing connection to %s..."), wx(board->settings().copyText("name"))), 100,
        this, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
    board->connect();
    // Waits until the camera list arrives, the board connects or it stops connecting, pulsing the
    // dialog each round.
    dvrAwaitClientBoard(
        board, kConnectWait,
        [](dvrBoard_client& b) { return b.cameraListReceived() || b.isConnected() || !b.isConnecting(); },
        [&progress] { progress.Pulse(); });
    // Looked up again, as the wait's events may have deleted the board.
    connected = dvrClientBoardExists(board) && board->isConnected();
  }
  // A window closed during the wait shows no message and keeps its rows: press destroys it next.
  if (destroyAfterWait_) return;
  if (!connected)
    wxMessageBox(tr("Could not open connection! Check the settings."), kProduct, wxOK | wxICON_ERROR, this);
  rebuildRows();
}
