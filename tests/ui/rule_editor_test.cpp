// The rule editor and the rule wizard on a rule set, and a rule made in the
// wizard and edited in the editor switching a simulated camera's recording.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/object.h"
#include "core/engine.h"
#include "core/settings.h"
#include "core/users.h"
#include "devices/device_kinds.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/frame_sink.h"
#include "rules/rule.h"
#include "rules/rule_describe.h"
#include "rules/rule_set.h"
#include "tests/support/fixture.h"
#include "tests/ui/rule_script.h"
#include "tests/ui/window_support.h"
#include "ui/rule_dialogs.h"
#include "ui/rule_editor.h"
#include "ui/rule_wizard.h"
#include "ui/setting_panel.h"
#include "ui/setup_window.h"

namespace {

using namespace dvrRuleScript;
using Op = dvrRuleSetPanel::Op;

// Answers the week dialog with every hour switched off.
Script::Answer week_all_off();

// Delivers a click or a choice to a control of the editor as the toolkit would.
void click(wxWindow* control) {
  // A null control fails the test and returns at once, so a missing button shows up as a failure
  // instead of a crash on the lines below.
  ASSERT_NE(control, nullptr);
  // The event carries the control's own id, which is how the editor maps a click back to its rule
  // and node (see target() in the twenty-rule test).
  wxCommandEvent event(wxEVT_BUTTON, control->GetId());
  event.SetEventObject(control);
  // Processing through the control's own handler runs the bound handlers synchronously, as a real
  // click would, so the rule set can be checked on the very next line.
  control->GetEventHandler()->ProcessEvent(event);
}

// Delivers a choice: the selection is set first and the entry also goes into the event, so a
// handler that reads either GetSelection() or the event's int sees the same entry.
void choose(wxWindow* control, int entry) {
  // Only a wxChoice can take a choice; any other control fails the test here.
  auto* choice = dynamic_cast<wxChoice*>(control);
  ASSERT_NE(choice, nullptr);
  choice->SetSelection(entry);
  wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
  event.SetEventObject(choice);
  event.SetInt(entry);
  choice->GetEventHandler()->ProcessEvent(event);
}

// Every static text under a window.
void texts(wxWindow* window, std::vector<std::string>& out) {
  for (wxWindow* child : window->GetChildren()) {
    // A hidden window is skipped together with everything under it, so the nodes of a collapsed
    // rule never appear and only what a user could see is collected.
    if (!child->IsShown()) continue;
    if (auto* text = dynamic_cast<wxStaticText*>(child)) out.push_back(text->GetLabel().utf8_string());
    // Recurses into every shown child, so texts nested in inner panels are found in depth-first
    // order.
    texts(child, out);
  }
}

// Each test gets its own rule set, which stays installed as the core's rule side from SetUp to
// TearDown.
class RuleEditorTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    // Installed before any editor is built, so the editor and the wizard created later read and
    // change this set.
    core->setRuleSide(&rules);
  }
  void TearDown() override {
    // The order matters: the prompt hook is dropped, the frame is destroyed and settled so pending
    // deletions run, and only then is the rule side cleared, so no window outlives its access to
    // the set.
    dvrSetLoginPrompt(nullptr);
    if (frame) frame->Destroy();
    dvrTestWindows::settle();
    core->setRuleSide(nullptr);
    dvrEngineTest::TearDown();
  }
  // Call it after the rules are added; the editor lists the set as it is when built. The cast
  // yields null if the factory makes some other panel, which the first test asserts against.
  dvrRuleSetPanel* makeEditor() {
    frame = new wxFrame(nullptr, wxID_ANY, "rules", wxDefaultPosition, wxSize(800, 600));
    auto* editor = dynamic_cast<dvrRuleSetPanel*>(dvrMakeRuleEditor(frame));
    // Showing the frame makes IsShown() meaningful for the children, which shownTexts relies on to
    // tell expanded nodes from collapsed ones.
    frame->Show();
    return editor;
  }
  // Collects from content() only, so labels of the frame and of the editor's own buttons are not
  // mixed in.
  std::vector<std::string> shownTexts(dvrRuleSetPanel* editor) {
    std::vector<std::string> out;
    texts(editor->content(), out);
    return out;
  }

  dvrRuleSet rules;
  // Owned by the toolkit once created; TearDown destroys it, and tests that destroy it themselves
  // set it back to null.
  wxFrame* frame = nullptr;
};

