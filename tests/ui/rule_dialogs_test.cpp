// The dialogs of rule nodes: what each node kind's dialog stores when the
// user answers its lists and questions, cancelling them, and the week dialog.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/listctrl.h>
#include <wx/tooltip.h>

#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/engine.h"
#include "core/settings.h"
#include "devices/device_kinds.h"
#include "pipeline/capture_engine.h"
#include "rules/rule.h"
#include "rules/rule_set.h"
#include "tests/support/fixture.h"
#include "tests/ui/rule_script.h"
#include "ui/list_dialog.h"
#include "ui/rule_dialogs.h"

namespace {

using namespace dvrRuleScript;

// A simulated board Brisa1 with the cameras Gate (input 0, shown as "Front
// gate", with a dome) and Yard (input 1, "Back yard"), and the rules Night and Door.
class RuleDialogsTest : public dvrEngineTest {
 protected:
  // Gate alone gets a dome type, so the dome preset list can offer only "Front gate". Night is
  // added before Door, and that is the order the rule lists are expected to show.
  void SetUp() override {
    dvrEngineTest::SetUp();
    dvrRegisterDeviceKinds();
    dvrStartCapturePipeline();
    console->execute("AddCard brisa Brisa1");
    console->execute("AddCamera Brisa1 0 Gate");
    console->execute("AddCamera Brisa1 1 Yard");
    console->execute("set camera Gate name string Front gate");
    console->execute("set camera Yard name string Back yard");
    console->execute("set camera Gate dometype int 2");
    rules.addRule("Night");
    rules.addRule("Door");
  }
  // Teardown runs in reverse of SetUp. The core stops and its capture side is cleared before the
  // device kinds it used are unregistered.
  void TearDown() override {
    core->stop();
    core->setCaptureSide(nullptr);
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }

