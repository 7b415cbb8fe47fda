// tavel-index: checks the recording index of a recorder's base directory
// against its page files, or rebuilds the index from the page files alone.
//
//   tavel-index check   [DIR]                 exit 0: every row consistent
//   tavel-index rebuild [DIR] [--output FILE]
//
// DIR is the recorder's base directory (default: the working directory),
// holding "tavel.drv" and the drives under "drives/". check reads the page
// files read-only and changes nothing. rebuild writes FILE only (default:
// the index itself, replaced with its journals only once the new one is
// complete). check, and rebuild with --output, may run while the recorder
// records; rebuild over the live index refuses while a recorder runs in DIR
// (it takes the recorder's lock of the base directory).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/base_lock.h"
#include "core/paths.h"
#include "core/text.h"
#include "playback/export.h"
#include "storage/drive_file.h"
#include "storage/index_check.h"
#include "storage/index_db.h"

namespace {

constexpr const char* kUsage =
    "usage: tavel-index check [DIR]\n"
    "       tavel-index rebuild [DIR] [--output FILE]\n"
    "DIR is the recorder's base directory (default: the working directory), with its\n"
    "tavel.drv and drives/. check compares every row of the recording index with its\n"
    "record in the page files and changes nothing (exit 0: all consistent, 1: not).\n"
    "rebuild makes the index again from the page files alone: into FILE, or over the\n"
    "index itself once no recorder runs in DIR.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command != "check" && command != "rebuild") return usage();
  std::string base = ".";
  std::string output;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) output = argv[++i];
    else if (argv[i][0] != '-') base = argv[i];
    else return usage();
  }
  dvrSetBaseDirectory(base);
  std::vector<dvrDrive> drives;
  std::string problem;
  switch (dvrReadDriveFile(base + "/tavel.drv", drives, &problem)) {
    case dvrDriveFileResult::ok: break;
    case dvrDriveFileResult::missing:
      std::fprintf(stderr, "tavel-index: %s/tavel.drv is missing: is %s a recorder's base directory?\n",
                   base.c_str(), base.c_str());
      return 2;
    case dvrDriveFileResult::corrupted:
      std::fprintf(stderr, "tavel-index: %s/tavel.drv %s\n", base.c_str(), problem.c_str());
      return 2;
  }
  if (command == "check") {
    if (!dvrFileSize(dvrIndexDatabasePath())) {
      std::fprintf(stderr, "tavel-index: no index at %s\n", dvrIndexDatabasePath().c_str());
      return 2;
    }
    dvrDB_sqlite db(dvrIndexDatabasePath());
    // Cameras by the names the settings give them.
    const std::string settings = readFile(base + "/settings.tvl");
    const auto cameraName = [&settings](int device, int input) {
      dvrExportCamera camera;
      std::string error;
      return dvrFindExportCamera(settings, dvrFormat("%d:%d", device, input), camera, error) ? camera.name
                                                                                             : std::string();
    };
    const dvrIndexCheckReport report = dvrCheckIndex(db, dvrPAGE_FILE_SIZE, cameraName);
    for (const std::string& line : report.problems) std::printf("%s\n", line.c_str());
    if (report.problemCount > static_cast<std::int64_t>(report.problems.size()))
      std::printf("... and %lld more\n", static_cast<long long>(report.problemCount) -
                                             static_cast<long long>(report.problems.size()));
    std::printf("%lld rows, %lld consistent, %lld inconsistent\n", static_cast<long long>(report.rows),
                static_cast<long long>(report.consistent), static_cast<long long>(report.problemCount));
    if (report.problemCount > 0)
      std::printf("What to do: playback and export skip these frames. To make the index agree with the page\n"
                  "files again, stop the recorder and run: tavel-index rebuild %s\n"
                  "(a missing page file was deleted, or its drive is not mounted: mount it first).\n",
                  base.c_str());
    return report.problemCount == 0 ? 0 : 1;
  }
  if (command == "rebuild") {
    // Rebuilt over the live index only while no recorder runs there.
    std::unique_ptr<dvrBaseDirectoryLock> lock;
    if (output.empty()) {
      output = dvrIndexDatabasePath();
      lock = std::make_unique<dvrBaseDirectoryLock>(base);
      if (lock->busy()) {
        std::fprintf(stderr, "tavel-index: a recorder (process %d) is running in %s; stop it first.\n",
                     lock->holder(), base.c_str());
        return 1;
      }
    }
    std::string error;
    const std::int64_t rows = dvrRebuildIndex(drives, output, dvrPAGE_FILE_SIZE, &error);
    if (rows < 0) {
      std::fprintf(stderr, "tavel-index: %s not rebuilt: %s\n", output.c_str(), error.c_str());
      return 1;
    }
    std::printf("%lld rows written to %s\n", static_cast<long long>(rows), output.c_str());
    return 0;
  }
  return usage();
}
