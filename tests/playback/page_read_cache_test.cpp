/*
 * Tests dvrPageReadCache, which holds a byte range of page files from one record's start to
 * another record's end and serves stored frames out of that range. Each test records one camera
 * through dvrTestRecording, takes the index entries, and asks the cache to hold a range of them.
 * dvrReadStoredFrame must then give back the recorded header and payload inside the range and
 * nothing outside it. bytesRead must count each byte fetched from disk once. Further cases cover a
 * size limit, a page file still being written, records that do not match their entry, and records
 * overwritten by a later round of the ring.
 */
#include "playback/page_read_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/paths.h"
#include "playback/camera_viewer.h"
#include "storage/record.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"

namespace {

constexpr std::int32_t kStart = 1700000000;

// A record on disk is 252 bytes before the payload, then the payload, so offset + recordBytes(e)
// is where the record ends; a 4000-byte frame takes 4252.
std::uint32_t recordBytes(const dvrFrameEntry& e) { return static_cast<std::uint32_t>(252 + e.bytes); }

// The page file's current size on disk gives the end of the tail that a range crossing into the
// next page file reads.
std::uint64_t fileSize(char partition, std::int32_t pageFile) {
  return std::filesystem::file_size(dvrPageFilePath(partition, pageFile));
}

// recordCamera must run first, because every helper indexes entries and frames, which it fills.
class PageReadCacheTest : public dvrEngineTest {
 protected:
  // Records one Motion JPEG camera (every frame whole, a few KiB each) into
  // page files of pageFileSize bytes.
  void recordCamera(std::uint32_t pageFileSize, int seconds, int pageFiles = 16) {
    dvrTestRecording::Options options;
    options.pageFileSize = pageFileSize;
    options.drives = {{'D', pageFiles}};
    recording = std::make_unique<dvrTestRecording>(dir->path(), options);
    ASSERT_TRUE(recording->record(dvrTestCamera{1, 0, "MJPG", 1}, kStart, kStart + seconds, 10));
    recording->finish();
    // entries are the index rows read back, and frames are what the fixture says it wrote for
    // camera 1, input 0.
    entries = recording->entries();
    frames = recording->framesOf(1, 0);
    // Fewer rows than frames when the ring turned over its first page files.
    ASSERT_FALSE(entries.empty());
    ASSERT_LE(entries.size(), frames.size());
  }

  // The frame recorded at the entry's time.
  const dvrTestFrame& frameOf(const dvrFrameEntry& e) const {
    // Only one camera is recorded, so time and milliseconds alone pick out the frame.
    for (const dvrTestFrame& f : frames)
      if (f.seconds == e.time && f.milliseconds == e.milliseconds) return f;
    ADD_FAILURE() << "no frame at " << e.time << "." << e.milliseconds;
    // After recording the failure, it still returns a reference so the caller can go on.
    return frames.front();
  }

  // Every entry of [first, last] reads back with its own header and payload.
  void expectReadable(const dvrPageReadCache& cache, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last; ++i) {
      dvrStoredFrame stored;
      ASSERT_TRUE(dvrReadStoredFrame(cache, entries[i], stored)) << "entry " << i;
      const dvrTestFrame& f = frameOf(entries[i]);
      EXPECT_EQ(stored.header, f.header) << "entry " << i;
      ASSERT_EQ(stored.payload.size(), f.payload.size()) << "entry " << i;
      EXPECT_TRUE(std::equal(stored.payload.begin(), stored.payload.end(), f.payload.begin())) << "entry " << i;
    }
  }

  bool hold(dvrPageReadCache& cache, std::size_t first, std::size_t last) {
    // The end is the last entry's position plus its record size, so the range ends after the last
    // record and not at its start.
    return cache.hold(entries[first].position, entries[last].position, recordBytes(entries[last]));
  }

  // The first entry in the page file after the one of the entry before it.
  std::size_t firstOfNextPageFile(std::size_t from = 0) const {
    // A change in either direction counts, so a turn of the ring from the last page file back to
    // the first is found too.
    for (std::size_t i = from + 1; i < entries.size(); ++i)
      if (entries[i].position.pageFile != entries[i - 1].position.pageFile) return i;
    return entries.size();
  }

  std::unique_ptr<dvrTestRecording> recording;
  std::vector<dvrFrameEntry> entries;
  std::vector<dvrTestFrame> frames;
};

