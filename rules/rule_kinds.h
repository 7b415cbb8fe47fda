// What the recorder knows of each rule node kind, one row a kind: its number
// in the settings file, its display name, the label the rule editor offers it
// under, how it is evaluated, the sentences that describe a node of it, and
// which dialog edits it. The rule set, the descriptions, the node's caption
// and the editor all read this table; adding a kind is one row here (and, when
// it needs a dialog of its own, that dialog).
//
// Threads: any. Rows added at run time (dvrAddRuleKind, for the tests) are
// added before the threads that evaluate rules run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class dvrRuleNode;
class dvrRuleCameras;

// What a node's evaluator may ask of the rule set evaluating it. Called on
// the evaluating thread with the set's lock held.
class dvrRuleContext {
 public:
  // Milliseconds since the epoch, from the set's clock.
  virtual std::int64_t now() const = 0;
  // Whether the rule the node's text names evaluates to the node's value;
  // found is false (and the answer false) when the set has no such rule.
  virtual bool otherRuleHasValue(const dvrRuleNode& node, int depth, bool& found) = 0;
  // The cameras' answers; null: every camera condition is false.
  virtual dvrRuleCameras* cameras() = 0;
  // A command to run once the evaluation chain in progress is over.
  virtual void runAfterChain(std::string command) = 0;

 protected:
  ~dvrRuleContext() = default;
};

// The dialog the rule editor opens on a node of a kind.
enum class dvrNodeDialog { none, schedule, digitalInput, otherRule, signalLoss, motion, action };

struct dvrRuleKind {
  std::int32_t type;         // the number in the settings file
  const char* caption;       // display name (untranslated)
  const char* offerLabel;    // the rule editor's "Event type" entry (untranslated); null: not offered
  bool action;               // the rule's action: it ends the rule and is offered only after a condition
  bool startsEmpty;          // a new node's text is empty rather than "(nothing)"
  // A held condition is true while value() is, and for the node's duration in
  // seconds after it was last seen true; otherwise value() is the node's value.
  bool held;
  bool (*value)(dvrRuleNode& node, dvrRuleContext& context, int depth);
  // The phrase of the rule's one-line summary and the text of the node's box
  // in the editor; null: empty.
  std::string (*shortText)(const dvrRuleNode& node, dvrRuleCameras* cameras);
  std::string (*longText)(const dvrRuleNode& node, dvrRuleCameras* cameras);
  dvrNodeDialog dialog;
};

// The kind of a node type; null for a type the recorder does not know.
const dvrRuleKind* dvrRuleKindOf(std::int32_t type);
// Every kind, in the order the editor offers them; the built-in ones first.
std::vector<dvrRuleKind> dvrRuleKinds();
// Adds a kind (a test's); its texts must outlive the process's use of it.
void dvrAddRuleKind(const dvrRuleKind& kind);
