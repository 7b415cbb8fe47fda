// Playback through a local view: how quickly a seek shows its first frame,
// how long a new view takes to fill its caches, and how many page-file
// bytes playing reads, each against the bare cost of the same work in the
// same run.
//
//   seek      over an index of 10 million rows (64 cameras at 25 frames/s,
//             rows in time order, about 1 h 44 min of recording), a view
//             whose minute list already covers the recording seeks to a
//             random second and runs one update, after which its frame cache
//             holds the frames around the position (the first frame to show
//             among them). Median and 95th percentile over the seeks, against
//             the bare recordings query of the same second (every camera)
//             on a connection of its own. Ratio: view / bare query.
//   fill      a new view at a random second of that index: time of the
//             first update (the frame cache and the first step of the
//             minute list) and of all the updates until the minute list is
//             complete, with their count (the playback thread waits 50 ms
//             between updates, which is not counted).
//   bytes     a smaller real recording (4 cameras, MPEG-4, 352 x 288 at
//             10 frames/s, 3 minutes) made through the recorder's codecs and
//             page-file store: the view plays its middle minute at speed 1
//             (advance, update and deliverFrames every 50 ms of a simulated
//             clock) and the bytes its page read cache read are compared
//             with the bytes that minute's records take in the page files.
//
// The big index is built once with one prepared statement in one
// transaction and kept in /tmp/tavel-playback-bench (delete the folder to
// rebuild it); the recording is made fresh in a temporary base directory.
//
//   build-bench/bench/playback_bench [seeks, default 200]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "playback/camera_viewer.h"
#include "playback/page_read_cache.h"
#include "playback/view.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"
#include "tests/support/recordings.h"

namespace {

constexpr int kCameras = 64;  // 16 devices with 4 inputs
constexpr int kFramesPerSecond = 25;
constexpr std::int64_t kBigRows = 10'000'000;
constexpr std::int32_t kBigStart = 1714982400;  // 6 May 2024, 08:00 UTC
constexpr std::int32_t kBigSeconds = static_cast<std::int32_t>(kBigRows / (kCameras * kFramesPerSecond));
constexpr std::uint32_t kPageFileBytes = 64u << 20;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[at];
}

