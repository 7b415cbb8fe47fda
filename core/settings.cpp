/*
 * Implements setting sets: an ordered vector of descriptors and a hash index from key to position,
 * both guarded by the notifier lock. Every setter stores the int, text and float form of a value
 * together, and notifies SETTING only when one of them changed, always after releasing the lock.
 * The apply calls also build a line of the form "set <kind> <object> <key> <type> <value>" and
 * deliver it to the owner's applySetting() or to the console. dvrSettingValues remembers the slot
 * of each key so that a batch of values can be copied under one lock. The dumps produce the same
 * kind of set lines for saving.
 */
#include "core/settings.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "core/command.h"
#include "core/console.h"
#include "core/process.h"

namespace {

const dvrSetting& emptySetting() {
  // at() returns this for an empty set, so callers always get a reference.
  static const dvrSetting empty;
  return empty;
}

// Truncation toward zero without undefined behaviour for values out of range.
std::int32_t truncToInt(float x) {
  // For example, NaN gives 0, 3e9 gives 2147483647 and -3e9 gives INT32_MIN; a plain cast of these
  // would be undefined behaviour.
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0f) return 2147483647;
  if (x <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<std::int32_t>(x);
}

// NaN never equals itself, so without this check storing NaN again would count as a change and
// notify each time.
bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A descriptor with empty values.
dvrSetting makeSetting(std::string_view key, std::string_view label, std::string_view help,
                       dvrType type, std::uint32_t flags, std::int32_t minimum,
                       std::int32_t maximum) {
  dvrSetting s;
  s.key = key;
  s.label = label;
  s.help = help;
  s.type = type;
  s.flags = flags;
  s.minimum = minimum;
  s.maximum = maximum;
  return s;
}

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

// ---- dvrSettingValues ----------------------------------------------------

dvrSettingValues::dvrSettingValues(std::initializer_list<std::string_view> keys) {
  // Duplicate keys get separate slots; slotOf() returns the first one.
  for (std::string_view key : keys) add(key);
}

int dvrSettingValues::add(std::string_view key) {
  Value v;
  v.key = key;
  values_.push_back(v);
  return size() - 1;
}

int dvrSettingValues::slotOf(std::string_view key) const {
  for (int i = 0; i < size(); ++i)
    if (dvrEqualNoCase(values_[static_cast<std::size_t>(i)].key.view(), key)) return i;
  return -1;
}

std::int32_t dvrSettingValues::intAt(int slot) const {
  return valid(slot) ? values_[static_cast<std::size_t>(slot)].intValue : 0;
}

float dvrSettingValues::floatAt(int slot) const {
  return valid(slot) ? values_[static_cast<std::size_t>(slot)].floatValue : 0.0f;
}

const char* dvrSettingValues::textAt(int slot) const {
  return valid(slot) ? values_[static_cast<std::size_t>(slot)].text.c_str() : "";
}

bool dvrSettingValues::foundAt(int slot) const {
  return valid(slot) && values_[static_cast<std::size_t>(slot)].found;
}

// ---- dvrSettingSet -------------------------------------------------------

dvrSettingSet::dvrSettingSet() : kind_("global"), objectName_("global") {}

dvrSettingSet::~dvrSettingSet() = default;

void dvrSettingSet::execute(const std::string& commandText) {
  // Without a console the line is dropped.
  if (dvrConsole* console = dvrProcess().console) console->execute(commandText, 0);
}

void dvrSettingSet::declare(std::string_view key, std::string_view label, std::string_view help,
                            dvrType type, std::uint32_t flags, std::int32_t minimum,
                            std::int32_t maximum) {
  dvrSetting s = makeSetting(key, label, help, type, flags, minimum, maximum);
  Guard lock(notifierLock());
  settings_.push_back(std::move(s));
  const int at = static_cast<int>(settings_.size()) - 1;
  // try_emplace keeps the first position for a duplicate key, so find() names the earlier
  // declaration while the vector holds both.
  index_.try_emplace(std::string(settings_[at].key.view()), at);
}

void dvrSettingSet::declare(std::string_view key, std::string_view label, std::string_view help,
                            dvrType type, std::uint32_t flags) {
  declare(key, label, help, type, flags, 0, 0);
}

void dvrSettingSet::declare(std::string_view key, std::string_view label, dvrType type,
                            std::uint32_t flags, std::int32_t minimum, std::int32_t maximum) {
  declare(key, label, "", type, flags, minimum, maximum);
}

void dvrSettingSet::declare(std::string_view key, std::string_view label, dvrType type,
                            std::uint32_t flags) {
  declare(key, label, "", type, flags, 0, 0);
}

void dvrSettingSet::declareAfter(std::string_view existingKey, std::string_view key,
                                 std::string_view label, std::string_view help, dvrType type,
                                 std::uint32_t flags, std::int32_t minimum, std::int32_t maximum) {
  dvrSetting s = makeSetting(key, label, help, type, flags, minimum, maximum);
  Guard lock(notifierLock());
  int at = findUnlocked(existingKey);
  // An unknown anchor key declares nothing.
  if (at < 0) return;
  settings_.insert(settings_.begin() + at + 1, std::move(s));
  // The insert shifts every later position, so the whole index is rebuilt.
  reindexUnlocked();
}

void dvrSettingSet::reindexUnlocked() {
  index_.clear();
  for (int i = 0; i < static_cast<int>(settings_.size()); ++i)
    index_.try_emplace(std::string(settings_[i].key.view()), i);
}

std::size_t dvrSettingSet::KeyHash::operator()(std::string_view key) const noexcept {
  std::size_t h = 14695981039346656037ull;  // FNV-1a over the lower-case key
  // Lower-casing each character makes keys that differ only in ASCII case hash to the same value.
  for (char c : key) h = (h ^ dvrLowerAscii(static_cast<unsigned char>(c))) * 1099511628211ull;
  return h;
}

void dvrSettingSet::addChoice(std::string_view text, std::int32_t value) {
  dvrSettingChoice c;
  c.text = text;
  c.value = value;
  Guard lock(notifierLock());
  // A choice belongs to the most recently declared setting. On an empty set it is ignored.
  if (settings_.empty()) return;
  settings_.back().choices.push_back(c);
}

void dvrSettingSet::setRange(std::string_view key, std::int32_t minimum, std::int32_t maximum,
                             std::int32_t value) {
  int i;
  {
    Guard lock(notifierLock());
    i = findUnlocked(key);
    if (!valid(i)) return;
    settings_[i].minimum = minimum;
    settings_[i].maximum = maximum;
  }
  // The value is stored through setIntAt() after the lock is released. A change of range alone
  // therefore notifies only if the value's stored forms change.
  setIntAt(i, value);
}

void dvrSettingSet::setFlags(std::string_view key, std::uint32_t mask, bool on) {
  bool changed;
  {
    Guard lock(notifierLock());
    int i = findUnlocked(key);
    if (!valid(i)) return;
    std::uint32_t before = settings_[i].flags;
    settings_[i].flags = on ? (before | mask) : (before & ~mask);
    changed = settings_[i].flags != before;
  }
  // Observers hear only of an actual change; setting bits that are already set stays silent.
  if (changed) notify(dvrNOTIFY_SETTING);
}

void dvrSettingSet::setLabel(std::string_view key, std::string_view text) {
  Guard lock(notifierLock());
  int i = findUnlocked(key);
  // Changing a label never notifies.
  if (valid(i)) settings_[i].label = text;
}

int dvrSettingSet::count() const {
  Guard lock(notifierLock());
  return static_cast<int>(settings_.size());
}

const dvrSetting& dvrSettingSet::at(int index) const {
  if (settings_.empty()) return emptySetting();
  if (index < 0) index = 0;
  // The index is clamped, so 99 in a set of 5 gives entry 4 and -3 gives entry 0.
  if (index >= count()) index = count() - 1;
  return settings_[index];
}

int dvrSettingSet::findUnlocked(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? -1 : it->second;
}

int dvrSettingSet::find(std::string_view key) const {
  Guard lock(notifierLock());
  return findUnlocked(key);
}

std::int32_t dvrSettingSet::getInt(std::string_view key) const {
  Guard lock(notifierLock());
  const int i = findUnlocked(key);
  return valid(i) ? settings_[i].intValue : 0;
}

const char* dvrSettingSet::getText(std::string_view key) const { return getTextAt(find(key)); }

float dvrSettingSet::getFloat(std::string_view key) const {
  Guard lock(notifierLock());
  const int i = findUnlocked(key);
  return valid(i) ? settings_[i].floatValue : 0.0f;
}

const char* dvrSettingSet::getTextAt(int index) const {
  return valid(index) ? settings_[index].text.c_str() : "";
}

std::int32_t dvrSettingSet::getIntAt(int index) const {
  Guard lock(notifierLock());
  return valid(index) ? settings_[index].intValue : 0;
}

std::string dvrSettingSet::copyText(std::string_view key) const {
  Guard lock(notifierLock());
  const int i = findUnlocked(key);
  return valid(i) ? settings_[i].text.str() : std::string();
}

void dvrSettingSet::copyValues(dvrSettingValues& values) const {
  Guard lock(notifierLock());
  for (dvrSettingValues::Value& v : values.values_) {
    // Keys never leave a set, but a declaration after another moves the
    // ones behind it: the remembered place is checked before it is used.
    if (!valid(v.index) || !dvrEqualNoCase(settings_[v.index].key.view(), v.key.view()))
      v.index = findUnlocked(v.key.view());
    v.found = valid(v.index);
    // A missing key clears all three values and found, so stale values from an earlier copy never
    // remain.
    if (!v.found) {
      v.intValue = 0;
      v.floatValue = 0.0f;
      v.text = std::string_view();
      continue;
    }
    const dvrSetting& s = settings_[v.index];
    v.intValue = s.intValue;
    v.floatValue = s.floatValue;
    v.text = s.text.view();
  }
}

int dvrSettingSet::choiceCount(int index) const {
  return valid(index) ? static_cast<int>(settings_[index].choices.size()) : 0;
}

std::string dvrSettingSet::choiceText(int index, int i) const {
  // choiceCount() validates the setting index too, so a bad index gives the empty text.
  if (i < 0 || i >= choiceCount(index)) return "";
  return settings_[index].choices[i].text.str();
}

std::int32_t dvrSettingSet::choiceValue(int index, int i) const {
  if (i < 0 || i >= choiceCount(index)) return 0;
  return settings_[index].choices[i].value;
}

bool dvrSettingSet::hasRuntime() const {
  for (const dvrSetting& s : settings_)
    if (s.flags & dvrFlag::RUNTIME) return true;
  return false;
}

int dvrSettingSet::setIntAt(int index, std::int32_t v) {
  {
    Guard lock(notifierLock());
    if (!valid(index)) return 0;
    dvrSetting& s = settings_[index];
    dvrText<511> text;
    // With choices "off" and "on", v = 1 stores the text "on", and v = 5 stores "5".
    if (!s.choices.empty() && v >= 0 && v < static_cast<std::int32_t>(s.choices.size()))
      text = s.choices[v].text.view();
    else
      text = dvrFormat("%d", v);
    float f = static_cast<float>(v);
    // An unchanged value returns 1 without notifying.
    if (s.intValue == v && s.text == text.view() && sameFloat(s.floatValue, f)) return 1;
    s.intValue = v;
    s.text = text.view();
    s.floatValue = f;
  }
  notify(dvrNOTIFY_SETTING);
  return 1;
}

int dvrSettingSet::setTextAt(int index, std::string_view text) {
  dvrText<511> stored(text);
  // Parsing happens before the lock, so the critical section stays short.
  const float f = static_cast<float>(dvrParseDouble(stored.view()));
  {
    Guard lock(notifierLock());
    if (!valid(index)) return 0;
    dvrSetting& s = settings_[index];
    std::int32_t candidate = dvrParseInt(stored.view());
    // For a setting without the INT flag, text equal to a choice's text stores that choice's
    // position as the int. With choices "low" and "high", the text "high" stores 1.
    if (!(s.flags & dvrFlag::INT)) {
      for (std::size_t i = 0; i < s.choices.size(); ++i) {
        if (s.choices[i].text == stored.view()) {
          candidate = static_cast<std::int32_t>(i);
          break;
        }
      }
    }
    if (s.text == stored.view() && s.intValue == candidate && sameFloat(s.floatValue, f)) return 1;
    s.text = stored.view();
    s.intValue = candidate;
    s.floatValue = f;
  }
  notify(dvrNOTIFY_SETTING);
  return 1;
}

int dvrSettingSet::setFloatAt(int index, float x) {
  std::int32_t candidate = truncToInt(x);
  // "%f" gives six decimals, so 2.5 becomes "2.500000", and only choices with exactly that text
  // match.
  const std::string text = dvrFormat("%f", static_cast<double>(x));
  {
    Guard lock(notifierLock());
    if (!valid(index)) return 0;
    dvrSetting& s = settings_[index];
    if (!(s.flags & dvrFlag::INT)) {
      for (std::size_t i = 0; i < s.choices.size(); ++i) {
        if (s.choices[i].text == text) {
          candidate = static_cast<std::int32_t>(i);
          break;
        }
      }
    }
    // The comparison uses the text clipped to the stored capacity, the same form the assignment
    // below keeps.
    if (sameFloat(s.floatValue, x) && s.intValue == candidate && s.text == dvrText<511>(text).view())
      return 1;
    s.floatValue = x;
    s.intValue = candidate;
    s.text = text;
  }
  notify(dvrNOTIFY_SETTING);
  return 1;
}

void dvrSettingSet::deliver(const std::string& line) {
  // An owned set parses the line and hands it to its object. Its applySetting() sets the same
  // value again, which finds it unchanged and does not notify twice.
  if (owner_) {
    dvrCommand command;
    command.parse(line);
    owner_->applySetting(command, 0);
  } else {
    execute(line);
  }
}

int dvrSettingSet::applyIntAt(int index, std::int32_t v) {
  if (!setIntAt(index, v)) return 0;
  // For example, a set whose kind and object name are both "global" delivers "set global global
  // <key> int 7".
  deliver(dvrFormat("set %s %s %s int %d", kind_.c_str(), objectName_.c_str(),
                    settings_[index].key.c_str(), v));
  return 1;
}

int dvrSettingSet::applyTextAt(int index, std::string_view text) {
  if (!setTextAt(index, text)) return 0;
  // The line carries the stored text, which may be clipped, rather than the argument.
  deliver(dvrFormat("set %s %s %s string %s", kind_.c_str(), objectName_.c_str(),
                    settings_[index].key.c_str(), settings_[index].text.c_str()));
  return 1;
}

int dvrSettingSet::applyFloatAt(int index, float x) {
  if (!setFloatAt(index, x)) return 0;
  deliver(dvrFormat("set %s %s %s float %f", kind_.c_str(), objectName_.c_str(),
                    settings_[index].key.c_str(), static_cast<double>(x)));
  return 1;
}

std::string dvrSettingSet::dump() const { return dumpAs(objectName_.view()); }

std::string dvrSettingSet::dumpAs(std::string_view name) const { return copyDumpAs(name, {}); }

std::string dvrSettingSet::copyDumpAs(std::string_view name,
                                      const std::function<bool(std::string_view key)>& keep) const {
  Guard lock(notifierLock());
  std::string out;
  // A set marked noSave_ dumps nothing.
  if (noSave_) return out;
  std::string object(name);
  for (const dvrSetting& s : settings_) {
    if (s.flags & dvrFlag::NOSAVE) continue;
    if (keep && !keep(s.key.view())) continue;
    // Each type flag adds its own line, so a setting with several flags is written several times.
    if (s.flags & dvrFlag::INT)
      out += dvrFormat("set %s %s %s int %d\n", kind_.c_str(), object.c_str(), s.key.c_str(),
                       s.intValue);
    if (s.flags & dvrFlag::STRING) {
      // A line break inside a value would end the line early and turn the
      // rest of the value into a command of its own when the file is read.
      std::string value = s.text.str();
      for (char& c : value)
        if (c == '\n' || c == '\r') c = ' ';
      out += dvrFormat("set %s %s %s string %s\n", kind_.c_str(), object.c_str(), s.key.c_str(),
                       value.c_str());
    }
    if (s.flags & dvrFlag::FLOAT)
      out += dvrFormat("set %s %s %s float %.4f\n", kind_.c_str(), object.c_str(), s.key.c_str(),
                       static_cast<double>(s.floatValue));
  }
  return out;
}
