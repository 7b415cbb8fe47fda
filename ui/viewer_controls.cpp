/*
 * Builds a floating tool frame that drives a record view: playback toggle buttons, a speed label,
 * zoom toggle buttons, a position label, a timeline, a drag area, a masked-search check box and
 * three search buttons. Small free functions compute the next speed, the lit button, the speed and
 * position texts and position arithmetic, and the window calls them before passing the result to
 * the view. refresh re-centres the timeline on the view's position, updates the position text,
 * then calls the view's advance and syncs the check box. The drag area turns horizontal pointer
 * movement into seeks at the timeline's scale and sets the view's dragging flag while the button
 * is held.
 */
#include "ui/viewer_controls.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcbuffer.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <ctime>

#include "core/language.h"
#include "core/paths.h"
#include "core/text.h"
#include "ui/timeline.h"

namespace {

// Looks up the translation of msgid and converts it from UTF-8.
wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }

// Rewind and fast forward double the speed each press, capped at 64 in either direction.
constexpr std::int32_t kMaxSpeed = 64;
// One step button moves the position by this many milliseconds.
constexpr std::int64_t kStepMilliseconds = 100;

struct PlaybackButton {
  int id;
  const char* tip;
  const char* icon;
  const char* fallback;  // the label when the icon cannot be loaded
};
// build stores each button at the same index as its row here, and highlight matches
// kPlayback[i].id against playback_[i], so the two arrays must stay in this order.
constexpr PlaybackButton kPlayback[] = {
    {dvrID_VIEW_REWIND, dvrTrNoop("Rewind."), "rw_icon", "<<"},
    {dvrID_VIEW_BACKWARDS, dvrTrNoop("Play backwards."), "bw_icon", "<"},
    {dvrID_VIEW_STEP_BACK, dvrTrNoop("Step one frame backward."), "step_back_icon", "|<"},
    {dvrID_VIEW_STOP, dvrTrNoop("Stop."), "stop_icon", "[]"},
    {dvrID_VIEW_STEP_FORWARD, dvrTrNoop("Step one frame forward."), "step_fw_icon", ">|"},
    {dvrID_VIEW_PLAY, dvrTrNoop("Play."), "play_icon", ">"},
    {dvrID_VIEW_FAST_FORWARD, dvrTrNoop("Fast forward."), "ff_icon", ">>"},
};

// A playback button's picture from the image folder; not ok when the file
// is missing or unreadable.
wxBitmap playbackIcon(const char* name) {
  wxBitmap bitmap;
  const wxString path = wxString::FromUTF8(dvrGetPath(dvrPATH_IMAGES) + "/" + name + ".png");
  if (!wxFileExists(path)) return bitmap;
  // The PNG handler is added only when none is registered, so repeated loads never add a
  // duplicate.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxImage image;
  // On failure the bitmap stays not ok and build falls back to the text label.
  if (image.LoadFile(path, wxBITMAP_TYPE_PNG) && image.IsOk()) bitmap = wxBitmap(image);
  return bitmap;
}

// Formats the seconds as local time; strftime returns 0 when the text would not fit in 128 bytes,
// which yields an empty string.
std::string localText(const char* pattern, std::int32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[128];
  const std::size_t n = std::strftime(text, sizeof text, pattern, &tm);
  return std::string(text, n);
}

}  // namespace

// Rewind from speed 4 gives -1, from -4 gives -8, from -64 stays -64; fast forward from 0 gives 1,
// from 32 gives 64, from 64 stays 64. Step buttons stop playback; press does the step's seek
// itself.
std::int32_t dvrPlaybackSpeedAfter(int buttonId, std::int32_t speed) {
  switch (buttonId) {
    case dvrID_VIEW_REWIND: return speed < 0 ? std::max(2 * speed, -kMaxSpeed) : -1;
    case dvrID_VIEW_BACKWARDS: return -1;
    case dvrID_VIEW_STEP_BACK:
    case dvrID_VIEW_STOP:
    case dvrID_VIEW_STEP_FORWARD: return 0;
    case dvrID_VIEW_PLAY: return 1;
    case dvrID_VIEW_FAST_FORWARD: return speed > 0 ? std::min(2 * speed, kMaxSpeed) : 1;
    default: return speed;
  }
}

// A step leaves playback stopped, so the Stop button is lit instead.
int dvrPlaybackHighlight(int buttonId) {
  if (buttonId == dvrID_VIEW_STEP_BACK || buttonId == dvrID_VIEW_STEP_FORWARD) return dvrID_VIEW_STOP;
  return buttonId;
}

std::string dvrPlaybackSpeedText(std::int32_t speed) { return dvrFormat("Speed:\n%dx", speed); }

