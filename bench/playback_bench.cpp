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
//   drag      (run alone with the argument "drag") over that index, 32 of
//             the 64 cameras selected, a view with its own playback thread is
//             driven as the record viewer's timeline drives it while the user
//             drags it: dragging set, a seek every 20 ms moving over half an
//             hour of recording, then a last seek and dragging cleared. The
//             time from the drag stopping until the replay cameras show the
//             frame of the final position (the first frame after it) is
//             measured: until the frame cache covers the position, until the
//             first camera shows its frame, and until all 32 do. Median and
//             95th percentile over the drags, against a plain seek from rest
//             (the view idle at a shown position, one seek) in the same run.
//             The page files exist as sparse files of the index's page-file
//             size; around every final position the records of the selected
//             cameras are written into them (real MPEG-4 frames of the
//             recorder's encoder, a key frame where the index has one and a
//             predicted frame elsewhere), so that the replay cameras read,
//             check and decode them as they would recorded ones.
//
// The big index is built once with one prepared statement in one
// transaction and kept in /tmp/tavel-playback-bench (delete the folder to
// rebuild it); the recording is made fresh in a temporary base directory,
// and the drag's page files in /tmp/tavel-playback-bench/pages, removed at
// the end.
//
//   build-bench/bench/playback_bench [seeks, default 200]
//   build-bench/bench/playback_bench drag [drags, default 20]
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "playback/camera_viewer.h"
#include "playback/page_read_cache.h"
#include "playback/view.h"
#include "storage/index_db.h"
#include "storage/record.h"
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


// ---------------------------------------------------------------- drag

constexpr int kDragDevices = 8;       // devices 0..7 with their 4 inputs: 32 cameras
constexpr int kDragSteps = 100;       // one seek every 20 ms: a drag of 2 s
constexpr int kDragStepMs = 20;
constexpr std::int32_t kDragSpan = 1800;  // the recording a drag moves over
constexpr double kGiveUpMs = 5000;

std::vector<dvrCameraId> dragSelection() {
  std::vector<dvrCameraId> cameras;
  for (int device = 0; device < kDragDevices; ++device)
    for (int input = 0; input < 4; ++input) cameras.emplace_back(device, input);
  return cameras;
}

// A key frame and the predicted frame after it, as the recorder's MPEG-4
// encoder makes them for the simulated board's picture.
struct SampleFrames {
  dvrTestFrame key, delta;
  bool ok = false;
};

SampleFrames sampleFrames() {
  SampleFrames out;
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "tavel-playback-bench-sample";
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  {
    dvrTestRecording recording(base.string());
    if (recording.record({0, 0, "MPG4", 10, 176, 144}, 1700000000, 1700000001, 25)) {
      recording.finish();
      const auto& frames = recording.frames();
      if (frames.size() >= 2 && frames[0].header.isKeyFrame() && !frames[1].header.isKeyFrame()) {
        out.key = frames[0];
        out.delta = frames[1];
        out.ok = true;
      }
    }
  }
  std::filesystem::remove_all(base);
  return out;
}

