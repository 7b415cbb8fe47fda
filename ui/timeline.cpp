#include "ui/timeline.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>
#include <ctime>

#include "core/language.h"
#include "core/process.h"
#include "core/settings.h"

namespace {

int globalInt(const char* key) {
  dvrSettingSet* globals = dvrProcess().globals;
  return globals ? globals->getInt(key) : 0;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::tm localTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

// Seconds east of UTC of the local time at that moment.
std::int64_t localOffset(std::int64_t seconds) { return localTime(seconds).tm_gmtoff; }

// The first time at or after t whose local time is a multiple of step.
std::int64_t nextLocalMultiple(std::int64_t t, std::int64_t step) {
  const std::int64_t offset = localOffset(t);
  std::int64_t candidate = -floorDiv(-(t + offset), step) * step - offset;
  // Across a change of the local offset (daylight saving) the candidate
  // lies in the other offset: align it with that one when that still lands
  // at or after t.
  const std::int64_t after = localOffset(candidate);
  if (after != offset) {
    const std::int64_t again = -floorDiv(-(t + after), step) * step - after;
    if (again >= t && localOffset(again) == after) candidate = std::min(candidate, again);
  }
  return candidate;
}

std::string format(const char* pattern, const std::tm& tm) {
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, pattern, &tm);
  return std::string(text, n);
}

constexpr std::int32_t kSteps[] = {2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 21600, 43200, 86400};
constexpr std::size_t kMaxTicks = 10000;  // a fixed step far too small for the range draws no more

}  // namespace

std::int32_t dvrTimelineTickStep(std::int32_t span) {
  if (span < 6) return 1;
  for (std::int32_t step : kSteps)
    if (static_cast<std::int64_t>(span) <= 5 * static_cast<std::int64_t>(step)) return step;
  return 86400;
}

std::vector<dvrTimelineTick> dvrTimelineTicks(std::int32_t start, std::int32_t end, std::int32_t step) {
  std::vector<dvrTimelineTick> out;
  if (step <= 0 || end < start) return out;
  std::int64_t t = start;
  while (out.size() < kMaxTicks) {
    const std::int64_t tick = nextLocalMultiple(t, step);
    if (tick > end) break;
    const std::tm tm = localTime(tick);
    const char* pattern = tm.tm_sec != 0 ? "%H:%M:%S" : (tm.tm_min != 0 ? "%H:%M" : "%H");
    out.push_back({static_cast<std::int32_t>(tick), format(pattern, tm)});
    t = tick + 1;
  }
  return out;
}

int dvrTimelineX(std::int64_t seconds, std::int32_t start, std::int32_t span, int width) {
  if (span <= 0 || seconds < start) return -1000;
  const std::int64_t x = (seconds - start) * width / span;
  return static_cast<int>(std::min<std::int64_t>(x, 1 << 24));
}

std::int64_t dvrTimelineMillisecondsAt(int x, std::int32_t start, std::int32_t span, int width) {
  const std::int64_t origin = std::int64_t{start} * 1000;
  if (width <= 0 || span <= 0) return origin;
  return origin + floorDiv(std::int64_t{x} * span * 1000, width);
}

dvrTimelineResolution dvrTimelineResolutionFor(std::int32_t span, int width) {
  const std::int64_t w = std::max(width, 0);
  if (span < 60 * w) return dvrTIMELINE_SECONDS;  // span / 60 < width
  if (span < 3600 * w) return dvrTIMELINE_MINUTES;
  return dvrTIMELINE_HOURS;
}

std::int32_t dvrTimelineUnit(dvrTimelineResolution resolution) {
  switch (resolution) {
    case dvrTIMELINE_HOURS: return 3600;
    case dvrTIMELINE_MINUTES: return 60;
    default: return 1;
  }
}

int dvrTimelineMarkWidth(std::int32_t span, int width, dvrTimelineResolution resolution) {
  if (span <= 0) return std::max(width, 0) + 1;
  return static_cast<int>(std::int64_t{std::max(width, 0)} * dvrTimelineUnit(resolution) / span) + 1;
}

