// Objects of the board and camera lists that other threads may be using.
//
// A list holds each object by a std::shared_ptr made with dvrMakeKeptAlive.
// A thread other than the list's owner (a capture thread evaluating a rule;
// later playback, protocol and HTTP threads) copies that pointer under the
// list's lock and holds the copy only while it uses the object. The owner
// thread (the command thread) deletes an object by taking it out of the
// list under the list's lock and handing its pointer to dvrDestroyKeptAlive,
// which drops that reference, waits until every other holder has let go and
// then runs the destructor itself. So an object is never destroyed while
// another thread uses it, and its destructor never runs on a borrowing
// thread: a capture thread is never the one that destroys a camera (and
// would join its own thread), nor one that frees a board input while the
// command thread deletes the board.
//
// Holders keep a copy for a lookup and a few reads, never across a blocking
// wait and never while they wait for the owner thread. The owner thread must
// not hold another copy of the object it destroys (it would wait for
// itself). A pointer of this kind that is dropped without
// dvrDestroyKeptAlive deletes the object as any std::shared_ptr does, on the
// thread that drops it last.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace dvrKeptAliveDetail {

// Shared by the deleter and the destroying thread.
struct Release {
  std::mutex lock;
  std::condition_variable done;
  bool claimed = false;   // guarded by lock: the owner thread destroys the object itself
  bool released = false;  // guarded by lock: the last reference has gone
};

template <class T>
struct Deleter {
  std::shared_ptr<Release> release;
  void operator()(T* object) const {
    {
      std::lock_guard<std::mutex> held(release->lock);
      if (release->claimed) {
        release->released = true;
        release->done.notify_all();
        return;
      }
    }
    delete object;
  }
};

}  // namespace dvrKeptAliveDetail

// Takes over a newly made object for a list.
template <class T>
std::shared_ptr<T> dvrMakeKeptAlive(std::unique_ptr<T> object) {
  if (!object) return nullptr;
  return std::shared_ptr<T>(object.release(),
                            dvrKeptAliveDetail::Deleter<T>{std::make_shared<dvrKeptAliveDetail::Release>()});
}

// Drops the caller's reference, waits until no other thread holds the object
// and destroys it on the calling thread. The object must already be out of
// every list that other threads search.
template <class T>
void dvrDestroyKeptAlive(std::shared_ptr<T> object) {
  if (!object) return;
  auto* deleter = std::get_deleter<dvrKeptAliveDetail::Deleter<T>>(object);
  if (!deleter) return;  // not made by dvrMakeKeptAlive: the last holder deletes it
  const std::shared_ptr<dvrKeptAliveDetail::Release> release = deleter->release;
  T* raw = object.get();
  {
    std::lock_guard<std::mutex> held(release->lock);
    release->claimed = true;
  }
  object.reset();  // the last reference? then the deleter has just run here
  {
    std::unique_lock<std::mutex> held(release->lock);
    release->done.wait(held, [&] { return release->released; });
  }
  delete raw;
}
