// The page-file store: recorded frames go into a ring of preallocated page
// files on the recording drives and are indexed by time, camera and position
// in the recording index.
//
// Capture threads hand frames over with enqueueFrame (the frame sink of the
// capture pipeline); a queue of 99 slots with one spare carries them to the
// writer thread, the only thread that moves the write position and writes
// page files. A slot's payload buffer is kept from frame to frame and trades
// places with the writer's, so that nothing is allocated per frame; it grows
// for a larger frame (up to dvrFRAME_MAX_PAYLOAD, 8 MiB) and gives back what
// it took beyond kKeptSlotBytes once that frame is written. The frames
// waiting hold at most kQueueBytes between them (a larger frame waits alone). Each written
// frame queues its index row with the inserter; a page file that is reused
// first has its rows deleted; every 10 seconds the write position is saved
// in the Pointer row. All of it goes through the inserter in one ordered
// statement stream committed in whole prefixes, so after a crash the index
// is a prefix of what was written; before each commit the page files
// written since the last one are forced to disk, so an index row never
// points at bytes that a power cut lost.
//
// Every record is written payload first, with zeros right after it, and its
// header last; a page file is zeroed at offset 0 before it is reused. So a
// page file's records form a chain from offset 0 that ends where the writer
// was (see dvrReadOnlyPageFile), and a crash at any moment leaves whole records
// behind the chain's end, never a stale one.
//
// Start-up resumes after the last record the index shows, indexes every whole
// record the page files hold beyond it, following the writer into the page
// files it went on to (a crash loses at most the frames still in the queue);
// with an empty index it indexes every page file of the ring. Records are
// judged by their structure, never by their times, which may go back (the
// system clock may be set back). Recovery feeds the inserter as it goes and
// waits for it, so a whole ring is indexed in bounded memory.
//
// A drive short of space is a drive whose page files are shorter: each page
// file ends at its share of the drive (see drive_space.h), and a write that
// finds the disk full (or the free space at the drive's floor) ends the page
// file there and goes on in the next one of the ring, so the oldest
// recordings are overwritten. A page file that cannot be made for lack of
// space is skipped; the ring never comes back, for lack of space, to the
// page file where the shortage began (it may hold the only recordings):
// frames are then lost until space is freed, and status says the drive is
// full. One line is logged when a drive turns full and one when it has room
// again.
//
// A drive that cannot be written (its folder cannot be made, a page file
// cannot be opened or written: permission, a read-only file system, a
// missing mount point, an I/O error) is reported at once and then once a
// minute while it lasts, naming the operation, the path, the error and the
// recorder's user; frames meanwhile are dropped (counted), the writer tries
// again twice a second, and the first write that succeeds says so. status
// shows the drive "not writable", and the capture engine shows each camera
// that should record "NOT recording: drive D not writable" (storingProblem).
//
// A frame keeps the time its camera gave it (a stream camera's frames carry
// their stream's time, other cameras' the moment they were handed off); one
// without a time is stamped as it enters the queue. Within one camera (its
// device number and input) stored times strictly increase: a frame whose
// time does not pass its camera's last one is stored a millisecond after it
// (its presentation time kept), unless its time lies more than
// kClockStepBackMs back, which is the clock set back and is kept as it is.
//
// Threads: enqueueFrame from any capture thread (queue lock held only for
// the copy); pauseInserts/resumeInserts from playback threads; start and
// stop on the main thread; the writer thread inside.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/frame_sink.h"
#include "storage/drive_file.h"
#include "storage/drive_space.h"
#include "storage/record.h"

class dvrDB_sqlite;
class dvrInserterThread;
class dvrFile;

struct dvrRecordPosition {
  std::uint8_t drive = 0;  // index into the drive table
  std::uint16_t page = 0;
  std::uint32_t offset = 0;

  friend bool operator==(const dvrRecordPosition&, const dvrRecordPosition&) = default;
};

