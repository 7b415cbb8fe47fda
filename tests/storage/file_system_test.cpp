/*
 * Tests dvrFileSystem, which writes queued frame records back to back into a ring of page files
 * spread over drives, indexes each in the Datum table of the sqlite index and keeps its write
 * position in a Pointer row. Most tests build the store with startWriter false and call writeNext
 * to write one queued frame at a time under an injected clock; stop writes what is still queued
 * and commits. The cases cover the drive file, the record layout, roll-over and reuse of page
 * files, queue limits, position restore, rebuilding the index from the page files after a crash,
 * an unwritable drive and a drive that fills up.
 */
#include "storage/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "storage/drive_file.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"
#include "storage/page_file.h"
#include "storage/record.h"
#include "tests/support/fixture.h"

namespace {

// Each record is a 252-byte prefix followed by its payload, so a kPayload frame takes 1252 bytes.
constexpr std::uint32_t kPayload = 1000;
// Room for exactly three records of kPayload bytes before the roll-over margin.
constexpr std::uint32_t kPageSize = dvrROLLOVER_MARGIN + 2 * (252 + kPayload) + kPayload;

// Every test frame is a 352x288 key frame from device 1 at 250 ms past its seconds; size and input
// vary where a test needs it.
dvrFrameRecord frame(std::int32_t seconds, std::uint32_t size = kPayload, int input = 3) {
  dvrFrameRecord r;
  r.header.payloadSize = size;
  r.header.width = 352;
  r.header.height = 288;
  r.header.flags = dvrFRAME_FLAG_KEY;
  r.header.setFourcc("MPG4");
  r.seconds = seconds;
  r.milliseconds = 250;
  r.device = 1;
  r.input = input;
  return r;
}

// A Datum row as the tests compare it: drive letter, page file number, byte offset and time in
// seconds.
struct Row {
  char drive;
  int page;
  int offset;
  int time;
  friend bool operator==(const Row&, const Row&) = default;
};

// Lets gtest print rows as, for example, D1@1252 t104.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << r.drive << r.page << "@" << r.offset << " t" << r.time;
}

class FileSystemTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    // The fill i * 7 + 1 makes neighbouring bytes differ, so a payload stored at the wrong offset
    // fails the byte comparisons.
    payload.assign(262144, 0);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  std::unique_ptr<dvrFileSystem> makeStore(std::vector<dvrDrive> drives, std::uint32_t pageSize = kPageSize) {
    dvrFileSystem::Environment env;
    env.pageFileSize = pageSize;
    // Store time comes from the fixture's clock; with startWriter false there is no writer thread,
    // and each writeNext call writes one queued frame.
    env.now = [this] { return clock; };
    env.keepFrameTimes = true;
    env.startWriter = false;
    env.troubleRetryMs = 0;  // a drive in trouble is tried at every frame
    return std::make_unique<dvrFileSystem>(std::move(drives), env);
  }
  // Queues and writes frames one by one at times first, first + 1, ...
  void writeFrames(dvrFileSystem& store, int count, int first) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(store.enqueueFrame(payload.data(), frame(first + i)));
      ASSERT_TRUE(store.writeNext());
    }
  }
  std::vector<Row> rows() {
    dvrDB_sqlite db;
    dvrColumnTable t;
    // Reads Datum in insertion order through a separate index connection; every column comes back
    // as text, so numbers are parsed and the partition is its first character.
    EXPECT_TRUE(db.queryColumns(
        dvrDBQuery_sql("SELECT phys_partition, phys_fn, phys_offset, time FROM Datum ORDER BY id"), t));
    std::vector<Row> out;
    for (std::size_t i = 0; i < t["time"].size(); ++i)
      out.push_back({t["phys_partition"][i][0], std::stoi(t["phys_fn"][i]), std::stoi(t["phys_offset"][i]),
                     std::stoi(t["time"][i])});
    return out;
  }
  void sql(const std::string& text) {
    dvrDB_sqlite db;
    ASSERT_TRUE(db.execute(text)) << text;
  }

  std::vector<std::uint8_t> payload;
  std::int64_t clock = 1170000000;
};