// The page files of the big index as sparse files, and the records of the
// selected cameras within [from, to) of every given second written into
// them at the places their index rows name. Answers the records written.
std::size_t writeRecords(const std::string& index, const std::vector<std::int32_t>& seconds, std::int32_t from,
                         std::int32_t to, const SampleFrames& sample, std::size_t& tooLong) {
  dvrDB_sqlite db(index);
  dvrColumnTable table;
  db.queryColumns(dvrDBQuery_sql("SELECT MAX(phys_fn) AS last FROM Datum"), table);
  const int lastPage = table["last"].empty() ? 0 : static_cast<int>(dvrParseInt(table["last"][0]));
  std::map<int, int> files;
  for (int page = 0; page <= lastPage; ++page) {
    const std::string path = dvrPageFilePath('D', page);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::ftruncate(fd, kPageFileBytes) != 0) {
      std::fprintf(stderr, "cannot make %s\n", path.c_str());
      if (fd >= 0) ::close(fd);
      continue;
    }
    files[page] = fd;
  }
  std::size_t written = 0;
  std::vector<std::uint8_t> record;
  for (const std::int32_t second : seconds) {
    const auto query = dvrBuildRecordingsQuery(second + from, second + to, false, dragSelection());
    std::vector<dvrDatumRow> rows;
    db.queryRows(*query, rows);
    for (const dvrDatumRow& row : rows) {
      const dvrFrameEntry e = dvrFrameEntryOf(row);
      const dvrTestFrame& frame = e.keyFrame ? sample.key : sample.delta;
      if (frame.payload.size() > static_cast<std::size_t>(e.bytes)) {
        ++tooLong;
        continue;
      }
      // The index's size is the record's; the payload's tail stays zero.
      dvrFrameHeader header = frame.header;
      header.payloadSize = static_cast<std::uint32_t>(e.bytes);
      header.flags = (e.keyFrame ? dvrFRAME_FLAG_KEY : 0u) | dvrFRAME_FLAG_EXTENSION;
      header.extensionLength = dvrEXTENSION_SIZE;
      record.assign(dvrRECORD_PREFIX_SIZE + frame.payload.size(), 0);
      dvrEncodeFrameHeader(header, std::span<std::uint8_t, dvrFRAME_HEADER_SIZE>(record.data(), dvrFRAME_HEADER_SIZE));
      dvrHeaderExtension extension;
      extension.seconds = e.time;
      extension.microseconds = e.milliseconds * 1000;
      extension.device = static_cast<std::uint8_t>(e.device);
      extension.input = static_cast<std::uint8_t>(e.input);
      dvrEncodeHeaderExtension(extension, std::span<std::uint8_t, dvrEXTENSION_SIZE>(
                                              record.data() + dvrFRAME_HEADER_SIZE, dvrEXTENSION_SIZE));
      std::memcpy(record.data() + dvrRECORD_PREFIX_SIZE, frame.payload.data(), frame.payload.size());
      const auto file = files.find(e.position.pageFile);
      if (file == files.end()) continue;
      if (::pwrite(file->second, record.data(), record.size(), e.position.offset) ==
          static_cast<ssize_t>(record.size()))
        ++written;
    }
  }
  for (const auto& [page, fd] : files) ::close(fd);
  return written;
}

