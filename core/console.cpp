#include "core/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

#include "core/engine.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/users.h"
#include "core/watchdog.h"

namespace {

// Serialises multi-line texts (settings dumps from remote recorders).
std::mutex g_textLock;

// The reply of the line being answered on this thread (answer()), or null.
thread_local std::string* t_reply = nullptr;

// The sources of the status report.
std::mutex g_statusLock;
std::vector<std::pair<int, dvrStatusSource>> g_statusSources;  // guarded by g_statusLock
int g_nextStatusToken = 1;                                       // guarded by g_statusLock

// Whether a typed value is a whole number as a person means it: an optional
// sign and digits, nothing else (the stored value takes what dvrParseInt reads).
bool wholeNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return text.size() < 11;  // more digits than an int takes are cut
}

// After a "set": logs a warning when what the object stored is not what was
// typed (not a number, outside the setting's range, changed by the object),
// and replies with what is stored. `what` names the object ("camera Cam1").
void checkStored(const std::string& what, const dvrSettingSet& set, std::string_view key, std::string_view type,
                 std::string_view value) {
  const int index = set.find(key);
  if (index < 0) {
    dvrLogWarning(dvrTr("set: %s has no setting %s.").c_str(), what.c_str(), std::string(key).c_str());
    return;
  }
  const dvrSetting& d = set.at(index);
  const std::string k(key), v(value);
  const bool numeric = dvrEqualNoCase(type, "int") || (dvrEqualNoCase(type, "string") && (d.flags & dvrFlag::INT));
  if (numeric) {
    const int stored = set.getIntAt(index);
    const bool ranged = (d.type == dvrType::SLIDER || d.type == dvrType::SPIN) && d.minimum < d.maximum;
    if (!wholeNumber(value)) {
      dvrLogWarning(dvrTr("set: %s %s: \"%s\" is not a whole number; %d stored.").c_str(), what.c_str(), k.c_str(),
                    v.c_str(), stored);
      return;
    }
    const int typed = dvrParseInt(value);
    if (stored != typed || (ranged && (typed < d.minimum || typed > d.maximum))) {
      if (ranged)
        dvrLogWarning(dvrTr("set: %s %s: %d is outside %d to %d; %d stored.").c_str(), what.c_str(), k.c_str(), typed,
                      d.minimum, d.maximum, stored);
      else
        dvrLogWarning(dvrTr("set: %s %s: %d was not taken; %d stored.").c_str(), what.c_str(), k.c_str(), typed,
                      stored);
      return;
    }
  }
  if ((d.flags & dvrFlag::PASSWORD) || dvrEqualNoCase(key, "pass") || dvrEqualNoCase(key, "password"))
    dvrConsoleReply(dvrFormat(dvrTr("%s %s set.").c_str(), what.c_str(), k.c_str()));
  else
    dvrConsoleReply(dvrFormat("%s %s = %s", what.c_str(), k.c_str(), set.getTextAt(index)));
}

int runCommand(const dvrCommand& c, int) {
  dvrConsole* console = dvrProcess().console;
  if (!console) return 0;
  return dvrRunFile(*console, std::string(c.param(1))) ? 1 : 0;
}

// The global handler of Set: store, then the side effects of a few keys.
int setGlobal(const dvrCommand& c, bool check) {
  dvrSettingSet* g = dvrProcess().globals;
  if (!g) return 0;
  std::string_view key = c.param(3);
  std::string_view type = c.param(4);
  std::string_view value = c.param(5);
  if (dvrEqualNoCase(type, "int")) {
    int v = dvrParseInt(value);
    g->setInt(key, v);
    g->setText(key, dvrFormat("%d", v));
    // The automatic-reboot entry of the software watchdog follows both keys.
    if (key.size() == 4 && dvrEqualNoCase(key.substr(0, 3), "com") && key[3] >= '1' && key[3] <= '4') {
      if (dvrProcess().onComSetting) dvrProcess().onComSetting(key[3] - '0', v);
    } else if (dvrEqualNoCase(key, "autoreboot"))
      dvrArmAutomaticReboot(v == 1, g->getInt("autorebootdelay"));
    else if (dvrEqualNoCase(key, "autorebootdelay") && g->getInt("autoreboot") != 0)
      dvrArmAutomaticReboot(true, v);
  } else if (dvrEqualNoCase(type, "string")) {
    g->setText(key, value);
  } else if (dvrEqualNoCase(type, "float")) {
    double x = dvrParseDouble(value);
    g->setFloat(key, static_cast<float>(x));
    g->setText(key, dvrFormat("%.4f", x));
  }
  if (check) checkStored("global", *g, key, type, value);
  return 1;
}

