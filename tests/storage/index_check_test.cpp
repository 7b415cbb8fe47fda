#include "storage/index_check.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "storage/file_system.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"
#include "tests/support/fixture.h"

namespace {

constexpr std::uint32_t kPageSize = dvrROLLOVER_MARGIN + 8000;

struct Stamp {
  std::int32_t seconds;
  std::uint16_t milliseconds;
};

// The bytes of one stored record: prefix and a payload of size bytes.
std::vector<std::uint8_t> recordBytes(std::int32_t seconds, std::uint32_t size, std::uint8_t input = 1,
                                      std::uint16_t milliseconds = 120) {
  std::vector<std::uint8_t> bytes(dvrRECORD_PREFIX_SIZE + size, static_cast<std::uint8_t>(0x40 + input));
  dvrFrameHeader header;
  header.payloadSize = size;
  header.flags = dvrFRAME_FLAG_EXTENSION | dvrFRAME_FLAG_KEY;
  header.extensionLength = dvrEXTENSION_SIZE;
  header.setFourcc("MPG4");
  dvrEncodeFrameHeader(header, std::span<std::uint8_t, dvrFRAME_HEADER_SIZE>(bytes.data(), dvrFRAME_HEADER_SIZE));
  dvrHeaderExtension extension;
  extension.seconds = seconds;
  extension.microseconds = milliseconds * 1000;
  extension.device = 2;
  extension.input = input;
  dvrEncodeHeaderExtension(extension, std::span<std::uint8_t, dvrEXTENSION_SIZE>(
                                          bytes.data() + dvrFRAME_HEADER_SIZE, dvrEXTENSION_SIZE));
  return bytes;
}

// Overwrites bytes of a file at offset, growing it when needed.
void writeAt(const std::string& path, std::uint32_t offset, const std::vector<std::uint8_t>& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) file.open(path, std::ios::out | std::ios::binary);
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class IndexCheckTest : public dvrEngineTest {
 protected:
  // Records frames of varying sizes at the given times over the drives,
  // through the store's writer, which indexes every frame it writes.
  void record(const std::vector<dvrDrive>& drives, const std::vector<Stamp>& times) {
    dvrFileSystem::Environment env;
    env.pageFileSize = kPageSize;
    env.startWriter = false;
    dvrFileSystem store(drives, env);
    ASSERT_TRUE(store.start());
    std::vector<std::uint8_t> payload(3000, 0x5a);
    for (std::size_t i = 0; i < times.size(); ++i) {
      dvrFrameRecord r;
      r.header.payloadSize = 500 + 97 * static_cast<std::uint32_t>(i % 7);
      r.header.flags = i % 4 == 0 ? dvrFRAME_FLAG_KEY : 0;
      r.header.setFourcc("MPG4");
      r.seconds = times[i].seconds;
      r.milliseconds = times[i].milliseconds;
      r.device = 2;
      r.input = static_cast<std::int32_t>(i % 3);
      ASSERT_TRUE(store.enqueueFrame(payload.data(), r));
      ASSERT_TRUE(store.writeNext());
    }
    store.stop();
  }
  // Frames at times 100, 101, ...
  void record(const std::vector<dvrDrive>& drives, int frames) {
    std::vector<Stamp> times;
    for (int i = 0; i < frames; ++i) times.push_back({100 + i, static_cast<std::uint16_t>(i * 40 % 1000)});
    record(drives, times);
  }
  std::string query(const std::string& path, const std::string& sql, const std::vector<const char*>& columns) {
    dvrDB_sqlite db(path);
    dvrColumnTable t;
    EXPECT_TRUE(db.queryColumns(dvrDBQuery_sql(sql), t)) << sql;
    std::string out;
    for (std::size_t i = 0; i < t[columns.front()].size(); ++i)
      for (const char* c : columns) out += t[c][i] + (c == columns.back() ? "\n" : " ");
    return out;
  }
  std::string rowsOf(const std::string& path) {
    return query(path,
                 "SELECT time, milliseconds, bytes, flags, codec, from_device, from_input, phys_partition, phys_fn, "
                 "phys_offset FROM Datum ORDER BY phys_partition, phys_fn, phys_offset",
                 {"time", "milliseconds", "bytes", "flags", "codec", "from_device", "from_input", "phys_partition",
                  "phys_fn", "phys_offset"});
  }
  std::string pointerOf(const std::string& path) {
    return query(path, "SELECT phys_partition, phys_fn, phys_offset FROM Pointer WHERE type LIKE 'record_store'",
                 {"phys_partition", "phys_fn", "phys_offset"});
  }
  std::string lastRowOf(const std::string& path) {
    return query(path, "SELECT phys_partition, phys_fn, phys_offset FROM Datum ORDER BY id DESC LIMIT 1",
                 {"phys_partition", "phys_fn", "phys_offset"});
  }
  std::string capture(char drive) const { return dvrCaptureDirectory(drive); }

  // Writes a page file whose chain holds records at these times (payloads
  // of 300 to 900 bytes), followed by the zeros the writer leaves. Answers
  // the rows they stand for, as rowsOf gives them, and the chain's end.
  std::string writeChain(char drive, int page, const std::vector<Stamp>& times, std::uint32_t* end = nullptr) {
    std::filesystem::create_directories(capture(drive));
    const std::string path = dvrPageFilePath(drive, page);
    std::string rows;
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      const std::uint32_t size = 300 + 100 * static_cast<std::uint32_t>(i % 7);
      const auto input = static_cast<std::uint8_t>(i % 3);
      writeAt(path, offset, recordBytes(times[i].seconds, size, input, times[i].milliseconds));
      rows += dvrFormat("%d %u %u 32769 MPG4 2 %u %c %d %u\n", times[i].seconds, times[i].milliseconds, size, input,
                        drive, page, offset);
      offset += dvrRECORD_PREFIX_SIZE + size;
    }
    writeAt(path, offset, std::vector<std::uint8_t>(dvrRECORD_PREFIX_SIZE, 0));
    if (end) *end = offset;
    return rows;
  }
};

