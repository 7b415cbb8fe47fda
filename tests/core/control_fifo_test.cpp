/*
 * Checks the control FIFO that a dvrControlFifo object makes at a path. The tests cover its type,
 * owner, mode and close-on-exec flag, and they check that its descriptor reads each writer's text
 * without blocking and without ever reaching end of input. They also cover what happens when the
 * name is already taken, and they check that the name is removed at the end only while it still
 * holds the object's own FIFO. The helpers use lstat, so a symbolic link at the path is seen as
 * the link itself. They open and read with O_NONBLOCK, so a wrong result fails the test instead of
 * hanging it.
 */
#include "core/control_fifo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/fixture.h"

namespace {

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Writes text into the FIFO as "echo text > FIFO" does: open, write, close.
void writeAsAWriter(const std::string& path, const std::string& text) {
  // With O_NONBLOCK, opening a FIFO for writing fails at once when no reader has it open, so this
  // assertion also checks that the recorder's end is open.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// What can be read now, without waiting.
std::string readNow(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  // The loop stops at the first read that is not positive. A 0 would be end of input, so requiring
  // -1 with EAGAIN checks that the descriptor is non-blocking and that a writer's close did not
  // end the stream.
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, EAGAIN);
  return out;
}

int pollNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A timeout of 0 makes poll return at once. The returned events are compared, not just the
  // count, so a POLLHUP would show up as a failure.
  return poll(&p, 1, 0) == 1 ? p.revents : 0;
}

}  // namespace

TEST(ControlFifo, IsMadeForTheOwnerAloneAndReadsEveryWriterWithoutEverEnding) {
  dvrTempDir dir;
  const std::string path = dir.file(dvrControlFifo::kName);
  {
    dvrControlFifo fifo(path);
    ASSERT_GE(fifo.fd(), 0) << fifo.problem();
    EXPECT_TRUE(fifo.replaced().empty());
    const struct stat st = statOf(path);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Only permission bits are compared: 07777 masks off the file type, and 0600 is read and write
    // for the owner alone.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_TRUE(fcntl(fifo.fd(), F_GETFD) & FD_CLOEXEC);

    // Nothing written: nothing to read, and reading does not wait.
    EXPECT_EQ(pollNow(fifo.fd()), 0);
    EXPECT_EQ(readNow(fifo.fd()), "");

    writeAsAWriter(path, "status\n");
    EXPECT_EQ(pollNow(fifo.fd()), POLLIN);
    EXPECT_EQ(readNow(fifo.fd()), "status\n");
    // The writer has gone: no end of input, no hang-up to spin on.
    EXPECT_EQ(pollNow(fifo.fd()), 0);
    writeAsAWriter(path, "SaveSettings settings.tvl\nquit\n");
    EXPECT_EQ(readNow(fifo.fd()), "SaveSettings settings.tvl\nquit\n");
  }
  EXPECT_FALSE(exists(path)) << "the FIFO stays after its reader ended";
  // So a writer now fails at once instead of waiting for a reader.
  EXPECT_LT(open(path.c_str(), O_WRONLY | O_NONBLOCK), 0);
}

TEST(ControlFifo, AFifoLeftBehindIsTakenAgainAndClosedToOthers) {
  dvrTempDir dir;
  const std::string path = dir.file(dvrControlFifo::kName);
  // A FIFO already at the name, widened to 0666, must be reused as it is (same inode) and narrowed
  // back to 0600 instead of being replaced.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  const ino_t inode = statOf(path).st_ino;

  dvrControlFifo fifo(path);
  ASSERT_GE(fifo.fd(), 0) << fifo.problem();
  EXPECT_TRUE(fifo.replaced().empty());
  const struct stat st = statOf(path);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(ControlFifo, WhatElseHasTheNameIsReplacedExceptADirectory) {
  struct Case {
    const char* label;
    const char* replaced;  // null: refused
  };
  const Case cases[] = {
      {"a file", "a file"},
      {"a symbolic link", "a symbolic link"},
      {"a dangling symbolic link", "a symbolic link"},
      {"a directory", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dvrTempDir dir;
    const std::string path = dir.file(dvrControlFifo::kName);
    const std::string label = c.label;
    // Each case gets a fresh directory plus a file outside the name whose content must survive
    // whatever is done to the name.
    dir.write("elsewhere", "keep me\n");
    if (label == "a file") dir.write(dvrControlFifo::kName, "quit\n");
    if (label == "a symbolic link") {
      ASSERT_EQ(symlink(dir.file("elsewhere").c_str(), path.c_str()), 0);
    }
    if (label == "a dangling symbolic link") {
      ASSERT_EQ(symlink(dir.file("nothing").c_str(), path.c_str()), 0);
    }
    if (label == "a directory") {
      ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    }

    dvrControlFifo fifo(path);
    if (!c.replaced) {
      EXPECT_EQ(fifo.fd(), -1);
      EXPECT_EQ(fifo.problem(), "it is a directory");
      EXPECT_TRUE(S_ISDIR(statOf(path).st_mode));
      continue;
    }
    ASSERT_GE(fifo.fd(), 0) << fifo.problem();
    EXPECT_EQ(fifo.replaced(), c.replaced);
    EXPECT_TRUE(S_ISFIFO(statOf(path).st_mode));
    // The old content is not read as commands, and a link's target is untouched.
    EXPECT_EQ(readNow(fifo.fd()), "");
    EXPECT_EQ(dir.read("elsewhere"), "keep me\n");
    EXPECT_FALSE(exists(dir.file("nothing")));
  }
}

TEST(ControlFifo, AnotherUsersFifoIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a FIFO to another user needs root";
  dvrTempDir dir;
  const std::string path = dir.file(dvrControlFifo::kName);
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  // 65534 is only a user id other than root's 0; the expected message quotes both ids.
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);

  {
    dvrControlFifo fifo(path);
    EXPECT_EQ(fifo.fd(), -1);
    EXPECT_EQ(fifo.problem(), "it belongs to user 65534, not to the recorder's user 0");
  }
  // Refused, so not removed either.
  EXPECT_EQ(statOf(path).st_uid, 65534u);
}

TEST(ControlFifo, ANameTakenOverWhileRunningIsNotRemovedAtTheEnd) {
  dvrTempDir dir;
  const std::string path = dir.file(dvrControlFifo::kName);
  {
    dvrControlFifo fifo(path);
    ASSERT_GE(fifo.fd(), 0) << fifo.problem();
    // Unlinking the FIFO and writing a plain file in its place while the object lives checks that
    // the object's end removes only the FIFO it made, not whatever the name now holds.
    ASSERT_EQ(unlink(path.c_str()), 0);
    dir.write(dvrControlFifo::kName, "someone else's\n");
  }
  EXPECT_EQ(dir.read(dvrControlFifo::kName), "someone else's\n");
}
