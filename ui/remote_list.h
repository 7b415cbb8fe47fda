// The server list: one row per client board (another recorder this one
// connects to) with the board's name and host and a button that connects or
// disconnects it. A connection is awaited behind a progress dialog until the
// board is connected or gives up; a board that does not connect is reported.
//
// Also what the record viewer shares for client boards: the list of them,
// whether one still exists, and the wait for one. A wait runs the window
// events and the board's periodic operation itself: the progress dialog lets
// only window events through, and a wait inside the refresh (a queued
// command) would never see the refresh timer fire again.
//
// Threads: main (command) thread only. Client board pointers are kept only
// as plain pointers and looked up again after every wait, never as copies
// that keep the board alive (the board container's deletion on this thread
// would wait for them forever).
#pragma once

#include <wx/clntdata.h>
#include <wx/frame.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

class dvrBoard_client;
class wxButton;
class wxCommandEvent;
class wxFlexGridSizer;
class wxPanel;
class wxStaticText;

// The client boards (keyword "client", any case) in board-container order.
std::vector<dvrBoard_client*> dvrClientBoards();
// The client board whose name equals the text without regard to case, or null.
dvrBoard_client* dvrFindClientBoard(std::string_view name);
// Whether the board is still one of the recorder's boards.
bool dvrClientBoardExists(const dvrBoard_client* board);
// Runs the window events, and the board's periodic operation every 20 ms,
// until `done` holds, the board is deleted or `limit` has passed; `step`
// (when given) runs on every round. Answers whether `done` held.
bool dvrAwaitClientBoard(dvrBoard_client* board, std::chrono::milliseconds limit,
                         const std::function<bool(dvrBoard_client&)>& done,
                         const std::function<void()>& step = {});

// What a server list button stands for: its row and its action (0: connect
// or disconnect the row's board).
struct dvrRemoteData : public wxClientData {
  dvrRemoteData(int row, int action) : row(row), action(action) {}
  int row;
  int action;
};

class dvrRemoteList : public wxFrame {
 public:
  // The longest wait for a connection.
  static constexpr std::chrono::milliseconds kConnectWait{9000};

  // Built hidden, with a row per client board; the opener shows it, or
  // destroys it when there are no rows.
  dvrRemoteList();
  ~dvrRemoteList() override;

  // While a button's connection is awaited the frame stays: a destruction
  // asked for meanwhile (a forced close) hides it and follows the wait.
  bool Destroy() override;

  int rowCount() const { return static_cast<int>(rows_.size()); }
  // The row's text ("name (host)") and button; null for a row that does not exist.
  wxStaticText* rowText(int row) const;
  wxButton* rowButton(int row) const;

  // The rows anew from the client boards; the widgets of rows that remain
  // are kept (a button may be rebuilt from its own press).
  void rebuildRows();
  // Every window refresh: the rows follow the boards and their states.
  void refreshWindow();

 private:
  struct Row {
    dvrBoard_client* board = nullptr;
    wxStaticText* text = nullptr;
    wxButton* button = nullptr;
  };

  void onButton(wxCommandEvent& event);
  // The press of the row's button: disconnects a connected board, else
  // connects it and waits for the connection.
  void press(int row);
  void connectRow(dvrBoard_client* board);
  void disconnectRow(dvrBoard_client* board);
  // Whether the rows stand for the client boards as they are now.
  bool rowsCurrent() const;

  wxPanel* panel_ = nullptr;
  wxFlexGridSizer* grid_ = nullptr;
  std::vector<Row> rows_;
  bool busy_ = false;
  bool destroyAfterWait_ = false;
};
