#include "storage/file_system.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <pwd.h>
#include <unistd.h>

#include "core/console.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/run_statistics.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/watchdog.h"
#include "pipeline/image.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"
#include "storage/inserter.h"
#include "storage/page_file.h"

namespace {

std::atomic<dvrFileSystem*> instance{nullptr};

std::int64_t systemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

dvrFileSystem* dvrFileSystemInstance() { return instance.load(); }
void dvrSetFileSystem(dvrFileSystem* store) {
  instance.store(store);
  dvrSetFrameSink(store);
}

dvrFileSystem::dvrFileSystem(std::vector<dvrDrive> drives) : dvrFileSystem(std::move(drives), Environment{}) {}

dvrFileSystem::dvrFileSystem(std::vector<dvrDrive> drives, Environment env)
    : drives_(std::move(drives)), env_(std::move(env)) {
  if (!env_.now) env_.now = systemSeconds;
  if (!env_.stampMilliseconds)
    env_.stampMilliseconds = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  if (env_.databasePath.empty()) env_.databasePath = dvrIndexDatabasePath();
  // Buffers for the frames of the cameras of an ordinary recorder; larger
  // frames make their slot's buffer grow.
  for (Slot& slot : slots_) slot.payload.reserve(DVR_MAX_COMPRESSED_SIZE);
  // The payload and the zeros written after it.
  data_.reserve(DVR_MAX_COMPRESSED_SIZE + dvrRECORD_PREFIX_SIZE);
}

dvrFileSystem::~dvrFileSystem() {
  stop();
  if (dvrFileSystemInstance() == this) dvrSetFileSystem(nullptr);
}

char dvrFileSystem::letterOf(const dvrRecordPosition& at) const {
  return at.drive < drives_.size() ? drives_[at.drive].letter : 'D';
}

int dvrFileSystem::driveIndex(char letter) const {
  const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (std::size_t i = 0; i < drives_.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(drives_[i].letter)) == wanted) return static_cast<int>(i);
  return 0;
}

std::string dvrFileSystem::pageFilePath(const dvrRecordPosition& at) const {
  return dvrPageFilePath(letterOf(at), at.page);
}

namespace {

std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The user the recorder runs as, for the messages of a drive it cannot write.
std::string recorderUser() {
  if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
  return std::to_string(geteuid());
}

}  // namespace

bool dvrFileSystem::checkFolder(int drive) {
  const std::string folder = dvrCaptureDirectory(letterOf({static_cast<std::uint8_t>(drive), 0, 0}));
  if (!dvrMakeDirectory(folder)) {
    noteTrouble(drive, dvrFormat(dvrTr("making the folder %s").c_str(), folder.c_str()), errno, true);
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    noteTrouble(drive, dvrFormat(dvrTr("writing in the folder %s").c_str(), folder.c_str()), errno, true);
    return false;
  }
  return true;
}

bool dvrFileSystem::folderTrouble(int drive) const {
  std::lock_guard<std::mutex> lock(troubleLock_);
  return static_cast<std::size_t>(drive) < trouble_.size() && trouble_[drive].folder;
}

void dvrFileSystem::noteTrouble(int drive, const std::string& operation, int error, bool folder) {
  if (drive < 0) return;
  const std::int64_t now = env_.now();
  std::string line;
  {
    std::lock_guard<std::mutex> lock(troubleLock_);
    if (static_cast<std::size_t>(drive) >= trouble_.size()) trouble_.resize(drive + 1);
    Trouble& t = trouble_[drive];
    t.lastTryMs = steadyMs();
    const bool first = !t.active;
    const bool remind = !first && now - t.lastLogged >= kTroubleReminderSeconds;
    if (first) t.since = now;
    t.active = true;
    t.operation = operation;
    t.error = error;
    t.folder = folder;
    if (!first && !remind) return;
    const char letter = letterOf({static_cast<std::uint8_t>(drive), 0, 0});
    line = first ? dvrFormat(dvrTr("[FILESYSTEM] Drive %c cannot be written: %s failed: %s (the recorder runs as user "
                                   "%s). Frames are not stored until it can be written.")
                                 .c_str(),
                             letter, operation.c_str(), std::strerror(error), recorderUser().c_str())
                 : dvrFormat(dvrTr("[FILESYSTEM] Drive %c still cannot be written: %s failed: %s (user %s); %lld "
                                   "frames not stored since the last report.")
                                 .c_str(),
                             letter, operation.c_str(), std::strerror(error), recorderUser().c_str(),
                             static_cast<long long>(t.dropped));
    t.lastLogged = now;
    t.dropped = 0;
  }
  dvrLogError("%s", line.c_str());
}

