/*
 * Implements observer–notifier bookkeeping and the common object base. A notifier maps each
 * observer to a subscription mask, and an observer keeps the set of notifiers it is attached to.
 * Both sides stay in step through update() calls with codes 4 (attached), 8 (detached) and 2
 * (destroyed). notify() and the notifier's destructor walk the map with a Cursor frame pushed on a
 * per-notifier stack, so a detach made inside update() can move every walk off the entry it
 * erases. dvrObject is both an observer and a notifier, and it owns a setting set and a reserved
 * id.
 */
#include "core/object.h"

#include <wx/defs.h>

#include <vector>

#include "core/command.h"
#include "core/ids.h"
#include "core/settings.h"

// ---- dvrObserver -------------------------------------------------------

dvrObserver::~dvrObserver() {
  // Copy first and detach without our own lock held: detach takes the
  // notifier's lock, and the order is always notifier before observer.
  std::vector<dvrNotifier*> notifiers;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // A copy is needed because each detach below calls update(…, 8), which erases from attached_;
    // iterating attached_ itself would use invalidated iterators.
    notifiers.assign(attached_.begin(), attached_.end());
  }
  for (dvrNotifier* n : notifiers) n->detach(this);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Drops any entries that remain, for example notifiers that no longer listed this observer, so
  // their detach returned without calling update().
  attached_.clear();
}

void dvrObserver::update(dvrNotifier* notifier, std::uint32_t codes) {
  bool known;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The membership test comes before the insert, so the first code 4 from a notifier still
    // counts as a known notifier.
    known = attached_.count(notifier) != 0;
    if (codes & dvrNOTIFY_ATTACHED) attached_.insert(notifier);
    if (codes & (dvrNOTIFY_DESTROYED | dvrNOTIFY_DETACHED)) attached_.erase(notifier);
  }
  // A stray notification from a notifier missing from the set, such as one sent after the set was
  // cleared, removes this observer from it entirely. The resulting update(…, 8) finds the entry
  // already gone and ends the recursion.
  if (!known && !(codes & dvrNOTIFY_ATTACHED)) notifier->detach(this);
}

bool dvrObserver::isAttachedTo(const dvrNotifier* notifier) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The const_cast only adapts the key type for the lookup; nothing is changed.
  return attached_.count(const_cast<dvrNotifier*>(notifier)) != 0;
}

std::size_t dvrObserver::attachedCount() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return attached_.size();
}

// ---- dvrNotifier -------------------------------------------------------

dvrNotifier::~dvrNotifier() {
  // Code 2 goes to every entry, whatever the enabled flags and the mask: an
  // observer that missed it would keep this notifier in its attached set and
  // detach from freed memory later. Same walk as notify(), so observers may
  // still detach inside update().
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Cursor frame{observers_.begin(), false, cursor_};
  // Pushes this walk on the stack of walks in progress; frame.outer restores the enclosing walk at
  // the end.
  cursor_ = &frame;
  while (frame.it != observers_.end()) {
    frame.advanced = false;
    frame.it->first->update(this, dvrNOTIFY_DESTROYED);
    // If a detach inside update() erased this entry, it has already advanced the iterator, so it
    // must not step again.
    if (!frame.advanced) ++frame.it;
  }
  cursor_ = frame.outer;
  observers_.clear();
}

void dvrNotifier::attach(dvrObserver* observer, std::uint32_t mask) {
  if (!observer || mask == 0) return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // The mask is ORed in, so a repeated attach adds bits. Bits 2 and 4 are always included, so
  // destruction reaches every observer.
  observers_[observer] |= mask | dvrNOTIFY_DESTROYED | dvrNOTIFY_ATTACHED;
  // The observer is told while this notifier's lock is held, which keeps the lock order of
  // notifier before observer.
  observer->update(this, dvrNOTIFY_ATTACHED);
}

void dvrNotifier::detach(dvrObserver* observer, std::uint32_t mask) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = observers_.find(observer);
  if (it == observers_.end()) return;
  it->second &= ~mask;
  // A partial detach, for example a mask of 16 on an entry with mask 16|2|4, keeps the entry with
  // 2|4.
  if (it->second != 0) return;
  // Every notification in progress whose cursor stands on this entry moves on first.
  for (Cursor* c = cursor_; c; c = c->outer) {
    // Checks every enclosing walk, not only the innermost one, because nested notifications may
    // stand on the same entry.
    if (c->it == it) {
      ++c->it;
      c->advanced = true;
    }
  }
  observers_.erase(it);
  // The erase happens before the update, so the observer receives code 8 from a map that no longer
  // holds it, and drops this notifier from its set.
  observer->update(this, dvrNOTIFY_DETACHED);
}

void dvrNotifier::notify(std::uint32_t codes) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Cursor frame{observers_.begin(), false, cursor_};
  cursor_ = &frame;
  while (frame.it != observers_.end()) {
    frame.advanced = false;
    dvrObserver* observer = frame.it->first;
    std::uint32_t mask = frame.it->second;
    // The observer receives only the codes it subscribed to. For example, a mask of 2|4|16 with
    // codes 16|32 delivers 16.
    if ((mask & codes) && enabled_ && observer->isEnabled()) observer->update(this, codes & mask);
    if (!frame.advanced) ++frame.it;
  }
  cursor_ = frame.outer;
}

std::uint32_t dvrNotifier::maskOf(const dvrObserver* observer) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = observers_.find(const_cast<dvrObserver*>(observer));
  return it == observers_.end() ? 0 : it->second;
}

std::size_t dvrNotifier::observerCount() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return observers_.size();
}

// ---- dvrObject ---------------------------------------------------------

dvrObject::dvrObject() : id_(dvrReserveId()), settings_(new dvrSettingSet) {
  // Registers this object as the owner, which routes the set's apply calls to applySetting().
  settings_->setOwner(this);
}

dvrObject::~dvrObject() {
  // The setting set is deleted before the notifier and observer base destructors run.
  delete settings_;
  settings_ = nullptr;
  dvrReleaseId(id_);
}

void dvrObject::setName(std::string_view name) {
  name_ = name;
  settings_->setObjectName(name_.view());
  // An empty first character means the "name" descriptor has no text yet.
  if (settings_->find("name") >= 0 && settings_->getText("name")[0] == '\0')
    settings_->setText("name", name_.view());
}

int dvrObject::applySetting(const dvrCommand& command, int) {
  std::string_view key = command.param(3);
  std::string_view type = command.param(4);
  std::string_view value = command.param(5);
  // An unknown key returns 1 just like a success.
  if (settings_->find(key) < 0) return 1;
  if (dvrEqualNoCase(type, "int"))
    settings_->setInt(key, dvrParseInt(value));
  else if (dvrEqualNoCase(type, "string"))
    settings_->setText(key, value);
  else if (dvrEqualNoCase(type, "float"))
    settings_->setFloat(key, static_cast<float>(dvrParseDouble(value)));
  return 1;
}