TEST_F(IndexCheckTest, ARecordedIndexIsConsistentAndRebuildsToTheSameRowsAndPosition) {
  const std::vector<dvrDrive> drives = {{'D', 2}, {'E', 2}};
  record(drives, 60);  // more than one round of the ring: page files reused, stale bytes after their records
  dvrDB_sqlite db;
  const dvrIndexCheckReport report = dvrCheckIndex(db, kPageSize);
  EXPECT_GT(report.rows, 10);
  EXPECT_EQ(report.consistent, report.rows);
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();

  std::string error;
  ASSERT_GT(dvrRebuildIndex(drives, dir->file("rebuilt.db"), kPageSize, &error), 10) << error;
  EXPECT_EQ(rowsOf(dir->file("rebuilt.db")), rowsOf(dvrIndexDatabasePath()));
  // Writing resumes where the recorder left off: the Pointer row, and the
  // row with the highest id (the frame written last; D page 1 was begun
  // after the E page files, so it comes last although it is first on the
  // ring's way from D page 0).
  EXPECT_EQ(pointerOf(dir->file("rebuilt.db")), pointerOf(dvrIndexDatabasePath()));
  EXPECT_EQ(lastRowOf(dir->file("rebuilt.db")), lastRowOf(dvrIndexDatabasePath()));
}

TEST_F(IndexCheckTest, RebuildIndexesEveryRecordWhateverItsTime) {
  // Times of the records of page files 0, 1 and 2, in chain order.
  struct Case {
    const char* label;
    std::vector<std::vector<Stamp>> pages;
  };
  std::vector<Case> cases;
  {
    // Every fifth frame stamped half a second before the frame before it,
    // as a capture thread does that stamped a frame before a retry.
    Case retry{"a retry stamped half a second earlier", {{}, {}, {}}};
    std::int64_t ms = 1170000000000LL;
    for (int i = 0; i < 30; ++i) {
      ms += i % 5 == 4 ? -500 : 300;
      retry.pages[static_cast<std::size_t>(i / 10)].push_back(
          {static_cast<std::int32_t>(ms / 1000), static_cast<std::uint16_t>(ms % 1000)});
    }
    cases.push_back(retry);
    // The clock set back by an hour in the middle of the second page file:
    // what follows is an hour older than what precedes it.
    Case clock{"the clock set back by an hour", {{}, {}, {}}};
    for (int i = 0; i < 30; ++i)
      clock.pages[static_cast<std::size_t>(i / 10)].push_back({1170003600 + i - (i >= 14 ? 3600 : 0), 250});
    cases.push_back(clock);
    // Times that never change (a clock stuck) and times that only go back.
    Case stuck{"a stuck clock", {{}, {}, {}}};
    Case backwards{"a clock running backwards", {{}, {}, {}}};
    for (int i = 0; i < 30; ++i) {
      stuck.pages[static_cast<std::size_t>(i / 10)].push_back({1170000000, 0});
      backwards.pages[static_cast<std::size_t>(i / 10)].push_back(
          {1170000000 - 7 * i, static_cast<std::uint16_t>(999 - i)});
    }
    cases.push_back(stuck);
    cases.push_back(backwards);
  }
  const std::vector<dvrDrive> drives = {{'D', 4}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir->file("drives"));
    std::string expected;
    for (std::size_t page = 0; page < c.pages.size(); ++page)
      expected += writeChain('D', static_cast<int>(page), c.pages[page]);
    std::string error;
    EXPECT_EQ(dvrRebuildIndex(drives, dir->file("rebuilt.db"), kPageSize, &error), 30) << c.label << ": " << error;
    EXPECT_EQ(rowsOf(dir->file("rebuilt.db")), expected) << c.label;
  }
}

