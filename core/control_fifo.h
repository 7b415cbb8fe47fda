// The control FIFO: command lines for a recorder that has no console, such
// as a service whose standard input is /dev/null. "tavel.control" in the
// base directory is a named pipe that the recorder reads; whoever may write
// it types command lines into the running recorder:
//
//   echo status > /var/lib/tavel/tavel.control
//
// It belongs to the recorder's user with mode 0600, so only that user and
// root can write to it: a command line can add users, run files and quit, so
// the FIFO must be no way in for anybody else. A FIFO left behind by an
// earlier run is used again when it is this user's; one of another user is
// refused. Anything else that has the name (a file made by writing to the
// FIFO while no recorder ran, a symbolic link) is replaced by the FIFO; a
// directory is refused. The FIFO is opened for reading and writing, so it
// never blocks and never reads an end of input when a writer closes: lines
// from successive writers follow one another. The descriptor is read
// without blocking by its owner (the headless main loop). The destructor
// removes the FIFO, when it is still the one opened, so that a writer after
// the recorder's end gets an error at once instead of waiting for the next
// start.
//
// Threads: made, read and dropped on one thread (the main thread).
#pragma once

#include <sys/types.h>

#include <string>

class dvrControlFifo {
 public:
  // The file name in the base directory.
  static constexpr const char* kName = "tavel.control";

  // Makes or takes the FIFO at path and opens it without blocking.
  explicit dvrControlFifo(const std::string& path);
  ~dvrControlFifo();
  dvrControlFifo(const dvrControlFifo&) = delete;
  dvrControlFifo& operator=(const dvrControlFifo&) = delete;

  // The descriptor to read command lines from; -1 when the FIFO could not
  // be used, and problem() says why.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }
  // What had the name before and was replaced (empty when nothing was).
  const std::string& replaced() const { return replaced_; }

 private:
  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string problem_;
  std::string replaced_;
};