TEST_F(FileSystemTest, DriveFile) {
  struct Case {
    const char* label;
    const char* text;
    dvrDriveFileResult result;
    std::string drives;  // letter and count per drive
    bool invalidCount;
  };
  // A drive file is pairs of lines, a drive letter then its page file count, ended by a line "#";
  // only the first character of a letter line counts. A count of 0 or one that is not a number is
  // kept, the latter as 0, but logged; a file ending without the final "#" is corrupted unless the
  // last count line lacks its newline.
  const Case cases[] = {
      {"one drive", "D\n2\n#\n", dvrDriveFileResult::ok, "D2 ", false},
      {"two drives", "D\n200\nE\n300\n#\n", dvrDriveFileResult::ok, "D200 E300 ", false},
      {"rest of a letter line ignored", "drive d\n3\n#\n", dvrDriveFileResult::ok, "d3 ", false},
      {"last count line without newline", "D\n200", dvrDriveFileResult::ok, "D200 ", false},
      {"ends after a count line's newline", "D\n200\n", dvrDriveFileResult::corrupted, "", false},
      {"letter line at the end", "D", dvrDriveFileResult::corrupted, "", false},
      {"count 0 kept", "D\n0\nE\n1\n#\n", dvrDriveFileResult::ok, "D0 E1 ", true},
      {"count not a number", "D\nmany\n#\n", dvrDriveFileResult::ok, "D0 ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dir->write("tavel.drv", c.text);
    const std::size_t before = logLines().size();
    std::vector<dvrDrive> drives;
    EXPECT_EQ(dvrReadDriveFile(dir->file("tavel.drv"), drives), c.result);
    std::string seen;
    for (const dvrDrive& d : drives) seen += dvrFormat("%c%d ", d.letter, d.pageFiles);
    // Drives are compared only for files that read as ok.
    if (c.result == dvrDriveFileResult::ok) {
      EXPECT_EQ(seen, c.drives);
    }
    const auto lines = logLines();
    // The spec line, then one naming the file and the line and what becomes of the drive.
    const bool logged = lines.size() > before + 1 &&
                        lines[lines.size() - 2].find("Invalid page file count for drive") != std::string::npos &&
                        lines.back().find("tavel.drv line ") != std::string::npos &&
                        lines.back().find("is not a number of page files; drive") != std::string::npos;
    EXPECT_EQ(logged, c.invalidCount);
  }
  // What is wrong with a corrupted file, and where.
  struct Corrupted {
    const char* text;
    const char* problem;
  } corrupted[] = {
      {"D\n200\n", "line 3: the file ends without its last line \"#\"."},
      {"D\n2\n7\n3\n#\n", "line 3: \"7\" is not a drive letter (A to Z)."},
  };
  // The problem text names the line and what is wrong with it.
  for (const Corrupted& c : corrupted) {
    SCOPED_TRACE(c.text);
    dir->write("tavel.drv", c.text);
    std::vector<dvrDrive> drives;
    std::string problem;
    EXPECT_EQ(dvrReadDriveFile(dir->file("tavel.drv"), drives, &problem), dvrDriveFileResult::corrupted);
    EXPECT_EQ(problem, c.problem);
  }
  std::vector<dvrDrive> drives;
  // A file that does not exist is reported as missing rather than corrupted.
  EXPECT_EQ(dvrReadDriveFile(dir->file("none.drv"), drives), dvrDriveFileResult::missing);
}

TEST_F(FileSystemTest, RecordsLieBackToBackWithHeaderAndExtension) {
  // Two records: a key frame of 1000 bytes with input 3, then a 500-byte non-key frame with input
  // 7.
  auto store = makeStore({{'D', 2}});
  ASSERT_TRUE(store->start());
  dvrFrameRecord second = frame(1170000001, 500, 7);
  second.header.flags = 0;
  ASSERT_TRUE(store->enqueueFrame(payload.data(), frame(1170000000)));
  ASSERT_TRUE(store->enqueueFrame(payload.data(), second));
  ASSERT_TRUE(store->writeNext());
  ASSERT_TRUE(store->writeNext());
  // The position after both is 252 + 1000 + 252 + 500 = 2004 bytes into page file 0 of drive index
  // 0.
  EXPECT_EQ(store->position(), (dvrRecordPosition{0, 0, 252 + kPayload + 252 + 500}));

  const std::string file = dvrReadFile(dvrPageFilePath('D', 0));
  // The chain ends in 252 zeros after the last record.
  ASSERT_EQ(file.size(), std::size_t{252 + kPayload + 252 + 500 + 252});
  // A zero prefix after the last record ends the chain for readers that walk it.
  EXPECT_EQ(file.substr(252 + kPayload + 252 + 500), std::string(252, '\0'));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  dvrStoredRecord first, next;
  // Decoding needs the record's offset and the page size; the header gets the extension flag next
  // to the key flag, and a 32-byte extension that repeats the seconds, the 250 ms as 250000,
  // device and input.
  ASSERT_TRUE(dvrDecodeStoredRecord({bytes, 252}, 0, kPageSize, first));
  EXPECT_EQ(first.header.flags, dvrFRAME_FLAG_EXTENSION | dvrFRAME_FLAG_KEY);
  EXPECT_EQ(first.header.extensionLength, 32);
  EXPECT_EQ(first.extension, (dvrHeaderExtension{1170000000, 250000, 1, 3}));
  EXPECT_EQ(std::memcmp(bytes + 252, payload.data(), kPayload), 0) << "payload at 252";
  ASSERT_TRUE(dvrDecodeStoredRecord({bytes + 252 + kPayload, 252}, 252 + kPayload, kPageSize, next));
  EXPECT_EQ(next.header.payloadSize, 500u);
  EXPECT_EQ(next.extension.input, 7);
  store->stop();

  // After stop the rows are committed; the second row's offset 1252 is where its prefix starts.
  dvrDB_sqlite db;
  dvrColumnTable t;
  ASSERT_TRUE(db.queryColumns(dvrDBQuery_sql("SELECT * FROM Datum ORDER BY id"), t));
  ASSERT_EQ(t["time"].size(), 2u);
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"time", "1170000000"}, {"milliseconds", "250"}, {"bytes", "1000"},     {"flags", "32769"},
      {"conditions", "0"},    {"codec", "MPG4"},       {"from_device", "1"}, {"from_input", "3"},
      {"phys_partition", "D"}, {"phys_fn", "0"},      {"phys_offset", "0"}};
  for (const auto& [column, value] : expected) EXPECT_EQ(t[column][0], value) << column;
  EXPECT_EQ(t["flags"][1], "32768");
  EXPECT_EQ(t["phys_offset"][1], "1252");
}

