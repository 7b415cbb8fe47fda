// Tavel DVR: a digital video recorder for video surveillance.
//
//   tavel             the windowed recorder (headless when there is no display)
//   tavel --headless  no windows; command lines are read from standard input
//   tavel --verbose   also write verbose messages to the log
//   tavel --base DIR  run in DIR (the base directory) instead of the working directory
//   tavel --help      what these are
#include <unistd.h>
#include <wx/init.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/gui.h"
#include "app/headless.h"
#include "core/log.h"
#include "core/run_statistics.h"
#include "core/service_manager.h"

namespace {

constexpr const char* kUsage =
    "usage: tavel [--headless] [--verbose] [--base DIR]\n"
    "  --headless  no windows (also when there is no display): command lines are read\n"
    "              from standard input and answered on standard output; \"help\" lists them\n"
    "  --verbose   verbose messages in the log too\n"
    "  --base DIR  the base directory (settings.tvl, tavel.drv, tavel.log, drives/):\n"
    "              DIR instead of the working directory\n"
    "One recorder runs per base directory. See README.md for a first configuration.\n";

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      dvrLogSetVerbose(true);
    } else if (std::strcmp(argv[i], "--base") == 0) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "tavel: --base needs a directory\n%s", kUsage);
        return 2;
      }
      // The base directory is the working directory at start-up.
      const char* dir = argv[++i];
      char absolute[PATH_MAX];
      if (!::realpath(dir, absolute) || ::chdir(absolute) != 0) {
        std::fprintf(stderr, "tavel: cannot use %s as the base directory: %s\n", dir, std::strerror(errno));
        return 2;
      }
      // The external watchdog restarts the recorder with its command line in
      // the base directory: a relative DIR would not be found again from
      // there, so the recorder starts over with the absolute one.
      if (dir[0] != '/') {
        argv[i] = absolute;
        ::execv("/proc/self/exe", argv);
        std::fprintf(stderr, "tavel: cannot start again with --base %s: %s\n", absolute, std::strerror(errno));
        return 2;
      }
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (argv[i][0] == '-') {
      // The toolkit's own options (--display, ...) are left to it.
      if (std::strncmp(argv[i], "--display", 9) == 0) continue;
      std::fprintf(stderr, "tavel: unknown option %s\n%s", argv[i], kUsage);
      return 2;
    }
  }
  // Run by the service manager with standard error on the journal: the log
  // lines go there too, each at its level.
  if (dvrIsJournalStream(STDERR_FILENO)) dvrLogSetJournal(STDERR_FILENO);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!headless && (!display || !*display) && (!wayland || !*wayland)) headless = true;

  int status = 1;
  if (!headless) {
    status = dvrRunWindowed(argc, argv);
  } else {
    // The toolkit's non-window parts (strings, translations, images) without a display.
    wxInitializer toolkit(argc, argv);
    if (toolkit.IsOk()) status = dvrRunHeadless();
  }
  dvrWriteRunStatistics();
  return status;
}
