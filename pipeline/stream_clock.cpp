#include "pipeline/stream_clock.h"

#include <algorithm>
#include <climits>

namespace {

constexpr std::int64_t kSlewPeriodUs = 1000000;  // the anchor is slewed once a second of stream time
constexpr std::int64_t kRecentPts = 64;          // presentation times kept to measure reordering

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::uint64_t dvrStreamClock::push(std::optional<std::int64_t> presentationUs, std::int64_t arrivalUs,
                                   std::optional<std::int64_t> steadyUs) {
  // A step of the recorder's wall clock: the arrivals moved by more than the
  // monotonic clock did.
  const std::int64_t steady = steadyUs.value_or(arrivalUs);
  std::int64_t wallStep = 0;
  if (haveSteady_) {
    const std::int64_t moved = (arrivalUs - lastWallUs_) - (steady - lastSteadyUs_);
    if (moved > kWallStepMs * 1000 || moved < -kWallStepMs * 1000) wallStep = moved;
  }
  haveSteady_ = true;
  lastWallUs_ = arrivalUs;
  lastSteadyUs_ = steady;
  if (presentationUs) {
    // A jump of the stream's own time (the camera restarted, its clock was
    // set or wrapped) is taken out here: the stream goes on one frame after
    // its latest time, and the arrivals decide whether time really passed.
    std::int64_t t = *presentationUs + epochUs_;
    if (haveLatest_ && (t > latestUs_ + kStepMs * 1000 || t < latestUs_ - kStepMs * 1000)) {
      const std::int64_t next = latestUs_ + estimatedInterval();
      ++steps_;
      lastStepMs_ = (t - latestUs_) / 1000;
      epochUs_ += next - t;
      t = next;
      jumpedAt_ = pushed_;
    }
    latestUs_ = haveLatest_ ? std::max(latestUs_, t) : t;
    haveLatest_ = true;
    presentationUs = t;
  }
  learnReordering(presentationUs);
  if (presentationUs) {
    havePts_ = true;
    unsorted_.push_back(*presentationUs);
    std::push_heap(unsorted_.begin(), unsorted_.end(), std::greater<>());
  }
  pending_.push_back({pushed_, presentationUs, arrivalUs, wallStep});
  return pushed_++;
}

void dvrStreamClock::learnReordering(std::optional<std::int64_t> pts) {
  if (!pts) return;
  // How many frames decoded before this one present after it: the depth of
  // the stream's reordering (B-frames), which the decode times lag by.
  int later = 0;
  for (std::int64_t seen : recentPts_)
    if (seen > *pts) ++later;
  if (later > depth_) depth_ = std::min(later, kMaxWindow - 1);
  window_ = std::max(window_, std::min(depth_ + 1, kMaxWindow));
  recentPts_.push_back(*pts);
  if (static_cast<std::int64_t>(recentPts_.size()) > kRecentPts) recentPts_.pop_front();
}

std::optional<dvrStreamClock::Ready> dvrStreamClock::pop() {
  if (pending_.empty()) {
    flushing_ = false;
    return std::nullopt;
  }
  const Pending p = pending_.front();
  // A stream with presentation times settles a frame once the window behind
  // it is full; one without them at once.
  if (havePts_ && !flushing_ && pending_.size() <= static_cast<std::size_t>(window_)) return std::nullopt;
  pending_.pop_front();
  Ready ready;
  ready.frame = p.frame;
  ready.stamp = havePts_ ? settle(p) : fromArrival(p);
  if (pending_.empty()) flushing_ = false;
  return ready;
}

void dvrStreamClock::flush() { flushing_ = !pending_.empty(); }

void dvrStreamClock::reset() {
  pending_.clear();
  recentPts_.clear();
  unsorted_.clear();
  sorted_.clear();
  window_ = kFirstWindow;
  depth_ = 0;
  flushing_ = false;
  havePts_ = false;
  lastDecodeUs_.reset();
  intervalUs_ = 0;
  anchored_ = false;
  haveLate_ = false;
  haveArrival_ = false;
  arrivals_.clear();
  pullUs_ = 0;
  lagPeriodStart_ = 0;
  haveLatest_ = false;
  haveSteady_ = false;
  epochUs_ = 0;
  jumpedAt_.reset();
  slewLeftUs_ = 0;
  // The stored times keep increasing across connections, and frame
  // numbers keep counting.
}

void dvrStreamClock::rank(std::int64_t pts) {
  if (!sorted_.empty() && pts > sorted_.back()) {
    const std::int64_t step = pts - sorted_.back();
    intervalUs_ = intervalUs_ == 0 ? step : intervalUs_ + (step - intervalUs_) / 16;
  }
  sorted_.push_back(pts);
  if (static_cast<int>(sorted_.size()) > kMaxWindow + 1) sorted_.pop_front();
}

std::int64_t dvrStreamClock::estimatedInterval() const {
  if (intervalUs_ > 0) return intervalUs_;
  // The smallest step between the presentation times waiting.
  std::vector<std::int64_t> times(unsorted_.begin(), unsorted_.end());
  std::sort(times.begin(), times.end());
  std::int64_t step = 0;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const std::int64_t d = times[i] - times[i - 1];
    if (d > 0 && (step == 0 || d < step)) step = d;
  }
  return step > 0 ? step : 1000;
}

