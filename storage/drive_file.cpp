#include "storage/drive_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/language.h"
#include "core/log.h"
#include "core/text.h"

dvrDriveFileResult dvrReadDriveFile(const std::string& path, std::vector<dvrDrive>& drives, std::string* problem) {
  drives.clear();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), std::fclose);
  if (!file) return dvrDriveFileResult::missing;
  const auto corrupted = [&](const std::string& why) {
    if (problem) *problem = why;
    return dvrDriveFileResult::corrupted;
  };
  const auto shown = [](const char* text) {
    std::string out(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  };
  // Lines are read 62 characters at a time. A read at the end of the file
  // leaves the previous line in the buffer: a file that ends right after a
  // count line's newline, without "#", takes that line's first character as
  // a drive letter without a count and is reported as corrupted.
  char line[63] = "";
  bool warnedTooMany = false;
  int number = 0;
  while (!std::feof(file.get())) {
    if (!std::fgets(line, sizeof line, file.get()) && !std::feof(file.get())) break;
    ++number;
    if (line[0] == '#') break;
    const char letter = line[0];
    if (std::feof(file.get()))
      return corrupted(dvrFormat(dvrTr("line %d: the file ends without its last line \"#\".").c_str(), number));
    if (!std::isalpha(static_cast<unsigned char>(letter)))
      return corrupted(dvrFormat(dvrTr("line %d: \"%s\" is not a drive letter (A to Z).").c_str(), number,
                                 shown(line).c_str()));
    if (!std::fgets(line, sizeof line, file.get())) line[0] = '\0';
    ++number;
    const int count = std::atoi(line);
    if (count == 0) {
      dvrLogMessage(dvrTr("Invalid page file count for drive %c!").c_str(), letter);
      dvrLogWarning(dvrTr("%s line %d: \"%s\" is not a number of page files; drive %c gets none.").c_str(),
                    path.c_str(), number, shown(line).c_str(), letter);
    }
    if (static_cast<int>(drives.size()) >= dvrMAX_DRIVES) {
      if (!warnedTooMany)
        dvrLogWarning(dvrTr("Only the first %d drives of the drive file are used.").c_str(), dvrMAX_DRIVES);
      warnedTooMany = true;
      continue;
    }
    drives.push_back({letter, count < 0 ? 0 : count});
  }
  return dvrDriveFileResult::ok;
}