// Night has one node and Empty has none, so the collapsed editor shows exactly two texts: Night's
// description and the empty-rule sentence.
TEST_F(RuleEditorTest, ANewEditorShowsEveryRuleCollapsedWithItsDescription) {
  rules.addRule("Night");
  rules.addRuleNode("Night", dvrRULE_MOTION, 0, 0, 5, "Gate");
  rules.addRule("Empty");
  dvrRuleSetPanel* editor = makeEditor();
  ASSERT_NE(editor, nullptr);
  const auto shown = shownTexts(editor);
  EXPECT_EQ(shown, (std::vector<std::string>{dvrDescribeRule(*rules.byName("Night")), "This rule is empty."}));
  EXPECT_EQ(editor->control(Op::Add)->GetLabel(), "&Add...");
  // A collapsed rule offers only its "+" toggle; Rename appears only once it is expanded, as the
  // add-and-rename test shows.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(editor->expanded(i));
    ASSERT_NE(editor->control(Op::Expand, i), nullptr);
    EXPECT_EQ(editor->control(Op::Expand, i)->GetLabel(), "+");
    EXPECT_EQ(editor->control(Op::Rename, i), nullptr);
  }
}

TEST_F(RuleEditorTest, AnExpandedRuleShowsItsNodesJoinsAndInsertButtons) {
  rules.addRule("Door");
  // The numbers are type, join, value, duration and text, in the order that ruleText later writes
  // them.
  rules.addRuleNode("Door", dvrRULE_DIGITAL_INPUT, 0, 2, 10, "Brisa1");
  rules.addRuleNode("Door", dvrRULE_MOTION, 1, 0, 3, "Gate");
  rules.addRuleNode("Door", dvrRULE_ACTION, 0, 0, 0, "Start|Stop");
  rules.addRule("Open");
  rules.addRuleNode("Open", dvrRULE_SCHEDULE, 0, 0, 0, "");
  rules.addRule("Empty");
  dvrRuleSetPanel* editor = makeEditor();
  // Each click toggles one rule; labels turn to "-" once all three are open.
  for (int i = 0; i < 3; ++i) click(editor->control(Op::Expand, i));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(editor->control(Op::Expand, i)->GetLabel(), "-");

  // Door: a join only before the second condition; no "+" after its action.
  EXPECT_EQ(editor->control(Op::Join, 0, 0), nullptr);
  // Node 1 was added with join 1, so its choice shows entry 1 of its three.
  auto* join = dynamic_cast<wxChoice*>(editor->control(Op::Join, 0, 1));
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->GetSelection(), 1);
  EXPECT_EQ(join->GetCount(), 3u);
  // The action is the third node; it gets edit, remove and insert buttons but no join.
  EXPECT_EQ(editor->control(Op::Join, 0, 2), nullptr) << "an action has no join";
  for (int j = 0; j < 3; ++j) {
    EXPECT_NE(editor->control(Op::InsertNode, 0, j), nullptr);
    EXPECT_EQ(editor->control(Op::EditNode, 0, j)->GetLabel(), "Edit");
    EXPECT_EQ(editor->control(Op::RemoveNode, 0, j)->GetLabel(), "Remove");
  }
  // Door ends in an action, so no insert button follows index 2; Open ends in a condition, so it
  // has one at index 1 after its only node.
  EXPECT_EQ(editor->control(Op::InsertNode, 0, 3), nullptr);
  // Open ends in a condition: a final "+"; Empty has only that one.
  EXPECT_NE(editor->control(Op::InsertNode, 1, 1), nullptr);
  EXPECT_NE(editor->control(Op::InsertNode, 2, 0), nullptr);
  EXPECT_EQ(editor->control(Op::EditNode, 2, 0), nullptr);

  // The long description of each node in the two rules that have nodes must be among the shown
  // texts.
  const auto shown = shownTexts(editor);
  for (dvrRuleNode* node : {rules.at(0)->node(0), rules.at(0)->node(1), rules.at(0)->node(2), rules.at(1)->node(0)})
    EXPECT_NE(std::find(shown.begin(), shown.end(), dvrNodeLongDescription(*node)), shown.end())
        << dvrNodeLongDescription(*node);

  // The join choice sets the join and nothing else.
  const std::size_t logged = logLines().size();
  // Entry 2 of node 1's join choice.
  choose(join, 2);
  const auto log = logLines();
  // Exactly two lines, one naming the node, so no other node was edited.
  EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(logged), log.end()),
            (std::vector<std::string>{"editing node 1", "bol 2 2"}));
  EXPECT_EQ(rules.at(0)->node(1)->join(), 2);
  // Node 0 keeps join 0, showing that the choice reached only node 1.
  EXPECT_EQ(rules.at(0)->node(0)->join(), 0);
}

