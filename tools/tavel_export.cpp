// tavel-export: writes the recordings of one or more cameras between two
// times into a standard container without re-encoding them.
//
//   tavel-export [--base DIR] --camera NAME|DEVICE:INPUT [--camera ...]
//                --from TIME --to TIME -o FILE
//
// DIR is the recorder's base directory (default: the working directory),
// holding "settings.tvl" (which names the cameras), "tavel.drv" and the
// drives. TIME is seconds since 1970 or "YYYY-MM-DD HH:MM:SS" in local time;
// the range holds the frames from --from up to, not including, --to. FILE's
// extension chooses the container (.mp4 .mkv .avi .ogg .ogv); each camera
// becomes one stream of it. It reads the index and the page files
// read-only, also while the recorder records, and changes neither.
//
// Exit status: 0 written; 1 refused or failed (the reason on standard
// error, no file left behind); 2 wrong usage. A progress line goes to
// standard error when that is a terminal; the last line on standard output
// tells what was written and what was skipped.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "playback/export.h"
#include "storage/drive_file.h"

namespace {

int usage(const char* why = nullptr) {
  if (why) std::fprintf(stderr, "tavel-export: %s\n", why);
  // Asked for: on standard output; after a mistake: on standard error.
  std::fprintf(why ? stderr : stdout,
               "usage: tavel-export [--base DIR] --camera NAME|DEVICE:INPUT [--camera ...]\n"
               "                    --from TIME --to TIME -o FILE\n"
               "TIME is seconds since 1970 or \"YYYY-MM-DD HH:MM:SS\" (local time); FILE ends in\n"
               ".mp4, .mkv, .avi, .ogg or .ogv. DIR is the recorder's base directory (default: .).\n");
  return 2;
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "tavel-export: %s\n", why.c_str());
  return 1;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether path names a place among the recordings: a file in the capture
// folder of a drive (page files, the index and its journals).
bool amongRecordings(const std::string& path, const std::vector<dvrDrive>& drives) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path parent = fs::absolute(fs::path(path), ec).parent_path();
  const fs::path folder = fs::weakly_canonical(parent, ec);
  std::vector<char> letters = {'D'};
  for (const dvrDrive& d : drives) letters.push_back(d.letter);
  for (char letter : letters) {
    std::error_code e2;
    const fs::path capture = fs::weakly_canonical(fs::path(dvrCaptureDirectory(letter)), e2);
    if (!e2 && !ec && capture == folder) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base = ".";
  std::vector<std::string> cameraNames;
  std::string fromText, toText, output;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--base") {
      if (!value(base)) return usage("--base needs a folder");
    } else if (arg == "--camera") {
      if (!value(v)) return usage("--camera needs a name or DEVICE:INPUT");
      cameraNames.push_back(v);
    } else if (arg == "--from") {
      if (!value(fromText)) return usage("--from needs a time");
    } else if (arg == "--to") {
      if (!value(toText)) return usage("--to needs a time");
    } else if (arg == "-o" || arg == "--output") {
      if (!value(output)) return usage("-o needs a file");
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else {
      return usage(("unknown argument " + arg).c_str());
    }
  }
  if (cameraNames.empty()) return usage("no --camera given");
  if (fromText.empty() || toText.empty()) return usage("--from and --to are needed");
  if (output.empty()) return usage("no output file (-o) given");

  std::int64_t from = 0, to = 0;
  if (!dvrParseExportTime(fromText, from)) return usage(("not a time: " + fromText).c_str());
  if (!dvrParseExportTime(toText, to)) return usage(("not a time: " + toText).c_str());

  dvrSetBaseDirectory(base);
  std::vector<dvrDrive> drives;
  if (dvrReadDriveFile(base + "/tavel.drv", drives) != dvrDriveFileResult::ok)
    return refuse("no usable drive file " + base + "/tavel.drv: this recorder has no recordings");
  if (amongRecordings(output, drives)) return refuse(output + " lies among the recordings; write it elsewhere");

  const std::string settings = readFile(base + "/settings.tvl");
  dvrExportRequest request;
  for (const std::string& name : cameraNames) {
    dvrExportCamera camera;
    std::string error;
    if (!dvrFindExportCamera(settings, name, camera, error)) return refuse(error);
    request.cameras.push_back(camera);
  }
  request.from = static_cast<std::int32_t>(from);
  request.to = static_cast<std::int32_t>(to);
  request.output = output;
  request.indexPath = dvrIndexDatabasePath();

  const bool terminal = isatty(STDERR_FILENO) == 1;
  bool progressShown = false;
  if (terminal) {
    request.progress = [&](std::int64_t done, std::int64_t total) {
      const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
      std::fprintf(stderr, "\rtavel-export: %3d%%  %lld of %lld frames", percent, static_cast<long long>(done),
                   static_cast<long long>(total));
      std::fflush(stderr);
      progressShown = true;
    };
  }
  const dvrExportReport report = dvrExportRecordings(request);
  if (progressShown) std::fprintf(stderr, "\n");
  if (!report.ok) return refuse(report.error);

  std::string perCamera;
  for (std::size_t c = 0; c < request.cameras.size(); ++c)
    perCamera += (c ? ", " : "") + request.cameras[c].name + " " + std::to_string(report.frames[c]);
  const std::time_t originSeconds = static_cast<std::time_t>(report.originMs / 1000);
  std::tm local{};
  localtime_r(&originSeconds, &local);
  char origin[32];
  std::strftime(origin, sizeof origin, "%Y-%m-%d %H:%M:%S", &local);
  // The last line says what was left out and why, or that nothing was.
  std::string outcome;
  if (report.overwritten == 0 && report.undecodable == 0) {
    outcome = "every recorded frame of the range written";
  } else {
    outcome = "left out: " + std::to_string(report.overwritten) +
              " records overwritten since they were indexed, " + std::to_string(report.undecodable) +
              " frames that cannot be decoded (after a record left out, or before the first key frame)";
  }
  if (report.retimed > 0)
    outcome += "; " + std::to_string(report.retimed) +
               " frames whose recorded time did not pass the one before were placed a millisecond after it";
  std::printf("%s: %lld frames (%s); time 0 is %s.%03d; %s\n", output.c_str(), static_cast<long long>(report.written),
              perCamera.c_str(), origin, static_cast<int>(report.originMs % 1000), outcome.c_str());
  return 0;
}