  // The rule set is handed to every dialog call; its rule names fill the "Select rule" lists, and
  // edited nodes are written into it.
  dvrRuleSet rules;
};

// Answers the week dialog after the clicks.
Script::Answer week(std::function<void(dvrWeekDialog&)> clicks, int result = dvrWeekDialog::kOk) {
  // The lambda captures the clicks and the result by value, so it still works after week() has
  // returned. If the dialog shown is not a week dialog, the test records a failure and returns
  // kCancel, so the step acts as a cancel rather than crashing.
  return [clicks, result](wxDialog* dialog) {
    auto* w = dynamic_cast<dvrWeekDialog*>(dialog);
    if (!w) {
      ADD_FAILURE() << "not the week dialog: " << dialog->GetTitle().utf8_string();
      return dvrWeekDialog::kCancel;
    }
    // The clicks are applied to the live dialog first. The int returned afterwards is taken as the
    // dialog's result, so a schedule can be edited and then cancelled.
    clicks(*w);
    return result;
  };
}

// 168 "A" with the hours listed off.
std::string scheduleWithout(const std::vector<int>& off) {
  // The text has 168 characters, one per hour of the week, with 'A' meaning on. Hour h of day d
  // (Monday = 0) is at index 7*h + d, so 0 is Monday 00-01 and 167 is Sunday 23-24.
  std::string text(168, 'A');
  // Each listed index must lie in 0..167. Listing an index twice just writes 'a' twice.
  for (int k : off) text[static_cast<std::size_t>(k)] = 'a';
  return text;
}

// These are the indices left off after clicking Wednesday and then 05-06 on an all-on week.
// Wednesday gives 7*h+2 for every hour, and 05-06 gives 35..41 for every day, so index 37
// (Wednesday 05-06) appears twice and is simply off.
std::vector<int> wednesdayAndFiveOClock() {
  std::vector<int> off;
  for (int h = 0; h < 24; ++h) off.push_back(7 * h + 2);
  for (int d = 0; d < 7; ++d) off.push_back(7 * 5 + d);
  return off;
}

// Each case holds a node kind, the fields the node starts with, the answers given in order, the
// dialog titles expected in that order, and the fields expected back.
struct StoredCase {
  const char* name;
  std::int32_t type;
  dvrNodeFields before;
  std::vector<Script::Answer> answers;
  std::vector<std::string> titles;  // of the dialogs, in order
  dvrNodeFields stored;
};

TEST_F(RuleDialogsTest, EachKindStoresTheTextValueAndDurationOfItsAnswers) {
  const std::string nothing = "(nothing)";
  // These are the answers to the yes/no message box that asks whether to add a release function.
  const int kNo = wxID_NO, kYes = wxID_YES;
  // Picked list entries are stored zero-based: "Input 4" gives value 3, "Digital output 32" gives
  // DIO index 31, "Output 1" gives TV0, and "Back yard" gives input 1. "True" is 1 and "False" is
  // 0. Fields a kind never asks for keep their starting values, such as duration 4 for signal
  // loss. An action given a release part joins both commands with "|". When the starting text is
  // already a digital, analog or dome command, the action-type question is skipped.
  const std::vector<StoredCase> cases = {
      {"schedule", dvrRULE_SCHEDULE, {"", 0, 0},
       {week([](dvrWeekDialog& w) { w.clickWeekday(2); w.clickHour(5); })},
       {"Weekly schedule - Tavel DVR"}, {scheduleWithout(wednesdayAndFiveOClock()), 0, 0}},
      {"digital input", dvrRULE_DIGITAL_INPUT, {"(nothing)", 0, 2},
       {pick("Brisa1"), pick("Input 4"), type("10")},
       {"Select device", "Select input", "Rule duration"}, {"Brisa1", 3, 10}},
      {"another rule", dvrRULE_OTHER_RULE, {"(nothing)", 0, 0},
       {pick("Night"), pick("True"), type("5")},
       {"Select rule", "Should the rule return True or False?", "Rule duration"}, {"Night", 1, 5}},
      {"wait for another rule", dvrRULE_WAIT, {"(nothing)", 1, 0},
       {pick("Door"), pick("False"), type("7")},
       {"Select rule", "Should the rule return True or False?", "Rule duration"}, {"Door", 0, 7}},
      {"loss of signal on any input", dvrRULE_SIGNAL_LOSS, {"(nothing)", 0, 4},
       {pick("Brisa1"), pick("Any")}, {"Select board", "Select camera"}, {"\\any:Brisa1", 0, 4}},
      {"loss of signal on a camera", dvrRULE_SIGNAL_LOSS, {"(nothing)", 0, 0},
       {pick("Brisa1"), pick("Back yard")}, {"Select board", "Select camera"}, {"Yard", 0, 0}},
      {"motion", dvrRULE_MOTION, {"(nothing)", 0, 1},
       {pick("Front gate"), type("3")}, {"Select camera", "Rule duration"}, {"Gate", 0, 3}},
      {"digital output NC then NO", dvrRULE_ACTION, {nothing, 0, 0},
       {pick("Control a digital output"), pick("Brisa1"), pick("Digital output 4"),
        pick("Set to NC when triggered and NO when released")},
       {"Action type", "Select device", "Digital output select", "Digital output"},
       {"set board Brisa1 DIO_on int 3|set board Brisa1 DIO_off int 3", 0, 0}},
      {"digital output NO then NC", dvrRULE_ACTION, {nothing, 0, 0},
       {pick("Control a digital output"), pick("Brisa1"), pick("Digital output 4"),
        pick("Set to NO when triggered and NC when released")},
       {"Action type", "Select device", "Digital output select", "Digital output"},
       {"set board Brisa1 DIO_off int 3|set board Brisa1 DIO_on int 3", 0, 0}},
      {"digital output NC only", dvrRULE_ACTION, {nothing, 0, 0},
       {pick("Control a digital output"), pick("Brisa1"), pick("Digital output 1"),
        pick("Set to NC when triggered, no release")},
       {"Action type", "Select device", "Digital output select", "Digital output"},
       {"set board Brisa1 DIO_on int 0", 0, 0}},
      {"digital output NO only", dvrRULE_ACTION, {nothing, 0, 0},
       {pick("Control a digital output"), pick("Brisa1"), pick("Digital output 32"),
        pick("Set to NO when triggered, no release")},
       {"Action type", "Select device", "Digital output select", "Digital output"},
       {"set board Brisa1 DIO_off int 31", 0, 0}},
      {"analog output without release", dvrRULE_ACTION, {nothing, 0, 0},
       {pick("Switch analog video output"), pick("Brisa1"), pick("Output 1"), pick("Back yard"), answer(kNo)},
       {"Action type", "Select device", "Select output", "Select camera", "Tavel DVR"},
       {"set board Brisa1 TV0 int 1", 0, 0}},
      {"analog output with release", dvrRULE_ACTION, {nothing, 0, 0},
       {pick("Switch analog video output"), pick("Brisa1"), pick("Output 1"), pick("Back yard"), answer(kYes),
        pick("Brisa1"), pick("Output 1"), pick("Front gate")},
       {"Action type", "Select device", "Select output", "Select camera", "Tavel DVR", "Select device",
        "Select output", "Select camera"},
       {"set board Brisa1 TV0 int 1|set board Brisa1 TV0 int 0", 0, 0}},
      {"dome preset without release", dvrRULE_ACTION, {nothing, 0, 0},
       {pick("Call dome preset"), pick("Front gate"), type("4"), answer(kNo)},
       {"Action type", "Select camera", "Dome preset", "Tavel DVR"}, {"dome Gate preset goto 4", 0, 0}},
      {"dome preset with release", dvrRULE_ACTION, {nothing, 0, 0},
       {pick("Call dome preset"), pick("Front gate"), type("4"), answer(kYes), pick("Front gate"), type("1")},
       {"Action type", "Select camera", "Dome preset", "Tavel DVR", "Select camera", "Dome preset"},
       {"dome Gate preset goto 4|dome Gate preset goto 1", 0, 0}},
      {"internal command", dvrRULE_ACTION, {nothing, 0, 0},
       {pick("Internal command"), type("Start|Stop")}, {"Action type", "Action command"}, {"Start|Stop", 0, 0}},
      {"editing a digital output asks no kind", dvrRULE_ACTION, {"set board Brisa1 DIO_on int 0", 0, 0},
       {pick("Brisa1"), pick("Digital output 2"), pick("Set to NC when triggered, no release")},
       {"Select device", "Digital output select", "Digital output"}, {"set board Brisa1 DIO_on int 1", 0, 0}},
      {"editing an analog output asks no kind", dvrRULE_ACTION, {"set board Brisa1 TV0 int 0", 0, 0},
       {pick("Brisa1"), pick("Output 1"), pick("Front gate"), answer(kNo)},
       {"Select device", "Select output", "Select camera", "Tavel DVR"}, {"set board Brisa1 TV0 int 0", 0, 0}},
      {"editing a dome line asks no kind", dvrRULE_ACTION, {"dome Gate preset goto 1", 0, 0},
       {pick("Front gate"), type("9"), answer(kNo)},
       {"Select camera", "Dome preset", "Tavel DVR"}, {"dome Gate preset goto 9", 0, 0}},
      {"editing a typed command keeps it a typed command", dvrRULE_ACTION, {"Start|Stop", 0, 0},
       {type("Start")}, {"Action command"}, {"Start", 0, 0}},
  };
  // Each case gets a fresh Script, so answers left over from one case cannot leak into the next.
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    for (const auto& a : c.answers) script.then(a);
    const auto result = dvrAskNodeFields(nullptr, c.type, c.before, &rules);
    // Because this is an ASSERT inside the loop, the first case that returns nothing ends the
    // whole test, and the cases after it do not run.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, c.stored.text);
    EXPECT_EQ(result->value, c.stored.value);
    EXPECT_EQ(result->duration, c.stored.duration);
    // finished() confirms that every queued answer was used, so no expected dialog was skipped.
    EXPECT_TRUE(script.finished());
    std::vector<std::string> titles;
    // Comparing the titles of all dialogs seen also catches an extra dialog or a changed order.
    for (const Seen& s : script.seen) titles.push_back(s.title);
    EXPECT_EQ(titles, c.titles);
  }
}

