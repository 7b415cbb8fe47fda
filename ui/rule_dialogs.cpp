/*
 * Builds the dialogs that fill in one rule node: the week grid of a schedule, the chains of lists
 * and text entries of the condition kinds, and the action dialog with its optional release line.
 * Each chain is a run of small modal steps; a cancelled or invalid step ends the whole chain with
 * an empty answer, so the caller leaves the node as it was. The board and camera lists are taken
 * once per step, and the chosen index is read back from that same list. dvrEditNode ties these
 * together: it copies the node's fields under the rule set's lock, releases the lock while the
 * dialogs are open, then finds the node again by its id and writes the answer under the lock.
 */
#include "ui/rule_dialogs.h"

#include <wx/button.h>
#include <wx/datetime.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statbmp.h>
#include <wx/textdlg.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/language.h"
#include "core/paths.h"
#include "core/text.h"
#include "pipeline/board.h"
#include "pipeline/camera.h"
#include "pipeline/capture_engine.h"
#include "rules/rule.h"
#include "rules/rule_actions.h"
#include "rules/rule_set.h"
#include "ui/list_dialog.h"

namespace {

// The caption of the question boxes and part of the week dialog's title.
constexpr const char* kProduct = "Tavel DVR";

// Every std::string here is treated as UTF-8 when it becomes window text.
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }
// Translates first, then converts, so a translation may hold any UTF-8 text.
wxString tr(const char* text) { return wx(dvrTr(text)); }

// ---- pictures of the week dialog --------------------------------------------

// The toggle picture from the icons folder, or a plain square of the colour
// when the file is missing.
wxBitmap togglePicture(const char* file, const wxColour& colour) {
  wxBitmap picture;
  const std::string path = dvrGetPath(dvrPATH_ICONS) + file;
  // A missing file is never handed to LoadFile, and a file that fails to load falls through to the
  // square as well.
  if (wxFileExists(wx(path))) picture.LoadFile(wx(path), wxBITMAP_TYPE_XPM);
  if (picture.IsOk()) return picture;
  // The fallback is a 14 x 14 square, which fits inside the 20 x 20 toggle cells.
  picture.Create(14, 14);
  wxMemoryDC dc(picture);
  dc.SetBackground(wxBrush(colour));
  dc.Clear();
  return picture;
}

// The full weekday name in the local language, d 0 Monday to 6 Sunday.
wxString weekdayName(int d) {
  // wxDateTime counts from Sunday = 0, so the index is shifted by one: d 0 (Monday) becomes 1, and
  // d 6 (Sunday) becomes 7 % 7 = 0.
  return wxDateTime::GetWeekDayName(static_cast<wxDateTime::WeekDay>((d + 1) % 7), wxDateTime::Name_Full);
}

// ---- lists and questions --------------------------------------------------------

struct Entry {
  // The text the list shows, and the value returned when that entry is chosen.
  wxString text;
  int value;
};

// A single-selection list: the value of the chosen entry, or empty when
// cancelled or confirmed without a selection.
std::optional<int> pick(wxWindow* parent, const wxString& title, const wxString& prompt,
                        const std::vector<Entry>& entries) {
  dvrListDialog list(parent, title, true);
  if (!prompt.empty()) list.setPrompt(prompt);
  for (const Entry& e : entries) list.addEntry(e.text, e.value);
  // Any result of zero or below counts as a cancel.
  if (list.ShowModal() <= 0) return std::nullopt;
  return list.selectedValue(0);
}

std::optional<wxString> askText(wxWindow* parent, const wxString& prompt, const wxString& title,
                                const wxString& initial) {
  wxTextEntryDialog entry(parent, prompt, title, initial, wxOK | wxCANCEL);
  // Only OK gives text; Cancel or closing the box gives empty.
  if (entry.ShowModal() != wxID_OK) return std::nullopt;
  return entry.GetValue();
}

bool askYes(wxWindow* parent, const wxString& question) {
  wxMessageDialog box(parent, question, kProduct, wxYES_NO);
  // Only Yes counts; No and a closed box both answer false.
  return box.ShowModal() == wxID_YES;
}

