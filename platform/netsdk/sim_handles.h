// The handles the library gives out: numbers, not addresses. Each object
// kind has a table of its live objects under a lock; a call looks its handle
// up there and works on a shared_ptr copy, so an object deleted by another
// thread meanwhile is not freed under it, and a handle that was never given
// out, was deleted or belongs to another kind is simply not found.
//
// Handle numbers are never used twice in a process (one counter for all
// kinds, starting above the first page so that no real pointer a caller
// mixes them up with can be one).
//
// Threads: any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace netsdksim {

using HandleValue = std::uintptr_t;

inline HandleValue nextHandleValue() {
  static std::atomic<HandleValue> next{0x10000};
  return next.fetch_add(0x10);
}

inline void* toHandle(HandleValue value) { return reinterpret_cast<void*>(value); }
inline HandleValue fromHandle(void* handle) { return reinterpret_cast<HandleValue>(handle); }

template <class T>
class HandleTable {
 public:
  // Enters the object under a handle of nextHandleValue(), which the object
  // may hold (set before it is entered: from here on other threads find it).
  void add(HandleValue value, std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_.emplace(value, std::move(object));
  }

  // The live object of the handle, or null.
  std::shared_ptr<T> find(void* handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = objects_.find(fromHandle(handle));
    return found == objects_.end() ? nullptr : found->second;
  }

  // Takes the object out; null when the handle is not (or no longer) live.
  std::shared_ptr<T> remove(void* handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = objects_.find(fromHandle(handle));
    if (found == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(found->second);
    objects_.erase(found);
    return object;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<HandleValue, std::shared_ptr<T>> objects_;
};

}  // namespace netsdksim