TEST_F(FileSystemTest, TheRingRunsOverTheDrivesAndReusesPageFilesAfterDeletingTheirRows) {
  auto store = makeStore({{'D', 1}, {'E', 1}});
  ASSERT_TRUE(store->start());
  writeFrames(*store, 7, 100);  // three per page file: D0, E0, then D0 again
  store->stop();
  // Four rows remain: when D0 was reused for frame 106, the rows of 100 to 102 went first, and E0
  // still holds 103 to 105.
  EXPECT_EQ(rows(), (std::vector<Row>{{'E', 0, 0, 103}, {'E', 0, 1252, 104}, {'E', 0, 2504, 105}, {'D', 0, 0, 106}}))
      << "the rows of D0's first use were deleted before its reuse";
}

TEST_F(FileSystemTest, ARecordThatWouldEndInsideTheMarginStartsTheNextPageFile) {
  auto store = makeStore({{'D', 2}});
  ASSERT_TRUE(store->start());
  // A record goes to the next page file when its start plus its payload plus dvrROLLOVER_MARGIN
  // exceeds the page size: the third frame starts at 2504, and 2504 + 1000 + margin equals
  // kPageSize exactly, so it still fits.
  writeFrames(*store, 3, 100);
  EXPECT_EQ(store->position().offset, 3 * (252 + kPayload));
  // One byte less fits where a full-size frame does not.
  ASSERT_TRUE(store->enqueueFrame(payload.data(), frame(103, 1)));
  ASSERT_TRUE(store->writeNext());
  // Starting at 3756, even a one-byte payload passes the limit, so the frame opens D1 at offset 0
  // and ends at 252 + 1 = 253.
  EXPECT_EQ(store->position(), (dvrRecordPosition{0, 1, 253}));
  store->stop();
  EXPECT_EQ(rows().back(), (Row{'D', 1, 0, 103}));
}

TEST_F(FileSystemTest, QueueRefusesTheHundredthFrameAndDropsImpossibleSizes) {
  auto store = makeStore({{'D', 40}});
  // Without start nothing is written, so the queue fills to kMaxQueued and then refuses.
  for (int i = 0; i < dvrFileSystem::kMaxQueued; ++i) ASSERT_TRUE(store->enqueueFrame(payload.data(), frame(i)));
  EXPECT_FALSE(store->enqueueFrame(payload.data(), frame(99))) << "99 frames wait";
  ASSERT_TRUE(store->start());
  ASSERT_TRUE(store->writeNext());
  EXPECT_TRUE(store->enqueueFrame(payload.data(), frame(99))) << "accepted once the writer took one";
  while (store->writeNext()) {
  }
  // A payload size of 0 or above dvrFRAME_MAX_PAYLOAD is accepted by enqueueFrame but dropped,
  // leaving the queue empty.
  for (std::uint32_t size : {0u, dvrFRAME_MAX_PAYLOAD + 1}) {
    EXPECT_TRUE(store->enqueueFrame(payload.data(), frame(200, size))) << size;
    EXPECT_EQ(store->queuedFrames(), 0) << size << " is dropped";
  }
  store->stop();
  // kMaxQueued queued frames plus the one accepted later give the 100 rows.
  EXPECT_EQ(rows().size(), 100u);
}

