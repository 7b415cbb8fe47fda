// The rule wizard: makes a one-condition rule for the "..." beside a setting
// of type RULE. The first page picks the kind of condition (schedule, digital
// input, motion); leaving it adds that node to the rule (once) and proposes
// a name (the kind's prefix and the smallest number no rule of the process's
// set has); the second page takes the name and opens the node's dialog on
// "Edit rule...". Neither page has a way back: the Back button stays
// disabled, and a step back is refused.
//
// The rule is the caller's (not yet in any set); after a finished run it holds
// one node and the entered name.
//
// Threads: main thread only.
#pragma once

#include <wx/wizard.h>

#include <string>
#include <vector>

class dvrRule;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;
class wxButton;

// A kind of rule the wizard offers: a node kind with its label and the
// prefix of the proposed rule name (both translated).
struct dvrRuleWizardKind {
  int type;
  std::string label;
  std::string prefix;
};

// The first page: a prompt and one radio button per kind, the first selected.
class dvrTypeSelectPage : public wxWizardPageSimple {
 public:
  dvrTypeSelectPage(wxWizard* parent, const std::vector<dvrRuleWizardKind>& kinds);
  // The index of the selected kind.
  int chosen() const;
  wxRadioButton* choice(int n) const;

 private:
  std::vector<wxRadioButton*> choices_;
};

// The second page: a prompt and the rule-name field; once the first page is
// left, also the node's description and the "Edit rule..." button.
class dvrRuleSelectPage : public wxWizardPageSimple {
 public:
  explicit dvrRuleSelectPage(wxWizard* parent);
  // Adds the node's description and the button (once).
  void showNode(int nodeId, const wxString& description);
  void setDescription(const wxString& description);

  wxTextCtrl* nameField() const { return name_; }
  wxStaticText* description() const { return description_; }
  wxButton* editButton() const { return edit_; }
  // The node's id once shown; ids are the toolkit's window ids, of any sign.
  bool hasNode() const { return edit_ != nullptr; }
  int nodeId() const { return nodeId_; }

 private:
  wxTextCtrl* name_;
  wxStaticText* description_ = nullptr;
  wxButton* edit_ = nullptr;
  int nodeId_ = 0;  // valid once hasNode()
};

class dvrRuleWizard : public wxWizard {
 public:
  using Kind = dvrRuleWizardKind;
  // Built again on each call, in the order the first page shows them.
  static std::vector<Kind> kinds();

  dvrRuleWizard(wxWindow* parent, dvrRule& rule);

  // Shows the wizard modally; true when the user finished it (the rule then
  // carries the name typed).
  bool run();

  // What the first page's "Next" does: adds the chosen kind's node and
  // proposes a name; once only.
  void leaveFirstPage();
  // The kind's prefix and the smallest number no rule has with it.
  std::string proposedName(const std::string& prefix);
  // What "Edit rule..." does: the node's dialog, then its new description.
  void editRule();

  dvrTypeSelectPage* firstPage() const { return first_; }
  dvrRuleSelectPage* secondPage() const { return second_; }
  wxRadioButton* choice(int n) const { return first_->choice(n); }
  wxTextCtrl* nameField() const { return second_->nameField(); }
  wxStaticText* description() const { return second_->description(); }
  wxButton* editButton() const { return second_->editButton(); }
  int nodeId() const { return second_->nodeId(); }

 private:
  dvrRule& rule_;
  std::vector<Kind> kinds_;
  dvrTypeSelectPage* first_;
  dvrRuleSelectPage* second_;
  std::string proposed_;  // the name proposed when the first page was left
};

// Runs the wizard on a rule after asking for the right "c_rules"; true when finished.
bool dvrRunRuleWizard(wxWindow* parent, dvrRule& rule);

// Makes the setting panels' "..." of a rule list run this wizard.
void dvrInstallRuleWizard();
