#include "pipeline/stream_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kWall = 1'700'000'000'000'000;  // microseconds since 1970
constexpr std::int64_t kFrameUs = 40'000;             // 25 frames a second

// One frame of a stream as it reaches the clock, in decode order.
struct Frame {
  std::optional<std::int64_t> pts;     // presentation time on the stream's clock
  std::int64_t arrival = 0;            // wall clock
  std::optional<std::int64_t> steady;  // monotonic clock (default: the wall clock)
};

struct Result {
  std::int64_t ms = 0;
  std::int64_t presentUs = 0;  // stored time + presentation offset
};

// Pushes every frame, popping what is ready as it goes, then flushes.
std::vector<Result> run(dvrStreamClock& clock, const std::vector<Frame>& frames) {
  std::vector<Result> out;
  auto drain = [&] {
    while (auto r = clock.pop()) {
      EXPECT_EQ(r->frame, out.size()) << "frames come out in decode order";
      out.push_back({r->stamp.milliseconds, r->stamp.milliseconds * 1000 + r->stamp.presentationOffsetUs});
      EXPECT_GE(r->stamp.presentationOffsetUs, 0);
    }
  };
  for (const Frame& f : frames) {
    clock.push(f.pts, f.arrival, f.steady);
    drain();
  }
  clock.flush();
  drain();
  return out;
}

// Decode order of `groups` groups of a stream whose pictures are presented
// in the order `pattern` gives, one frame in presentation units each: the
// pattern lists, for each frame of a group in decode order, its place in
// presentation order (e.g. I P B B: 0 3 1 2).
std::vector<std::int64_t> presentationOrder(const std::vector<int>& pattern, int groups) {
  std::vector<std::int64_t> out;
  for (int g = 0; g < groups; ++g)
    for (int p : pattern) out.push_back((static_cast<std::int64_t>(g) * static_cast<std::int64_t>(pattern.size()) + p));
  return out;
}

// x264's defaults: b-pyramid (I P B' b b ...), a reordering depth of two.
const std::vector<int> kPyramid = {0, 4, 2, 1, 3, 8, 6, 5, 7};
const std::vector<int> kOneB = {0, 2, 1, 4, 3, 6, 5};
const std::vector<int> kPlain = {0, 1, 2, 3, 4, 5};

}  // namespace

TEST(StreamClock, StoredTimesIncreaseAndPresentationKeepsTheStreamsOrder) {
  struct Case {
    const char* label;
    std::vector<int> pattern;
    int burst;         // frames that arrive together
    bool firstHasPts;  // an RTSP stream's first packet carries no time
  };
  const Case cases[] = {
      {"plain stream, frames on time", kPlain, 1, true},
      {"one B-frame between references", kOneB, 1, true},
      {"B-pyramid, the first frame without a time", kPyramid, 1, false},
      {"B-pyramid arriving a reference with its B-frames", kPyramid, 4, true},
      {"plain stream in bursts of five (TCP, a busy machine)", kPlain, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::int64_t> ranks = presentationOrder(c.pattern, 6);
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < ranks.size(); ++i) {
      Frame f;
      f.pts = 900'000'000 + ranks[i] * kFrameUs;  // the camera's clock starts anywhere
      if (i == 0 && !c.firstHasPts) f.pts.reset();
      // Frames arrive in decode order at the frame rate, bunched by bursts.
      const std::int64_t slot = static_cast<std::int64_t>(i / c.burst + 1) * c.burst;
      f.arrival = kWall + slot * kFrameUs + 3'000;
      frames.push_back(f);
    }
    dvrStreamClock clock;
    const std::vector<Result> got = run(clock, frames);
    ASSERT_EQ(got.size(), frames.size());
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i].ms, got[i - 1].ms) << "frame " << i;
    // Presentation times keep the stream's own spacing and order, frames
    // that came together included: sorted, they are one frame apart.
    std::vector<std::int64_t> shown;
    for (const Result& r : got) shown.push_back(r.presentUs);
    std::vector<std::size_t> order(got.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return shown[a] < shown[b]; });
    for (std::size_t k = 0; k < order.size(); ++k)
      EXPECT_EQ(ranks[order[k]], static_cast<std::int64_t>(k)) << "presented " << k << "th";
    // (The anchor's slew, half a per mille of the time, may move pictures
    // that lie a few frames apart in decode order by a little more.)
    for (std::size_t k = 2; k < order.size(); ++k)
      EXPECT_NEAR(shown[order[k]] - shown[order[k - 1]], kFrameUs, 2000) << "step before the " << k << "th picture";
    // Stamped within a second of when the frames arrived.
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_LT(std::llabs(got[i].ms * 1000 - frames[i].arrival), 1'000'000) << "frame " << i;
  }
}