// Integer division truncates toward zero, so a negative remainder is folded back: {0 s, 50 ms}
// minus 100 ms gives total -50, quotient 0 and remainder -50, corrected to {-1 s, 950 ms}.
dvrViewPosition dvrViewPositionPlus(dvrViewPosition position, std::int64_t milliseconds) {
  const std::int64_t total = std::int64_t{position.seconds} * 1000 + position.milliseconds + milliseconds;
  std::int64_t seconds = total / 1000;
  std::int64_t rest = total % 1000;
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  return {static_cast<std::int32_t>(seconds), static_cast<std::uint16_t>(rest)};
}

// When no more recordings exist, the label switches between "no more" and "recordings" with the
// parity of now, so it alternates as now changes.
std::string dvrViewerPositionText(dvrViewPosition position, bool noMoreRecordings, std::int64_t now) {
  if (noMoreRecordings)
    return localText("%a %x ", position.seconds) + (now % 2 == 0 ? dvrTr("no more") : dvrTr("recordings"));
  return localText("%a %x %H:%M:%S", position.seconds) + dvrFormat(".%03d", position.milliseconds);
}

// ---- the window ----

dvrViewerControls::dvrViewerControls(wxWindow* parent, dvrView* view)
    : wxFrame(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxRESIZE_BORDER | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT | wxCLIP_CHILDREN),
      view_(view) {
  // Must run first: highlight, the speed label and setZoom all use widgets that build creates.
  build();
  Bind(wxEVT_TOGGLEBUTTON, &dvrViewerControls::onPlayback, this, dvrID_VIEW_REWIND, dvrID_VIEW_FAST_FORWARD);
  // Zoom button ids are dvrID_VIEW_ZOOM_FIRST plus the index into dvrViewerZooms; onZoom subtracts
  // it back.
  Bind(wxEVT_TOGGLEBUTTON, &dvrViewerControls::onZoom, this, dvrID_VIEW_ZOOM_FIRST,
       dvrID_VIEW_ZOOM_FIRST + static_cast<int>(dvrViewerZooms.size()) - 1);
  // The search callbacks are optional; a button whose callback is unset does nothing.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { if (onCalendar) onCalendar(); }, dvrID_VIEW_CALENDAR);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { if (onTimeSearch) onTimeSearch(); }, dvrID_VIEW_TIME_SEARCH);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { if (onCameraSearch) onCameraSearch(); }, dvrID_VIEW_CAMERA_SEARCH);
  Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { if (onMaskedSearch) onMaskedSearch(event.IsChecked()); },
       dvrID_VIEW_MASKED_SEARCH);

  highlight(dvrID_VIEW_STOP);
  speed_->SetLabel(wxString::FromUTF8(dvrPlaybackSpeedText(view_ ? view_->speed() : 0)));
  // setZoom also calls showRange, so the timeline gets its first data here.
  setZoom(kDefaultZoom);
}

dvrViewerControls::~dvrViewerControls() {
  // Clears the view's dragging flag when the window goes in the middle of a drag.
  if (dragging_ && view_) view_->setDragging(false);
}

