#include "app/headless.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/application.h"
#include "app/line_reader.h"
#include "core/console.h"
#include "core/control_fifo.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/run_statistics.h"
#include "core/service_manager.h"
#include "ui/interface.h"

namespace {

// Message boxes become log lines and lines on standard error; progress is
// written to the log in verbose mode only.
class HeadlessUi : public dvrStartupUi {
 public:
  void beginProgress(const std::string& message) override { dvrLogVerbose("%s", message.c_str()); }
  void progress(int, const std::string& message) override {
    if (!message.empty()) dvrLogVerbose("%s", message.c_str());
  }
  void endProgress() override {}
  void errorBox(const std::string& text) override {
    dvrLogError("%s", text.c_str());
    // On a journal stream the log line is there already.
    if (dvrLogIsOpen() && !dvrIsJournalStream(STDERR_FILENO))
      std::fprintf(stderr, "%s: %s\n", dvrPRODUCT, text.c_str());
  }
  void startInterface() override {
    // No windows: the window commands only say that no display is available.
    dvrBindHeadlessWindowCommands();
    dvrLogMessage(dvrTr("%s (%s) started.").c_str(), dvrPRODUCT, dvrVersionText());
  }
  void firstRunWizard() override {}
};

// Whether a person or a program can type into standard input: a terminal, a
// pipe or a socket. A service's /dev/null, a file or a closed descriptor
// cannot, and then the control FIFO takes command lines as well.
bool standardInputTakesCommands() {
  if (isatty(STDIN_FILENO)) return true;
  struct stat st {};
  if (fstat(STDIN_FILENO, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

// Opens the control FIFO of the base directory and says so in the log;
// null when it cannot be used (logged with the reason).
std::unique_ptr<dvrControlFifo> openControlFifo() {
  const std::string path = dvrGetPath(dvrPATH_SETTINGS) + "/" + dvrControlFifo::kName;
  auto fifo = std::make_unique<dvrControlFifo>(path);
  if (fifo->fd() < 0) {
    dvrLogWarning(dvrTr("[CORE] The control FIFO %s cannot be used: %s. No command lines are read.").c_str(),
                  path.c_str(), fifo->problem().c_str());
    return nullptr;
  }
  if (!fifo->replaced().empty())
    dvrLogWarning(dvrTr("[CORE] %s was %s; it is the control FIFO again.").c_str(), path.c_str(),
                  fifo->replaced().c_str());
  dvrLogMessage(dvrTr("Running without display; commands are read from the control FIFO %s "
                      "(echo status > %s; the answers are logged).")
                    .c_str(),
                path.c_str(), path.c_str());
  return fifo;
}

}  // namespace

int dvrRunHeadless() {
  HeadlessUi ui;
  dvrApplication app;
  if (!app.initialise(ui, true)) return 1;

  bool running = true;
  dvrProcess().onQuit = [&running] { running = false; };
  std::unique_ptr<dvrControlFifo> fifo;
  if (standardInputTakesCommands())
    dvrLogMessage("%s", dvrTr("Running without display; commands are read from standard input.").c_str());
  else
    fifo = openControlFifo();

  using clock = std::chrono::steady_clock;
  constexpr auto kTick = std::chrono::milliseconds(20);
  auto nextTick = clock::now() + kTick;
  dvrLineReader input(STDIN_FILENO);
  // Every line gets its answer on standard output: what it logged, then its reply.
  auto execute = [&running](const std::string& line) {
    if (!running) return;
    const std::string answer = dvrProcess().console->answer(line).text();
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fflush(stdout);
  };
  // A line from the control FIFO has nobody to answer: the line (passwords
  // masked) and its reply go to the log, where the writer can read them.
  dvrLineReader control(fifo ? fifo->fd() : -1);
  auto executeControl = [&running](const std::string& line) {
    if (!running || line.find_first_not_of(" \t") == std::string::npos) return;
    dvrLogMessage(dvrTr("[CORE] Control FIFO: %s").c_str(), dvrMaskCommandLine(line).c_str());
    const std::string reply = dvrProcess().console->answer(line).reply;
    std::size_t at = 0;
    while (at < reply.size()) {
      const std::size_t end = reply.find('\n', at);
      const std::string piece = reply.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!piece.empty()) dvrLogMessage("%s", piece.c_str());
      if (end == std::string::npos) break;
      at = end + 1;
    }
  };

  while (running) {
    auto now = clock::now();
    int timeout = 0;
    if (nextTick > now)
      timeout = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count()) + 1;
    pollfd fds[3];
    int n = 0;
    fds[n++] = {dvrSignalWakeDescriptor(), POLLIN, 0};
    const int inputAt = input.open() ? n : -1;
    if (inputAt >= 0) fds[n++] = {input.fd(), POLLIN, 0};
    const int controlAt = fifo && control.open() ? n : -1;
    if (controlAt >= 0) fds[n++] = {control.fd(), POLLIN, 0};
    poll(fds, static_cast<nfds_t>(n), timeout);

    if (dvrTakeQuitSignal()) {
      dvrProcess().console->execute("quit");
      continue;
    }
    constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
    if (inputAt >= 0 && (fds[inputAt].revents & kReadable)) input.readAvailable(execute);
    if (controlAt >= 0 && (fds[controlAt].revents & kReadable)) control.readAvailable(executeControl);
    if (running && clock::now() >= nextTick) {
      dvrCountHeartbeat(clock::now() - nextTick);
      dvrProcess().console->execute("refresh");
      nextTick += kTick;
      if (nextTick < clock::now()) nextTick = clock::now() + kTick;
    }
  }
  dvrLogMessage("%s", dvrTr("Exiting.").c_str());
  fifo.reset();
  dvrProcess().onQuit = nullptr;
  app.shutdown(ui);
  return 0;
}
