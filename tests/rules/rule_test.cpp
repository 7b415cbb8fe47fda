/*
 * Tests dvrRuleSet, which evaluates rules by name against an injected clock, a fake board named
 * Gate and optional fake cameras. Rules are built with AddRule and AddRuleNode console commands;
 * each node line gives kind, join, value, duration and text. A rule's nodes are joined strictly
 * left to right until an action node. The cases cover schedules, digital inputs, video signal,
 * motion, references to other rules with hold and wait times, recursion cutting, the settings
 * round trip, a kind added at run time, and the change actions Refresh runs. A case that needs a
 * clean slate replaces the rule set through makeRules, which installs it and hooks the clock.
 */
#include "rules/rule_set.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/process.h"
#include "pipeline/board_container.h"
#include "pipeline/capture_engine.h"
#include "rules/rule_describe.h"
#include "rules/rule_kinds.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fixture.h"

namespace {

// What the test boards were told to do, in order.
std::vector<std::string>& outputs() {
  // A function-local static, so the board's output callback, a captureless lambda, can reach it;
  // SetUp clears it, and tests clear it again before each step whose outputs they compare.
  static std::vector<std::string> calls;
  return calls;
}

// Answers motion and signal loss from the two public maps, keyed by camera name; the transparent
// std::less<> lets lookup search with a string_view without building a string.
class FakeCameras : public dvrRuleCameras {
 public:
  int motion(std::string_view camera) override { return lookup(moving, camera); }
  int signalLost(std::string_view camera) override { return lookup(lost, camera); }
  std::map<std::string, int, std::less<>> moving, lost;

 private:
  static int lookup(const std::map<std::string, int, std::less<>>& m, std::string_view camera) {
    auto it = m.find(camera);
    // A camera absent from the map answers -1; the tests expect such a camera to make its node
    // false, as 0 does.
    return it == m.end() ? -1 : it->second;
  }
};

// Milliseconds of a local time in the week of Monday 1 January 2024 (weekday 0 Monday).
std::int64_t localWeekTime(int weekday, int hour, int minute = 30) {
  std::tm t{};
  // tm_year counts from 1900, so 124 is 2024, and tm_mon 0 is January; that January 1 is a Monday,
  // so mday 1 + weekday lands on weekdays 0 to 6 with Monday first.
  t.tm_year = 124;
  t.tm_mon = 0;
  t.tm_mday = 1 + weekday;
  t.tm_hour = hour;
  t.tm_min = minute;
  // -1 lets mktime decide whether daylight saving applies, so hour stays local wall-clock time;
  // mktime returns seconds, scaled here to the milliseconds the rule clock uses.
  t.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

// A week schedule with exactly one hour on.
std::string oneHourOn(int weekday, int hour, std::size_t length = 168) {
  // Off hours are 'a' and on hours 'A'; the string is indexed hour-major, hour * 7 + weekday, so
  // Wednesday 17:00 is 17 * 7 + 2 = 121.
  std::string week(length, 'a');
  std::size_t at = static_cast<std::size_t>(hour * 7 + weekday);
  // An index past a short schedule is left out, so the result then has no on hour at all.
  if (at < length) week[at] = 'A';
  return week;
}

// 168 is 24 hours times 7 weekdays, one character per hour of the week.
const std::string kAlwaysOn(168, 'A');
const std::string kAlwaysOff(168, 'a');

class RuleTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    outputs().clear();
    // Eight digital inputs; the outputs it is told to set are noted.
    types.emplace(dvrFakeBoard::Traits{"ruleboard", dvrCAMERA_TYPE_NONE, 4, 8, false, false}, dvrCameraShape(),
                  [](dvrFakeBoard& board) {
                    // Each digital output write is noted as "dout <output>=<value>", the string
                    // the tests compare against.
                    board.onDigitalOutput = [](int output, int value) {
                      outputs().push_back("dout " + std::to_string(output) + "=" + std::to_string(value));
                    };
                  });
    // The pipeline starts once the board type is known, and the card Gate is added before the
    // rules, which reach boards through dvrCapture().
    dvrStartCapturePipeline();
    console->execute("AddCard ruleboard Gate");
    makeRules();
  }
  void TearDown() override {
    // The rule set goes first, before the board types and the engine it was installed into.
    rules.reset();
    types.reset();
    dvrEngineTest::TearDown();
  }
  void makeRules() {
    rules = std::make_unique<dvrRuleSet>();
    // The clock reads the fixture's clock member at every call, so tests move time by assigning to
    // clock before evaluating.
    rules->setClock([this] { return clock; });
    rules->install();
  }
  dvrFakeBoard& gate() { return *static_cast<dvrFakeBoard*>(dvrCapture()->boards().findBoard("Gate")); }
  std::optional<dvrFakeDeviceTypes> types;
  // Runs the lines, then answers the rule of the first.
  dvrRule* rule(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) console->execute(line);
    // The rule name is everything after the first space of the first line, so "AddRule Door" gives
    // "Door"; byName answers null if that rule was not made.
    std::string name = lines.front().substr(lines.front().find(' ') + 1);
    return rules->byName(name);
  }
  // evaluate answers an empty optional for an unknown name, and value() then throws
  // std::bad_optional_access, failing the test.
  bool value(const char* name) { return rules->evaluate(name).value(); }

  std::unique_ptr<dvrRuleSet> rules;
  std::int64_t clock = 1'700'000'000'000;
};