// An empty rule is offered six kinds; a rule that already has a node is offered a seventh,
// "Action", at the end.
TEST_F(RuleEditorTest, InsertOffersSixKindsOrSevenWithActionAndAddsADefaultNode) {
  rules.addRule("Empty");
  rules.addRule("One");
  rules.addRuleNode("One", dvrRULE_MOTION, 0, 0, 3, "Gate");
  dvrRuleSetPanel* editor = makeEditor();
  click(editor->control(Op::Expand, 0));
  click(editor->control(Op::Expand, 1));
  {
    // The script is registered for this block only and answers the kind list that the insert
    // button opens.
    Script script;
    script.then(pick("Wait for another rule"));
    click(editor->control(Op::InsertNode, 0, 0));
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].title, "Event type");
    EXPECT_EQ(script.seen[0].entries, (std::vector<std::string>{"Schedule", "Digital Input", "Loss of video signal",
                                                                "Another Rule", "Motion Detection",
                                                                "Wait for another rule"}));
  }
  // The picked kind is inserted with defaults: a wait node gets the text "(nothing)" and duration
  // 0.
  ASSERT_EQ(rules.at(0)->nodeCount(), 1u);
  EXPECT_EQ(rules.at(0)->node(0)->type(), dvrRULE_WAIT);
  EXPECT_EQ(rules.at(0)->node(0)->text(), "(nothing)");
  EXPECT_EQ(rules.at(0)->node(0)->duration(), 0);
  {
    Script script;
    script.then(pick("Schedule"));
    // Inserting at index 0 puts the schedule first and moves the motion node to index 1.
    click(editor->control(Op::InsertNode, 1, 0));  // before the motion node
    ASSERT_EQ(script.seen.size(), 1u);
    EXPECT_EQ(script.seen[0].entries.size(), 7u);
    EXPECT_EQ(script.seen[0].entries.back(), "Action");
  }
  ASSERT_EQ(rules.at(1)->nodeCount(), 2u);
  EXPECT_EQ(rules.at(1)->node(0)->type(), dvrRULE_SCHEDULE);
  EXPECT_EQ(rules.at(1)->node(0)->text(), "");
  EXPECT_EQ(rules.at(1)->node(1)->type(), dvrRULE_MOTION);
  {
    Script script;
    // An answer of -1 stands for a list closed without a choice.
    script.then(answer(-1));
    // Index 2 is the final "+" of the rule, now two nodes long.
    click(editor->control(Op::InsertNode, 1, 2));
  }
  EXPECT_EQ(rules.at(1)->nodeCount(), 2u) << "a cancelled list inserts nothing";
  // The new nodes appear in the rebuilt content.
  EXPECT_NE(editor->control(Op::EditNode, 1, 1), nullptr);
}

