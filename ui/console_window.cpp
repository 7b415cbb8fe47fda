#include "ui/console_window.h"

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "core/console.h"
#include "core/console_text.h"
#include "core/language.h"
#include "core/process.h"
#include "ui/help_frame.h"

namespace {
wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }
}  // namespace

std::uint64_t& dvrConsoleTextShown() {
  static std::uint64_t shown = 0;
  return shown;
}

dvrConsoleWindow::dvrConsoleWindow()
    : wxFrame(nullptr, wxID_ANY, tr("Console"), wxPoint(20, 20), wxSize(610, 250),
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX) {
  output_ = new wxTextCtrl(this, wxID_ANY, "", wxPoint(0, 0), wxSize(600, 200),
                           wxTE_MULTILINE | wxTE_READONLY);
  output_->SetEditable(false);
  auto* label = new wxStaticText(this, wxID_ANY, tr("Command"), wxPoint(3, 207));
  // The label has 57 pixels before the command field; a smaller font keeps it whole.
  label->SetFont(label->GetFont().Smaller());
  command_ = new wxTextCtrl(this, wxID_ANY, "", wxPoint(60, 204), wxSize(540, 20),
                            wxTE_PROCESS_ENTER);
  command_->SetToolTip(tr("Enter the command here. For full list of commands, type \"help\"."));
  command_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { executeCommandField(); });
  command_->SetFocus();
  dvrBindHelpRequest(this, "consolewindow");
  Show();
}

dvrConsoleWindow::~dvrConsoleWindow() = default;

void dvrConsoleWindow::executeCommandField() {
  dvrConsole* console = dvrProcess().console;
  if (!console) return;
  std::string line = command_->GetValue().utf8_string();
  command_->Clear();
  // The line, what it logged (the log adds that to the console text itself)
  // and its reply.
  dvrConsoleTextAppend("> " + dvrMaskCommandLine(line) + "\n");
  const dvrConsole::Answer answer = console->answer(line);
  if (!answer.reply.empty()) dvrConsoleTextAppend(answer.reply + "\n");
}

void dvrConsoleWindow::periodicUpdate() {
  std::uint64_t next = 0;
  std::string added = dvrConsoleTextSince(dvrConsoleTextShown(), &next);
  dvrConsoleTextShown() = next;
  if (added.empty()) return;
  output_->AppendText(wxString::FromUTF8(added));
  dropOldestLines();
}

void dvrConsoleWindow::dropOldestLines() {
  const long length = output_->GetLastPosition();
  if (length <= static_cast<long>(dvrCONSOLE_TEXT_LIMIT)) return;
  // Cut where the kept part begins, moved on to the start of the next line;
  // a last line longer than what is kept is cut inside.
  long cut = length - static_cast<long>(dvrCONSOLE_TEXT_KEPT);
  long column = 0;
  long line = 0;
  if (output_->PositionToXY(cut, &column, &line) && column > 0) {
    const long nextLine = output_->XYToPosition(0, line + 1);
    if (nextLine > cut) cut = nextLine;
  }
  output_->Remove(0, cut);
}