std::optional<int> askDuration(wxWindow* parent, int current) {
  auto text = askText(parent, tr("Please enter duration for the rule (in seconds)"), tr("Rule duration"),
                      wxString::Format("%d", current));
  if (!text) return std::nullopt;
  // strtol reads only leading digits, so "12s" gives 12 and text that is not a number gives 0.
  long seconds = std::strtol(text->utf8_string().c_str(), nullptr, 10);
  if (seconds < 0) seconds = 0;  // a hold time cannot be negative
  // Clamped so the int conversion below cannot overflow: "99999999999" gives 2147483647, and "-5"
  // was already raised to 0.
  if (seconds > 0x7fffffffL) seconds = 0x7fffffffL;
  return static_cast<int>(seconds);
}

// ---- devices and cameras --------------------------------------------------------

std::vector<dvrBoardContainer::Shared> devices() {
  dvrCaptureEngine* capture = dvrCapture();
  // With no capture engine, the list is empty and every picker built on it offers no entries.
  return capture ? capture->boards().boards() : std::vector<dvrBoardContainer::Shared>{};
}

std::vector<dvrCameraContainer::Shared> cameras() {
  dvrCaptureEngine* capture = dvrCapture();
  return capture ? capture->cameras().cameras() : std::vector<dvrCameraContainer::Shared>{};
}

wxString shownName(dvrCamera& camera) { return wx(camera.settings().getText("name")); }

std::vector<Entry> deviceEntries(const std::vector<dvrBoardContainer::Shared>& list) {
  std::vector<Entry> entries;
  // Each value is the entry's index in the given list, so the caller must read the choice back
  // from that same list.
  for (std::size_t n = 0; n < list.size(); ++n) entries.push_back({wx(list[n]->name()), static_cast<int>(n)});
  return entries;
}

std::vector<Entry> cameraEntries(const std::vector<dvrCameraContainer::Shared>& list) {
  std::vector<Entry> entries;
  // Cameras are listed by their "name" setting, which may differ from camera->name(), the value
  // the dialogs store.
  for (std::size_t n = 0; n < list.size(); ++n) entries.push_back({shownName(*list[n]), static_cast<int>(n)});
  return entries;
}

std::vector<Entry> numbered(const char* format, int count) {
  std::vector<Entry> entries;
  // The labels count from 1 while the values count from 0: a count of 3 gives "Output 1" to
  // "Output 3", with values 0 to 2.
  for (int n = 0; n < count; ++n) entries.push_back({wxString::Format(tr(format), n + 1), n});
  return entries;
}

std::optional<dvrBoardContainer::Shared> pickDevice(wxWindow* parent, const wxString& title) {
  // One snapshot of the boards serves both the list and the lookup, so a board added or removed
  // while the list is open cannot shift the chosen index.
  const auto list = devices();
  auto n = pick(parent, title, "", deviceEntries(list));
  if (!n || *n < 0 || *n >= static_cast<int>(list.size())) return std::nullopt;
  return list[static_cast<std::size_t>(*n)];
}

// ---- the action dialog ----------------------------------------------------------------

std::optional<std::string> askDigitalOutput(wxWindow* parent) {
  auto device = pickDevice(parent, tr("Select device"));
  if (!device) return std::nullopt;
  const int outputs = (*device)->digitalOutputCount();
  // A board with no digital outputs ends the chain at once instead of showing an empty list.
  if (outputs <= 0) return std::nullopt;
  auto output = pick(parent, tr("Digital output select"), tr("Select digital output"),
                     numbered(dvrTrNoop("Digital output %d"), outputs));
  if (!output || *output < 0) return std::nullopt;
  auto behavior = pick(parent, tr("Digital output"), tr("Choose output behavior"),
                       {{tr("Set to NC when triggered and NO when released"), 0},
                        {tr("Set to NO when triggered and NC when released"), 1},
                        {tr("Set to NC when triggered, no release"), 2},
                        {tr("Set to NO when triggered, no release"), 3}});
  // The behaviour values 0 to 3 are the positions of dvrOutputBehavior.
  if (!behavior || *behavior < 0 || *behavior > 3) return std::nullopt;
  return dvrDigitalOutputAction((*device)->name(), *output, static_cast<dvrOutputBehavior>(*behavior));
}

// One "set board D TVo int i" line, or empty when cancelled.
std::optional<std::string> askAnalogLine(wxWindow* parent) {
  auto device = pickDevice(parent, tr("Select device"));
  if (!device) return std::nullopt;
  const int outputs = (*device)->analogOutputCount();
  // A board with no analog outputs ends the chain, as in askDigitalOutput.
  if (outputs <= 0) return std::nullopt;
  auto output =
      pick(parent, tr("Select output"), tr("Select analog output"), numbered(dvrTrNoop("Output %d"), outputs));
  if (!output || *output < 0) return std::nullopt;
  const auto list = cameras();
  auto n = pick(parent, tr("Select camera"), tr("Select camera to show on output"), cameraEntries(list));
  if (!n || *n < 0 || *n >= static_cast<int>(list.size())) return std::nullopt;
  dvrCamera& camera = *list[static_cast<std::size_t>(*n)];
  // The line names the camera's board and input, so a camera with no board cannot be shown and the
  // chain ends.
  if (!camera.board()) return std::nullopt;
  return dvrAnalogOutputLine(camera.board()->name(), *output, camera.input());
}

