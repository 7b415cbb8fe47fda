// The recorder's log: "tavel.log" in the log directory.
//
// Each message becomes one line: "%Y-%m-%d %H:%M:%S", ": ", then "Error: " for
// errors or "Warning: " for warnings (nothing for plain messages), then the
// text. The file is flushed after every line so that nothing is lost when the
// process dies. Verbose messages are written only in verbose mode.
//
// Thread safety: every function may be called from any thread; lines from
// different threads never interleave. Without an open file the lines go to
// standard error (the default log target).
//
// Under the service manager the lines also go to the journal (see
// dvrLogSetJournal), each at its level, so "journalctl -p warning" finds
// the warnings and errors.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

enum class dvrLogLevel { Plain, Warning, Error, Verbose };

// Opens the log file in append mode; false (and the file stays closed) if it cannot be opened.
bool dvrLogOpen(const std::string& path);
void dvrLogClose();
bool dvrLogIsOpen();
void dvrLogSetVerbose(bool on);
bool dvrLogIsVerbose();

// Writes one message. A trailing line break of the text is dropped, since the
// line ends with one anyway.
void dvrLogWrite(dvrLogLevel level, std::string_view text);

void dvrLogMessage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dvrLogWarning(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dvrLogError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void dvrLogVerbose(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The line for a message at the given local time, with its line break.
std::string dvrLogFormatLine(std::time_t when, dvrLogLevel level, std::string_view text);

// Also writes every message to a journal stream: fd is standard error when the
// service manager connected it to the journal (dvrIsJournalStream). -1 turns
// it off. While it is on, the lines that a closed log would write to standard
// error go to the journal only.
void dvrLogSetJournal(int fd);
// A message as the journal stream takes it: without the time stamp (the
// journal keeps its own), each line of the text prefixed with its syslog
// level, "<3>" for errors, "<4>" warnings, "<6>" plain messages, "<7>"
// verbose ones; the first line carries "Error: " or "Warning: " as in the log.
std::string dvrLogJournalText(dvrLogLevel level, std::string_view text);

// Routes the toolkit's own log messages (wxLogError and friends) into this log. Call once on the main thread after the toolkit is initialised.
void dvrLogInstallToolkitTarget();

// Collects the lines this thread logs while it lives (as the log writes
// them, without the time stamp: "Error: ...", "Warning: ...", or the plain
// text), beside writing them as usual: the answer of a console command is
// what it logged. Captures nest: the innermost one collects, and hands its
// lines on to the enclosing one when it ends.
class dvrLogCapture {
 public:
  dvrLogCapture();
  ~dvrLogCapture();
  dvrLogCapture(const dvrLogCapture&) = delete;
  dvrLogCapture& operator=(const dvrLogCapture&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  friend void dvrLogWrite(dvrLogLevel level, std::string_view text);
  std::vector<std::string> lines_;
  dvrLogCapture* outer_;
};
