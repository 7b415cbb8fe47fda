/*
 * Shows the rule set as scrolled content that is built again after every change. Each rule is a
 * group: collapsed, it shows a description; expanded, it shows rename and remove buttons, a frame
 * per node, join choices between conditions, and "+" buttons for inserting nodes. Every control
 * gets a fresh id that maps to a Target (operation, rule index, node index). One button handler
 * and one choice handler look up that target, check the editing right, and run the operation,
 * which ends by rebuilding. The indices come from the last rebuild; after a dialog, each operation
 * finds its rule again by id.
 */
#include "ui/rule_editor.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "core/engine.h"
#include "core/language.h"
#include "core/log.h"
#include "core/process.h"
#include "core/users.h"
#include "rules/rule.h"
#include "rules/rule_describe.h"
#include "rules/rule_set.h"
#include "ui/list_dialog.h"
#include "ui/rule_dialogs.h"
#include "ui/rule_wizard.h"
#include "ui/setup_window.h"

namespace {

wxString wx(const std::string& text) { return wxString::FromUTF8(text); }
wxString tr(const char* text) { return wx(dvrTr(text)); }

// The first id the content's controls get; far above the toolkit's own ids.
constexpr int kFirstId = wxID_HIGHEST + 20000;

// A rule name is one word of the settings file: blanks would split it when
// the file is read back (the rule's nodes would then be lost), so they
// become underscores.
std::string oneWord(const wxString& typed) {
  std::string name = typed.utf8_string();
  for (char& c : name)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
  return name;
}

// Every edit, including expanding and collapsing, runs only when this answers true.
bool mayEdit(wxWindow* parent) { return requireRight(parent, "c_rules"); }

}  // namespace

dvrRuleSetPanel::dvrRuleSetPanel(wxWindow* parent, dvrRuleSet* rules)
    : wxPanel(parent, wxID_ANY), rules_(rules), nextId_(kFirstId) {
  SetSizer(new wxBoxSizer(wxVERTICAL));
  // Buttons and choices inside the content send command events that travel up to the panel, so
  // these two bindings serve all of them.
  Bind(wxEVT_BUTTON, &dvrRuleSetPanel::onButton, this);
  Bind(wxEVT_CHOICE, &dvrRuleSetPanel::onChoice, this);
  // Builds the first content, which holds at least the Add button.
  rebuild();
}

int dvrRuleSetPanel::addControl(const Target& target) {
  const int id = nextId_++;
  // After a million ids the numbering starts again at kFirstId.
  if (nextId_ > kFirstId + 1000000) nextId_ = kFirstId;
  targets_[id] = target;
  return id;
}

const dvrRuleSetPanel::Target* dvrRuleSetPanel::target(int id) const {
  auto it = targets_.find(id);
  // Null for an id this panel did not hand out, so such an event is left to other handlers.
  return it == targets_.end() ? nullptr : &it->second;
}

wxWindow* dvrRuleSetPanel::control(Op op, int rule, int node) const {
  // A linear search of the target table for the matching operation, rule and node, then the widget
  // made for that id; null when there is none.
  for (const auto& [id, t] : targets_)
    if (t.op == op && t.rule == rule && t.node == node) {
      auto it = controls_.find(id);
      return it == controls_.end() ? nullptr : it->second;
    }
  return nullptr;
}

bool dvrRuleSetPanel::expanded(int rule) const {
  // A rule index outside the table counts as collapsed.
  return rule >= 0 && static_cast<std::size_t>(rule) < expanded_.size() && expanded_[static_cast<std::size_t>(rule)];
}