// Adding, renaming and removing rules, each behind a text entry or a click, including cancelled
// and empty answers.
TEST_F(RuleEditorTest, AddRenameAndRemove) {
  rules.addRule("First");
  rules.addRuleNode("First", dvrRULE_MOTION, 0, 0, 3, "Gate");
  rules.addRule("Second");
  dvrRuleSetPanel* editor = makeEditor();
  {
    Script script;
    // The name typed into the "Add rule" entry; it contains a blank.
    script.then(type("Late night"));
    click(editor->control(Op::Add));
    EXPECT_EQ(script.seen[0].title, "Add rule");
    EXPECT_EQ(script.seen[0].text, "Enter a name for the new rule");
  }
  ASSERT_EQ(rules.count(), 3u);
  // Blanks would split the name in the settings file: they become underscores.
  EXPECT_EQ(rules.at(2)->name(), "Late_night");
  // The new rule is appended as index 2 and gets its own toggle.
  EXPECT_NE(editor->control(Op::Expand, 2), nullptr);
  {
    Script script;
    // Cancelling the name entry must not leave a half-made rule.
    script.then(answer(wxID_CANCEL));
    click(editor->control(Op::Add));
  }
  EXPECT_EQ(rules.count(), 3u) << "a cancelled add leaves no rule behind";

  // Rename exists only on an expanded rule, so Second is expanded first.
  click(editor->control(Op::Expand, 1));
  {
    Script script;
    script.then(type("Weekend"));
    click(editor->control(Op::Rename, 1));
    EXPECT_EQ(script.seen[0].title, "Rename rule");
    EXPECT_EQ(script.seen[0].text, "Enter a new name for the rule");
  }
  EXPECT_EQ(rules.at(1)->name(), "Weekend");
  {
    Script script;
    // An empty entry confirmed with OK.
    script.then(type(""));
    click(editor->control(Op::Rename, 1));
  }
  EXPECT_EQ(rules.at(1)->name(), "Weekend") << "an empty name changes nothing";

  // Removing the expanded first rule: the next takes its index and its flag.
  click(editor->control(Op::Expand, 0));
  // Empties First so it can be removed; removing its only node leaves the rule itself in place.
  click(editor->control(Op::RemoveNode, 0, 0));
  EXPECT_EQ(rules.at(0)->nodeCount(), 0u);
  // Weekend is collapsed first so that what follows shows the flag staying at index 0 instead of
  // moving with Weekend.
  click(editor->control(Op::Expand, 1));  // collapse Weekend
  // After this, Weekend sits at 0 and Late_night at 1.
  click(editor->control(Op::RemoveRule, 0));
  ASSERT_EQ(rules.count(), 2u);
  EXPECT_EQ(rules.at(0)->name(), "Weekend");
  EXPECT_TRUE(editor->expanded(0));
  // The index-0 flag makes Weekend show its Rename button.
  EXPECT_NE(editor->control(Op::Rename, 0), nullptr);
  EXPECT_FALSE(editor->expanded(1));
}

// Rules and nodes beyond the sixteenth: each control reaches its own rule and node.
TEST_F(RuleEditorTest, TwentyRulesOfTwentyNodesEachControlReachesItsOwnNode) {
  // Each node's duration is 100 × rule + node, so any node can be recognised afterwards; rule 17
  // node 18 has 1718.
  for (int i = 0; i < 20; ++i) {
    const std::string name = "R" + std::to_string(i);
    rules.addRule(name);
    for (int j = 0; j < 20; ++j) rules.addRuleNode(name, dvrRULE_MOTION, 0, 0, 100 * i + j, "Gate");
  }
  dvrRuleSetPanel* editor = makeEditor();
  // Rules on both sides of index 16, plus the first and the last.
  const std::vector<int> open = {0, 15, 16, 17, 19};
  for (int i : open) click(editor->control(Op::Expand, i));

  // Collects every id seen so that any two controls sharing one are reported.
  std::set<int> ids;
  for (int i : open)
    for (int j = 0; j < 20; ++j)
      for (Op op : {Op::EditNode, Op::RemoveNode, Op::InsertNode, Op::Join}) {
        // Node 0 has no join choice.
        if (op == Op::Join && j == 0) continue;
        wxWindow* control = editor->control(op, i, j);
        ASSERT_NE(control, nullptr) << i << ":" << j;
        EXPECT_TRUE(ids.insert(control->GetId()).second) << "id shared at " << i << ":" << j;
        // target() maps an id back to its rule and node; each must lead to exactly the rule and
        // node the control was asked for.
        const auto* t = editor->target(control->GetId());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->rule, i);
        EXPECT_EQ(t->node, j);
      }

  // Operations on nodes past the sixteenth touch exactly that node.
  const std::string before = rules.ruleText();
  choose(editor->control(Op::Join, 19, 18), 1);
  EXPECT_EQ(rules.at(19)->node(18)->join(), 1);
  rules.at(19)->node(18)->setJoin(0);
  EXPECT_EQ(rules.ruleText(), before);

  // Removes node 19 of rule 17, whose duration is 1719; node 18 with 1718 becomes the last, and
  // rule 1 keeps its twenty.
  click(editor->control(Op::RemoveNode, 17, 19));
  EXPECT_EQ(rules.at(17)->nodeCount(), 19u);
  EXPECT_EQ(rules.at(17)->node(18)->duration(), 1718);
  EXPECT_EQ(rules.at(1)->nodeCount(), 20u);

  {
    Script script;
    script.then(pick("Schedule"));
    // Index 20 is the final "+" after the twenty nodes of rule 16.
    click(editor->control(Op::InsertNode, 16, 20));  // the final "+" of rule 16
  }
  ASSERT_EQ(rules.at(16)->nodeCount(), 21u);
  EXPECT_EQ(rules.at(16)->node(20)->type(), dvrRULE_SCHEDULE);
  // The insert stayed in rule 16; rule 17 still starts with its motion node.
  EXPECT_EQ(rules.at(17)->node(0)->type(), dvrRULE_MOTION);

  {
    Script script;
    script.then(week_all_off());
    // Editing a schedule node opens the week dialog, which week_all_off answers.
    click(editor->control(Op::EditNode, 16, 20));
    EXPECT_TRUE(script.finished());
  }
  // With every hour switched off, the node's text is 168 'a' characters; the recording test shows
  // the all-on week as 168 'A'.
  EXPECT_EQ(rules.at(16)->node(20)->text(), std::string(168, 'a'));
}

