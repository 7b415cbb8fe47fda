#include "core/control_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr mode_t kMode = 0600;

const char* kindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  return "something else";
}

}  // namespace

dvrControlFifo::dvrControlFifo(const std::string& path) : path_(path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      problem_ = "it is a directory";
      return;
    }
    // Written to while no recorder ran, or planted: the name is the FIFO's.
    replaced_ = kindOf(st.st_mode);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      problem_ = std::string("it is ") + replaced_ + " that cannot be removed (" + std::strerror(errno) + ")";
      replaced_.clear();
      return;
    }
  }
  if (mkfifo(path.c_str(), kMode) != 0 && errno != EEXIST) {
    problem_ = std::string("it cannot be made (") + std::strerror(errno) + ")";
    return;
  }
  // Read and write: no wait for a writer, and no end of input when one leaves.
  // No symbolic link is followed; what was opened is checked, not the name.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    problem_ = std::string("it cannot be opened (") + std::strerror(errno) + ")";
    return;
  }
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    problem_ = "it is not a FIFO";
    close(fd);
    return;
  }
  if (st.st_uid != geteuid()) {
    problem_ = "it belongs to user " + std::to_string(st.st_uid) + ", not to the recorder's user " +
               std::to_string(geteuid());
    close(fd);
    return;
  }
  if ((st.st_mode & 07777) != kMode && fchmod(fd, kMode) != 0) {
    problem_ = std::string("its permissions cannot be set to 0600 (") + std::strerror(errno) + ")";
    close(fd);
    return;
  }
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

dvrControlFifo::~dvrControlFifo() {
  if (fd_ < 0) return;
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) unlink(path_.c_str());
  close(fd_);
}