void dvrFileSystem::clearTrouble(int drive) {
  {
    std::lock_guard<std::mutex> lock(troubleLock_);
    if (drive < 0 || static_cast<std::size_t>(drive) >= trouble_.size() || !trouble_[drive].active) return;
    trouble_[drive] = Trouble{};
  }
  dvrLogMessage(dvrTr("[FILESYSTEM] Drive %c can be written again; frames are stored again.").c_str(),
                letterOf({static_cast<std::uint8_t>(drive), 0, 0}));
}

bool dvrFileSystem::holdOff(int drive) {
  std::lock_guard<std::mutex> lock(troubleLock_);
  if (drive < 0 || static_cast<std::size_t>(drive) >= trouble_.size() || !trouble_[drive].active) return false;
  Trouble& t = trouble_[drive];
  if (steadyMs() - t.lastTryMs >= env_.troubleRetryMs) return false;
  ++t.dropped;
  return true;
}

std::string dvrFileSystem::storingProblem() const {
  const dvrRecordPosition at = position();
  {
    std::lock_guard<std::mutex> lock(troubleLock_);
    if (at.drive < trouble_.size() && trouble_[at.drive].active)
      return dvrFormat(dvrTr("drive %c not writable").c_str(), letterOf(at));
  }
  if (losingForSpace_.load()) return dvrFormat(dvrTr("drive %c full").c_str(), letterOf(at));
  return {};
}

std::string dvrFileSystem::statusText(bool queue) const {
  const dvrRecordPosition at = position();
  std::string out;
  constexpr double kMB = 1024.0 * 1024.0, kGB = kMB * 1024.0;
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    const char letter = drives_[i].letter;
    std::string line = dvrFormat(dvrTr("drive %c (%s): %d page files").c_str(), letter,
                                 dvrCaptureDirectory(letter).c_str(), drives_[i].pageFiles);
    if (at.drive == i)
      line += dvrFormat(dvrTr(", writing %s at %.1f MB").c_str(), dvrPageFilePath(letter, at.page).c_str(),
                        at.offset / kMB);
    const dvrDriveSpace space = spaceOf(letter);
    if (space.known)
      line += dvrFormat(dvrTr(", disk %.1f GB free of %.1f GB").c_str(), space.free / kGB, space.total / kGB);
    {
      std::lock_guard<std::mutex> lock(troubleLock_);
      if (i < trouble_.size() && trouble_[i].active)
        line += dvrFormat(dvrTr(", not writable: %s failed: %s").c_str(), trouble_[i].operation.c_str(),
                          std::strerror(trouble_[i].error));
    }
    if (at.drive == i && losingForSpace_.load()) line += dvrTr(", full: no page file has room");
    out += line + "\n";
  }
  if (queue) out += dvrFormat(dvrTr("store: %d frames waiting to be written").c_str(), queuedFrames()) + "\n";
  return out;
}

dvrRecordPosition dvrFileSystem::position() const {
  std::lock_guard<std::mutex> lock(positionLock_);
  return position_;
}

dvrRecordPosition dvrFileSystem::nextPage(dvrRecordPosition at) const {
  at.offset = 0;
  ++at.page;
  const int count = at.drive < drives_.size() ? drives_[at.drive].pageFiles : 0;
  if (at.page >= count) {
    at.page = 0;
    at.drive = drives_.empty() ? 0 : static_cast<std::uint8_t>((at.drive + 1) % drives_.size());
  }
  return at;
}

void dvrFileSystem::queueStatement(const std::string& sql) {
  if (inserter_) inserter_->queueStatement(sql);
}

