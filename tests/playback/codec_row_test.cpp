// One row of the codec table is all a codec needs beside its coder: a
// throwaway row (an MPEG-4 coder under another name, held by Matroska only)
// shows up in the camera's codec choice, records under its name, is held by
// the export's container check, and its recorded frames are decoded by the
// replay camera.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "pipeline/codec.h"
#include "pipeline/codec_table.h"
#include "pipeline/image.h"
#include "playback/camera_viewer.h"
#include "playback/export.h"
#include "playback/page_read_cache.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"

namespace {

constexpr dvrCodecRow kThrowaway{"TST4", "TST4", 7, "Test codec", dvrCodecFamily::ffmpeg, "mpeg4", false,
                                 dvrContainer::matroska};

class CodecRowTest : public dvrEngineTest {
 protected:
  static void SetUpTestSuite() {
    if (!dvrCodecByFourcc(kThrowaway.fourcc)) dvrAddCodecRow(kThrowaway);
  }
};

TEST_F(CodecRowTest, AThrowawayRowIsACodecEverywhere) {
  // The camera's codec choice offers it with its setting value.
  dvrCamera_viewer camera(1, 0);
  const dvrSettingSet& s = camera.settings();
  const int codec = s.find("codec");
  ASSERT_GE(codec, 0);
  bool offered = false;
  for (int i = 0; i < s.choiceCount(codec); ++i)
    offered = offered || (s.choiceText(codec, i) == "Test codec" && s.choiceValue(codec, i) == 7);
  EXPECT_TRUE(offered) << "the codec choice does not offer the row";

  // The setting makes its codec, which records under its name.
  EXPECT_STREQ(dvrCodecNameForSetting(7), "TST4");
  dvrImage image(176, 144, dvrFORMAT_UYVY, 1);
  std::unique_ptr<dvrCodec> coder = dvrMakeCodec(&image, dvrCODEC_COMPRESS, dvrCodecNameForSetting(7));
  ASSERT_NE(coder, nullptr);
  ASSERT_TRUE(coder->open());
  ASSERT_TRUE(coder->compress());
  EXPECT_STREQ(coder->fourcc(), "TST4");
  EXPECT_GT(image.compressedSize(), 0);

  // The export holds it where its row says.
  EXPECT_TRUE(dvrExportHolds(dvrExportContainer::matroska, "TST4"));
  EXPECT_FALSE(dvrExportHolds(dvrExportContainer::mp4, "TST4"));
  EXPECT_EQ(dvrExportContainersFor("TST4"), "Matroska (.mkv)");

  // Its recorded frames are shown by the replay camera, decoded by the row's decoder.
  dvrTestRecording recording(dir->path());
  ASSERT_TRUE(recording.record(dvrTestCamera{1, 0, "TST4", 5}, 1700000000, 1700000002, 5));
  recording.finish();
  const std::vector<dvrFrameEntry> entries = recording.entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(recording.framesOf(1, 0).front().header.fourccView(), "TST4");
  dvrPageReadCache cache(nullptr, recording.options().pageFileSize);
  ASSERT_TRUE(cache.hold(entries.front().position, entries.back().position,
                         static_cast<std::uint32_t>(252 + entries.back().bytes)));
  camera.addFrames(entries, cache);
  camera.showPosition(1700000001, 0);
  EXPECT_GE(camera.decodedFrames(), 1);
  ASSERT_NE(camera.codec(), nullptr) << "no decoder was made for the row";
  EXPECT_STREQ(camera.codec()->fourcc(), "TST4");
}

TEST(CodecTable, TheBuiltInRowsKeepTheirNamesAndSettings) {
  struct Case {
    int setting;
    const char* made;
  } cases[] = {{0, "MPG4"}, {1, "MJPG"}, {2, "MPG1"}, {3, "MPG2"}, {5, "THEO"}, {-1, "NULL"}, {4, "MPG4"}, {99, "MPG4"}};
  for (const Case& c : cases) EXPECT_STREQ(dvrCodecNameForSetting(c.setting), c.made) << c.setting;
  // Frames named "NULL" are Motion JPEG made for "H263".
  const dvrCodecRow* legacy = dvrCodecByFourcc("NULL");
  ASSERT_NE(legacy, nullptr);
  EXPECT_EQ(legacy->makeName, "H263");
  EXPECT_EQ(dvrCodecByMakeName("NULL"), nullptr) << "setting -1 makes no codec";
  dvrImage image(64, 48, dvrFORMAT_UYVY, 1);
  auto h263 = dvrMakeCodec(&image, dvrCODEC_COMPRESS, "H263");
  ASSERT_NE(h263, nullptr);
  EXPECT_STREQ(h263->fourcc(), "NULL");
  EXPECT_EQ(h263->keyInterval(), 1) << "every Motion JPEG frame is a key frame";
}

}  // namespace
