/*
 * Builds a modal pick list from a prompt that starts hidden, a list control and OK and Cancel
 * buttons. addEntry keeps each row's value in entryValues_ at the same index as its list item, and
 * confirm later maps the selected indices back to values through that index. OK and a double click
 * both run confirm, which ends the dialog with the number of values picked. Cancel and closing the
 * window end it with -1.
 */
#include "ui/list_dialog.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "core/language.h"

namespace {
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }
}  // namespace

dvrListDialog::dvrListDialog(wxWindow* parent, const wxString& title, bool single)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  prompt_ = new wxStaticText(this, wxID_ANY, "");
  column->Add(prompt_, 0, wxLEFT | wxRIGHT | wxTOP, 5);
  prompt_->Hide();
  // Single selection is only imposed when asked for; otherwise several items may be picked, and
  // confirm collects every one of them.
  list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(200, 300),
                         wxLC_LIST | (single ? wxLC_SINGLE_SEL : 0) | wxBORDER_SUNKEN);
  column->Add(list_, 1, wxEXPAND | wxALL, 5);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  auto* ok = new wxButton(this, wxID_OK, wx(dvrTr("OK")));
  buttons->Add(ok, 0, wxALL, 5);
  buttons->Add(new wxButton(this, wxID_CANCEL, wx(dvrTr("Cancel"))), 0, wxALL, 5);
  column->Add(buttons, 0, wxALIGN_CENTER);
  SetSizerAndFit(column);
  ok->SetDefault();
  ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { confirm(); });
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { confirm(); });
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(-1); }, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(-1); });
}

void dvrListDialog::setPrompt(const wxString& text) {
  prompt_->SetLabel(text);
  // An empty text hides the prompt again, and refitting the sizer resizes the dialog to the
  // controls now shown.
  prompt_->Show(!text.empty());
  GetSizer()->Fit(this);
}

bool dvrListDialog::addEntry(const wxString& text, int value) {
  if (static_cast<int>(entryValues_.size()) >= kMaxEntries) return false;
  list_->InsertItem(list_->GetItemCount(), text);
  entryValues_.push_back(value);
  return true;
}

void dvrListDialog::confirm() {
  selected_.clear();
  for (long item = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); item != -1;
       item = list_->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
    if (item < static_cast<long>(entryValues_.size())) selected_.push_back(entryValues_[static_cast<std::size_t>(item)]);
  if (selected_.empty()) {
    wxMessageDialog box(this, wx(dvrTr("Please make a selection before clicking OK.")), "Tavel DVR", wxOK);
    box.ShowModal();
  }
  // The IsModal check lets confirm run while the dialog is not shown modally; with nothing
  // selected the dialog still ends, with 0.
  if (IsModal()) EndModal(static_cast<int>(selected_.size()));
}