bool dvrFileSystem::start() {
  if (started_ || drives_.empty()) return started_;
  driveFull_.assign(drives_.size(), false);
  {
    std::lock_guard<std::mutex> lock(troubleLock_);
    trouble_.assign(drives_.size(), Trouble{});
  }
  // A drive that cannot be written is said now, not at its first frame.
  for (std::size_t i = 0; i < drives_.size(); ++i) checkFolder(static_cast<int>(i));
  dvrMakeDirectory(dvrCaptureDirectory('d'));
  dvrInserterThread::Environment inserterEnv;
  inserterEnv.readers = [this] { return readers_.load(); };
  inserterEnv.beforeCommit = [this] { syncWrittenFiles(); };
  // Space on the index's disk that only the index may take, when another
  // program fills the disk. The ring of that drive leaves room for it.
  reservePath_ = std::filesystem::path(env_.databasePath).replace_filename("index.reserve").string();
  inserterEnv.reservePath = reservePath_;
  if (env_.driveSpace) inserterEnv.reserveDisk = [this] { return env_.driveSpace('D'); };
  std::error_code error;
  for (std::size_t i = 0; i < drives_.size() && indexDrive_ < 0; ++i)
    if (std::filesystem::equivalent(dvrCaptureDirectory(drives_[i].letter),
                                    std::filesystem::path(env_.databasePath).parent_path(), error))
      indexDrive_ = static_cast<int>(i);
  inserter_ = std::make_unique<dvrInserterThread>(env_.databasePath, inserterEnv);
  {
    dvrDB_sqlite db(env_.databasePath);
    dvrEnsureIndexSchema(db);
    // The inserter runs while the page files are walked, so that what they
    // hold is indexed as it is found instead of piling up in memory.
    inserter_->start();
    if (!restorePosition(db)) recoverWholeRing();
  }
  enterPage();
  lastWrite_ = lastSave_ = env_.now();
  stopping_ = false;
  if (env_.startWriter) writer_ = std::thread([this] { writerLoop(); });
  started_ = true;
  return true;
}

void dvrFileSystem::stop() {
  if (!started_) return;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    stopping_ = true;
  }
  queued_.notify_all();
  if (writer_.joinable()) writer_.join();
  // What the capture threads handed over is written, not dropped.
  while (writeNext()) {
  }
  current_.reset();
  savePosition();
  inserter_->stop();
  inserter_.reset();
  started_ = false;
}

dvrFrameRecord dvrFileSystem::stampRecord(const dvrFrameRecord& record) {
  dvrFrameRecord stamped = record;
  if (env_.keepFrameTimes) return stamped;
  std::int64_t ms = std::int64_t{record.seconds} * 1000 + record.milliseconds;
  if (record.seconds <= 0) ms = env_.stampMilliseconds();
  std::int64_t& last = lastStoredMs_[{record.device, record.input}];
  if (last > 0 && ms <= last && ms > last - kClockStepBackMs) {
    // Presented when it was meant to be, stored just after its predecessor.
    const std::int64_t moved = last + 1 - ms;
    stamped.presentationOffsetUs =
        static_cast<std::int32_t>(std::max<std::int64_t>(0, record.presentationOffsetUs - moved * 1000));
    ms = last + 1;
  }
  last = ms;
  stamped.seconds = static_cast<std::int32_t>(ms / 1000);
  stamped.milliseconds = static_cast<std::uint16_t>(ms % 1000);
  return stamped;
}

bool dvrFileSystem::enqueueFrame(const std::uint8_t* payload, const dvrFrameRecord& record) {
  std::lock_guard<std::mutex> lock(queueLock_);
  if (count_ >= kMaxQueued) return false;
  const std::uint32_t size = record.header.payloadSize;
  if (size >= 1 && size <= dvrFRAME_MAX_PAYLOAD && payload) {
    // A frame larger than the queue may hold waits until it can go alone.
    if (count_ > 0 && queuedBytes_ + size > kQueueBytes) return false;
    Slot& slot = slots_[(head_ + count_) % kQueueSlots];
    dvrEncodeFrameRecord(stampRecord(record), slot.record);
    // Room for the zeros the writer puts after the payload too.
    slot.payload.reserve(size + dvrRECORD_PREFIX_SIZE);
    slot.payload.assign(payload, payload + size);
    slot.size = static_cast<std::int32_t>(size);
    queuedBytes_ += size;
    ++count_;
    if (count_ == kWakeWriterAt) queued_.notify_one();
  }
  return true;
}