// With users defined and nobody logged in, each operation asks the login prompt for "c_rules" and
// does nothing when refused.
TEST_F(RuleEditorTest, EveryOperationAsksForTheRuleRight) {
  rules.addRule("Night");
  rules.addRuleNode("Night", dvrRULE_MOTION, 0, 0, 3, "Gate");
  dvrRuleSetPanel* editor = makeEditor();
  // Once a user exists, rights are checked.
  console->execute("adduser boss secret1");  // users exist, nobody is logged in
  std::vector<std::string> asked;
  bool grant = false;
  // The prompt records each key it is asked for and grants or refuses according to the flag.
  dvrSetLoginPrompt([&](void*, std::string_view key) {
    asked.emplace_back(key);
    return grant;
  });
  click(editor->control(Op::Expand, 0));
  // The refused expansion leaves the rule collapsed.
  EXPECT_FALSE(editor->expanded(0));
  click(editor->control(Op::Add));
  EXPECT_EQ(rules.count(), 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{"c_rules", "c_rules"}));
  {
    dvrRule rule;
    // A refused wizard returns false without adding a node.
    EXPECT_FALSE(dvrRunRuleWizard(nullptr, rule));
    EXPECT_EQ(rule.nodeCount(), 0u);
  }
  grant = true;
  // Now granted, the same click expands the rule; by then four questions have been asked in all.
  click(editor->control(Op::Expand, 0));
  EXPECT_TRUE(editor->expanded(0));
  EXPECT_EQ(asked.size(), 4u);
}

// ---- the wizard -------------------------------------------------------------------

// Drives the wizard as a user: picks the kind, goes to the second page,
// optionally runs "Edit rule..." and types a name, then finishes.
Script::Answer wizard(int kind, std::string name, bool edit = false) {
  // Captures kind, name and edit by value, since the answer runs later, when the wizard is shown.
  return [=](wxDialog* dialog) {
    auto* w = dynamic_cast<dvrRuleWizard*>(dialog);
    // Any other dialog fails the test and is cancelled, so the flow under test ends.
    if (!w) {
      ADD_FAILURE() << "not the wizard";
      return static_cast<int>(wxID_CANCEL);
    }
    EXPECT_EQ(w->GetTitle(), "Create new rule");
    // Choice 0 is selected when the wizard opens.
    EXPECT_TRUE(w->choice(0)->GetValue());
    w->choice(kind)->SetValue(true);
    // Leaving the first page is what adds the rule's node for the chosen kind.
    w->leaveFirstPage();
    // "Edit rule..." opens a nested dialog, which the script answers with its next answer.
    if (edit) w->editRule();
    // The name "-" keeps the name the wizard proposed.
    if (name != "-") w->nameField()->ChangeValue(wxString::FromUTF8(name));
    return static_cast<int>(wxID_OK);
  };
}