// check: a Set line (not Get), whose stored value is checked and answered.
int setCommand(const dvrCommand& c, int flag, bool check) {
  std::string_view target = c.param(1);
  std::string_view object = c.param(2);
  dvrCore* core = dvrProcess().core;
  const std::string name(object);
  if (dvrEqualNoCase(target, "global")) return setGlobal(c, check);
  if (dvrEqualNoCase(target, "board") || dvrEqualNoCase(target, "camera")) {
    dvrCaptureSide* capture = core ? core->captureSide() : nullptr;
    if (!capture) return 0;
    const bool board = dvrEqualNoCase(target, "board");
    dvrObject* o = board ? capture->findBoard(object) : capture->findCamera(object);
    if (!o) {
      dvrLogWarning((board ? dvrTr("set: no board is named %s.") : dvrTr("set: no camera is named %s.")).c_str(),
                    name.c_str());
      return 0;
    }
    const int result = o->applySetting(c, flag);
    // The object may be gone after its own setting (a deletion button).
    if (check && (board ? capture->findBoard(object) : capture->findCamera(object)) == o)
      checkStored(std::string(board ? "board " : "camera ") + o->name(), o->settings(), c.param(3), c.param(4),
                  c.param(5));
    return result;
  }
  if (dvrEqualNoCase(target, "user")) {
    dvrUserSide* users = core ? core->userSide() : nullptr;
    if (!users) return 1;
    if (!users->hasUser(object)) {
      dvrLogWarning(dvrTr("set: no user is named %s.").c_str(), name.c_str());
      return 0;
    }
    users->applyUserSetting(object, c);
    if (dvrSettingSet* set = users->userSettings(object); set && check)
      checkStored("user " + name, *set, c.param(3), c.param(4), c.param(5));
    return 1;
  }
  if (!dvrEqualNoCase(target, "vcamera") && !dvrEqualNoCase(target, "locale")) {
    dvrLogWarning(dvrTr("set: unknown target %s (global, board, camera or user).").c_str(),
                  std::string(target).c_str());
    return 0;
  }
  return 1;  // "vcamera" and "locale": no effect
}

int refreshCommand(const dvrCommand&, int) {
  if (dvrCore* core = dvrProcess().core) core->refresh();
  if (dvrConsole* console = dvrProcess().console) console->drainQueue();
  return 1;
}

int quitCommand(const dvrCommand&, int) {
  dvrConsoleReply(dvrTr("Quitting."));
  dvrProcess().quitting = true;
  if (dvrProcess().onQuit) dvrProcess().onQuit();
  return 1;
}

}  // namespace