// One "dome C preset goto p" line, or empty when cancelled.
std::optional<std::string> askDomeLine(wxWindow* parent) {
  std::vector<dvrCameraContainer::Shared> domes;
  // Only cameras whose "dometype" setting is non-zero are offered; the chosen index refers to this
  // filtered list, not to all cameras.
  for (auto& camera : cameras())
    if (camera->settings().getInt("dometype") != 0) domes.push_back(camera);
  auto n = pick(parent, tr("Select camera"), tr("Select the dome camera you wish to control"), cameraEntries(domes));
  if (!n || *n < 0 || *n >= static_cast<int>(domes.size())) return std::nullopt;
  auto preset = askText(parent, tr("Which preset number do you want to call?"), tr("Dome preset"), "0");
  if (!preset) return std::nullopt;
  // The preset is parsed like a duration but not clamped: text that is not a number calls preset
  // 0.
  const int p = static_cast<int>(std::strtol(preset->utf8_string().c_str(), nullptr, 10));
  return dvrDomePresetLine(domes[static_cast<std::size_t>(*n)]->name(), p);
}

// A line, then on Yes to the release question a second one after "|".
std::optional<std::string> withRelease(wxWindow* parent, std::optional<std::string> (*ask)(wxWindow*)) {
  // The release line is asked with the same function, so it is always of the same kind as the
  // trigger line.
  auto on = ask(parent);
  if (!on) return std::nullopt;
  if (!askYes(parent, tr("Do you want to add a release function?"))) return on;
  auto off = ask(parent);
  // Cancelling the release part drops the whole action, trigger line included.
  if (!off) return std::nullopt;
  return dvrJoinAction(*on, *off);
}

// rfind starting at position 0 only matches at the start, so this is a prefix test for "dome ".
bool isDomeLine(const std::string& text) { return text.rfind("dome ", 0) == 0; }

}  // namespace

// ---- dvrBitmapButton ------------------------------------------------------------------

dvrBitmapButton::dvrBitmapButton(wxWindow* parent, wxWindowID id, const wxBitmap& on, const wxBitmap& off,
                                 int state, const wxSize& size)
    : wxControl(parent, id, wxDefaultPosition, size, wxBORDER_NONE), on_(on), off_(off), state_(state ? 1 : 0),
      size_(size) {
  // The minimum size makes sizers keep the cell at its full size, even though a bare control
  // reports no natural size.
  SetMinSize(size);
  // The paint handler clears the whole area itself, so the toolkit's own background erase is not
  // used.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(this);
    const wxSize area = GetClientSize();
    // Cleared with the parent's colour so that the transparent parts of the picture blend with the
    // dialog.
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    const wxBitmap& picture = state_ ? on_ : off_;
    if (picture.IsOk())
      dc.DrawBitmap(picture, (area.x - picture.GetWidth()) / 2, (area.y - picture.GetHeight()) / 2, true);
    dc.SetPen(wxPen(wxColour(160, 160, 160)));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(0, 0, area.x, area.y);
  });
  Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) {
    // The click acts on press, not release. As a command event it travels up to the dialog, where
    // the id-range bindings handle it.
    wxCommandEvent clicked(wxEVT_BUTTON, GetId());
    clicked.SetEventObject(this);
    ProcessWindowEvent(clicked);
  });
}

void dvrBitmapButton::setState(int state) {
  // Any non-zero state counts as on; Refresh repaints with the new picture.
  state_ = state ? 1 : 0;
  Refresh();
}

// ---- dvrWeekDialog ---------------------------------------------------------------------