class RuleWizardTest : public RuleEditorTest {};

// Each of the three kinds yields one node with join 0, value 0 and duration 1, and a proposed name
// of its prefix plus "1".
TEST_F(RuleWizardTest, EachKindMakesOneNodeAndProposesANameWithItsPrefix) {
  struct Case {
    int kind;
    std::int32_t type;
    std::string prefix, description;
  };
  // The kind is the index of the wizard's choice; the description is checked only where it is
  // given.
  const std::vector<Case> cases = {{0, dvrRULE_SCHEDULE, "Schedule_", "(schedule)"},
                                   {1, dvrRULE_DIGITAL_INPUT, "DI_", ""},
                                   {2, dvrRULE_MOTION, "Motion_", ""}};
  // Each case gets a fresh rule and script, so the proposed number is not raised by earlier cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    dvrRule rule;
    std::string proposed, shown;
    Script script;
    script.then([&](wxDialog* dialog) {
      auto* w = dynamic_cast<dvrRuleWizard*>(dialog);
      w->choice(c.kind)->SetValue(true);
      w->leaveFirstPage();
      // Read after leaving the first page, where the name is proposed.
      proposed = w->nameField()->GetValue().utf8_string();
      shown = w->description()->GetLabel().utf8_string();
      EXPECT_EQ(w->editButton()->GetLabel(), "Edit rule...");
      // The second page links to no previous page.
      EXPECT_EQ(w->secondPage()->GetPrev(), nullptr) << "no way back from the second page";
      EXPECT_EQ(w->firstPage()->GetNext(), w->secondPage());
      return static_cast<int>(wxID_OK);
    });
    ASSERT_TRUE(dvrRunRuleWizard(nullptr, rule));
    ASSERT_EQ(rule.nodeCount(), 1u);
    const dvrRuleNode& node = *rule.node(0);
    EXPECT_EQ(node.type(), c.type);
    EXPECT_EQ(node.join(), 0);
    EXPECT_EQ(node.value(), 0);
    EXPECT_EQ(node.duration(), 1);
    EXPECT_EQ(shown, dvrNodeShortDescription(node));
    if (!c.description.empty()) {
      EXPECT_EQ(shown, c.description);
    }
    // This fixture's rule set is empty, so 1 is the smallest unused number for each prefix.
    EXPECT_EQ(proposed, c.prefix + "1") << "the smallest number no rule has";
    EXPECT_EQ(rule.name(), proposed) << "finished with the proposed name";
    const auto log = logLines();
    // Leaving the first page logs the chosen kind's label.
    EXPECT_NE(std::find(log.begin(), log.end(), "selected choice " + dvrRuleWizard::kinds()[c.kind].label), log.end());
  }
  // The wizard's kinds in order.
  const auto kinds = dvrRuleWizard::kinds();
  // Three kinds; the third is motion, which the wizard helper's kind 2 relies on.
  ASSERT_EQ(kinds.size(), 3u);
  EXPECT_EQ(kinds[2].label, "Motion detect");
}

TEST_F(RuleWizardTest, TheTypedNameIsKeptTheNodeAddedOnceAndThereIsNoWayBack) {
  dvrRule rule;
  bool backEnabled = true;
  Script script;
  script.then([&](wxDialog* dialog) {
    auto* w = dynamic_cast<dvrRuleWizard*>(dialog);
    w->choice(2)->SetValue(true);  // motion
    // ShowPage stands for "Next >"; the leaveFirstPage call after it must not add a second node.
    w->ShowPage(w->secondPage());  // as "Next >" does
    w->leaveFirstPage();           // a second leave adds nothing
    w->nameField()->ChangeValue("GateMotion");
    // The back button may not exist; if it does it must be disabled.
    if (wxWindow* back = w->FindWindow(wxID_BACKWARD)) backEnabled = back->IsEnabled();
    return static_cast<int>(wxID_OK);
  });
  ASSERT_TRUE(dvrRunRuleWizard(nullptr, rule));
  // A typed name without blanks is kept unchanged.
  EXPECT_EQ(rule.name(), "GateMotion");
  ASSERT_EQ(rule.nodeCount(), 1u);
  EXPECT_EQ(rule.node(0)->type(), dvrRULE_MOTION);
  EXPECT_FALSE(backEnabled) << "the second page has no way back";
}

