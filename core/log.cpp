#include "core/log.h"

#include <unistd.h>
#include <wx/log.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "core/console_text.h"
#include "core/text.h"

namespace {

std::mutex g_logMutex;
thread_local dvrLogCapture* t_capture = nullptr;
std::FILE* g_logFile = nullptr;  // guarded by g_logMutex
int g_journalFd = -1;            // guarded by g_logMutex
bool g_verbose = false;

// Forwards the toolkit's messages. The toolkit buffers messages of secondary
// threads until the main thread flushes them; our own threads use dvrLog* directly.
class ToolkitTarget : public wxLog {
 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    dvrLogLevel l = dvrLogLevel::Plain;
    switch (level) {
      case wxLOG_FatalError:
      case wxLOG_Error:
        l = dvrLogLevel::Error;
        break;
      case wxLOG_Warning:
        l = dvrLogLevel::Warning;
        break;
      case wxLOG_Info:
      case wxLOG_Debug:
      case wxLOG_Trace:
        l = dvrLogLevel::Verbose;
        break;
      default:
        break;
    }
    dvrLogWrite(l, msg.utf8_string());
  }
};

}  // namespace

bool dvrLogOpen(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "a");
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile) std::fclose(g_logFile);
  g_logFile = f;
  return f != nullptr;
}

void dvrLogClose() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  if (g_logFile) std::fclose(g_logFile);
  g_logFile = nullptr;
}

bool dvrLogIsOpen() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_logFile != nullptr;
}

void dvrLogSetVerbose(bool on) { g_verbose = on; }
bool dvrLogIsVerbose() { return g_verbose; }

std::string dvrLogFormatLine(std::time_t when, dvrLogLevel level, std::string_view text) {
  char stamp[32];
  std::tm tm{};
  localtime_r(&when, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string line(stamp);
  line += ": ";
  if (level == dvrLogLevel::Error) line += "Error: ";
  if (level == dvrLogLevel::Warning) line += "Warning: ";
  line += text;
  line += '\n';
  return line;
}

void dvrLogSetJournal(int fd) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_journalFd = fd;
}

std::string dvrLogJournalText(dvrLogLevel level, std::string_view text) {
  const char* prefix = "<6>";
  if (level == dvrLogLevel::Error) prefix = "<3>";
  if (level == dvrLogLevel::Warning) prefix = "<4>";
  if (level == dvrLogLevel::Verbose) prefix = "<7>";
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::string out = prefix;
  if (level == dvrLogLevel::Error) out += "Error: ";
  if (level == dvrLogLevel::Warning) out += "Warning: ";
  // A line without its own prefix would be filed at the stream's default level.
  for (char c : text) {
    out += c;
    if (c == '\n') out += prefix;
  }
  out += '\n';
  return out;
}

dvrLogCapture::dvrLogCapture() : outer_(t_capture) { t_capture = this; }

dvrLogCapture::~dvrLogCapture() {
  t_capture = outer_;
  // An enclosing capture (a "run" typed at the console) sees them too.
  if (outer_) outer_->lines_.insert(outer_->lines_.end(), lines_.begin(), lines_.end());
}

void dvrLogWrite(dvrLogLevel level, std::string_view text) {
  if (level == dvrLogLevel::Verbose && !g_verbose) return;
  std::string line = dvrLogFormatLine(std::time(nullptr), level, text);
  if (t_capture) {
    // The line as written, from after the time stamp's ": " to before its line break.
    const std::size_t from = line.find(": ") + 2;
    t_capture->lines_.push_back(line.substr(from, line.size() - 1 - from));
  }
  dvrConsoleTextAppend(line);
  std::lock_guard<std::mutex> lock(g_logMutex);
  std::FILE* out = g_logFile ? g_logFile : stderr;
  if (out == stderr && g_journalFd == STDERR_FILENO) out = nullptr;
  if (out) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
  if (g_journalFd >= 0) {
    // One write per message, so that a line never mixes with another
    // writer's on the stream.
    const std::string journal = dvrLogJournalText(level, text);
    std::size_t done = 0;
    while (done < journal.size()) {
      const ssize_t n = ::write(g_journalFd, journal.data() + done, journal.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
}

#define DVR_LOG_FN(name, level)        \
  void name(const char* fmt, ...) {    \
    va_list ap;                        \
    va_start(ap, fmt);                 \
    std::string text = dvrVFormat(fmt, ap); \
    va_end(ap);                        \
    dvrLogWrite(level, text);          \
  }

DVR_LOG_FN(dvrLogMessage, dvrLogLevel::Plain)
DVR_LOG_FN(dvrLogWarning, dvrLogLevel::Warning)
DVR_LOG_FN(dvrLogError, dvrLogLevel::Error)
DVR_LOG_FN(dvrLogVerbose, dvrLogLevel::Verbose)

void dvrLogInstallToolkitTarget() {
  // The toolkit deletes the active target at its clean-up, so it is heap-allocated.
  delete wxLog::SetActiveTarget(new ToolkitTarget);
  wxLog::SetTimestamp("%Y-%m-%d %H:%M:%S");
  wxLog::SetVerbose(g_verbose);
}
