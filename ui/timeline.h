// The timeline of the record viewer: a strip showing a range of time with
// the recorded seconds (green marks), the part the view's minute list has
// searched, the buffered frames (with "view_buffer"), the future, ticks with
// local-time labels and the playback position. A click seeks the view to
// the time under the pointer; a drag seeks continuously, with the view's
// dragging flag set while the button is held.
//
// The owner hands it the range, the position, the minute list's bounds and
// both time lists (setData); it also observes the view: when the minute
// list's bounds move across the displayed range it fetches the lists again,
// and it redraws when the position moves within the range.
//
// Threads: the view notifies from its playback thread (and from the thread
// that seeks). On such a thread the timeline only takes its lock, records
// what changed and queues one call to the main thread, which fetches and
// repaints. Everything else is main-thread only. The displayed data are
// guarded by the lock; drawing takes it too.
#pragma once

#include <wx/window.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/object.h"
#include "playback/view.h"

// ---- pure parts (any thread) ----

// Resolutions of the marks.
enum dvrTimelineResolution : int {
  dvrTIMELINE_HOURS = 0,
  dvrTIMELINE_MINUTES = 1,
  dvrTIMELINE_SECONDS = 2,
};

// The automatic tick step for a span of seconds: 1 s under 6 s, else the
// first of 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 21600,
// 43200, 86400 that gives at most 5 intervals (86400 when none does).
std::int32_t dvrTimelineTickStep(std::int32_t span);

struct dvrTimelineTick {
  std::int32_t time = 0;  // seconds since 1970 UTC
  std::string label;      // "%H" on the hour, "%H:%M" on the minute, else "%H:%M:%S" (local time)
  friend bool operator==(const dvrTimelineTick&, const dvrTimelineTick&) = default;
};

// The ticks within [start, end]: the times whose local time of day is a
// multiple of the step (a step of a day or more: local midnights), in order.
std::vector<dvrTimelineTick> dvrTimelineTicks(std::int32_t start, std::int32_t end, std::int32_t step);

// The x of a time on a timeline of the given width showing [start, start +
// span): (t - start) * width / span; times before the start give -1000, and
// so does an empty span.
int dvrTimelineX(std::int64_t seconds, std::int32_t start, std::int32_t span, int width);

// The inverse at millisecond precision: the time under x, in milliseconds
// since 1970 UTC.
std::int64_t dvrTimelineMillisecondsAt(int x, std::int32_t start, std::int32_t span, int width);

// Seconds when the span in minutes is smaller than the width in pixels,
// else minutes when the span in hours is, else hours.
dvrTimelineResolution dvrTimelineResolutionFor(std::int32_t span, int width);
// The seconds in one unit of a resolution (3600, 60 or 1).
std::int32_t dvrTimelineUnit(dvrTimelineResolution resolution);
// The width of one mark: width / (span in the resolution's unit) + 1 pixels.
int dvrTimelineMarkWidth(std::int32_t span, int width, dvrTimelineResolution resolution);
// Times thinned to one per unit: the start of every unit (hour, minute or
// second since 1970) that holds one of the times, ascending. The input need
// not be sorted.
std::vector<std::int32_t> dvrTimelineThin(const std::vector<std::int32_t>& times,
                                          dvrTimelineResolution resolution);

// ---- the window ----

class dvrTimeline : public wxWindow, public dvrObserver {
 public:
  // Colours of the drawing.
  static const wxColour kBackground;  // outside what the minute list searched
  static const wxColour kCovered;     // searched by the minute list
  static const wxColour kRecorded;    // recorded times without "view_buffer"
  static const wxColour kBuffered;    // buffered frame times with "view_buffer"
  static const wxColour kFuture;      // after the current time
  static const wxColour kPosition;    // the position marker

  // With a view, the timeline observes it and seeks it on clicks; without
  // one it only shows what it is handed.
  dvrTimeline(wxWindow* parent, dvrView* view, wxWindowID id = wxID_ANY,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(600, 48));
  ~dvrTimeline() override;

  // What to show: the range [start, end], the position, the minute list's
  // bounds (0 where unset) and both lists of times (ascending seconds).
  // Repaints when anything changed.
  void setData(std::int32_t start, std::int32_t end, dvrViewPosition position,
               std::pair<std::int32_t, std::int32_t> minuteBounds, std::vector<std::int32_t> recorded,
               std::vector<std::int32_t> buffered);
  // A fixed tick step in seconds; 0 = automatic.
  void setTickStep(std::int32_t step);
  // The clock that decides where the future starts (seconds since 1970 UTC);
  // default the view's, else the system clock.
  void setClock(std::function<std::int64_t()> clock);

  // ---- reads, main thread ----
  std::pair<std::int32_t, std::int32_t> range() const;
  dvrViewPosition position() const;
  std::pair<std::int32_t, std::int32_t> minuteBounds() const;
  std::vector<std::int32_t> recordedTimes() const;
  std::vector<std::int32_t> bufferedTimes() const;
  dvrTimelineResolution resolution() const;
  std::int32_t tickStep() const;  // the one in use for the current range
  // The x of a time in the current range and width (see dvrTimelineX).
  int xOf(std::int64_t seconds) const;

  // Observer: 64 and 128 of the view (any thread), 2 when it goes.
  void update(dvrNotifier* notifier, std::uint32_t codes) override;

 private:
  void onPaint(wxPaintEvent& event);
  void onSize(wxSizeEvent& event);
  void onLeftDown(wxMouseEvent& event);
  void onMotion(wxMouseEvent& event);
  void onLeftUp(wxMouseEvent& event);
  void onCaptureLost(wxMouseCaptureLostEvent& event);
  void endDrag();
  void seekToX(int x);
  // Queues one main-thread pass (fetch when asked, then repaint); any thread.
  void schedule();
  // Main thread: fetches the lists of the current range from the view.
  void refetch();
  std::int64_t currentTime() const;

  std::atomic<dvrView*> view_;
  std::function<std::int64_t()> clock_;  // main thread

  mutable std::mutex lock_;
  // guarded by lock_:
  std::int32_t start_ = 0, end_ = 0;
  dvrViewPosition position_;
  std::int32_t minuteStart_ = 0, minuteEnd_ = 0;
  std::int32_t fixedStep_ = 0;
  std::vector<std::int32_t> recorded_;  // ascending, each second once
  std::vector<std::int32_t> buffered_;  // ascending, each second once

  std::atomic<bool> queued_{false};
  std::atomic<bool> refetch_{false};

  // The drag (main thread): the range the pointer maps to while the button is held.
  bool pressed_ = false;
  bool dragging_ = false;
  std::int32_t pressStart_ = 0, pressSpan_ = 1;
  int pressX_ = 0;
};