TEST_F(RuleWizardTest, EditRuleOpensTheNodesDialogAndCancelLeavesTheRuleToTheCaller) {
  dvrRule rule;
  // A name set by the caller, to show what the wizard changes on OK and keeps on cancel.
  rule.rename("temporary");
  {
    Script script;
    // The wizard is answered first; its "Edit rule..." then opens the week dialog, answered
    // second.
    script.then(wizard(0, "Office hours", true)).then(week_all_off());
    ASSERT_TRUE(dvrRunRuleWizard(nullptr, rule));
    EXPECT_TRUE(script.finished());
  }
  // "Office hours" is stored with its blank turned into an underscore.
  EXPECT_EQ(rule.name(), "Office_hours");
  ASSERT_EQ(rule.nodeCount(), 1u);
  EXPECT_EQ(rule.node(0)->text(), std::string(168, 'a'));

  dvrRule cancelled;
  cancelled.rename("temporary");
  Script script;
  // The wizard itself is cancelled: the call returns false and the caller's rule keeps its name.
  script.then(answer(wxID_CANCEL));
  EXPECT_FALSE(dvrRunRuleWizard(nullptr, cancelled));
  EXPECT_EQ(cancelled.name(), "temporary");
}

TEST_F(RuleWizardTest, InstalledTheSettingPanelsRuleButtonRunsTheWizardAndTheSetupWindowShowsTheEditor) {
  // Installs the setup window's editor factory and the setting panel's rule wizard; both are reset
  // below so other tests start without them.
  dvrInstallRuleEditing();
  ASSERT_TRUE(dvrSetupWindow::ruleEditorFactory);
  {
    wxFrame* host = new wxFrame(nullptr, wxID_ANY, "host");
    // The factory builds a rule editor panel in any host window.
    EXPECT_NE(dynamic_cast<dvrRuleSetPanel*>(dvrSetupWindow::ruleEditorFactory(host)), nullptr);
    host->Destroy();
  }
  dvrSetupWindow::ruleEditorFactory = nullptr;
  // A stand-alone object holding one rule descriptor for the panel to show.
  dvrObject gadget;
  gadget.settings().setKind("board");
  gadget.setName("Unit");
  dvrSettingSet& settings = gadget.settings();
  settings.declare("rule", "Rule", dvrType::RULE, dvrFlag::STRING);
  frame = new wxFrame(nullptr, wxID_ANY, "panel");
  auto* panel = new dvrSettingPanel(frame, &settings, false, 1, false);
  frame->Show();
  {
    Script script;
    script.then(wizard(2, "Gate_motion"));
    // Index 0 is the "rule" descriptor; the installed wizard runs with the script's answer.
    panel->newRule(0);
    EXPECT_TRUE(script.finished());
  }
  dvrSettingPanel::setRuleWizard(nullptr);
  // The finished rule joins the fixture's set under its typed name and becomes the setting's
  // value.
  ASSERT_NE(rules.byName("Gate_motion"), nullptr);
  EXPECT_EQ(rules.byName("Gate_motion")->node(0)->type(), dvrRULE_MOTION);
  EXPECT_EQ(settings.getText("rule"), std::string("Gate_motion"));
  frame->Destroy();  // the panel goes before the settings it shows
  frame = nullptr;
  dvrTestWindows::settle();
}

// Answers the week dialog by switching off each hour that is on, and confirms.
Script::Answer week_all_off() {
  return [](wxDialog* dialog) {
    auto* w = dynamic_cast<dvrWeekDialog*>(dialog);
    if (!w) {
      ADD_FAILURE() << "not the week dialog";
      return dvrWeekDialog::kCancel;
    }
    for (int k = 0; k < dvrWeekDialog::kHours; ++k)
      if (w->toggle(k)->state()) w->clickToggle(k);
    return dvrWeekDialog::kOk;
  };
}

// ---- a rule from the wizard, edited in the editor, switches recording ----------

