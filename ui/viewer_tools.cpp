/*
 * The record viewer's tool windows over a dvrView: a calendar that marks the days with recordings
 * and moves the view to a chosen date, a time search with one strip per hour of the position's
 * day, and a camera check list that rewrites the view's selection. Each reads the view and seeks
 * it directly. The calendar's Select seeks repeatedly, yielding to the event loop, until the
 * view's minute list covers the target, then opens the time search. The time search observes the
 * view: notifications only set atomics and post one refresh to the main thread, which rebuilds the
 * strips on a new day and splits the view's minute and frame lists among them.
 */
#include "ui/viewer_tools.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/dcbuffer.h>
#include <wx/calctrl.h>
#include <wx/generic/calctrlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <limits>
#include <thread>

#include "core/global_settings.h"
#include "core/language.h"
#include "core/local_time.h"
#include "core/log.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "storage/index_queries.h"

namespace {

// Translates the text and turns the translation, which is UTF-8, into a wxString.
wxString tr(const char* text) { return wxString::FromUTF8(dvrTr(text)); }

// A global integer setting, or 0 while the process has no global settings.
int globalInt(const char* key) {
  const dvrSettingSet* globals = dvrProcess().globals;
  return globals ? globals->getInt(key) : 0;
}

// Splits t into local calendar fields with the reentrant localtime_r.
std::tm localOf(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

// Local midnight of the day that holds t.
std::time_t dayStartOf(std::time_t t) {
  const std::tm local = localOf(t);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions; with the time set to
  // 00:00:00, a position at 14:30 gives that day's midnight.
  return dvrLocalRecordingTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0);
}

// Closing a tool window hides it; the viewer shows it again.
void hideOnClose(wxFrame* frame) {
  frame->Bind(wxEVT_CLOSE_WINDOW, [frame](wxCloseEvent& event) {
    // A close that can be vetoed only hides the frame; a forced close is skipped on, so default
    // handling destroys the window.
    if (event.CanVeto()) {
      event.Veto();
      frame->Hide();
    } else {
      event.Skip();
    }
  });
}

}  // namespace

// ------------------------------------------------------------ dvrViewerCalendar

dvrViewerCalendar::dvrViewerCalendar(wxWindow* parent, dvrView* view)
    : wxFrame(parent, wxID_ANY, tr("Calendar search"), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT),
      view_(view) {
  auto* panel = new wxPanel(this);
  // The calendar opens on the position's local date; wxDateTime's Month enum is 0-based like
  // tm_mon, so it needs no adjustment.
  const std::tm at = localOf(view_->position().seconds);
  const wxDateTime date(static_cast<wxDateTime::wxDateTime_t>(at.tm_mday),
                        static_cast<wxDateTime::Month>(at.tm_mon), at.tm_year + 1900);
  // A non-zero "sundayfirst" global setting starts the weeks on Sunday.
  const long firstDay = globalInt("sundayfirst") != 0 ? wxCAL_SUNDAY_FIRST : wxCAL_MONDAY_FIRST;
  calendar_ = new wxGenericCalendarCtrl(panel, wxID_ANY, date, wxDefaultPosition, wxDefaultSize,
                                        firstDay);
  selectButton_ = new wxButton(panel, wxID_ANY, tr("Select"));

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(calendar_, 1, wxEXPAND | wxALL, 4);
  sizer->Add(selectButton_, 0, wxALIGN_CENTER | wxBOTTOM, 4);
  panel->SetSizer(sizer);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel, 1, wxEXPAND);
  SetSizerAndFit(frameSizer);

  // A new selection seeks at once, a month page change re-marks, and a double click closes, which
  // hideOnClose turns into hiding.
  calendar_->Bind(wxEVT_CALENDAR_SEL_CHANGED, &dvrViewerCalendar::onDayChanged, this);
  calendar_->Bind(wxEVT_CALENDAR_PAGE_CHANGED, &dvrViewerCalendar::onPageChanged, this);
  calendar_->Bind(wxEVT_CALENDAR_DOUBLECLICKED, &dvrViewerCalendar::onDoubleClick, this);
  selectButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { select(); });
  hideOnClose(this);

  // Marks the month that the calendar opens on.
  markMonth();
}

// Shared with any select() wait in progress, which checks the flag after each yield.
dvrViewerCalendar::~dvrViewerCalendar() { *alive_ = false; }