TEST_F(RuleTest, ScheduleFollowsLocalHourAndWeekday) {
  struct Case {
    const char* label;
    std::string week;
    int weekday, hour;
    bool expected;
  };
  // Worked: Sunday 12:00 is index 12 * 7 + 6 = 90, while oneHourOn(0, 12) set index 84, so that
  // case is false; in the 100-character schedule Monday 14:00 is index 98, inside, and Sunday
  // 23:00 is 167, beyond the end, which reads as off.
  const Case cases[] = {
      {"Monday midnight, its own hour", oneHourOn(0, 0), 0, 0, true},
      {"Sunday 23:00 is the last character", oneHourOn(6, 23), 6, 23, true},
      {"Sunday counts as weekday 6, not 0", oneHourOn(0, 12), 6, 12, false},
      {"the next weekday of the same hour", oneHourOn(1, 10), 2, 10, false},
      {"hour-major layout: Monday 3:00 is not Monday 21:00", oneHourOn(0, 3), 0, 21, false},
      {"Wednesday 17:00 in a full week", kAlwaysOn, 2, 17, true},
      {"an hour off", kAlwaysOff, 4, 8, false},
      {"short schedule, inside", std::string(100, 'A'), 0, 14, true},
      {"short schedule, beyond its end", std::string(100, 'A'), 6, 23, false},
      {"empty schedule", "", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from a new rule set so the Week rule of an earlier case does not remain;
    // node kind 4 is a schedule whose text is the week string.
    rules = nullptr;
    makeRules();
    console->execute("AddRule Week");
    console->execute("AddRuleNode Week 4 0 0 0 " + c.week);
    clock = localWeekTime(c.weekday, c.hour);
    EXPECT_EQ(value("Week"), c.expected);
  }
}

TEST_F(RuleTest, JoinsCombineStrictlyLeftToRight) {
  struct Node {
    bool on;
    int join;
  };
  struct Case {
    const char* label;
    std::vector<Node> nodes;
    bool expected;
  };
  // Join 0 is and, 1 is or and 2 is xor, each applied to the result so far: true or false gives
  // true, and false then gives false, where precedence would have given true.
  const Case cases[] = {
      {"true or false and false, without precedence", {{true, 0}, {false, 1}, {false, 0}}, false},
      {"false or true", {{false, 0}, {true, 1}}, true},
      {"true and false", {{true, 0}, {false, 0}}, false},
      {"true xor true", {{true, 0}, {true, 2}}, false},
      {"true xor false", {{true, 0}, {false, 2}}, true},
      {"false and true or true", {{false, 0}, {true, 0}, {true, 1}}, true},
      {"the first node's join is ignored", {{true, 2}}, true},
      {"an unknown join leaves the result", {{true, 0}, {false, 7}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rules = nullptr;
    makeRules();
    console->execute("AddRule J");
    // Each node is a schedule that is either always on or always off, so only the joins decide the
    // result.
    for (const Node& n : c.nodes)
      console->execute("AddRuleNode J 4 " + std::to_string(n.join) + " 0 0 " +
                       (n.on ? kAlwaysOn : kAlwaysOff));
    EXPECT_EQ(value("J"), c.expected);
  }
}

TEST_F(RuleTest, EvaluationStopsAtTheActionNode) {
  console->execute("AddRule Door");
  console->execute("AddRuleNode Door 4 0 0 0 " + kAlwaysOff);
  // Kind 30 is an action whose text is a command; it ends the expression, so the or-true node
  // after it is never joined in.
  console->execute("AddRuleNode Door 30 0 0 0 set board Gate DIO_on int 1");
  console->execute("AddRuleNode Door 4 1 0 0 " + kAlwaysOn);
  EXPECT_FALSE(value("Door")) << "the node after the action is not part of the expression";
  EXPECT_TRUE(outputs().empty()) << "an action after the first node does not run on evaluation";
}

TEST_F(RuleTest, ConditionsOfBoardsAndCameras) {
  FakeCameras cameras;
  cameras.moving = {{"Yard", 1}, {"Hall", 0}};
  cameras.lost = {{"Yard", 1}, {"Hall", 0}};
  // Input 2 of Gate is on and input 3 is left off; input 0 of Gate is marked as having no video
  // signal.
  gate().setDigitalInput(2, 1);
  gate().setSignal(0, false);  // not every input has its signal
  struct Case {
    const char* label;
    const char* node;
    bool withCameras;
    bool expected;
  };
  // For kind 5 the value is the input number and the text the board name; for kind 7 the text
  // names a camera or, with the \any: prefix, every input of a board; kind 9 asks for motion.
  // Without setCameras the camera kinds are false whatever the maps say, and kind 42 is always
  // false.
  const Case cases[] = {
      {"digital input that is on", "5 0 2 0 Gate", true, true},
      {"digital input that is off", "5 0 3 0 Gate", true, false},
      {"digital input of a missing board", "5 0 2 0 Nowhere", true, false},
      {"any input of a board without signal", "7 0 0 0 \\any:Gate", true, true},
      {"any input of a missing board", "7 0 0 0 \\any:Nowhere", true, false},
      {"camera without signal", "7 0 0 0 Yard", true, true},
      {"camera with signal", "7 0 0 0 Hall", true, false},
      {"missing camera", "7 0 0 0 Porch", true, false},
      {"signal of a camera without the camera side", "7 0 0 0 Yard", false, false},
      {"motion", "9 0 0 0 Yard", true, true},
      {"no motion", "9 0 0 0 Hall", true, false},
      {"motion without the camera side", "9 0 0 0 Yard", false, false},
      {"the error kind", "42 0 0 0 x", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rules = nullptr;
    makeRules();
    if (c.withCameras) rules->setCameras(&cameras);
    console->execute("AddRule C");
    console->execute(std::string("AddRuleNode C ") + c.node);
    EXPECT_EQ(value("C"), c.expected);
  }
  // With the signal of input 0 restored, the \any:Gate node turns false.
  gate().setSignal(0, true);
  rules = nullptr;
  makeRules();
  console->execute("AddRule C");
  console->execute("AddRuleNode C 7 0 0 0 \\any:Gate");
  EXPECT_FALSE(value("C")) << "every input has its signal";
}

TEST_F(RuleTest, DigitalInputHoldsItsValueForTheHoldTime) {
  // Kind 5 on input 4 of Gate with a duration of 10 seconds: a true reading keeps the node true
  // for 10 seconds after it.
  rule({"AddRule In", "AddRuleNode In 5 0 4 10 Gate"});
  const std::int64_t t0 = clock;
  struct Step {
    const char* label;
    std::int64_t at;
    int input;
    bool expected;
  };
  // The input was last seen on at t0 + 1000, so the hold runs out at t0 + 1000 + 10000 = t0 +
  // 11000, where the node is false while t0 + 10999 is still true.
  const Step steps[] = {
      {"off", t0, 0, false},
      {"pressed", t0 + 1000, 1, true},
      {"released, held", t0 + 2000, 0, true},
      {"last held millisecond", t0 + 10999, 0, true},
      {"hold over", t0 + 11000, 0, false},
      {"stays off", t0 + 30000, 0, false},
      {"pressed again", t0 + 31000, 1, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    clock = s.at;
    gate().setDigitalInput(4, s.input);
    EXPECT_EQ(value("In"), s.expected);
  }
}

TEST_F(RuleTest, AnotherRuleHoldsAndWaitNeedsAnUninterruptedValue) {
  rule({"AddRule Src", "AddRuleNode Src 5 0 0 0 Gate"});
  // Kind 6 reads rule Src, value 1 taking it as is and value 0 negating it; Held keeps a true Src
  // for 3 seconds. Kind 8 in Wait is true only once Src has been true without a break for 5
  // seconds.
  rule({"AddRule Held", "AddRuleNode Held 6 0 1 3 Src"});
  rule({"AddRule Not", "AddRuleNode Not 6 0 0 0 Src"});
  rule({"AddRule Wait", "AddRuleNode Wait 8 0 1 5 Src"});
  const std::int64_t t0 = clock;
  struct Step {
    const char* label;
    std::int64_t at;
    int input;
    bool held, negated, waited;
  };
  // Src turns true at t0 + 1000, so Wait becomes true at t0 + 6000; Src was last true at t0 +
  // 6000, so Held lasts until t0 + 9000. After the break at t0 + 10000 the wait counts again from
  // t0 + 10500 and ends at t0 + 15500.
  const Step steps[] = {
      {"source false", t0, 0, false, true, false},
      {"source becomes true", t0 + 1000, 1, true, false, false},
      {"just before the waiting time", t0 + 5999, 1, true, false, false},
      {"waiting time reached", t0 + 6000, 1, true, false, true},
      {"source false: wait drops at once, hold holds", t0 + 7000, 0, true, true, false},
      {"hold over", t0 + 9000, 0, false, true, false},
      {"true again: the wait starts anew", t0 + 9500, 1, true, false, false},
      {"interrupted briefly", t0 + 10000, 0, true, true, false},
      {"true again", t0 + 10500, 1, true, false, false},
      {"five seconds after the interruption", t0 + 15500, 1, true, false, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    clock = s.at;
    gate().setDigitalInput(0, s.input);
    // Each of the three rules evaluates Src itself, in this order, at the same clock.
    EXPECT_EQ(value("Held"), s.held);
    EXPECT_EQ(value("Not"), s.negated);
    EXPECT_EQ(value("Wait"), s.waited);
  }
}

TEST_F(RuleTest, UnknownRuleInANodeIsLoggedAtEveryEvaluation) {
  // Both nodes name the missing rule Nope, so each evaluation logs once per node: two evaluations
  // give four lines.
  rule({"AddRule A", "AddRuleNode A 6 0 1 0 Nope", "AddRuleNode A 8 1 1 0 Nope"});
  std::size_t before = logLines().size();
  EXPECT_FALSE(value("A"));
  EXPECT_FALSE(value("A"));
  std::vector<std::string> lines = logLines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            std::vector<std::string>(4, "[RULE] Erroneous rule Nope!"));
}

TEST_F(RuleTest, RecursionIsCutAndTheFirstNodeRemovedAfterTheChain) {
  const std::string ruleWarning =
      "Warning! Infinite rule recursion (for %s) aborted! Removing first rule node...";
  // Fills the warning's %s with a rule name, as the rule set logs it.
  auto ruleLine = [&](const char* name) {
    return dvrFormat(ruleWarning.c_str(), name);
  };
  struct Case {
    const char* label;
    std::vector<std::string> lines;
    const char* evaluated;
    int depth;
    std::vector<std::string> logged;
    std::vector<std::pair<const char*, int>> nodesLeft;  // rule, node count after
  };
  // Evaluation starts at the given depth; reaching the limit logs the warning for the rule
  // evaluated and, with an even depth such as 256, removes that rule's first node, while an odd
  // depth such as 255 logs a shorter line and removes nothing. In the B and C cycle only B, the
  // one evaluated, loses a node.
  const Case cases[] = {
      {"a rule naming itself",
       {"AddRule A", "AddRuleNode A 6 0 1 0 A"}, "A", 256, {ruleLine("A")}, {{"A", 0}}},
      {"a rule naming itself twice loses one node",
       {"AddRule A", "AddRuleNode A 6 0 1 0 A", "AddRuleNode A 8 1 1 0 A"}, "A", 256,
       {ruleLine("A")}, {{"A", 1}}},
      {"two rules naming each other: the one evaluated loses its node",
       {"AddRule B", "AddRuleNode B 6 0 1 0 C", "AddRule C", "AddRuleNode C 6 0 1 0 B"}, "B", 256,
       {ruleLine("B")}, {{"B", 0}, {"C", 1}}},
      {"an odd depth ends on a node, which removes nothing",
       {"AddRule A", "AddRuleNode A 6 0 1 0 A"}, "A", 255,
       {"Warning! Infinite rule recursion (for rule A) aborted!"}, {{"A", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    rules = nullptr;
    makeRules();
    for (const std::string& line : c.lines) console->execute(line);
    std::size_t before = logLines().size();
    // A cut recursion makes the rule false.
    EXPECT_FALSE(rules->evaluate(c.evaluated, c.depth).value());
    std::vector<std::string> lines = logLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              c.logged);
    // Node counts show which rule lost its first node.
    for (const auto& [name, left] : c.nodesLeft)
      EXPECT_EQ(rules->byName(name)->nodeCount(), static_cast<std::size_t>(left)) << name;
  }
  // The node that stays is the second one, and it names the rule itself.
  EXPECT_EQ(rules->byName("A")->node(0)->text(), "A");
}

TEST_F(RuleTest, CommandsBuildRulesAndTheSettingsFileRepeatsThem) {
  const std::string week = oneHourOn(3, 7);
  // The node for Nobody, a rule never added, leaves no trace; the second AddRule Later makes a
  // third rule of the same name, and the schedule node with empty text is kept with its trailing
  // space.
  const std::vector<std::string> lines = {
      "AddRule Night",
      "AddRuleNode Night 4 0 0 0 " + week,
      "AddRuleNode Night 5 1 2 10 Gate",
      "AddRuleNode Night 30 0 0 0 set board Gate DIO_on int 1|set board Gate DIO_off int 1",
      "AddRuleNode Nobody 6 0 1 0 Night",
      "AddRule Later",
      "AddRuleNode Later 8 2 1 5 Night",
      "AddRuleNode Later 4 0 0 0 ",
      "AddRule Later",
  };
  for (const std::string& line : lines) console->execute(line);
  ASSERT_EQ(rules->count(), 3u);
  const std::string expected =
      "AddRule Night\n"
      "AddRuleNode Night 4 0 0 0 " + week + "\n"
      "AddRuleNode Night 5 1 2 10 Gate\n"
      "AddRuleNode Night 30 0 0 0 set board Gate DIO_on int 1|set board Gate DIO_off int 1\n"
      "AddRule Later\n"
      "AddRuleNode Later 8 2 1 5 Night\n"
      "AddRuleNode Later 4 0 0 0 \n"
      "AddRule Later\n";
  // ruleText gives back the commands that rebuild every rule, in order, so it matches the accepted
  // lines exactly.
  EXPECT_EQ(rules->ruleText(), expected);

  // Fields of "5 1 2 10 Gate": kind 5, join 1, value 2, duration 10, then the text.
  dvrRuleNode* input = rules->byName("Night")->node(1);
  EXPECT_EQ(input->caption(), "Digital input");
  EXPECT_EQ(input->join(), 1);
  EXPECT_EQ(input->value(), 2);
  EXPECT_EQ(input->duration(), 10);
  EXPECT_EQ(rules->byName("Night")->node(2)->caption(), "Action");
  EXPECT_EQ(rules->byName("Later")->node(0)->caption(), "Wait for another rule");

  // The settings file holds the rule commands under a "# Rules" heading.
  ASSERT_TRUE(dvrSaveSettings(dir->file("first.tvl")));
  const std::string first = dir->read("first.tvl");
  EXPECT_NE(first.find("# Rules\n" + expected), std::string::npos) << first;

  // A fresh recorder reads the file: no rules and no boards yet.
  rules = nullptr;
  makeRules();
  // DelCards removes the Gate card too; the second save equals the first only if running the file
  // restored everything the first save wrote.
  console->execute("DelCards");
  ASSERT_TRUE(dvrRunFile(*console, dir->file("first.tvl")));
  EXPECT_EQ(rules->count(), 3u);
  ASSERT_TRUE(dvrSaveSettings(dir->file("second.tvl")));
  EXPECT_EQ(dir->read("second.tvl"), first);
}

TEST_F(RuleTest, NewNodesStartWithTheCaptionOfTheirKind) {
  struct Case {
    int type;
    const char* caption;
    const char* text;
  };
  const Case cases[] = {
      {4, "Schedule", ""},
      {7, "Loss of video signal", "(nothing)"},
      {9, "Motion", "(nothing)"},
      {42, "Error!", "(nothing)"},
      {77, "(undefined)", "(nothing)"},
  };
  for (const Case& c : cases) {
    // A node made directly from a kind number takes that kind's caption; a schedule starts with
    // empty text, others with "(nothing)", and an unknown number such as 77 gets "(undefined)".
    dvrRuleNode node(c.type);
    EXPECT_EQ(node.caption(), c.caption) << c.type;
    EXPECT_EQ(node.text(), c.text) << c.type;
  }
}

// A throwaway kind, one row and nothing else: a held condition on a flag.
bool g_testFlag = false;
// Evaluates to the flag whatever the node, context and depth.
bool testFlagValue(dvrRuleNode&, dvrRuleContext&, int) { return g_testFlag; }
std::string testFlagShort(const dvrRuleNode& node, dvrRuleCameras*) {
  return "flag " + node.text() + " is up";
}
std::string testFlagLong(const dvrRuleNode& node, dvrRuleCameras*) {
  return "Flag " + node.text() + ": " + std::to_string(node.duration()) + " seconds";
}
// One row registers the kind: number 91, its captions, three flags, the value function, the short
// and long describers, and no dialog.
constexpr dvrRuleKind kTestFlag{91, "Test flag", "Test flag", false, false, true, testFlagValue,
                                testFlagShort, testFlagLong, dvrNodeDialog::none};

TEST_F(RuleTest, AKindAddedAsOneRowEvaluatesHoldsAndDescribesItself) {
  // Added only when no kind 91 is known yet, so running the test again in the same process does
  // not add it twice.
  if (!dvrRuleKindOf(kTestFlag.type)) dvrAddRuleKind(kTestFlag);
  g_testFlag = false;
  dvrRule* r = rule({"AddRule T", "AddRuleNode T 91 0 0 5 blue", "AddRuleNode T 30 0 0 0 Start|Stop"});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->node(0)->caption(), "Test flag");
  EXPECT_FALSE(r->node(0)->isAction());
  // The short describer fills the condition part, and the action's text is quoted as a command.
  EXPECT_EQ(dvrDescribeRule(*r), "if flag blue is up, then execute command `Start|Stop'");
  EXPECT_EQ(dvrNodeLongDescription(*r->node(0)), "Flag blue: 5 seconds");
  EXPECT_EQ(r->ruleText(), "AddRule T\nAddRuleNode T 91 0 0 5 blue\nAddRuleNode T 30 0 0 0 Start|Stop\n");

  // The rule set applies the row's hold time like that of any held kind.
  const std::int64_t t0 = clock;
  struct Step {
    const char* label;
    std::int64_t at;
    bool flag;
    bool expected;
  };
  // Up at t0 + 1000 with a 5-second duration holds until t0 + 6000: t0 + 5999 is still true.
  const Step steps[] = {{"down", t0, false, false},
                        {"up", t0 + 1000, true, true},
                        {"down, held", t0 + 5999, false, true},
                        {"hold over", t0 + 6000, false, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    clock = s.at;
    g_testFlag = s.flag;
    EXPECT_EQ(value("T"), s.expected);
  }
  bool offered = false;
  // The kind also appears in the list dvrRuleKinds offers.
  for (const dvrRuleKind& kind : dvrRuleKinds()) offered = offered || kind.type == 91;
  EXPECT_TRUE(offered);
}

TEST_F(RuleTest, RefreshRunsTheChangeActionOncePerChange) {
  // An action's text splits at '|': the part before runs when the rule turns true, the part after
  // when it turns false; Lamp's action has no part after '|'.
  rule({"AddRule Door", "AddRuleNode Door 5 0 0 0 Gate",
        "AddRuleNode Door 30 0 0 0 set board Gate DIO_on int 5|set board Gate DIO_off int 5"});
  rule({"AddRule Lamp", "AddRuleNode Lamp 5 0 1 0 Gate",
        "AddRuleNode Lamp 30 0 0 0 set board Gate DIO_on int 6"});
  struct Step {
    const char* label;
    int door, lamp;
    std::vector<std::string> ran;
  };
  // Stored values start false, so the first Refresh runs nothing; each later line lists only what
  // a change caused, in rule order.
  const Step steps[] = {
      {"both false as the stored values", 0, 0, {}},
      {"door opens", 1, 0, {"dout 5=1"}},
      {"no change", 1, 0, {}},
      {"door closes, lamp on", 0, 1, {"dout 5=0", "dout 6=1"}},
      {"lamp off: no release part", 0, 0, {}},
      {"still off", 0, 0, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    outputs().clear();
    gate().setDigitalInput(0, s.door);
    gate().setDigitalInput(1, s.lamp);
    console->execute("Refresh");
    EXPECT_EQ(outputs(), s.ran);
  }
}

TEST_F(RuleTest, DeletingARuleDoesNotFireTheRulesAfterIt) {
  dvrRule* first = rule({"AddRule First", "AddRuleNode First 4 0 0 0 " + kAlwaysOff,
                         "AddRuleNode First 30 0 0 0 set board Gate DIO_on int 1"});
  rule({"AddRule Second", "AddRuleNode Second 4 0 0 0 " + kAlwaysOn,
        "AddRuleNode Second 30 0 0 0 set board Gate DIO_on int 2|set board Gate DIO_off int 2"});
  // Only Second is true, so the first Refresh turns it on once.
  console->execute("Refresh");
  EXPECT_EQ(outputs(), std::vector<std::string>{"dout 2=1"});
  outputs().clear();
  const int firstId = first->id();
  // Removing by id answers true once and false once the id is gone.
  ASSERT_TRUE(rules->removeById(firstId));
  EXPECT_FALSE(rules->removeById(firstId));
  // Second is still true, so nothing changed and no action may run after First is gone.
  console->execute("Refresh");
  EXPECT_TRUE(outputs().empty()) << outputs().front();
}

TEST_F(RuleTest, AnActionAsFirstNodeRunsAtEveryEvaluation) {
  // A single action node is evaluated as the whole rule, so it runs at every Refresh; with one
  // node there is no change action.
  rule({"AddRule Beat", "AddRuleNode Beat 30 0 0 0 set board Gate DIO_on int 3"});
  console->execute("Refresh");
  console->execute("Refresh");
  EXPECT_EQ(outputs(), (std::vector<std::string>{"dout 3=1", "dout 3=1"}))
      << "one node: no change action, but the node itself runs";

  outputs().clear();
  // Evaluated from a thread other than the console's, the command is queued rather than run;
  // drainQueue then runs it on this thread.
  std::thread capture([&] { EXPECT_TRUE(rules->evaluate("Beat", dvrRuleSet::kDepth).value()); });
  capture.join();
  EXPECT_TRUE(outputs().empty()) << "another thread does not run commands itself";
  EXPECT_EQ(console->queued(), 1u);
  console->drainQueue();
  EXPECT_EQ(outputs(), std::vector<std::string>{"dout 3=1"});
}

TEST_F(RuleTest, RulesAreFoundByIndexIdAndName) {
  console->execute("AddRule Alpha");
  console->execute("AddRule Beta");
  console->execute("AddRule Alpha");
  ASSERT_EQ(rules->count(), 3u);
  // at is zero-based, so index 1 is Beta and index 3 is past the three rules.
  dvrRule* second = rules->at(1);
  ASSERT_NE(second, nullptr);
  struct Case {
    const char* label;
    dvrRule* found;
    dvrRule* expected;
  };
  const Case cases[] = {
      {"by index", rules->at(0), rules->at(0)},
      {"index past the end", rules->at(3), nullptr},
      {"by id", rules->byId(second->id()), second},
      {"unknown id", rules->byId(second->id() + 100000), nullptr},
      {"by name, first match", rules->byName("Alpha"), rules->at(0)},
      {"by name", rules->byName("Beta"), second},
      {"names are case-sensitive", rules->byName("beta"), nullptr},
      {"no partial names", rules->byName("Alp"), nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, c.expected) << c.label;
  EXPECT_EQ(rules->at(0)->name(), "Alpha");
  // Two rules named Alpha still have distinct ids.
  EXPECT_NE(rules->at(0)->id(), rules->at(2)->id());
  EXPECT_FALSE(rules->evaluate("Gamma").has_value());
}

}  // namespace