TEST_F(IndexCheckTest, WritingResumesAfterThePageFileBegunLast) {
  // Page files 0 to 3 of drive D with the times of their records; the rows
  // come in the order written (the page file begun last at the end, so
  // that its last record has the highest id) and the Pointer row stands at
  // the end of its chain.
  struct Case {
    const char* label;
    std::vector<std::vector<Stamp>> pages;
    int begunLast;
  };
  const Case cases[] = {
      {"a ring that has wrapped to page file 1",
       {{{200, 0}, {201, 0}}, {{300, 0}, {301, 0}}, {{100, 0}, {101, 0}}, {{150, 0}, {151, 0}}},
       1},
      {"the last page file of the ring",
       {{{100, 0}, {101, 0}}, {{150, 0}}, {{200, 0}}, {{300, 0}, {299, 0}}},
       3},
      {"page files 3 and 0 begun in the same millisecond",
       {{{500, 7}, {500, 7}}, {{100, 0}}, {{200, 0}}, {{500, 7}}},
       0},
      {"the first record of the page file begun last stamped before a retry",
       {{{100, 0}, {100, 900}}, {{100, 500}}, {}, {}},
       1},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir->file("drives"));
    std::vector<std::uint32_t> ends;
    std::vector<std::string> rows;
    for (std::size_t page = 0; page < c.pages.size(); ++page) {
      ends.push_back(0);
      rows.push_back(c.pages[page].empty() ? ""
                                           : writeChain('D', static_cast<int>(page), c.pages[page], &ends.back()));
    }
    std::string error;
    ASSERT_GT(dvrRebuildIndex({{'D', 4}}, dir->file("rebuilt.db"), kPageSize, &error), 0) << c.label << ": " << error;
    std::string inIdOrder;
    for (std::size_t k = 1; k <= rows.size(); ++k) inIdOrder += rows[(static_cast<std::size_t>(c.begunLast) + k) % 4];
    EXPECT_EQ(query(dir->file("rebuilt.db"),
                    "SELECT time, milliseconds, bytes, flags, codec, from_device, from_input, phys_partition, "
                    "phys_fn, phys_offset FROM Datum ORDER BY id",
                    {"time", "milliseconds", "bytes", "flags", "codec", "from_device", "from_input",
                     "phys_partition", "phys_fn", "phys_offset"}),
              inIdOrder)
        << c.label;
    EXPECT_EQ(pointerOf(dir->file("rebuilt.db")),
              dvrFormat("D %d %u\n", c.begunLast, ends[static_cast<std::size_t>(c.begunLast)]))
        << c.label;
  }
}

