// The local view over real recordings (page files written by the store,
// frames encoded by the recorder's codecs): playing at several speeds in
// both directions shows, at every step, each camera's first frame after the
// position; seeks snap over gaps; a new selection reloads the caches; and a
// record overwritten after its index row was written is never shown. The
// playback thread's steps run on the test's thread with the test's clocks.
#include "playback/view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "playback/camera_viewer.h"
#include "storage/index_db.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"

namespace {

constexpr std::int32_t kStart = 1700000000;

std::int64_t millisecondsOf(std::int32_t seconds, std::uint16_t milliseconds) {
  return std::int64_t{seconds} * 1000 + milliseconds;
}

class ViewRecordingsTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    recording = std::make_unique<dvrTestRecording>(dir->path());
  }
  void TearDown() override {
    index.reset();
    recording.reset();
    dvrEngineTest::TearDown();
  }

  std::unique_ptr<dvrView_local> makeView() {
    auto view = recording->makeView([this] { return now; }, [this] { return clock; });
    if (!index) index = std::make_unique<dvrDB_sqlite>(dvrIndexDatabasePath());
    return view;
  }
  // One pass of the playback thread, a wall-clock second after the last, so
  // that it delivers frames.
  void pass(dvrView& view) {
    view.update(index.get());
    ++now;
    view.deliverFrames();
  }
  // Seeks, then passes until the frames around the new position are cached
  // (the replay cameras of the cached cameras exist from the second seek).
  void seekAndPass(dvrView& view, std::int32_t seconds, std::uint16_t milliseconds = 0) {
    ASSERT_TRUE(view.seek(seconds, milliseconds));
    pass(view);
    const dvrViewPosition at = view.position();
    ASSERT_TRUE(view.seek(at.seconds, at.milliseconds));
    pass(view);
  }
  dvrCamera_viewer* viewer(dvrView& view, std::int32_t device, std::int32_t input) {
    for (const auto& [id, camera] : view.replayCameras()) {
      if (id == dvrCameraId{device, input}) return dynamic_cast<dvrCamera_viewer*>(camera);
    }
    return nullptr;
  }
  // The time of a camera's first recorded frame strictly later than the
  // position, when there is one.
  std::optional<std::int64_t> firstAfter(std::int32_t device, std::int32_t input, dvrViewPosition at) const {
    const std::int64_t position = millisecondsOf(at.seconds, at.milliseconds);
    for (const dvrTestFrame& f : recording->framesOf(device, input)) {
      const std::int64_t t = millisecondsOf(f.seconds, f.milliseconds);
      if (t > position) return t;
    }
    return std::nullopt;
  }
  static std::optional<std::int64_t> shown(const dvrCamera_viewer& camera) {
    dvrCamera_viewer::StoredTime t;
    if (!camera.shownFrame(t)) return std::nullopt;
    return millisecondsOf(t.seconds, t.milliseconds);
  }

  std::unique_ptr<dvrTestRecording> recording;
  std::unique_ptr<dvrDB_sqlite> index;  // the playback thread's connection
  std::int64_t now = kStart + 100000;
  std::uint32_t clock = 5000;
};

TEST_F(ViewRecordingsTest, PlayingShowsEachCamerasNextFrameAtAnySpeedInBothDirections) {
  const std::vector<dvrTestCamera> cameras = {
      {1, 0, "MPG4", 5, 176, 144},
      {2, 3, "MJPG", 1, 160, 120},
      {3, 1, "THEO", 4, 176, 144},
  };
  ASSERT_TRUE(recording->record(cameras, kStart, kStart + 30, 5));
  struct Case {
    const char* label;
    std::int32_t speed;
    std::int32_t from;
    std::uint32_t step;  // milliseconds of the clock per pass
    int passes;
  } cases[] = {
      {"playing", 1, kStart + 3, 100, 30},
      {"fast forward", 4, kStart + 3, 150, 30},
      {"fastest forward", 16, kStart + 3, 60, 20},
      {"backwards", -1, kStart + 25, 100, 30},
      {"rewinding", -8, kStart + 25, 90, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto view = makeView();
    pass(*view);
    seekAndPass(*view, c.from);
    view->setSpeed(c.speed);
    view->advance();
    std::int64_t moved = 0;
    for (int i = 0; i < c.passes; ++i) {
      clock += c.step;
      const dvrViewPosition before = view->position();
      view->advance();
      const dvrViewPosition at = view->position();
      moved = millisecondsOf(at.seconds, at.milliseconds) - millisecondsOf(before.seconds, before.milliseconds);
      ASSERT_EQ(moved, std::int64_t{c.speed} * c.step) << "pass " << i;
      pass(*view);
      for (const dvrTestCamera& cam : cameras) {
        SCOPED_TRACE(cam.codec);
        const dvrCamera_viewer* camera = viewer(*view, cam.device, cam.input);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(shown(*camera), firstAfter(cam.device, cam.input, at)) << "pass " << i;
      }
    }
  }
}

TEST_F(ViewRecordingsTest, SeekIntoAGapLandsOnTheRecordingsEitherSide) {
  const dvrTestCamera cam{1, 0, "MPG4", 5, 176, 144};
  ASSERT_TRUE(recording->record(cam, kStart, kStart + 10, 5));
  ASSERT_TRUE(recording->record(cam, kStart + 30, kStart + 40, 5));
  globals->setInt("view_snap", 1);
  const auto view = makeView();
  pass(*view);
  seekAndPass(*view, kStart + 5);

  ASSERT_TRUE(view->seek(kStart + 20, 500));
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 30, 0}));
  pass(*view);
  dvrCamera_viewer* camera = viewer(*view, 1, 0);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(shown(*camera), millisecondsOf(kStart + 30, 200));

  ASSERT_TRUE(view->seek(kStart + 20, 500));
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 9, 999}));
  EXPECT_FALSE(view->noMoreRecordings());
  pass(*view);
  const std::vector<dvrFrameEntry> cached = view->frameEntries();
  ASSERT_FALSE(cached.empty());
  EXPECT_EQ(millisecondsOf(cached.back().time, cached.back().milliseconds), millisecondsOf(kStart + 9, 800));

  // Past the last recording the target stays and the view says so.
  ASSERT_TRUE(view->seek(kStart + 35, 0));
  ASSERT_TRUE(view->seek(kStart + 3000, 0));
  EXPECT_EQ(view->position(), (dvrViewPosition{kStart + 3000, 0}));
  EXPECT_TRUE(view->noMoreRecordings());
}

