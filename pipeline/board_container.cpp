/*
 * Keeps a process-wide, lock-guarded registry that maps keywords to board factories, plus each
 * container's list of shared board pointers. addBoard finds the factory, builds a board, tests it
 * by opening and closing it, and appends it under lock_. Lookups and snapshots copy shared
 * pointers under that lock and call board operations only after releasing it. Deletion moves
 * boards out of the list under the lock and hands them to dvrDestroyKeptAlive outside it.
 * deleteAllBoards removes single-instance boards before the rest.
 */
#include "pipeline/board_container.h"

#include <algorithm>
#include <iterator>

#include "core/language.h"
#include "core/log.h"
#include "core/text.h"
#include "pipeline/kept_alive.h"

namespace {

// One registered kind. registerType replaces an entry whose keyword matches without regard to
// case, so each keyword appears once.
struct Kind {
  std::string keyword;
  dvrBoardContainer::Factory factory;
};

// Guards the registry in registerType, unregisterType, kindKeywords and factoryFor; one registry
// is shared by every container.
std::mutex g_kindsLock;
// A function-local static, so the registry exists on first use whichever static initialiser
// registers a kind first.
std::vector<Kind>& kinds() {
  static std::vector<Kind> registered;
  return registered;
}

// The keywords of every board kind of the recorder; those whose kind is not
// registered (not built into this program) are reported as not handled.
dvrBoardContainer::Factory factoryFor(std::string_view keyword) {
  // The factory is copied out and runs after the lock is released; an unknown keyword yields an
  // empty function.
  std::lock_guard<std::mutex> lock(g_kindsLock);
  for (const Kind& k : kinds())
    if (dvrEqualNoCase(k.keyword, keyword)) return k.factory;
  return {};
}

}  // namespace

dvrBoardContainer::~dvrBoardContainer() {
  deleteSingleInstanceBoards();
  deleteAllBoards();
}

// Registering a keyword again replaces its factory in place, so the kind keeps its first position
// in kindKeywords.
void dvrBoardContainer::registerType(std::string keyword, Factory factory) {
  std::lock_guard<std::mutex> lock(g_kindsLock);
  for (Kind& k : kinds()) {
    if (dvrEqualNoCase(k.keyword, keyword)) {
      k.factory = std::move(factory);
      return;
    }
  }
  kinds().push_back({std::move(keyword), std::move(factory)});
}

std::vector<std::string> dvrBoardContainer::kindKeywords() {
  std::lock_guard<std::mutex> lock(g_kindsLock);
  std::vector<std::string> out;
  for (const Kind& k : kinds()) out.push_back(k.keyword);
  return out;
}

void dvrBoardContainer::unregisterType(std::string_view keyword) {
  std::lock_guard<std::mutex> lock(g_kindsLock);
  auto& list = kinds();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Kind& k) { return dvrEqualNoCase(k.keyword, keyword); }),
             list.end());
}

bool dvrBoardContainer::addBoard(std::string_view keyword, std::string_view name) {
  const std::string word(keyword);
  Factory factory = factoryFor(keyword);
  // An empty factory and a factory that answers null are both treated as not handled.
  std::unique_ptr<dvrBoard> board = factory ? factory() : nullptr;
  if (!board) {
    dvrLogMessage(dvrTr("[BOARD] Board type `%s' not handled in dvrBoardContainer::addBoard().").c_str(),
                  word.c_str());
    std::string known;
    // Joins the keywords with commas; kinds A and B give "A, B".
    for (const std::string& k : kindKeywords()) known += (known.empty() ? "" : ", ") + k;
    dvrLogWarning(dvrTr("addcard: there is no board kind %s; the kinds are %s.").c_str(), word.c_str(), known.c_str());
    return false;
  }

  board->setKeyword(word);
  // Existing boards are matched by their typeName against the new keyword, without regard to case.
  if (board->isSingleInstance()) {
    for (const Shared& existing : boards()) {
      if (dvrEqualNoCase(existing->typeName(), keyword)) {
        dvrLogMessage(dvrTr("[BOARD] Cannot add 2 or more boards of type `%s'").c_str(), word.c_str());
        return false;
      }
    }
  }
  if (!board->open()) {
    dvrLogMessage(dvrTr("[BOARD] Board init failed for board of type `%s'.").c_str(), word.c_str());
    return false;
  }
  // Duplicate names are allowed; the only effect is the warning.
  for (const Shared& existing : boards())
    if (std::string_view(existing->name()) == name)
      dvrLogWarning(dvrTr("addcard: a board named %s exists already; lines naming it reach the first one.").c_str(),
                    std::string(name).c_str());
  board->setName(name);
  // The board is closed again after the test open; openAndStartAll opens it for use.
  board->close();
  // Wrapped before lock_ is taken, so only the push happens under the lock.
  Shared shared = dvrMakeKeptAlive(std::move(board));
  std::lock_guard<std::mutex> lock(lock_);
  boards_.push_back(std::move(shared));
  return true;
}