TEST_F(PageReadCacheTest, ARangeOverAPageFileEndIsHeldAsTheTailOfOneAndTheHeadOfTheNext) {
  // A ring of three page files that turns: its ends are crossed forwards
  // (into the next page file) and from the last page file to the first.
  recordCamera(64 * 1024, 4, 3);
  std::size_t forwards = 0, turned = 0;  // the first entry in its page file
  // Starting at 3 keeps first = next - 3 from going below zero, and i + 3 < size keeps last + 1 =
  // next + 3 inside entries.
  for (std::size_t i = 3; i + 3 < entries.size(); ++i) {
    const std::int32_t before = entries[i - 1].position.pageFile, now = entries[i].position.pageFile;
    if (now > before && !forwards) forwards = i;
    if (now < before && !turned) turned = i;
  }
  struct Case {
    const char* label;
    std::size_t next;
  };
  for (const Case& c : {Case{"into the next page file", forwards}, Case{"from the ring's last page file to its first", turned}}) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(c.next, 0u) << "the recording crosses such an end";
    // Three entries before the boundary and three from it, so the range lies in two page files.
    const std::size_t first = c.next - 3, last = c.next + 2;
    dvrPageReadCache cache;
    ASSERT_TRUE(hold(cache, first, last));
    expectReadable(cache, first, last);
    const dvrFrameEntry& a = entries[first];
    const dvrFrameEntry& b = entries[last];
    // Example: a page file of 65536 bytes with a at offset 60000 gives 5536, and b at offset 8000
    // with a 4252-byte record gives 12252, so the expected total is 17788.
    EXPECT_EQ(cache.bytesRead(), (fileSize('D', a.position.pageFile) - a.position.offset) +
                                     (b.position.offset + recordBytes(b)))
        << "the tail of the first page file from the first record, the head of the next to the last record's end";
    dvrStoredFrame stored;
    EXPECT_FALSE(dvrReadStoredFrame(cache, entries[first - 1], stored)) << "before the range";
    EXPECT_FALSE(dvrReadStoredFrame(cache, entries[last + 1], stored)) << "after the range";
  }

  dvrPageReadCache cache;
  ASSERT_TRUE(hold(cache, 0, 2));
  // The end lies before the start in the same page file.
  EXPECT_FALSE(hold(cache, 2, 0)) << "backwards within one page file";
  // Entry 1 was held by the earlier range, so finding nothing shows that a refused hold leaves
  // nothing held.
  EXPECT_EQ(cache.lookup('D', entries[0].position.pageFile, entries[1].position.offset, 1), nullptr);
}