// Key frames of 8 MP cameras: frames up to 8 MiB are stored whole, and the
// queue holds at most kQueueBytes of them (a larger one waits alone).
TEST_F(FileSystemTest, LargeFramesAreStoredWholeWithinTheQueuesBytes) {
  constexpr std::uint32_t kLargePage = dvrPAGE_FILE_SIZE;
  auto store = makeStore({{'D', 4}}, kLargePage);
  std::vector<std::uint8_t> large(dvrFRAME_MAX_PAYLOAD);
  // Adding i >> 16 makes each 64 KiB block differ from the one before, so a block read from the
  // wrong place fails the comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 131 + (i >> 16));
  // fit is how many maximum-size frames kQueueBytes can hold.
  const int fit = static_cast<int>(dvrFileSystem::kQueueBytes / large.size());
  for (int i = 0; i < fit; ++i)
    ASSERT_TRUE(store->enqueueFrame(large.data(), frame(300 + i, dvrFRAME_MAX_PAYLOAD))) << i;
  EXPECT_FALSE(store->enqueueFrame(large.data(), frame(400, dvrFRAME_MAX_PAYLOAD))) << "the queue's bytes are full";
  EXPECT_EQ(store->queuedFrames(), fit);
  ASSERT_TRUE(store->start());
  while (store->writeNext()) {
  }
  ASSERT_TRUE(store->enqueueFrame(large.data(), frame(400, dvrFRAME_MAX_PAYLOAD))) << "room once written";
  while (store->writeNext()) {
  }
  store->stop();
  ASSERT_EQ(rows().size(), static_cast<std::size_t>(fit + 1));
  // The first record read back whole from its page file.
  dvrReadOnlyPageFile file(dvrPageFilePath('D', 0));
  dvrStoredRecord record;
  ASSERT_EQ(file.recordAt(0, kLargePage, record), dvrReadOnlyPageFile::Read::record);
  EXPECT_EQ(record.header.payloadSize, dvrFRAME_MAX_PAYLOAD);
  std::vector<std::uint8_t> back(dvrFRAME_MAX_PAYLOAD);
  std::FILE* f = std::fopen(dvrPageFilePath('D', 0).c_str(), "rb");
  ASSERT_TRUE(f);
  // The payload starts right after the record prefix.
  std::fseek(f, static_cast<long>(dvrRECORD_PREFIX_SIZE), SEEK_SET);
  EXPECT_EQ(std::fread(back.data(), 1, back.size(), f), back.size());
  std::fclose(f);
  EXPECT_TRUE(back == large);
}

TEST_F(FileSystemTest, StopWritesWhatIsStillQueued) {
  auto store = makeStore({{'D', 4}});
  ASSERT_TRUE(store->start());
  // stop writes the five queued frames although writeNext was never called.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store->enqueueFrame(payload.data(), frame(100 + i)));
  store->stop();
  EXPECT_EQ(rows().size(), 5u);
}

TEST_F(FileSystemTest, PositionRestore) {
  {
    SCOPED_TRACE("an empty index starts at the first drive and saves a Pointer row");
    auto store = makeStore({{'E', 3}, {'D', 3}});
    ASSERT_TRUE(store->start());
    EXPECT_EQ(store->position(), (dvrRecordPosition{0, 0, 0}));
    store->stop();
    dvrDB_sqlite db;
    dvrColumnTable t;
    ASSERT_TRUE(db.queryColumns(dvrDBQuery_sql("SELECT * FROM Pointer"), t));
    EXPECT_EQ(t["type"], std::vector<std::string>{"record_store"});
    // The Pointer row saves E, the first drive of the list: the list order, not the letter,
    // decides where writing starts.
    EXPECT_EQ(t["phys_partition"], std::vector<std::string>{"E"});
  }
  {
    SCOPED_TRACE("a saved position with nothing written after it is where writing goes on");
    // The position's first field is the drive's place in the list, so drive D, second in the list,
    // comes back as 1.
    sql("UPDATE Pointer SET phys_partition = 'D', phys_fn = 2, phys_offset = 5000 WHERE type LIKE 'record_store'");
    auto store = makeStore({{'E', 3}, {'D', 3}});
    ASSERT_TRUE(store->start());
    EXPECT_EQ(store->position(), (dvrRecordPosition{1, 2, 5000}));
  }
}

TEST_F(FileSystemTest, ACrashLosesNoWrittenFrameAndLeavesNoStaleRow) {
  {
    auto store = makeStore({{'D', 1}, {'E', 1}});
    ASSERT_TRUE(store->start());
    writeFrames(*store, 5, 100);  // D0: 100..102, E0: 103..104
    store->stop();
  }
  const std::vector<Row> written = rows();
  ASSERT_EQ(written.size(), 5u);
  // What a crash leaves: the last commit had the rows of D0 and the saved
  // position at its start; the writer had rolled over into E0, whose rows of
  // an earlier round (a reuse delete not yet committed) are still there.
  sql("DELETE FROM Datum WHERE time >= 102");
  sql("UPDATE Pointer SET phys_partition = 'D', phys_fn = 0, phys_offset = 0 WHERE type LIKE 'record_store'");
  sql("INSERT INTO Datum (id, time, milliseconds, bytes, flags, conditions, codec, from_device, from_input, "
      "phys_partition,phys_fn, phys_offset) VALUES (0, 50, 0, 900, 32769, 0, \"MPG4\", 1, 3, \"E\", 0, 0)");
  {
    auto store = makeStore({{'D', 1}, {'E', 1}});
    ASSERT_TRUE(store->start());
    // Recovery indexes the three records of 102 to 104 found behind the saved position and drops
    // the stale row of time 50 in E0.
    EXPECT_EQ(store->recoveredFrames(), 3);
    // E0 holds two records, so writing goes on at 2 * 1252 = 2504 in drive index 1.
    EXPECT_EQ(store->position(), (dvrRecordPosition{1, 0, 2 * (252 + kPayload)})) << "after the last record";
    writeFrames(*store, 1, 105);
    store->stop();
  }
  std::vector<Row> expected = written;
  expected.push_back({'E', 0, 2 * (252 + kPayload), 105});
  std::vector<Row> now = rows();
  std::sort(now.begin(), now.end(), [](const Row& a, const Row& b) { return a.time < b.time; });
  // Sorted by time, the rows are the five written ones plus 105: the stale row is gone and no
  // frame was lost.
  EXPECT_EQ(now, expected);
}