void dvrRuleSetPanel::rebuild() {
  // The old content may hold the control whose click is being handled: it
  // is hidden now and deleted once the event is over.
  if (scrolled_) {
    GetSizer()->Detach(scrolled_);
    scrolled_->Hide();
    wxTheApp->ScheduleForDestruction(scrolled_);
  }
  // Ids from the old content mean nothing once it is gone, so both tables start empty.
  targets_.clear();
  controls_.clear();

  scrolled_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, GetClientSize(), wxHSCROLL | wxVSCROLL);
  auto* inner = new wxPanel(scrolled_, wxID_ANY);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto make = [&](wxWindow* parent, const Target& t, const wxString& label, wxSize size = wxDefaultSize) {
    const int id = addControl(t);
    auto* button = new wxButton(parent, id, label, wxDefaultPosition, size);
    controls_[id] = button;
    return button;
  };
  // The "+" and "-" buttons: just wide enough for their sign (a fixed small
  // size leaves a toolkit's padding no room for the label).
  auto sign = [&](wxWindow* parent, const Target& t, const wxString& label) {
    const int id = addControl(t);
    auto* button = new wxButton(parent, id, label, wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    button->SetMinSize(wxSize(std::max(button->GetBestSize().x, 28), std::max(button->GetBestSize().y, 28)));
    controls_[id] = button;
    return button;
  };
  column->Add(make(inner, {Op::Add}, tr("&Add..."), wxSize(140, 25)), 0, wxALL, 5);

  if (rules_) {
    // The lock is held for the whole build, so that the rule count and the nodes do not change
    // under it.
    auto held = rules_->lock();
    const int count = static_cast<int>(rules_->count());
    // New rules are added as collapsed (0); the table only grows.
    if (expanded_.size() < static_cast<std::size_t>(count)) expanded_.resize(static_cast<std::size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
      dvrRule* rule = rules_->at(static_cast<std::size_t>(i));
      if (!rule) continue;
      auto* group = new wxStaticBoxSizer(wxHORIZONTAL, inner, wx(rule->name()));
      wxWindow* box = group->GetStaticBox();
      if (!expanded(i)) {
        group->Add(sign(box, {Op::Expand, i}, "+"), 0, wxALL, 2);
        // A rule with no nodes shows a fixed text instead of a description.
        const wxString text = rule->nodeCount() ? wx(dvrDescribeRule(*rule)) : tr("This rule is empty.");
        group->Add(new wxStaticText(box, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
      } else {
        group->Add(sign(box, {Op::Expand, i}, "-"), 0, wxALL, 2);
        auto* ruleButtons = new wxBoxSizer(wxVERTICAL);
        ruleButtons->Add(make(box, {Op::Rename, i}, tr("Rename")), 0, wxEXPAND);
        ruleButtons->Add(make(box, {Op::RemoveRule, i}, tr("Remove")), 0, wxEXPAND);
        group->Add(ruleButtons, 0, wxALL, 2);
        const int nodes = static_cast<int>(rule->nodeCount());
        bool endsInAction = false;
        for (int j = 0; j < nodes; ++j) {
          dvrRuleNode* node = rule->node(static_cast<std::size_t>(j));
          // A join choice stands before each condition after the first one; an action gets none.
          if (j > 0 && !node->isAction()) {
            const int id = addControl({Op::Join, i, j});
            auto* join = new wxChoice(box, id, wxDefaultPosition, wxDefaultSize);
            join->Append(tr("and"));
            join->Append(tr("or"));
            join->Append(tr("xor"));
            // A join outside 0 to 2 leaves the choice with no selection.
            if (node->join() >= 0 && node->join() <= 2) join->SetSelection(node->join());
            controls_[id] = join;
            group->Add(join, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
          }
          // This "+" inserts at index j, which is in front of this node.
          group->Add(sign(box, {Op::InsertNode, i, j}, "+"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
          auto* frame = new wxStaticBoxSizer(wxVERTICAL, box, "");
          wxWindow* frameBox = frame->GetStaticBox();
          frame->Add(new wxStaticText(frameBox, wxID_ANY, wx(dvrNodeLongDescription(*node))), 0, wxALL, 2);
          auto* nodeButtons = new wxBoxSizer(wxHORIZONTAL);
          nodeButtons->Add(make(frameBox, {Op::EditNode, i, j}, tr("Edit")), 0);
          nodeButtons->Add(make(frameBox, {Op::RemoveNode, i, j}, tr("Remove")), 0);
          frame->Add(nodeButtons, 0);
          group->Add(frame, 0, wxALL, 2);
          endsInAction = node->isAction();
        }
        // The trailing "+" appends at index nodes, and only while the rule does not end in an
        // action. A rule with two conditions thus offers inserts at 0, 1 and 2.
        if (!endsInAction)
          group->Add(sign(box, {Op::InsertNode, i, nodes}, "+"), 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
      }
      column->Add(group, 0, wxALL, 5);
    }
  }
  inner->SetSizerAndFit(column);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(inner, 0);
  scrolled_->SetSizer(outer);
  scrolled_->SetScrollRate(20, 20);
  // The virtual size is the whole inner panel, so the scroll bars reach every group.
  scrolled_->SetVirtualSize(inner->GetSize());
  GetSizer()->Add(scrolled_, 1, wxEXPAND);
  Layout();
}

void dvrRuleSetPanel::onButton(wxCommandEvent& event) {
  const Target* found = target(event.GetId());
  if (!found) {
    // An id from outside the table is passed on untouched.
    event.Skip();
    return;
  }
  const Target t = *found;  // the table is rebuilt by the operations
  // Checked once, before any operation.
  if (!mayEdit(this)) return;
  switch (t.op) {
    case Op::Add: addRule(); break;
    case Op::Rename: renameRule(t.rule); break;
    case Op::RemoveRule: removeRule(t.rule); break;
    case Op::EditNode: editNode(t.rule, t.node); break;
    case Op::InsertNode: insertNode(t.rule, t.node); break;
    case Op::RemoveNode: removeNode(t.rule, t.node); break;
    case Op::Expand:
      if (t.rule >= 0) {
        if (expanded_.size() <= static_cast<std::size_t>(t.rule)) expanded_.resize(static_cast<std::size_t>(t.rule) + 1, 0);
        expanded_[static_cast<std::size_t>(t.rule)] = !expanded_[static_cast<std::size_t>(t.rule)];
        rebuild();
      }
      break;
    // A join is changed through onChoice, never by a button.
    case Op::Join: break;
  }
}

void dvrRuleSetPanel::onChoice(wxCommandEvent& event) {
  const Target* found = target(event.GetId());
  if (!found || found->op != Op::Join) {
    event.Skip();
    return;
  }
  const Target t = *found;
  if (!mayEdit(this)) {
    rebuild();  // the choice shows the join it had
    return;
  }
  // A selection of -1 (nothing selected) is ignored in setJoin.
  setJoin(t.rule, t.node, event.GetSelection());
}

void dvrRuleSetPanel::addRule() {
  if (!rules_) return;
  // The rule is added before it is named so that it has an id to find it by again once the dialog
  // has closed.
  dvrRule* rule = rules_->append(std::make_unique<dvrRule>());
  const int id = rule->id();
  wxTextEntryDialog entry(this, tr("Enter a name for the new rule"), tr("Add rule"), "", wxOK | wxCANCEL);
  if (entry.ShowModal() != wxID_OK) {
    // Cancel withdraws the rule the user did not want.
    rules_->removeById(id);
    return;
  }
  const std::string name = oneWord(entry.GetValue());
  // The rule is looked up again by id; an empty name keeps the name the rule was created with.
  if (dvrRule* added = rules_->byId(id); added && !name.empty()) added->rename(name);
  rebuild();
}

void dvrRuleSetPanel::renameRule(int index) {
  if (!rules_) return;
  dvrRule* rule = rules_->at(static_cast<std::size_t>(index));
  if (!rule) return;
  // The id is taken before the dialog, because the index may point to another rule once it has
  // closed.
  const int id = rule->id();
  wxTextEntryDialog entry(this, tr("Enter a new name for the rule"), tr("Rename rule"), "", wxOK | wxCANCEL);
  if (entry.ShowModal() != wxID_OK) return;
  const std::string name = oneWord(entry.GetValue());
  if (dvrRule* still = rules_->byId(id); still && !name.empty()) still->rename(name);
  rebuild();
}

void dvrRuleSetPanel::removeRule(int index) {
  if (!rules_) return;
  // A stale index that finds no rule just rebuilds.
  if (dvrRule* rule = rules_->at(static_cast<std::size_t>(index))) rules_->removeById(rule->id());
  rebuild();
}

void dvrRuleSetPanel::editNode(int index, int node) {
  if (!rules_) return;
  dvrLogMessage("editing node %d", node);
  dvrRule* rule = rules_->at(static_cast<std::size_t>(index));
  // Node ids are the toolkit's window ids in the windowed program: any sign.
  std::optional<int> nodeId;
  {
    // Only the node's id is read under the lock; dvrEditNode takes the lock again on its own.
    auto held = rules_->lock();
    if (rule)
      if (dvrRuleNode* n = rule->node(static_cast<std::size_t>(node))) nodeId = n->id();
  }
  if (nodeId) dvrEditNode(this, *rule, *nodeId, rules_);
  // The rebuild runs whether or not anything changed, and so shows the node as it now is.
  rebuild();
}

void dvrRuleSetPanel::removeNode(int index, int node) {
  if (!rules_) return;
  dvrLogMessage("removing node %d", node);
  {
    auto held = rules_->lock();
    if (dvrRule* rule = rules_->at(static_cast<std::size_t>(index)))
      if (dvrRuleNode* n = rule->node(static_cast<std::size_t>(node))) rule->removeNode(n->id());
  }
  rebuild();
}

void dvrRuleSetPanel::insertNode(int index, int node) {
  if (!rules_) return;
  dvrLogMessage("inserting node %d:%d", index, node);
  dvrRule* rule = rules_->at(static_cast<std::size_t>(index));
  if (rule) {
    const int ruleId = rule->id();
    dvrListDialog list(this, tr("Event type"), true);
    // An action ends a rule, so it is offered only once the rule has a condition.
    for (const dvrRuleKind& kind : dvrRuleKinds())
      if (kind.offerLabel && (!kind.action || rule->nodeCount() > 0)) list.addEntry(tr(kind.offerLabel), kind.type);
    // The answer counts only when the list returns above zero; the rule is found again by id
    // before the node is added.
    if (list.ShowModal() > 0) {
      if (dvrRule* still = rules_->byId(ruleId)) {
        auto added = std::make_unique<dvrRuleNode>(list.selectedValue(0));
        // A new node always starts with an "and" join; the choice in front of it can change that
        // later.
        added->setJoin(dvrJOIN_AND);
        still->insert(static_cast<std::size_t>(node), std::move(added));
      }
    }
  }
  rebuild();
}

void dvrRuleSetPanel::setJoin(int index, int node, int join) {
  // A negative selection (no entry chosen) changes nothing.
  if (!rules_ || join < 0) return;
  dvrLogMessage("editing node %d", node);
  dvrLogMessage("bol %ld %d", static_cast<long>(join), join);
  auto held = rules_->lock();
  if (dvrRule* rule = rules_->at(static_cast<std::size_t>(index)))
    if (dvrRuleNode* n = rule->node(static_cast<std::size_t>(node))) n->setJoin(join);
}

wxWindow* dvrMakeRuleEditor(wxWindow* parent) {
  dvrCore* core = dvrProcess().core;
  // The panel gets null when there is no core or when its rule side is not a dvrRuleSet; it then
  // shows only an Add button that does nothing.
  auto* rules = core ? dynamic_cast<dvrRuleSet*>(core->ruleSide()) : nullptr;
  return new dvrRuleSetPanel(parent, rules);
}

void dvrInstallRuleEditing() {
  // Setup windows build their rule editor through this factory from now on.
  dvrSetupWindow::ruleEditorFactory = &dvrMakeRuleEditor;
  dvrInstallRuleWizard();
}
