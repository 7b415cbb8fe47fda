// Typed setting descriptors and the setting set of every configurable thing
// (the global settings, each board, camera and user).
//
// A descriptor keeps its value in three forms (text, integer, float) that the
// set operations keep consistent. A set announces value and flag changes to
// its observers with code 16, after the change is stored; declarations,
// choices and labels send nothing. "Apply" operations store the value and
// then deliver a "set" command line to the owner (or, without an owner, to
// the command interpreter) so that the same side effects run as when the
// line comes from the settings file or the console.
//
// Threads: values, flags and declarations are written on the main thread
// (commands, panels, the refresh), each change under the set's lock (the
// notifier's recursive lock), and the notification follows after the lock is
// let go. The main thread reads without locking. Every other thread reads
// under the lock: getInt, getFloat and getIntAt take it for the one value;
// several values, and any text, come through copyValues into the thread's own
// dvrSettingValues, once per frame or pass. getText and at() hand out the
// set's own storage and are for the main thread only. A thread other than
// the main thread never writes a value that the main thread writes too: it
// keeps its own value and the main thread publishes it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/object.h"
#include "core/text.h"

enum class dvrType : std::int32_t {
  NONE = 0,
  TEXT = 1,
  CHOICE = 2,
  SLIDER = 3,
  CHECK = 4,
  BREAK = 5,
  GROUP = 6,
  HIDDEN = 7,
  NOTE = 8,
  FILE = 9,
  BUTTON = 10,
  BUTTONS = 11,
  SPIN = 13,
  RULE = 22,
  PORT = 24,
  LAYOUT = 25,
};

namespace dvrFlag {
constexpr std::uint32_t SHOWTEXT = 0x0004;
constexpr std::uint32_t READONLY = 0x0008;
constexpr std::uint32_t INT = 0x0010;
constexpr std::uint32_t STRING = 0x0020;
constexpr std::uint32_t FLOAT = 0x0040;
constexpr std::uint32_t NOSAVE = 0x0080;
constexpr std::uint32_t PASSWORD = 0x0100;
constexpr std::uint32_t RUNTIME = 0x0200;
constexpr std::uint32_t ONEBASED = 0x0400;
constexpr std::uint32_t PREVIEW = 0x1000;
constexpr std::uint32_t ADVANCED = 0x2000;
constexpr std::uint32_t MENU = 0x4000;
// Where or how the object connects (an address, credentials, a transport):
// a camera changed while it runs connects again with the new value.
constexpr std::uint32_t CONNECTION = 0x8000;
}  // namespace dvrFlag

struct dvrSettingChoice {
  dvrText<511> text;
  std::int32_t value = 0;
};

struct dvrSetting {
  dvrText<31> key;
  dvrText<127> label;
  dvrText<4095> help;
  std::vector<dvrSettingChoice> choices;
  dvrType type = dvrType::NONE;
  std::uint32_t flags = 0;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  dvrText<511> text;
  std::int32_t intValue = 0;
  float floatValue = 0.0f;
};

class dvrSettingSet;

// A thread's own copy of some values of a setting set, filled in one go under
// the set's lock by dvrSettingSet::copyValues. It names its keys once; each
// copy then takes the integer, float and text value of every key (0, 0 and
// empty for a key the set does not have). Owned and read by one thread.
class dvrSettingValues {
 public:
  dvrSettingValues() = default;
  dvrSettingValues(std::initializer_list<std::string_view> keys);

  // Adds a key to copy; answers its slot (the order of addition, from 0).
  int add(std::string_view key);
  int size() const { return static_cast<int>(values_.size()); }

  // The values of the last copy, by slot (0 / empty for a slot out of range)
  // or by key (0 / empty for a key that was not added).
  std::int32_t intAt(int slot) const;
  float floatAt(int slot) const;
  const char* textAt(int slot) const;
  bool foundAt(int slot) const;
  std::int32_t getInt(std::string_view key) const { return intAt(slotOf(key)); }
  float getFloat(std::string_view key) const { return floatAt(slotOf(key)); }
  const char* getText(std::string_view key) const { return textAt(slotOf(key)); }
  int slotOf(std::string_view key) const;

 private:
  friend class dvrSettingSet;
  struct Value {
    dvrText<31> key;
    int index = -1;  // where the key stood at the last copy; checked before use
    bool found = false;
    std::int32_t intValue = 0;
    float floatValue = 0.0f;
    dvrText<511> text;
  };
  bool valid(int slot) const { return slot >= 0 && slot < size(); }

  std::vector<Value> values_;
};

class dvrSettingSet : public dvrNotifier {
 public:
  dvrSettingSet();
  ~dvrSettingSet() override;

  // Runs a command line at once on the calling thread through the process's
  // command interpreter (nothing happens when there is none).
  virtual void execute(const std::string& commandText);