std::vector<std::int32_t> dvrTimelineThin(const std::vector<std::int32_t>& times, dvrTimelineResolution resolution) {
  const std::int32_t unit = dvrTimelineUnit(resolution);
  std::vector<std::int32_t> out;
  out.reserve(times.size());
  for (std::int32_t t : times) out.push_back(static_cast<std::int32_t>(floorDiv(t, unit) * unit));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- the window ----

const wxColour dvrTimeline::kBackground(64, 64, 64);
const wxColour dvrTimeline::kCovered(112, 112, 112);
const wxColour dvrTimeline::kRecorded(0, 128, 0);
const wxColour dvrTimeline::kBuffered(40, 110, 220);
const wxColour dvrTimeline::kFuture(44, 44, 80);
const wxColour dvrTimeline::kPosition(255, 210, 0);

namespace {

const wxColour kTick(170, 170, 170);
const wxColour kLabel(230, 230, 230);
const wxColour kParticle(150, 150, 230);

// The covered part of [start, end]: the minute list's bounds clipped to it;
// {0, 0} when the list is unset or lies outside.
std::pair<std::int32_t, std::int32_t> covered(std::int32_t start, std::int32_t end, std::int32_t minuteStart,
                                              std::int32_t minuteEnd) {
  if (minuteStart == 0 || minuteEnd == 0 || minuteEnd < start || minuteStart > end || minuteEnd < minuteStart)
    return {0, 0};
  return {std::max(start, minuteStart), std::min(end, minuteEnd)};
}

}  // namespace

dvrTimeline::dvrTimeline(wxWindow* parent, dvrView* view, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxFULL_REPAINT_ON_RESIZE | wxBORDER_NONE), view_(view) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetMinSize(wxSize(100, 32));
  Bind(wxEVT_PAINT, &dvrTimeline::onPaint, this);
  Bind(wxEVT_SIZE, &dvrTimeline::onSize, this);
  Bind(wxEVT_LEFT_DOWN, &dvrTimeline::onLeftDown, this);
  Bind(wxEVT_MOTION, &dvrTimeline::onMotion, this);
  Bind(wxEVT_LEFT_UP, &dvrTimeline::onLeftUp, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &dvrTimeline::onCaptureLost, this);
  if (view) view->attach(this, dvrNOTIFY_VIEW_CACHE | dvrNOTIFY_VIEW_POSITION);
}

dvrTimeline::~dvrTimeline() {
  // After the detach no notification is under way or can start, so nothing
  // queues a call to this window any more.
  if (dvrView* view = view_.exchange(nullptr)) view->detach(this);
  if (HasCapture()) ReleaseMouse();
}

void dvrTimeline::setData(std::int32_t start, std::int32_t end, dvrViewPosition position,
                          std::pair<std::int32_t, std::int32_t> minuteBounds, std::vector<std::int32_t> recorded,
                          std::vector<std::int32_t> buffered) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    changed = start != start_ || end != end_ || position != position_ || minuteBounds.first != minuteStart_ ||
              minuteBounds.second != minuteEnd_ || recorded != recorded_ || buffered != buffered_;
    start_ = start;
    end_ = end;
    position_ = position;
    minuteStart_ = minuteBounds.first;
    minuteEnd_ = minuteBounds.second;
    if (recorded != recorded_) recorded_ = std::move(recorded);
    if (buffered != buffered_) buffered_ = std::move(buffered);
  }
  // The particles move with the clock: while the future is in view they
  // need a new picture every time.
  if (!changed && globalInt("eyecandy") != 0 && currentTime() < end) changed = true;
  if (changed) Refresh(false);
}

void dvrTimeline::setTickStep(std::int32_t step) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    fixedStep_ = std::max(step, 0);
  }
  Refresh(false);
}

void dvrTimeline::setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

std::pair<std::int32_t, std::int32_t> dvrTimeline::range() const {
  std::lock_guard<std::mutex> lock(lock_);
  return {start_, end_};
}

