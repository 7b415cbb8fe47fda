// The controls window of the record viewer: the seven playback buttons and
// the speed display, the six zoom buttons, the position text, the timeline,
// the drag area, and the buttons that open the calendar, the time search
// and the camera search, with the masked-search check box.
//
// The viewer window owns it (its parent) and calls refresh() on each of its
// own refreshes: the displayed range follows the position, the timeline gets
// the lists of that range, the position text is brought up to date and the
// view advances. The four search controls only call the hooks the viewer
// sets.
//
// Threads: main thread only (the timeline takes the view's notifications).
#pragma once

#include <wx/frame.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "core/language.h"
#include "playback/view.h"

class wxCheckBox;
class wxStaticText;
class wxToggleButton;
class dvrTimeline;

// Identifiers of the buttons.
enum : int {
  dvrID_VIEW_REWIND = 100,
  dvrID_VIEW_BACKWARDS = 101,
  dvrID_VIEW_STEP_BACK = 102,
  dvrID_VIEW_STOP = 103,
  dvrID_VIEW_STEP_FORWARD = 104,
  dvrID_VIEW_PLAY = 105,
  dvrID_VIEW_FAST_FORWARD = 106,
  dvrID_VIEW_ZOOM_FIRST = 200,  // 200..205: the zoom table's entries
  dvrID_VIEW_CALENDAR = 910,
  dvrID_VIEW_MASKED_SEARCH = 911,
  dvrID_VIEW_TIME_SEARCH = 912,
  dvrID_VIEW_CAMERA_SEARCH = 913,
};

// ---- pure parts ----

// The zoom table: the button's label and the displayed span in seconds.
struct dvrViewerZoom {
  const char* label;
  std::int32_t span;
};
inline constexpr std::array<dvrViewerZoom, 6> dvrViewerZooms{{
    {dvrTrNoop("24 h"), 86400},
    {dvrTrNoop("8 h"), 28800},
    {dvrTrNoop("4 h"), 14400},
    {dvrTrNoop("1 h"), 3600},
    {dvrTrNoop("10 min"), 600},
    {dvrTrNoop("1 min"), 60}}};

// The speed after a playback button (100..106) at speed s; another
// identifier leaves it. Rewind doubles a backward speed (else -1), down to
// -64; fast forward doubles a forward one (else 1), up to 64.
std::int32_t dvrPlaybackSpeedAfter(int buttonId, std::int32_t speed);
// The button highlighted after a playback button: the step buttons
// highlight stop.
int dvrPlaybackHighlight(int buttonId);
// "Speed:\n%dx".
std::string dvrPlaybackSpeedText(std::int32_t speed);
// A position moved by a signed number of milliseconds (whole seconds carry,
// a negative remainder borrows).
dvrViewPosition dvrViewPositionPlus(dvrViewPosition position, std::int64_t milliseconds);
// The position text: the local time "%a %x %H:%M:%S" with ".%03d" milliseconds;
// with no more recordings "%a %x " and then "no more" in even seconds of
// the current time, "recordings" in odd ones (translated).
std::string dvrViewerPositionText(dvrViewPosition position, bool noMoreRecordings, std::int64_t now);

// ---- the window ----

class dvrViewerControls : public wxFrame {
 public:
  static constexpr int kDefaultZoom = 3;  // "1 h"

  // The controls of a view; the parent is the viewer window, which keeps
  // the view alive as long as this window.
  dvrViewerControls(wxWindow* parent, dvrView* view);
  ~dvrViewerControls() override;

  // The viewer's hooks.
  std::function<void()> onCalendar;
  std::function<void(bool)> onMaskedSearch;
  std::function<void()> onTimeSearch;
  std::function<void()> onCameraSearch;

  // One refresh: range around the position, the timeline's data, the
  // position text, the view's advance, the masked-search box from the view.
  void refresh();
  // A playback button's effect, as if it was pressed.
  void press(int buttonId);
  // Stop (as the stop button).
  void stop() { press(dvrID_VIEW_STOP); }
  // Selects a zoom (0..5; other values are ignored).
  void setZoom(int index);
  // The masked-search check box (the viewer keeps it in step with its flag).
  void setMaskedSearch(bool on);
  // Moves the window by an offset (the viewer's "scontrollock").
  void moveBy(int dx, int dy);

  // ---- reads, for the viewer and tests ----
  std::string speedText() const;
  std::string positionText() const;
  int zoomIndex() const { return zoom_; }
  std::int32_t span() const { return dvrViewerZooms[static_cast<std::size_t>(zoom_)].span; }
  int highlighted() const { return highlighted_; }  // the playback button shown pressed
  std::pair<std::int32_t, std::int32_t> displayedRange() const { return {rangeStart_, rangeEnd_}; }
  dvrTimeline* timeline() const { return timeline_; }
  wxWindow* dragArea() const { return dragArea_; }
  bool maskedSearchChecked() const;

 private:
  void build();
  void onPlayback(wxCommandEvent& event);
  void onZoom(wxCommandEvent& event);
  void highlight(int buttonId);
  // Steps 1 and 2 of a refresh: the range around the position and the
  // timeline's data for it.
  void showRange();
  void onDragDown(wxMouseEvent& event);
  void onDragMotion(wxMouseEvent& event);
  void onDragUp(wxMouseEvent& event);
  void onDragCaptureLost(wxMouseCaptureLostEvent& event);
  void endDrag();
  void onDragPaint(wxPaintEvent& event);

  dvrView* view_;
  std::array<wxToggleButton*, 7> playback_{};
  std::array<wxToggleButton*, 6> zooms_{};
  wxStaticText* speed_ = nullptr;
  wxStaticText* position_ = nullptr;
  dvrTimeline* timeline_ = nullptr;
  wxWindow* dragArea_ = nullptr;
  wxCheckBox* masked_ = nullptr;
  int zoom_ = kDefaultZoom;
  int highlighted_ = dvrID_VIEW_STOP;
  std::int32_t rangeStart_ = 0, rangeEnd_ = 0;
  std::string positionText_;
  // The drag area: the pointer's x at the last seek, and whether it is held.
  bool dragging_ = false;
  int dragX_ = 0;
};
