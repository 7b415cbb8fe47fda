// The recorder as a service of the system's service manager (systemd).
//
// A service of type "notify" learns from its environment where the manager
// listens (NOTIFY_SOCKET), how often the manager's watchdog wants a sign of
// life (WATCHDOG_USEC, for the process WATCHDOG_PID) and whether standard
// error is a journal stream (JOURNAL_STREAM, the device and inode of that
// stream). Without a manager every notification is a no-op, so the same
// binary runs unchanged by hand, from a script or under the external
// watchdog program.
//
// The recorder tells the manager:
//   READY=1      once the start-up has reached "Ready.";
//   WATCHDOG=1   at every refresh of the poll file by the software watchdog
//                (so the manager restarts a recorder whose modules hang, as
//                the external watchdog program would);
//   STATUS=...   the start-up's and the shutdown's progress, each message
//                also extending the manager's start or stop time-out;
//   STOPPING=1   when the shutdown begins.
//
// Threads: every function may be called from any thread; the environment is
// read at each call.
#pragma once

#include <cstdint>
#include <string_view>

// Whether the service manager supervises this process: it waits for its
// notifications (NOTIFY_SOCKET is set) or its watchdog watches this very
// process. Then the manager restarts the recorder and the external watchdog
// program is not started. A variable inherited from a terminal's session
// (INVOCATION_ID) does not count: a recorder started by hand keeps its
// watchdog program.
bool dvrServiceManaged();

// Sends one notification (lines "KEY=VALUE" separated by line feeds); false
// when no manager listens or the message could not be sent.
bool dvrServiceNotify(std::string_view state);

// The interval in which the manager's watchdog wants WATCHDOG=1 from this
// process, in microseconds; 0 when it does not watch this process.
std::uint64_t dvrServiceWatchdogMicroseconds();

// "STATUS=text" with the time-out extension below: the manager waits that
// much longer for the next message before it gives up on a slow start-up
// (indexing page files after a crash) or shutdown.
inline constexpr std::uint64_t dvrSERVICE_PROGRESS_MICROSECONDS = 180ull * 1000 * 1000;
bool dvrServiceStatus(std::string_view text);

// Whether the descriptor is the journal stream that JOURNAL_STREAM names
// ("DEVICE:INODE"); false when the variable is unset or names another file.
bool dvrIsJournalStream(int fd);
