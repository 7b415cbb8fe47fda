/*
 * Builds a grid of editing controls for one setting set, with one label and control pair per
 * visible descriptor. GROUP entries open framed boxes, each with a new grid. controls_ is indexed
 * by descriptor index, and every control handler applies its value back to the set under the
 * applying_ flag. The panel observes the set and an optional refresher. Setting changes mark it
 * dirty, and a live refresh or refreshIfDirty copies the set's values back into the controls on
 * the main thread. A process-wide slot holds the rule wizard behind the RULE entries' "..."
 * buttons, and dvrOpenDeviceSettingsWindow puts a runtime panel in its own window.
 */
#include "ui/setting_panel.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/engine.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/sound.h"
#include "core/text.h"
#include "core/users.h"
#include "pipeline/board.h"
#include "pipeline/capture_engine.h"
#include "rules/rule.h"
#include "rules/rule_set.h"

namespace {

wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }
wxString wx(std::string_view text) { return wxString::FromUTF8(text.data(), text.size()); }
constexpr const char* kProduct = "Tavel DVR";
// The background of fields the user cannot type into.
const wxColour kReadOnlyGrey(192, 192, 192);

// The menu id of "&Apply to all" in a group's popup menu.
constexpr int kApplyToAllId = 100;

// The lock guards the wizard slot between setRuleWizard and newRule. Both are function-local
// statics, built on first use.
std::mutex& wizardLock() {
  static std::mutex lock;
  return lock;
}
dvrSettingPanel::RuleWizard& wizardSlot() {
  static dvrSettingPanel::RuleWizard wizard;
  return wizard;
}

bool globalAdvanced() {
  const dvrSettingSet* globals = dvrProcess().globals;
  // No globals, or an "advanced" value of 0, hides advanced entries unless the constructor was
  // asked to show them.
  return globals && globals->getInt("advanced") != 0;
}

// The process's rule set, or null.
dvrRuleSet* processRules() {
  dvrCore* core = dvrProcess().core;
  // dynamic_cast gives null when the core's rule side is of another type, which callers treat as
  // having no rule set.
  return core ? dynamic_cast<dvrRuleSet*>(core->ruleSide()) : nullptr;
}

std::string lowerExtension(const std::string& path) {
  // Example: "C:/pics/Logo.JPG" gives ".jpg". A path without an extension gives an empty string.
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// The picture of a file preview button: the file's picture scaled to this
// side, or "..." when it cannot be loaded.
constexpr int kPreviewSide = 20;

wxBitmap dotsPicture() {
  wxBitmap picture(kPreviewSide, kPreviewSide);
  wxMemoryDC dc(picture);
  // The background uses the button face colour, so the picture blends into the button it sits on.
  dc.SetBackground(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)));
  dc.Clear();
  dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
  dc.SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD));
  const wxSize text = dc.GetTextExtent("...");
  dc.DrawText("...", (kPreviewSide - text.x) / 2, (kPreviewSide - text.y) / 2);
  // The bitmap is released from the DC before it is returned, so it can be drawn elsewhere.
  dc.SelectObject(wxNullBitmap);
  return picture;
}

// Sets a flag for the length of a scope.
class FlagScope {
 public:
  // The earlier value is saved and restored, not reset to false, so nested scopes on the same flag
  // leave it set until the outermost one ends.
  explicit FlagScope(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = before_; }

 private:
  bool& flag_;
  bool before_;
};

}  // namespace

// ---- construction ----------------------------------------------------------

dvrSettingPanel::dvrSettingPanel(wxWindow* parent, dvrSettingSet* set, bool scrolled, int columns,
                                 bool runtimeMode, bool showAdvanced)
    : wxPanel(parent, wxID_ANY), set_(set), runtime_(runtimeMode), advanced_(showAdvanced || globalAdvanced()) {
  // Observed before the controls read the values, so no change falls in between.
  if (set) set->attach(this, dvrNOTIFY_SETTING);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  if (scrolled) {
    scroller_ = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxHSCROLL);
    scroller_->SetScrollRate(20, 20);
    outer->Add(scroller_, 1, wxEXPAND);
  }
  SetSizer(outer);
  // Each label needs a control column, so fewer than two columns are raised to two.
  build(std::max(columns, 2));
  // The flag is cleared only once every control exists and holds its first value.
  building_ = false;
}