TEST_F(FileSystemTest, AnUnwritableDriveIsSaidOnceAndItsFramesDroppedUntilItComesBack) {
  auto store = makeStore({{'E', 2}});  // the index stays on drive D
  ASSERT_TRUE(store->start());
  EXPECT_EQ(store->storingProblem(), "");
  // The capture directory replaced by a file: page files cannot be created.
  const std::string capture = dvrCaptureDirectory('E');
  // Removing the capture directory and putting a file in its place makes opening a page file fail
  // with Not a directory.
  std::filesystem::remove_all(capture);
  dir->write("drives/E/capture", "not a directory");
  const std::size_t before = logLines().size();
  writeFrames(*store, 20, 100);
  auto lines = logLines();
  // Twenty failing frames log only two lines: the failed open and one message for the drive.
  ASSERT_EQ(lines.size(), before + 2) << "the page file's line and the drive's, for twenty lost frames";
  EXPECT_NE(lines[before].find("[FILESYSTEM] Could not open file"), std::string::npos) << lines[before];
  const std::string& said = lines[before + 1];
  for (const std::string part : {"[FILESYSTEM] Drive E cannot be written: opening ", "tvl0000.tt failed: Not a directory",
                                 "the recorder runs as user "})
    EXPECT_NE(said.find(part), std::string::npos) << part << " in: " << said;
  // The position stays at the start, and the drive's problem shows in storingProblem and
  // statusText.
  EXPECT_EQ(store->position(), (dvrRecordPosition{0, 0, 0}));
  EXPECT_EQ(store->storingProblem(), "drive E not writable");
  EXPECT_NE(store->statusText().find("not writable: opening "), std::string::npos) << store->statusText();
  std::filesystem::remove(capture);
  std::filesystem::create_directories(capture);
  // With the directory back the next frame succeeds and the recovery is logged; the twenty lost
  // frames leave no rows.
  writeFrames(*store, 2, 200);
  lines = logLines();
  EXPECT_NE(lines.back().find("[FILESYSTEM] Drive E can be written again"), std::string::npos) << lines.back();
  EXPECT_EQ(store->storingProblem(), "");
  store->stop();
  EXPECT_EQ(rows(), (std::vector<Row>{{'E', 0, 0, 200}, {'E', 0, 1252, 201}}));
}

TEST_F(FileSystemTest, InsertsPauseForReadersWithoutGoingBelowZero) {
  auto store = makeStore({{'D', 1}});
  // Resuming with no pause keeps the count at zero; pauses count up and resumes count down,
  // stopping at zero.
  store->resumeInserts();
  EXPECT_EQ(store->readers(), 0);
  store->pauseInserts();
  store->pauseInserts();
  EXPECT_EQ(store->readers(), 2);
  store->resumeInserts();
  store->resumeInserts();
  store->resumeInserts();
  EXPECT_EQ(store->readers(), 0);
  // Drive letters are matched without regard to case: 'd' finds drive D at index 0.
  EXPECT_EQ(store->driveIndex('d'), 0);
}

TEST_F(FileSystemTest, TheWriterThreadTakesFramesAsTheyCome) {
  dvrFileSystem::Environment env;
  env.pageFileSize = kPageSize;
  env.keepFrameTimes = true;
  // Without startWriter false the store runs its writer thread, which takes the frames given to
  // put.
  auto store = std::make_unique<dvrFileSystem>(std::vector<dvrDrive>{{'D', 3}}, env);
  ASSERT_TRUE(store->start());
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(store->put(frame(100 + i), payload.data(), kPayload));
  store->stop();
  EXPECT_EQ(rows().size(), 6u);
  // Six frames at three per page file put the last at D1 offset 2 * 1252.
  EXPECT_EQ(rows().back(), (Row{'D', 1, 2 * (252 + static_cast<int>(kPayload)), 105}));
}

}  // namespace