dvrWeekDialog::dvrWeekDialog(wxWindow* parent, const wxString& title, const std::string& schedule)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxSize(300, 400)) {
  // Both pictures are loaded once here and shared by all 168 toggles and by the legend at the
  // bottom.
  const wxBitmap off = togglePicture("/ei2.xpm", wxColour(96, 96, 96));
  const wxBitmap on = togglePicture("/kylla2.xpm", wxColour(0, 176, 0));
  const wxSize cell(20, 20);

  auto* grid = new wxBoxSizer(wxHORIZONTAL);
  auto* days = new wxBoxSizer(wxVERTICAL);
  // A disabled placeholder fills the top-left cell so that the seven weekday buttons line up with
  // the seven toggle rows under each hour button.
  auto* corner = new wxButton(this, wxID_ANY, tr("time/day"), wxDefaultPosition, wxSize(-1, 20));
  corner->Disable();
  days->Add(corner, 0, wxEXPAND);
  for (int d = 0; d < 7; ++d) {
    // Weekday ids are 190 to 196 and hour ids 200 to 223, both below the first toggle id 230, so
    // the three id ranges bound below never overlap.
    auto* day = new wxButton(this, kWeekdayId + d, weekdayName(d), wxDefaultPosition, wxSize(-1, 20));
    day->SetToolTip(wxString::Format(tr("Toggle whether to record on %ss."), weekdayName(d)));
    days->Add(day, 0, wxEXPAND);
  }
  grid->Add(days, 0);
  for (int h = 0; h < 24; ++h) {
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* hour = new wxButton(this, kHourId + h, wxString::Format("%02d-", h), wxDefaultPosition, cell,
                              wxBU_EXACTFIT);
    hour->SetToolTip(wxString::Format(tr("Toggle whether to record every day at %02d:00 - %02d:00."), h, h + 1));
    column->Add(hour, 0);
    for (int d = 0; d < 7; ++d) {
      // For example, hour 9 on Wednesday (d 2) is toggle 7 * 9 + 2 = 65, which gets id 295.
      const int k = 7 * h + d;
      int state = 1;
      // A schedule shorter than 168 characters only sets the toggles it reaches; the rest stay on.
      if (!schedule.empty() && static_cast<std::size_t>(k) < schedule.size()) state = schedule[static_cast<std::size_t>(k)] == 'A';
      auto* t = new dvrBitmapButton(this, kToggleId + k, on, off, state, cell);
      t->SetToolTip(wxString::Format(tr("Record on %ss, %02d:00 to %02d:00?"), weekdayName(d), h, h + 1));
      toggles_[static_cast<std::size_t>(k)] = t;
      column->Add(t, 0);
    }
    grid->Add(column, 0);
  }

  auto* bottom = new wxBoxSizer(wxHORIZONTAL);
  bottom->Add(new wxButton(this, kOk, tr("OK")), 0, wxALL, 5);
  bottom->Add(new wxButton(this, kCancel, tr("Cancel")), 0, wxALL, 5);
  bottom->Add(new wxStaticBitmap(this, wxID_ANY, off), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
  bottom->Add(new wxStaticText(this, wxID_ANY, tr(" - off,")), 0, wxALIGN_CENTER_VERTICAL);
  bottom->Add(new wxStaticBitmap(this, wxID_ANY, on), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
  bottom->Add(new wxStaticText(this, wxID_ANY, tr(" - on.")), 0, wxALIGN_CENTER_VERTICAL);

  auto* all = new wxBoxSizer(wxVERTICAL);
  all->Add(grid, 0, wxALL, 5);
  all->Add(bottom, 0, wxALL, 5);
  SetSizerAndFit(all);
  Centre();

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kOk); }, kOk);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(kCancel); }, kCancel);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { clickWeekday(e.GetId() - kWeekdayId); }, kWeekdayId, kWeekdayId + 6);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { clickHour(e.GetId() - kHourId); }, kHourId, kHourId + 23);
  // kHours toggles give ids 230 to 397.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { clickToggle(e.GetId() - kToggleId); }, kToggleId,
       kToggleId + kHours - 1);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
    // A modal close ends the dialog as Cancel; otherwise the window is only hidden, never
    // destroyed here.
    if (IsModal()) EndModal(kCancel);
    else Hide();
  });
}

std::string dvrWeekDialog::schedule() const {
  // Starts with every hour off ("a") and marks only the toggles that are on.
  std::string text(kHours, 'a');
  for (int k = 0; k < kHours; ++k)
    if (toggles_[static_cast<std::size_t>(k)]->state()) text[static_cast<std::size_t>(k)] = 'A';
  return text;
}

void dvrWeekDialog::clickToggle(int k) {
  // toggle() answers null outside 0 to 167, so a stray id does nothing.
  if (dvrBitmapButton* t = toggle(k)) t->setState(!t->state());
}