void dvrSettingPanel::guardWheel(wxWindow* control, bool whenFocused) {
  control->Bind(wxEVT_MOUSEWHEEL, [this, control, whenFocused](wxMouseEvent& event) {
    // A control allowed to take the wheel gets it only while it has the keyboard focus. Skip lets
    // the control handle the event itself.
    if (whenFocused && wxWindow::FindFocus() == control) {
      event.Skip();
      return;
    }
    // Handled here, so the control does not move; the panel, or the window
    // it lies in, scrolls instead.
    wxScrolledWindow* scrolled = scroller_;
    // The panel's own scroller is used first, then the nearest scrolled ancestor. Without one the
    // wheel does nothing.
    for (wxWindow* w = GetParent(); !scrolled && w; w = w->GetParent()) scrolled = dynamic_cast<wxScrolledWindow*>(w);
    if (scrolled && event.GetWheelDelta() > 0) {
      // Scrolled by hand: the toolkit scrolls a window from its own wheel
      // events only, never from one passed on.
      const int steps = -event.GetWheelRotation() / event.GetWheelDelta() * std::max(event.GetLinesPerAction(), 1);
      int x = 0, y = 0;
      scrolled->GetViewStart(&x, &y);
      if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL)
        scrolled->Scroll(std::max(0, x - steps), y);
      else
        scrolled->Scroll(x, std::max(0, y + steps));
    }
  });
}

dvrSettingPanel::~dvrSettingPanel() {
  // Before any control goes: a detach waits for a notification in progress,
  // so no other thread is inside update() afterwards.
  if (dvrSettingSet* set = set_.exchange(nullptr)) set->detach(this);
  if (dvrNotifier* refresher = refresher_.exchange(nullptr)) refresher->detach(this);
}

const dvrSettingPanel::Controls& dvrSettingPanel::at(const std::vector<Controls>& controls, int i) {
  static const Controls none;
  // An index outside controls_ gets a shared empty Controls, so callers see null pointers instead
  // of reading past the vector.
  if (i < 0 || i >= static_cast<int>(controls.size())) return none;
  return controls[static_cast<std::size_t>(i)];
}

void dvrSettingPanel::build(int columns) {
  dvrSettingSet* set = set_.load();
  if (!set) return;
  wxWindow* content = scroller_ ? static_cast<wxWindow*>(scroller_) : this;
  auto* column = new wxBoxSizer(wxVERTICAL);
  // The wxFlexGridSizer arguments are columns, 4 pixels between rows and 8 between columns.
  auto newGrid = [columns] {
    auto* grid = new wxFlexGridSizer(columns, 4, 8);
    // The odd columns, which hold controls in label and control pairs, take the spare width. With
    // 4 columns, columns 1 and 3 grow.
    for (int c = 1; c < columns; c += 2) grid->AddGrowableCol(static_cast<std::size_t>(c));
    return grid;
  };
  // Entries before the first GROUP go into the first grid, placed directly in the content window.
  wxWindow* parent = content;
  wxFlexGridSizer* grid = newGrid();
  column->Add(grid, 0, wxEXPAND | wxALL, 5);

  const int count = set->count();
  // The vector is sized to every descriptor so that index i always matches descriptor i. Skipped
  // entries keep null controls.
  controls_.assign(static_cast<std::size_t>(count), Controls{});
  for (int i = 0; i < count; ++i) {
    const dvrSetting& s = set->at(i);
    if (s.type == dvrType::HIDDEN) continue;
    if ((s.flags & dvrFlag::ADVANCED) && !advanced_) continue;
    // Runtime entries appear only in runtime mode, and the other entries only outside it.
    if (((s.flags & dvrFlag::RUNTIME) != 0) != runtime_) continue;
    if (s.type == dvrType::BREAK) continue;
    if (s.type == dvrType::GROUP) {
      auto* box = new wxStaticBoxSizer(wxVERTICAL, content, wx(s.label.view()));
      // Later controls are made as children of the group's static box, as wxStaticBoxSizer
      // expects.
      parent = box->GetStaticBox();
      if (s.flags & dvrFlag::MENU) {
        auto* menu = new wxButton(parent, wxID_ANY, "...", wxDefaultPosition, wxSize(30, 20), wxBU_EXACTFIT);
        menu->SetToolTip(tr("Click to open a menu."));
        menu->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { onGroupMenu(i); });
        // Stored under the group's own index, which no other control uses.
        controls_[static_cast<std::size_t>(i)].menu = menu;
        box->Add(menu, 0, wxALIGN_RIGHT | wxRIGHT, 4);
      }
      grid = newGrid();
      box->Add(grid, 0, wxEXPAND | wxALL, 4);
      column->Add(box, 0, wxEXPAND | wxALL, 5);
      continue;
    }
    addControls(i, parent, grid);
  }

  if (scroller_) {
    scroller_->SetSizer(column);
    scroller_->FitInside();
  } else {
    GetSizer()->Add(column, 1, wxEXPAND);
  }
  Layout();
}