dvrStreamClock::Stamp dvrStreamClock::settle(const Pending& p) {
  // The frame's rank in presentation order: the earliest presentation time
  // not yet ranked. Decode times follow presentation order depth_ ranks
  // behind, so that none passes its frame's presentation time.
  std::optional<std::int64_t> pts = p.pts;
  if (pts || unsorted_.empty()) {
    if (!unsorted_.empty()) {
      std::pop_heap(unsorted_.begin(), unsorted_.end(), std::greater<>());
      rank(unsorted_.back());
      unsorted_.pop_back();
    }
  } else {
    // A frame without a presentation time (the first one of an RTSP stream
    // has none) presents one interval before the earliest one after it.
    pts = unsorted_.front() - estimatedInterval();
    rank(*pts);
  }
  const std::int64_t interval = estimatedInterval();
  if (!pts) pts = sorted_.empty() ? 0 : sorted_.back();
  std::int64_t decode;
  const int behind = std::min<int>(depth_, static_cast<int>(sorted_.size()) - 1);
  if (sorted_.empty()) {
    decode = *pts;
  } else {
    // sorted_.back() is this frame's rank in presentation order; the decode
    // time is the presentation time depth_ ranks earlier (before the first
    // frames: extrapolated one interval a rank).
    decode = sorted_[sorted_.size() - 1 - static_cast<std::size_t>(std::max(behind, 0))] -
             static_cast<std::int64_t>(depth_ - std::max(behind, 0)) * interval;
  }
  decode = std::min(decode, *pts);
  if (lastDecodeUs_ && decode <= *lastDecodeUs_) decode = *lastDecodeUs_ + 1;
  lastDecodeUs_ = decode;

  // The stream's clock on the wall clock.
  if (!anchored_) {
    anchored_ = true;
    anchorUs_ = p.arrival - decode;
    lastAnchorStream_ = lastSlewStream_ = decode;
    haveLate_ = false;
    slewLeftUs_ = 0;
  }
  bool mayGoBack = false;
  if (p.wallStep != 0) {
    // The recorder's clock was set: the stream's times move with it.
    anchorUs_ += p.wallStep;
    ++steps_;
    lastStepMs_ = p.wallStep / 1000;
    mayGoBack = p.wallStep < 0;
    haveLate_ = false;
    slewLeftUs_ = 0;
  }
  const std::int64_t late = p.arrival - (anchorUs_ + decode);
  if (late > kLateStepMs * 1000) {
    // The stream fell far behind its arrivals (it paused, its time did not
    // go on): it starts over where it arrives. A jump of the stream's time
    // taken out at push is the same event, counted there.
    if (!(jumpedAt_ && *jumpedAt_ + kMaxWindow >= p.frame && *jumpedAt_ <= p.frame + kMaxWindow)) {
      ++steps_;
      lastStepMs_ = late / 1000;
    }
    anchorUs_ = p.arrival - decode;
    lastAnchorStream_ = decode;
    lastSlewStream_ = decode;
    haveLate_ = false;
    slewLeftUs_ = 0;
  } else {
    minLateUs_ = haveLate_ ? std::min(minLateUs_, late) : late;
    haveLate_ = true;
    if (decode - lastAnchorStream_ >= kSlewPeriodUs) {
      // Once a period: the anchor is to move towards the earliest arrivals.
      slewLeftUs_ = minLateUs_;
      lastAnchorStream_ = decode;
      haveLate_ = false;
    }
    // Moved a little every frame, never faster than the bound, so that no
    // two pictures' spacing changes by more than a fraction of it.
    const std::int64_t most = std::max<std::int64_t>((decode - lastSlewStream_) * kSlewPerMille / 1000, 0);
    const std::int64_t step = std::clamp(slewLeftUs_, -most, most);
    anchorUs_ += step;
    slewLeftUs_ -= step;
    lastSlewStream_ = decode;
  }
  const std::int64_t stored = nextStored(floorDiv(anchorUs_ + decode, 1000), mayGoBack);
  const std::int64_t offset = anchorUs_ + *pts - stored * 1000;
  return {stored, static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, 0, INT32_MAX))};
}

