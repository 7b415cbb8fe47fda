/*
 * Builds a popup menu from a copy of a setting set's descriptors and edits one setting per chosen
 * item. Each GROUP opens a submenu, and the entries that follow go into it until the next GROUP.
 * Item ids are firstId_ plus the descriptor index, which ownsItem and choose use to map an id
 * back. The menu's own wxEVT_MENU handler calls choose, which reads the live value, asks for a new
 * one in a modal dialog, and checks again that the set and descriptor still exist before applying
 * it. An observer hook clears set_ when the set announces its destruction.
 */
#include "ui/setting_menu.h"

#include <wx/choicdlg.h>
#include <wx/textdlg.h>
#include <wx/window.h>

#include <algorithm>

#include "core/language.h"
#include "core/log.h"
#include "core/text.h"
#include "ui/small_dialogs.h"

namespace {

wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }
wxString wx(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }

// The single-choice dialog lists at most this many choices.
constexpr std::size_t kMaxChoices = 128;

}  // namespace

dvrSettingMenu::dvrSettingMenu(const wxString& title, dvrSettingSet* set, int firstId)
    : wxMenu(title), set_(set), firstId_(firstId) {
  if (!set) return;
  // Observed only for destruction, so that set_ is cleared before the set's memory goes.
  set->attach(this, dvrNOTIFY_DESTROYED);
  for (int i = 0; i < set->count(); ++i) settings_.push_back(set->at(i));

  wxMenu* group = nullptr;
  for (std::size_t i = 0; i < settings_.size(); ++i) {
    const dvrSetting& s = settings_[i];
    const int id = firstId_ + static_cast<int>(i);
    if (s.type == dvrType::GROUP) {
      group = new wxMenu;
      AppendSubMenu(group, wx(s.label.view()));
      continue;
    }
    // Entries before the first GROUP have no submenu and are left out, like HIDDEN ones. Their ids
    // stay reserved because ids follow descriptor indexes.
    if (!group || s.type == dvrType::HIDDEN) continue;
    if (s.type == dvrType::CHECK) {
      group->AppendCheckItem(id, wx(s.label.view()))->Check(s.intValue != 0);
    } else {
      // Example: the label "Brightness" with value 40 reads "Brightness  (40)", with two spaces
      // before the parenthesis.
      group->Append(id, wx(std::string(s.label.view()) + "  (" + valueText(s) + ")"));
    }
  }
  // Chosen items reach the menu first, whoever popped it up.
  Bind(wxEVT_MENU, [this](wxCommandEvent& event) {
    // Ids outside this menu's range are skipped on, so another handler can take them.
    if (!ownsItem(event.GetId())) {
      event.Skip();
      return;
    }
    choose(event.GetId(), GetWindow());
  });
}

dvrSettingMenu::~dvrSettingMenu() {
  // exchange leaves set_ null before detaching, so update() run at the same moment cannot pick the
  // set up again.
  if (dvrSettingSet* set = set_.exchange(nullptr)) set->detach(this);
}

void dvrSettingMenu::update(dvrNotifier* notifier, std::uint32_t codes) {
  dvrObserver::update(notifier, codes);
  dvrSettingSet* set = set_.load();
  // Only the observed set's destruction matters here. Other notifiers and codes leave set_ alone.
  if (set && notifier == static_cast<dvrNotifier*>(set) && (codes & dvrNOTIFY_DESTROYED)) set_ = nullptr;
}

bool dvrSettingMenu::ownsItem(int id) const {
  // Example: with firstId_ 5000 and 12 descriptors, ids 5000 to 5011 belong to the menu.
  // Subtracting first keeps the test from overflowing for large ids.
  return id >= firstId_ && id - firstId_ < static_cast<int>(settings_.size());
}

std::string dvrSettingMenu::valueText(const dvrSetting& s) const {
  // The STRING flag takes precedence over the type. A CHOICE with INT shows the text of the choice
  // whose value matches, or nothing when none matches.
  if (s.flags & dvrFlag::STRING) return std::string(s.text.view());
  if (s.type == dvrType::CHOICE && (s.flags & dvrFlag::INT)) {
    for (const dvrSettingChoice& choice : s.choices)
      if (choice.value == s.intValue) return std::string(choice.text.view());
    return "";
  }
  if (s.flags & dvrFlag::INT) return dvrFormat("%d", s.intValue);
  return "";
}