TEST_F(PageReadCacheTest, ASlidingRangeReadsEachByteOnceAndKeepsEveryRecordWhole) {
  // Windows of entries sliding over three page files, forwards and backwards;
  // each window lies in at most two page files.
  recordCamera(64 * 1024, 4);
  // second and third are the first entries of the second and third page files, and the windows run
  // from halfway through the first page file to four entries into the third.
  const std::size_t second = firstOfNextPageFile();
  const std::size_t third = firstOfNextPageFile(second);
  ASSERT_LT(third + 4, entries.size()) << "the frames span three page files";
  const std::size_t from = second / 2;
  const std::size_t to = std::min(entries.size() - 1, third + 4);

  struct Case {
    const char* label;
    bool forwards;
    std::size_t window;  // entries in a range, less one
    std::size_t step;
  };
  const Case cases[] = {
      {"forwards one frame at a time", true, 6, 1},
      {"backwards one frame at a time", false, 6, 1},
      {"forwards in steps of three", true, 5, 3},
      {"backwards in steps of two", false, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::size_t> starts;
    // Starts are built forwards and reversed for the backwards cases, so both directions visit the
    // same windows.
    for (std::size_t s = from; s + c.window <= to; s += c.step) starts.push_back(s);
    if (!c.forwards) std::reverse(starts.begin(), starts.end());

    // What the ranges cover, page file by page file: each is read once.
    std::map<std::int32_t, std::pair<std::uint64_t, std::uint64_t>> covered;
    // Each step is no larger than its window, so consecutive windows overlap and each page file's
    // union is one span from the lowest start to the highest end.
    auto cover = [&](std::int32_t pageFile, std::uint64_t start, std::uint64_t end) {
      auto [it, fresh] = covered.try_emplace(pageFile, start, end);
      if (!fresh) it->second = {std::min(it->second.first, start), std::max(it->second.second, end)};
    };

    dvrPageReadCache cache;
    for (std::size_t s : starts) {
      const dvrFrameEntry& a = entries[s];
      const dvrFrameEntry& b = entries[s + c.window];
      ASSERT_TRUE(hold(cache, s, s + c.window)) << "window at " << s;
      expectReadable(cache, s, s + c.window);
      // A window that crosses a boundary reads the tail of a's page file up to its size and the
      // head of b's page file from 0.
      if (a.position.pageFile == b.position.pageFile) {
        cover(a.position.pageFile, a.position.offset, b.position.offset + recordBytes(b));
      } else {
        cover(a.position.pageFile, a.position.offset, fileSize('D', a.position.pageFile));
        cover(b.position.pageFile, 0, b.position.offset + recordBytes(b));
      }
    }
    std::uint64_t expected = 0;
    for (const auto& [pageFile, span] : covered) expected += span.second - span.first;
    // The windows overlap heavily, so equality means bytes already held were never fetched again,
    // whether the range grows at its end or at its front.
    EXPECT_EQ(cache.bytesRead(), expected);
  }
}

TEST_F(PageReadCacheTest, ARangeBeyondTheMaximumIsRefusedUntilASmallerOneComes) {
  recordCamera(1 << 20, 3);
  const std::size_t last = entries.size() - 1;
  // whole is what hold asks for from entry 0 through the last record, and the assert keeps it
  // above the 30000 maximum set below.
  const std::uint64_t whole = entries[last].position.offset + recordBytes(entries[last]) - entries[0].position.offset;
  ASSERT_GT(whole, 40000u);

  dvrPageReadCache cache;
  // Holding a range first gives the refusal something to empty, which the check on entry 1 below
  // sees.
  ASSERT_TRUE(hold(cache, 0, 3));
  cache.setMaxCapacity(30000);
  EXPECT_FALSE(hold(cache, 0, last));
  const auto lines = logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Error: Trying to allocate " + std::to_string(whole) + " bytes and that is TOO MUCH!");
  dvrStoredFrame stored;
  EXPECT_FALSE(dvrReadStoredFrame(cache, entries[1], stored)) << "the refusal empties the cache";

  std::size_t fits = 0;
  // This stops before the first entry whose record end would pass 30000 bytes from entry 0, so
  // fits is the last entry of the largest range that fits.
  while (entries[fits + 1].position.offset + recordBytes(entries[fits + 1]) - entries[0].position.offset <= 30000)
    ++fits;
  ASSERT_GE(fits, 2u);
  ASSERT_TRUE(hold(cache, 0, fits));
  expectReadable(cache, 0, fits);
  // The buffer may start at kInitialCapacity even when that is above the limit, but it does not
  // grow past the larger of the two.
  EXPECT_LE(cache.capacity(), std::max<std::size_t>(30000, dvrPageReadCache::kInitialCapacity));

  struct Limit {
    int mib;
    std::size_t bytes;
  };
  // 0 and 49 both give 100 MiB, while 50 and 300 are taken as that many MiB.
  for (const Limit& l : {Limit{0, 100u << 20}, Limit{49, 100u << 20}, Limit{50, 50u << 20}, Limit{300, 300u << 20}})
    EXPECT_EQ(dvrPageReadCacheLimit(l.mib), l.bytes) << l.mib << " MiB";
}

TEST_F(PageReadCacheTest, PageFilesAreOnlyReadAndARecordNotYetWholeIsReadWhenItIs) {
  recordCamera(1 << 20, 2);
  // A page file being written: a copy cut inside the payload of entry 5.
  const std::string whole = dvrReadFile(dvrPageFilePath('D', 0));
  const std::string copy = dir->file("writing.tt");
  // The cut is 10 bytes into entry 5's payload, past its 252 bytes before the payload.
  const std::uint32_t cut = entries[5].position.offset + 252 + 10;
  dir->write("writing.tt", whole.substr(0, cut));
  // Every partition and page file is mapped to the cut copy, so the cache reads only that file.
  dvrPageReadCache cache([&](char, std::int32_t) { return copy; });

  // hold succeeds although the file ends inside entry 5, so a short page file is held as far as it
  // goes.
  ASSERT_TRUE(hold(cache, 0, 7));
  expectReadable(cache, 0, 4);
  dvrStoredFrame stored;
  EXPECT_FALSE(dvrReadStoredFrame(cache, entries[5], stored)) << "cut short";
  EXPECT_FALSE(dvrReadStoredFrame(cache, entries[6], stored)) << "not there yet";
  // Only the bytes up to the cut were read.
  EXPECT_EQ(cache.bytesRead(), cut - entries[0].position.offset);

  // The writer goes on; the same range now reads only what was missing.
  dir->write("writing.tt", whole);
  ASSERT_TRUE(hold(cache, 0, 7));
  expectReadable(cache, 0, 7);
  // The total equals one read of the whole range, so the bytes before the cut were not fetched
  // again.
  EXPECT_EQ(cache.bytesRead(), entries[7].position.offset + recordBytes(entries[7]) - entries[0].position.offset);

  // A missing page file is not held, and not made.
  const std::string missing = dvrPageFilePath('D', 9);
  dvrPageReadCache elsewhere;
  EXPECT_FALSE(elsewhere.hold({'D', 9, 0}, {'D', 9, 0}, 300));
  // The page file is still absent after the failed hold, so holding does not create it.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(elsewhere.lookup('D', 9, 0, 1), nullptr);
}

TEST_F(PageReadCacheTest, AFrameIsReadOnlyWhenItsRecordSaysItsEntrysTimeCameraAndSize) {
  recordCamera(1 << 20, 1);
  dvrPageReadCache cache;
  ASSERT_TRUE(hold(cache, 0, entries.size() - 1));
  struct Case {
    const char* label;
    void (*change)(dvrFrameEntry&);
    bool read;
  };
  const Case cases[] = {
      {"the entry as indexed", [](dvrFrameEntry&) {}, true},
      {"a second later", [](dvrFrameEntry& e) { e.time += 1; }, false},
      {"a millisecond later", [](dvrFrameEntry& e) { e.milliseconds += 1; }, false},
      {"another device", [](dvrFrameEntry& e) { e.device += 1; }, false},
      {"another input", [](dvrFrameEntry& e) { e.input += 1; }, false},
      {"another size", [](dvrFrameEntry& e) { e.bytes += 1; }, false},
      {"device and input compared in their low 8 bits, as stored",
       [](dvrFrameEntry& e) {
         // Adding 256 and 512 leaves the low 8 bits unchanged, so this record still matches.
         e.device += 256;
         e.input += 512;
       },
       true},
      {"an offset inside the record", [](dvrFrameEntry& e) { e.position.offset += 4; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case changes its own copy of entry 3, so the cases do not affect one another.
    dvrFrameEntry e = entries[3];
    c.change(e);
    dvrStoredFrame stored;
    EXPECT_EQ(dvrReadStoredFrame(cache, e, stored), c.read);
  }
}

TEST_F(PageReadCacheTest, ARecordOverwrittenAfterItsRowWasReadIsNeverShown) {
  // Two page files: the second round of the ring overwrites the start of the
  // first page file with later frames of the same camera, while a view still
  // holds the rows it read before.
  recordCamera(64 * 1024, 1, 2);
  const std::vector<dvrFrameEntry> before = entries;
  std::vector<dvrFrameEntry> firstPage;
  for (const dvrFrameEntry& e : before)
    if (e.position.pageFile == 0) firstPage.push_back(e);
  ASSERT_GE(firstPage.size(), 6u);
  ASSERT_EQ(firstPage[0].position.offset, 0u);

  // Later frames: enough to fill page file 1 and the first three records' room of page file 0.
  const auto more = static_cast<std::int64_t>(2 * firstPage.size() - before.size() + 3);
  // recordMilliseconds takes times in milliseconds, and these frames start 60 s after the first
  // round, 100 ms apart.
  const std::int64_t later = std::int64_t{kStart + 60} * 1000;
  ASSERT_TRUE(recording->recordMilliseconds({dvrTestCamera{1, 0, "MJPG", 1}}, later, later + more * 100, 10));
  recording->finish();
  std::uint32_t overwritten = 0;  // where the new round's chain in page file 0 ends
  for (const dvrFrameEntry& e : recording->entries())
    if (e.position.pageFile == 0) overwritten = std::max(overwritten, e.position.offset + recordBytes(e));
  ASSERT_GT(overwritten, 0u);
  ASSERT_LT(overwritten + 252, firstPage.back().position.offset) << "part of the old round is left";

  dvrPageReadCache cache;
  ASSERT_TRUE(cache.hold(firstPage.front().position, firstPage.back().position, recordBytes(firstPage.back())));
  dvrCamera_viewer camera(1, 0);
  camera.addFrames(firstPage, cache);
  std::vector<dvrCamera_viewer::StoredTime> kept;
  for (const dvrFrameEntry& e : firstPage) {
    SCOPED_TRACE(std::to_string(e.position.offset));
    dvrStoredFrame stored;
    const bool read = dvrReadStoredFrame(cache, e, stored);
    // A record starting less than 252 bytes past the new chain's end is checked neither way.
    if (e.position.offset < overwritten) {
      EXPECT_FALSE(read) << "overwritten";
    } else if (e.position.offset >= overwritten + 252) {
      EXPECT_TRUE(read) << "still there";
      kept.push_back({e.time, e.milliseconds, true});
    }
  }
  EXPECT_EQ(camera.storedFrames(), kept) << "the replay camera stores only the records that are still the entries'";
  // Asking for a moment just before the first entry's second makes the viewer show its earliest
  // stored frame.
  camera.showPosition(firstPage.front().time - 1, 0);
  dvrCamera_viewer::StoredTime shown;
  ASSERT_TRUE(camera.shownFrame(shown));
  EXPECT_EQ(shown, kept.front()) << "the first frame still there is shown, not the overwritten ones";
}

}  // namespace
