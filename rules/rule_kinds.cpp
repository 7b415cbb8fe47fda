#include "rules/rule_kinds.h"

#include <ctime>
#include <deque>
#include <iterator>
#include <mutex>
#include <string_view>

#include "core/language.h"
#include "core/text.h"
#include "pipeline/capture_engine.h"
#include "rules/rule.h"
#include "rules/rule_cameras.h"

namespace {

const char* text(const dvrRuleNode& node) { return node.text().c_str(); }
std::string truthWord(bool value) { return value ? dvrTr("true") : dvrTr("false"); }
std::string capitalTruthWord(bool value) { return value ? dvrTr("True") : dvrTr("False"); }

// The board stays alive while the answer is held, even when the command
// thread deletes it meanwhile (this runs on capture threads too).
dvrBoardContainer::Shared findBoard(std::string_view name) {
  dvrCaptureEngine* capture = dvrCapture();
  return capture ? capture->boards().shareBoard(name) : nullptr;
}

// ---- schedule: a week of hours, "A" where the rule is on ------------------------------------

bool scheduleValue(dvrRuleNode& node, dvrRuleContext& context, int) {
  std::time_t seconds = static_cast<std::time_t>(context.now() / 1000);
  std::tm local{};
  if (!localtime_r(&seconds, &local)) return false;
  const int weekday = (local.tm_wday + 6) % 7;  // Monday 0 .. Sunday 6
  const std::size_t index = static_cast<std::size_t>(local.tm_hour * 7 + weekday);
  return index < node.text().size() && node.text()[index] == 'A';
}
std::string scheduleShort(const dvrRuleNode&, dvrRuleCameras*) { return dvrTr("(schedule)"); }
std::string scheduleLong(const dvrRuleNode&, dvrRuleCameras*) { return dvrTr("Calendar"); }

// ---- digital input: value is the input number, text the device -------------------------------

bool digitalInputValue(dvrRuleNode& node, dvrRuleContext&, int) {
  const dvrBoardContainer::Shared board = findBoard(node.text());
  return board && board->getDigitalInput(node.value()) != 0;
}
std::string digitalInputShort(const dvrRuleNode& node, dvrRuleCameras*) {
  // Counted from 1 here, as a person counts the inputs of a device.
  return dvrFormat(dvrTr("digital input %d in %s is %s").c_str(), node.value() + 1, text(node),
                   dvrTr("true").c_str());
}
std::string digitalInputLong(const dvrRuleNode& node, dvrRuleCameras*) {
  return dvrFormat(dvrTr("Digital input %s:%d\n%d seconds").c_str(), text(node), node.value(),
                   node.duration());
}

// ---- another rule: text names it, value is the value it must have ----------------------------

bool otherRuleValue(dvrRuleNode& node, dvrRuleContext& context, int depth) {
  bool found = false;
  return context.otherRuleHasValue(node, depth, found);
}
std::string otherRuleShort(const dvrRuleNode& node, dvrRuleCameras*) {
  return dvrFormat(dvrTr("rule '%s' is %s").c_str(), text(node), truthWord(node.value() != 0).c_str());
}
std::string otherRuleLong(const dvrRuleNode& node, dvrRuleCameras*) {
  return dvrFormat(dvrTr("Rule %s is %s\n%d seconds").c_str(), text(node),
                   capitalTruthWord(node.value() != 0).c_str(), node.duration());
}

// ---- loss of video signal: text names a camera, or "\any:" and a device ----------------------

// A loss-of-signal node that names a camera (not a device) the recorder does not have.
bool namesMissingCamera(const dvrRuleNode& node, dvrRuleCameras* cameras) {
  if (!cameras) return false;
  if (std::string_view(node.text()).starts_with(dvrRULE_ANY_PREFIX)) return false;
  return cameras->motion(node.text()) < 0;
}
bool signalLossValue(dvrRuleNode& node, dvrRuleContext& context, int) {
  const std::string_view name = node.text();
  if (name.starts_with(dvrRULE_ANY_PREFIX)) {
    const dvrBoardContainer::Shared board = findBoard(name.substr(dvrRULE_ANY_PREFIX.size()));
    // Input -1 asks whether every input in use has a signal.
    return board && !board->hasSignal(-1);
  }
  dvrRuleCameras* cameras = context.cameras();
  return cameras && cameras->signalLost(name) > 0;
}
std::string signalLossShort(const dvrRuleNode& node, dvrRuleCameras* cameras) {
  std::string phrase = dvrFormat(dvrTr("video signal on camera %s is lost").c_str(), text(node));
  if (namesMissingCamera(node, cameras)) phrase = dvrFormat(dvrTr("!!! %s").c_str(), phrase.c_str());
  return phrase;
}
std::string signalLossLong(const dvrRuleNode& node, dvrRuleCameras* cameras) {
  std::string line = dvrFormat(dvrTr("Video signal on camera %s is lost").c_str(), text(node));
  if (namesMissingCamera(node, cameras))
    line += dvrFormat(dvrTr("\nWarning: Camera %s doesn't exist!").c_str(), text(node));
  return line;
}

// ---- wait for another rule: true once it has had its value for the duration ------------------

bool waitValue(dvrRuleNode& node, dvrRuleContext& context, int depth) {
  bool found = false;
  const bool has = context.otherRuleHasValue(node, depth, found);
  if (!found) return false;
  const std::int64_t now = context.now();
  dvrRuleNode::Timing& timing = node.timing();
  if (has && !timing.matched) timing.since = now;
  timing.matched = has;
  return has && now >= timing.since + std::int64_t{node.duration()} * 1000;
}
std::string waitShort(const dvrRuleNode& node, dvrRuleCameras*) {
  // The wait has no phrase of its own otherwise, and an empty one would
  // leave a gap between two join words in the rule's summary.
  return dvrFormat(dvrTr("rule '%s' has been %s for %d seconds").c_str(), text(node),
                   truthWord(node.value() != 0).c_str(), node.duration());
}
std::string waitLong(const dvrRuleNode& node, dvrRuleCameras*) {
  return dvrFormat(dvrTr("Wait until rule %s has been %s\nfor %d seconds").c_str(), text(node),
                   capitalTruthWord(node.value() != 0).c_str(), node.duration());
}

// ---- motion: text names the camera --------------------------------------------------------------

bool motionValue(dvrRuleNode& node, dvrRuleContext& context, int) {
  dvrRuleCameras* cameras = context.cameras();
  return cameras && cameras->motion(node.text()) > 0;
}
std::string motionShort(const dvrRuleNode& node, dvrRuleCameras*) {
  return dvrFormat(dvrTr("camera %s has motion").c_str(), text(node));
}
std::string motionLong(const dvrRuleNode& node, dvrRuleCameras*) {
  return dvrFormat(dvrTr("Motion in camera %s: %d seconds").c_str(), text(node), node.duration());
}

// ---- action: text is the command, run when the chain is over ----------------------------------

bool actionValue(dvrRuleNode& node, dvrRuleContext& context, int) {
  context.runAfterChain(node.text());
  return true;
}
std::string actionShort(const dvrRuleNode& node, dvrRuleCameras*) {
  return dvrFormat(dvrTr("execute command `%s'").c_str(), text(node));
}
std::string actionLong(const dvrRuleNode& node, dvrRuleCameras*) {
  return dvrFormat(dvrTr("Action: %s").c_str(), text(node));
}

// ---- error: what a broken node is saved as; never true ----------------------------------------

bool errorValue(dvrRuleNode&, dvrRuleContext&, int) { return false; }

// In the order the editor offers them.
constexpr dvrRuleKind kBuiltIn[] = {
    {dvrRULE_SCHEDULE, dvrTrNoop("Schedule"), dvrTrNoop("Schedule"), false, true, false, scheduleValue, scheduleShort,
     scheduleLong, dvrNodeDialog::schedule},
    {dvrRULE_DIGITAL_INPUT, dvrTrNoop("Digital input"), dvrTrNoop("Digital Input"), false, false, true,
     digitalInputValue, digitalInputShort, digitalInputLong, dvrNodeDialog::digitalInput},
    {dvrRULE_SIGNAL_LOSS, dvrTrNoop("Loss of video signal"), dvrTrNoop("Loss of video signal"), false, false, true,
     signalLossValue, signalLossShort, signalLossLong, dvrNodeDialog::signalLoss},
    {dvrRULE_OTHER_RULE, dvrTrNoop("Another rule"), dvrTrNoop("Another Rule"), false, false, true, otherRuleValue,
     otherRuleShort, otherRuleLong, dvrNodeDialog::otherRule},
    {dvrRULE_MOTION, dvrTrNoop("Motion"), dvrTrNoop("Motion Detection"), false, false, true, motionValue, motionShort,
     motionLong, dvrNodeDialog::motion},
    {dvrRULE_WAIT, dvrTrNoop("Wait for another rule"), dvrTrNoop("Wait for another rule"), false, false, false,
     waitValue, waitShort, waitLong, dvrNodeDialog::otherRule},
    {dvrRULE_ACTION, dvrTrNoop("Action"), dvrTrNoop("Action"), true, false, false, actionValue, actionShort, actionLong,
     dvrNodeDialog::action},
    {dvrRULE_ERROR, dvrTrNoop("Error!"), nullptr, false, false, false, errorValue, nullptr, nullptr,
     dvrNodeDialog::none},
};

std::mutex g_addedLock;
std::deque<dvrRuleKind>& added() {
  static std::deque<dvrRuleKind> kinds;
  return kinds;
}

}  // namespace

const dvrRuleKind* dvrRuleKindOf(std::int32_t type) {
  for (const dvrRuleKind& kind : kBuiltIn)
    if (kind.type == type) return &kind;
  std::lock_guard<std::mutex> lock(g_addedLock);
  for (const dvrRuleKind& kind : added())
    if (kind.type == type) return &kind;
  return nullptr;
}

std::vector<dvrRuleKind> dvrRuleKinds() {
  std::vector<dvrRuleKind> kinds(std::begin(kBuiltIn), std::end(kBuiltIn));
  std::lock_guard<std::mutex> lock(g_addedLock);
  kinds.insert(kinds.end(), added().begin(), added().end());
  return kinds;
}

void dvrAddRuleKind(const dvrRuleKind& kind) {
  std::lock_guard<std::mutex> lock(g_addedLock);
  added().push_back(kind);
}
