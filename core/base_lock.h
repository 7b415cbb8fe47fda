// One recorder per base directory. Two processes recording into the same
// drives would write the same page files and index; so the recorder, and
// every tool that changes its recordings, first takes an exclusive lock on
// the file "tavel.lock" of the base directory. The lock is held for the life
// of the holder and released by the kernel when it ends, crashed or not; the
// file names the holding process. The descriptor is not passed to programs
// the holder starts (the external watchdog), so a holder's children never
// keep the lock after it.
//
// Threads: made and dropped on the main thread.
#pragma once

#include <string>

class dvrBaseDirectoryLock {
 public:
  // Tries to take the lock of the directory, without waiting.
  explicit dvrBaseDirectoryLock(const std::string& directory);
  ~dvrBaseDirectoryLock();
  dvrBaseDirectoryLock(const dvrBaseDirectoryLock&) = delete;
  dvrBaseDirectoryLock& operator=(const dvrBaseDirectoryLock&) = delete;

  // Whether this process holds the lock.
  bool holds() const { return fd_ >= 0; }
  // Whether another process holds it (then holds() is false).
  bool busy() const { return busy_; }
  // The process that holds it, as its file says (0 when not known).
  int holder() const { return holder_; }
  // Why the lock could not be taken when nobody else holds it (the file
  // cannot be made: a read-only directory, say); empty otherwise.
  const std::string& problem() const { return problem_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
  int holder_ = 0;
  std::string problem_;
};
