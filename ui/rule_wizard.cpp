/*
 * Builds and runs the two-page wizard that adds one condition node to a caller's rule and names
 * it. The first page's radio buttons follow the order of kinds(), which the wizard stores at
 * construction, so a button's index picks the kind. Moving forward off that page runs
 * leaveFirstPage: it appends the node with join 0, value 0 and duration 1, proposes a free name
 * and shows the edit button on the second page. run() then renames the rule from the name field,
 * and dvrInstallRuleWizard gives dvrRunRuleWizard to the setting panels.
 */
#include "ui/rule_wizard.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

#include "core/engine.h"
#include "core/process.h"
#include "core/language.h"
#include "core/log.h"
#include "core/users.h"
#include "rules/rule.h"
#include "rules/rule_describe.h"
#include "rules/rule_set.h"
#include "ui/rule_dialogs.h"
#include "ui/setting_panel.h"

namespace {

wxString wx(const std::string& text) { return wxString::FromUTF8(text); }
wxString tr(const char* text) { return wx(dvrTr(text)); }

// A rule name is one word of the settings file (see the rule editor).
std::string oneWord(const wxString& typed) {
  // Each space, tab, carriage return or line feed becomes an underscore, so "Motion 1" is kept as
  // "Motion_1". Other characters pass through unchanged, including multi-byte UTF-8 ones.
  std::string name = typed.utf8_string();
  for (char& c : name)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
  return name;
}

}  // namespace

std::vector<dvrRuleWizardKind> dvrRuleWizard::kinds() {
  // The labels and prefixes are looked up in the current language on every call. The index of an
  // entry is the index of its radio button on the first page.
  return {{dvrRULE_SCHEDULE, dvrTr("Schedule"), dvrTr("Schedule_")},
          {dvrRULE_DIGITAL_INPUT, dvrTr("Digital input"), dvrTr("DI_")},
          {dvrRULE_MOTION, dvrTr("Motion detect"), dvrTr("Motion_")}};
}

// ---- the pages -------------------------------------------------------------------

dvrTypeSelectPage::dvrTypeSelectPage(wxWizard* parent, const std::vector<dvrRuleWizardKind>& kinds)
    : wxWizardPageSimple(parent) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(new wxStaticText(this, wxID_ANY, tr("What kind of rule you would like to apply?")), 0, wxALL, 5);
  for (std::size_t n = 0; n < kinds.size(); ++n) {
    // wxRB_GROUP on the first button starts one exclusive group, so choosing any kind clears the
    // others.
    auto* radio = new wxRadioButton(this, wxID_ANY, wx(kinds[n].label), wxDefaultPosition, wxDefaultSize,
                                    n == 0 ? wxRB_GROUP : 0);
    if (n == 0) radio->SetValue(true);
    choices_.push_back(radio);
    column->Add(radio, 0, wxALL, 3);
  }
  SetSizer(column);
}

int dvrTypeSelectPage::chosen() const {
  for (std::size_t n = 0; n < choices_.size(); ++n)
    if (choices_[n]->GetValue()) return static_cast<int>(n);
  // Falls back to the first kind when no button reports being selected, so the caller can always
  // index kinds_ with the result.
  return 0;
}

wxRadioButton* dvrTypeSelectPage::choice(int n) const {
  // Answers null for an index outside the buttons, e.g. -1 or 3 when there are three kinds.
  return n >= 0 && n < static_cast<int>(choices_.size()) ? choices_[static_cast<std::size_t>(n)] : nullptr;
}

dvrRuleSelectPage::dvrRuleSelectPage(wxWizard* parent) : wxWizardPageSimple(parent) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(new wxStaticText(this, wxID_ANY, tr("Set up the rule here.")), 0, wxALL, 5);
  // A fixed 10 by 30 spacer between the prompt and the name row.
  column->Add(10, 30);
  auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
  nameRow->Add(new wxStaticText(this, wxID_ANY, tr("Rule name: ")), 0, wxALIGN_CENTER_VERTICAL);
  name_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(200, -1));
  nameRow->Add(name_, 1);
  column->Add(nameRow, 0, wxEXPAND | wxALL, 5);
  SetSizer(column);
}

void dvrRuleSelectPage::showNode(int nodeId, const wxString& description) {
  // The button's existence marks the node as shown. A second call would otherwise add a second
  // description and a second button.
  if (edit_) return;
  nodeId_ = nodeId;
  description_ = new wxStaticText(this, wxID_ANY, description);
  GetSizer()->Add(description_, 0, wxALL, 5);
  edit_ = new wxButton(this, wxID_ANY, tr("Edit rule..."));
  GetSizer()->Add(edit_, 0, wxALL, 5);
  Layout();
}

void dvrRuleSelectPage::setDescription(const wxString& description) {
  if (description_) description_->SetLabel(description);
  // Layout again because the new label may be wider or narrower than the old one.
  Layout();
}

// ---- the wizard ------------------------------------------------------------------