void dvrViewerCalendar::markMonth() {
  const wxDateTime shown = calendar_->GetDate();
  // wxDateTime months are 0-based; markedMonth_ is kept as 1..12.
  const int month = static_cast<int>(shown.GetMonth()) + 1;
  const int year = shown.GetYear();
  // The control keeps its attributes by day number across months: the
  // previous month's marks would otherwise stay on the same numbers.
  for (size_t day = 1; day <= 31; ++day) calendar_->ResetAttr(day);
  markedDays_.clear();
  markedMonth_ = month;
  markedYear_ = year;

  std::vector<std::tm> days;
  view_->dayList(month, year, days);
  // Bounds the day numbers accepted below; for a 28-day month an entry with day 30 is skipped.
  const int length = dvrDaysInMonth(month, year);
  // Each marked day gets its own new attribute in a bold 12-point copy of the control's font; the
  // control owns the attributes given to SetAttr.
  wxFont font = calendar_->GetFont();
  font.SetPointSize(12);
  font.MakeBold();
  for (const std::tm& t : days) {
    // Only days of the month asked for: a day list entry of another month
    // would land on the wrong number.
    if (t.tm_mon != month - 1 || t.tm_year != year - 1900 || t.tm_mday < 1 || t.tm_mday > length) continue;
    // A day listed twice is marked once, so markedDays_ ends up with distinct days, then ascending
    // after the sort.
    if (std::find(markedDays_.begin(), markedDays_.end(), t.tm_mday) != markedDays_.end()) continue;
    auto* attr = new wxCalendarDateAttr;
    attr->SetFont(font);
    calendar_->SetAttr(static_cast<size_t>(t.tm_mday), attr);
    markedDays_.push_back(t.tm_mday);
  }
  std::sort(markedDays_.begin(), markedDays_.end());
  // Repaints so that the new marks show.
  calendar_->Refresh();
}

bool dvrViewerCalendar::chooseDay(int year, int month, int day) {
  const dvrViewPosition at = view_->position();
  const std::tm time = localOf(at.seconds);
  // Keeps the current time of day: a position at 14:05:30 moves to 14:05:30 on the chosen date.
  const std::time_t target = dvrLocalRecordingTime(year, month, day, time.tm_hour, time.tm_min, time.tm_sec);
  // A negative time means dvrLocalRecordingTime rejected the date.
  if (target < 0) {
    dvrLogError("%s", dvrTr("Invalid date.").c_str());
    return false;
  }
  // The milliseconds of the old position carry over.
  return view_->seek(static_cast<std::int32_t>(target), at.milliseconds);
}

void dvrViewerCalendar::chosen() {
  const wxDateTime date = calendar_->GetDate();
  if (!date.IsValid()) {
    dvrLogError("%s", dvrTr("Invalid date.").c_str());
    return;
  }
  const int month = static_cast<int>(date.GetMonth()) + 1;
  // When the selection lies in a month other than the marked one, the marks are redone first so
  // they match the month shown.
  if (month != markedMonth_ || date.GetYear() != markedYear_) markMonth();
  // The result is not used; chooseDay logs an invalid date itself.
  chooseDay(date.GetYear(), month, date.GetDay());
}

void dvrViewerCalendar::onDayChanged(wxCalendarEvent&) { chosen(); }

void dvrViewerCalendar::onPageChanged(wxCalendarEvent&) { markMonth(); }

void dvrViewerCalendar::onDoubleClick(wxCalendarEvent&) { Close(); }