dvrViewPosition dvrTimeline::position() const {
  std::lock_guard<std::mutex> lock(lock_);
  return position_;
}

std::pair<std::int32_t, std::int32_t> dvrTimeline::minuteBounds() const {
  std::lock_guard<std::mutex> lock(lock_);
  return {minuteStart_, minuteEnd_};
}

std::vector<std::int32_t> dvrTimeline::recordedTimes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return recorded_;
}

std::vector<std::int32_t> dvrTimeline::bufferedTimes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return buffered_;
}

dvrTimelineResolution dvrTimeline::resolution() const {
  std::lock_guard<std::mutex> lock(lock_);
  return dvrTimelineResolutionFor(std::max(end_ - start_, 1), GetClientSize().x);
}

std::int32_t dvrTimeline::tickStep() const {
  std::lock_guard<std::mutex> lock(lock_);
  return fixedStep_ > 0 ? fixedStep_ : dvrTimelineTickStep(std::max(end_ - start_, 1));
}

int dvrTimeline::xOf(std::int64_t seconds) const {
  std::lock_guard<std::mutex> lock(lock_);
  return dvrTimelineX(seconds, start_, std::max(end_ - start_, 1), GetClientSize().x);
}

std::int64_t dvrTimeline::currentTime() const {
  if (clock_) return clock_();
  if (dvrView* view = view_.load()) return view->now();
  return static_cast<std::int64_t>(std::time(nullptr));
}

void dvrTimeline::update(dvrNotifier* notifier, std::uint32_t codes) {
  dvrObserver::update(notifier, codes);
  dvrView* view = view_.load();
  if (!view || notifier != static_cast<dvrNotifier*>(view)) return;
  if (codes & dvrNOTIFY_DESTROYED) {
    view_ = nullptr;
    return;
  }
  bool changed = false;
  if (codes & dvrNOTIFY_VIEW_CACHE) {
    // The lists are fetched again only when the searched part of the
    // displayed range changed.
    const auto [minuteStart, minuteEnd] = view->bounds(dvrViewCache::minutes);
    std::lock_guard<std::mutex> lock(lock_);
    if (covered(start_, end_, minuteStart, minuteEnd) != covered(start_, end_, minuteStart_, minuteEnd_)) {
      refetch_ = true;
      changed = true;
    }
    minuteStart_ = minuteStart;
    minuteEnd_ = minuteEnd;
  }
  if (codes & dvrNOTIFY_VIEW_POSITION) {
    const dvrViewPosition now = view->position();
    std::lock_guard<std::mutex> lock(lock_);
    auto inRange = [this](const dvrViewPosition& p) { return p.seconds >= start_ && p.seconds <= end_; };
    if (inRange(position_) || inRange(now)) changed = true;
    position_ = now;
  }
  if (changed) schedule();
}

void dvrTimeline::schedule() {
  if (queued_.exchange(true)) return;
  CallAfter([this] {
    queued_ = false;
    if (refetch_.exchange(false)) refetch();
    Refresh(false);
  });
}

void dvrTimeline::refetch() {
  dvrView* view = view_.load();
  if (!view) return;
  std::int32_t start, end;
  {
    std::lock_guard<std::mutex> lock(lock_);
    start = start_;
    end = end_;
  }
  if (end <= start) return;
  std::vector<std::int32_t> recorded, buffered;
  view->minutesInRange(start, end, &recorded, &buffered);
  const auto [minuteStart, minuteEnd] = view->bounds(dvrViewCache::minutes);
  std::lock_guard<std::mutex> lock(lock_);
  if (start != start_ || end != end_) return;  // the owner handed a new range meanwhile
  recorded_ = std::move(recorded);
  buffered_ = std::move(buffered);
  minuteStart_ = minuteStart;
  minuteEnd_ = minuteEnd;
}

void dvrTimeline::onSize(wxSizeEvent& event) {
  Refresh(false);
  event.Skip();
}