void dvrWeekDialog::clickWeekday(int d) {
  if (d < 0 || d > 6) return;
  // The new state comes from the day's hour 0 (toggle d). Day 1 (Tuesday) then sets toggles 1, 8,
  // 15 and so on up to 162.
  const int state = !toggles_[static_cast<std::size_t>(d)]->state();
  for (int h = 0; h < 24; ++h) toggles_[static_cast<std::size_t>(7 * h + d)]->setState(state);
}

void dvrWeekDialog::clickHour(int h) {
  if (h < 0 || h > 23) return;
  // The new state comes from the hour's Monday toggle, 7 * h. Hour 3 then sets toggles 21 to 27.
  const int state = !toggles_[static_cast<std::size_t>(7 * h)]->state();
  for (int d = 0; d < 7; ++d) toggles_[static_cast<std::size_t>(7 * h + d)]->setState(state);
}

// ---- the action dialog --------------------------------------------------------------------

std::optional<std::string> dvrAskAction(wxWindow* parent, const std::string& text) {
  dvrActionKind kind;
  // An empty text or the translated "(nothing)" placeholder means there is no action yet, so the
  // kind is asked for first.
  if (text == dvrTr("(nothing)") || text.empty()) {
    auto chosen = pick(parent, tr("Action type"), tr("What kind of an action would you like to create?"),
                       {{tr("Control a digital output"), 0},
                        {tr("Switch analog video output"), 1},
                        {tr("Call dome preset"), 2},
                        {tr("Internal command"), 3}});
    // The list values 0 to 3 follow the order of dvrActionKind.
    if (!chosen || *chosen < 0 || *chosen > 3) return std::nullopt;
    kind = static_cast<dvrActionKind>(*chosen);
  } else {
    kind = dvrActionKindOf(text);
    // A text that is none of the generated kinds was typed in: it is edited
    // as typed, not replaced by a dome line.
    if (kind == dvrActionKind::DomePreset && !isDomeLine(text)) kind = dvrActionKind::InternalCommand;
  }
  switch (kind) {
    // A digital output line carries its own release behaviour, so it gets no second line.
    case dvrActionKind::DigitalOutput:
      return askDigitalOutput(parent);
    case dvrActionKind::AnalogOutput:
      return withRelease(parent, askAnalogLine);
    case dvrActionKind::DomePreset:
      return withRelease(parent, askDomeLine);
    case dvrActionKind::InternalCommand: {
      // The placeholder is not offered as text to edit; the entry then starts empty.
      const wxString initial = text == dvrTr("(nothing)") ? wxString() : wx(text);
      auto typed = askText(parent, tr("Action? on_1[|on_0]"), tr("Action command"), initial);
      if (!typed) return std::nullopt;
      // The typed text is returned as it stands, without any check of the on_1|on_0 form.
      return typed->utf8_string();
    }
  }
  // Reached only for a kind value outside the enum's named cases.
  return std::nullopt;
}

// ---- the condition dialogs ----------------------------------------------------------------

