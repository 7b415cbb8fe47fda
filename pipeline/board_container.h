// The boards of the recorder, in the order they were added, created from
// the type keyword of "AddCard".
//
// The board kinds live in the device and network libraries, which register
// a factory for their keyword at start-up; a keyword without a factory is
// not handled.
//
// Threads and ownership:
// - The command thread adds, deletes, opens, starts and stops boards and
//   uses findBoard; a pointer it answers stays valid until the command thread
//   itself deletes the board. A board is deleted only after its cameras
//   (the camera container), which use it from their capture threads.
// - Any thread may call shareBoard and boards(): they answer std::shared_ptr
//   copies (kept_alive.h), and the board stays alive while a copy is held.
//   Hold a copy only while using the board, never across a blocking wait;
//   the command thread drops its own copies before it deletes a board.
// - Deleting takes the board out of the list under the list's lock, waits
//   until every other holder has let go and destroys it on the command thread.
// - Lock order: the list's lock is the innermost lock of the recorder. It is
//   held only to search or change the list and copy pointers, with no board
//   operation called under it; callers may hold the rule set's lock or a
//   camera's locks when they call in.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/board.h"

class dvrBoardContainer {
 public:
  using Factory = std::function<std::unique_ptr<dvrBoard>()>;
  using Shared = std::shared_ptr<dvrBoard>;

  dvrBoardContainer() = default;
  ~dvrBoardContainer();
  dvrBoardContainer(const dvrBoardContainer&) = delete;
  dvrBoardContainer& operator=(const dvrBoardContainer&) = delete;

  // Registers the board kind of a keyword (compared without regard to case).
  static void registerType(std::string keyword, Factory factory);
  static void unregisterType(std::string_view keyword);
  // The keywords of the registered kinds, in order of registration.
  static std::vector<std::string> kindKeywords();

  // Creates, opens (to prove it works), names, closes and appends a board.
  bool addBoard(std::string_view keyword, std::string_view name);
  // Command thread. The board whose name is the text, else the first board
  // whose name contains it (case-sensitive both), or null. A name that is
  // whole wins, so that "IO1" never reaches an earlier "IO10" or "xIO1".
  dvrBoard* findBoard(std::string_view text) const;
  // Any thread: the same lookup, answering a copy that keeps the board alive.
  Shared shareBoard(std::string_view text) const;
  // Any thread: a snapshot of the list, in order.
  std::vector<Shared> boards() const;
  // Boards whose type name equals the text without regard to case; all for an empty text.
  int countBoards(std::string_view typeName) const;
  // Deletes the first board whose name equals the name without regard to case.
  bool deleteBoard(std::string_view name);
  // Single-instance boards first, then the others; true if any was deleted.
  bool deleteAllBoards();
  bool deleteSingleInstanceBoards();
  // open and startCapture on every board in order; false at the first failure.
  bool openAndStartAll();
  void stopAll();

 private:
  // Destroys the boards, in order, each once nobody else holds it. They are
  // out of the list already.
  static void destroy(std::vector<Shared> doomed);

  mutable std::mutex lock_;
  std::vector<Shared> boards_;  // guarded by lock_; changed by the command thread only
};
