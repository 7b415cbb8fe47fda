// Start-up with a lost index: how long the store takes to index a whole ring
// of page files, against the bare cost of the same work, in the same run.
//
//   recovery  a store whose index.db (with -wal and -shm) was deleted is
//             started: start() walks every record of every page file, feeds
//             the inserter as it goes and returns once it has drained. Timed
//             from the call until a second connection sees every row
//             committed; the peak growth of resident memory meanwhile is
//             read from VmHWM (reset through /proc/self/clear_refs) and from
//             VmRSS sampled every 2 ms.
//   baseline  read:   the same page files read sequentially with read() in
//                     1 MiB blocks (every byte, where the walk reads only
//                     each record's 252-byte prefix);
//             insert: the same rows through one prepared statement in one
//                     transaction into a fresh file with the index's tables
//                     and indexes, in WAL mode with synchronous=NORMAL, as
//                     the inserter has it.
//   ratio     recovery / (read + insert).
//
// The page files are first written through the store itself (enqueueFrame
// and writeNext): 16 cameras at 10 frames/s, a key frame of 40-60 KB every
// tenth frame of a camera and 3-7 KB frames between, into page files of
// 64 MiB, a ring one page file longer than the frames need, so none is
// reused. Nothing is dropped from the page cache: the files were just
// written and both sides read them warm, so the figures are processor and
// SQLite costs, not the disk's.
//
// The recovered index is checked row by row against the one the writer
// built; the run fails (exit status 1) when they differ.
//
//   build-bench/bench/recovery_bench [MiB of page files, default 1024]
// TAVEL_BENCH_DIR picks the directory (default: the system's temporary one).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/paths.h"
#include "storage/file_system.h"
#include "storage/index_db.h"
#include "storage/record.h"

namespace {

constexpr std::uint32_t kPageSize = 64u << 20;
constexpr int kCameras = 16;  // 4 devices with 4 inputs
constexpr int kTickMs = 100;  // 10 frames/s per camera
constexpr int kGop = 10;      // a key frame every tenth frame of a camera
constexpr std::uint32_t kMaxPayload = 60000;
constexpr std::int32_t kFirstSecond = 1714982400;  // 6 May 2024

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

std::filesystem::path benchDirectory;  // removed on every way out

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "recovery_bench: FAILED: %s\n", why.c_str());
  std::error_code ignored;
  if (!benchDirectory.empty()) std::filesystem::remove_all(benchDirectory, ignored);
  std::exit(1);
}

// The frames of the recording, in the order the cameras hand them over.
class FrameSource {
 public:
  dvrFrameRecord next() {
    seed_ = seed_ * 1103515245u + 12345u;
    const std::uint32_t random = seed_ >> 8;
    const bool key = (tick_ + camera_) % kGop == 0;
    dvrFrameRecord r;
    r.header.payloadSize = key ? 40000 + random % 20001 : 3000 + random % 4001;
    r.header.width = 704;
    r.header.height = 576;
    r.header.flags = key ? dvrFRAME_FLAG_KEY : 0;
    r.header.setFourcc("MPG4");
    const std::int64_t ms = tick_ * kTickMs;
    r.seconds = static_cast<std::int32_t>(kFirstSecond + ms / 1000);
    r.milliseconds = static_cast<std::uint16_t>(ms % 1000 + camera_);  // cameras a millisecond apart
    r.device = camera_ / 4;
    r.input = camera_ % 4;
    if (++camera_ == kCameras) {
      camera_ = 0;
      ++tick_;
    }
    return r;
  }

 private:
  std::uint32_t seed_ = 7;
  std::int64_t tick_ = 0;
  int camera_ = 0;
};

// One Datum row, as both indexes are compared.
struct Row {
  std::int64_t time, milliseconds, bytes, flags;
  std::string codec;
  std::int64_t device, input;
  std::string drive;
  std::int64_t page, offset;
  friend bool operator==(const Row&, const Row&) = default;
};