std::optional<dvrNodeFields> dvrAskNodeFields(wxWindow* parent, std::int32_t type, const dvrNodeFields& current,
                                              dvrRuleSet* rules) {
  // The answer starts as a copy, so any field a dialog does not ask for keeps its value; the
  // schedule, for example, changes only the text.
  dvrNodeFields out = current;
  const dvrRuleKind* kind = dvrRuleKindOf(type);
  // An unknown node type has no dialog, so it gives the same empty answer as a cancel.
  if (!kind) return std::nullopt;
  switch (kind->dialog) {
    case dvrNodeDialog::schedule: {
      dvrWeekDialog week(parent, wxString::Format(tr("Weekly schedule - %s"), kProduct), current.text);
      // Only OK counts; Cancel and a forced close both end with kCancel.
      if (week.ShowModal() != dvrWeekDialog::kOk) return std::nullopt;
      out.text = week.schedule();
      return out;
    }
    case dvrNodeDialog::digitalInput: {
      auto device = pickDevice(parent, tr("Select device"));
      if (!device) return std::nullopt;
      auto input =
          pick(parent, tr("Select input"), "", numbered(dvrTrNoop("Input %d"), (*device)->digitalInputCount()));
      if (!input || *input < 0) return std::nullopt;
      auto duration = askDuration(parent, current.duration);
      if (!duration) return std::nullopt;
      // The condition is stored as the board's name, the 0-based input and the hold time.
      out.text = (*device)->name();
      out.value = *input;
      out.duration = *duration;
      return out;
    }
    case dvrNodeDialog::otherRule: {
      std::vector<std::string> names;
      if (rules) {
        // The lock is held only while the names are copied; the list dialog then runs on the
        // copies, without the lock.
        auto held = rules->lock();
        for (std::size_t n = 0; n < rules->count(); ++n) names.push_back(rules->at(n)->name());
      }
      std::vector<Entry> entries;
      for (std::size_t n = 0; n < names.size(); ++n) entries.push_back({wx(names[n]), static_cast<int>(n)});
      auto rule = pick(parent, tr("Select rule"), "", entries);
      if (!rule || *rule < 0 || *rule >= static_cast<int>(names.size())) return std::nullopt;
      // The answer 0 stands for False and 1 for True.
      auto value = pick(parent, tr("Should the rule return True or False?"), "", {{tr("False"), 0}, {tr("True"), 1}});
      if (!value || *value < 0) return std::nullopt;
      auto duration = askDuration(parent, current.duration);
      if (!duration) return std::nullopt;
      out.text = names[static_cast<std::size_t>(*rule)];
      out.value = *value;
      out.duration = *duration;
      return out;
    }
    case dvrNodeDialog::signalLoss: {
      auto device = pickDevice(parent, tr("Select board"));
      if (!device) return std::nullopt;
      std::vector<dvrCameraContainer::Shared> list;
      if (dvrCaptureEngine* capture = dvrCapture())
        for (auto& camera : capture->cameras().cameras())
          if (camera->board() == device->get()) list.push_back(camera);
      // "Any" carries -1, so in this list a negative value is a valid choice, not a cancel.
      std::vector<Entry> entries{{tr("Any"), -1}};
      for (std::size_t n = 0; n < list.size(); ++n) entries.push_back({shownName(*list[n]), static_cast<int>(n)});
      auto n = pick(parent, tr("Select camera"), "", entries);
      // Only the upper bound is checked because -1 is allowed. Choosing "Any" on a board named b1
      // stores "\any:b1".
      if (!n || *n >= static_cast<int>(list.size())) return std::nullopt;
      out.text = *n < 0 ? dvrFormat("\\any:%s", (*device)->name()) : std::string(list[static_cast<std::size_t>(*n)]->name());
      return out;
    }
    case dvrNodeDialog::motion: {
      const auto list = cameras();
      auto n = pick(parent, tr("Select camera"), "", cameraEntries(list));
      if (!n || *n < 0 || *n >= static_cast<int>(list.size())) return std::nullopt;
      auto duration = askDuration(parent, current.duration);
      if (!duration) return std::nullopt;
      out.text = list[static_cast<std::size_t>(*n)]->name();
      // A motion condition always stores value 0.
      out.value = 0;
      out.duration = *duration;
      return out;
    }
    case dvrNodeDialog::action: {
      auto text = dvrAskAction(parent, current.text);
      if (!text) return std::nullopt;
      out.text = *text;
      return out;
    }
    case dvrNodeDialog::none:
      return std::nullopt;
  }
  return std::nullopt;
}

bool dvrEditNode(wxWindow* parent, dvrRule& rule, int nodeId, dvrRuleSet* rules) {
  // Each call walks the rule's nodes by id, so the node is still found after the nodes have been
  // reordered.
  auto find = [&]() -> dvrRuleNode* {
    for (std::size_t n = 0; n < rule.nodeCount(); ++n)
      if (dvrRuleNode* node = rule.node(n); node && node->id() == nodeId) return node;
    return nullptr;
  };
  std::int32_t type;
  dvrNodeFields current;
  {
    // Left empty for a rule with no set, so such a rule is read and written without any lock.
    std::unique_lock<std::recursive_mutex> held;
    if (rules) held = rules->lock();
    dvrRuleNode* node = find();
    if (!node) return false;
    type = node->type();
    current = {node->text(), node->value(), node->duration()};
  }
  // The dialogs run with no lock held, so the node may change or vanish until the lookup below.
  auto answer = dvrAskNodeFields(parent, type, current, rules);
  if (!answer) return false;
  std::unique_lock<std::recursive_mutex> held;
  if (rules) held = rules->lock();
  dvrRuleNode* node = find();  // evaluation may have dropped it meanwhile
  if (!node) return false;
  node->setText(answer->text);
  node->setValue(answer->value);
  node->setDuration(answer->duration);
  // Only the three fields the dialogs decide are written; the node's type and join stay as they
  // were.
  return true;
}