dvrRuleWizard::dvrRuleWizard(wxWindow* parent, dvrRule& rule)
    : wxWizard(parent, wxID_ANY, tr("Create new rule")), rule_(rule), kinds_(kinds()) {
  first_ = new dvrTypeSelectPage(this, kinds_);
  second_ = new dvrRuleSelectPage(this);
  first_->SetNext(second_);  // the second page has no previous one: no way back
  Bind(wxEVT_WIZARD_PAGE_CHANGING, [this](wxWizardEvent& event) {
    // GetDirection() is true for a forward move. A backward move from the second page is vetoed
    // because the node already added to the rule would stay behind.
    if (event.GetPage() == second_ && !event.GetDirection()) {
      event.Veto();
      return;
    }
    // Only a forward move off the first page adds the node. Skip lets the wizard carry on with the
    // page change.
    if (event.GetPage() == first_ && event.GetDirection()) leaveFirstPage();
    event.Skip();
  });
  // Neither page has one to go back to.
  Bind(wxEVT_WIZARD_PAGE_SHOWN, [this](wxWizardEvent& event) {
    if (wxWindow* back = FindWindow(wxID_BACKWARD)) back->Disable();
    event.Skip();
  });
  // Both pages go into the page area sizer, so the wizard is sized to fit the larger of them.
  GetPageAreaSizer()->Add(first_);
  GetPageAreaSizer()->Add(second_);
}

void dvrRuleWizard::leaveFirstPage() {
  // Runs once per wizard. The page change event and run() both call it, and only the first call
  // adds a node.
  if (second_->hasNode()) return;
  const Kind& kind = kinds_[static_cast<std::size_t>(first_->chosen())];
  dvrLogMessage("selected choice %s", kind.label.c_str());
  auto node = std::make_unique<dvrRuleNode>(kind.type);
  node->setJoin(0);
  node->setValue(0);
  node->setDuration(1);
  dvrRuleNode* added = rule_.append(std::move(node));
  proposed_ = proposedName(kind.prefix);
  second_->nameField()->ChangeValue(wx(proposed_));
  second_->showNode(added->id(), wx(dvrNodeShortDescription(*added)));
  // The handler is bound here because the button exists only after showNode has made it.
  second_->editButton()->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { editRule(); });
}

void dvrRuleWizard::editRule() {
  const int id = second_->nodeId();
  dvrRuleNode* node = nullptr;
  // Looks the node up by the id recorded on the page. If two nodes share the id, the last one
  // wins. If none has it, no dialog opens.
  for (std::size_t n = 0; n < rule_.nodeCount(); ++n)
    if (rule_.node(n)->id() == id) node = rule_.node(n);
  if (!node) return;
  dvrLogMessage("node found, id %d, literally %s", id, dvrNodeShortDescription(*node).c_str());
  dvrEditNode(this, rule_, id, nullptr);
  // The node may have changed in the dialog, so its description is built again.
  second_->setDescription(wx(dvrNodeShortDescription(*node)));
}

std::string dvrRuleWizard::proposedName(const std::string& prefix) {
  // The smallest number after the prefix that no rule of the process's set
  // has, nor the rule being made.
  dvrCore* core = dvrProcess().core;
  auto* rules = core ? dynamic_cast<dvrRuleSet*>(core->ruleSide()) : nullptr;
  for (int n = 1;; ++n) {
    // Example: the prefix "Schedule_" with n = 3 gives "Schedule_3". A translated prefix
    // containing spaces still yields one word.
    const std::string name = oneWord(wx(prefix) + wxString::Format("%d", n));
    if (name == rule_.name()) continue;
    // Without a process rule set, only the rule being made can clash, so the first other name is
    // taken.
    if (!rules) return name;
    // The lock is held for one candidate at a time and released before the next number is tried.
    auto held = rules->lock();
    bool taken = false;
    for (std::size_t i = 0; i < rules->count() && !taken; ++i)
      if (const dvrRule* r = rules->at(i)) taken = r->name() == name;
    if (!taken) return name;
  }
}

bool dvrRuleWizard::run() {
  if (!RunWizard(first_)) return false;
  // Finishing can skip the page change event. The guard in leaveFirstPage keeps this from adding a
  // second node when the event did run.
  leaveFirstPage();  // when the run was finished without the page change event
  const std::string name = oneWord(second_->nameField()->GetValue());
  // An empty name could not be saved or chosen: the proposed one stays then.
  if (!name.empty()) rule_.rename(name);
  else rule_.rename(proposed_);
  return true;
}

bool dvrRunRuleWizard(wxWindow* parent, dvrRule& rule) {
  // The right is checked before any window is built. Without it the caller's rule is left
  // untouched.
  if (!requireRight(parent, "c_rules")) return false;
  dvrRuleWizard wizard(parent, rule);
  return wizard.run();
}

void dvrInstallRuleWizard() { dvrSettingPanel::setRuleWizard(&dvrRunRuleWizard); }