bool dvrFileSystem::put(const dvrFrameRecord& record, const std::uint8_t* payload, int size) {
  if (size < 0 || static_cast<std::uint32_t>(size) != record.header.payloadSize) return true;  // dropped
  return enqueueFrame(payload, record);
}

int dvrFileSystem::queuedFrames() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return count_;
}

void dvrFileSystem::pauseInserts() { ++readers_; }

void dvrFileSystem::resumeInserts() {
  int current = readers_.load();
  while (current > 0 && !readers_.compare_exchange_weak(current, current - 1)) {
  }
}

void dvrFileSystem::savePosition() {
  const dvrRecordPosition at = position();
  queueStatement(dvrFormat("UPDATE Pointer SET phys_partition = '%c', phys_fn = %d, phys_offset = %u WHERE type "
                           "LIKE 'record_store'",
                           letterOf(at), at.page, at.offset));
  lastSave_ = env_.now();
}

void dvrFileSystem::syncWrittenFiles() {
  std::set<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(syncLock_);
    paths.swap(unsynced_);
  }
  for (const std::string& path : paths) dvrFile::syncPath(path);
}

void dvrFileSystem::markUnsynced(const std::string& path) {
  std::lock_guard<std::mutex> lock(syncLock_);
  unsynced_.insert(path);
}

dvrDriveSpace dvrFileSystem::spaceOf(char letter) const {
  return env_.driveSpace ? env_.driveSpace(letter) : dvrDriveSpaceOf(dvrCaptureDirectory(letter));
}

std::uint32_t dvrFileSystem::pageLimit() const {
  std::lock_guard<std::mutex> lock(positionLock_);
  return pageLimit_;
}

void dvrFileSystem::enterPage() {
  const dvrRecordPosition at = position();
  const char letter = letterOf(at);
  const int pages = at.drive < drives_.size() ? drives_[at.drive].pageFiles : 0;
  std::uint64_t own = 0;
  for (int page = 0; page < pages; ++page) own += dvrAllocatedBytes(dvrPageFilePath(letter, page));
  const dvrDriveSpace space = spaceOf(letter);
  std::uint64_t keep = 0;
  if (at.drive == indexDrive_) {
    own += dvrAllocatedBytes(reservePath_);
    keep = dvrIndexReserve(space.total);
  }
  std::int64_t size = 0;
  dvrFileSize(pageFilePath(at), &size);
  pageBytes_ = static_cast<std::uint64_t>(size);
  // What a page file holds already is the ring's to keep: writing over it
  // takes no space, whatever other programs took meanwhile.
  const std::uint32_t limit = std::max(dvrPageBudget(space, own, keep, pages, env_.pageFileSize),
                                       static_cast<std::uint32_t>(std::min<std::uint64_t>(pageBytes_, env_.pageFileSize)));
  room_ = -1;  // measured again before the page file grows
  std::lock_guard<std::mutex> lock(positionLock_);
  pageLimit_ = limit;
}

bool dvrFileSystem::haveRoom(std::uint64_t grow) {
  if (room_ >= 0 && static_cast<std::uint64_t>(room_) >= grow) return true;
  const dvrDriveSpace space = spaceOf(letterOf(position()));
  if (!space.known) {
    room_ = INT64_MAX;
    return true;
  }
  const std::uint64_t floor = dvrDriveFloor(space.total) + missingReserve(position().drive, space.total);
  // Measured again at least every 4 MiB of growth (or every frame larger
  // than that): the index and other programs take space on the same disk
  // meanwhile.
  const std::int64_t measureEvery = std::max<std::int64_t>(4 << 20, static_cast<std::int64_t>(grow));
  room_ = space.free > floor ? std::min<std::int64_t>(static_cast<std::int64_t>(space.free - floor), measureEvery)
                             : 0;
  return static_cast<std::uint64_t>(room_) >= grow;
}