bool dvrViewerCalendar::select() {
  // Guards re-entry: the Yield in the loop below can dispatch another click while a select is
  // still waiting.
  if (selecting_) return false;
  const wxDateTime date = calendar_->GetDate();
  const dvrViewPosition at = view_->position();
  const std::tm time = localOf(at.seconds);
  // Same time-of-day composition as chooseDay, with -1 for an invalid wxDateTime so that both
  // cases log the same error.
  std::time_t target = date.IsValid() ? dvrLocalRecordingTime(date.GetYear(), static_cast<int>(date.GetMonth()) + 1,
                                                           date.GetDay(), time.tm_hour, time.tm_min, time.tm_sec)
                                      : -1;
  if (target < 0) {
    dvrLogError("%s", dvrTr("Invalid date.").c_str());
    return false;
  }
  // The view never goes later than this, so the list can cover no more.
  target = std::min<std::time_t>(target, view_->now() - dvrView::kSeekMargin);
  const auto seconds = static_cast<std::int32_t>(target);
  const auto covered = [this, seconds] {
    // A bound of 0 at either end is taken as an empty minute list, which covers nothing.
    const auto [start, end] = view_->bounds(dvrViewCache::minutes);
    return start != 0 && end != 0 && start <= seconds && seconds <= end;
  };

  selecting_ = true;
  selectButton_->Disable();
  // A local copy, so the flag outlives the window if the window is destroyed during a Yield.
  const std::shared_ptr<bool> alive = alive_;
  const auto deadline = std::chrono::steady_clock::now() + selectTimeout_;
  view_->seek(seconds, at.milliseconds);
  // The playback thread builds the minute list around the new position; the
  // seek is repeated until the list holds the target, so that the position
  // lands there and not where a seek refused by an empty list left it.
  while (!covered() && std::chrono::steady_clock::now() < deadline) {
    // Yield(true) processes pending events, such as the view's posted work; when a yield is
    // already in progress it returns instead of nesting.
    if (wxTheApp) wxTheApp->Yield(true);
    if (!*alive) return false;  // closed for good while waiting
    // Retries every 10 ms; with the default 15000 ms timeout that makes at most about 1500 seeks.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    view_->seek(seconds, at.milliseconds);
  }
  const bool done = covered();
  // One more seek once covered, so that the position lands on the target.
  if (done) view_->seek(seconds, at.milliseconds);
  selecting_ = false;
  selectButton_->Enable();

  // The time search opens whether or not the list covered the target in time.
  if (openTimeSearch) {
    openTimeSearch();
  } else {
    // The weak reference empties if that window was destroyed, and a new one is then made; the
    // calendar's parent owns it.
    if (!timeSearch_) timeSearch_ = new dvrViewerTimeSearch(GetParent(), view_);
    timeSearch_->refresh();
    timeSearch_->Show();
    timeSearch_->Raise();
  }
  return done;
}

// ------------------------------------------------------------ dvrViewerHourStrip

dvrViewerHourStrip::dvrViewerHourStrip(wxWindow* parent, std::function<void(std::time_t)> pick,
                                       std::time_t start)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(360, 14)), pick_(std::move(pick)), start_(start) {
  // wxAutoBufferedPaintDC in onPaint needs the paint background style.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetMinSize(wxSize(240, 14));
  Bind(wxEVT_PAINT, &dvrViewerHourStrip::onPaint, this);
  Bind(wxEVT_LEFT_DOWN, &dvrViewerHourStrip::onClick, this);
}

void dvrViewerHourStrip::setTimes(std::vector<std::int32_t> recorded, std::vector<std::int32_t> buffered) {
  // Unchanged lists skip the repaint, since fetchTimes passes lists to every strip on each
  // refresh.
  if (recorded == recorded_ && buffered == buffered_) return;
  recorded_ = std::move(recorded);
  buffered_ = std::move(buffered);
  Refresh(false);
}

std::time_t dvrViewerHourStrip::timeAt(int x) const {
  // Width is at least 1 to avoid dividing by zero; at width 360, x = 180 gives start + 1800, x =
  // -5 gives start, and x = 400 clamps to 359, giving start + 3590.
  const int width = std::max(1, GetClientSize().x);
  const int clamped = std::clamp(x, 0, width - 1);
  return start_ + static_cast<std::time_t>(clamped) * 3600 / width;
}

void dvrViewerHourStrip::onPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBackground(wxBrush(wxColour(64, 64, 64)));
  dc.Clear();
  if (size.x <= 0 || size.y <= 0) return;
  // Each second covers size.x / 3600 pixels; the +1 keeps every mark at least 1 pixel wide, so at
  // width 360 marks are 1 pixel.
  const int mark = size.x / 3600 + 1;
  const auto xOf = [&](std::int32_t t) {
    // The product uses 64-bit arithmetic, so a large offset times the width does not overflow int.
    return static_cast<int>((static_cast<std::int64_t>(t) - start_) * size.x / 3600);
  };
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(0, 128, 0)));
  for (std::int32_t t : recorded_) dc.DrawRectangle(xOf(t), 0, mark, size.y);
  // Frames already loaded for playing, along the lower edge.
  const int quarter = std::max(1, size.y / 4);
  dc.SetBrush(wxBrush(wxColour(120, 200, 255)));
  for (std::int32_t t : buffered_) dc.DrawRectangle(xOf(t), size.y - quarter, mark, quarter);
}

