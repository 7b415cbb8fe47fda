/*
 * Takes an exclusive, non-blocking flock on the directory's lock file and writes this process's id
 * into it, or reads the holder's id back when the lock is busy.
 */
#include "core/base_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

dvrBaseDirectoryLock::dvrBaseDirectoryLock(const std::string& directory) {
  const std::string path = directory + "/tavel.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    problem_ = path + ": " + std::strerror(errno);
    return;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      busy_ = true;
      char text[32] = {};
      // The last byte of the buffer stays zero, so atoi stops there; a file holding "1234\n" gives
      // holder 1234.
      const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
      if (n > 0) holder_ = std::atoi(text);
    } else {
      problem_ = path + ": " + std::strerror(error);
    }
    ::close(fd);
    return;
  }
  fd_ = fd;
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(::getpid()));
  // Truncating first removes the leftover digits of a longer id that an earlier holder wrote.
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text, static_cast<size_t>(length), 0) != length)
    problem_ = path + ": " + std::strerror(errno);  // still held; only the name of the holder is missing
}

dvrBaseDirectoryLock::~dvrBaseDirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}