dvrConsole::dvrConsole() {
  auto core = [](auto fn) {
    return [fn](const dvrCommand& c, int) -> int {
      dvrCore* core = dvrProcess().core;
      return core ? fn(*core, c) : 0;
    };
  };
  table_ = {
      {"Run", 1, runCommand, "FILE"},
      {"OpenWindow", 1, {}, "main|live|viewer [BOARD]|setup|gallery|console|camera NAME"},
      {"CloseWindow", 1, {}, "WINDOW|camera NAME"},
      {"ReOpenWindow", 1, {}, "WINDOW"},
      {"EnlargeWindow", 2, {}, "CAMERA SECONDS"},
      {"DeEnlargeWindow", 1, {}, "CAMERA"},
      {"Language", 1,
       [](const dvrCommand& c, int) {
         dvrSwitchLanguage(dvrParseInt(c.param(1)));
         return 1;
       },
       "ID"},
      {"Help", 0, {}, "[COMMAND]"},
      {"Beep", 0, {}, ""},
      {"Quit", 0, quitCommand, "(does not save the settings: SaveSettings first)"},
      {"AddCard", 2, {}, "KIND NAME (kinds: brisa, Network, usbdio, httpserver, server, client)"},
      {"DelCard", 1,
       core([](dvrCore& k, const dvrCommand& c) {
         if (k.deleteBoard(c.param(1))) return 1;
         dvrLogWarning(dvrTr("delcard: no board is named %s.").c_str(), std::string(c.param(1)).c_str());
         return 0;
       }),
       "NAME"},
      {"DelCards", 0,
       core([](dvrCore& k, const dvrCommand&) {
         if (k.deleteAllBoards())
           dvrLogMessage("%s", dvrTr("All boards deleted.\n").c_str());
         else
           dvrLogMessage("%s", dvrTr("Board delete failed!\n").c_str());
         return 1;
       }),
       ""},
      {"AddCamera", 3, {}, "BOARD INPUT NAME"},
      {"DelCamera", 1, {}, "NAME"},
      {"DelCameras", 0, {}, ""},
      {"AddUser", 2, {}, "LOGIN PASSWORD (the first user is an administrator)"},
      {"DelUser", 1, {}, "LOGIN"},
      {"DelUsers", 0, {}, ""},
      {"Dome", 2, {}, "CAMERA left|right|up|down|zoomin|zoomout|stop|preset set|goto N ..."},
      {"Start", 0, core([](dvrCore& k, const dvrCommand&) { return k.start() ? 1 : 0; }), ""},
      {"Stop", 0, core([](dvrCore& k, const dvrCommand&) { return k.stop() ? 1 : 0; }), ""},
      {"SaveSettings", 1,
       [](const dvrCommand& c, int) {
         const std::string file(c.param(1));
         if (!dvrSaveSettings(file)) return 0;
         dvrConsoleReply(dvrFormat(dvrTr("Settings saved to %s.").c_str(), file.c_str()));
         return 1;
       },
       "FILE (settings.tvl is read at start)"},
      // Only Get hands the caller's flag on to the objects.
      {"Set", 5, [](const dvrCommand& c, int) { return setCommand(c, 0, true); },
       "global|board|camera|user NAME KEY int|string|float VALUE"},
      {"Get", 3, [](const dvrCommand& c, int flag) { return setCommand(c, flag, false); },
       "global|board|camera|user NAME KEY ..."},
      {"Refresh", 0, refreshCommand, ""},
      {"Logout", 0, {}, ""},
      {"AddRule", 1, {}, "NAME"},
      {"AddRuleNode", 1, {}, "RULE TYPE JOIN NOT FLAG TEXT"},
      {"Status", 0,
       [](const dvrCommand&, int) {
         dvrConsoleReply(dvrStatusText());
         return 1;
       },
       "(boards, cameras, drives and servers as they run now)"},
  };
  // Help lists the commands; "help WORD" the parameters of one.
  Entry& help = *std::find_if(table_.begin(), table_.end(),
                              [](const Entry& e) { return e.word == std::string_view("Help"); });
  help.handler = [this](const dvrCommand& c, int flag) {
    const std::string_view asked = c.param(1);
    std::string list;
    for (const Entry& e : table_) {
      if (!asked.empty() && !dvrEqualNoCase(asked, e.word)) continue;
      list += e.word;
      if (e.usage[0]) list += std::string(" ") + e.usage;
      list += "\n";
    }
    if (list.empty()) {
      if (helpPages_) return helpPages_(c, flag);
      dvrLogWarning(dvrTr("help: there is no command %s (help lists the commands).").c_str(),
                    std::string(asked).c_str());
      return 0;
    }
    list.pop_back();
    dvrConsoleReply(list);
    return 1;
  };
  dvrBindUserCommands(*this);
}

