// The setting panel: an editor generated at run time from the descriptors of
// a setting set. It knows nothing of the object it edits: it maps each
// descriptor type to controls and each change made in them to an apply
// operation of the set (which becomes a "set" command). The device
// quick-settings window of the live window is one such panel in run-time mode.
//
// Control ids, for descriptor index i: 1000 + i text fields (also the value
// field beside a slider), 2000 + i lists, 3000 + i sliders, 3500 + i spin
// controls, 4000 + i check boxes and file preview buttons, 5000 + i push
// buttons and numbered buttons.
//
// Threads: the panel lives on the main thread. The set notifies value changes
// (16) from whatever thread changed it; update() only raises the dirty flag
// there, and the owner calls refreshIfDirty() on the main thread. A set
// destroyed before the panel (its device deleted) is dropped: the panel then
// shows what it had and applies nothing, and its "set gone" action runs on the
// main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <wx/panel.h>

#include "core/object.h"

class wxBitmapButton;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxFlexGridSizer;
class wxFrame;
class wxScrolledWindow;
class wxSizer;
class wxSlider;
class wxSpinCtrl;
class wxTextCtrl;
class dvrBoard;
class dvrRule;
class dvrSettingSet;

class dvrSettingPanel : public wxPanel, public dvrObserver {
 public:
  // The kind of a descriptor's button.
  enum ButtonKind { kNoButton = 0, kPushButton = 1, kNumberedButton = 2 };

  // Control id bases (plus the descriptor's index).
  static constexpr int kTextId = 1000;
  static constexpr int kListId = 2000;
  static constexpr int kSliderId = 3000;
  static constexpr int kSpinId = 3500;
  static constexpr int kCheckId = 4000;
  static constexpr int kButtonId = 5000;

  // The rule wizard that the "..." beside a rule list runs on a new rule:
  // true when the user completed it (the rule then joins the rule set).
  using RuleWizard = std::function<bool(wxWindow* parent, dvrRule& rule)>;

  // Builds the controls of every descriptor that the mode shows (run-time
  // mode: only RUNTIME ones; otherwise only the others; ADVANCED ones only
  // when the global "advanced" is on now) in `columns` grid columns,
  // inside a scrolled window when asked, and observes the set (16).
  // showAdvanced shows the ADVANCED settings whatever the global "advanced" says.
  dvrSettingPanel(wxWindow* parent, dvrSettingSet* set, bool scrolled, int columns, bool runtimeMode,
                  bool showAdvanced = false);
  // Detaches from the set (while it exists) and from the refresher.
  ~dvrSettingPanel() override;

  // Updates every control from the set's current values and clears the dirty flag. Main thread.
  void refreshControls();
  // Clears the dirty flag and refreshes when it was set. Main thread; the owner calls it periodically.
  void refreshIfDirty();
  bool isDirty() const { return dirty_.load(); }

  // Also observes a notifier whose notifications 256 (a refresh of the live
  // window) refresh the controls: at once on the main thread, else through the dirty flag.
  void observeRefresher(dvrNotifier* refresher);
  // What to do, on the main thread, once the set has been destroyed (the
  // device settings window closes itself).
  void setOnSetGone(std::function<void()> action) { onSetGone_ = std::move(action); }

  // The set shown; null once it has been destroyed. Main thread.
  dvrSettingSet* settingSet() const { return set_.load(); }
  bool runtimeMode() const { return runtime_; }
  bool advancedMode() const { return advanced_; }

