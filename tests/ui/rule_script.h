// What the rule dialog tests share: a modal-dialog hook that answers the
// dialogs in the order a flow opens them, as a user would, and keeps what
// each one showed.
#pragma once

#include <gtest/gtest.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/wizard.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ui/list_dialog.h"

namespace dvrRuleScript {

// What one dialog showed: its title, its text (message boxes, entries), its
// list entries and the prefilled value of a text entry.
struct Seen {
  std::string title, text, value;
  std::vector<std::string> entries;
};

class Script : public wxModalDialogHook {
 public:
  using Answer = std::function<int(wxDialog*)>;
  Script() { Register(); }
  ~Script() override { Unregister(); }

  Script& then(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
  }
  bool finished() const { return next_ == answers_.size(); }
  std::vector<Seen> seen;

 protected:
  int Enter(wxDialog* dialog) override {
    Seen s;
    s.title = dialog->GetTitle().utf8_string();
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) s.text = box->GetMessage().utf8_string();
    if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) {
      s.value = entry->GetValue().utf8_string();
      s.text = labels(entry);  // the prompt is a static text of the dialog
    }
    if (auto* list = dynamic_cast<dvrListDialog*>(dialog))
      for (int n = 0; n < list->list()->GetItemCount(); ++n) s.entries.push_back(list->list()->GetItemText(n).utf8_string());
    seen.push_back(s);
    if (next_ >= answers_.size()) {
      ADD_FAILURE() << "unexpected dialog \"" << s.title << "\" " << s.text;
      return wxID_CANCEL;
    }
    return answers_[next_++](dialog);
  }
  void Exit(wxDialog*) override {}

 private:
  static std::string labels(wxWindow* window) {
    std::string text;
    for (wxWindow* child : window->GetChildren()) {
      std::string inner;
      if (auto* label = dynamic_cast<wxStaticText*>(child)) inner = label->GetLabel().utf8_string();
      else inner = labels(child);
      if (!inner.empty()) text += (text.empty() ? "" : "\n") + inner;
    }
    return text;
  }

  std::vector<Answer> answers_;
  std::size_t next_ = 0;
};

// Selects the list entry with that text and presses OK.
inline Script::Answer pick(const std::string& text) {
  return [text](wxDialog* dialog) {
    auto* list = dynamic_cast<dvrListDialog*>(dialog);
    if (!list) {
      ADD_FAILURE() << "not a list: " << dialog->GetTitle().utf8_string();
      return -1;
    }
    const long item = list->list()->FindItem(-1, wxString::FromUTF8(text));
    EXPECT_NE(item, -1) << "no entry " << text << " in " << dialog->GetTitle().utf8_string();
    if (item >= 0) list->list()->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    list->confirm();
    return static_cast<int>(list->values().size());
  };
}

// Types into a text entry dialog and presses OK.
inline Script::Answer type(const std::string& text) {
  return [text](wxDialog* dialog) {
    auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog);
    if (!entry) {
      ADD_FAILURE() << "not a text entry: " << dialog->GetTitle().utf8_string();
      return static_cast<int>(wxID_CANCEL);
    }
    entry->SetValue(wxString::FromUTF8(text));
    return static_cast<int>(wxID_OK);
  };
}

inline Script::Answer answer(int result) {
  return [result](wxDialog*) { return result; };
}

}  // namespace dvrRuleScript
