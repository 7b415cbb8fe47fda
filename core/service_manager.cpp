#include "core/service_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef TAVEL_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

bool dvrServiceManaged() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket && *socket) return true;
  return dvrServiceWatchdogMicroseconds() > 0;
}

bool dvrServiceNotify(std::string_view state) {
#ifdef TAVEL_HAVE_LIBSYSTEMD
  const std::string text(state);
  return sd_notify(0, text.c_str()) > 0;
#else
  (void)state;
  return false;
#endif
}

std::uint64_t dvrServiceWatchdogMicroseconds() {
#ifdef TAVEL_HAVE_LIBSYSTEMD
  // Also checks WATCHDOG_PID: a watchdog meant for another process (the
  // variables inherited by a child) is not this one's.
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0) return usec;
#endif
  return 0;
}

bool dvrServiceStatus(std::string_view text) {
  std::string state = "STATUS=";
  // One notification is lines of KEY=VALUE: a line feed in the text would end it.
  for (char c : text) state += c == '\n' ? ' ' : c;
  state += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(dvrSERVICE_PROGRESS_MICROSECONDS);
  return dvrServiceNotify(state);
}

bool dvrIsJournalStream(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream || !*stream) return false;
  std::uintmax_t device = 0, inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX "%c", &device, &inode, &end) != 2) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  return static_cast<std::uintmax_t>(st.st_dev) == device && static_cast<std::uintmax_t>(st.st_ino) == inode;
}
