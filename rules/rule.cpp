/*
 * Implements rule nodes and rules. Each reserves an id when built and releases it when destroyed.
 * A node takes its caption and starting text from its kind's row. A rule locks the owning set,
 * when it has one, around reads and changes of its name and node list, and hands evaluation to
 * that set.
 */
#include "rules/rule.h"

#include <wx/defs.h>

#include <mutex>

#include "core/ids.h"
#include "core/language.h"
#include "core/text.h"
#include "rules/rule_kinds.h"
#include "rules/rule_set.h"

namespace {

// Holds the owning set's lock while a rule's node list changes, so capture
// threads never see a list half changed; a rule in no set needs none.
std::unique_lock<std::recursive_mutex> guard(dvrRuleSet* owner) {
  return owner ? owner->lock() : std::unique_lock<std::recursive_mutex>();
}

}  // namespace

std::string dvrRuleNodeCaption(std::int32_t type) {
  const dvrRuleKind* kind = dvrRuleKindOf(type);
  return kind ? dvrTr(kind->caption) : dvrTr("(undefined)");
}

dvrRuleNode::dvrRuleNode(std::int32_t type)
    : type_(type),
      text_(dvrTr("(nothing)")),
      id_(dvrReserveId()),
      caption_(dvrRuleNodeCaption(type)) {
  // A kind flagged startsEmpty clears the "(nothing)" set above; an unknown type keeps it.
  if (const dvrRuleKind* kind = dvrRuleKindOf(type); kind && kind->startsEmpty) text_.clear();
}

bool dvrRuleNode::isAction() const {
  const dvrRuleKind* kind = dvrRuleKindOf(type_);
  return kind && kind->action;
}

dvrRuleNode::~dvrRuleNode() { dvrReleaseId(id_); }

dvrRule::dvrRule() : name_(dvrTr("new")), id_(dvrReserveId()) {}

dvrRule::~dvrRule() { dvrReleaseId(id_); }

void dvrRule::rename(std::string_view name) {
  auto held = guard(owner_);
  name_ = name;
}

dvrRuleNode* dvrRule::node(std::size_t index) const {
  auto held = guard(owner_);
  return index < nodes_.size() ? nodes_[index].get() : nullptr;
}

dvrRuleNode* dvrRule::append(std::unique_ptr<dvrRuleNode> node) {
  return insert(nodes_.size(), std::move(node));
}

dvrRuleNode* dvrRule::insert(std::size_t index, std::unique_ptr<dvrRuleNode> node) {
  if (!node) return nullptr;
  auto held = guard(owner_);
  // Clamping means insert(99, n) on a two-node rule places n at position 2, the end.
  if (index > nodes_.size()) index = nodes_.size();
  // Taken before the move, because node is empty afterwards and the rule owns it.
  dvrRuleNode* added = node.get();
  nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(index), std::move(node));
  return added;
}

bool dvrRule::removeNode(int id) {
  auto held = guard(owner_);
  // Only the first node with a matching id is erased, and the loop returns at once, so the
  // invalidated iterator is never advanced.
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    if ((*it)->id() != id) continue;
    nodes_.erase(it);
    return true;
  }
  return false;
}

std::string dvrRule::ruleText() const {
  auto held = guard(owner_);
  // The node's text goes last on its line because the console tokeniser keeps the rest of the
  // line, blanks included, as that parameter.
  std::string out = dvrFormat("AddRule %s\n", name_.c_str());
  for (const auto& n : nodes_)
    out += dvrFormat("AddRuleNode %s %d %d %d %d %s\n", name_.c_str(), n->type(), n->join(),
                     n->value(), n->duration(), n->text().c_str());
  return out;
}

bool dvrRule::evaluate(int depth) { return owner_ ? owner_->evaluate(*this, depth) : false; }
