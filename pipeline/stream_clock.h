// Times of a stream camera's frames: a stored time in milliseconds since 1970
// for each frame in decode order, and the offset of its presentation time
// after that, derived from the stream's own clock rather than from when the
// frame happened to arrive.
//
// Frames arrive in decode order, each with its presentation time on the
// stream's clock when the stream has one (RTP time from libavformat; a
// stream of B-frames presents out of decode order), and the wall-clock time
// it arrived. Arrival is what the network did: frames that come together
// (a P-frame and its B-frames, a burst over TCP, a busy machine) are still
// stamped apart.
//
//  - Decode times are made from the presentation times: a frame's decode
//    time is the earliest presentation time among it and the frames that
//    follow it within a look-ahead window, so decode times never pass a
//    presentation time. The window starts at four frames and grows (up to
//    kMaxWindow) to the deepest reordering the stream shows. A frame is
//    ready once the window behind it is full, or at flush().
//  - The stream's clock is anchored to the wall clock at its first frame
//    and slewed (at most kSlewPerMille of the elapsed stream time) towards
//    the earliest arrivals, so it follows a camera clock that runs fast or
//    slow without a step, and a backlog (a busy machine reading late) moves
//    nothing but the slew. Steps, each reported once through steps(): the
//    recorder's wall clock set (seen against the monotonic clock of the
//    arrivals) moves the anchor by as much, back too; a stream that falls
//    more than kLateStepMs behind its arrivals (it paused without its time
//    going on) takes a new anchor, forward only; a jump of the stream's own
//    time (below) is taken out.
//  - Without presentation times (a stream that carries none) the arrival
//    times are smoothed: frames that come together are spread over the
//    frame interval the stream keeps on average, never after their arrival,
//    and pulled slowly towards the frames that arrive soonest.
//  - A jump of the stream's own time by more than kStepMs is taken out (the
//    stream goes on one frame later); a jump of the recorder's clock, or a
//    pause of the stream, shows against the arrivals and takes a new anchor.
//  - Stored times strictly increase by at least a millisecond, except after
//    the recorder's clock was set back, when they follow it; a frame's
//    presentation offset is never negative.
//
// Not thread-safe: one stream's reader thread owns it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class dvrStreamClock {
 public:
  static constexpr int kFirstWindow = 4;
  static constexpr int kMaxWindow = 16;
  static constexpr std::int64_t kStepMs = 3000;       // a jump of the stream's own time
  static constexpr std::int64_t kLateStepMs = 10000;  // a stream this far behind its arrivals
  static constexpr std::int64_t kWallStepMs = 1000;   // a step of the wall clock
  static constexpr std::int64_t kSlewPerMille = 5;

  struct Stamp {
    std::int64_t milliseconds = 0;          // stored time, ms since 1970
    std::int32_t presentationOffsetUs = 0;  // presentation time after it, >= 0
  };

  // A frame in decode order: its presentation time on the stream's clock in
  // microseconds (nullopt when the stream gave none), its arrival in
  // microseconds since 1970 and on a monotonic clock (microseconds from
  // anywhere; by default the arrival itself, which sees no step of the wall
  // clock). Answers the frame's number (0, 1, ...).
  std::uint64_t push(std::optional<std::int64_t> presentationUs, std::int64_t arrivalUs,
                     std::optional<std::int64_t> steadyUs = std::nullopt);
  // The next frame whose stamp is settled, in decode order: its number and
  // stamp. nullopt while the window behind the oldest pending frame is not full.
  struct Ready {
    std::uint64_t frame = 0;
    Stamp stamp;
  };
  std::optional<Ready> pop();
  // Settles every pending frame (the stream ended or stops): pop() then
  // answers each of them.
  void flush();
  // Forgets the stream (a new connection): the next frame anchors anew.
  // Frame numbers and the last stored time carry on.
  void reset();

  // Frames pushed and not yet popped.
  std::size_t pending() const { return pending_.size(); }
  // The look-ahead window in frames.
  int window() const { return window_; }
  // How many times the stream's clock jumped and a new anchor was taken, and
  // the last jump in milliseconds (stream time against arrivals).
  int steps() const { return steps_; }
  std::int64_t lastStepMs() const { return lastStepMs_; }

 private:
  struct Pending {
    std::uint64_t frame = 0;
    std::optional<std::int64_t> pts;  // stream microseconds
    std::int64_t arrival = 0;         // wall microseconds
    std::int64_t wallStep = 0;        // the wall clock was set by this just before it came
  };
  Stamp settle(const Pending& p);
  Stamp fromArrival(const Pending& p);
  std::int64_t nextStored(std::int64_t candidateMs, bool mayGoBack);
  void learnReordering(std::optional<std::int64_t> pts);
  std::int64_t estimatedInterval() const;
  void rank(std::int64_t pts);

  std::deque<Pending> pending_;
  std::uint64_t pushed_ = 0;
  int window_ = kFirstWindow;
  bool flushing_ = false;
  bool havePts_ = false;  // the stream gives presentation times

  // Presentation order: the times not yet given a rank (a min-heap), and
  // the last ranks given, in order.
  std::vector<std::int64_t> unsorted_;
  std::deque<std::int64_t> sorted_;
  std::deque<std::int64_t> recentPts_;  // the last presentation times, decode order
  int depth_ = 0;                       // frames the decode times lag presentation order by
  std::int64_t intervalUs_ = 0;         // the frame interval in presentation order, 0 unknown

  // Decode times on the stream's clock, and the anchor to the wall clock.
  std::optional<std::int64_t> lastDecodeUs_;
  bool anchored_ = false;
  std::int64_t anchorUs_ = 0;          // wall = anchor + stream time
  std::int64_t lastAnchorStream_ = 0;  // stream time at the last slew step
  std::int64_t minLateUs_ = 0;         // earliest arrival after its mapped time since then
  bool haveLate_ = false;

  // Jumps of the stream's own time, taken out.
  bool haveLatest_ = false;
  std::int64_t latestUs_ = 0;  // the latest presentation time, jumps taken out
  std::int64_t epochUs_ = 0;   // added to the stream's times
  std::optional<std::uint64_t> jumpedAt_;  // the frame of the last jump taken out
  std::int64_t lastSlewStream_ = 0;        // stream time of the last slew step
  std::int64_t slewLeftUs_ = 0;            // what the anchor is still to move

  // Arrival smoothing (streams without presentation times).
  static constexpr std::size_t kArrivalWindow = 50;
  bool haveArrival_ = false;
  std::deque<std::int64_t> arrivals_;  // the last arrivals
  std::int64_t lastSmoothedUs_ = 0;
  std::int64_t pullUs_ = 0;            // what the stamps may still gain on the arrivals
  std::int64_t lagMinUs_ = 0;          // least lag of the period's frames
  std::int64_t lagPeriodStart_ = 0;

  // The last arrival on both clocks, for the wall clock's steps.
  bool haveSteady_ = false;
  std::int64_t lastWallUs_ = 0;
  std::int64_t lastSteadyUs_ = 0;

  std::optional<std::int64_t> lastStoredMs_;
  int steps_ = 0;
  std::int64_t lastStepMs_ = 0;
};
