// The command interpreter: every change to the configuration is a command line.
//
// execute() parses a line and dispatches it at once on the calling thread:
// the word is looked up without regard to case in a fixed table, in table
// order; an unknown word logs "unknown command: %s (help lists the
// commands)" and does nothing else, a known word with too few parameters
// logs "%s: not enough parameters." and does nothing else. The interpreter
// checks no rights: callers acting for a user check them first.
//
// answer() does the same for a line typed by a person (standard input of
// the recorder, the console window) and answers what became of it: the lines
// the command logged, and its reply (what it has to say beyond the log: the
// command list of "help", the report of "status", the stored value of a
// "set"; "ok" for a command that succeeded without a word).
//
// Every word of the language is in the table from the start; the subsystem
// that implements a word binds its handler at start-up. A word whose handler
// is not bound is accepted and has no effect.
//
// Threads: execute() takes no lock and belongs to the main thread; other
// threads use enqueue(), and the next Refresh drains the queue on the main thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/command.h"

class dvrConsole {
 public:
  // A handler gets the parsed line and the caller's flag; its result is ignored
  // by dispatch (only Get passes the flag on to objects).
  using Handler = std::function<int(const dvrCommand&, int flag)>;

  struct Entry {
    const char* word;
    int minParams;
    Handler handler;
    const char* usage = "";  // the parameters, as "help" lists them
  };

  // What became of a typed line.
  struct Answer {
    std::vector<std::string> logged;  // as the log has them, without time stamps
    std::string reply;                // beyond the log; lines separated by line feeds
    // The answer as one text: the logged lines, then the reply; each line
    // ends with a line feed.
    std::string text() const;
  };

  // Creates the table with the core's own commands bound (Run, SaveSettings,
  // Set, Get, Refresh, Start, Stop, DelCard, DelCards, Quit, Language, and
  // the user commands AddUser, DelUser, DelUsers, Logout).
  dvrConsole();

  // Answers dispatch()'s result.
  int execute(std::string_view line, int flag = 0);
  Answer answer(std::string_view line);
  // Answers the handler's result; -1 for an unknown word (logged), -2 for too
  // few parameters (logged), 1 for an empty word or an unbound handler.
  int dispatch(const dvrCommand& command, int flag);
  // Drops the last character (the closing line break of a settings dump),
  // splits at line breaks, skips empty pieces and executes each; serialised
  // by a process-wide lock.
  void executeText(std::string_view text);
  // Parses the line and queues it; any thread.
  void enqueue(std::string_view line);
  // Dispatches the records queued before the call, each outside the lock.
  void drainQueue();
  std::size_t queued() const;

  // Binds the handler of a table word; false for a word not in the table.
  bool bind(std::string_view word, Handler handler);
  // What "help NAME" does for a NAME that is no command word: the help page
  // of that name (the user interface's; without one, a warning).
  void setHelpPages(Handler handler) { helpPages_ = std::move(handler); }
  const std::vector<Entry>& table() const { return table_; }

 private:
  std::vector<Entry> table_;
  Handler helpPages_;
  mutable std::mutex queueLock_;
  // A ring of records that grows when full and is reused afterwards, so a
  // steady stream of queued lines allocates nothing. Guarded by queueLock_.
  std::vector<dvrCommand> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// A command line as a message may show it: the password of "AddUser" and
// of a "set ... pass|password ..." line becomes "****".
std::string dvrMaskCommandLine(std::string_view line);

// Adds a line to the reply of the command being answered on this thread
// (nothing when the line was not typed by a person): what a command has to
// say that is not a log line.
void dvrConsoleReply(std::string_view text);

// The report of "status": every section registered, in the order of
// registration; each source answers its lines (ended by line feeds).
using dvrStatusSource = std::function<std::string()>;
// Registers a section; the token removes it again.
int dvrAddStatusSource(dvrStatusSource source);
void dvrRemoveStatusSource(int token);
std::string dvrStatusText();

// Runs a command file: the name as given, then with ".tvl", then in the
// settings directory, then there with ".tvl"; the first of them that is a
// regular file runs. Lines of at most 1022 characters (the rest of a longer
// line is dropped; a NUL character ends a line); empty lines and lines
// beginning with "#" are skipped; one trailing line feed, then one carriage
// return, is removed. Missing: false, silently. False with an error logged
// when only a directory, device or fifo has the name, or when the file would
// be the ninth open at once in one chain of "run" lines; the caller's file
// goes on with its next line. The chain is counted per thread (the main
// thread in practice), so each console line starts again at depth 0. A line
// that logs a warning or an error, or that the interpreter does not take, is
// named afterwards with the file and its line number ("[CORE] FILE line N:
// LINE", passwords masked).
bool dvrRunFile(dvrConsole& console, const std::string& name);

// Writes the settings file; false after logging "[CORE] Error!!! Cannot save settings to %s!".
bool dvrSaveSettings(const std::string& file);

// The text of a settings file as SaveSettings writes it.
std::string dvrSettingsText();

// Turns a (translated) comment text into comment lines: the first character of
// the text and of every line after a line feed becomes "#" unless it is "#",
// a line feed, a form feed, a carriage return or the end; the text ends with a line break.
std::string dvrCommentForm(std::string_view text);