  // ---- declarations (no notification) ----
  void declare(std::string_view key, std::string_view label, std::string_view help,
               dvrType type, std::uint32_t flags, std::int32_t minimum, std::int32_t maximum);
  void declare(std::string_view key, std::string_view label, std::string_view help,
               dvrType type, std::uint32_t flags);
  void declare(std::string_view key, std::string_view label, dvrType type,
               std::uint32_t flags, std::int32_t minimum, std::int32_t maximum);
  void declare(std::string_view key, std::string_view label, dvrType type, std::uint32_t flags);
  // Inserts directly after existingKey; nothing when that key is unknown.
  void declareAfter(std::string_view existingKey, std::string_view key, std::string_view label,
                    std::string_view help, dvrType type, std::uint32_t flags,
                    std::int32_t minimum, std::int32_t maximum);
  // Appends a choice to the most recently appended descriptor.
  void addChoice(std::string_view text, std::int32_t value);
  // Replaces the range and sets the integer value (notifying as setInt does).
  void setRange(std::string_view key, std::int32_t minimum, std::int32_t maximum, std::int32_t value);
  // Sets or clears flag bits; notifies 16 when the flags changed.
  void setFlags(std::string_view key, std::uint32_t mask, bool on);
  void setLabel(std::string_view key, std::string_view text);
  void setKind(std::string_view text) { kind_ = text; }
  void setObjectName(std::string_view text) { objectName_ = text; }
  void setOwner(dvrObject* owner) { owner_ = owner; }
  void setNoSave(bool on) { noSave_ = on; }
  void setLocked(bool on) { locked_ = on; }
  bool isLocked() const { return locked_; }
  bool isNoSave() const { return noSave_; }
  const char* kind() const { return kind_.c_str(); }
  const char* objectName() const { return objectName_.c_str(); }
  dvrObject* owner() const { return owner_; }

  // ---- lookup and reads ----
  int count() const;
  // The descriptor at index; the last one for an index past the end (the set
  // must not be empty). Main thread.
  const dvrSetting& at(int index) const;
  // Index of the first descriptor whose key equals key (case-insensitive), or -1.
  int find(std::string_view key) const;
  // Integer and float values, under the lock: from any thread.
  std::int32_t getInt(std::string_view key) const;
  float getFloat(std::string_view key) const;
  std::int32_t getIntAt(int index) const;
  // The set's own text storage: main thread (others use copyText or copyValues).
  const char* getText(std::string_view key) const;
  const char* getTextAt(int index) const;
  // The text value copied under the lock: from any thread.
  std::string copyText(std::string_view key) const;
  // Copies the values of every key of the copy under the lock, in one go:
  // how threads other than the main thread read several values at once.
  void copyValues(dvrSettingValues& values) const;
  int choiceCount(int index) const;
  std::string choiceText(int index, int i) const;
  std::int32_t choiceValue(int index, int i) const;
  bool hasRuntime() const;

  // ---- values without a command: 1 on success, 0 for a bad index or key ----
  int setIntAt(int index, std::int32_t v);
  int setTextAt(int index, std::string_view text);
  int setFloatAt(int index, float x);
  int setInt(std::string_view key, std::int32_t v) { return setIntAt(find(key), v); }
  int setText(std::string_view key, std::string_view text) { return setTextAt(find(key), text); }
  int setFloat(std::string_view key, float x) { return setFloatAt(find(key), x); }

  // ---- values with a command ("set <kind> <object> <key> <type> <value>") ----
  int applyIntAt(int index, std::int32_t v);
  int applyTextAt(int index, std::string_view text);
  int applyFloatAt(int index, float x);
  int applyInt(std::string_view key, std::int32_t v) { return applyIntAt(find(key), v); }
  int applyText(std::string_view key, std::string_view text) { return applyTextAt(find(key), text); }
  int applyFloat(std::string_view key, float x) { return applyFloatAt(find(key), x); }

  // ---- settings file text ----
  // One "set" line per saved form of each descriptor; empty with the no-save flag.
  std::string dump() const;
  // The same with another object name in every line.
  std::string dumpAs(std::string_view name) const;
  // dumpAs under the set's lock, for any thread, leaving out the settings
  // whose key keep() refuses (keep is called under the lock: it must not
  // touch the set).
  std::string copyDumpAs(std::string_view name, const std::function<bool(std::string_view key)>& keep) const;

 private:
  bool valid(int index) const { return index >= 0 && index < static_cast<int>(settings_.size()); }
  // find without taking the lock (the caller holds it or is the main thread).
  int findUnlocked(std::string_view key) const;
  void deliver(const std::string& line);

  // Rebuilds the key index after a declaration moved the settings behind it.
  void reindexUnlocked();

  // Case-insensitive hashing and comparison of keys, for lookups by view.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept;
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
      return dvrEqualNoCase(a, b);
    }
  };

  std::vector<dvrSetting> settings_;
  // Key -> place of its first declaration: lookups from the heartbeat and the
  // windows cost the same for the last key of a camera as for the first.
  std::unordered_map<std::string, int, KeyHash, KeyEqual> index_;
  bool noSave_ = false;
  bool locked_ = false;
  dvrObject* owner_ = nullptr;
  dvrText<31> kind_;
  dvrText<31> objectName_;
};