class RuleRecordingTest : public RuleEditorTest {
 protected:
  // Starts the capture pipeline with one simulated camera at 25 frames a second whose frames reach
  // the counting sink.
  void SetUp() override {
    RuleEditorTest::SetUp();
    // Declared as a hidden string among the globals before the pipeline starts.
    globals->declare("globalrecordrule", "", dvrType::HIDDEN, dvrFlag::STRING);
    rules.install();  // the capture threads ask this set for rule values
    dvrRegisterDeviceKinds();
    dvrStartCapturePipeline();
    // Frames passed on for recording are counted here.
    dvrSetFrameSink(&counter);
    console->execute("AddCard brisa Brisa1");
    console->execute("AddCamera Brisa1 0 Gate");
    console->execute("set camera Gate framerate int 25");
    camera = dvrCapture()->cameras().findCamera("Gate");
    ASSERT_NE(camera, nullptr);
  }
  void TearDown() override {
    // The core is stopped and its capture side and sink detached before the base teardown clears
    // the rule side.
    core->stop();
    core->setCaptureSide(nullptr);
    dvrSetFrameSink(nullptr);
    dvrUnregisterDeviceKinds();
    RuleEditorTest::TearDown();
  }
  // Read atomically, since the capture threads update it.
  int continuous() { return camera->frames().statistics().continuousRecording.load(); }

  dvrTestWindows::FrameCounter counter;
  dvrCamera* camera = nullptr;
};

TEST_F(RuleRecordingTest, ARuleFromTheWizardEditedInTheEditorSwitchesTheCamerasRecording) {
  // The wizard makes a schedule rule, every hour off.
  auto made = std::make_unique<dvrRule>();
  {
    Script script;
    script.then(wizard(0, "Open_hours", true)).then(week_all_off());
    // The wizard makes a schedule rule with every hour switched off through "Edit rule...".
    ASSERT_TRUE(dvrRunRuleWizard(nullptr, *made));
  }
  // The set takes ownership of the rule.
  rules.append(std::move(made));
  // Both motion and continuous recording follow the rule.
  console->execute("set camera Gate recordbyrule string Open_hours");
  console->execute("set camera Gate recordbyruleC string Open_hours");
  // Waiting for five processed frames means the rule has been asked while every hour was off.
  console->execute("Start");
  ASSERT_TRUE(dvrTestWindows::mainLoopUntil([&] { return camera->frames().statistics().framesProcessed.load() >= 5; }));
  EXPECT_EQ(continuous(), 0);
  // No frame reached the sink.
  EXPECT_EQ(counter.frames(), 0) << "a schedule with every hour off records nothing";

  // The editor switches every hour on: the camera records.
  dvrRuleSetPanel* editor = makeEditor();
  // The rule has to be expanded before its node's edit button exists.
  click(editor->control(Op::Expand, 0));
  {
    Script script;
    script.then([](wxDialog* dialog) {
      auto* w = dynamic_cast<dvrWeekDialog*>(dialog);
      // All hours start off, so one click on each of the seven weekdays switches its hours on.
      for (int d = 0; d < 7; ++d) w->clickWeekday(d);
      return dvrWeekDialog::kOk;
    });
    click(editor->control(Op::EditNode, 0, 0));
    ASSERT_TRUE(script.finished());
  }
  // The schedule node is written as type 4, join 0, value 0, duration 1, then 168 'A' characters.
  EXPECT_EQ(rules.ruleText(), "AddRule Open_hours\nAddRuleNode Open_hours 4 0 0 1 " + std::string(168, 'A') + "\n");
  // Recording is asynchronous: the main loop runs until continuous recording is on and three
  // frames reached the sink.
  ASSERT_TRUE(dvrTestWindows::mainLoopUntil([&] { return continuous() == 1 && counter.frames() >= 3; }))
      << "recording did not start";

  // And off again: recording stops.
  {
    Script script;
    script.then(week_all_off());
    click(editor->control(Op::EditNode, 0, 0));
  }
  // Switching every hour off must turn continuous recording off again.
  ASSERT_TRUE(dvrTestWindows::mainLoopUntil([&] { return continuous() == 0; })) << "recording did not stop";
  console->execute("Stop");
}

}  // namespace