void dvrViewerHourStrip::onClick(wxMouseEvent& event) {
  // pick_ may be empty, and a click then does nothing.
  if (pick_) pick_(timeAt(event.GetX()));
}

// ------------------------------------------------------------ dvrViewerTimeSearch

dvrViewerTimeSearch::dvrViewerTimeSearch(wxWindow* parent, dvrView* view)
    : wxFrame(parent, wxID_ANY, tr("Select time"), wxDefaultPosition, wxDefaultSize,
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT),
      view_(view) {
  title_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
  area_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
  // Vertical scrolling only, in steps of 10 pixels.
  area_->SetScrollRate(0, 10);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(title_, 0, wxALL, 4);
  sizer->Add(area_, 1, wxEXPAND);
  SetSizer(sizer);
  hideOnClose(this);
  // Showing refreshes at once, because a refresh posted while the window was hidden is dropped.
  Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
    if (event.IsShown()) refresh();
    event.Skip();
  });
  rebuild(dayStartOf(view_->position().seconds));
  fetchTimes();
  // Room for 24 hour rows of about 18 pixels each, plus the title.
  SetClientSize(wxSize(440, 24 * 18 + 30));
  // The destructor detaches unless the view has reported its destruction.
  view_->attach(this, dvrNOTIFY_VIEW_CACHE | dvrNOTIFY_VIEW_POSITION);
}

dvrViewerTimeSearch::~dvrViewerTimeSearch() {
  // Detaching waits for a notification under way on another thread; none
  // comes after it. A destroyed view has detached already.
  if (!viewGone_.load() && isAttachedTo(view_)) view_->detach(this);
}

void dvrViewerTimeSearch::update(dvrNotifier* notifier, std::uint32_t codes) {
  // Base update first, then the codes are handled.
  dvrObserver::update(notifier, codes);
  if (codes & dvrNOTIFY_DESTROYED) {
    // After this, refresh, fetchTimes and the strips' pick callback no longer touch the view.
    viewGone_.store(true);
    return;
  }
  // Set for any position change; refresh decides whether the day actually differs.
  if (codes & dvrNOTIFY_VIEW_POSITION) dayChanged_.store(true);
  if (codes & (dvrNOTIFY_VIEW_CACHE | dvrNOTIFY_VIEW_POSITION)) postRefresh();
}

void dvrViewerTimeSearch::postRefresh() {
  // exchange coalesces notifications: while one CallAfter is pending, later notifications post
  // nothing more.
  if (refreshPosted_.exchange(true)) return;
  CallAfter([this] {
    // Cleared before refresh runs, so a notification arriving during the refresh posts again.
    refreshPosted_.store(false);
    if (IsShown()) refresh();
  });
}

void dvrViewerTimeSearch::refresh() {
  if (viewGone_.load()) return;
  dayChanged_.store(false);
  const std::time_t day = dayStartOf(view_->position().seconds);
  // The strips are rebuilt only when the midnight differs; otherwise only the times are fetched
  // again.
  if (day != day_) rebuild(day);
  fetchTimes();
}