bool dvrSettingMenu::choose(int id, wxWindow* parent) {
  dvrSettingSet* set = set_.load();
  if (!set || !ownsItem(id)) return false;
  const int index = id - firstId_;
  const dvrSetting& s = settings_[static_cast<std::size_t>(index)];
  // The live value, unless the set no longer has the descriptor where it was.
  const bool same = index < set->count() && dvrEqualNoCase(set->at(index).key.view(), s.key.view());
  const std::int32_t current = same ? set->getIntAt(index) : s.intValue;
  const std::string currentText = same ? std::string(set->getTextAt(index)) : std::string(s.text.view());

  std::string text;       // the new value as text
  std::int32_t number = 0;  // and as a number
  switch (s.type) {
    case dvrType::TEXT: {
      wxTextEntryDialog dialog(parent, tr("Enter a new value for this item"), wx(s.label.view()),
                               (s.flags & dvrFlag::STRING) ? wx(currentText) : wxString::Format("%d", current));
      if (dialog.ShowModal() != wxID_OK) return false;
      text = dialog.GetValue().utf8_string();
      // The typed text is kept as is and also parsed as a number. Which form is applied depends on
      // the flags below.
      number = dvrParseInt(text);
      break;
    }
    case dvrType::CHOICE: {
      wxArrayString texts;
      int selected = -1;
      // At most kMaxChoices entries are offered, so a choice beyond the 128th cannot be picked
      // from here.
      const std::size_t count = std::min(s.choices.size(), kMaxChoices);
      for (std::size_t k = 0; k < count; ++k) {
        texts.Add(wx(s.choices[k].text.view()));
        const bool match = (s.flags & dvrFlag::STRING) ? dvrEqualNoCase(s.choices[k].text.view(), currentText)
                                                       : s.choices[k].value == current;
        // The first matching choice is preselected. With no match the dialog keeps its own default
        // selection.
        if (match && selected < 0) selected = static_cast<int>(k);
      }
      // A choice setting with no choices has nothing to offer, so no dialog is shown.
      if (texts.IsEmpty()) return false;
      wxSingleChoiceDialog dialog(parent, tr("Select a new value for this item"), wx(s.label.view()), texts);
      if (selected >= 0) dialog.SetSelection(selected);
      if (dialog.ShowModal() != wxID_OK) return false;
      const int chosen = dialog.GetSelection();
      if (chosen < 0 || chosen >= static_cast<int>(count)) return false;
      number = s.choices[static_cast<std::size_t>(chosen)].value;
      text = (s.flags & dvrFlag::STRING) ? std::string(s.choices[static_cast<std::size_t>(chosen)].text.view())
                                         : dvrFormat("%d", number);
      break;
    }
    case dvrType::SLIDER: {
      // Bounds given in reverse still form a range: minimum 10 with maximum 0 gives 0 to 10, and a
      // current 15 opens at 10.
      const int lo = std::min(s.minimum, s.maximum), hi = std::max(s.minimum, s.maximum);
      dvrSliderDialog dialog(parent, tr("Give a new value for this item"), wx(s.label.view()), lo, hi,
                             std::clamp(current, lo, hi));
      if (dialog.ShowModal() != wxID_OK) return false;
      number = dialog.value();
      text = dvrFormat("%d", number);
      break;
    }
    case dvrType::CHECK:
      // A check box has no dialog. Any non-zero value becomes 0 and zero becomes 1.
      number = current != 0 ? 0 : 1;
      text = dvrFormat("%d", number);
      break;
    default:
      return false;  // nothing to edit from a menu
  }

  // The dialog ran a loop: the set may have gone meanwhile.
  set = set_.load();
  // The same check is made a second time because the dialog's loop may have let the set be
  // destroyed or rearranged.
  if (!set || index >= set->count() || !dvrEqualNoCase(set->at(index).key.view(), s.key.view())) return false;
  dvrLogMessage("new value: %s", text.c_str());
  // Each flag applies its own form, so a setting with both STRING and INT receives both the text
  // and the number.
  if (s.flags & dvrFlag::STRING) set->applyTextAt(index, text);
  if (s.flags & dvrFlag::INT) set->applyIntAt(index, number);
  if (s.flags & dvrFlag::FLOAT)
    set->applyFloatAt(index, s.type == dvrType::TEXT ? static_cast<float>(dvrParseDouble(text))
                                                     : static_cast<float>(number));
  return true;
}