void dvrViewerControls::build() {
  auto* panel = new wxPanel(this);
  auto* rows = new wxBoxSizer(wxVERTICAL);

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  for (std::size_t i = 0; i < std::size(kPlayback); ++i) {
    const PlaybackButton& b = kPlayback[i];
    const wxBitmap icon = playbackIcon(b.icon);
    wxToggleButton* button = icon.IsOk()
                                 ? new wxBitmapToggleButton(panel, b.id, icon)
                                 : new wxToggleButton(panel, b.id, wxString::FromUTF8(b.fallback),
                                                      wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    button->SetToolTip(tr(b.tip));
    playback_[i] = button;
    top->Add(button, 0, wxALIGN_CENTER_VERTICAL);
  }
  // Sized for the "-64x" text, one of the widest speeds, and fixed as the minimum so later speed
  // changes don't shift the row.
  speed_ = new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(dvrPlaybackSpeedText(-64)));
  speed_->SetMinSize(speed_->GetBestSize());
  top->Add(speed_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
  for (std::size_t i = 0; i < dvrViewerZooms.size(); ++i) {
    auto* button = new wxToggleButton(panel, dvrID_VIEW_ZOOM_FIRST + static_cast<int>(i),
                                      tr(dvrViewerZooms[i].label), wxDefaultPosition, wxSize(-1, 34),
                                      wxBU_EXACTFIT);
    zooms_[i] = button;
    top->Add(button, 0, wxALIGN_CENTER_VERTICAL);
  }
  position_ = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE | wxALIGN_LEFT);
  wxFont big = position_->GetFont();
  big.SetPointSize(big.GetPointSize() + 2);
  big.MakeBold();
  position_->SetFont(big);
  // wxST_NO_AUTORESIZE keeps the label from growing, so its width is reserved from a sample date
  // text plus a margin.
  position_->SetMinSize(wxSize(position_->GetTextExtent("Wed 09/30/99 23:59:59.999").x + 16, -1));
  top->Add(position_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
  rows->Add(top, 0, wxEXPAND | wxALL, 4);

  // The timeline gets the same view and seeks it on clicks by itself.
  timeline_ = new dvrTimeline(panel, view_, wxID_ANY, wxDefaultPosition, wxSize(600, 56));
  rows->Add(timeline_, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  dragArea_ = new wxWindow(panel, wxID_ANY, wxDefaultPosition, wxSize(300, 28), wxBORDER_SUNKEN);
  // The paint style is required by wxAutoBufferedPaintDC; onDragPaint clears the whole area
  // itself.
  dragArea_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  dragArea_->SetToolTip(tr("Drag here to browse through the timeline."));
  dragArea_->Bind(wxEVT_PAINT, &dvrViewerControls::onDragPaint, this);
  dragArea_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    // Repaints on resize because the text is centred on the client size.
    dragArea_->Refresh(false);
    event.Skip();
  });
  dragArea_->Bind(wxEVT_LEFT_DOWN, &dvrViewerControls::onDragDown, this);
  dragArea_->Bind(wxEVT_MOTION, &dvrViewerControls::onDragMotion, this);
  dragArea_->Bind(wxEVT_LEFT_UP, &dvrViewerControls::onDragUp, this);
  dragArea_->Bind(wxEVT_MOUSE_CAPTURE_LOST, &dvrViewerControls::onDragCaptureLost, this);
  bottom->Add(dragArea_, 1, wxEXPAND | wxRIGHT, 8);
  masked_ = new wxCheckBox(panel, dvrID_VIEW_MASKED_SEARCH, tr("Masked search"));
  bottom->Add(masked_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
  bottom->Add(new wxButton(panel, dvrID_VIEW_CALENDAR, tr("Calendar search")), 0, wxALIGN_CENTER_VERTICAL);
  bottom->Add(new wxButton(panel, dvrID_VIEW_TIME_SEARCH, tr("Time search")), 0, wxALIGN_CENTER_VERTICAL);
  bottom->Add(new wxButton(panel, dvrID_VIEW_CAMERA_SEARCH, tr("Camera search")), 0, wxALIGN_CENTER_VERTICAL);
  rows->Add(bottom, 0, wxEXPAND | wxALL, 4);

  panel->SetSizer(rows);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel, 1, wxEXPAND);
  SetSizerAndFit(frameSizer);
}

void dvrViewerControls::highlight(int buttonId) {
  highlighted_ = buttonId;
  for (std::size_t i = 0; i < playback_.size(); ++i) {
    const bool on = kPlayback[i].id == buttonId;
    // Clicking a toggle button flips its own state; this puts the chosen one back on and turns
    // every other one off.
    if (playback_[i]->GetValue() != on) playback_[i]->SetValue(on);
  }
}

void dvrViewerControls::onPlayback(wxCommandEvent& event) { press(event.GetId()); }

void dvrViewerControls::press(int buttonId) {
  // Ids outside the playback range are ignored.
  if (buttonId < dvrID_VIEW_REWIND || buttonId > dvrID_VIEW_FAST_FORWARD) return;
  // Without a view the new speed starts from 0, but the highlight and label still update.
  const std::int32_t speed = dvrPlaybackSpeedAfter(buttonId, view_ ? view_->speed() : 0);
  highlight(dvrPlaybackHighlight(buttonId));
  speed_->SetLabel(wxString::FromUTF8(dvrPlaybackSpeedText(speed)));
  if (!view_) return;
  // The speed is set before the step's seek, so a step stops playback and then moves 100 ms.
  view_->setSpeed(speed);
  if (buttonId == dvrID_VIEW_STEP_BACK || buttonId == dvrID_VIEW_STEP_FORWARD) {
    const dvrViewPosition to = dvrViewPositionPlus(
        view_->position(), buttonId == dvrID_VIEW_STEP_BACK ? -kStepMilliseconds : kStepMilliseconds);
    view_->seek(to.seconds, to.milliseconds);
  }
}

void dvrViewerControls::onZoom(wxCommandEvent& event) { setZoom(event.GetId() - dvrID_VIEW_ZOOM_FIRST); }

void dvrViewerControls::setZoom(int index) {
  // An index outside the zoom list leaves the zoom and its buttons unchanged.
  if (index < 0 || index >= static_cast<int>(dvrViewerZooms.size())) return;
  zoom_ = index;
  for (std::size_t i = 0; i < zooms_.size(); ++i) {
    const bool on = static_cast<int>(i) == index;
    if (zooms_[i]->GetValue() != on) zooms_[i]->SetValue(on);
  }
  showRange();
}