std::uint64_t dvrFileSystem::missingReserve(int drive, std::uint64_t total) const {
  if (drive != indexDrive_) return 0;
  const std::uint64_t held = dvrAllocatedBytes(reservePath_);
  const std::uint64_t reserve = dvrIndexReserve(total);
  return held < reserve ? reserve - held : 0;
}

void dvrFileSystem::rollOver(bool full) {
  const dvrRecordPosition from = position();
  const std::size_t drive = from.drive;
  if (full && drive < driveFull_.size() && !driveFull_[drive]) {
    dvrLogWarning(dvrTr("[FILESYSTEM] Drive %c is full: %s ends at %u bytes and recording goes on in the next page "
                        "file.")
                      .c_str(),
                  letterOf(from), pageFilePath(from).c_str(), from.offset);
    driveFull_[drive] = true;
  }
  current_.reset();
  const dvrRecordPosition at = nextPage(from);
  {
    std::lock_guard<std::mutex> lock(positionLock_);
    position_ = at;
  }
  // Zeros over the first record before the index forgets the page file: a
  // crash in between leaves no stale record at the start of the chain.
  const std::string path = pageFilePath(at);
  std::int64_t size = 0;
  if (dvrFileSize(path, &size) && size >= static_cast<std::int64_t>(dvrRECORD_PREFIX_SIZE)) {
    static const std::uint8_t zeros[dvrRECORD_PREFIX_SIZE] = {};
    dvrFile file(path);
    if (file.isOpen() && file.write(zeros, sizeof zeros, 0) == sizeof zeros) markUnsynced(path);
    file.closeFile();
  }
  queueStatement(dvrFormat("DELETE FROM Datum WHERE phys_fn = %d AND phys_partition='%c'", at.page, letterOf(at)));
  enterPage();
}