void dvrViewerTimeSearch::rebuild(std::time_t day) {
  day_ = day;
  // Destroys the old labels and strips, so strips_ is cleared of its pointers to them.
  area_->DestroyChildren();
  strips_.clear();
  const std::tm local = localOf(day);
  title_->SetLabel(wxString::FromUTF8(dvrFormat("%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                                                local.tm_mday)));
  auto* grid = new wxFlexGridSizer(2, wxSize(6, 4));
  grid->AddGrowableCol(1);
  // A click seeks to the clicked second with 0 milliseconds.
  const auto pick = [this](std::time_t t) {
    if (!viewGone_.load()) view_->seek(static_cast<std::int32_t>(t), 0);
  };
  for (int hour = 0; hour < 24; ++hour) {
    std::time_t start = dvrLocalRecordingTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, hour, 0, 0);
    // When the local hour is rejected, it falls back to midnight plus whole hours.
    if (start < 0) start = day + hour * 3600;
    grid->Add(new wxStaticText(area_, wxID_ANY, wxString::Format("%02d:00", hour)), 0,
              wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    auto* strip = new dvrViewerHourStrip(area_, pick, start);
    grid->Add(strip, 1, wxEXPAND | wxRIGHT, 4);
    strips_.push_back(strip);
  }
  area_->SetSizer(grid);
  // Updates the scrolled area's virtual size for the 24 new rows.
  area_->FitInside();
  Layout();
}

void dvrViewerTimeSearch::fetchTimes() {
  if (strips_.empty() || viewGone_.load()) return;
  std::vector<std::int32_t> minutes, frames;
  const auto from = static_cast<std::int32_t>(strips_.front()->start());
  const auto to = static_cast<std::int32_t>(strips_.back()->end());
  // One query covers the whole day, from the first strip's start to the last strip's end, and each
  // strip takes its slice; the binary searches below assume that both lists are ascending.
  view_->minutesInRange(from, to, &minutes, &frames);
  for (dvrViewerHourStrip* strip : strips_) {
    const auto inside = [strip](const std::vector<std::int32_t>& all) {
      // The slice is [start, end] inclusive: lower_bound finds the first time >= start,
      // upper_bound the first time > end; a strip starting at 7200 takes 7200 to 10799.
      const auto first = std::lower_bound(all.begin(), all.end(), static_cast<std::int32_t>(strip->start()));
      const auto last = std::upper_bound(first, all.end(), static_cast<std::int32_t>(strip->end()));
      return std::vector<std::int32_t>(first, last);
    };
    strip->setTimes(inside(minutes), inside(frames));
  }
}

// ------------------------------------------------------------ dvrViewerCameraList

dvrViewerCameraList::dvrViewerCameraList(wxWindow* parent, dvrView* view)
    : wxFrame(parent, wxID_ANY, tr("Available cameras"), wxDefaultPosition, wxSize(280, 320),
              wxDEFAULT_FRAME_STYLE | wxFRAME_FLOAT_ON_PARENT),
      view_(view) {
  auto* panel = new wxPanel(this);
  list_ = new wxCheckListBox(panel, wxID_ANY);
  selectButton_ = new wxButton(panel, wxID_ANY, tr("Select"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(list_, 1, wxEXPAND | wxALL, 4);
  sizer->Add(selectButton_, 0, wxALIGN_CENTER | wxBOTTOM, 4);
  panel->SetSizer(sizer);
  selectButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { select(); });
  hideOnClose(this);
  Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
    if (event.IsShown()) refresh();
    event.Skip();
  });
  refresh();
}

void dvrViewerCameraList::refresh() {
  // cameras_ stays in the same order as the rows, and select() maps each row back by index.
  cameras_ = view_->availableCameras();
  const std::vector<dvrCameraId> selected = view_->selection();
  list_->Clear();
  dvrCaptureEngine* capture = dvrCapture();
  for (const auto& [device, input] : cameras_) {
    std::string name;
    if (capture) {
      // A camera's configured name is used when the capture engine runs and has that device and
      // input.
      if (dvrCameraContainer::Shared camera = capture->cameras().shareCameraByDeviceInput(device, input))
        name = camera->settings().copyText("name");
    }
    if (name.empty()) name = dvrFormat(dvrTr("device %d, input %d").c_str(), device, input);
    const int at = list_->Append(wxString::FromUTF8(name));
    // An empty selection means every camera plays, so all rows are ticked.
    const bool ticked = selected.empty() ||
                        std::find(selected.begin(), selected.end(), dvrCameraId{device, input}) != selected.end();
    list_->Check(static_cast<unsigned>(at), ticked);
  }
}

void dvrViewerCameraList::select() {
  // Bounded by both counts, in case the list and cameras_ ever differ in length.
  for (std::size_t i = 0; i < cameras_.size() && i < list_->GetCount(); ++i) {
    const auto [device, input] = cameras_[i];
    if (list_->IsChecked(static_cast<unsigned>(i))) {
      view_->selectCamera(device, input);
    } else {
      view_->deselectCamera(device, input);
    }
  }
  // The caches reload for the new selection at this seek or the next update.
  const dvrViewPosition at = view_->position();
  // Seeking to the unchanged position makes the view reload for the new selection.
  view_->seek(at.seconds, at.milliseconds);
  Hide();
}