// The 10-million-row index: frames in the order the store writes them,
// page files of 64 MiB filled front to back.
std::string bigIndex() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tavel-playback-bench";
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "index-10m.db").string();
  {
    dvrDB_sqlite db(file);
    dvrColumnTable table;
    if (db.hasRows(dvrDBQuery_sql("SELECT name FROM sqlite_master WHERE name = 'BenchBuilt'")) &&
        db.queryColumns(dvrDBQuery_sql("SELECT rows, start FROM BenchBuilt"), table) && !table["rows"].empty() &&
        dvrParseInt(table["rows"][0]) == kBigRows && dvrParseInt(table["start"][0]) == kBigStart) {
      return file;
    }
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  std::fprintf(stderr, "building %lld rows in %s ...\n", static_cast<long long>(kBigRows), file.c_str());
  const auto start = Clock::now();
  {
    dvrDB_sqlite db(file);
    dvrEnsureIndexSchema(db);
  }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO Datum (time, milliseconds, bytes, flags, conditions, codec, from_device, "
                     "from_input, phys_partition, phys_fn, phys_offset) VALUES (?, ?, ?, ?, 0, 'MPG4', ?, ?, 'D', ?, ?)",
                     -1, &insert, nullptr);
  sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
  std::uint32_t seed = 7, page = 0, offset = 0;
  for (std::int64_t i = 0; i < kBigRows; ++i) {
    const std::int64_t frame = i / kCameras;
    const int camera = static_cast<int>(i % kCameras);
    const int inSecond = static_cast<int>(frame % kFramesPerSecond);
    seed = seed * 1103515245u + 12345u;
    const bool key = inSecond % 10 == 0;
    const std::uint32_t bytes = key ? 20000 + (seed >> 8) % 10000 : 2000 + (seed >> 8) % 4000;
    if (offset + 252 + bytes > kPageFileBytes) {
      ++page;
      offset = 0;
    }
    sqlite3_bind_int64(insert, 1, kBigStart + frame / kFramesPerSecond);
    sqlite3_bind_int(insert, 2, inSecond * (1000 / kFramesPerSecond));
    sqlite3_bind_int(insert, 3, static_cast<int>(bytes));
    sqlite3_bind_int(insert, 4, key ? 32769 : 32768);
    sqlite3_bind_int(insert, 5, camera / 4);
    sqlite3_bind_int(insert, 6, camera % 4);
    sqlite3_bind_int(insert, 7, static_cast<int>(page));
    sqlite3_bind_int(insert, 8, static_cast<int>(offset));
    sqlite3_step(insert);
    sqlite3_reset(insert);
    offset += 252 + bytes;
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  const std::string done = dvrFormat(
      "CREATE TABLE BenchBuilt (rows INTEGER, start INTEGER); INSERT INTO BenchBuilt VALUES (%lld, %d)",
      static_cast<long long>(kBigRows), kBigStart);
  sqlite3_exec(db, done.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::fprintf(stderr, "built in %.1f s\n", millisecondsSince(start) / 1000);
  return file;
}

// A view of the bench: no thread (the bench runs its steps), the clocks given.
struct BenchView {
  std::int64_t now = 0;
  std::uint32_t clock = 0;
  std::unique_ptr<dvrView_local> view;

  BenchView(const std::string& index, std::int64_t present, std::uint32_t pageFileSize = dvrPAGE_FILE_SIZE)
      : now(present) {
    dvrView::Environment env;
    env.now = [this] { return now; };
    env.milliseconds = [this] { return clock; };
    env.databasePath = index;
    env.pageFileSize = pageFileSize;
    env.startThread = false;
    view = std::make_unique<dvrView_local>(env);
  }
};

void seekLatency(const std::string& index, int seeks) {
  std::mt19937 random(11);
  std::uniform_int_distribution<std::int32_t> second(kBigStart + 10, kBigStart + kBigSeconds - 10);
  // Long after the recording, so that the whole of it lies in the past.
  BenchView bench(index, kBigStart + 3 * 86400);
  dvrDB_sqlite connection(index);
  dvrView_local& view = *bench.view;
  view.update(&connection);
  view.seek(kBigStart + kBigSeconds / 2, 0);
  int settle = 0;
  while (!view.minuteListComplete() && settle < 40) {
    view.update(&connection);
    ++settle;
  }

  std::vector<double> viewTimes, bareTimes;
  std::size_t viewRows = 0, bareRows = 0;
  for (int i = 0; i < seeks; ++i) {
    const std::int32_t target = second(random);
    auto start = Clock::now();
    view.seek(target, 0);
    view.update(&connection);
    viewTimes.push_back(millisecondsSince(start));
    viewRows += view.frameEntries().size();

    dvrDB_sqlite bare(index);
    const auto query = dvrBuildRecordingsQuery(target, target + 1, true, {});
    std::vector<dvrDatumRow> rows;
    start = Clock::now();
    bare.queryRows(*query, rows);
    bareTimes.push_back(millisecondsSince(start));
    bareRows += rows.size();
  }
  const double viewMedian = percentile(viewTimes, 0.5), viewP95 = percentile(viewTimes, 0.95);
  const double bareMedian = percentile(bareTimes, 0.5), bareP95 = percentile(bareTimes, 0.95);
  std::printf("seek to first frame, %d seeks over %lld rows (minute list settled in %d updates)\n", seeks,
              static_cast<long long>(kBigRows), settle + 1);
  std::printf("  view: seek + update      median %8.2f ms   p95 %8.2f ms   %6zu frame entries per seek\n",
              viewMedian, viewP95, viewRows / static_cast<std::size_t>(seeks));
  std::printf("  bare: query of the second median %8.2f ms   p95 %8.2f ms   %6zu rows per query\n", bareMedian,
              bareP95, bareRows / static_cast<std::size_t>(seeks));
  std::printf("  ratio view / bare        median %8.2f      p95 %8.2f\n", viewMedian / bareMedian, viewP95 / bareP95);
  // The view loads its whole window (4 s when paused), the bare query one second.
  const double perEntry = (viewMedian / static_cast<double>(viewRows)) / (bareMedian / static_cast<double>(bareRows));
  std::printf("  ratio per row, medians   %8.2f\n", perEntry);
}

void fillTime(const std::string& index, int views) {
  std::mt19937 random(23);
  std::uniform_int_distribution<std::int32_t> second(kBigStart + 10, kBigStart + kBigSeconds - 10);
  std::vector<double> first, whole;
  int updates = 0;
  for (int i = 0; i < views; ++i) {
    BenchView bench(index, kBigStart + 3 * 86400);
    dvrDB_sqlite connection(index);
    dvrView_local& view = *bench.view;
    view.update(&connection);  // at the view's start, long after the recording: nothing there
    if (!view.seek(second(random), 0)) continue;
    auto start = Clock::now();
    view.update(&connection);
    first.push_back(millisecondsSince(start));
    int n = 1;
    while (!view.minuteListComplete() && n < 40) {
      view.update(&connection);
      ++n;
    }
    whole.push_back(millisecondsSince(start));
    updates += n;
  }
  std::printf("filling the caches of a new view, %d views\n", views);
  std::printf("  first update (frame cache, first minute step)   median %8.1f ms   max %8.1f ms\n",
              percentile(first, 0.5), percentile(first, 1.0));
  std::printf("  until the minute list is complete (+-12 h)       median %8.1f ms   max %8.1f ms   %.1f updates\n",
              percentile(whole, 0.5), percentile(whole, 1.0), static_cast<double>(updates) / views);
}

void bytesPerMinute() {
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "tavel-playback-bench-recording";
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  dvrTestRecording::Options options;
  options.drives = {{'D', 4}};
  options.pageFileSize = kPageFileBytes;
  dvrTestRecording recording(base.string(), options);
  constexpr std::int32_t start = 1700000000;
  std::vector<dvrTestCamera> cameras;
  for (int i = 0; i < 4; ++i) cameras.push_back({1, i, "MPG4", 10, 352, 288});
  const auto made = Clock::now();
  if (!recording.record(cameras, start, start + 180, 10)) {
    std::printf("bytes per played minute: the recording failed\n");
    return;
  }
  recording.finish();
  const double recordMs = millisecondsSince(made);

  std::uint64_t stored = 0;
  std::size_t frames = 0;
  for (const dvrFrameEntry& e : recording.entries()) {
    if (e.time >= start + 60 && e.time < start + 120) {
      stored += 252 + static_cast<std::uint64_t>(e.bytes);
      ++frames;
    }
  }

  BenchView bench(dvrIndexDatabasePath(), start + 86400, options.pageFileSize);
  dvrDB_sqlite connection(dvrIndexDatabasePath());
  dvrView_local& view = *bench.view;
  view.update(&connection);
  view.seek(start + 60, 0);
  view.update(&connection);
  view.seek(start + 60, 0);  // the cameras of the cached frames get their replay cameras
  view.setSpeed(1);
  view.advance();
  view.deliverFrames();  // the window around the first position
  const dvrPageReadCache* cache = view.pageReadCache();
  const std::uint64_t initial = cache ? cache->bytesRead() : 0;
  const auto played = Clock::now();
  for (int pass = 0; pass < 60 * 20; ++pass) {
    bench.clock += 50;
    view.advance();
    view.update(&connection);
    if (pass % 20 == 0) ++bench.now;  // a wall-clock second: deliverFrames reads
    view.deliverFrames();
  }
  const double playMs = millisecondsSince(played);
  const std::uint64_t read = cache ? cache->bytesRead() - initial : 0;
  std::int64_t decoded = 0;
  for (const auto& [id, camera] : view.replayCameras()) {
    if (auto* viewer = dynamic_cast<dvrCamera_viewer*>(camera)) decoded += viewer->decodedFrames();
  }
  std::printf("bytes read per played minute (4 cameras MPEG-4 352 x 288, 10 frames/s; recorded in %.1f s)\n",
              recordMs / 1000);
  std::printf("  stored for the minute      %10llu bytes in %zu records\n", static_cast<unsigned long long>(stored),
              frames);
  std::printf("  read for the first window  %10llu bytes (position - 2 s to + 8 s)\n",
              static_cast<unsigned long long>(initial));
  std::printf("  read while playing it      %10llu bytes (played in %.1f s: update, delivery, %lld frames decoded)\n",
              static_cast<unsigned long long>(read), playMs / 1000, static_cast<long long>(decoded));
  std::printf("  ratio read / stored        %10.3f\n", stored ? static_cast<double>(read) / stored : 0.0);
  std::filesystem::remove_all(base);
}

}  // namespace

int main(int argc, char** argv) {
  const int seeks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string index = bigIndex();
  seekLatency(index, seeks);
  fillTime(index, 10);
  bytesPerMinute();
  return 0;
}