class dvrFileSystem : public dvrFrameSink {
 public:
  static constexpr int kQueueSlots = 100;  // 99 in use at most, one spare
  static constexpr int kMaxQueued = kQueueSlots - 1;
  // The writer polls the queue every kWriterPollMs; a capture thread wakes
  // it earlier only when this many frames wait, so that it writes them in
  // runs instead of being woken for every frame (or polling for nothing: a
  // frame waits at most this long in memory).
  static constexpr int kWakeWriterAt = 8;
  static constexpr int kWriterPollMs = 50;
  static constexpr int kSaveSeconds = 10;
  static constexpr std::size_t kQueueBytes = 64u << 20;
  static constexpr std::size_t kKeptSlotBytes = 1u << 20;
  static constexpr std::int64_t kClockStepBackMs = 3000;
  static constexpr int kTroubleRetryMs = 500;
  static constexpr int kTroubleReminderSeconds = 60;
  static constexpr int kWatchdogSeconds = 200;

  struct Environment {
    std::uint32_t pageFileSize = dvrPAGE_FILE_SIZE;  // tests use small page files
    std::function<std::int64_t()> now;               // seconds; default the system clock
    // Milliseconds since 1970 stamped on a frame that comes without a time;
    // default the system clock. keepFrameTimes stores every record's time
    // exactly as given, ties and steps back included (tests and fixtures
    // that write recordings as they were).
    std::function<std::int64_t()> stampMilliseconds;
    bool keepFrameTimes = false;
    std::string databasePath;                        // default the index on drive d
    bool startWriter = true;                         // tests drive the writer with writeNext()
    // The free space of a drive's file system; default statvfs. Tests give a
    // drive a size.
    std::function<dvrDriveSpace(char letter)> driveSpace;
    // Told how far start-up indexing of the page files got (percent, text).
    std::function<void(int percent, const std::string& message)> progress;
    // How long a drive that cannot be written rests between two tries.
    int troubleRetryMs = kTroubleRetryMs;
  };

  explicit dvrFileSystem(std::vector<dvrDrive> drives);
  dvrFileSystem(std::vector<dvrDrive> drives, Environment env);
  ~dvrFileSystem() override;

  // Creates the capture directories, opens the index, restores the write
  // position, indexes records written after the last indexed one, and starts
  // the inserter and the writer.
  bool start();
  // Writes what is still queued, saves the position, and stops the writer and
  // then the inserter, which commits every queued statement.
  void stop();

  // The frame sink: copies the frame into a free slot. False when 99 frames
  // or kQueueBytes wait (the caller tries again); true (and the frame
  // dropped) for a payload size outside 1..dvrFRAME_MAX_PAYLOAD.
  bool enqueueFrame(const std::uint8_t* payload, const dvrFrameRecord& record);
  bool put(const dvrFrameRecord& record, const std::uint8_t* payload, int size) override;
  int queuedFrames() const;

  // Playback brackets its index queries with these; inserting waits meanwhile.
  void pauseInserts();
  void resumeInserts();
  int readers() const { return readers_.load(); }

  const std::vector<dvrDrive>& drives() const { return drives_; }
  dvrRecordPosition position() const;
  // The index of the drive with this letter (any case), 0 when none has it.
  int driveIndex(char letter) const;
  std::string pageFilePath(const dvrRecordPosition& at) const;
  // Frames indexed at start-up from the page files (written after the last
  // index commit before a crash, or every frame when the index was empty).
  std::int64_t recoveredFrames() const { return recovered_; }
  // The most bytes the page file being written holds (its share of the drive).
  std::uint32_t pageLimit() const;
  // The drives as the "status" report shows them, a line each: page files,
  // the one being written and how far, the disk's free space; then, with
  // queue, the frames waiting to be written. Any thread.
  std::string statusText(bool queue = true) const;

  // Takes one queued frame and writes it; false when the queue was empty.
  // The writer thread's step, callable by tests when it is not started.
  bool writeNext();

  // Why frames are not stored now ("drive D not writable", "drive D full"),
  // empty while they are. Any thread.
  std::string storingProblem() const override;

 private:
  struct Slot {
    std::uint8_t record[dvrFRAME_RECORD_SIZE];
    std::vector<std::uint8_t> payload;  // capacity kept from frame to frame
    std::int32_t size = 0;
  };
  // The record as it is stored: its time kept or stamped, and strictly
  // after its camera's last one. Queue lock held.
  dvrFrameRecord stampRecord(const dvrFrameRecord& record);

  // Start-up (file_system_recovery.cpp).
  bool restorePosition(dvrDB_sqlite& db);
  void recoverAfter(dvrDB_sqlite& db, dvrRecordPosition end);
  void recoverWholeRing();
  void queueRecovered(const dvrStoredRecord& record, const dvrRecordPosition& at);
  int ringPages() const;