dvrBoard* dvrBoardContainer::findBoard(std::string_view text) const { return shareBoard(text).get(); }

dvrBoardContainer::Shared dvrBoardContainer::shareBoard(std::string_view text) const {
  // A board's name is given before it joins the list and never changes, so
  // it is read under the list's lock without any lock of the board.
  std::lock_guard<std::mutex> lock(lock_);
  for (const Shared& board : boards_)
    if (std::string_view(board->name()) == text) return board;
  // An empty text matches no name exactly but is contained in every name, so it answers the first
  // board; an empty list answers null.
  for (const Shared& board : boards_)
    if (std::string_view(board->name()).find(text) != std::string_view::npos) return board;
  return nullptr;
}

std::vector<dvrBoardContainer::Shared> dvrBoardContainer::boards() const {
  std::lock_guard<std::mutex> lock(lock_);
  return boards_;
}

int dvrBoardContainer::countBoards(std::string_view typeName) const {
  // Counts over a snapshot, so typeName() is called outside lock_.
  const std::vector<Shared> all = boards();
  if (typeName.empty()) return static_cast<int>(all.size());
  int n = 0;
  for (const Shared& board : all)
    if (dvrEqualNoCase(board->typeName(), typeName)) ++n;
  return n;
}

void dvrBoardContainer::destroy(std::vector<Shared> doomed) {
  for (Shared& board : doomed) dvrDestroyKeptAlive(std::move(board));
}

// Unlike shareBoard, this matches only whole names and ignores case. The board leaves the list
// under lock_ and is destroyed after the lock is released, because destruction waits for other
// holders.
bool dvrBoardContainer::deleteBoard(std::string_view name) {
  Shared doomed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = std::find_if(boards_.begin(), boards_.end(),
                           [&](const Shared& board) { return dvrEqualNoCase(board->name(), name); });
    if (it == boards_.end()) return false;
    doomed = std::move(*it);
    boards_.erase(it);
  }
  dvrDestroyKeptAlive(std::move(doomed));
  return true;
}

// isSingleInstance is a board call, so it is asked on a snapshot outside lock_; the raw pointers
// then pick out which entries to move.
bool dvrBoardContainer::deleteSingleInstanceBoards() {
  // Asked outside the list's lock; only this thread changes the list meanwhile.
  std::vector<const dvrBoard*> single;
  for (const Shared& board : boards())
    if (board->isSingleInstance()) single.push_back(board.get());
  if (single.empty()) return false;
  std::vector<Shared> doomed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // stable_partition keeps the remaining boards in their added order and puts the
    // single-instance ones at the tail, which is moved into doomed and erased.
    auto kept = std::stable_partition(boards_.begin(), boards_.end(), [&](const Shared& board) {
      return std::find(single.begin(), single.end(), board.get()) == single.end();
    });
    std::move(kept, boards_.end(), std::back_inserter(doomed));
    boards_.erase(kept, boards_.end());
  }
  destroy(std::move(doomed));
  return true;
}

bool dvrBoardContainer::deleteAllBoards() {
  // True if either step removed a board; an empty container answers false.
  bool any = deleteSingleInstanceBoards();
  std::vector<Shared> doomed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    doomed.swap(boards_);
  }
  any = any || !doomed.empty();
  destroy(std::move(doomed));
  return any;
}

bool dvrBoardContainer::openAndStartAll() {
  // Stops at the first board whose open or startCapture fails. Later boards are neither opened nor
  // started, and earlier ones stay started.
  for (const Shared& board : boards())
    if (!board->open() || !board->startCapture()) return false;
  return true;
}

void dvrBoardContainer::stopAll() {
  // Calls stopCapture on every board in the snapshot and ignores the results.
  for (const Shared& board : boards()) board->stopCapture();
}