template <class Done>
bool pollUntil(Done done, double limitMs) {
  const auto start = Clock::now();
  while (!done()) {
    if (millisecondsSince(start) > limitMs) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// What a stop (or a seek) to `second` took until each stage showed.
struct Arrival {
  double cached = -1;  // the frame cache covers the position
  double first = -1;   // a selected camera shows the first frame after it
  double all = -1;     // every selected camera does
};

Arrival awaitPictures(dvrView& view, std::int32_t second, Clock::time_point stop) {
  Arrival arrival;
  const std::vector<dvrCameraId> selected = dragSelection();
  // At 25 frames/s the first frame after second.000 is second.040.
  const dvrCamera_viewer::StoredTime wanted{second, 40, false};
  std::vector<dvrCamera_viewer*> cameras;
  for (const auto& [id, camera] : view.replayCameras())
    if (std::find(selected.begin(), selected.end(), id) != selected.end())
      cameras.push_back(dynamic_cast<dvrCamera_viewer*>(camera));
  pollUntil(
      [&] {
        if (arrival.cached < 0) {
          const auto [start, end] = view.bounds(dvrViewCache::frames);
          if (start <= second && second < end) arrival.cached = millisecondsSince(stop);
        }
        std::size_t showing = 0;
        for (dvrCamera_viewer* camera : cameras) {
          dvrCamera_viewer::StoredTime shown;
          if (camera && camera->shownFrame(shown) && shown.seconds == wanted.seconds &&
              shown.milliseconds == wanted.milliseconds)
            ++showing;
        }
        if (showing > 0 && arrival.first < 0) arrival.first = millisecondsSince(stop);
        if (showing == selected.size() && cameras.size() == selected.size()) {
          arrival.all = millisecondsSince(stop);
          return true;
        }
        return false;
      },
      kGiveUpMs);
  return arrival;
}

void summarise(const char* what, const std::vector<Arrival>& arrivals) {
  std::vector<double> cached, first, all;
  for (const Arrival& a : arrivals) {
    if (a.all < 0) continue;
    cached.push_back(a.cached);
    first.push_back(a.first);
    all.push_back(a.all);
  }
  std::printf("  %s (%zu of %zu showed within %.0f s)\n", what, all.size(), arrivals.size(), kGiveUpMs / 1000);
  if (all.empty()) return;
  std::printf("    frame cache covers the position   median %8.1f ms   p95 %8.1f ms\n", percentile(cached, 0.5),
              percentile(cached, 0.95));
  std::printf("    first camera shows its frame       median %8.1f ms   p95 %8.1f ms\n", percentile(first, 0.5),
              percentile(first, 0.95));
  std::printf("    all 32 cameras show their frames   median %8.1f ms   p95 %8.1f ms   max %8.1f ms\n",
              percentile(all, 0.5), percentile(all, 0.95), percentile(all, 1.0));
}

void dragLatency(const std::string& index, int drags) {
  const SampleFrames sample = sampleFrames();
  if (!sample.ok) {
    std::printf("drag: no sample frames from the encoder\n");
    return;
  }
  std::mt19937 random(31);
  const std::int32_t firstSecond = kBigStart + 10, lastSecond = kBigStart + kBigSeconds - 10;
  std::uniform_int_distribution<std::int32_t> anywhere(firstSecond + kDragSpan, lastSecond - kDragSpan);
  std::vector<std::int32_t> stops, rests;
  for (int i = 0; i < drags; ++i) {
    stops.push_back(anywhere(random));
    rests.push_back(anywhere(random));
  }
  const std::int32_t warm = kBigStart + kBigSeconds / 2;

  const std::filesystem::path base = std::filesystem::temp_directory_path() / "tavel-playback-bench" / "pages";
  std::filesystem::create_directories(base);
  dvrSetBaseDirectory(base.string());
  std::vector<std::int32_t> around = stops;
  around.insert(around.end(), rests.begin(), rests.end());
  around.push_back(warm);
  std::size_t tooLong = 0;
  const auto writing = Clock::now();
  const std::size_t written = writeRecords(index, around, -3, 4, sample, tooLong);
  std::fprintf(stderr, "wrote %zu records around %zu seconds in %.1f s (%zu longer than their index rows)\n", written,
               around.size(), millisecondsSince(writing) / 1000, tooLong);

  // The view's clock runs as the wall clock does (frames are handed on once
  // per second of it), days after the recording.
  const auto started = Clock::now();
  const std::int64_t present = kBigStart + 3 * 86400;
  dvrView::Environment env;
  env.now = [started, present] {
    return present + std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
  };
  env.databasePath = index;
  env.pageFileSize = kPageFileBytes;
  dvrView_local view(env);

  // Every camera of the recording becomes available (and gets its replay
  // camera) at a seek with its frames cached; then 32 are selected.
  const auto seekAccepted = [&](std::int32_t second) {
    return pollUntil([&] { return view.seek(second, 0); }, 10000);
  };
  seekAccepted(warm);
  pollUntil([&] { return !view.frameEntries().empty(); }, 10000);
  view.seek(warm, 0);
  view.clearSelection();
  for (const auto& [device, input] : dragSelection()) view.selectCamera(device, input);
  seekAccepted(warm);
  pollUntil([&] { return view.minuteListComplete(); }, 30000);
  awaitPictures(view, warm, Clock::now());

  std::vector<Arrival> dragged, rested;
  for (int i = 0; i < drags; ++i) {
    // From rest: the pictures of the last position are shown, nothing moves.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto stop = Clock::now();
    view.seek(rests[static_cast<std::size_t>(i)], 0);
    rested.push_back(awaitPictures(view, rests[static_cast<std::size_t>(i)], stop));

    // A drag over half an hour of recording that ends at the stop.
    const std::int32_t to = stops[static_cast<std::size_t>(i)];
    const std::int32_t from = (i % 2 == 0) ? to - kDragSpan : to + kDragSpan;
    view.setDragging(true);
    const auto dragStart = Clock::now();
    for (int step = 0; step < kDragSteps; ++step) {
      std::this_thread::sleep_until(dragStart + std::chrono::milliseconds(kDragStepMs * step));
      view.seek(from + static_cast<std::int32_t>(static_cast<std::int64_t>(to - from) * step / kDragSteps), 0);
    }
    std::this_thread::sleep_until(dragStart + std::chrono::milliseconds(kDragStepMs * kDragSteps));
    view.seek(to, 0);
    view.setDragging(false);
    stop = Clock::now();
    dragged.push_back(awaitPictures(view, to, stop));
  }

  std::printf("dragging the timeline: %d drags of %d seeks 20 ms apart over %d s of recording, 32 of %d cameras "
              "selected, %lld rows\n",
              drags, kDragSteps, kDragSpan, kCameras, static_cast<long long>(kBigRows));
  summarise("from the drag stopping", dragged);
  summarise("baseline: one seek from rest", rested);
  if (const dvrPageReadCache* cache = view.pageReadCache())
    std::printf("  page read cache: %.1f MiB read in the run\n", static_cast<double>(cache->bytesRead()) / (1 << 20));
  std::filesystem::remove_all(base);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "drag") {
    const int drags = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    dragLatency(bigIndex(), drags);
    return 0;
  }
  const int seeks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const std::string index = bigIndex();
  seekLatency(index, seeks);
  fillTime(index, 10);
  bytesPerMinute();
  return 0;
}