TEST_F(ViewRecordingsTest, SelectingACameraReloadsTheCachesWithItsFramesOnly) {
  ASSERT_TRUE(recording->record({{1, 0, "MPG4", 5, 176, 144}, {2, 0, "MJPG", 1, 160, 120}}, kStart, kStart + 20, 5));
  const auto view = makeView();
  pass(*view);
  seekAndPass(*view, kStart + 10);
  dvrCamera_viewer* first = viewer(*view, 1, 0);
  dvrCamera_viewer* second = viewer(*view, 2, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->settings().getInt("activity"), 1);
  EXPECT_EQ(second->settings().getInt("activity"), 1);

  view->selectCamera(2, 0);
  pass(*view);
  std::vector<dvrFrameEntry> expected;
  for (const dvrFrameEntry& e : recording->entries(2, 0)) {
    if (e.time >= kStart + 8 && e.time < kStart + 12) expected.push_back(e);
  }
  const std::vector<dvrFrameEntry> cached = view->frameEntries();
  ASSERT_EQ(cached.size(), expected.size());
  for (std::size_t i = 0; i < cached.size(); ++i) {
    EXPECT_EQ(cached[i].device, 2);
    EXPECT_EQ(cached[i].position, expected[i].position);
  }
  // The deselected camera has nothing near the position any more.
  EXPECT_EQ(first->settings().getInt("activity"), 0);
  EXPECT_EQ(second->settings().getInt("activity"), 1);
}

TEST_F(ViewRecordingsTest, ARecordOverwrittenAfterItsRowIsNeverShown) {
  // Every frame a key frame, so that only the overwritten one goes missing.
  ASSERT_TRUE(recording->record({{1, 0, "MJPG", 1, 176, 144}, {2, 0, "MJPG", 1, 96, 72}}, kStart, kStart + 8, 5));
  recording->finish();
  const std::vector<dvrFrameEntry> mine = recording->entries(1, 0);
  const std::vector<dvrFrameEntry> other = recording->entries(2, 0);
  const auto find = [](const std::vector<dvrFrameEntry>& in, std::int64_t ms) {
    return *std::find_if(in.begin(), in.end(),
                         [ms](const dvrFrameEntry& e) { return millisecondsOf(e.time, e.milliseconds) == ms; });
  };
  // The record of camera 1 at kStart + 4.0 s gets the bytes of camera 2's
  // record of kStart + 1.0 s, as a reused page file would give it.
  const dvrFrameEntry victim = find(mine, millisecondsOf(kStart + 4, 0));
  const dvrFrameEntry source = find(other, millisecondsOf(kStart + 1, 0));
  ASSERT_LE(source.bytes, victim.bytes);
  {
    std::ifstream in(dvrPageFilePath(source.position.partition, source.position.pageFile), std::ios::binary);
    std::vector<char> bytes(252 + static_cast<std::size_t>(source.bytes));
    in.seekg(source.position.offset);
    ASSERT_TRUE(in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())));
    std::fstream out(dvrPageFilePath(victim.position.partition, victim.position.pageFile),
                     std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(victim.position.offset);
    ASSERT_TRUE(out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
  }

  const auto view = makeView();
  pass(*view);
  seekAndPass(*view, kStart + 3, 500);
  view->setSpeed(1);
  view->advance();
  dvrCamera_viewer* camera = viewer(*view, 1, 0);
  ASSERT_NE(camera, nullptr);
  const std::int64_t lost = millisecondsOf(kStart + 4, 0);
  bool passedIt = false;
  for (int i = 0; i < 20; ++i) {
    clock += 100;
    view->advance();
    pass(*view);
    const dvrViewPosition at = view->position();
    const std::int64_t position = millisecondsOf(at.seconds, at.milliseconds);
    for (const dvrCamera_viewer::StoredTime& t : camera->storedFrames()) {
      ASSERT_NE(millisecondsOf(t.seconds, t.milliseconds), lost) << "pass " << i;
    }
    ASSERT_NE(shown(*camera), lost) << "pass " << i;
    if (position >= lost - 200 && position < lost) {
      // The frame after the lost one stands in for it.
      EXPECT_EQ(shown(*camera), lost + 200) << "pass " << i;
      passedIt = true;
    }
  }
  EXPECT_TRUE(passedIt);
  // The other camera's frame, whose bytes these are, shows at its own time.
  dvrCamera_viewer* witness = viewer(*view, 2, 0);
  ASSERT_NE(witness, nullptr);
  EXPECT_EQ(shown(*witness), firstAfter(2, 0, view->position()));
}

}  // namespace
