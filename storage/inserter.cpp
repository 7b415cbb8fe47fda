/*
 * Writes the recording index from a dedicated thread. start opens a connection in WAL mode with
 * the schema, and the thread then loops: it waits while readers run, runs one batch transaction of
 * queued lines, and pauses. queueStatement fills a deque under queueLock_. runBatch drains it one
 * line at a time, puts failed batches back at the head, and frees the reserve file when the disk
 * is full. waitLock_ with wake_ and drained_ coordinates pauses, stop and waitForRoom, while
 * hurry_ and failing_ shorten or keep the pauses.
 */
#include "storage/inserter.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/thread_name.h"
#include "storage/drive_space.h"
#include "storage/index_db.h"

dvrInserterThread::dvrInserterThread(std::string databasePath, Environment env)
    : path_(std::move(databasePath)), env_(std::move(env)) {
  // A default that reports no readers lets run and runBatch call readers() without checking it.
  if (!env_.readers) env_.readers = [] { return 0; };
}

dvrInserterThread::~dvrInserterThread() { stop(); }

void dvrInserterThread::start() {
  if (thread_.joinable()) return;
  // stopping_ is cleared so that start after stop runs the loop again. db_ exists before the
  // thread does, because runBatch uses it unchecked.
  stopping_ = false;
  db_ = std::make_unique<dvrDB_sqlite>(path_);
  if (db_->isOpen()) {
    db_->execute("PRAGMA journal_mode=WAL");
    db_->execute("PRAGMA synchronous=NORMAL");
    dvrEnsureIndexSchema(*db_);
  }
  keepReserve();
  thread_ = std::thread([this] { run(); });
}

void dvrInserterThread::keepReserve() {
  if (env_.reservePath.empty()) return;
  const dvrDriveSpace disk = env_.reserveDisk
                                 ? env_.reserveDisk()
                                 : dvrDriveSpaceOf(std::filesystem::path(env_.reservePath).parent_path().string());
  if (!disk.known) return;
  const std::uint64_t reserve = dvrIndexReserve(disk.total);
  std::int64_t size = 0;
  // The function stops when no reserve is wanted or the file already holds at least reserve bytes.
  // A missing or shorter file is made or extended, since open below does not truncate.
  if (reserve == 0 || (dvrFileSize(env_.reservePath, &size) && static_cast<std::uint64_t>(size) >= reserve)) return;
  // Made only while the disk has room beyond it (4 MiB, an eighth of the
  // reserve on a small disk).
  if (disk.free < reserve + std::min<std::uint64_t>(4u << 20, disk.total / 16)) return;
  const int fd = ::open(env_.reservePath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd == -1) return;
  // posix_fallocate allocates real blocks rather than a sparse size. When it fails, the partial
  // file is removed so that it does not hold space it cannot guarantee.
  const bool made = ::posix_fallocate(fd, 0, static_cast<off_t>(reserve)) == 0;
  ::close(fd);
  if (!made) ::unlink(env_.reservePath.c_str());
}

bool dvrInserterThread::releaseReserve() {
  // Once the file is gone, a second call fails at unlink, so runBatch retries at most once per
  // full disk.
  if (env_.reservePath.empty() || ::unlink(env_.reservePath.c_str()) != 0) return false;
  dvrLogWarning("%s", dvrTr("[DB] The disk of the index is full: the space kept for the index is used now.").c_str());
  return true;
}

void dvrInserterThread::stop() {
  {
    std::lock_guard<std::mutex> lock(waitLock_);
    // stopping_ is set under waitLock_ so that a pause between checking its predicate and waiting
    // cannot miss the notify.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool dvrInserterThread::queueStatement(std::string_view text) {
  if (text.size() > kMaxStatement) {
    dvrLogWarning("%s", dvrTr("[DB] Statement too long; not queued.").c_str());
    return false;
  }
  std::string line(text);
  std::lock_guard<std::mutex> lock(queueLock_);
  // refusing_ limits the log to the first refusal of an overflow. The next accepted line resets
  // it, so a later overflow logs again.
  if (queue_.size() >= kMaxQueued) {
    if (!refusing_)
      dvrLogError(dvrTr("[DB] %u index updates are waiting; further ones are dropped until the index is written "
                        "again (their frames are indexed at the next start).")
                      .c_str(),
                  static_cast<unsigned>(queue_.size()));
    refusing_ = true;
    return false;
  }
  refusing_ = false;
  queue_.push_back(std::move(line));
  return true;
}

void dvrInserterThread::requeue(std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> lock(queueLock_);
  // Pushing the batch to the front in reverse keeps its order: batch [a,b] ahead of queue [c]
  // gives [a,b,c].
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) queue_.push_front(std::move(*it));
  lines.clear();
}