bool dvrConsole::bind(std::string_view word, Handler handler) {
  for (Entry& e : table_) {
    if (dvrEqualNoCase(e.word, word)) {
      e.handler = std::move(handler);
      return true;
    }
  }
  return false;
}

int dvrConsole::execute(std::string_view line, int flag) {
  dvrCommand command;
  command.parse(line);
  return dispatch(command, flag);
}

dvrConsole::Answer dvrConsole::answer(std::string_view line) {
  Answer out;
  std::string* outer = t_reply;
  t_reply = &out.reply;
  int result = 1;
  {
    dvrLogCapture capture;
    dvrCommand command;
    command.parse(line);
    result = dispatch(command, 0);
    out.logged = capture.lines();
  }
  t_reply = outer;
  if (out.logged.empty() && out.reply.empty()) out.reply = result > 0 ? "ok" : dvrTr("failed.");
  return out;
}

std::string dvrConsole::Answer::text() const {
  std::string out;
  for (const std::string& line : logged) out += line + "\n";
  if (!reply.empty()) out += reply + "\n";
  return out;
}

int dvrConsole::dispatch(const dvrCommand& command, int flag) {
  if (command.word.empty()) return 1;
  for (const Entry& e : table_) {
    if (!dvrEqualNoCase(e.word, command.word.view())) continue;
    if (command.count < e.minParams) {
      dvrLogMessage(dvrTr("%s: not enough parameters.\n").c_str(), command.word.c_str());
      return -2;
    }
    return e.handler ? e.handler(command, flag) : 1;
  }
  dvrLogMessage(dvrTr("unknown command: %s (help lists the commands)").c_str(), command.word.c_str());
  return -1;
}

void dvrConsole::executeText(std::string_view text) {
  std::lock_guard<std::mutex> lock(g_textLock);
  if (!text.empty()) text.remove_suffix(1);
  while (!text.empty()) {
    std::size_t cut = text.find('\n');
    std::string_view piece = text.substr(0, cut);
    if (!piece.empty()) execute(piece, 0);
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
}

void dvrConsole::enqueue(std::string_view line) {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (size_ == ring_.size()) {
    // Grow: unroll the ring into a larger one with the front at 0.
    std::vector<dvrCommand> larger(ring_.empty() ? 16 : ring_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) larger[i] = ring_[(head_ + i) % ring_.size()];
    ring_.swap(larger);
    head_ = 0;
  }
  ring_[(head_ + size_) % ring_.size()].parse(line);
  ++size_;
}

void dvrConsole::drainQueue() {
  std::size_t n;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    n = size_;
  }
  dvrCommand command;
  for (std::size_t i = 0; i < n; ++i) {
    {
      std::lock_guard<std::mutex> lock(queueLock_);
      if (size_ == 0) return;
      command = ring_[head_];
      head_ = (head_ + 1) % ring_.size();
      --size_;
    }
    dispatch(command, 0);
  }
}

std::size_t dvrConsole::queued() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return size_;
}

