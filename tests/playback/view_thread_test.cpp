// The playback thread of a local view over real recordings: it fills the
// caches and shows frames while the owner's thread seeks, plays, changes the
// selection and reads the lists, as the record viewer does; destroying the
// view ends the thread without waiting out its pause. Runs under
// ThreadSanitizer in CI.
#include "playback/view_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <pthread.h>

#include "playback/camera_viewer.h"
#include "playback/view.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"

namespace {

constexpr std::int32_t kStart = 1700000000;

class ViewThreadTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    recording = std::make_unique<dvrTestRecording>(dir->path());
  }
  void TearDown() override {
    recording.reset();
    dvrEngineTest::TearDown();
  }
  std::unique_ptr<dvrView_local> makeView() {
    return recording->makeView([this] { return now.load(); }, [this] { return clock.load(); }, true);
  }
  // Lets the thread complete n more passes.
  static void passes(const dvrView& view, long n) {
    const dvrViewThread* thread = view.thread();
    thread->awaitPasses(thread->passes() + n);
  }

  std::unique_ptr<dvrTestRecording> recording;
  std::atomic<std::int64_t> now{kStart + 100000};
  std::atomic<std::uint32_t> clock{1000};
};

TEST_F(ViewThreadTest, FillsTheCachesAndShowsFramesWhileTheOwnerPlays) {
  ASSERT_TRUE(recording->record({{1, 0, "MPG4", 5, 176, 144}, {2, 0, "MJPG", 1, 160, 120}}, kStart, kStart + 20, 5));
  const auto view = makeView();
  ASSERT_NE(view->thread(), nullptr);
  passes(*view, 1);
  EXPECT_TRUE(view->updatedOnce());
  ASSERT_TRUE(view->seek(kStart + 5, 0));
  passes(*view, 2);
  // The second seek finds the cameras of the cached frames.
  ASSERT_TRUE(view->seek(kStart + 5, 0));
  ASSERT_EQ(view->replayCameras().size(), 2u);
  ++now;  // a wall-clock second later: the next pass delivers frames
  passes(*view, 2);
  for (const auto& [id, camera] : view->replayCameras()) {
    auto* viewer = dynamic_cast<dvrCamera_viewer*>(camera);
    ASSERT_NE(viewer, nullptr);
    dvrCamera_viewer::StoredTime t;
    ASSERT_TRUE(viewer->shownFrame(t)) << id.first;
    EXPECT_EQ(t.seconds, kStart + 5);
    EXPECT_EQ(t.milliseconds, 200);
  }

  // The owner plays on, changes the selection and reads the lists while
  // the thread works.
  view->setSpeed(2);
  view->advance();
  for (int i = 0; i < 60; ++i) {
    clock += 50;
    view->advance();
    if (i % 10 == 0) ++now;
    if (i == 20) view->selectCamera(2, 0);
    if (i == 40) view->clearSelection();
    std::vector<std::int32_t> minutes, frames;
    view->minutesInRange(kStart, kStart + 20, &minutes, &frames);
    view->frameEntries();
    view->bounds(dvrViewCache::minutes);
    if (i % 5 == 0) passes(*view, 1);
  }
  // Seeks right after a selection change are refused until the next
  // update; those before it all moved the position.
  EXPECT_GE(view->position(), (dvrViewPosition{kStart + 7, 100}));
  passes(*view, 2);
  EXPECT_FALSE(view->frameEntries().empty());
}

// A view that notes what its playback thread does.
class NotingView : public dvrView {
 public:
  explicit NotingView(Environment env) : dvrView(std::move(env)) { startThread(); }
  ~NotingView() override { stopThread(); }

  void update(dvrDB_sql* connection) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard<std::mutex> lock(lock_);
    steps_.push_back('u');
    connections_.insert(connection);
    names_.insert(name);
  }
  void deliverFrames() override {
    std::lock_guard<std::mutex> lock(lock_);
    steps_.push_back('d');
  }
  std::string steps() const {
    std::lock_guard<std::mutex> lock(lock_);
    return steps_;
  }
  std::set<dvrDB_sql*> connections() const {
    std::lock_guard<std::mutex> lock(lock_);
    return connections_;
  }
  std::set<std::string> names() const {
    std::lock_guard<std::mutex> lock(lock_);
    return names_;
  }

 private:
  mutable std::mutex lock_;
  std::string steps_;
  std::set<dvrDB_sql*> connections_;
  std::set<std::string> names_;
};

TEST_F(ViewThreadTest, LoopsUpdateThenDeliverOnItsOwnConnectionUntilTheViewGoes) {
  dvrView::Environment env;
  env.databasePath = dir->file("index.db");
  for (long before : {0L, 1L, 3L}) {
    SCOPED_TRACE(before);
    auto view = std::make_unique<NotingView>(env);
    passes(*view, before);
    const std::set<dvrDB_sql*> connections = view->connections();
    const std::set<std::string> names = view->names();
    std::string steps = view->steps();
    view.reset();  // joins the thread: nothing runs any more
    ASSERT_GE(steps.size(), static_cast<std::size_t>(2 * before));
    // Whole passes, then maybe the update of one under way.
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], i % 2 == 0 ? 'u' : 'd') << steps;
    if (before > 0) {
      ASSERT_EQ(connections.size(), 1u);
      EXPECT_NE(*connections.begin(), nullptr);
      EXPECT_EQ(names, std::set<std::string>{"playback"});
    }
  }
}

}  // namespace