dvrFileSystem::WriteResult dvrFileSystem::writeRecord(const dvrFrameRecord& record, std::int32_t size,
                                                      const dvrRecordPosition& at) {
  const auto payloadBytes = static_cast<std::size_t>(size);
  // The record and the zeros that end the chain after it.
  const std::uint64_t end = std::uint64_t{at.offset} + 2 * dvrRECORD_PREFIX_SIZE + payloadBytes;
  // A page file that grows takes space from the drive; one that has its first
  // record always gets it, so that a drive too small for its floor still records.
  // A full drive has room again when a page file may grow once more (writes
  // over what a page file holds already take nothing and tell nothing).
  if (end > pageBytes_ && at.offset > 0) {
    if (!haveRoom(end - pageBytes_)) return WriteResult::full;
    if (at.drive < driveFull_.size() && driveFull_[at.drive]) {
      dvrLogMessage(dvrTr("[FILESYSTEM] Drive %c has room again.").c_str(), letterOf(at));
      driveFull_[at.drive] = false;
    }
  }

  const std::string path = pageFilePath(at);
  // The writer keeps its page file open from frame to frame (one descriptor
  // shared with the readers of the same file) until the ring moves on.
  // A page file whose path now names another file (the drive's link points
  // elsewhere, its folder was removed or mounted over) is opened again, so
  // that no frame is written where the index would not find it.
  if (current_ && current_->path() == path && current_->isOpen() && !current_->stillAtPath()) current_.reset();
  if (!current_ || current_->path() != path || !current_->isOpen()) {
    // A drive that could not be written is tried again twice a second.
    if (holdOff(at.drive)) return WriteResult::failed;
    current_ = std::make_unique<dvrFile>(path);
    // Its folder gone (a drive mounted again, a folder removed): made again.
    if (!current_->isOpen() && current_->openError() == ENOENT && checkFolder(at.drive))
      current_ = std::make_unique<dvrFile>(path);
    if (!current_->isOpen()) {
      const int error = current_->openError();
      current_.reset();
      if (error == ENOSPC || error == EDQUOT) return WriteResult::full;
      if (error != 0 && error != ENOENT)
        noteTrouble(at.drive, dvrFormat(dvrTr("opening %s").c_str(), path.c_str()), error);
      return WriteResult::failed;
    }
  }
  dvrFrameHeader header = record.header;
  header.flags |= dvrFRAME_FLAG_EXTENSION;
  header.extensionLength = dvrEXTENSION_SIZE;
  std::uint8_t prefix[dvrRECORD_PREFIX_SIZE];
  dvrEncodeFrameHeader(header, std::span<std::uint8_t, dvrFRAME_HEADER_SIZE>(prefix, dvrFRAME_HEADER_SIZE));
  dvrHeaderExtension extension;
  extension.seconds = record.seconds;
  extension.microseconds = record.milliseconds * 1000;
  extension.device = static_cast<std::uint8_t>(record.device);
  extension.input = static_cast<std::uint8_t>(record.input);
  extension.presentationOffsetUs = record.presentationOffsetUs;
  dvrEncodeHeaderExtension(extension,
                           std::span<std::uint8_t, dvrEXTENSION_SIZE>(prefix + dvrFRAME_HEADER_SIZE, dvrEXTENSION_SIZE));
  // The payload and the zeros after it go first, the header last: a record
  // whose header is on disk is whole, and the chain ends right after it.
  data_.resize(payloadBytes + dvrRECORD_PREFIX_SIZE);
  std::memset(data_.data() + payloadBytes, 0, dvrRECORD_PREFIX_SIZE);
  const std::size_t body = payloadBytes + dvrRECORD_PREFIX_SIZE;
  errno = 0;
  const bool written = current_->write(data_.data(), body, std::int64_t{at.offset} + dvrRECORD_PREFIX_SIZE) == body &&
                       current_->write(prefix, sizeof prefix, at.offset) == sizeof prefix;
  const int error = errno ? errno : EIO;
  if (!written) {
    current_.reset();  // reopened for the next frame: the drive may come back
    if (error == ENOSPC || error == EDQUOT) return WriteResult::full;
    // A failing drive: the frame is dropped, the position stays, and the
    // drive is tried again shortly. Logged once per failure streak.
    if (!writeFailureLogged_)
      dvrLogError(dvrTr("[FILESYSTEM] Could not write file %s: %s!").c_str(), path.c_str(), std::strerror(error));
    writeFailureLogged_ = true;
    noteTrouble(at.drive, dvrFormat(dvrTr("writing %s").c_str(), path.c_str()), error);
    return WriteResult::failed;
  }
  clearTrouble(at.drive);
  if (writeFailureLogged_ || noRoomLogged_) dvrLogMessage(dvrTr("[FILESYSTEM] Writing %s again.").c_str(), path.c_str());
  writeFailureLogged_ = noRoomLogged_ = false;
  if (end > pageBytes_) {
    if (room_ > 0) room_ = std::max<std::int64_t>(0, room_ - static_cast<std::int64_t>(end - pageBytes_));
    pageBytes_ = end;
  }
  markUnsynced(path);
  dvrIndexRow row;
  row.time = record.seconds;
  row.milliseconds = record.milliseconds;
  row.bytes = static_cast<std::uint32_t>(size);
  row.flags = header.flags;
  for (int i = 0; i < 4; ++i) row.codec[i] = header.fourcc[static_cast<std::size_t>(i)];
  row.device = record.device;
  row.input = record.input;
  row.drive = letterOf(at);
  row.page = at.page;
  row.offset = at.offset;
  queueStatement(dvrDatumInsertSql(row));
  {
    std::lock_guard<std::mutex> lock(positionLock_);
    position_.offset = at.offset + static_cast<std::uint32_t>(dvrRECORD_PREFIX_SIZE + payloadBytes);
  }
  return WriteResult::written;
}

