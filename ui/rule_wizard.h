// The rule wizard: makes a one-condition rule for the "..." beside a setting
// of type RULE. The first page picks the kind of condition (schedule, digital
// input, motion); leaving it adds that node to the rule and proposes a name;
// the second page takes the name and opens the node's dialog on "Edit rule...".
// There is no way back from the second page.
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

class dvrRuleWizard : public wxWizard {
 public:
  // A kind of rule the wizard offers.
  struct Kind {
    int type;            // node kind
    std::string label;   // translated
    std::string prefix;  // of the proposed rule name, translated
  };
  // Built again on each call, in the order the first page shows them.
  static std::vector<Kind> kinds();

  dvrRuleWizard(wxWindow* parent, dvrRule& rule);

  // Shows the wizard modally; true when the user finished it (the rule then
  // carries the name typed).
  bool run();

  // What the first page's "Next" does: adds the chosen kind's node and
  // proposes a name; once only.
  void leaveFirstPage();
  // What "Edit rule..." does: the node's dialog, then its new description.
  void editRule();

  wxWizardPageSimple* firstPage() const { return first_; }
  wxWizardPageSimple* secondPage() const { return second_; }
  wxRadioButton* choice(int n) const;
  wxTextCtrl* nameField() const { return name_; }
  wxStaticText* description() const { return description_; }
  wxButton* editButton() const { return edit_; }
  int nodeId() const { return nodeId_; }

 private:
  dvrRule& rule_;
  std::vector<Kind> kinds_;
  wxWizardPageSimple* first_;
  wxWizardPageSimple* second_;
  std::vector<wxRadioButton*> choices_;
  wxTextCtrl* name_;
  wxStaticText* description_ = nullptr;
  wxButton* edit_ = nullptr;
  int nodeId_ = -1;
  std::string proposed_;  // the name proposed when the first page was left
};

// Runs the wizard on a rule after asking for the right "c_rules"; true when finished.
bool dvrRunRuleWizard(wxWindow* parent, dvrRule& rule);

// Makes the setting panels' "..." of a rule list run this wizard.
void dvrInstallRuleWizard();
