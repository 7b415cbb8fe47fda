/*
 * Turns a rule into a one-line summary for display. Each node contributes its kind's short phrase,
 * joined by a word taken from the following node's join. A rule with an action is framed by "if"
 * and ", then".
 */
#include "rules/rule_describe.h"

#include "core/language.h"
#include "core/text.h"
#include "rules/rule.h"
#include "rules/rule_kinds.h"

namespace {

std::string joinWord(std::int32_t join) {
  switch (join) {
    case dvrJOIN_AND: return dvrTr(" and ");
    case dvrJOIN_OR: return dvrTr(" and/or ");
    case dvrJOIN_XOR: return dvrTr(" or ");
    default: return {};
  }
}

}  // namespace

std::string dvrNodeShortDescription(const dvrRuleNode& node, dvrRuleCameras* cameras) {
  const dvrRuleKind* kind = dvrRuleKindOf(node.type());
  return kind && kind->shortText ? kind->shortText(node, cameras) : std::string();
}

std::string dvrNodeLongDescription(const dvrRuleNode& node, dvrRuleCameras* cameras) {
  const dvrRuleKind* kind = dvrRuleKindOf(node.type());
  return kind && kind->longText ? kind->longText(node, cameras) : std::string();
}

std::string dvrDescribeRule(const dvrRule& rule, dvrRuleCameras* cameras) {
  const std::size_t count = rule.nodeCount();
  bool hasAction = false;
  std::size_t lastCondition = count;  // none
  for (std::size_t j = 0; j < count; ++j) {
    if (rule.node(j)->isAction())
      hasAction = true;
    else
      lastCondition = j;
  }
  std::string out;
  if (hasAction) out = dvrTr("if") + " ";
  for (std::size_t j = 0; j < count; ++j) {
    if (hasAction && j + 1 == count) out += dvrTr(", then ");
    out += dvrNodeShortDescription(*rule.node(j), cameras);
    // The join word belongs to the next node, and none follows the last condition: for conditions
    // A and B and then action C, the output is "if A and B, then C".
    if (lastCondition != count && j < lastCondition) out += joinWord(rule.node(j + 1)->join());
  }
  return out;
}