std::string columnText(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::vector<Row> readRows(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) fail("cannot open " + path);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT time, milliseconds, bytes, flags, codec, from_device, from_input, phys_partition, "
                         "phys_fn, phys_offset FROM Datum ORDER BY phys_partition, phys_fn, phys_offset",
                         -1, &s, nullptr) != SQLITE_OK)
    fail(std::string("query of ") + path + ": " + sqlite3_errmsg(db));
  std::vector<Row> rows;
  while (sqlite3_step(s) == SQLITE_ROW)
    rows.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int64(s, 2),
                    sqlite3_column_int64(s, 3), columnText(s, 4), sqlite3_column_int64(s, 5),
                    sqlite3_column_int64(s, 6), columnText(s, 7), sqlite3_column_int64(s, 8),
                    sqlite3_column_int64(s, 9)});
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// Rows committed in the file, as another connection sees them; -1 when it
// cannot be read.
std::int64_t committedRows(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM Datum", -1, &s, nullptr) != SQLITE_OK) return -1;
  const std::int64_t rows = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  return rows;
}

void removeDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when absent.
std::int64_t statusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string wanted = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, wanted.size(), wanted) == 0) return std::atoll(line.c_str() + wanted.size()) * 1024;
  return -1;
}

// Resets VmHWM to the current resident size (Linux 4.0 and later).
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// The highest VmRSS seen while it runs, sampled every 2 ms from /proc/self/statm.
class RssSampler {
 public:
  RssSampler() {
    thread_ = std::thread([this] {
      const long page = sysconf(_SC_PAGESIZE);
      while (!stop_) {
        std::ifstream in("/proc/self/statm");
        long size = 0, resident = 0;
        if (in >> size >> resident) peak_ = std::max<std::int64_t>(peak_, std::int64_t{resident} * page);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  std::int64_t finish() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> peak_{0};
  std::thread thread_;
};

std::filesystem::path benchDir() {
  const char* chosen = std::getenv("TAVEL_BENCH_DIR");
  auto dir = std::filesystem::path(chosen ? chosen : std::filesystem::temp_directory_path().string()) /
             ("tavel-recovery-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

dvrFileSystem::Environment storeEnvironment() {
  dvrFileSystem::Environment env;
  env.pageFileSize = kPageSize;
  env.keepFrameTimes = true;  // the frames carry the recording's own times
  env.startWriter = false;    // the benchmark drives the writer with writeNext
  return env;
}

// Reads every page file of the ring front to back in 1 MiB blocks; answers the bytes read.
std::uint64_t readSequentially(const std::vector<std::string>& files) {
  std::vector<char> block(1 << 20);
  std::uint64_t total = 0;
  for (const std::string& path : files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) fail("cannot open " + path);
    ssize_t n;
    while ((n = ::read(fd, block.data(), block.size())) > 0) total += static_cast<std::uint64_t>(n);
    ::close(fd);
    if (n < 0) fail("cannot read " + path);
  }
  return total;
}

// The rows through one prepared statement in one transaction, into a fresh
// file with the index's schema and the inserter's settings.
void insertPrepared(const std::string& path, const std::vector<Row>& rows) {
  removeDatabase(path);
  {
    dvrDB_sqlite schema(path);
    if (!dvrEnsureIndexSchema(schema)) fail("cannot create the index tables in " + path);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("cannot open " + path);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db,
                         "INSERT INTO Datum (time, milliseconds, bytes, flags, conditions, codec, from_device, "
                         "from_input, phys_partition, phys_fn, phys_offset) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         -1, &insert, nullptr) != SQLITE_OK)
    fail(std::string("prepare: ") + sqlite3_errmsg(db));
  sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
  for (const Row& r : rows) {
    sqlite3_bind_int64(insert, 1, r.time);
    sqlite3_bind_int64(insert, 2, r.milliseconds);
    sqlite3_bind_int64(insert, 3, r.bytes);
    sqlite3_bind_int64(insert, 4, r.flags);
    sqlite3_bind_int(insert, 5, 0);
    sqlite3_bind_text(insert, 6, r.codec.data(), static_cast<int>(r.codec.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 7, r.device);
    sqlite3_bind_int64(insert, 8, r.input);
    sqlite3_bind_text(insert, 9, r.drive.data(), static_cast<int>(r.drive.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 10, r.page);
    sqlite3_bind_int64(insert, 11, r.offset);
    if (sqlite3_step(insert) != SQLITE_DONE) fail(std::string("insert: ") + sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(std::string("commit: ") + sqlite3_errmsg(db));
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  long sizeMiB = 1024;
  if (argc > 2 || (argc == 2 && (sizeMiB = std::atol(argv[1])) <= 0)) {
    std::fprintf(stderr, "usage: %s [MiB of page files, default 1024]\n", argv[0]);
    return 2;
  }
  const std::uint64_t target = static_cast<std::uint64_t>(sizeMiB) << 20;
  // A page file takes a record unless it would end within the roll-over
  // margin of the page's end; one more page file keeps the ring from wrapping.
  const std::uint64_t pageHolds = kPageSize - dvrROLLOVER_MARGIN - kMaxPayload - dvrRECORD_PREFIX_SIZE;
  const int pagesNeeded = static_cast<int>((target + pageHolds - 1) / pageHolds);
  const std::vector<dvrDrive> drives = {{'D', pagesNeeded + 1}};

  const std::filesystem::path dir = benchDir();
  benchDirectory = dir;
  struct statvfs space {};
  if (::statvfs(dir.c_str(), &space) == 0 &&
      std::uint64_t{space.f_bavail} * space.f_frsize < target + target / 4 + (256u << 20))
    fail("not enough free space in " + dir.string() + " for " + std::to_string(sizeMiB) + " MiB");
  dvrSetBaseDirectory(dir.string());
  const std::string indexPath = dvrIndexDatabasePath();

  // The recording: written through the store, every row committed at stop.
  std::vector<std::uint8_t> payload(kMaxPayload);
  std::uint32_t seed = 1;
  for (std::uint8_t& b : payload) b = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  std::int64_t frames = 0;
  std::uint64_t recordBytes = 0;
  const auto writeStart = Clock::now();
  {
    dvrFileSystem store(drives, storeEnvironment());
    if (!store.start()) fail("the store did not start");
    FrameSource source;
    while (recordBytes < target) {
      const dvrFrameRecord r = source.next();
      if (!store.enqueueFrame(payload.data(), r)) fail("the store's queue is full");
      if (!store.writeNext()) fail("the writer found nothing queued");
      recordBytes += dvrRECORD_PREFIX_SIZE + r.header.payloadSize;
      ++frames;
    }
    store.stop();
  }
  const double writeSeconds = secondsSince(writeStart);
  const std::vector<Row> written = readRows(indexPath);
  if (static_cast<std::int64_t>(written.size()) != frames)
    fail("the writer indexed " + std::to_string(written.size()) + " of " + std::to_string(frames) + " frames");

  std::vector<std::string> files;
  std::uint64_t fileBytes = 0;
  for (int page = 0; page < drives[0].pageFiles; ++page) {
    std::int64_t size = 0;
    if (dvrFileSize(dvrPageFilePath('D', page), &size) && size > 0) {
      files.push_back(dvrPageFilePath('D', page));
      fileBytes += static_cast<std::uint64_t>(size);
    }
  }
  if (static_cast<int>(files.size()) != pagesNeeded)
    fail("the frames fill " + std::to_string(files.size()) + " page files, not " + std::to_string(pagesNeeded));

  std::printf("recovery_bench: %ld MiB asked, %zu page files of %u MiB holding %.1f MiB, %lld frames\n", sizeMiB,
              files.size(), kPageSize >> 20, mib(fileBytes), static_cast<long long>(frames));
  std::printf("  (%d cameras at %d frames/s, key frames 40-60 KB every %dth frame, others 3-7 KB; mean %.0f bytes)\n",
              kCameras, 1000 / kTickMs, kGop, static_cast<double>(recordBytes) / static_cast<double>(frames));
  std::printf("  written through the store in %.1f s; page cache warm for both sides (nothing dropped)\n\n",
              writeSeconds);

  // The index is lost.
  removeDatabase(indexPath);

  // Recovery: a new store's start() over the whole ring.
  double startSeconds = 0, completeSeconds = 0;
  std::int64_t rssBefore = 0, hwmAfter = -1, sampledPeak = 0, recovered = 0;
  bool peakReset = false;
  {
    dvrFileSystem store(drives, storeEnvironment());  // its queue buffers are not part of start-up
    rssBefore = statusBytes("VmRSS");
    peakReset = resetPeak();
    RssSampler sampler;
    const auto began = Clock::now();
    if (!store.start()) fail("the store did not start over the page files");
    startSeconds = secondsSince(began);
    // start() returns when the inserter's queue is empty; its last batch may
    // still be committing. Done when another connection sees every row.
    sqlite3* reader = nullptr;
    if (sqlite3_open_v2(indexPath.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      fail("cannot open the rebuilt index");
    std::int64_t seen = committedRows(reader);
    while (seen != frames) {
      if (secondsSince(began) > startSeconds + 60)
        fail("the index holds " + std::to_string(seen) + " of " + std::to_string(frames) +
             " rows a minute after start() returned");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      seen = committedRows(reader);
    }
    completeSeconds = secondsSince(began);
    sqlite3_close(reader);
    hwmAfter = peakReset ? statusBytes("VmHWM") : -1;
    sampledPeak = sampler.finish();
    recovered = store.recoveredFrames();
    store.stop();
  }
  if (recovered != frames)
    fail("start() indexed " + std::to_string(recovered) + " of " + std::to_string(frames) + " frames");
  const std::vector<Row> rebuilt = readRows(indexPath);
  if (rebuilt.size() != written.size())
    fail("the rebuilt index holds " + std::to_string(rebuilt.size()) + " rows, the writer's " +
         std::to_string(written.size()));
  const auto differ = std::mismatch(written.begin(), written.end(), rebuilt.begin());
  if (differ.first != written.end())
    fail("row " + std::to_string(differ.first - written.begin()) + " (page " + std::to_string(differ.first->page) +
         ", offset " + std::to_string(differ.first->offset) + ") differs from the writer's");

  // Baseline: the bare reading and inserting.
  const auto readStart = Clock::now();
  const std::uint64_t readBytes = readSequentially(files);
  const double readSeconds = secondsSince(readStart);
  if (readBytes != fileBytes) fail("read " + std::to_string(readBytes) + " of " + std::to_string(fileBytes) + " bytes");
  const std::string baselinePath = (dir / "baseline.db").string();
  const auto insertStart = Clock::now();
  insertPrepared(baselinePath, written);
  const double insertSeconds = secondsSince(insertStart);
  if (readRows(baselinePath) != written) fail("the baseline index differs from the writer's");
  const double baselineSeconds = readSeconds + insertSeconds;

  const double perSecond = static_cast<double>(frames) / completeSeconds;
  std::printf("recovery   start() returned      %8.3f s\n", startSeconds);
  std::printf("           index complete        %8.3f s  %9.0f frames/s  %7.1f MiB/s\n", completeSeconds, perSecond,
              mib(fileBytes) / completeSeconds);
  if (hwmAfter >= 0)
    std::printf("           memory                RSS %.1f MiB before, peak growth %.1f MiB (VmHWM), %.1f MiB "
                "(sampled)\n",
                mib(rssBefore), mib(hwmAfter - rssBefore), mib(sampledPeak - rssBefore));
  else
    std::printf("           memory                RSS %.1f MiB before, peak growth %.1f MiB (sampled; VmHWM "
                "could not be reset)\n",
                mib(rssBefore), mib(sampledPeak - rssBefore));
  std::printf("           checked               %lld rows, each equal to the writer's\n",
              static_cast<long long>(rebuilt.size()));
  std::printf("baseline   read() 1 MiB blocks   %8.3f s  %17s  %7.1f MiB/s\n", readSeconds, "",
              mib(readBytes) / readSeconds);
  std::printf("           prepared insert       %8.3f s  %9.0f rows/s\n", insertSeconds,
              static_cast<double>(written.size()) / insertSeconds);
  std::printf("           read + insert         %8.3f s\n", baselineSeconds);
  std::printf("ratio      recovery / baseline   %8.2f\n", completeSeconds / baselineSeconds);

  std::filesystem::remove_all(dir);
  return 0;
}