namespace {

// The arrow and "seeking.." at an edge of the searched part that lies in
// the window: the arrow points away from the searched part.
void drawSeeking(wxDC& dc, int x, int height, bool pointsLeft, int width) {
  const int mid = height / 2;
  const int dir = pointsLeft ? -1 : 1;
  const wxPoint arrow[] = {{x + dir * 4, mid - 5}, {x + dir * 4, mid + 5}, {x + dir * 12, mid}};
  dc.SetBrush(wxBrush(kLabel));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawPolygon(3, arrow);
  const wxString text = wxString::FromUTF8(dvrTr("seeking.."));
  const wxSize extent = dc.GetTextExtent(text);
  int tx = pointsLeft ? x - 14 - extent.x : x + 14;
  // No room outside: the text goes inside the searched part.
  if (tx < 0) tx = x + 4;
  if (tx + extent.x > width) tx = x - 4 - extent.x;
  dc.SetTextForeground(kLabel);
  dc.DrawText(text, tx, mid - extent.y / 2);
}

}  // namespace

void dvrTimeline::onPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  const int w = size.x, h = size.y;
  const std::int64_t now = currentTime();
  const bool showBuffer = globalInt("view_buffer") != 0;
  const bool eyecandy = globalInt("eyecandy") != 0;

  std::lock_guard<std::mutex> lock(lock_);
  const std::int32_t span = std::max(end_ - start_, 1);
  const std::int64_t originMs = std::int64_t{start_} * 1000;
  // Linear x of a time in milliseconds, kept within a drawable distance.
  auto xAt = [&](std::int64_t ms) {
    const std::int64_t x = floorDiv((ms - originMs) * w, std::int64_t{span} * 1000);
    return static_cast<int>(std::clamp<std::int64_t>(x, -10000, w + 10000));
  };

  dc.SetBackground(wxBrush(kBackground));
  dc.Clear();
  dc.SetPen(*wxTRANSPARENT_PEN);

  // The part the minute list searched.
  const auto [coverStart, coverEnd] = covered(start_, end_, minuteStart_, minuteEnd_);
  if (coverStart != 0) {
    const int x0 = xAt(std::int64_t{coverStart} * 1000);
    const int x1 = xAt(std::int64_t{coverEnd} * 1000);
    dc.SetBrush(wxBrush(kCovered));
    dc.DrawRectangle(x0, 0, std::max(x1 - x0, 1), h);
  }

  // Recorded (and buffered) times, one mark per unit of the resolution.
  const dvrTimelineResolution res = dvrTimelineResolutionFor(span, w);
  const int markWidth = dvrTimelineMarkWidth(span, w, res);
  auto marks = [&](const std::vector<std::int32_t>& times, const wxColour& colour, int y0, int y1) {
    dc.SetBrush(wxBrush(colour));
    for (std::int32_t t : dvrTimelineThin(times, res)) {
      const int x = xAt(std::int64_t{t} * 1000);
      if (x + markWidth < 0 || x > w) continue;
      dc.DrawRectangle(x, y0, markWidth, y1 - y0);
    }
  };
  if (showBuffer) {
    const int split = h - h / 4;
    marks(recorded_, kRecorded, 0, split);
    marks(buffered_, kBuffered, split, h);
  } else {
    marks(recorded_, kRecorded, 0, h);
  }

  // The future.
  if (now < end_) {
    const int fx = std::max(0, xAt(now * 1000));
    dc.SetBrush(wxBrush(kFuture));
    dc.DrawRectangle(fx, 0, w - fx, h);
    if (eyecandy && w - fx > 2 && h > 2) {
      // A few drifting sparks: positions from the particle number and the
      // clock, nothing kept between pictures.
      const std::int64_t tick = static_cast<std::int64_t>(wxGetLocalTimeMillis().GetValue() / 40);
      dc.SetBrush(wxBrush(kParticle));
      for (int i = 0; i < 24; ++i) {
        const std::int64_t seed = (i + 1) * 7919;
        const int px = fx + static_cast<int>((seed + tick * (1 + i % 4)) % (w - fx));
        const int py = static_cast<int>((seed * 31 + tick * (i % 3)) % h);
        dc.DrawRectangle(px, py, 2, 2);
      }
    }
  }

  // Edges of the searched part inside the window: the list is still
  // growing there (not at the present, where nothing is left to search).
  if (coverStart != 0) {
    dc.SetFont(*wxSMALL_FONT);
    if (minuteStart_ > start_) drawSeeking(dc, xAt(std::int64_t{coverStart} * 1000), h, true, w);
    if (minuteEnd_ < end_ && minuteEnd_ < now - dvrView::kLiveMargin - 1)
      drawSeeking(dc, xAt(std::int64_t{coverEnd} * 1000), h, false, w);
  }

  // Ticks with their local-time labels.
  const std::int32_t step = fixedStep_ > 0 ? fixedStep_ : dvrTimelineTickStep(span);
  dc.SetFont(*wxSMALL_FONT);
  dc.SetTextForeground(kLabel);
  dc.SetPen(wxPen(kTick));
  for (const dvrTimelineTick& tick : dvrTimelineTicks(start_, end_, step)) {
    const int x = xAt(std::int64_t{tick.time} * 1000);
    dc.DrawLine(x, 0, x, h);
    dc.DrawText(wxString::FromUTF8(tick.label), x + 2, 0);
  }

  // The position, when the minute list holds it.
  if (minuteStart_ != 0 && minuteEnd_ != 0 && position_.seconds >= minuteStart_ && position_.seconds <= minuteEnd_) {
    const int x = xAt(std::int64_t{position_.seconds} * 1000 + position_.milliseconds);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kPosition));
    dc.DrawRectangle(x - 1, 0, 2, h);
    const wxPoint head[] = {{x - 5, 0}, {x + 5, 0}, {x, 6}};
    dc.DrawPolygon(3, head);
  }
}