namespace {

// The records of a page file's chain, as (offset, time).
std::vector<std::pair<int, int>> chainOf(char drive, int page, std::uint32_t pageSize) {
  std::vector<std::pair<int, int>> out;
  dvrReadOnlyPageFile file(dvrPageFilePath(drive, page));
  // Walks the chain from offset 0, record after record until the chain ends, noting each offset
  // with the extension's seconds.
  file.walkChain(0, pageSize, [&](std::uint32_t offset, const dvrStoredRecord& r) {
    out.emplace_back(static_cast<int>(offset), r.extension.seconds);
  });
  return out;
}

class StoreRecoveryTest : public FileSystemTest {
 protected:
  // Rows ordered by place, for comparing with what the page files hold.
  std::vector<Row> rowsByPlace() {
    std::vector<Row> r = rows();
    std::sort(r.begin(), r.end(), [](const Row& a, const Row& b) {
      return std::tie(a.drive, a.page, a.offset) < std::tie(b.drive, b.page, b.offset);
    });
    return r;
  }
  // What a crash after the last commit but `lost` rows leaves: those rows
  // were never committed, nor the position saved after them.
  void crashLosing(int lost) {
    // Deletes the newest `lost` rows by id and sets the saved position back to D0 offset 0, so
    // recovery must find those records in the page files.
    sql(dvrFormat("DELETE FROM Datum WHERE id IN (SELECT id FROM Datum ORDER BY id DESC LIMIT %d)", lost));
    sql("UPDATE Pointer SET phys_partition = 'D', phys_fn = 0, phys_offset = 0 WHERE type LIKE 'record_store'");
  }
  void writeAt(dvrFileSystem& store, const std::vector<int>& times) {
    for (int t : times) {
      ASSERT_TRUE(store.enqueueFrame(payload.data(), frame(t)));
      ASSERT_TRUE(store.writeNext());
    }
  }
};

TEST_F(StoreRecoveryTest, EveryWholeRecordIsIndexedWhateverItsTime) {
  struct Case {
    const char* label;
    std::vector<int> times;  // three records a page file
    int lost;                // rows the crash left out
  };
  // The times go back and forth, so recovery cannot lean on time order to find records after the
  // saved position; in the first case D0 holds 100 to 102 and D1 holds 103, 102 and 104, the three
  // rows of D1 lost.
  const Case cases[] = {
      {"a frame stamped before a retry", {100, 101, 102, 103, 102, 104}, 3},
      {"the clock set back by an hour within a page file", {5000, 5001, 1401, 1402, 1403}, 4},
      {"the clock set back across a roll-over", {5000, 5001, 5002, 1400, 1401}, 2},
      {"nothing lost", {100, 101}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts with empty drives.
    std::filesystem::remove_all(dir->file("drives"));
    {
      auto store = makeStore({{'D', 3}});
      ASSERT_TRUE(store->start());
      writeAt(*store, c.times);
      store->stop();
    }
    const std::vector<Row> written = rowsByPlace();
    ASSERT_EQ(written.size(), c.times.size());
    crashLosing(c.lost);
    {
      auto store = makeStore({{'D', 3}});
      ASSERT_TRUE(store->start());
      EXPECT_EQ(store->recoveredFrames(), c.lost);
      writeAt(*store, {7});  // goes after every record: nothing is overwritten
      store->stop();
    }
    std::vector<Row> expected = written;
    const Row& last = written.back();
    const int next = last.offset + 252 + static_cast<int>(kPayload);
    // The new frame follows the last record unless the roll-over rule sends it on: six records at
    // three a page end D1 at 2504, so 7 opens D2 at 0, while two records leave 7 at offset 2504 of
    // D0.
    expected.push_back(next + static_cast<int>(kPayload) + dvrROLLOVER_MARGIN > static_cast<int>(kPageSize)
                           ? Row{'D', last.page + 1, 0, 7}
                           : Row{'D', last.page, next, 7});
    EXPECT_EQ(rowsByPlace(), expected);
    std::size_t onDisk = 0;
    for (int page = 0; page < 3; ++page) onDisk += chainOf('D', page, kPageSize).size();
    // Counting records along each chain checks that none was overwritten.
    EXPECT_EQ(onDisk, expected.size()) << "every record still whole";
  }
}

TEST_F(StoreRecoveryTest, AReusedPageFileEndsAtItsNewRecordsNotAtWhatItHeldBefore) {
  {
    auto store = makeStore({{'D', 2}});
    ASSERT_TRUE(store->start());
    // D0: 1..3, D1: 4..6, then D0 again: 7, whose chain must end after it
    // although the earlier records 2 and 3 lie right behind, whole.
    writeAt(*store, {1, 2, 3, 4, 5, 6, 7});
    store->stop();
  }
  // Reusing D0 wrote 7 at 0 and ended the chain after it, so 2 and 3 lying behind it are not part
  // of D0's chain.
  EXPECT_EQ(chainOf('D', 0, kPageSize), (std::vector<std::pair<int, int>>{{0, 7}}));
  crashLosing(1);
  auto store = makeStore({{'D', 2}});
  ASSERT_TRUE(store->start());
  // Only frame 7 is recovered, and the position follows it at 1252.
  EXPECT_EQ(store->recoveredFrames(), 1);
  EXPECT_EQ(store->position(), (dvrRecordPosition{0, 0, 252 + kPayload}));
  store->stop();
  // The rows of 1 to 3 were deleted when D0 was reused.
  EXPECT_EQ(rowsByPlace(), (std::vector<Row>{{'D', 0, 0, 7}, {'D', 1, 0, 4}, {'D', 1, 1252, 5}, {'D', 1, 2504, 6}}));
}

TEST_F(StoreRecoveryTest, AnEmptyIndexIsRebuiltFromEveryPageFileOfTheRing) {
  {
    auto store = makeStore({{'D', 2}, {'E', 2}});
    ASSERT_TRUE(store->start());
    // D0 1..3, D1 4..6, E0 7..9, E1 10..11: the writer stopped in E1.
    writeAt(*store, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    store->stop();
  }
  const std::vector<Row> written = rowsByPlace();
  sql("DELETE FROM Datum");
  sql("DELETE FROM Pointer");
  std::vector<int> progress;
  dvrFileSystem::Environment env;
  env.pageFileSize = kPageSize;
  env.keepFrameTimes = true;
  env.startWriter = false;
  // Rebuilding reports progress once per page file: four page files give 25, 50, 75 and 100.
  env.progress = [&](int percent, const std::string&) { progress.push_back(percent); };
  dvrFileSystem store({{'D', 2}, {'E', 2}}, env);
  ASSERT_TRUE(store.start());
  EXPECT_EQ(store.recoveredFrames(), 11);
  // The newest record, 11, is the second in E1, drive index 1, so writing goes on at 2504.
  EXPECT_EQ(store.position(), (dvrRecordPosition{1, 1, 2 * (252 + kPayload)})) << "after the newest record";
  EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100}));
  store.stop();
  EXPECT_EQ(rowsByPlace(), written);
}