void dvrInserterThread::waitForRoom(std::size_t most) {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(waitLock_);
  // waitLock_ is taken before queueLock_ here and in runBatch, always in that order. The 250 ms
  // timeout rechecks the queue even if a drained_ notify is missed. The loop also returns while
  // batches fail, so the caller is not held behind a failing index.
  while (!stopping_ && !failing_ && queued() > most) {
    hurry_ = true;
    wake_.notify_all();
    drained_.wait_for(lock, std::chrono::milliseconds(kPauseMs));
  }
}

std::size_t dvrInserterThread::queued() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return queue_.size();
}

bool dvrInserterThread::takeLine(std::string& line) {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (queue_.empty()) return false;
  line = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void dvrInserterThread::pause(int milliseconds) {
  // The test hook cannot be woken by stop or waitForRoom.
  if (env_.sleep) {
    env_.sleep(milliseconds);
    return;
  }
  std::unique_lock<std::mutex> lock(waitLock_);
  wake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                 [this] { return stopping_.load() || (hurry_.load() && !failing_.load()); });
}

bool dvrInserterThread::runBatch(bool final) {
  // When stop finds nothing queued, it opens no transaction.
  if (final && queued() == 0) return true;
  // After a failure the same lines come again: their errors are not logged twice.
  const bool log = !failing_;
  std::vector<std::string> batch;  // the lines of this transaction, kept until it commits
  bool failed = !db_->execute("BEGIN TRANSACTION", log) && db_->lastFailureIsTransient();
  std::string line;
  while (!failed) {
    // Readers are checked before every line, so a playback query ends the batch early with what
    // ran so far committed.
    if (!final && env_.readers() > 0) break;
    if (!takeLine(line)) break;
    if (db_->execute(line, log)) {
      batch.push_back(std::move(line));
    } else if (db_->lastFailureIsTransient()) {
      // The line that failed transiently stays in the batch so that it is requeued and retried
      // first.
      batch.push_back(std::move(line));
      failed = true;
    }
    // Otherwise the line can never run: logged and left out.
  }
  if (!failed) {
    if (!batch.empty() && env_.beforeCommit) env_.beforeCommit();
    // A failed COMMIT counts as a failure whatever its cause, and the whole batch is requeued.
    failed = !db_->execute("COMMIT", log);
  }
  if (failed) {
    // The flag is read before ROLLBACK, another statement that could change what the connection
    // reports.
    const bool full = db_->lastFailureIsFull();
    db_->execute("ROLLBACK", false);
    const std::size_t kept = batch.size();
    requeue(batch);
    // A full disk gives the index the space kept for it, and the batch goes again.
    if (full && releaseReserve()) return runBatch(final);
    // The error is logged only on the first failure of a run of failures.
    if (!failing_)
      dvrLogError(dvrTr("[DB] The index could not be written; %u updates are kept and tried again.").c_str(),
                  static_cast<unsigned>(kept));
    failing_ = true;
  } else {
    if (failing_) dvrLogMessage("%s", dvrTr("[DB] The index is written again.").c_str());
    failing_ = false;
    // After a good commit the reserve is recreated once the disk has room again.
    keepReserve();
  }
  {
    std::lock_guard<std::mutex> lock(waitLock_);
    // hurry_ is cleared only when the queue is empty, so waitForRoom keeps the thread skipping its
    // pauses until then.
    if (queued() == 0) hurry_ = false;
  }
  drained_.notify_all();
  return !failed;
}

void dvrInserterThread::run() {
  dvrNameThisThread("index");
  while (!stopping_) {
    if (env_.readers() >= 1) {
      pause(kReaderWaitMs);
      continue;
    }
    runBatch(false);
    // The pause lasts up to 40 × 250 ms = 10 s and ends early on stop, or on hurry while not
    // failing.
    for (int i = 0; i < kPauses && !stopping_ && !(hurry_ && !failing_); ++i) pause(kPauseMs);
  }
  // The count logged is what is still queued after the final batch requeued its lines.
  if (!runBatch(true))
    dvrLogError(dvrTr("[DB] %u index updates could not be written; their frames are indexed from the page files "
                      "at the next start.")
                    .c_str(),
                static_cast<unsigned>(queued()));
  // The connection is closed on the thread that used it.
  db_.reset();
}