bool dvrFileSystem::writeNext() {
  dvrFrameRecord record;
  std::int32_t size = 0;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (count_ == 0) return false;
    Slot& slot = slots_[head_];
    const bool decoded = dvrDecodeFrameRecord(slot.record, record);
    size = slot.size;
    // The slot's buffer and the writer's trade places: no copy, and the
    // slot keeps a buffer for its next frame.
    data_.swap(slot.payload);
    if (slot.payload.capacity() > kKeptSlotBytes) {
      slot.payload.clear();
      slot.payload.shrink_to_fit();
      slot.payload.reserve(DVR_MAX_COMPRESSED_SIZE);
    }
    queuedBytes_ -= static_cast<std::size_t>(size);
    head_ = (head_ + 1) % kQueueSlots;
    --count_;
    if (!decoded) {
      dvrCountFrameEvent(dvrFrameEvent::storeLost);
      return true;
    }
  }
  // A full page file passes the frame on to the next one, once around the
  // ring at most.
  const int tries = ringPages() + 1;
  for (int attempt = 0; attempt < tries; ++attempt) {
    const dvrRecordPosition at = position();
    const std::uint64_t limit = std::min(env_.pageFileSize, pageLimit());
    if (at.offset > 0 && std::uint64_t{at.offset} + static_cast<std::uint64_t>(size) + dvrROLLOVER_MARGIN > limit) {
      rollOver(false);
      continue;
    }
    switch (writeRecord(record, size, at)) {
      case WriteResult::written:
        lastWrite_ = env_.now();
        if (lastWrite_ - lastSave_ >= kSaveSeconds) savePosition();
        fullFrom_.reset();
        losingForSpace_ = false;
        return true;
      case WriteResult::full: {
        // Never back, for lack of space, to where the shortage began: that
        // page file may hold the only recordings. The frame is lost instead.
        if (!fullFrom_) fullFrom_ = at;
        const dvrRecordPosition next = nextPage(at);
        if (next.drive == fullFrom_->drive && next.page == fullFrom_->page) {
          attempt = tries;
          break;
        }
        rollOver(true);
        continue;
      }
      case WriteResult::failed:
        dvrCountFrameEvent(dvrFrameEvent::storeLost);
        return true;
    }
  }
  dvrCountFrameEvent(dvrFrameEvent::storeLost);
  losingForSpace_ = true;
  if (!noRoomLogged_)
    dvrLogError("%s", dvrTr("[FILESYSTEM] No page file of any drive has room; frames are lost until space is freed.")
                          .c_str());
  noRoomLogged_ = true;
  return true;
}

void dvrFileSystem::writerLoop() {
  dvrNameThisThread("store");
  dvrOKThread* watchdog = dvrWatchdog();
  const std::uint64_t key = dvrOKThread::threadKey();
  if (watchdog) watchdog->addModule(key, kWatchdogSeconds, "file system");
  while (!stopping_) {
    if (watchdog) watchdog->alive(key);
    bool any;
    {
      std::unique_lock<std::mutex> lock(queueLock_);
      queued_.wait_for(lock, std::chrono::milliseconds(kWriterPollMs), [this] { return count_ > 0 || stopping_.load(); });
      any = count_ > 0;
    }
    if (any) {
      writeNext();
      continue;
    }
    // Nothing written for "recordwddelay" minutes with "recordwd" on: restart capture.
    dvrSettingSet* globals = dvrProcess().globals;
    dvrConsole* console = dvrProcess().console;
    const std::int64_t now = env_.now();
    if (globals && console && globals->getInt("recordwd") != 0 &&
        (now - lastWrite_) / 60 > globals->getInt("recordwddelay")) {
      lastWrite_ = now;
      console->enqueue("stop");
      console->enqueue("start");
    }
    if (now - lastSave_ >= kSaveSeconds && lastWrite_ > lastSave_) savePosition();
    // A drive in trouble is looked at again while no frame comes, so that
    // its state and the reminders hold without recording.
    bool troubled = false;
    const int drive = position().drive;
    {
      std::lock_guard<std::mutex> lock(troubleLock_);
      troubled = static_cast<std::size_t>(drive) < trouble_.size() && trouble_[drive].active;
    }
    if (troubled && folderTrouble(drive) && !holdOff(drive) && checkFolder(drive)) clearTrouble(drive);
  }
  if (watchdog) watchdog->removeModule(key);
}