TEST_F(RuleDialogsTest, ListsQuestionsAndPrefilledValuesAreThoseOfTheirKind) {
  Script script;
  script.then(pick("Brisa1")).then(pick("Input 1")).then(type("1"));
  // The starting duration of 12 should appear prefilled as "12" in the duration prompt.
  ASSERT_TRUE(dvrAskNodeFields(nullptr, dvrRULE_DIGITAL_INPUT, {"x", 0, 12}, &rules));
  ASSERT_EQ(script.seen.size(), 3u);
  EXPECT_EQ(script.seen[0].entries, std::vector<std::string>{"Brisa1"});
  // A board offers 32 inputs, numbered from "Input 1".
  ASSERT_EQ(script.seen[1].entries.size(), 32u);
  EXPECT_EQ(script.seen[1].entries.front(), "Input 1");
  EXPECT_EQ(script.seen[2].text, "Please enter duration for the rule (in seconds)");
  EXPECT_EQ(script.seen[2].value, "12");

  Script rule;
  rule.then(pick("Door")).then(pick("False")).then(type("0"));
  ASSERT_TRUE(dvrAskNodeFields(nullptr, dvrRULE_OTHER_RULE, {"x", 0, 0}, &rules));
  // Rules are listed in the order they were added, and "False" is listed before "True".
  EXPECT_EQ(rule.seen[0].entries, (std::vector<std::string>{"Night", "Door"}));
  EXPECT_EQ(rule.seen[1].entries, (std::vector<std::string>{"False", "True"}));

  Script signal;
  signal.then(pick("Brisa1")).then(pick("Any"));
  ASSERT_TRUE(dvrAskNodeFields(nullptr, dvrRULE_SIGNAL_LOSS, {"x", 0, 0}, &rules));
  // "Any" comes first, followed by each camera's display name in input order.
  EXPECT_EQ(signal.seen[1].entries, (std::vector<std::string>{"Any", "Front gate", "Back yard"}));

  // Only cameras with a dome are offered for a preset; the preset starts at 0.
  Script dome;
  dome.then(pick("Call dome preset")).then(pick("Front gate")).then(type("2")).then(answer(wxID_NO));
  ASSERT_TRUE(dvrAskNodeFields(nullptr, dvrRULE_ACTION, {"(nothing)", 0, 0}, &rules));
  // Four action kinds are offered, in this order.
  EXPECT_EQ(dome.seen[0].entries, (std::vector<std::string>{"Control a digital output", "Switch analog video output",
                                                            "Call dome preset", "Internal command"}));
  EXPECT_EQ(dome.seen[1].entries, std::vector<std::string>{"Front gate"});
  EXPECT_EQ(dome.seen[2].text, "Which preset number do you want to call?");
  EXPECT_EQ(dome.seen[2].value, "0");
  EXPECT_EQ(dome.seen[3].text, "Do you want to add a release function?");

  Script typed;
  typed.then(type("x"));
  // "Start|Stop" is not a digital, analog or dome command, so the typed-command prompt opens
  // straight away with the old text prefilled.
  ASSERT_TRUE(dvrAskNodeFields(nullptr, dvrRULE_ACTION, {"Start|Stop", 0, 0}, &rules));
  EXPECT_EQ(typed.seen[0].text, "Action? on_1[|on_0]");
  EXPECT_EQ(typed.seen[0].value, "Start|Stop");
}