TEST_F(IndexCheckTest, RebuildTakesEachPageFilesChainAndNothingBeyondIt) {
  // Hand-made page files: records of 300-byte payloads (552 bytes each).
  constexpr std::uint32_t kRecord = dvrRECORD_PREFIX_SIZE + 300;
  const std::vector<std::uint8_t> zeros(dvrRECORD_PREFIX_SIZE, 0);
  struct Case {
    const char* label;
    std::function<void(const std::string& path)> make;
    std::vector<std::uint32_t> offsets;  // the records rebuild must find
  };
  auto firstUse = [](const std::string& path, int records, std::int32_t time) {
    for (int i = 0; i < records; ++i) writeAt(path, kRecord * static_cast<std::uint32_t>(i), recordBytes(time + i, 300));
  };
  const Case cases[] = {
      {"a reused page file: two new records, zeroed bytes, then whole records of the earlier use",
       [&](const std::string& path) {
         firstUse(path, 8, 5000);
         // Two records of 100 and 1052 payload bytes end where the earlier
         // use's fourth record began; the zeroed bytes stand over its prefix.
         writeAt(path, 0, recordBytes(9000, 100));
         writeAt(path, dvrRECORD_PREFIX_SIZE + 100, recordBytes(9001, 1052));
         writeAt(path, 3 * kRecord, zeros);
       },
       {0, dvrRECORD_PREFIX_SIZE + 100}},
      {"a page file whose reuse has just begun: offset 0 zeroed",
       [&](const std::string& path) {
         firstUse(path, 8, 5000);
         writeAt(path, 0, zeros);
       },
       {}},
      {"a payload cut short by the end of the file",
       [&](const std::string& path) {
         firstUse(path, 3, 5000);
         std::vector<std::uint8_t> cut = recordBytes(5003, 300);
         cut.resize(dvrRECORD_PREFIX_SIZE + 299);
         writeAt(path, 3 * kRecord, cut);
       },
       {0, kRecord, 2 * kRecord}},
      {"a record that would run past the page size",
       [&](const std::string& path) {
         firstUse(path, 2, 5000);
         writeAt(path, 2 * kRecord, recordBytes(5002, kPageSize));  // the file holds it, the page size does not
       },
       {0, kRecord}},
      {"records going back in time, one of them by a day",
       [&](const std::string& path) {
         writeAt(path, 0, recordBytes(5000, 300));
         writeAt(path, kRecord, recordBytes(4999, 300));
         writeAt(path, 2 * kRecord, recordBytes(5000 - 86400, 300));
         writeAt(path, 3 * kRecord, recordBytes(5001, 300));
       },
       {0, kRecord, 2 * kRecord, 3 * kRecord}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir->file("drives"));
    std::filesystem::create_directories(capture('D'));
    c.make(dvrPageFilePath('D', 0));
    std::vector<std::uint32_t> found;
    std::string error;
    ASSERT_TRUE(dvrScanPageFiles({{'D', 2}}, kPageSize, [&](const dvrIndexRow& row) { found.push_back(row.offset); },
                                 &error))
        << c.label << ": " << error;
    EXPECT_EQ(found, c.offsets) << c.label;
    EXPECT_EQ(dvrRebuildIndex({{'D', 2}}, dir->file("rebuilt.db"), kPageSize, &error),
              static_cast<std::int64_t>(c.offsets.size()))
        << c.label << ": " << error;
  }
}

