/*
 * Gives each engine test a fresh temporary base directory, a log file inside it and the
 * interpreter, core and global settings, all registered in dvrProcess() for the test's length.
 * SetUp builds these and TearDown clears the process pointers before destroying the objects, then
 * closes the log and removes the directory. logLines and linesLoggedBy read the log back without
 * time stamps. dvrLanguageScope switches the interface language and restores it.
 */
#include "tests/support/fixture.h"

#include <unistd.h>
#include <wx/app.h>
#include <wx/translation.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/console.h"
#include "core/engine.h"
#include "core/global_settings.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"

dvrTempDir::dvrTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavel-test-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX in place and answers null on failure; path_ then stays
  // empty, and the destructor removes nothing.
  char* made = mkdtemp(pattern.data());
  path_ = made ? made : "";
}

dvrTempDir::~dvrTempDir() {
  // The error_code overload keeps remove_all from throwing out of a destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void dvrTempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(file(name), std::ios::binary);
  out << content;
}

std::string dvrTempDir::read(const std::string& name) const { return dvrReadFile(file(name)); }

std::string dvrReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void dvrEngineTest::SetUp() {
  dir = std::make_unique<dvrTempDir>();
  dvrSetBaseDirectory(dir->path());
  ASSERT_TRUE(dvrLogOpen(dir->file("tavel.log")));
  console = std::make_unique<dvrConsole>();
  core = std::make_unique<dvrCore>();
  globals = std::make_unique<dvrSettingSet>();
  dvrDeclareGlobalSettings(*globals);
  dvrProcess().console = console.get();
  dvrProcess().core = core.get();
  dvrProcess().globals = globals.get();
  dvrProcess().quitting = false;
}

// The process pointers are cleared before the objects are reset, so dvrProcess() holds no pointer
// to a destroyed object.
void dvrEngineTest::TearDown() {
  dvrProcess().console = nullptr;
  dvrProcess().core = nullptr;
  dvrProcess().globals = nullptr;
  dvrProcess().onQuit = nullptr;
  dvrProcess().onTooltips = nullptr;
  core.reset();
  console.reset();
  globals.reset();
  // The log is closed before the directory that holds it is removed.
  dvrLogClose();
  dir.reset();
}

std::vector<std::string> dvrEngineTest::logLines() const {
  std::vector<std::string> lines;
  std::istringstream in(dir->read("tavel.log"));
  std::string line;
  // "YYYY-MM-DD HH:MM:SS: " is 21 characters.
  while (std::getline(in, line)) lines.push_back(line.size() >= 21 ? line.substr(21) : line);
  return lines;
}

std::vector<std::string> dvrEngineTest::linesLoggedBy(const std::string& line) {
  // Counts the lines before the command and keeps only those after; this relies on the log only
  // growing while the command runs.
  std::size_t before = logLines().size();
  console->execute(line);
  std::vector<std::string> lines = logLines();
  return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
}

dvrLanguageScope::dvrLanguageScope(int id)
    : previous_(dvrCurrentLanguage()), hadTranslations_(wxTranslations::Get() != nullptr) {
  // The toolkit is set up only when no application object exists; toolkit_ then ends with the
  // scope.
  if (!wxAppConsole::GetInstance()) toolkit_.emplace();
  dvrSwitchLanguage(id);
}

dvrLanguageScope::~dvrLanguageScope() {
  dvrSwitchLanguage(previous_);
  // Translations are cleared only when none existed before, so a program that had a catalogue
  // keeps it.
  if (!hadTranslations_) dvrClearTranslations();
}
