/*
 * Maps each path, across the process, to one shared descriptor, a pair of positions and a user
 * count, so every dvrFile of a path uses one open file. Each handle also counts its own
 * references: opening or sharing adds one to both counts, closeFile takes one from each, and the
 * descriptor is closed when the path has no users left. read and write use pread and pwrite at an
 * explicit offset or at the stored position, serialised for all paths by ioLock, which is taken
 * before tableLock. A descriptor closed meanwhile is opened again for the transfer.
 */
#include "storage/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "core/language.h"
#include "core/log.h"

namespace {

// readPosition and writePosition are always set together, so a read also moves where the next
// write goes.
struct Entry {
  int fd = -1;
  std::int64_t readPosition = 0;
  std::int64_t writePosition = 0;
  int users = 0;        // references of all handles of the path
  // A failure is logged only when its errno differs from the last one logged, so a repeated
  // failure of one kind logs once.
  int loggedError = 0;  // errno of the last logged open failure; 0 after a good open
};

std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}
std::mutex& ioLock() {
  static std::mutex lock;
  return lock;
}
std::mutex& referenceLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, Entry>& table() {
  static std::map<std::string, Entry> entries;
  return entries;
}

// The entry of a path; table lock held by the caller. Entries are never erased,
// so the reference stays valid.
Entry& entryOf(const std::string& path) { return table()[path]; }

}  // namespace

// If the path is not open, openFile rechecks under the lock, so two handles racing here still open
// the file only once. When that open fails, this handle holds no reference.
dvrFile::dvrFile(std::string path) : path_(std::move(path)) {
  {
    // An already open path is shared: the handle takes a reference to it.
    std::lock_guard<std::mutex> lock(tableLock());
    Entry& e = entryOf(path_);
    if (e.fd != -1) {
      ++e.users;
      std::lock_guard<std::mutex> references(referenceLock());
      ++references_;
      return;
    }
  }
  openFile();
}

// Every reference this handle took is dropped, however many there are.
dvrFile::~dvrFile() {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(referenceLock());
      if (references_ == 0) break;
    }
    closeFile();
  }
}

// This reports the path's shared descriptor, not whether this handle holds a reference.
bool dvrFile::isOpen() const {
  std::lock_guard<std::mutex> lock(tableLock());
  return entryOf(path_).fd != -1;
}

bool dvrFile::openFile() {
  {
    std::lock_guard<std::mutex> lock(tableLock());
    Entry& e = entryOf(path_);
    // O_CREAT makes a missing page file. A descriptor opened by another handle in the meantime is
    // reused.
    if (e.fd == -1) e.fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (e.fd == -1) {
      const int error = errno;
      openError_ = error;
      if (e.loggedError != error) {
        e.loggedError = error;
        dvrLogError(dvrTr("[FILESYSTEM] Could not open file %s: %s!").c_str(), path_.c_str(), std::strerror(error));
      }
      return false;
    }
    e.loggedError = 0;
    openError_ = 0;
    // A successful open resets the shared positions for every handle of the path.
    e.readPosition = 0;
    e.writePosition = 0;
    ++e.users;
  }
  std::lock_guard<std::mutex> lock(referenceLock());
  ++references_;
  return true;
}

// The check compares device and inode of the open descriptor with the file now at the path. It
// answers false when the file was removed or replaced, or when the descriptor is closed.
bool dvrFile::stillAtPath() const {
  int fd;
  {
    std::lock_guard<std::mutex> lock(tableLock());
    fd = entryOf(path_).fd;
  }
  struct stat open {}, named {};
  if (fd == -1 || ::fstat(fd, &open) != 0 || ::stat(path_.c_str(), &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void dvrFile::seek(std::int64_t offset, int origin) {
  std::lock_guard<std::mutex> io(ioLock());
  std::lock_guard<std::mutex> lock(tableLock());
  Entry& e = entryOf(path_);
  // pread and pwrite ignore the descriptor offset that lseek moves; the stored positions are what
  // read and write without an offset use.
  e.readPosition = e.writePosition = offset;
  if (e.fd != -1) ::lseek(e.fd, offset, origin);
}

std::int64_t dvrFile::tell() const {
  std::lock_guard<std::mutex> io(ioLock());
  std::lock_guard<std::mutex> lock(tableLock());
  return entryOf(path_).readPosition;
}

std::size_t dvrFile::read(void* buffer, std::size_t length, std::int64_t offset) {
  std::lock_guard<std::mutex> io(ioLock());
  int fd;
  std::int64_t start;
  {
    std::lock_guard<std::mutex> lock(tableLock());
    Entry& e = entryOf(path_);
    fd = e.fd;
    // A negative offset means the stored position.
    start = offset >= 0 ? offset : e.readPosition;
  }
  if (fd == -1) {
    // Closed meanwhile: reopen for this transfer (the handle's count is unchanged).
    std::lock_guard<std::mutex> lock(tableLock());
    Entry& e = entryOf(path_);
    if (e.fd == -1) e.fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    fd = e.fd;
    if (fd == -1) return 0;
  }
  std::size_t done = 0;
  // Limiting the loop to 1000 calls, EINTR included, keeps repeated interruptions or short reads
  // from spinning forever.
  for (int calls = 0; done < length && calls < 1000; ++calls) {
    const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, length - done,
                              static_cast<off_t>(start + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of file or an error
    done += static_cast<std::size_t>(n);
  }
  std::lock_guard<std::mutex> lock(tableLock());
  Entry& e = entryOf(path_);
  // If start is 100 and 30 bytes came back, both positions become 130.
  e.readPosition = e.writePosition = start + static_cast<std::int64_t>(done);
  return done;
}

std::size_t dvrFile::write(const void* buffer, std::size_t length, std::int64_t offset) {
  std::lock_guard<std::mutex> io(ioLock());
  int fd;
  std::int64_t start;
  {
    std::lock_guard<std::mutex> lock(tableLock());
    Entry& e = entryOf(path_);
    if (e.fd == -1) e.fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    fd = e.fd;
    // Unlike read, write opens a closed descriptor in the same locked step in which it picks the
    // start position.
    start = offset >= 0 ? offset : e.writePosition;
  }
  if (fd == -1) return 0;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd, static_cast<const char*>(buffer) + done, length - done,
                               static_cast<off_t>(start + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk or a failing device: the caller sees the short count
    done += static_cast<std::size_t>(n);
  }
  std::lock_guard<std::mutex> lock(tableLock());
  Entry& e = entryOf(path_);
  e.readPosition = e.writePosition = start + static_cast<std::int64_t>(done);
  return done;
}

void dvrFile::closeFile() {
  {
    std::lock_guard<std::mutex> lock(referenceLock());
    // A handle without references returns here, so extra calls cannot take users away from other
    // handles of the path.
    if (references_ == 0) return;
    --references_;
  }
  // Other handles of the path may still use the descriptor: it is closed
  // when no handle holds a reference any more.
  std::lock_guard<std::mutex> io(ioLock());
  std::lock_guard<std::mutex> lock(tableLock());
  Entry& e = entryOf(path_);
  if (e.users > 0) --e.users;
  if (e.users == 0 && e.fd != -1) {
    ::close(e.fd);
    e.fd = -1;
  }
}

bool dvrFile::syncPath(const std::string& path) {
  // The file is opened on a separate descriptor, so it can be synced without a handle. fdatasync
  // flushes the file's data to the device, and the answer is false when either the open or the
  // sync fails.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return false;
  const bool ok = ::fdatasync(fd) == 0;
  ::close(fd);
  return ok;
}