// A drive of a given size: its free space is what the files under it leave.
class FullDriveTest : public StoreRecoveryTest {
 protected:
  static constexpr std::uint32_t kBigPayload = 100000;
  static constexpr std::uint64_t kMiB = 1 << 20;

  // Used bytes are the files under drives plus what other says other programs took; driveSpace
  // reports free space as the total less that, never below zero.
  std::uint64_t usedBytes() const {
    std::uint64_t used = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir->file("drives")))
      if (entry.is_regular_file()) used += entry.file_size();
    return used + other;
  }
  std::unique_ptr<dvrFileSystem> makeDrive(int pageFiles) {
    dvrFileSystem::Environment env;
    // pageFileSize is far above the limit the drive's free space gives, so pageLimit decides how
    // large page files grow here.
    env.pageFileSize = 64 * kMiB;
    env.now = [this] { return clock; };
    env.keepFrameTimes = true;
    env.startWriter = false;
    env.driveSpace = [this](char) {
      dvrDriveSpace space;
      space.known = true;
      space.total = total;
      space.free = total > usedBytes() ? total - usedBytes() : 0;
      return space;
    };
    return std::make_unique<dvrFileSystem>(std::vector<dvrDrive>{{'D', pageFiles}}, env);
  }
  void writeBig(dvrFileSystem& store, int first, int count) {
    for (int t = first; t < first + count; ++t) {
      ASSERT_TRUE(store.enqueueFrame(payload.data(), frame(t, kBigPayload)));
      ASSERT_TRUE(store.writeNext());
    }
  }
  // The times the index holds, newest first.
  std::vector<int> indexedTimes() {
    std::vector<int> times;
    for (const Row& r : rows()) times.push_back(r.time);
    // Sorting the reversed range ascending leaves the times newest first.
    std::sort(times.rbegin(), times.rend());
    return times;
  }
  std::vector<std::string> fullLines() {
    std::vector<std::string> out;
    for (const std::string& line : logLines())
      if (line.find("[FILESYSTEM] Drive D") != std::string::npos) out.push_back(line);
    return out;
  }

  // A floor of 8 MiB and the index's reserve of 8 MiB on a 64 MiB disk of
  // which other programs took 44 MiB leave 4 MiB for the ring.
  std::uint64_t total = 64 * kMiB;
  std::uint64_t other = 44 * kMiB;  // bytes other programs put on the disk
};