TEST_F(IndexCheckTest, RebuildInPlaceNeverReplaysTheOldWriteAheadLog) {
  const std::vector<dvrDrive> drives = {{'D', 3}};
  record(drives, 20);
  const std::string expected = rowsOf(dvrIndexDatabasePath());
  const std::string index = dvrIndexDatabasePath();

  // What a killed recorder leaves: the index with commits still in its
  // write-ahead log beside it. One of them is a row no record backs.
  std::filesystem::create_directories(dir->file("crashed"));
  const std::string crashed = dir->file("crashed/index.db");
  dvrDB_sqlite recorder(crashed);
  ASSERT_TRUE(recorder.execute("PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(recorder.execute("PRAGMA wal_autocheckpoint=0"));
  ASSERT_TRUE(dvrEnsureIndexSchema(recorder));
  ASSERT_TRUE(recorder.execute("BEGIN TRANSACTION"));
  for (int i = 0; i < 300; ++i) {
    dvrIndexRow row;
    row.time = 777;
    row.offset = static_cast<std::uint32_t>(12345 + i);
    ASSERT_TRUE(recorder.execute(dvrDatumInsertSql(row)));
  }
  ASSERT_TRUE(recorder.execute("COMMIT"));
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::copy_file(crashed + suffix, index + suffix, std::filesystem::copy_options::overwrite_existing);
  }
  ASSERT_GT(std::filesystem::file_size(index + "-wal"), 0u);

  std::string error;
  ASSERT_EQ(dvrRebuildIndex(drives, index, kPageSize, &error), 20) << error;
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE(std::filesystem::exists(index + suffix)) << suffix;
  for (const auto& entry : std::filesystem::directory_iterator(capture('D')))
    EXPECT_EQ(entry.path().filename().string().find(".rebuild"), std::string::npos) << entry.path();
  EXPECT_EQ(query(index, "PRAGMA integrity_check", {"integrity_check"}), "ok\n");
  EXPECT_EQ(rowsOf(index), expected);
}

TEST_F(IndexCheckTest, RowsThatDisagreeWithTheirRecordAreReported) {
  record({{'D', 3}}, 8);
  struct Case {
    const char* label;
    const char* change;
    const char* problem;
  };
  const Case cases[] = {
      {"time", "UPDATE Datum SET time = time + 1 WHERE id = 2", "differs: time"},
      {"size", "UPDATE Datum SET bytes = 1 WHERE id = 3", "differs: bytes"},
      {"camera", "UPDATE Datum SET from_input = 9 WHERE id = 4", "differs: input"},
      {"codec", "UPDATE Datum SET codec = 'MJPG' WHERE id = 5", "differs: codec"},
      {"position off a record", "UPDATE Datum SET phys_offset = phys_offset + 10 WHERE id = 6", "no record there"},
      {"page file never written", "UPDATE Datum SET phys_fn = 2 WHERE id = 7", "tvl0002.tt is missing"},
      {"no drive letter", "UPDATE Datum SET phys_partition = NULL WHERE id = 8", "no page file of that name"},
  };
  dvrDB_sqlite db;
  for (const Case& c : cases) ASSERT_TRUE(db.execute(c.change)) << c.label;
  const dvrIndexCheckReport report = dvrCheckIndex(db, kPageSize);
  EXPECT_EQ(report.rows, 8);
  EXPECT_EQ(report.consistent, 1);
  ASSERT_EQ(report.problems.size(), std::size(cases));
  std::string all;
  for (const std::string& p : report.problems) all += p + "\n";
  for (const Case& c : cases) EXPECT_NE(all.find(c.problem), std::string::npos) << c.label << ":\n" << all;
  EXPECT_FALSE(std::filesystem::exists(dvrPageFilePath('D', 2))) << "the check made the missing page file";
}

TEST_F(IndexCheckTest, CheckOpensNoPageFileForWritingAndCreatesNone) {
  record({{'D', 3}, {'E', 2}}, 40);
  // The check reads a copy of the index, so that the capture directories
  // see nothing but what the check does to the page files.
  const std::string copy = dir->file("copy.db");
  std::filesystem::copy_file(dvrIndexDatabasePath(), copy);
  std::filesystem::remove(dvrPageFilePath('E', 0));
  dvrDB_sqlite db(copy);
  dvrColumnTable missing;
  ASSERT_TRUE(db.queryColumns(dvrDBQuery_sql("SELECT count(*) AS n FROM Datum WHERE phys_partition = 'E' AND phys_fn = 0"),
                              missing));
  const int missingRows = std::atoi(missing["n"].front().c_str());
  ASSERT_GT(missingRows, 0);

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_NE(watch, -1);
  for (char drive : {'D', 'E'})
    ASSERT_NE(inotify_add_watch(watch, capture(drive).c_str(),
                                IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DELETE |
                                    IN_MOVED_FROM | IN_MOVED_TO),
              -1);
  const dvrIndexCheckReport report = dvrCheckIndex(db, kPageSize);

  int reads = 0;
  std::string changes;
  alignas(inotify_event) char buffer[16384];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      const std::string name = event->len ? event->name : "";
      if (event->mask == IN_CLOSE_NOWRITE) ++reads;
      else changes += dvrFormat("%#x ", event->mask) + name + "\n";
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_GE(reads, 4) << "the check read the four page files that are there";
  EXPECT_EQ(changes, "");
  EXPECT_FALSE(std::filesystem::exists(dvrPageFilePath('E', 0)));
  EXPECT_EQ(report.problemCount, missingRows);
  EXPECT_EQ(report.consistent, report.rows - missingRows);
  for (const std::string& p : report.problems) EXPECT_NE(p.find("tvl0000.tt is missing"), std::string::npos) << p;
}

}  // namespace