namespace {

// How many command files of one chain may be open at once (a settings file
// that runs itself stops here instead of running out of file descriptors).
constexpr int kMaxRunDepth = 8;

// The depth of the "run" chain on this thread. Run belongs to the main thread
// (start-up, console window, rule actions); a text applied on another thread
// keeps its own count. Back to 0 when the outermost file is done.
thread_local int t_runDepth = 0;

// A line of a command file keeps at most this many characters, its line feed
// included; the rest of a longer line is read and dropped.
constexpr std::size_t kRunLineLimit = 1022;

// Opens the first candidate that is a regular file. Candidates are opened
// without blocking, so a fifo with no writer does not stop the caller, and
// then examined; a directory, device or fifo is passed over and its path kept
// in *refused (the first one) for the caller's message. Null when none fits.
std::FILE* openRegularFile(const std::string* candidates, std::size_t n, std::string* refused, std::size_t* opened) {
  for (std::size_t i = 0; i < n; ++i) {
    int fd = open(candidates[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      if (std::FILE* f = fdopen(fd, "r")) {
        *opened = i;
        return f;
      }
    } else if (refused->empty()) {
      *refused = candidates[i];
    }
    close(fd);
  }
  return nullptr;
}

// Reads the next line into *line: at most kRunLineLimit characters, line feed
// included, are kept, and the line ends at a NUL character as a C text would.
// False at the end of the file.
bool readRunLine(std::FILE* f, std::string* line) {
  line->clear();
  bool any = false;
  for (int c; (c = getc(f)) != EOF;) {
    any = true;
    if (line->size() < kRunLineLimit) line->push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  std::size_t nul = line->find('\0');
  if (nul != std::string::npos) line->resize(nul);
  return any;
}

}  // namespace

bool dvrRunFile(dvrConsole& console, const std::string& name) {
  if (t_runDepth >= kMaxRunDepth) {
    dvrLogError(
        dvrTr("[CORE] Command file %s not run: command files nest at most %d deep.\n").c_str(),
        name.c_str(), kMaxRunDepth);
    return false;
  }
  const std::string dir = dvrGetPath(dvrPATH_SETTINGS);
  const std::string candidates[] = {name, name + ".tvl", dir + "/" + name,
                                   dir + "/" + name + ".tvl"};
  std::string refused;
  std::size_t opened = 0;
  std::FILE* f = openRegularFile(candidates, std::size(candidates), &refused, &opened);
  if (!f) {
    // A missing file is not reported; one that cannot be read as lines is.
    if (!refused.empty())
      dvrLogError(dvrTr("[CORE] Command file %s not run: it is not a regular file.\n").c_str(),
                  refused.c_str());
    return false;
  }
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(f);
  ++t_runDepth;
  struct DepthGuard {
    ~DepthGuard() { --t_runDepth; }
  } guard;
  // The rest of an overlong line is dropped: read as a line of its own it
  // would run as a command nobody wrote.
  std::string line;
  int number = 0;
  const std::string& path = candidates[opened];
  while (readRunLine(f, &line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    bool problem = false;
    {
      dvrLogCapture capture;
      dvrCommand command;
      command.parse(line);
      const int result = console.dispatch(command, 0);
      if (dvrEqualNoCase(command.word.view(), "run")) {
        // A file run from here names its own lines; only a file that could
        // not be run at all is this line's problem.
        problem = result < 0 || (result == 0 && !capture.lines().empty());
      } else {
        problem = result < 0;
        for (const std::string& said : capture.lines())
          if (said.rfind("Error: ", 0) == 0 || said.rfind("Warning: ", 0) == 0) problem = true;
      }
    }
    if (problem)
      dvrLogWarning(dvrTr("[CORE] %s line %d: %s").c_str(), path.c_str(), number, dvrMaskCommandLine(line).c_str());
  }
  return true;
}

std::string dvrCommentForm(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i == 0 || out[i - 1] == '\n') {
      char c = out[i];
      if (c != '#' && c != '\n' && c != '\f' && c != '\r') out[i] = '#';
    }
  }
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}

std::string dvrSettingsText() {
  dvrProcessObjects& p = dvrProcess();
  dvrCore* core = p.core;
  auto comment = [](const std::string& text) { return dvrCommentForm(text); };
  std::string out;
  out += comment(dvrFormat(dvrTr("###### Configuration file for %s\n# Written automatically by the "
                                 "program, please do not\n# alter unless you really know what "
                                 "you're doing.\n# In emergencies, contact your nearest "
                                 "support.\n\n")
                               .c_str(),
                           "Tavel DVR"));
  out += comment(dvrTr("# Global settings\n"));
  if (p.globals) out += p.globals->dump();
  out += "\n\n\n";
  out += comment(dvrTr("# Capturing board settings\n"));
  if (core && core->captureSide()) out += core->captureSide()->boardSettingsText();
  out += comment(dvrTr("# Camera settings\n"));
  if (core && core->captureSide()) out += core->captureSide()->cameraSettingsText();
  out += comment(dvrTr("# User settings\n"));
  if (core && core->userSide()) out += core->userSide()->userSettingsText();
  out += comment(dvrTr("# Rules\n"));
  if (core && core->ruleSide()) out += core->ruleSide()->ruleText();
  out += "\n\n";
  out += comment(dvrTr("# Locale setting (defines eg. what language to use)\n"));
  std::string name = dvrLanguageCanonicalName(dvrCurrentLanguage());
  out += dvrFormat("set locale %s%s a b c\n", name.empty() ? "default" : name.c_str(), "");
  return out;
}

bool dvrSaveSettings(const std::string& file) {
  std::string text = dvrSettingsText();
  // The text goes to a temporary file beside the target, which then replaces
  // the target in one step: a crash or power cut while writing leaves the
  // previous settings file whole instead of a truncated one.
  const std::string temporary = file + ".tmp";
  // The file holds the users' (scrambled) passwords and the cameras'
  // credentials: only its owner may read it.
  auto writeTo = [&text](const std::string& path, bool sync) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A file rewritten in place keeps its mode unless this is its owner.
    (void)::fchmod(fd, 0600);
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
      ::close(fd);
      return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    if (sync) ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok;
  };
  if (writeTo(temporary, true) && std::rename(temporary.c_str(), file.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  // A directory that takes no new files may still let the file itself be rewritten.
  if (writeTo(file, false)) return true;
  dvrLogMessage(dvrTr("[CORE] Error!!! Cannot save settings to %s!\n").c_str(), file.c_str());
  return false;
}

std::string dvrMaskCommandLine(std::string_view line) {
  dvrCommand command;
  command.parse(line);
  const std::string_view word = command.word.view();
  const auto upTo = [&](int words) {
    // The line up to the end of its words-th word.
    std::size_t at = 0;
    for (int w = 0; w < words && at < line.size(); ++w) {
      while (at < line.size() && line[at] == ' ') ++at;
      while (at < line.size() && line[at] != ' ') ++at;
    }
    return std::string(line.substr(0, at)) + " ****";
  };
  if (dvrEqualNoCase(word, "adduser") && command.count >= 2) return upTo(2);
  if ((dvrEqualNoCase(word, "set") || dvrEqualNoCase(word, "get")) && command.count >= 5 &&
      (dvrEqualNoCase(command.param(3), "pass") || dvrEqualNoCase(command.param(3), "password")))
    return upTo(5);
  return std::string(line);
}

void dvrConsoleReply(std::string_view text) {
  if (!t_reply || text.empty()) return;
  if (!t_reply->empty()) *t_reply += "\n";
  *t_reply += text;
  while (!t_reply->empty() && t_reply->back() == '\n') t_reply->pop_back();
}

int dvrAddStatusSource(dvrStatusSource source) {
  std::lock_guard<std::mutex> lock(g_statusLock);
  g_statusSources.emplace_back(g_nextStatusToken, std::move(source));
  return g_nextStatusToken++;
}

void dvrRemoveStatusSource(int token) {
  std::lock_guard<std::mutex> lock(g_statusLock);
  std::erase_if(g_statusSources, [token](const auto& entry) { return entry.first == token; });
}

std::string dvrStatusText() {
  std::vector<dvrStatusSource> sources;
  {
    std::lock_guard<std::mutex> lock(g_statusLock);
    for (const auto& entry : g_statusSources) sources.push_back(entry.second);
  }
  std::string out;
  for (const dvrStatusSource& source : sources) out += source();
  if (out.empty()) out = dvrTr("Nothing is configured.");
  return out;
}