TEST_F(FullDriveTest, PageFilesShareWhatTheDriveHoldsAndTheRingKeepsTurning) {
  auto store = makeDrive(4);
  ASSERT_TRUE(store->start());
  // pageLimit is computed at start from the drive space reported then.
  EXPECT_EQ(store->pageLimit(), 1 * kMiB) << "a quarter of the 4 MiB above the floor";
  // About three rounds of the ring: each page file holds nine frames.
  for (int t = 1000; t < 1100; t += 10) {
    writeBig(*store, t, 10);
    store->stop();  // commits, as the inserter does every 10 seconds
    const std::vector<int> times = indexedTimes();
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), t + 9) << "the newest frame is indexed";
    // After a reuse three page files of the four keep their frames.
    if (t >= 1040) {
      // With nine frames a page file, three full page files keep at least 27 frames once the ring
      // has come round.
      EXPECT_GE(times.size(), 27u) << t;
    }
    // The newest 27 times must run down one by one from t + 9.
    for (std::size_t i = 0; i < std::min<std::size_t>(times.size(), 27); ++i)
      EXPECT_EQ(times[i], t + 9 - static_cast<int>(i)) << "no gap among the newest frames";
    // start again after each commit, as after a restart, and writing goes on.
    ASSERT_TRUE(store->start());
  }
  store->stop();
  for (int page = 0; page < 4; ++page) {
    std::int64_t size = 0;
    ASSERT_TRUE(dvrFileSize(dvrPageFilePath('D', page), &size)) << page;
    // No page file grew past the 1 MiB limit.
    EXPECT_LE(size, static_cast<std::int64_t>(kMiB)) << page;
  }
  EXPECT_TRUE(fullLines().empty()) << "a drive that holds its ring is never full";
}

TEST_F(FullDriveTest, FilesOfOtherProgramsShortenThePageFileAndRecordingGoesOn) {
  auto store = makeDrive(4);
  ASSERT_TRUE(store->start());
  writeBig(*store, 1000, 30);  // D0 and D1 full, D2 begun, D3 not yet there
  other = 50 * kMiB;           // the disk is at its floor now
  writeBig(*store, 2000, 30);
  const std::vector<std::string> full = fullLines();
  // Turning full is logged once however many frames follow, and the line says recording goes on in
  // the next page file.
  ASSERT_EQ(full.size(), 1u) << "one line when the drive turns full: " << ::testing::PrintToString(full);
  EXPECT_NE(full[0].find("[FILESYSTEM] Drive D is full: "), std::string::npos) << full[0];
  EXPECT_NE(full[0].find("recording goes on in the next page file"), std::string::npos) << full[0];
  other = 44 * kMiB;
  writeBig(*store, 3000, 15);
  store->stop();
  const auto lines = fullLines();
  ASSERT_EQ(lines.size(), 2u);
  // Freeing space logs that the drive has room again.
  EXPECT_NE(lines[1].find("[FILESYSTEM] Drive D has room again."), std::string::npos) << lines[1];
  const std::vector<int> times = indexedTimes();
  // The last 15 frames are the newest in the index, without a gap.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(times[static_cast<std::size_t>(i)], 3014 - i) << "nothing lost at the end";
  std::vector<int> during;
  for (int t : times)
    if (t >= 2000 && t < 2030) during.push_back(t);
  // Recording went on while the disk was full, though not every frame of that span need be kept.
  EXPECT_FALSE(during.empty()) << "frames were stored while the disk was full";
}

// On a small drive the floor and the index's reserve shrink to an eighth of
// it each: a 12 MiB drive keeps 3 MiB and records into the other nine (it
// recorded nothing while the two kept 16 MiB).
TEST_F(FullDriveTest, ASmallDriveKeepsAQuarterAndRecords) {
  struct Size {
    std::uint64_t total, floor, reserve;
  } sizes[] = {
      {12 * kMiB, 1536 * 1024, 1536 * 1024},
      {64 * kMiB, 8 * kMiB, 8 * kMiB},
      {1024 * kMiB, 32 * kMiB, 8 * kMiB},
      {64 * 1024 * kMiB, 1024 * kMiB, 8 * kMiB},
      {0, 0, 0},
  };
  // An eighth of 12 MiB is 1.5 MiB each; 64 MiB gives 8 MiB each; 1 GiB gives a floor of 32 MiB
  // and 64 GiB one of 1 GiB, with the reserve at 8 MiB from 64 MiB up; a zero size keeps nothing.
  for (const Size& size : sizes) {
    SCOPED_TRACE(size.total);
    EXPECT_EQ(dvrDriveFloor(size.total), size.floor);
    EXPECT_EQ(dvrIndexReserve(size.total), size.reserve);
    // Floor and reserve together take at most a quarter of the drive in each of these sizes.
    EXPECT_LE(dvrDriveFloor(size.total) + dvrIndexReserve(size.total), size.total / 4);
  }
  total = 12 * kMiB;
  other = 0;
  auto store = makeDrive(4);
  ASSERT_TRUE(store->start());
  // A quarter of the 9 MiB above the floor and the reserve (less what the
  // new index takes).
  EXPECT_NEAR(store->pageLimit(), 9 * kMiB / 4, 64 * 1024);
  writeBig(*store, 1000, 60);  // about six of its nine MiB
  store->stop();
  std::vector<int> expected;
  for (int t = 1059; t >= 1000; --t) expected.push_back(t);
  // All 60 frames, 1059 down to 1000, are indexed.
  EXPECT_EQ(indexedTimes(), expected) << "every frame recorded";
  EXPECT_TRUE(fullLines().empty());
}

}  // namespace
