// The dialogs that fill in one rule node: the week dialog of a schedule, the
// condition dialogs of the other kinds and the action dialog.
//
// Every list is a single-selection dvrListDialog; a list confirmed without a
// selection, a cancelled list, entry or question leaves the node unchanged.
// The dialogs never hold the rule set's lock while they are open (capture
// threads evaluate rules meanwhile): the node's fields are copied under the
// lock, asked for, and written back under the lock to the node found again
// by its id.
//
// Threads: main thread only.
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/control.h>
#include <wx/dialog.h>

#include <array>
#include <optional>
#include <string>

class dvrRule;
class dvrRuleNode;
class dvrRuleSet;

// A bitmap button with two pictures and a state: 1 shows the "on" picture, 0 the "off" one.
// A two-state picture toggle of the week dialog. Drawn by itself (a native
// button of 20 x 20 pixels leaves no room for its picture inside a toolkit's
// padding): the picture of its state, centred, in a thin frame; a left click
// sends wxEVT_BUTTON with its id, as a button would.
class dvrBitmapButton : public wxControl {
 public:
  dvrBitmapButton(wxWindow* parent, wxWindowID id, const wxBitmap& on, const wxBitmap& off, int state,
                  const wxSize& size);
  int state() const { return state_; }
  void setState(int state);

 protected:
  wxSize DoGetBestSize() const override { return size_; }

 private:
  wxBitmap on_, off_;
  int state_;
  wxSize size_;
};

// The 168 hours of a week as toggles, k = 7 h + d for hour h (0-23) and
// weekday d (Monday 0 - Sunday 6), the numbering of the schedule text.
// ShowModal answers kOk or kCancel.
class dvrWeekDialog : public wxDialog {
 public:
  static constexpr int kHours = 168;
  static constexpr int kOk = 5100;
  static constexpr int kCancel = 5101;
  static constexpr int kWeekdayId = 190;  // + d
  static constexpr int kHourId = 200;     // + h
  static constexpr int kToggleId = 230;   // + k

  // Every toggle starts on; a non-empty schedule sets the toggles it reaches
  // ("A" on, anything else off).
  dvrWeekDialog(wxWindow* parent, const wxString& title, const std::string& schedule);

  // 168 characters: "A" for a toggle that is on, "a" for one that is off.
  std::string schedule() const;
  dvrBitmapButton* toggle(int k) const { return k >= 0 && k < kHours ? toggles_[static_cast<std::size_t>(k)] : nullptr; }

  // What the clicks do: a toggle inverts itself; a weekday button sets its
  // 24 hours to the opposite of its hour 0; an hour button sets its 7 days to
  // the opposite of its Monday.
  void clickToggle(int k);
  void clickWeekday(int d);
  void clickHour(int h);

 private:
  std::array<dvrBitmapButton*, kHours> toggles_{};
};

// The fields a node dialog decided.
struct dvrNodeFields {
  std::string text;
  int value = 0;
  int duration = 0;
};

// The action dialog on an action text: the new text, or empty when cancelled.
std::optional<std::string> dvrAskAction(wxWindow* parent, const std::string& text);

// The dialog of a node's kind on a copy of its fields: the new fields, or
// empty when cancelled. rules gives the rule names of "Select rule" (null: none).
std::optional<dvrNodeFields> dvrAskNodeFields(wxWindow* parent, std::int32_t type, const dvrNodeFields& current,
                                              dvrRuleSet* rules);

// Opens the dialog of the node with that id in the rule and stores its
// answer in the node; rules is the set the rule belongs to (null for a rule
// of no set), whose lock guards the copy and the write. True when the node
// changed.
bool dvrEditNode(wxWindow* parent, dvrRule& rule, int nodeId, dvrRuleSet* rules);