TEST_F(RuleDialogsTest, CancellingAnyStepOrConfirmingNoSelectionChangesNothing) {
  // List dialogs are answered with -1 to cancel, while text prompts and the week dialog use their
  // own cancel ids.
  const int kCancelled = -1;
  struct Case {
    const char* name;
    std::int32_t type;
    std::string text;
    std::vector<Script::Answer> answers;
  };
  // Each case ends its answers at the step being cancelled. In the schedule case a toggle is
  // clicked before the cancel, and nothing is stored.
  const std::vector<Case> cases = {
      {"schedule", dvrRULE_SCHEDULE, "", {week([](dvrWeekDialog& w) { w.clickToggle(0); }, dvrWeekDialog::kCancel)}},
      {"device list", dvrRULE_DIGITAL_INPUT, "", {answer(kCancelled)}},
      {"duration", dvrRULE_DIGITAL_INPUT, "", {pick("Brisa1"), pick("Input 1"), answer(wxID_CANCEL)}},
      {"rule list", dvrRULE_OTHER_RULE, "", {answer(kCancelled)}},
      {"true or false", dvrRULE_WAIT, "", {pick("Night"), answer(kCancelled)}},
      {"camera list", dvrRULE_MOTION, "", {answer(kCancelled)}},
      {"board list", dvrRULE_SIGNAL_LOSS, "", {pick("Brisa1"), answer(kCancelled)}},
      {"action type", dvrRULE_ACTION, "(nothing)", {answer(kCancelled)}},
      {"output behaviour", dvrRULE_ACTION, "(nothing)",
       {pick("Control a digital output"), pick("Brisa1"), pick("Digital output 1"), answer(kCancelled)}},
      {"release part", dvrRULE_ACTION, "(nothing)",
       {pick("Call dome preset"), pick("Front gate"), type("1"), answer(wxID_YES), answer(kCancelled)}},
      {"typed command", dvrRULE_ACTION, "Start", {answer(wxID_CANCEL)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    for (const auto& a : c.answers) script.then(a);
    // Every node starts with value and duration 0, and a cancel at any step must return no value
    // at all.
    EXPECT_FALSE(dvrAskNodeFields(nullptr, c.type, {c.text, 0, 0}, &rules).has_value());
    // This confirms the cancel happened at the last queued answer and not at an earlier step.
    EXPECT_TRUE(script.finished());
  }

  // OK without a selection tells the user and counts as cancelled.
  Script none;
  // confirm() is called with nothing selected, and the empty selection's size (0) is returned as
  // the dialog's result.
  none.then([](wxDialog* dialog) {
    auto* list = dynamic_cast<dvrListDialog*>(dialog);
    list->confirm();
    return static_cast<int>(list->values().size());
  });
  none.then(answer(wxID_OK));  // the message
  EXPECT_FALSE(dvrAskNodeFields(nullptr, dvrRULE_MOTION, {"x", 0, 0}, &rules).has_value());
  // Exactly two dialogs appear, the list and the message, and the list is not shown again after
  // the message.
  ASSERT_EQ(none.seen.size(), 2u);
  EXPECT_EQ(none.seen[1].text, "Please make a selection before clicking OK.");
  EXPECT_EQ(none.seen[1].title, "Tavel DVR");
}

TEST_F(RuleDialogsTest, EditingANodeOfASetStoresTheAnswerInTheNode) {
  // The 1 here is the duration; the serialized text below shows it replaced by 30.
  rules.addRuleNode("Night", dvrRULE_MOTION, 0, 0, 1, "(nothing)");
  dvrRule* night = rules.byName("Night");
  // The node is addressed by its id, not its position, when it is edited.
  const int id = night->node(0)->id();
  {
    Script script;
    script.then(pick("Back yard")).then(type("30"));
    // The motion dialog asks for a camera and then a duration. Its answer is written into the
    // node, and the call returns true.
    EXPECT_TRUE(dvrEditNode(nullptr, *night, id, &rules));
  }
  EXPECT_EQ(night->node(0)->text(), "Yard");
  EXPECT_EQ(night->node(0)->duration(), 30);
  {
    Script script;
    // Cancelling the camera list returns false and leaves the node exactly as the previous edit
    // left it.
    script.then(answer(-1));
    EXPECT_FALSE(dvrEditNode(nullptr, *night, id, &rules));
  }
  EXPECT_EQ(night->node(0)->text(), "Yard");
  // The serialized set shows the edited node inside Night, with Door still after it.
  EXPECT_EQ(rules.ruleText(), "AddRule Night\nAddRuleNode Night 9 0 0 30 Yard\nAddRule Door\n");
  // A node that is gone (evaluation may drop one) is not written.
  EXPECT_FALSE(dvrEditNode(nullptr, *night, id + 100000, &rules));
}

// ---- the week dialog ---------------------------------------------------------------

class WeekDialogTest : public ::testing::Test {
 protected:
  // Clicks a control of the dialog as the toolkit would.
  static void click(dvrWeekDialog& dialog, int id) {
    // ASSERT_NE returns only from this helper, so a missing control skips the event but the
    // calling test goes on.
    wxWindow* control = dialog.FindWindow(id);
    ASSERT_NE(control, nullptr) << id;
    // The event object is set to the control itself, the way the toolkit sends a real click.
    // ProcessEvent runs the dialog's handler synchronously, before click() returns.
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(control);
    control->GetEventHandler()->ProcessEvent(event);
  }
};

TEST_F(WeekDialogTest, AnEmptyScheduleStartsAllOnAndAShortOneLeavesTheRestOn) {
  // An empty schedule text turns every one of the 168 toggles on.
  dvrWeekDialog empty(nullptr, "week", "");
  EXPECT_EQ(empty.schedule(), std::string(168, 'A'));

  // Monday 00-01 off, Tuesday 00-01 on, then the text ends: the rest stays on.
  dvrWeekDialog shortText(nullptr, "week", "aAx");
  // The state is 1 for on and 0 for off. Positions past the end of the given text stay on.
  EXPECT_EQ(shortText.toggle(0)->state(), 0);
  EXPECT_EQ(shortText.toggle(1)->state(), 1);
  EXPECT_EQ(shortText.toggle(2)->state(), 0);  // anything but "A" is off
  // schedule() writes 'A' or 'a' from each toggle's state, so the unknown 'x' comes back as 'a'.
  EXPECT_EQ(shortText.schedule(), "aAa" + std::string(165, 'A'));

  std::string full(168, 'a');
  full[7 * 13 + 6] = 'A';  // Sunday 13-14
  dvrWeekDialog round(nullptr, "week", full);
  // A full 168-character text comes back unchanged.
  EXPECT_EQ(round.schedule(), full);
}

TEST_F(WeekDialogTest, ClicksOnTogglesWeekdaysAndHours) {
  std::string text(168, 'A');
  // Index 23 (7*3 + 2) is Wednesday 03-04. Index 2, Wednesday 00-01, stays on.
  text[7 * 3 + 2] = 'a';  // Wednesday 03-04 off, Wednesday 00-01 on
  dvrWeekDialog dialog(nullptr, "week", text);

  // The Wednesday button: every Wednesday hour to the opposite of Wednesday 00-01.
  click(dialog, dvrWeekDialog::kWeekdayId + 2);
  for (int h = 0; h < 24; ++h) EXPECT_EQ(dialog.toggle(7 * h + 2)->state(), 0) << h;
  // Tuesday 03-04 is not a Wednesday hour and stays on.
  EXPECT_EQ(dialog.toggle(7 * 3 + 1)->state(), 1);
  // Wednesday 00-01 is now off, so the second click turns every Wednesday hour back on.
  click(dialog, dvrWeekDialog::kWeekdayId + 2);
  for (int h = 0; h < 24; ++h) EXPECT_EQ(dialog.toggle(7 * h + 2)->state(), 1) << h;

  // The 10-11 button: the seven days to the opposite of Monday 10-11.
  click(dialog, dvrWeekDialog::kToggleId + 7 * 10 + 4);  // Friday 10-11 off by itself
  EXPECT_EQ(dialog.toggle(7 * 10 + 4)->state(), 0);
  // Monday 10-11 is still on, so all seven days at 10-11 turn off. Friday 10-11 was already off,
  // and its state does not change the result.
  click(dialog, dvrWeekDialog::kHourId + 10);
  for (int d = 0; d < 7; ++d) EXPECT_EQ(dialog.toggle(7 * 10 + d)->state(), 0) << d;
  click(dialog, dvrWeekDialog::kHourId + 10);
  for (int d = 0; d < 7; ++d) EXPECT_EQ(dialog.toggle(7 * 10 + d)->state(), 1) << d;

  // Sunday 23-24 is the last character.
  click(dialog, dvrWeekDialog::kToggleId + 167);
  // Every earlier click has been undone by this point, so only the last character changes.
  EXPECT_EQ(dialog.schedule(), std::string(167, 'A') + "a");
}

TEST_F(WeekDialogTest, ControlsCarryTheirIdsLabelsAndTooltips) {
  dvrWeekDialog dialog(nullptr, "Weekly schedule - Tavel DVR", "");
  auto tip = [&](int id) {
    wxWindow* w = dialog.FindWindow(id);
    return w && w->GetToolTip() ? w->GetToolTip()->GetTip().utf8_string() : std::string("(none)");
  };
  // The weekday names come from wxDateTime and depend on the locale, so the expected labels and
  // tooltips are built from them rather than written out.
  const std::string monday = wxDateTime::GetWeekDayName(wxDateTime::Mon).utf8_string();
  const std::string sunday = wxDateTime::GetWeekDayName(wxDateTime::Sun).utf8_string();
  EXPECT_EQ(dialog.FindWindow(dvrWeekDialog::kWeekdayId)->GetLabel().utf8_string(), monday);
  EXPECT_EQ(tip(dvrWeekDialog::kWeekdayId + 6), "Toggle whether to record on " + sunday + "s.");
  // Hour labels are two-digit and zero-padded, followed by "-".
  EXPECT_EQ(dialog.FindWindow(dvrWeekDialog::kHourId + 9)->GetLabel(), "09-");
  EXPECT_EQ(tip(dvrWeekDialog::kHourId + 9), "Toggle whether to record every day at 09:00 - 10:00.");
  // The last toggle, 7*23 + 6, is Sunday 23:00 to 24:00.
  EXPECT_EQ(tip(dvrWeekDialog::kToggleId + 7 * 23 + 6), "Record on " + sunday + "s, 23:00 to 24:00?");
  EXPECT_NE(dialog.FindWindow(dvrWeekDialog::kOk), nullptr);
  EXPECT_NE(dialog.FindWindow(dvrWeekDialog::kCancel), nullptr);
  EXPECT_EQ(dialog.GetTitle(), "Weekly schedule - Tavel DVR");
}

}  // namespace
