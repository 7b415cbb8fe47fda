// When the local view hands frames to its replay cameras: once per
// wall-clock second while the position stays within the window handed last,
// and at once, within the same second, when a seek from rest or the end of
// a drag moved it out of that window; while dragging, jumps wait for the
// next second. The playback thread's steps run on the test's thread with
// the test's clocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/paths.h"
#include "playback/camera_viewer.h"
#include "playback/page_read_cache.h"
#include "playback/view.h"
#include "storage/index_db.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"

namespace {

constexpr std::int32_t kStart = 1700000000;

class ViewDeliveryTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    recording = std::make_unique<dvrTestRecording>(dir->path());
    // Two cameras at 5 frames/s for two minutes, a key frame every 5 frames.
    ASSERT_TRUE(recording->record({{1, 0, "MPG4", 5, 176, 144}, {2, 1, "MJPG", 1, 160, 120}}, kStart,
                                  kStart + 120, 5));
    view = recording->makeView([this] { return now; }, [] { return std::uint32_t{0}; });
    index = std::make_unique<dvrDB_sqlite>(dvrIndexDatabasePath());
    // A view at rest at kStart + 10 whose cameras show their frames.
    view->update(index.get());
    ASSERT_TRUE(view->seek(kStart + 10, 0));
    view->update(index.get());
    ASSERT_TRUE(view->seek(kStart + 10, 0));
    ASSERT_EQ(view->replayCameras().size(), 2u);
    ++now;
    view->deliverFrames();
    ASSERT_EQ(shown(1, 0), frameAt(kStart + 10, 200));
  }
  void TearDown() override {
    view.reset();
    index.reset();
    recording.reset();
    dvrEngineTest::TearDown();
  }

  // The time of the frame a camera shows.
  using Shown = std::optional<std::pair<std::int32_t, int>>;
  static Shown frameAt(std::int32_t seconds, int milliseconds) { return std::pair{seconds, milliseconds}; }
  Shown shown(std::int32_t device, std::int32_t input) const {
    for (const auto& [id, camera] : view->replayCameras()) {
      if (id != dvrCameraId{device, input}) continue;
      dvrCamera_viewer::StoredTime t;
      if (auto* viewer = dynamic_cast<dvrCamera_viewer*>(camera); viewer && viewer->shownFrame(t))
        return std::pair{t.seconds, int{t.milliseconds}};
    }
    return std::nullopt;
  }
  // One pass of the playback thread within the current wall-clock second.
  void pass() {
    view->update(index.get());
    view->deliverFrames();
  }

  std::unique_ptr<dvrTestRecording> recording;
  std::unique_ptr<dvrDB_sqlite> index;
  std::unique_ptr<dvrView_local> view;
  std::int64_t now = kStart + 100000;
};

TEST_F(ViewDeliveryTest, ASeekFromRestIsShownWithinTheSameSecond) {
  ASSERT_TRUE(view->seek(kStart + 70, 0));
  pass();
  EXPECT_EQ(shown(1, 0), frameAt(kStart + 70, 200));
  EXPECT_EQ(shown(2, 1), frameAt(kStart + 70, 200));
}

TEST_F(ViewDeliveryTest, ADragIsShownWhenItStopsAndOncePerSecondWhileItLasts) {
  view->setDragging(true);
  for (std::int32_t second = kStart + 20; second <= kStart + 60; second += 10) {
    ASSERT_TRUE(view->seek(second, 0));
    pass();
  }
  // Nothing new within the second of the last delivery.
  EXPECT_EQ(shown(1, 0), frameAt(kStart + 10, 200));
  ++now;
  ASSERT_TRUE(view->seek(kStart + 80, 0));
  pass();
  EXPECT_EQ(shown(1, 0), frameAt(kStart + 80, 200));  // the second turned
  ASSERT_TRUE(view->seek(kStart + 95, 0));
  pass();
  EXPECT_EQ(shown(1, 0), frameAt(kStart + 80, 200));

  // The drag stops: its position is shown with the next pass.
  view->setDragging(false);
  pass();
  EXPECT_EQ(shown(1, 0), frameAt(kStart + 95, 200));
  EXPECT_EQ(shown(2, 1), frameAt(kStart + 95, 200));
}

TEST_F(ViewDeliveryTest, StepsWithinTheWindowHandedLastReadNothingMore) {
  const dvrPageReadCache* cache = view->pageReadCache();
  ASSERT_NE(cache, nullptr);
  const std::uint64_t read = cache->bytesRead();
  // A step forward within the second: the cameras hold its frames already.
  ASSERT_TRUE(view->seek(kStart + 11, 0));
  pass();
  EXPECT_EQ(cache->bytesRead(), read);
  EXPECT_EQ(shown(1, 0), frameAt(kStart + 11, 200));
}

}  // namespace