void dvrTimeline::onLeftDown(wxMouseEvent& event) {
  event.Skip();
  if (!view_.load()) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    pressStart_ = start_;
    pressSpan_ = std::max(end_ - start_, 1);
  }
  pressed_ = true;
  dragging_ = false;
  pressX_ = event.GetX();
  if (!HasCapture()) CaptureMouse();
  seekToX(pressX_);
}

void dvrTimeline::onMotion(wxMouseEvent& event) {
  event.Skip();
  if (!pressed_) return;
  if (!event.LeftIsDown()) {
    endDrag();
    return;
  }
  if (!dragging_) {
    if (event.GetX() == pressX_) return;
    dragging_ = true;
    if (dvrView* view = view_.load()) view->setDragging(true);
  }
  seekToX(event.GetX());
}

void dvrTimeline::onLeftUp(wxMouseEvent& event) {
  event.Skip();
  endDrag();
}

void dvrTimeline::onCaptureLost(wxMouseCaptureLostEvent&) {
  // The capture is gone already: only the drag ends.
  const bool wasPressed = pressed_;
  pressed_ = false;
  if (wasPressed && dragging_) {
    if (dvrView* view = view_.load()) view->setDragging(false);
  }
  dragging_ = false;
}

void dvrTimeline::endDrag() {
  if (pressed_ && dragging_) {
    if (dvrView* view = view_.load()) view->setDragging(false);
  }
  pressed_ = false;
  dragging_ = false;
  if (HasCapture()) ReleaseMouse();
}

void dvrTimeline::seekToX(int x) {
  dvrView* view = view_.load();
  if (!view) return;
  // While the button is held the pointer maps to the range shown when it
  // went down: the range follows the position, and the time under a resting
  // pointer must not run away with it.
  const int width = std::max(GetClientSize().x, 1);
  const std::int64_t ms = dvrTimelineMillisecondsAt(std::clamp(x, 0, width), pressStart_, pressSpan_, width);
  view->seek(static_cast<std::int32_t>(floorDiv(ms, 1000)), static_cast<std::uint16_t>(ms - floorDiv(ms, 1000) * 1000));
}