void dvrViewerControls::setMaskedSearch(bool on) {
  if (masked_->GetValue() != on) masked_->SetValue(on);
}

bool dvrViewerControls::maskedSearchChecked() const { return masked_->GetValue(); }

void dvrViewerControls::moveBy(int dx, int dy) {
  if (dx != 0 || dy != 0) Move(GetPosition() + wxPoint(dx, dy));
}

std::string dvrViewerControls::speedText() const { return speed_->GetLabel().utf8_string(); }

std::string dvrViewerControls::positionText() const { return positionText_; }

void dvrViewerControls::showRange() {
  if (!view_) return;
  const dvrViewPosition at = view_->position();
  // Centres the range on the position: a span of 600 at second 1000 shows [700, 1300]; an odd span
  // loses one second to the division.
  const std::int32_t half = span() / 2;
  rangeStart_ = at.seconds - half;
  rangeEnd_ = at.seconds + half;
  std::vector<std::int32_t> recorded, buffered;
  view_->minutesInRange(rangeStart_, rangeEnd_, &recorded, &buffered);
  timeline_->setData(rangeStart_, rangeEnd_, at, view_->bounds(dvrViewCache::minutes), std::move(recorded),
                     std::move(buffered));
}

void dvrViewerControls::refresh() {
  if (!view_) return;
  showRange();
  // The label is set only when the text changes.
  const std::string text = dvrViewerPositionText(view_->position(), view_->noMoreRecordings(), view_->now());
  if (text != positionText_) {
    positionText_ = text;
    position_->SetLabel(wxString::FromUTF8(text));
  }
  // The timeline and text show the position read before advance runs.
  view_->advance();
  setMaskedSearch(view_->maskedSearch());
}

// ---- the drag area ----

void dvrViewerControls::onDragPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(dragArea_);
  dc.SetBackground(wxBrush(dragArea_->GetBackgroundColour()));
  dc.Clear();
  const wxString text = tr("Drag here to browse through the timeline.");
  dc.SetFont(dragArea_->GetFont());
  dc.SetTextForeground(dragArea_->GetForegroundColour());
  const wxSize size = dragArea_->GetClientSize();
  const wxSize extent = dc.GetTextExtent(text);
  // x is clamped at 0 so text wider than the area starts at its left edge.
  dc.DrawText(text, std::max(0, (size.x - extent.x) / 2), (size.y - extent.y) / 2);
}

void dvrViewerControls::onDragDown(wxMouseEvent& event) {
  // Skipped so the default handling of the click still runs.
  event.Skip();
  if (!view_) return;
  dragging_ = true;
  dragX_ = event.GetX();
  view_->setDragging(true);
  dragArea_->SetCursor(wxCursor(wxCURSOR_SIZEWE));
  // Capture keeps motion and release arriving while the pointer is outside the area.
  if (!dragArea_->HasCapture()) dragArea_->CaptureMouse();
}

void dvrViewerControls::onDragMotion(wxMouseEvent& event) {
  event.Skip();
  if (!dragging_ || !view_) return;
  // dx is measured from the previous event and dragX_ moves with it, so each motion seeks by its
  // own step.
  const int dx = event.GetX() - dragX_;
  if (dx == 0) return;
  dragX_ = event.GetX();
  // The movement at the timeline's scale: its width shows the zoom's span.
  const int width = std::max(timeline_->GetClientSize().x, 1);
  // A span of 600 s on a 300-pixel timeline makes dx 3 seek 3 * 600 * 1000 / 300 = 6000 ms; the
  // width is clamped to 1 to avoid dividing by zero.
  const std::int64_t milliseconds = std::int64_t{dx} * span() * 1000 / width;
  const dvrViewPosition to = dvrViewPositionPlus(view_->position(), milliseconds);
  view_->seek(to.seconds, to.milliseconds);
}

void dvrViewerControls::onDragUp(wxMouseEvent& event) {
  event.Skip();
  endDrag();
}

void dvrViewerControls::onDragCaptureLost(wxMouseCaptureLostEvent&) {
  // The capture is gone already; only the drag ends.
  if (dragging_ && view_) view_->setDragging(false);
  dragging_ = false;
  dragArea_->SetCursor(wxNullCursor);
}

void dvrViewerControls::endDrag() {
  if (dragging_ && view_) view_->setDragging(false);
  dragging_ = false;
  dragArea_->SetCursor(wxNullCursor);
  // Releases only when still held, since the capture-lost path ends the drag without a release.
  if (dragArea_->HasCapture()) dragArea_->ReleaseMouse();
}