TEST(StreamClock, WithoutStreamTimesFramesThatComeTogetherAreSpreadAndNeverStampedAfterTheyCame) {
  dvrStreamClock clock;
  std::vector<Frame> frames;
  // Five frames at once every 200 ms, for four seconds.
  for (int i = 0; i < 100; ++i) frames.push_back({std::nullopt, kWall + (i / 5) * 200'000, std::nullopt});
  const std::vector<Result> got = run(clock, frames);
  ASSERT_EQ(got.size(), frames.size());
  int tight = 0;
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_GT(got[i].ms, got[i - 1].ms);
    // (The first five come together before anything tells the interval:
    // they are a millisecond apart.)
    if (i >= 5) {
      EXPECT_LE(got[i].ms * 1000, frames[i].arrival) << "frame " << i << " stamped after it came";
    }
    if (i >= 20 && got[i].ms - got[i - 1].ms < 20) ++tight;
  }
  EXPECT_EQ(tight, 0) << "once the rate is known, frames lie about 40 ms apart, not a millisecond";
}

TEST(StreamClock, FollowsACameraClockThatRunsFastWithoutStepping) {
  // The camera's clock gains 0.3 %: its times run ahead of the arrivals.
  dvrStreamClock clock;
  std::vector<Frame> frames;
  for (int i = 0; i < 25 * 120; ++i)
    frames.push_back({static_cast<std::int64_t>(i) * kFrameUs * 1003 / 1000, kWall + i * kFrameUs, std::nullopt});
  const std::vector<Result> got = run(clock, frames);
  EXPECT_EQ(clock.steps(), 0);
  std::int64_t worst = 0;
  for (std::size_t i = 0; i < got.size(); ++i) worst = std::max<std::int64_t>(worst, std::llabs(got[i].ms * 1000 - frames[i].arrival));
  EXPECT_LT(worst, 100'000) << "two minutes on, within 0.1 s of the wall clock";
}

TEST(StreamClock, ClockJumpsStartANewAnchorOnceEach) {
  struct Case {
    const char* label;
    std::int64_t ptsJumpUs;    // the stream's time jumps by this at frame 50
    std::int64_t wallJumpUs;   // the recorder's clock is set by this there
    std::int64_t pauseUs;      // the stream pauses this long there, its time not going on
    bool timesGoBack;          // stored times then go back with the clock
  };
  const Case cases[] = {
      {"camera rebooted: its time starts again at 0", -3'600'000'000, 0, 0, false},
      {"stream time wraps forward", 95'000'000'000, 0, 0, false},
      {"the recorder's clock set forward an hour", 0, 3'600'000'000, 0, false},
      {"the recorder's clock set back an hour", 0, -3'600'000'000, 0, true},
      {"the stream paused 20 s without its time going on", 0, 0, 20'000'000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dvrStreamClock clock;
    std::vector<Frame> frames;
    for (int i = 0; i < 100; ++i) {
      const std::int64_t pts = 3'600'000'000 + i * kFrameUs + (i >= 50 ? c.ptsJumpUs : 0);
      const std::int64_t steady = i * kFrameUs + (i >= 50 ? c.pauseUs : 0);
      frames.push_back({pts, kWall + steady + (i >= 50 ? c.wallJumpUs : 0), steady});
    }
    const std::vector<Result> got = run(clock, frames);
    ASSERT_EQ(got.size(), frames.size());
    EXPECT_GE(clock.steps(), 1);
    EXPECT_LE(clock.steps(), 2) << "one jump, at most one anchor per clock";
    for (std::size_t i = 1; i < got.size(); ++i) {
      if (i == 50 && c.timesGoBack) {
        EXPECT_LT(got[i].ms, got[i - 1].ms) << "follows the clock back";
        continue;
      }
      EXPECT_GT(got[i].ms, got[i - 1].ms) << "frame " << i;
    }
    // After the jump the frames are stamped where they arrive.
    EXPECT_LT(std::llabs(got[60].ms * 1000 - frames[60].arrival), 500'000);
  }
}

// A busy machine reads the stream late for a while and then catches up: the
// frames keep their stream times, no anchor is taken, nothing goes back.
TEST(StreamClock, ABacklogMovesNothingButTheSlew) {
  dvrStreamClock clock;
  std::vector<Frame> frames;
  std::int64_t read = kWall;
  for (int i = 0; i < 500; ++i) {
    const std::int64_t sent = kWall + i * kFrameUs;
    // From frame 100 on the reader falls behind by 5 s, then reads twice as
    // fast as the frames come until it has caught up.
    if (i >= 100 && i < 102) read = sent + 5'000'000;
    read = std::max(sent, i >= 102 ? read + kFrameUs / 2 : sent);
    frames.push_back({static_cast<std::int64_t>(i) * kFrameUs, read, std::nullopt});
  }
  const std::vector<Result> got = run(clock, frames);
  EXPECT_EQ(clock.steps(), 0);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_GT(got[i].ms, got[i - 1].ms);
  for (std::size_t i = 1; i < got.size(); ++i)
    EXPECT_NEAR(got[i].ms - got[i - 1].ms, kFrameUs / 1000, 2) << "frame " << i << " keeps its stream time";
}

TEST(StreamClock, ANewConnectionKeepsStoredTimesIncreasing) {
  dvrStreamClock clock;
  std::vector<Frame> first;
  for (int i = 0; i < 30; ++i) first.push_back({5'000'000 + i * kFrameUs, kWall + i * kFrameUs, std::nullopt});
  const std::vector<Result> a = run(clock, first);
  clock.reset();
  // The new session's times start elsewhere; it connects 10 ms after the last frame.
  std::vector<Frame> second;
  for (int i = 0; i < 30; ++i) second.push_back({i * kFrameUs, kWall + 30 * kFrameUs + 10'000 + i * kFrameUs, std::nullopt});
  std::vector<Result> b;
  while (auto r = clock.pop()) FAIL() << "nothing pending after reset";
  for (const Frame& f : second) {
    clock.push(f.pts, f.arrival);
    while (auto r = clock.pop()) b.push_back({r->stamp.milliseconds, 0});
  }
  clock.flush();
  while (auto r = clock.pop()) b.push_back({r->stamp.milliseconds, 0});
  ASSERT_EQ(b.size(), second.size());
  EXPECT_GT(b.front().ms, a.back().ms);
}