dvrStreamClock::Stamp dvrStreamClock::fromArrival(const Pending& p) {
  // Frames that come together are spread over the interval the stream keeps
  // (measured over its last frames), never later than they came; stamps
  // that fall behind the arrivals are pulled forward by at most a tenth of
  // the interval a frame, towards the frames that came soonest.
  if (p.wallStep != 0) {
    // The recorder's clock was set: what was measured before means nothing.
    ++steps_;
    lastStepMs_ = p.wallStep / 1000;
    arrivals_.clear();
    haveArrival_ = false;
    pullUs_ = 0;
    lagPeriodStart_ = 0;
  }
  arrivals_.push_back(p.arrival);
  if (arrivals_.size() > kArrivalWindow) arrivals_.pop_front();
  const std::int64_t interval =
      arrivals_.size() >= 2 ? (arrivals_.back() - arrivals_.front()) / static_cast<std::int64_t>(arrivals_.size() - 1) : 0;
  std::int64_t candidate = p.arrival;
  if (haveArrival_) {
    const std::int64_t pull = std::min(pullUs_, interval / 10);
    pullUs_ -= pull;
    candidate = std::min(p.arrival, lastSmoothedUs_ + interval + pull);
  }
  haveArrival_ = true;
  const std::int64_t stored = nextStored(floorDiv(candidate, 1000), p.wallStep < 0);
  lastSmoothedUs_ = std::max(candidate, stored * 1000);
  // The least lag of the last second's frames is what the stamps may gain.
  const std::int64_t lag = p.arrival - lastSmoothedUs_;
  lagMinUs_ = lagPeriodStart_ == 0 ? lag : std::min(lagMinUs_, lag);
  if (lagPeriodStart_ == 0) lagPeriodStart_ = p.arrival;
  if (p.arrival - lagPeriodStart_ >= kSlewPeriodUs) {
    pullUs_ = std::max<std::int64_t>(lagMinUs_, 0);
    lagPeriodStart_ = 0;
  }
  return {stored, 0};
}

std::int64_t dvrStreamClock::nextStored(std::int64_t candidateMs, bool mayGoBack) {
  // Strictly increasing, unless the recorder's clock was set back: then the
  // times follow it.
  if (lastStoredMs_ && candidateMs <= *lastStoredMs_ && !mayGoBack) candidateMs = *lastStoredMs_ + 1;
  lastStoredMs_ = candidateMs;
  return candidateMs;
}
