// The control folder of the simulated network-camera library,
// "<root>/netsdk/": small text files that tests and people write to steer
// the simulated cameras, read again whenever they matter, and the connection
// log the library writes there.
//
// Threads: any thread. The root is kept under a lock of its own; the log is
// appended whole lines under another, so lines of two threads never mix.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace netsdksim {

// The folder of the files: "<root>/netsdk" of the root last set.
std::string controlFolder();
// Sets the root; null or empty means the default, "sim" relative to the
// working directory.
void setControlRoot(const char* root);

// The lines of a control file with blanks trimmed at both ends, empty lines
// and lines starting with '#' left out; nullopt when the file cannot be read.
std::optional<std::vector<std::string>> readLines(const std::string& path);
// Whether the file lists `name` on a line of its own (as readLines gives them).
bool listed(const std::string& path, const std::string& name);
// The integer at the start of the file (after blanks), clamped to
// [low, high]; `fallback` when the file is missing or starts otherwise.
int readInt(const std::string& path, int fallback, int low, int high);

struct Size {
  unsigned width = 0;
  unsigned height = 0;
};
// The size in the file as "<width>x<height>" (blanks around allowed), the
// width rounded down to even and both clamped to [16, 4096]; `fallback` when
// the file is missing or says something else.
Size readSize(const std::string& path, Size fallback);

// Adds the line (a line feed is appended) to the file, making the folder
// when missing. Best effort: answers whether it worked.
bool appendLine(const std::string& path, const std::string& line);

}  // namespace netsdksim