void dvrSettingPanel::addControls(int i, wxWindow* parent, wxFlexGridSizer* grid) {
  dvrSettingSet& set = *set_.load();
  const dvrSetting& s = set.at(i);
  Controls& c = controls_[static_cast<std::size_t>(i)];
  const std::uint32_t flags = s.flags;

  // These types show their label on the control itself or have none, so the label cell is left
  // empty to keep the pairs aligned.
  if (s.type == dvrType::CHECK || s.type == dvrType::BUTTON || s.type == dvrType::NOTE)
    grid->AddSpacer(0);
  else
    grid->Add(new wxStaticText(parent, wxID_ANY, wx(s.label.view())), 0, wxALIGN_CENTER_VERTICAL);

  wxSizer* row = nullptr;  // the control cell when it holds more than one control
  wxWindow* control = nullptr;
  switch (s.type) {
    case dvrType::TEXT: {
      long style = 0;
      if (flags & dvrFlag::PASSWORD) style |= wxTE_PASSWORD;
      if (flags & dvrFlag::READONLY) style |= wxTE_READONLY;
      // An INT text field starts from the number in decimal, and any other field from the text.
      const wxString value = (flags & dvrFlag::INT) ? wxString::Format("%d", s.intValue) : wx(s.text.view());
      // Ids are offset by the descriptor index, so each control's id identifies its setting.
      c.text = new wxTextCtrl(parent, kTextId + i, value, wxDefaultPosition, wxSize(180, -1), style);
      if (flags & dvrFlag::READONLY) c.text->SetBackgroundColour(kReadOnlyGrey);
      c.text->Bind(wxEVT_TEXT, [this, i](wxCommandEvent&) { onText(i); });
      control = c.text;
      break;
    }
    case dvrType::CHOICE:
    case dvrType::RULE:
    case dvrType::PORT:
    case dvrType::LAYOUT: {
      c.list = new wxChoice(parent, kListId + i, wxDefaultPosition, wxSize(180, -1));
      fillList(i);
      // true: at construction a choice matches on either its text or its value.
      selectListEntry(i, true);
      c.list->Bind(wxEVT_CHOICE, [this, i](wxCommandEvent&) { onList(i); });
      control = c.list;
      if (s.type == dvrType::RULE) {
        row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(c.list, 1, wxALIGN_CENTER_VERTICAL);
        c.browse = new wxButton(parent, wxID_ANY, "...", wxDefaultPosition, wxSize(30, 20), wxBU_EXACTFIT);
        c.browse->SetToolTip(tr("Click here to create a new rule."));
        c.browse->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { newRule(i); });
        row->Add(c.browse, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
      }
      break;
    }
    case dvrType::SLIDER: {
      const int lo = std::min(s.minimum, s.maximum), hi = std::max(s.minimum, s.maximum);
      // The slider's range and start value use the same ordering of reversed bounds as the menu.
      // The read-only field below shows the raw value.
      c.slider = new wxSlider(parent, kSliderId + i, std::clamp(s.intValue, lo, hi), lo, hi, wxDefaultPosition,
                              wxSize(140, -1), wxSL_HORIZONTAL);
      c.text = new wxTextCtrl(parent, kTextId + i, wxString::Format("%d", s.intValue), wxDefaultPosition,
                              wxSize(44, -1), wxTE_READONLY);
      c.text->SetBackgroundColour(kReadOnlyGrey);
      c.slider->Bind(wxEVT_SLIDER, [this, i](wxCommandEvent&) { onSlider(i); });
      c.text->Bind(wxEVT_TEXT, [this, i](wxCommandEvent&) { onText(i); });
      row = new wxBoxSizer(wxHORIZONTAL);
      row->Add(c.slider, 1, wxALIGN_CENTER_VERTICAL);
      row->Add(c.text, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
      control = c.slider;
      break;
    }
    case dvrType::CHECK:
      c.check = new wxCheckBox(parent, kCheckId + i, wx(s.label.view()));
      c.check->SetValue(s.intValue != 0);
      c.check->Bind(wxEVT_CHECKBOX, [this, i](wxCommandEvent&) { onCheck(i); });
      control = c.check;
      break;
    case dvrType::FILE: {
      c.text = new wxTextCtrl(parent, kTextId + i, wx(s.text.view()), wxDefaultPosition, wxSize(140, -1));
      c.text->Bind(wxEVT_TEXT, [this, i](wxCommandEvent&) { onText(i); });
      c.browse = new wxButton(parent, wxID_ANY, tr("Browse..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
      c.browse->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { onBrowse(i); });
      row = new wxBoxSizer(wxHORIZONTAL);
      row->Add(c.text, 1, wxALIGN_CENTER_VERTICAL);
      row->Add(c.browse, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
      if (flags & dvrFlag::PREVIEW) {
        // The preview button opens the same file dialog as "Browse...".
        c.preview = new wxBitmapButton(parent, kCheckId + i, dotsPicture(), wxDefaultPosition, wxSize(24, 24));
        c.preview->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { onBrowse(i); });
        row->Add(c.preview, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
        loadPreview(i);
      }
      control = c.text;
      break;
    }
    case dvrType::BUTTON:
      c.button = new wxButton(parent, kButtonId + i, wx(s.label.view()));
      c.buttonKind = kPushButton;
      c.button->Enable(!(flags & dvrFlag::READONLY));
      // A single push button always applies the value 1.
      c.button->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { onButton(i, 1); });
      control = c.button;
      break;
    case dvrType::BUTTONS: {
      auto* numbers = new wxGridSizer(8, 2, 2);
      // Example: minimum 0, maximum 4 and ONEBASED give buttons 1 to 4. Each applies its own
      // number, and the sizer has 8 columns.
      const int first = s.minimum + ((flags & dvrFlag::ONEBASED) ? 1 : 0);
      for (int n = first; n <= s.maximum; ++n) {
        auto* b = new wxButton(parent, kButtonId + i, wxString::Format("%d", n), wxDefaultPosition, wxSize(30, 24),
                               wxBU_EXACTFIT);
        b->Enable(!(flags & dvrFlag::READONLY));
        b->Bind(wxEVT_BUTTON, [this, i, n](wxCommandEvent&) { onButton(i, n); });
        c.numbered.push_back(b);
        numbers->Add(b, 0, wxEXPAND);
      }
      c.buttonKind = kNumberedButton;
      row = numbers;
      break;
    }
    case dvrType::SPIN: {
      const int lo = std::min(s.minimum, s.maximum), hi = std::max(s.minimum, s.maximum);
      c.spin = new wxSpinCtrl(parent, kSpinId + i, wxEmptyString, wxDefaultPosition, wxSize(100, -1),
                              wxSP_ARROW_KEYS, lo, hi, std::clamp(s.intValue, lo, hi));
      c.spin->Bind(wxEVT_SPINCTRL, [this, i](wxSpinEvent&) { onSpin(i); });
      control = c.spin;
      break;
    }
    case dvrType::NOTE: {
      auto* note = new wxStaticText(parent, wxID_ANY, wx(s.label.view()));
      note->SetFont(wxFont(7, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "Arial"));
      control = note;
      break;
    }
    default:
      break;  // a type without an editor: its label only
  }

  // Every entry adds exactly two cells. The spacer covers types without a control, so later pairs
  // stay in their columns.
  if (row)
    grid->Add(row, 1, wxEXPAND);
  else if (control)
    grid->Add(control, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
  else
    grid->AddSpacer(0);

  // A wheel turned over the panel scrolls it: only a slider or spin field
  // with the keyboard focus takes the wheel, and a choice never does, so no
  // setting changes without a deliberate act.
  for (wxWindow* w : {static_cast<wxWindow*>(c.list), static_cast<wxWindow*>(c.slider),
                      static_cast<wxWindow*>(c.spin)})
    if (w) guardWheel(w, w != c.list);

  // A locked set (an administrator's user) shows everything but its buttons disabled.
  if (set.isLocked()) {
    // Only the editing controls are disabled. The push button, the numbered buttons and a group's
    // menu button are not in this list and stay usable.
    for (wxWindow* w : {static_cast<wxWindow*>(c.text), static_cast<wxWindow*>(c.list),
                        static_cast<wxWindow*>(c.slider), static_cast<wxWindow*>(c.spin),
                        static_cast<wxWindow*>(c.check), static_cast<wxWindow*>(c.browse),
                        static_cast<wxWindow*>(c.preview)})
      if (w) w->Disable();
  }

  if (!s.help.empty()) {
    const wxString help = wx(s.help.view());
    for (wxWindow* w : {static_cast<wxWindow*>(c.text), static_cast<wxWindow*>(c.list),
                        static_cast<wxWindow*>(c.slider), static_cast<wxWindow*>(c.spin),
                        static_cast<wxWindow*>(c.check), static_cast<wxWindow*>(c.button)})
      if (w) w->SetToolTip(help);
    // Numbered buttons get the tooltip one by one because they are kept in a vector.
    for (wxButton* b : c.numbered) b->SetToolTip(help);
  }
}

void dvrSettingPanel::fillList(int i) {
  dvrSettingSet* set = set_.load();
  wxChoice* list = at(controls_, i).list;
  if (!set || !list) return;
  const dvrSetting& s = set->at(i);
  // The list is rebuilt from scratch, so its entries always match the current choices or sources.
  list->Clear();
  switch (s.type) {
    case dvrType::CHOICE:
      for (const dvrSettingChoice& choice : s.choices) {
        // Example: the choice 3 "Low" shows "3  ~  Low", with no text it shows "3", and with
        // SHOWTEXT it shows "Low". CHOICE lists have no blank entry, so a list index equals a
        // choice index.
        if (s.flags & dvrFlag::SHOWTEXT)
          list->Append(wx(choice.text.view()));
        else if (choice.text.empty())
          list->Append(wxString::Format("%d", choice.value));
        else
          list->Append(wxString::Format("%d  ~  %s", choice.value, wx(choice.text.view())));
      }
      break;
    case dvrType::RULE:
      // A leading empty entry lets a rule, port or layout setting be left empty.
      list->Append(wxString());
      if (dvrRuleSet* rules = processRules()) {
        // The set is locked while its rules are read, so names cannot change under the loop.
        auto held = rules->lock();
        for (std::size_t r = 0; r < rules->count(); ++r)
          if (const dvrRule* rule = rules->at(r)) list->Append(wx(rule->name()));
      }
      break;
    case dvrType::PORT:
      list->Append(wxString());
      for (int n = 1; n <= 4; ++n) list->Append(wxString::Format("COM%d", n));
      if (dvrCaptureEngine* capture = dvrCapture())
        for (const auto& board : capture->boards().boards())
          if (board->hasRS485()) list->Append(wx(board->name()));
      break;
    case dvrType::LAYOUT: {
      list->Append(wxString());
      std::error_code error;
      // The error_code overloads make a missing or unreadable directory give an empty list instead
      // of throwing.
      for (const auto& entry : std::filesystem::directory_iterator(dvrGetPath(dvrPATH_LAYOUTS), error)) {
        std::error_code fileError;
        if (!entry.is_regular_file(fileError)) continue;
        const std::string name = entry.path().filename().string();
        // Files whose names start with an underscore are not offered.
        if (!name.empty() && name[0] != '_') list->Append(wx(name));
      }
      break;
    }
    default:
      break;
  }
}

void dvrSettingPanel::selectListEntry(int i, bool atConstruction) {
  dvrSettingSet* set = set_.load();
  wxChoice* list = at(controls_, i).list;
  if (!set || !list) return;
  const dvrSetting& s = set->at(i);
  int selected = -1;
  if (s.type == dvrType::CHOICE) {
    // The loop stops at the first matching choice.
    for (std::size_t k = 0; k < s.choices.size() && selected < 0; ++k) {
      const dvrSettingChoice& choice = s.choices[k];
      const bool sameText = dvrEqualNoCase(choice.text.view(), s.text.view());
      const bool sameValue = choice.value == s.intValue;
      // Built: either matches. Refreshed: the form the descriptor keeps.
      const bool match = atConstruction ? (sameText || sameValue)
                                        : ((s.flags & dvrFlag::STRING) ? sameText : sameValue);
      if (match) selected = static_cast<int>(k);
    }
  } else {
    const wxString value = wx(s.text.view());
    for (unsigned k = 0; k < list->GetCount() && selected < 0; ++k) {
      // Rule names compare exactly; port and layout names without regard to case.
      const bool match = s.type == dvrType::RULE ? list->GetString(k) == value
                                                 : list->GetString(k).IsSameAs(value, false);
      if (match) selected = static_cast<int>(k);
    }
  }
  // On a refresh an unmatched value selects entry 0, the blank entry for rule, port and layout
  // lists. At construction -1 leaves nothing selected.
  if (selected < 0 && !atConstruction && list->GetCount() > 0) selected = 0;
  // SetSelection is called only when the selection actually differs.
  if (selected != list->GetSelection()) list->SetSelection(selected);
}

void dvrSettingPanel::loadPreview(int i) {
  Controls& c = controls_[static_cast<std::size_t>(i)];
  if (!c.preview || !c.text) return;
  const std::string path = c.text->GetValue().utf8_string();
  const std::string ext = lowerExtension(path);
  wxBitmapType type = wxBITMAP_TYPE_INVALID;
  // Only these three extensions get a picture. Anything else shows "...".
  if (ext == ".jpg") type = wxBITMAP_TYPE_JPEG;
  else if (ext == ".bmp") type = wxBITMAP_TYPE_BMP;
  else if (ext == ".png") type = wxBITMAP_TYPE_PNG;
  wxImage image;
  bool loaded = false;
  if (type != wxBITMAP_TYPE_INVALID && wxFileExists(wx(path))) {
    wxLogNull quiet;  // an unreadable picture shows "...", without a message
    // Image handlers are installed the first time a format has none.
    if (!wxImage::FindHandler(type)) wxInitAllImageHandlers();
    loaded = image.LoadFile(wx(path), type) && image.IsOk();
  }
  if (loaded) image.Rescale(kPreviewSide, kPreviewSide, wxIMAGE_QUALITY_HIGH);
  c.preview->SetBitmap(loaded ? wxBitmap(image) : dotsPicture());
  // Records whether the button shows the file's picture or the dots.
  c.previewLoaded = loaded;
}

// ---- changes made in the panel ---------------------------------------------

bool dvrSettingPanel::applyInt(int i, std::int32_t v) {
  dvrSettingSet* set = set_.load();
  // Answers false once the set is gone, without touching it.
  if (!set) return false;
  // applying_ stays set while the set takes the value and is restored afterwards.
  FlagScope guard(applying_);
  set->applyIntAt(i, v);
  return true;
}

bool dvrSettingPanel::applyText(int i, const std::string& text) {
  dvrSettingSet* set = set_.load();
  if (!set) return false;
  FlagScope guard(applying_);
  set->applyTextAt(i, text);
  return true;
}

void dvrSettingPanel::onText(int i) {
  dvrSettingSet* set = set_.load();
  if (ignoring() || !set || i >= set->count()) return;
  Controls& c = controls_[static_cast<std::size_t>(i)];
  if (!c.text) return;
  const dvrType type = set->at(i).type;
  const std::uint32_t flags = set->at(i).flags;
  const std::string value = c.text->GetValue().utf8_string();
  if (type == dvrType::SLIDER && c.slider) {
    // Example: typing 150 for a slider with maximum 100 moves the slider to 100 and rewrites the
    // field as "100". ChangeValue sends no new text event.
    const int n = std::clamp(dvrParseInt(value), c.slider->GetMin(), c.slider->GetMax());
    c.slider->SetValue(n);
    const wxString shown = wxString::Format("%d", n);
    if (c.text->GetValue() != shown) c.text->ChangeValue(shown);
    applyInt(i, n);
  } else if (flags & dvrFlag::INT) {
    // An emptied numeric field is applied as empty text, not parsed into a number.
    if (value.empty())
      applyText(i, value);
    else
      applyInt(i, dvrParseInt(value));
  } else if (flags & dvrFlag::PASSWORD) {
    // Passwords are scrambled before they reach the set. refreshControls skips these fields, so
    // the stored form is never shown.
    applyText(i, dvrScramblePassword(value));
  } else {
    applyText(i, value);
  }
}

void dvrSettingPanel::onList(int i) {
  dvrSettingSet* set = set_.load();
  if (ignoring() || !set || i >= set->count()) return;
  wxChoice* list = controls_[static_cast<std::size_t>(i)].list;
  const int chosen = list ? list->GetSelection() : -1;
  if (chosen < 0) return;
  const dvrType type = set->at(i).type;
  const std::uint32_t flags = set->at(i).flags;
  // Rule, port and layout lists carry the entry's text, including the blank first entry.
  if (type != dvrType::CHOICE) {
    // Rule, port and layout lists hold their values as text.
    applyText(i, list->GetString(static_cast<unsigned>(chosen)).utf8_string());
    return;
  }
  if (flags & dvrFlag::STRING) {
    applyText(i, set->choiceText(i, chosen));
    return;
  }
  // The list index is also the choice index, because fillList adds no blank entry to CHOICE lists.
  const std::int32_t value = set->choiceValue(i, chosen);
  applyInt(i, value);
  // The object may refuse or adjust the value; the next refresh shows what it kept.
  set = set_.load();
  // Example: choosing 60 when the set keeps 30 shows the message.
  if (set && set->getIntAt(i) != value)
    wxMessageBox(tr("The setting could not be applied. This can be due to hardware or software limits."), kProduct,
                 wxOK, this);
}

void dvrSettingPanel::onSlider(int i) {
  if (ignoring()) return;
  Controls& c = controls_[static_cast<std::size_t>(i)];
  if (!c.slider) return;
  const int n = c.slider->GetValue();
  const wxString shown = wxString::Format("%d", n);
  // ChangeValue updates the mirror field without a text event, so onText does not apply the value
  // a second time.
  if (c.text && c.text->GetValue() != shown) c.text->ChangeValue(shown);
  applyInt(i, n);
}

void dvrSettingPanel::onSpin(int i) {
  if (ignoring()) return;
  if (wxSpinCtrl* spin = controls_[static_cast<std::size_t>(i)].spin) applyInt(i, spin->GetValue());
}

void dvrSettingPanel::onCheck(int i) {
  if (ignoring()) return;
  wxCheckBox* check = controls_[static_cast<std::size_t>(i)].check;
  if (!check || !set_.load()) return;
  // The sound plays before the value is applied.
  dvrPlaySound("checkbox");
  applyInt(i, check->GetValue() ? 1 : 0);
}

void dvrSettingPanel::onButton(int i, int number) {
  if (ignoring()) return;
  applyInt(i, number);
}

void dvrSettingPanel::onBrowse(int i) {
  dvrSettingSet* set = set_.load();
  if (ignoring() || !set || i >= set->count()) return;
  const bool preview = (set->at(i).flags & dvrFlag::PREVIEW) != 0;
  wxFileDialog dialog(this, tr("Select file"), wxEmptyString, wxEmptyString,
                      preview ? wxString("Image files|*.jpg;*.jpeg;*.bmp;*.png") : wxString("*.*"),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return;
  // The chosen path is handled like a typed one in fileChosen.
  fileChosen(i, dialog.GetPath());
}

void dvrSettingPanel::fileChosen(int i, const wxString& path) {
  wxTextCtrl* text = at(controls_, i).text;
  if (!text || !set_.load()) return;
  // ChangeValue sends no event, so onText is called explicitly to apply the path before the
  // preview is reloaded.
  text->ChangeValue(path);
  onText(i);  // applied as a change typed into the field
  loadPreview(i);
}

void dvrSettingPanel::onGroupMenu(int i) {
  dvrSettingSet* set = set_.load();
  if (!set || i >= set->count()) return;
  // menuGroup_ names the group only while its popup is open.
  menuGroup_ = i;
  wxMenu menu(wx(set->at(i).label.view()));
  menu.Append(kApplyToAllId, tr("&Apply to all"));
  // The call returns only after the menu closes. A dismissed menu gives an id other than
  // kApplyToAllId, so nothing is applied.
  const int chosen = GetPopupMenuSelectionFromUser(menu);
  menuGroup_ = -1;
  if (chosen == kApplyToAllId) applyToAll(i);
}

void dvrSettingPanel::applyToAll(int groupIndex) {
  dvrSettingSet* set = set_.load();
  if (!set || groupIndex < 0 || groupIndex >= set->count()) return;
  // The group's entries: up to the next group.
  std::vector<int> entries;
  // The group's entries run from the next descriptor up to the next GROUP. Entries without a key
  // are skipped, since they cannot be found in another set.
  for (int j = groupIndex + 1; j < set->count() && set->at(j).type != dvrType::GROUP; ++j)
    if (!set->at(j).key.empty()) entries.push_back(j);

  // The objects of the same kind; each is held while its values are applied.
  std::vector<std::shared_ptr<dvrObject>> targets;
  if (dvrCaptureEngine* capture = dvrCapture()) {
    // The set's kind picks the objects: every board for "board", every camera for "camera". Any
    // other kind applies nothing.
    if (dvrEqualNoCase(set->kind(), "board"))
      for (auto& board : capture->boards().boards()) targets.push_back(board);
    else if (dvrEqualNoCase(set->kind(), "camera"))
      for (auto& camera : capture->cameras().cameras()) targets.push_back(camera);
  }
  if (targets.empty() || entries.empty()) return;

  wxProgressDialog progress(tr("Please wait"), tr("Applying settings..."), 100, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE);
  const int count = static_cast<int>(entries.size());
  for (int j = 0; j < count; ++j) {
    // Copied first: applying may run handlers that declare more settings.
    const dvrSetting s = set->at(entries[static_cast<std::size_t>(j)]);
    // Example: with 3 entries the bar shows 0, 33 and 66 percent.
    progress.Update(j * 100 / count, wx(s.label.view()));
    for (const auto& target : targets) {
      dvrSettingSet& other = target->settings();
      // An object without this key is skipped for this entry.
      if (other.find(s.key.view()) < 0) continue;
      if (s.flags & dvrFlag::INT) other.applyInt(s.key.view(), s.intValue);
      if (s.flags & dvrFlag::STRING) other.applyText(s.key.view(), s.text.view());
      if (s.flags & dvrFlag::FLOAT) other.applyFloat(s.key.view(), s.floatValue);
    }
    // An object may have dropped this panel's set meanwhile.
    if (!set_.load()) return;
  }
}

// ---- new rules ---------------------------------------------------------------

void dvrSettingPanel::setRuleWizard(RuleWizard wizard) {
  std::lock_guard<std::mutex> held(wizardLock());
  // The function is stored under the lock. newRule copies it under the same lock.
  wizardSlot() = std::move(wizard);
}

void dvrSettingPanel::newRule(int i) {
  dvrSettingSet* set = set_.load();
  if (ignoring() || !set || !at(controls_, i).list) return;
  RuleWizard wizard;
  {
    std::lock_guard<std::mutex> held(wizardLock());
    // A copy is taken so the wizard runs without the lock held.
    wizard = wizardSlot();
  }
  dvrRuleSet* rules = processRules();
  if (!wizard || !rules) {
    wxMessageBox(tr("The rule wizard is not available."), kProduct, wxOK, this);
    return;
  }
  auto rule = std::make_unique<dvrRule>();
  // The rule holds a placeholder name until the wizard renames it.
  rule->rename(dvrTr("temporary"));
  // The rule is still owned here, so a cancelled wizard leaves the rule set unchanged.
  if (!wizard(this, *rule)) return;  // cancelled: the new rule is discarded
  const std::string name = rule->name();
  rules->append(std::move(rule));
  set = set_.load();
  if (!set) return;
  // setTextAt only stores the name. The list is then rebuilt so it contains the new rule, and its
  // entry is selected.
  set->setTextAt(i, name);  // the value only, without a command
  fillList(i);
  selectListEntry(i, false);
}

// ---- refresh -------------------------------------------------------------------

void dvrSettingPanel::refreshControls() {
  dvrSettingSet* set = set_.load();
  if (!set) return;
  // The flag is cleared before reading, so a change that arrives during the refresh marks the
  // panel again.
  dirty_ = false;  // a change from now on marks the panel again
  FlagScope quiet(building_);  // the setters below send no change events; this is for certainty
  // Descriptors added after the panel was built have no controls and are not refreshed.
  const int count = std::min(set->count(), static_cast<int>(controls_.size()));
  for (int i = 0; i < count; ++i) {
    const dvrSetting& s = set->at(i);
    Controls& c = controls_[static_cast<std::size_t>(i)];
    if (c.text && !c.slider && !(s.flags & dvrFlag::PASSWORD)) {
      const wxString value = wx(s.text.view());
      if (c.text->GetValue() != value) {
        c.text->ChangeValue(value);
        if (c.preview) loadPreview(i);
      }
    }
    if (c.list) selectListEntry(i, false);
    if (c.slider) {
      const int n = std::clamp(s.intValue, c.slider->GetMin(), c.slider->GetMax());
      if (c.slider->GetValue() != n) c.slider->SetValue(n);
      // The clamped value drives the slider, but the field shows the stored value unclamped.
      const wxString shown = wxString::Format("%d", s.intValue);
      if (c.text && c.text->GetValue() != shown) c.text->ChangeValue(shown);
    }
    if (c.spin && c.spin->GetValue() != s.intValue) c.spin->SetValue(s.intValue);
    if (c.check && c.check->GetValue() != (s.intValue != 0)) c.check->SetValue(s.intValue != 0);
    // A push button follows READONLY on every refresh, as at construction.
    const bool enabled = !(s.flags & dvrFlag::READONLY);
    if (c.button && c.button->IsEnabled() != enabled) c.button->Enable(enabled);
    for (wxButton* b : c.numbered)
      if (b->IsEnabled() != enabled) b->Enable(enabled);
  }
}

void dvrSettingPanel::refreshIfDirty() {
  // Lets the owner apply pending changes from the main thread, for example from a timer.
  if (dirty_.load()) refreshControls();
}

void dvrSettingPanel::observeRefresher(dvrNotifier* refresher) {
  // The earlier refresher is cleared and detached before the new one is attached.
  if (dvrNotifier* before = refresher_.exchange(nullptr)) before->detach(this);
  refresher_ = refresher;
  if (refresher) refresher->attach(this, dvrNOTIFY_LIVE_REFRESHED);
}

void dvrSettingPanel::update(dvrNotifier* notifier, std::uint32_t codes) {
  // Notifications may arrive on any thread, so this method only sets flags. Controls are touched
  // either on the main thread or later through CallAfter.
  dvrObserver::update(notifier, codes);
  dvrSettingSet* set = set_.load();
  if (set && notifier == static_cast<dvrNotifier*>(set)) {
    if (codes & dvrNOTIFY_DESTROYED) {
      // The set goes with its object: nothing here may reach it again.
      set_ = nullptr;
      auto gone = [this] {
        Disable();
        if (onSetGone_) onSetGone_();
      };
      // Windows can be touched only on the main thread, so from any other thread the work is
      // queued.
      if (wxIsMainThread())
        gone();
      else
        CallAfter(gone);
      return;
    }
    // A setting change only marks the panel. The controls catch up at the next refresh.
    if (codes & dvrNOTIFY_SETTING) dirty_ = true;
    return;
  }
  dvrNotifier* refresher = refresher_.load();
  if (refresher && notifier == refresher) {
    if (codes & dvrNOTIFY_DESTROYED) {
      // A destroyed refresher is forgotten without a detach.
      refresher_ = nullptr;
      return;
    }
    if (codes & dvrNOTIFY_LIVE_REFRESHED) {
      // Controls are touched on the main thread only.
      if (wxIsMainThread() && !ignoring())
        refreshControls();
      else
        dirty_ = true;
    }
  }
}

// ---- the device quick-settings window ----------------------------------------------

bool dvrHasRuntimeSettings(const dvrSettingSet& set) { return set.hasRuntime(); }

wxFrame* dvrOpenDeviceSettingsWindow(wxWindow* owner, dvrBoard* board, dvrNotifier* refresher) {
  if (!board) return nullptr;
  wxBusyCursor busy;
  dvrSettingSet& set = board->settings();
  const char* name = set.getText("name");
  // Example: board "B1" named "Lobby" gives "B1 - Lobby". With an empty name the title is the
  // board's name alone.
  const std::string title =
      name[0] ? dvrFormat("%s - %s", board->name(), name) : dvrFormat("%s%s", board->name(), name);
  auto* frame = new wxFrame(owner, wxID_ANY, wx(title), wxDefaultPosition, wxSize(410, 420),
                            wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
  // The panel has no scroller, uses 2 columns and shows only runtime entries.
  auto* panel = new dvrSettingPanel(frame, &set, false, 2, true);
  panel->SetSize(panel->GetBestSize());
  if (refresher) panel->observeRefresher(refresher);
  // A deleted device takes its set along: its window closes.
  panel->setOnSetGone([frame] { frame->Destroy(); });
  // The frame's client area takes the panel's best size, so every control fits.
  frame->SetClientSize(panel->GetSize());
  frame->Show();
  return frame;
}