  // The controls of descriptor index i (null where it has none of that kind).
  wxTextCtrl* textField(int i) const { return at(controls_, i).text; }
  wxChoice* list(int i) const { return at(controls_, i).list; }
  wxSlider* slider(int i) const { return at(controls_, i).slider; }
  wxSpinCtrl* spin(int i) const { return at(controls_, i).spin; }
  wxCheckBox* checkBox(int i) const { return at(controls_, i).check; }
  wxButton* button(int i) const { return at(controls_, i).button; }
  wxBitmapButton* previewButton(int i) const { return at(controls_, i).preview; }
  wxButton* browseButton(int i) const { return at(controls_, i).browse; }
  wxButton* menuButton(int i) const { return at(controls_, i).menu; }
  const std::vector<wxButton*>& numberedButtons(int i) const { return at(controls_, i).numbered; }
  int buttonKind(int i) const { return at(controls_, i).buttonKind; }
  // Whether the preview of a FILE descriptor shows a picture (else "...").
  bool previewLoaded(int i) const { return at(controls_, i).previewLoaded; }

  // What the popup menu of a GROUP with MENU does with "&Apply to all": the
  // group's values applied to every device (a "board" set) or every camera
  // (a "camera" set), this one included.
  void applyToAll(int groupIndex);
  // What "Browse..." does with the path chosen: written into the text field
  // (whose change applies it), and the preview reloaded.
  void fileChosen(int index, const wxString& path);
  // The "..." of a rule list: the rule wizard on a new rule; a completed rule
  // joins the rule set and becomes this descriptor's value.
  void newRule(int index);

  // The rule wizard of the process (null: "..." tells that none is available).
  static void setRuleWizard(RuleWizard wizard);

  void update(dvrNotifier* notifier, std::uint32_t codes) override;

 private:
  struct Controls {
    wxTextCtrl* text = nullptr;
    wxChoice* list = nullptr;
    wxSlider* slider = nullptr;
    wxSpinCtrl* spin = nullptr;
    wxCheckBox* check = nullptr;
    wxButton* button = nullptr;
    wxBitmapButton* preview = nullptr;
    wxButton* browse = nullptr;
    wxButton* menu = nullptr;
    std::vector<wxButton*> numbered;
    int buttonKind = kNoButton;
    bool previewLoaded = false;
  };
  static const Controls& at(const std::vector<Controls>& controls, int i);

  void build(int columns);
  // Adds the controls of descriptor i to the grid (label column, control column).
  void addControls(int i, wxWindow* parent, wxFlexGridSizer* grid);
  void fillList(int i);
  void selectListEntry(int i, bool atConstruction);
  void loadPreview(int i);

  // Change handlers, by descriptor index.
  void onText(int i);
  void onList(int i);
  void onSlider(int i);
  void onSpin(int i);
  void onCheck(int i);
  void onButton(int i, int number);
  void onBrowse(int i);
  void onGroupMenu(int i);

  // Applies with the re-entrancy guard set; false when the set is gone or locked out.
  bool applyInt(int i, std::int32_t v);
  bool applyText(int i, const std::string& text);
  bool ignoring() const { return building_ || applying_; }

  std::atomic<dvrSettingSet*> set_;
  std::atomic<dvrNotifier*> refresher_{nullptr};
  bool runtime_;
  bool advanced_;
  bool building_ = true;
  bool applying_ = false;
  int menuGroup_ = -1;  // the group whose menu is open
  std::atomic<bool> dirty_{false};
  wxScrolledWindow* scroller_ = nullptr;
  // Keeps the wheel from changing a control that does not have the focus
  // (with whenFocused false: ever), scrolling the panel instead.
  void guardWheel(wxWindow* control, bool whenFocused);
  std::vector<Controls> controls_;  // by descriptor index
  std::function<void()> onSetGone_;
};

// Whether a device's set has anything for a run-time panel (its quick-settings
// button in the live window).
bool dvrHasRuntimeSettings(const dvrSettingSet& set);

// Opens a new device quick-settings window: a frame owned by `owner`, titled
// with the device's object name and its "name" setting, holding a run-time
// panel over the device's set that `refresher` (may be null) refreshes with
// its notifications 256. The frame closes itself when the device is deleted.
// Main thread. Answers the frame (null without a device).
wxFrame* dvrOpenDeviceSettingsWindow(wxWindow* owner, dvrBoard* board, dvrNotifier* refresher);