  dvrRecordPosition nextPage(dvrRecordPosition at) const;
  void queueStatement(const std::string& sql);
  void savePosition();
  void syncWrittenFiles();
  void writerLoop();
  char letterOf(const dvrRecordPosition& at) const;

  // The writer's steps (writer thread, or the caller of writeNext).
  enum class WriteResult { written, full, failed };
  WriteResult writeRecord(const dvrFrameRecord& record, std::int32_t size, const dvrRecordPosition& at);
  // Moves the write position to the next page file of the ring: zeros its
  // start, queues the DELETE of its rows and measures its share of the drive.
  void rollOver(bool full);
  // Measures the page file at the write position: its size on disk and the
  // most it may hold.
  void enterPage();
  // Whether the drive has room for grow more bytes above its floor.
  bool haveRoom(std::uint64_t grow);
  // Bytes a drive keeps free for the index's reserve while it is missing
  // (0 on drives without the index).
  std::uint64_t missingReserve(int drive, std::uint64_t total) const;
  dvrDriveSpace spaceOf(char letter) const;
  void markUnsynced(const std::string& path);

  std::vector<dvrDrive> drives_;
  Environment env_;
  std::unique_ptr<dvrInserterThread> inserter_;

  mutable std::mutex queueLock_;
  std::condition_variable queued_;
  Slot slots_[kQueueSlots];
  int head_ = 0;   // first used slot (ring)
  int count_ = 0;  // slots in use
  std::size_t queuedBytes_ = 0;  // payload bytes in the slots in use
  std::map<std::pair<std::int32_t, std::int32_t>, std::int64_t> lastStoredMs_;  // per camera

  // Writer thread state.
  std::vector<std::uint8_t> data_;  // "qd.data": the payload being written, then zeros
  std::unique_ptr<dvrFile> current_;      // the page file being written
  mutable std::mutex positionLock_;
  dvrRecordPosition position_;
  std::int64_t lastWrite_ = 0;
  std::int64_t lastSave_ = 0;
  bool writeFailureLogged_ = false;
  bool noRoomLogged_ = false;
  std::uint32_t pageLimit_ = 0;      // the current page file's share of its drive
  std::uint64_t pageBytes_ = 0;      // the current page file's size
  std::int64_t room_ = 0;            // bytes the drive may still grow by, as last measured
  std::vector<bool> driveFull_;      // per drive: logged as full
  // Where the current shortage of space began: the ring does not come back
  // to it for lack of space. Writer thread.
  std::optional<dvrRecordPosition> fullFrom_;
  std::atomic<bool> losingForSpace_{false};  // frames are lost: no page file has room

  // A drive that cannot be written.
  struct Trouble {
    bool active = false;
    std::string operation;           // what failed: "making the folder X", "opening X", "writing X"
    int error = 0;                   // errno
    std::int64_t since = 0;          // seconds (env_.now)
    std::int64_t lastLogged = 0;     // seconds
    std::int64_t lastTryMs = 0;      // steady milliseconds of the last attempt
    std::int64_t dropped = 0;        // frames not stored since the last line
    bool folder = false;             // the drive's folder itself (checked while idle too)
  };
  // Writer thread: a failure, a success, and whether to skip this frame
  // rather than try the drive again so soon.
  void noteTrouble(int drive, const std::string& operation, int error, bool folder = false);
  bool folderTrouble(int drive) const;
  void clearTrouble(int drive);
  bool holdOff(int drive);
  // The drives' folders, checked at start and while in trouble.
  bool checkFolder(int drive);
  mutable std::mutex troubleLock_;
  std::vector<Trouble> trouble_;  // per drive; guarded by troubleLock_
  std::string reservePath_;          // the space kept for the index on its drive
  int indexDrive_ = -1;              // the drive that holds the index, if one does
  std::mutex syncLock_;
  std::set<std::string> unsynced_;  // page files written since the last commit

  std::atomic<int> readers_{0};
  std::atomic<bool> stopping_{false};
  std::thread writer_;
  bool started_ = false;
  std::int64_t recovered_ = 0;
};

// The process's store, or null in passive mode.
dvrFileSystem* dvrFileSystemInstance();
void dvrSetFileSystem(dvrFileSystem* store);
