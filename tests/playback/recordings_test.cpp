// The recording fixture that the playback tests stand on: what it says it
// wrote must be what the page files and the index hold.
#include "tests/support/recordings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/paths.h"
#include "storage/record.h"
#include "tests/support/fixture.h"

namespace {

class RecordingFixtureTest : public dvrEngineTest {};

TEST_F(RecordingFixtureTest, RowsPointAtTheRecordsOfTheFramesWrittenWithGapsAndKeyFrames) {
  const std::int32_t t0 = 1700000000;
  dvrTestRecording::Options options;
  options.pageFileSize = 64 * 1024;  // several page files
  options.drives = {{'D', 16}};
  dvrTestRecording rec(dir->path(), options);
  const dvrTestCamera a{1, 0, "MPG4", 4};
  const dvrTestCamera b{2, 3, "MJPG", 1};
  ASSERT_TRUE(rec.record({a, b}, t0, t0 + 3, 5));
  ASSERT_TRUE(rec.record(a, t0 + 10, t0 + 12, 5));  // a gap of 7 s
  rec.finish();

  const auto entries = rec.entries();
  ASSERT_EQ(entries.size(), rec.frames().size());
  ASSERT_EQ(rec.entries(1, 0).size(), 15u + 10u);
  ASSERT_EQ(rec.entries(2, 3).size(), 15u);

  // Every row leads to a record with the frame's time, camera and bytes.
  int pageFiles = 0;
  for (const dvrTestFrame& f : rec.frames()) {
    SCOPED_TRACE(std::to_string(f.seconds) + "." + std::to_string(f.milliseconds) + " camera " +
                 std::to_string(f.device));
    const dvrFrameEntry* e = nullptr;
    for (const dvrFrameEntry& x : entries)
      if (x.device == f.device && x.input == f.input && x.time == f.seconds && x.milliseconds == f.milliseconds)
        e = &x;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->keyFrame, f.header.isKeyFrame());
    EXPECT_EQ(e->bytes, static_cast<std::int32_t>(f.payload.size()));
    pageFiles = std::max(pageFiles, e->position.pageFile + 1);
    const std::string file = dvrReadFile(dvrPageFilePath(e->position.partition, e->position.pageFile));
    ASSERT_GE(file.size(), e->position.offset + 252 + f.payload.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data()) + e->position.offset;
    dvrStoredRecord record;
    ASSERT_TRUE(dvrDecodeStoredRecord({bytes, 252}, e->position.offset, options.pageFileSize, record));
    EXPECT_EQ(record.header, f.header);
    EXPECT_EQ(record.extension.seconds, f.seconds);
    EXPECT_EQ(record.extension.microseconds, f.milliseconds * 1000);
    EXPECT_EQ(std::memcmp(bytes + 252, f.payload.data(), f.payload.size()), 0);
  }
  EXPECT_GE(pageFiles, 2) << "the frames span page files";

  // Times: 200 ms apart, the gap between the calls, and each call's first
  // frame a key frame, then every fourth.
  const auto framesA = rec.framesOf(1, 0);
  ASSERT_EQ(framesA.size(), 25u);
  EXPECT_EQ(framesA[1].milliseconds, 200);
  EXPECT_EQ(framesA[15].seconds, t0 + 10);
  for (std::size_t i = 0; i < framesA.size(); ++i) {
    const std::size_t inCall = i < 15 ? i : i - 15;
    EXPECT_EQ(framesA[i].header.isKeyFrame(), inCall % 4 == 0) << i;
  }
  for (const dvrTestFrame& f : rec.framesOf(2, 3)) EXPECT_TRUE(f.header.isKeyFrame());
}

}  // namespace
