// The rule editor: every rule of the set as a framed group, collapsed to its
// one-line description or expanded to its nodes with buttons that rename and
// remove rules, edit, insert and remove nodes and set their joins. It changes
// the rule objects directly; the settings file takes them with the next save.
//
// The content is thrown away and built again after each change made through
// the panel. Each control's id is looked up in a table built with the
// content, so any number of rules and nodes can be addressed.
//
// Every operation asks for the right "c_rules" first.
//
// Threads: main thread. The set's lock is held while the content reads the
// rules and while a node is changed, never while a dialog is open.
#pragma once

#include <wx/panel.h>

#include <map>
#include <vector>

class dvrRuleSet;
class wxScrolledWindow;

class dvrRuleSetPanel : public wxPanel {
 public:
  // What a control does.
  enum class Op { Add, Rename, RemoveRule, EditNode, InsertNode, Join, RemoveNode, Expand };
  struct Target {
    Op op;
    int rule = -1;  // rule index
    int node = -1;  // node index (InsertNode: the node it goes before)
  };

  dvrRuleSetPanel(wxWindow* parent, dvrRuleSet* rules);

  // Builds the content again from the rules as they are now.
  void rebuild();

  // The control that does op for rule and node in the current content, or null.
  wxWindow* control(Op op, int rule = -1, int node = -1) const;
  // What a control id does in the current content; null for an id of no control.
  const Target* target(int id) const;
  bool expanded(int rule) const;
  wxScrolledWindow* content() const { return scrolled_; }

 private:
  int addControl(const Target& target);
  void onButton(wxCommandEvent& event);
  void onChoice(wxCommandEvent& event);
  void addRule();
  void renameRule(int rule);
  void removeRule(int rule);
  void editNode(int rule, int node);
  void insertNode(int rule, int node);
  void removeNode(int rule, int node);
  void setJoin(int rule, int node, int join);

  dvrRuleSet* rules_;
  // The expanded flag of each rule index (they belong to indexes, not rules).
  std::vector<char> expanded_;
  wxScrolledWindow* scrolled_ = nullptr;
  std::map<int, Target> targets_;
  std::map<int, wxWindow*> controls_;
  int nextId_;
};

// The rule editor on the process's rule set, for the setup window's item "Rule settings".
wxWindow* dvrMakeRuleEditor(wxWindow* parent);

// Puts the rule editing windows in place for the windowed interface: the
// setup window's rule editor and the setting panels' rule wizard. Called
// once at start-up, on the main thread.
void dvrInstallRuleEditing();
