// The record viewer's small tool windows over its playback view:
//
// - dvrViewerCalendar ("Calendar search"): a month calendar whose days with
//   recordings are emphasised; choosing a day moves the view to that date at
//   the position's time of day; "Select" waits until the view's minute list
//   covers the day and then opens the time search.
// - dvrViewerTimeSearch ("Select time"): one strip per hour of the
//   position's day showing the recorded seconds of that hour; a click on a
//   strip moves the view there. It follows the position to other days.
// - dvrViewerCameraList ("Available cameras"): the view's available cameras
//   as a check list; "Select" makes the ticked ones the view's selection.
//
// Each is a frame owned by the viewer window (destroyed with it); closing one
// hides it, so the owner can show it again. None owns the view; the owner
// keeps the view alive as long as these windows may be used.
//
// Threads: main thread only, except dvrViewerTimeSearch::update, which the
// view calls from whichever thread changed it (the playback thread for its
// caches): it only records what changed and posts the rebuild to the main
// thread.
#pragma once

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "core/object.h"
#include "playback/view.h"

class wxButton;
class wxCalendarEvent;
class wxCheckListBox;
class wxGenericCalendarCtrl;
class wxScrolledWindow;
class wxStaticText;
class dvrViewerTimeSearch;


class dvrViewerCalendar : public wxFrame {
 public:
  dvrViewerCalendar(wxWindow* parent, dvrView* view);
  ~dvrViewerCalendar() override;

  // Emphasises the days with recordings of the month the calendar shows
  // (and only those: the marks of the month shown before are cleared).
  void markMonth();
  // The view moves to the date at the time of day of its current position
  // (local time). False, with "Invalid date." logged, when the date does not
  // exist; false also when the view refused the seek.
  bool chooseDay(int year, int month, int day);
  // The "Select" button: chooses the calendar's date, then seeks again while
  // the view's minute list does not cover the target, processing the
  // toolkit's events meanwhile, for at most selectTimeout(); then opens the
  // time search. True when the minute list covered the target in time.
  bool select();

  // Opens the time search at the position's day. Set by the viewer; without
  // it the calendar makes a time search window of its own (owned by the
  // calendar's parent) and shows it.
  std::function<void()> openTimeSearch;
  void setSelectTimeout(std::chrono::milliseconds timeout) { selectTimeout_ = timeout; }
  std::chrono::milliseconds selectTimeout() const { return selectTimeout_; }

  wxGenericCalendarCtrl* calendar() const { return calendar_; }
  wxButton* selectButton() const { return selectButton_; }
  // The month (1..12) and year whose marks are shown.
  int markedMonth() const { return markedMonth_; }
  int markedYear() const { return markedYear_; }
  // The days of that month marked as holding recordings.
  const std::vector<int>& markedDays() const { return markedDays_; }

 private:
  void onDayChanged(wxCalendarEvent& event);
  void onPageChanged(wxCalendarEvent& event);
  void onDoubleClick(wxCalendarEvent& event);
  // A day was chosen in the control: its month may be a new one.
  void chosen();

  dvrView* view_;
  wxGenericCalendarCtrl* calendar_ = nullptr;
  wxButton* selectButton_ = nullptr;
  int markedMonth_ = 0, markedYear_ = 0;
  std::vector<int> markedDays_;
  std::chrono::milliseconds selectTimeout_{15000};
  bool selecting_ = false;
  wxWeakRef<dvrViewerTimeSearch> timeSearch_;  // made here when no hook is set
  // Cleared by the destructor: a wait that processes events learns that the
  // window went away meanwhile.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One hour of the time search: [start, start + 3599] drawn as a dark grey
// strip with green marks at the recorded seconds (buffered frames along the
// lower edge); a click hands the time under the pointer to `pick`.
class dvrViewerHourStrip : public wxPanel {
 public:
  dvrViewerHourStrip(wxWindow* parent, std::function<void(std::time_t)> pick, std::time_t start);

  std::time_t start() const { return start_; }
  std::time_t end() const { return start_ + 3599; }
  // The recorded seconds (and the seconds with buffered frames) of the hour.
  void setTimes(std::vector<std::int32_t> recorded, std::vector<std::int32_t> buffered);
  const std::vector<std::int32_t>& recorded() const { return recorded_; }
  const std::vector<std::int32_t>& buffered() const { return buffered_; }
  // The time under the horizontal pixel x of the strip.
  std::time_t timeAt(int x) const;

 private:
  void onPaint(wxPaintEvent& event);
  void onClick(wxMouseEvent& event);

  std::function<void(std::time_t)> pick_;
  std::time_t start_;
  std::vector<std::int32_t> recorded_, buffered_;
};

class dvrViewerTimeSearch : public wxFrame, public dvrObserver {
 public:
  dvrViewerTimeSearch(wxWindow* parent, dvrView* view);
  ~dvrViewerTimeSearch() override;

  // The view's notification: a position on another day marks the strips for
  // a rebuild, a cache change for new marks; either posts refresh() to the
  // main thread. Any thread.
  void update(dvrNotifier* notifier, std::uint32_t codes) override;
  // Main thread: rebuilds the strips when the position's day changed, and
  // fetches every strip's times from the view.
  void refresh();
  // A position change arrived that refresh() has not looked at yet.
  bool refreshDue() const { return dayChanged_.load(); }

  // Local midnight of the day shown.
  std::time_t day() const { return day_; }
  const std::vector<dvrViewerHourStrip*>& strips() const { return strips_; }

 private:
  void rebuild(std::time_t day);
  void fetchTimes();
  void postRefresh();

  dvrView* view_;
  std::atomic<bool> viewGone_{false};
  std::atomic<bool> refreshPosted_{false};
  std::atomic<bool> dayChanged_{false};
  wxStaticText* title_ = nullptr;
  wxScrolledWindow* area_ = nullptr;
  std::time_t day_ = -1;
  std::vector<dvrViewerHourStrip*> strips_;
};

class dvrViewerCameraList : public wxFrame {
 public:
  dvrViewerCameraList(wxWindow* parent, dvrView* view);

  // Lists the view's available cameras again, ticking the selected ones
  // (all of them while the selection is empty: then every camera plays).
  void refresh();
  // The "Select" button: the ticked cameras become the selection, the view
  // seeks to its position to load them, and the window hides.
  void select();

  wxCheckListBox* list() const { return list_; }
  wxButton* selectButton() const { return selectButton_; }
  // The cameras in list order.
  const std::vector<dvrCameraId>& cameras() const { return cameras_; }

 private:
  dvrView* view_;
  wxCheckListBox* list_ = nullptr;
  wxButton* selectButton_ = nullptr;
  std::vector<dvrCameraId> cameras_;
};
