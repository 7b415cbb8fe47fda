// Setting panels over a set with one descriptor of each type: the controls
// they build, the values their change handlers apply, the modes and the
// locked set, the refresh after changes from elsewhere, new rules, "Apply to
// all" over cameras, and the device quick-settings window of a simulated board,
// including the device deleted while its window is open.
#include <gtest/gtest.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/choicdlg.h>
#include <wx/tooltip.h>
#include <wx/weakref.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/command.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/sound.h"
#include "core/users.h"
#include "devices/device_kinds.h"
#include "pipeline/board.h"
#include "pipeline/camera.h"
#include "pipeline/capture_engine.h"
#include "rules/rule.h"
#include "rules/rule_set.h"
#include "tests/support/fixture.h"
#include "tests/ui/window_support.h"
#include "ui/setting_menu.h"
#include "ui/setting_panel.h"
#include "ui/small_dialogs.h"

namespace {

namespace {
using enum dvrType;
}  // namespace
using namespace dvrFlag;

using dvrTestWindows::settle;

// Answers every modal dialog at once instead of showing it, and keeps what
// the message boxes said. A file dialog gets the path given beforehand.
class DialogCatcher : public wxModalDialogHook {
 public:
  // Registered in the constructor and unregistered in the destructor, so the catcher answers
  // dialogs only while it is in scope.
  DialogCatcher() { Register(); }
  ~DialogCatcher() override { Unregister(); }

  struct Message {
    std::string text, title;
  };
  // Message boxes are answered OK after their text and title are kept.
  std::vector<Message> messages;
  // The file dialogs asked for: title and wildcard. They are cancelled.
  std::vector<Message> fileDialogs;
  // Answers any other dialog when set (it may fill the dialog in first).
  std::function<int(wxDialog*)> answer;

 protected:
  // The returned value becomes the dialog's ShowModal() result without the dialog being shown.
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      messages.push_back({box->GetMessage().utf8_string(), box->GetTitle().utf8_string()});
      return wxID_OK;
    }
    if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
      // The wildcard is stored in text and the dialog's message in title.
      fileDialogs.push_back({files->GetWildcard().utf8_string(), files->GetMessage().utf8_string()});
      return wxID_CANCEL;
    }
    // With no answer set, every other dialog is cancelled.
    return answer ? answer(dialog) : wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

// Records the sounds asked for.
class SoundRecorder : public dvrSoundPlayer {
 public:
  // Only the file name is kept, so expectations do not depend on the sound directory.
  bool play(const std::string& wavePath) override {
    played.push_back(std::filesystem::path(wavePath).filename().string());
    return true;
  }
  std::vector<std::string> played;
};

// The object behind the test set: records the "set" lines delivered to it;
// keeps "mode" at 4 whenever 9 is asked (a limit of its hardware).
class Gadget : public dvrObject {
 public:
  // Kind and name give the "set board Unit ..." lines that the tests expect.
  Gadget() {
    settings().setKind("board");
    setName("Unit");
  }
  // Rebuilds the line from the command word and each parameter in order.
  int applySetting(const dvrCommand& command, int flag) override {
    std::string line(command.word.view());
    for (int n = 1; n <= command.count; ++n) line += " " + std::string(command.param(n));
    lines.push_back(line);
    // The base stores the value first; only then is a stored mode of 9 turned back into 4.
    dvrObject::applySetting(command, flag);
    if (dvrEqualNoCase(command.param(3), "mode") && settings().getInt("mode") == 9) settings().setInt("mode", 4);
    // Returns 1 in every case, so the panel has to find the refusal from the stored value.
    return 1;
  }
  std::vector<std::string> lines;
};

// Descriptor indices of the test set.
enum : int {
  // The order must match the declare calls in SetUp; SetUp asserts that kLast equals the
  // descriptor count.
  kGroup, kTitle, kCount, kSecret, kStatus, kMode, kColour, kLevel, kEnabled, kBreak, kNote,
  kPicture, kReset, kMonitor, kChannel, kRule, kPort, kLayout, kInternal, kExpert, kLive, kLast
};

class SettingPanelTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    // PNG handling is needed to save and load the preview picture.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    core->setRuleSide(&rules);
    // These two rules fill the rule list after its empty entry.
    rules.addRule("Night");
    rules.addRule("Weekend");
    // The layout list shows four.layout but not _lastlive.layout.
    std::filesystem::create_directories(dvrGetPath(dvrPATH_LAYOUTS));
    dir->write("Layouts/four.layout", "1\n");
    dir->write("Layouts/_lastlive.layout", "1\n");

    gadget = std::make_unique<Gadget>();
    dvrSettingSet& s = gadget->settings();
    // A group as the first descriptor gives the panel a menu button.
    s.declare("", "General", GROUP, MENU);
    s.declare("title", "Title", "The title of the unit.", TEXT, STRING);
    s.declare("count", "Count", TEXT, INT);
    s.declare("secret", "Password", TEXT, STRING | PASSWORD);
    s.declare("status", "Status", TEXT, STRING | READONLY);
    s.declare("mode", "Mode", "How it runs.", CHOICE, INT);
    // Entries show as value, "  ~  " and label; the unlabelled 9 shows as "9" alone.
    s.addChoice("Off", 0);
    s.addChoice("Slow", 4);
    s.addChoice("", 9);
    // With SHOWTEXT the list shows only labels and the value is stored as text.
    s.declare("colour", "Colour", CHOICE, STRING | SHOWTEXT);
    s.addChoice("Red", 0);
    s.addChoice("Green", 1);
    s.declare("level", "Level", "How much.", SLIDER, INT, 1, 10);
    s.declare("enabled", "Enabled", "Switches it on.", CHECK, INT);
    s.declare("", "", BREAK, 0);
    s.declare("", "Small print", NOTE, 0);
    s.declare("picture", "Picture", dvrType::FILE, STRING | PREVIEW);
    s.declare("reset", "Reset", "Starts again.", BUTTON, INT);
    // The numbered-button descriptor gets one button per number from 1 to 4.
    s.declare("monitor", "Monitor", BUTTONS, INT, 1, 4);
    s.declare("channel", "Channel", "The channel.", SPIN, INT, 0, 255);
    s.declare("rule", "Rule", RULE, STRING);
    s.declare("port", "Port", PORT, STRING);
    s.declare("layout", "Layout", LAYOUT, STRING);
    s.declare("internal", "Internal", HIDDEN, INT);
    s.declare("expert", "Expert", CHECK, INT | ADVANCED);
    s.declare("rt_live", "Live", CHECK, INT | RUNTIME);
    // Every declare above must have added exactly one descriptor.
    ASSERT_EQ(s.count(), kLast);
    s.setText("title", "Hello");
    s.setInt("count", 12);
    // Password values are stored scrambled.
    s.setText("secret", dvrScramblePassword("old"));
    s.setText("status", "idle");
    s.setInt("mode", 4);
    s.setText("colour", "Green");
    s.setInt("level", 7);
    s.setInt("enabled", 1);
    s.setInt("channel", 33);
    s.setText("rule", "Weekend");
    s.setText("port", "COM3");
    s.setText("layout", "four.layout");
    // The file does not exist, so no preview is loaded.
    s.setText("picture", dir->file("none.png"));
  }
  void TearDown() override {
    // The panel is destroyed and settled before the gadget and its settings go.
    dvrSettingPanel::setRuleWizard(nullptr);
    if (frame) frame->Destroy();
    settle();
    gadget.reset();
    core->setRuleSide(nullptr);
    // The recorder installed by a test is owned by that test.
    dvrProcess().sound = nullptr;
    dvrEngineTest::TearDown();
  }

  // The frame takes ownership of the panel.
  dvrSettingPanel* makePanel(bool runtime = false) {
    frame = new wxFrame(nullptr, wxID_ANY, "panel");
    auto* panel = new dvrSettingPanel(frame, &gadget->settings(), true, 2, runtime);
    frame->Show();
    return panel;
  }
  dvrSettingSet& set() { return gadget->settings(); }

  dvrRuleSet rules;
  std::unique_ptr<Gadget> gadget;
  wxFrame* frame = nullptr;
};

// Delivers a change event of a control as the toolkit would.
void fire(wxWindow* control, wxEventType type) {
  ASSERT_NE(control, nullptr);
  wxCommandEvent event(type, control->GetId());
  event.SetEventObject(control);
  control->GetEventHandler()->ProcessEvent(event);
}

// ChangeValue sends no text event, so the event fired here is the only one, and each typing causes
// exactly one apply.
void typeInto(wxTextCtrl* field, const wxString& text) {
  ASSERT_NE(field, nullptr);
  field->ChangeValue(text);
  fire(field, wxEVT_TEXT);
}

// Matches the entry's text case-sensitively, and fails the test if no entry has it.
void choose(wxChoice* list, const wxString& entry) {
  ASSERT_NE(list, nullptr);
  const int n = list->FindString(entry, true);
  ASSERT_NE(n, wxNOT_FOUND) << entry.utf8_string();
  list->SetSelection(n);
  fire(list, wxEVT_CHOICE);
}

std::vector<std::string> entries(const wxChoice* list) {
  std::vector<std::string> out;
  for (unsigned n = 0; n < list->GetCount(); ++n) out.push_back(list->GetString(n).utf8_string());
  return out;
}

// Controls without a tooltip give an empty string.
std::string tooltip(const wxWindow* w) { return w->GetToolTip() ? w->GetToolTip()->GetTip().utf8_string() : ""; }

TEST_F(SettingPanelTest, EachDescriptorTypeGetsItsControlWithIdValueAndTooltip) {
  dvrSettingPanel* panel = makePanel();
  struct Expected {
    int index;
    wxWindow* control;
    int id;
    std::string tip;
  };
  // Ids are a base per control kind plus the descriptor index: 1000 text, 2000 list, 3000 slider,
  // 3500 spin, 4000 check and preview, 5000 button; kLevel (7) has slider 3007 and field 1007.
  const Expected table[] = {
      {kTitle, panel->textField(kTitle), 1000 + kTitle, "The title of the unit."},
      {kCount, panel->textField(kCount), 1000 + kCount, ""},
      {kSecret, panel->textField(kSecret), 1000 + kSecret, ""},
      {kStatus, panel->textField(kStatus), 1000 + kStatus, ""},
      {kMode, panel->list(kMode), 2000 + kMode, "How it runs."},
      {kColour, panel->list(kColour), 2000 + kColour, ""},
      {kLevel, panel->slider(kLevel), 3000 + kLevel, "How much."},
      {kLevel, panel->textField(kLevel), 1000 + kLevel, "How much."},
      {kEnabled, panel->checkBox(kEnabled), 4000 + kEnabled, "Switches it on."},
      {kPicture, panel->textField(kPicture), 1000 + kPicture, ""},
      {kPicture, panel->previewButton(kPicture), 4000 + kPicture, ""},
      {kReset, panel->button(kReset), 5000 + kReset, "Starts again."},
      {kChannel, panel->spin(kChannel), 3500 + kChannel, "The channel."},
      {kRule, panel->list(kRule), 2000 + kRule, ""},
      {kPort, panel->list(kPort), 2000 + kPort, ""},
      {kLayout, panel->list(kLayout), 2000 + kLayout, ""},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.index);
    ASSERT_NE(e.control, nullptr);
    EXPECT_EQ(e.control->GetId(), e.id);
    // FindWindow returning this very control shows the id is not shared within the panel.
    EXPECT_EQ(panel->FindWindow(e.id), e.control);
    EXPECT_EQ(tooltip(e.control), e.tip);
    EXPECT_TRUE(e.control->IsEnabled());
  }

  // Values as the set holds them.
  EXPECT_EQ(panel->textField(kTitle)->GetValue(), "Hello");
  EXPECT_EQ(panel->textField(kCount)->GetValue(), "12");
  EXPECT_TRUE(panel->textField(kSecret)->HasFlag(wxTE_PASSWORD));
  EXPECT_FALSE(panel->textField(kStatus)->IsEditable());
  // A read-only field gets a grey background.
  EXPECT_EQ(panel->textField(kStatus)->GetBackgroundColour(), wxColour(192, 192, 192));
  // Entry 1, "Slow", is selected because the stored mode is 4.
  EXPECT_EQ(entries(panel->list(kMode)), (std::vector<std::string>{"0  ~  Off", "4  ~  Slow", "9"}));
  EXPECT_EQ(panel->list(kMode)->GetSelection(), 1);
  EXPECT_EQ(entries(panel->list(kColour)), (std::vector<std::string>{"Red", "Green"}));
  EXPECT_EQ(panel->list(kColour)->GetSelection(), 1);
  EXPECT_EQ(panel->slider(kLevel)->GetMin(), 1);
  EXPECT_EQ(panel->slider(kLevel)->GetMax(), 10);
  EXPECT_EQ(panel->slider(kLevel)->GetValue(), 7);
  EXPECT_EQ(panel->textField(kLevel)->GetValue(), "7");
  // The number beside the slider cannot be edited, yet a text event sent to it is still applied,
  // as the change test shows.
  EXPECT_FALSE(panel->textField(kLevel)->IsEditable());
  EXPECT_TRUE(panel->checkBox(kEnabled)->GetValue());
  EXPECT_EQ(panel->checkBox(kEnabled)->GetLabel(), "Enabled");
  EXPECT_EQ(panel->spin(kChannel)->GetValue(), 33);
  EXPECT_EQ(panel->spin(kChannel)->GetMax(), 255);
  EXPECT_EQ(panel->button(kReset)->GetLabel(), "Reset");
  EXPECT_EQ(panel->buttonKind(kReset), dvrSettingPanel::kPushButton);
  EXPECT_EQ(panel->buttonKind(kMonitor), dvrSettingPanel::kNumberedButton);
  std::vector<std::string> numbers;
  // All four numbered buttons share the one id 5000 + kMonitor.
  for (wxButton* b : panel->numberedButtons(kMonitor)) {
    numbers.push_back(b->GetLabel().utf8_string());
    EXPECT_EQ(b->GetId(), 5000 + kMonitor);
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_NE(panel->browseButton(kPicture), nullptr);
  EXPECT_FALSE(panel->previewLoaded(kPicture));
  // The preview button has a bitmap even though none.png could not be loaded.
  EXPECT_TRUE(panel->previewButton(kPicture)->GetBitmap().IsOk());
  // The rule list is an empty entry, then the set's rules in order.
  EXPECT_EQ(entries(panel->list(kRule)), (std::vector<std::string>{"", "Night", "Weekend"}));
  EXPECT_EQ(panel->list(kRule)->GetStringSelection(), "Weekend");
  EXPECT_EQ(tooltip(panel->browseButton(kRule)), "Click here to create a new rule.");
  // The port list is an empty entry and four fixed ports.
  EXPECT_EQ(entries(panel->list(kPort)), (std::vector<std::string>{"", "COM1", "COM2", "COM3", "COM4"}));
  EXPECT_EQ(panel->list(kPort)->GetStringSelection(), "COM3");
  EXPECT_EQ(entries(panel->list(kLayout)), (std::vector<std::string>{"", "four.layout"}));
  EXPECT_EQ(panel->list(kLayout)->GetStringSelection(), "four.layout");
  ASSERT_NE(panel->menuButton(kGroup), nullptr);
  EXPECT_EQ(tooltip(panel->menuButton(kGroup)), "Click to open a menu.");

  // Hidden, advanced (advanced mode is off) and run-time entries have no controls.
  for (int i : {kInternal, kExpert, kLive}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(panel->checkBox(i), nullptr);
    EXPECT_EQ(panel->FindWindow(4000 + i), nullptr);
  }
  EXPECT_EQ(panel->settingSet(), &set());
  // The panel is registered on the set for setting notifications.
  EXPECT_TRUE(set().maskOf(panel) & dvrNOTIFY_SETTING);
}

TEST_F(SettingPanelTest, ChangesInTheControlsApplyTheirValues) {
  // Sounds are recorded, and switched on through "sfx".
  auto recorder = std::make_unique<SoundRecorder>();
  dvrProcess().sound = recorder.get();
  globals->setInt("sfx", 1);
  dvrSettingPanel* panel = makePanel();
  const std::string picture = dir->file("icon.png");
  {
    // A reddish 8 × 8 picture is saved so the preview can load it.
    wxImage image(8, 8);
    image.SetRGB(wxRect(0, 0, 8, 8), 200, 30, 30);
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(picture), wxBITMAP_TYPE_PNG));
  }

  struct Case {
    const char* name;
    std::function<void()> act;
    const char* key;
    int intValue;
    std::string text;
    std::string line;  // the last "set" line the object received
  };
  // The cases share one panel and run in order, so each sees the state left by the one before.
  const Case cases[] = {
      {"text", [&] { typeInto(panel->textField(kTitle), "Porch"); }, "title", 0, "Porch",
       "set board Unit title string Porch"},
      {"int text", [&] { typeInto(panel->textField(kCount), "42"); }, "count", 42, "42", "set board Unit count int 42"},
      {"empty int text", [&] { typeInto(panel->textField(kCount), ""); }, "count", 0, "",
       "set board Unit count string "},
      {"password", [&] { typeInto(panel->textField(kSecret), "pw"); }, "secret", 0, dvrScramblePassword("pw"),
       "set board Unit secret string " + dvrScramblePassword("pw")},
      {"slider field over the range", [&] { typeInto(panel->textField(kLevel), "500"); }, "level", 10, "10",
       "set board Unit level int 10"},
      {"slider field under the range", [&] { typeInto(panel->textField(kLevel), "-3"); }, "level", 1, "1",
       "set board Unit level int 1"},
      {"slider",
       [&] {
         panel->slider(kLevel)->SetValue(3);
         fire(panel->slider(kLevel), wxEVT_SLIDER);
       },
       "level", 3, "3", "set board Unit level int 3"},
      {"check off",
       [&] {
         panel->checkBox(kEnabled)->SetValue(false);
         fire(panel->checkBox(kEnabled), wxEVT_CHECKBOX);
       },
       "enabled", 0, "0", "set board Unit enabled int 0"},
      {"spin",
       [&] {
         panel->spin(kChannel)->SetValue(77);
         wxSpinEvent event(wxEVT_SPINCTRL, panel->spin(kChannel)->GetId());
         event.SetEventObject(panel->spin(kChannel));
         event.SetPosition(77);
         panel->spin(kChannel)->GetEventHandler()->ProcessEvent(event);
       },
       "channel", 77, "77", "set board Unit channel int 77"},
      {"choice by value", [&] { choose(panel->list(kMode), "0  ~  Off"); }, "mode", 0, "Off",
       "set board Unit mode int 0"},
      {"choice by text", [&] { choose(panel->list(kColour), "Red"); }, "colour", 0, "Red",
       "set board Unit colour string Red"},
      {"button", [&] { fire(panel->button(kReset), wxEVT_BUTTON); }, "reset", 1, "1", "set board Unit reset int 1"},
      {"button again", [&] { fire(panel->button(kReset), wxEVT_BUTTON); }, "reset", 1, "1",
       "set board Unit reset int 1"},
      {"numbered button", [&] { fire(panel->numberedButtons(kMonitor)[2], wxEVT_BUTTON); }, "monitor", 3, "3",
       "set board Unit monitor int 3"},
      {"rule", [&] { choose(panel->list(kRule), "Night"); }, "rule", 0, "Night", "set board Unit rule string Night"},
      {"port", [&] { choose(panel->list(kPort), "COM2"); }, "port", 0, "COM2", "set board Unit port string COM2"},
      {"layout", [&] { choose(panel->list(kLayout), ""); }, "layout", 0, "", "set board Unit layout string "},
      {"file", [&] { panel->fileChosen(kPicture, wxString::FromUTF8(picture)); }, "picture", 0, picture,
       "set board Unit picture string " + picture},
  };
  // Each case must cause exactly one "set" line, with the value and text it expects.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = gadget->lines.size();
    c.act();
    EXPECT_EQ(set().getInt(c.key), c.intValue);
    EXPECT_EQ(std::string(set().getText(c.key)), c.text);
    ASSERT_EQ(gadget->lines.size(), before + 1) << "one apply per change";
    EXPECT_EQ(gadget->lines.back(), c.line);
  }
  // The slider and its field show the clamped number the handler applied last.
  EXPECT_EQ(panel->slider(kLevel)->GetValue(), 3);
  EXPECT_EQ(panel->textField(kLevel)->GetValue(), "3");
  EXPECT_TRUE(panel->previewLoaded(kPicture));
  const wxImage shown = panel->previewButton(kPicture)->GetBitmap().ConvertToImage();
  ASSERT_TRUE(shown.IsOk());
  // The middle pixel has the red of the saved picture.
  EXPECT_EQ(shown.GetRed(shown.GetWidth() / 2, shown.GetHeight() / 2), 200) << "the file's picture is shown";
  // Of all the cases, only the check box played a sound.
  EXPECT_EQ(recorder->played, (std::vector<std::string>{"checkbox.wav"}));

  // Typing 500 into the field of the 1 to 10 slider: 10 stored and shown.
  typeInto(panel->textField(kLevel), "500");
  // 500 is above the slider's maximum of 10, so 10 is stored and shown in both controls.
  EXPECT_EQ(set().getInt("level"), 10);
  EXPECT_EQ(panel->textField(kLevel)->GetValue(), "10");
  EXPECT_EQ(panel->slider(kLevel)->GetValue(), 10);

  // A picture that cannot be loaded shows "..." again.
  panel->fileChosen(kPicture, wxString::FromUTF8(dir->file("missing.bmp")));
  EXPECT_FALSE(panel->previewLoaded(kPicture));
  EXPECT_EQ(std::string(set().getText("picture")), dir->file("missing.bmp"));
}

TEST_F(SettingPanelTest, BrowseAsksForAPictureAndCancelChangesNothing) {
  dvrSettingPanel* panel = makePanel();
  DialogCatcher dialogs;
  // Both the browse and the preview button open a picture dialog, which the catcher cancels.
  fire(panel->browseButton(kPicture), wxEVT_BUTTON);
  fire(panel->previewButton(kPicture), wxEVT_BUTTON);
  ASSERT_EQ(dialogs.fileDialogs.size(), 2u);
  for (const auto& asked : dialogs.fileDialogs) {
    EXPECT_EQ(asked.title, "Select file");
    EXPECT_EQ(asked.text, "Image files|*.jpg;*.jpeg;*.bmp;*.png");
  }
  // The cancelled dialogs changed nothing and sent no line.
  EXPECT_EQ(std::string(set().getText("picture")), dir->file("none.png"));
  EXPECT_TRUE(gadget->lines.empty());
}

TEST_F(SettingPanelTest, ARefusedChoiceIsReportedAndTheStoredValueShownAfterTheRefresh) {
  dvrSettingPanel* panel = makePanel();
  DialogCatcher dialogs;
  choose(panel->list(kMode), "0  ~  Off");
  EXPECT_TRUE(dialogs.messages.empty()) << "an accepted value says nothing";

  // The Gadget turns 9 back into 4, and the panel reports the refusal in a message box.
  choose(panel->list(kMode), "9");
  EXPECT_EQ(set().getInt("mode"), 4);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text,
            "The setting could not be applied. This can be due to hardware or software limits.");
  EXPECT_EQ(dialogs.messages[0].title, "Tavel DVR");
  // Storing the value marked the panel dirty; only the refresh puts "Slow" back in the list.
  EXPECT_TRUE(panel->isDirty());
  panel->refreshIfDirty();
  EXPECT_FALSE(panel->isDirty());
  EXPECT_EQ(panel->list(kMode)->GetStringSelection(), "4  ~  Slow");
}

TEST_F(SettingPanelTest, ModesShowRuntimeOrNormalEntriesAndAdvancedOnesOnlyInAdvancedMode) {
  struct Mode {
    const char* name;
    bool runtime;
    int advanced;
    std::vector<int> shown, hidden;
  };
  // Normal mode hides advanced, runtime and hidden entries; advanced mode adds advanced ones;
  // runtime mode shows only runtime entries.
  const Mode modes[] = {
      {"normal", false, 0, {kTitle, kEnabled}, {kExpert, kLive, kInternal}},
      {"advanced", false, 1, {kTitle, kEnabled, kExpert}, {kLive, kInternal}},
      {"run-time", true, 1, {kLive}, {kTitle, kEnabled, kExpert, kInternal}},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    // Read when the panel is built, then flipped to show a built panel is not affected.
    globals->setInt("advanced", mode.advanced);
    dvrSettingPanel* panel = makePanel(mode.runtime);
    // Switching advanced mode later leaves a built panel as it is.
    globals->setInt("advanced", 1 - mode.advanced);
    EXPECT_EQ(panel->advancedMode(), mode.advanced != 0);
    auto hasControl = [&](int i) { return panel->textField(i) || panel->checkBox(i); };
    for (int i : mode.shown) EXPECT_TRUE(hasControl(i)) << i;
    for (int i : mode.hidden) EXPECT_FALSE(hasControl(i)) << i;
    // Each panel is destroyed before the next mode builds its own.
    frame->Destroy();
    frame = nullptr;
    settle();
  }
}

TEST_F(SettingPanelTest, ALockedSetDisablesEveryControlButItsButtons) {
  set().setLocked(true);
  // The set is locked before the panel is built.
  dvrSettingPanel* panel = makePanel();
  const wxWindow* disabled[] = {panel->textField(kTitle), panel->textField(kCount), panel->textField(kSecret),
                                panel->list(kMode),        panel->list(kColour),     panel->slider(kLevel),
                                panel->textField(kLevel),  panel->checkBox(kEnabled), panel->textField(kPicture),
                                panel->browseButton(kPicture), panel->spin(kChannel), panel->list(kRule),
                                panel->list(kPort),        panel->list(kLayout)};
  for (const wxWindow* w : disabled) {
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->IsEnabled()) << w->GetId();
  }
  // Buttons stay enabled in a locked set.
  EXPECT_TRUE(panel->button(kReset)->IsEnabled());
  for (const wxButton* b : panel->numberedButtons(kMonitor)) EXPECT_TRUE(b->IsEnabled());
}

TEST_F(SettingPanelTest, ValuesChangedElsewhereReachTheControlsOnTheRefresh) {
  dvrSettingPanel* panel = makePanel();
  EXPECT_FALSE(panel->isDirty());
  // A change from another thread must only set the dirty flag without touching the controls.
  std::thread writer([&] {
    set().setText("title", "From a thread");
    set().setInt("level", 2);
  });
  writer.join();
  EXPECT_TRUE(panel->isDirty());
  EXPECT_EQ(panel->textField(kTitle)->GetValue(), "Hello") << "only the flag is set on a notification";

  set().setInt("mode", 0);
  set().setText("colour", "Red");
  set().setInt("enabled", 0);
  set().setInt("channel", 200);
  set().setText("rule", "Night");
  set().setText("port", "nowhere");
  set().setFlags("reset", READONLY, true);
  set().setText("secret", dvrScramblePassword("other"));
  // The shown password text is kept so the refresh can be shown to leave it alone.
  const wxString secretShown = panel->textField(kSecret)->GetValue();
  const std::size_t lines = gadget->lines.size();
  // Clears the flag and brings every control up to the set, without sending any command.
  panel->refreshIfDirty();
  EXPECT_FALSE(panel->isDirty());
  EXPECT_EQ(gadget->lines.size(), lines) << "a refresh applies nothing";
  EXPECT_EQ(panel->textField(kTitle)->GetValue(), "From a thread");
  EXPECT_EQ(panel->slider(kLevel)->GetValue(), 2);
  EXPECT_EQ(panel->textField(kLevel)->GetValue(), "2");
  EXPECT_EQ(panel->list(kMode)->GetSelection(), 0);
  EXPECT_EQ(panel->list(kColour)->GetStringSelection(), "Red");
  EXPECT_FALSE(panel->checkBox(kEnabled)->GetValue());
  EXPECT_EQ(panel->spin(kChannel)->GetValue(), 200);
  EXPECT_EQ(panel->list(kRule)->GetStringSelection(), "Night");
  // "nowhere" is not in the port list, so entry 0 is selected.
  EXPECT_EQ(panel->list(kPort)->GetSelection(), 0) << "a value not listed selects the first entry";
  // The READONLY flag set after building disables the button on refresh.
  EXPECT_FALSE(panel->button(kReset)->IsEnabled());
  EXPECT_EQ(panel->textField(kSecret)->GetValue(), secretShown) << "password fields are left alone";

  // Refresh notifications (256): at once on the main thread, through the flag from another.
  dvrNotifier refresher;
  // Refresh notifications from this notifier now reach the panel.
  panel->observeRefresher(&refresher);
  set().setText("title", "Main");
  // Takes the title change so nothing else is pending.
  panel->refreshIfDirty();  // nothing else pending
  set().setInt("channel", 5);
  // From another thread the notification only marks the panel dirty, so the spin still shows 200.
  std::thread([&] { refresher.notify(dvrNOTIFY_LIVE_REFRESHED); }).join();
  EXPECT_EQ(panel->spin(kChannel)->GetValue(), 200);
  // On the main thread the same notification refreshes at once.
  refresher.notify(dvrNOTIFY_LIVE_REFRESHED);
  EXPECT_EQ(panel->spin(kChannel)->GetValue(), 5);
  EXPECT_FALSE(panel->isDirty()) << "the refresh took every change";
}

TEST_F(SettingPanelTest, ANewRuleFromTheWizardJoinsTheRuleSetAndBecomesTheValue) {
  dvrSettingPanel* panel = makePanel();
  DialogCatcher dialogs;
  // With no wizard set, the button reports it in a message and adds nothing.
  fire(panel->browseButton(kRule), wxEVT_BUTTON);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "The rule wizard is not available.");
  EXPECT_EQ(rules.count(), 2u);

  std::string offered;
  bool complete = false;
  // The hook gets the rule named "temporary", renames it and returns the flag as its answer.
  dvrSettingPanel::setRuleWizard([&](wxWindow*, dvrRule& rule) {
    offered = rule.name();
    rule.rename("Evening");
    return complete;
  });
  fire(panel->browseButton(kRule), wxEVT_BUTTON);
  EXPECT_EQ(offered, "temporary");
  // A wizard returning false leaves the set and the value unchanged.
  EXPECT_EQ(rules.count(), 2u) << "a cancelled wizard's rule is discarded";
  EXPECT_EQ(std::string(set().getText("rule")), "Weekend");

  complete = true;
  const std::size_t lines = gadget->lines.size();
  // A wizard returning true adds its rule and makes it the value.
  fire(panel->browseButton(kRule), wxEVT_BUTTON);
  ASSERT_EQ(rules.count(), 3u);
  EXPECT_NE(rules.byName("Evening"), nullptr);
  EXPECT_EQ(std::string(set().getText("rule")), "Evening");
  EXPECT_EQ(gadget->lines.size(), lines) << "the value is stored without a command";
  // The list is rebuilt with the new rule last and selected.
  EXPECT_EQ(entries(panel->list(kRule)), (std::vector<std::string>{"", "Night", "Weekend", "Evening"}));
  EXPECT_EQ(panel->list(kRule)->GetStringSelection(), "Evening");
  EXPECT_EQ(dialogs.messages.size(), 1u);
}

// A menu's submenus, each as "title: [id] item [id x] checked item ...".
// (The toolkit shows the menu's own title as items of its own.)
std::vector<std::string> submenuTexts(const wxMenu& menu) {
  // Builds one string per submenu so a whole menu is compared in one expectation.
  std::vector<std::string> out;
  for (const wxMenuItem* item : menu.GetMenuItems()) {
    const wxMenu* sub = item->GetSubMenu();
    // Only items with a submenu are listed.
    if (!sub) continue;
    std::string text = item->GetItemLabelText().utf8_string() + ":";
    for (const wxMenuItem* inner : sub->GetMenuItems()) {
      // Checkable items are marked x when checked and o when not.
      const char* mark = inner->IsCheckable() ? (inner->IsChecked() ? " x] " : " o] ") : "] ";
      text += " [" + std::to_string(inner->GetId()) + mark + inner->GetItemLabelText().utf8_string();
    }
    out.push_back(text);
  }
  return out;
}

TEST_F(SettingPanelTest, TheSettingMenuListsEachGroupsEntriesWithTheirValues) {
  dvrSettingSet s;
  s.declare("", "Look", GROUP, 0);
  s.declare("name", "Name", TEXT, STRING);
  s.declare("speed", "Speed", CHOICE, INT);
  s.addChoice("Low", 1);
  s.addChoice("High", 5);
  s.declare("inner", "Inner", HIDDEN, INT);
  s.declare("show", "Show", CHECK, INT);
  s.declare("", "Motion", GROUP, 0);
  s.declare("level", "Level", SLIDER, INT, 1, 10);
  s.setText("name", "Front");
  s.setInt("speed", 5);
  s.setInt("show", 1);
  s.setInt("level", 3);
  // Item ids are 700 plus the descriptor index: Name 701, Speed 702, Show 704, Level 706; the
  // hidden Inner (703) and the groups get no item.
  dvrSettingMenu menu("Camera settings", &s, 700);
  EXPECT_EQ(menu.GetTitle(), "Camera settings");
  EXPECT_EQ(submenuTexts(menu), (std::vector<std::string>{"Look: [701] Name  (Front) [702] Speed  (High) [704 x] Show",
                                                       "Motion: [706] Level  (3)"}));
  EXPECT_TRUE(menu.ownsItem(706));
  // 707 is past the last descriptor.
  EXPECT_FALSE(menu.ownsItem(707));
}

TEST_F(SettingPanelTest, ChoosingASettingMenuItemAsksForTheValueAndAppliesIt) {
  // Item ids are 600 plus the descriptor index of the test set.
  auto menu = std::make_unique<dvrSettingMenu>("Unit", &set(), 600);
  DialogCatcher dialogs;
  std::vector<std::string> titles;
  struct Case {
    const char* name;
    int index;
    std::function<int(wxDialog*)> answer;
    const char* key;
    int intValue;
    std::string text;
    bool applied;
  };
  const Case cases[] = {
      {"text", kTitle,
       [](wxDialog* d) {
         auto* entry = dynamic_cast<wxTextEntryDialog*>(d);
         if (!entry) return wxID_CANCEL;
         EXPECT_EQ(entry->GetValue(), "Hello");
         entry->SetValue("Side door");
         return wxID_OK;
       },
       "title", 0, "Side door", true},
      {"choice", kMode,
       [](wxDialog* d) {
         auto* choice = dynamic_cast<wxSingleChoiceDialog*>(d);
         if (!choice) return wxID_CANCEL;
         EXPECT_EQ(choice->GetSelection(), 1) << "the current value is selected";
         choice->SetSelection(0);
         return wxID_OK;
       },
       "mode", 0, "Off", true},
      {"slider", kLevel,
       [](wxDialog* d) {
         auto* slider = dynamic_cast<dvrSliderDialog*>(d);
         if (!slider) return wxID_CANCEL;
         EXPECT_EQ(slider->value(), 7);
         slider->slider()->SetValue(9);
         return wxID_OK;
       },
       "level", 9, "9", true},
      {"cancelled", kLevel, [](wxDialog*) { return wxID_CANCEL; }, "level", 9, "9", false},
      {"check", kEnabled, nullptr, "enabled", 0, "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer also records each dialog's title; the check case opens none, so its null answer
    // is never called.
    dialogs.answer = [&](wxDialog* d) {
      titles.push_back(d->GetTitle().utf8_string());
      return c.answer(d);
    };
    const std::size_t before = gadget->lines.size();
    // choose returns whether a value was applied.
    EXPECT_EQ(menu->choose(600 + c.index, nullptr), c.applied);
    EXPECT_EQ(set().getInt(c.key), c.intValue);
    EXPECT_EQ(std::string(set().getText(c.key)), c.text);
    EXPECT_EQ(gadget->lines.size(), before + (c.applied ? 1 : 0));
    if (c.applied) {
      const std::vector<std::string> log = logLines();
      ASSERT_FALSE(log.empty());
      // For the choice the log shows the stored number, not the label.
      EXPECT_EQ(log.back(), "new value: " + (c.index == kMode ? std::string("0") : c.text));
    }
  }
  // One dialog per case except the check, which toggles without asking.
  EXPECT_EQ(titles, (std::vector<std::string>{"Title", "Mode", "Level", "Level"}));

  // A menu whose set has gone edits nothing.
  gadget.reset();
  // Once the gadget and its set are gone, the menu applies nothing.
  EXPECT_FALSE(menu->choose(600 + kEnabled, nullptr));
}

// A simulated capture board "Brisa1" with the cameras Gate and Yard.
class DeviceSettingsTest : public dvrEngineTest {
 protected:
  // A simulated board with two cameras.
  void SetUp() override {
    dvrEngineTest::SetUp();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    dvrRegisterDeviceKinds();
    dvrStartCapturePipeline();
    console->execute("AddCard brisa Brisa1");
    console->execute("AddCamera Brisa1 0 Gate");
    console->execute("AddCamera Brisa1 1 Yard");
    board = dvrCapture()->boards().findBoard("Brisa1");
    ASSERT_NE(board, nullptr);
  }
  void TearDown() override {
    // The window is destroyed and settled before the pipeline stops.
    if (owner) owner->Destroy();
    settle();
    core->stop();
    core->setCaptureSide(nullptr);
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }

  dvrBoard* board = nullptr;
  wxFrame* owner = nullptr;
};

TEST_F(DeviceSettingsTest, TheWindowShowsTheRuntimeSettingsTitledByTheDevice) {
  owner = new wxFrame(nullptr, wxID_ANY, "live");
  // The board has runtime settings; a set with one plain check has none.
  ASSERT_TRUE(dvrHasRuntimeSettings(board->settings()));
  dvrSettingSet plain;
  plain.declare("x", "X", CHECK, INT);
  EXPECT_FALSE(dvrHasRuntimeSettings(plain));

  // No notifier is given, so the window gets no live refreshes.
  wxFrame* unnamed = dvrOpenDeviceSettingsWindow(owner, board, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->GetTitle(), "Brisa1");
  // With a name set, the title becomes the device and its name joined by " - ".
  board->settings().declare("name", "Name", TEXT, STRING);
  board->settings().setText("name", "Front desk");
  wxFrame* window = dvrOpenDeviceSettingsWindow(owner, board, nullptr);
  ASSERT_NE(window, nullptr);
  // Each call opens a new window, even for the same device.
  EXPECT_NE(window, unnamed) << "each call opens a new window";
  EXPECT_EQ(window->GetTitle(), "Brisa1 - Front desk");
  EXPECT_EQ(window->GetParent(), owner);
  EXPECT_TRUE(window->IsShown());
  // A fixed-size window: no resize border or maximise box.
  EXPECT_FALSE(window->HasFlag(wxRESIZE_BORDER));
  EXPECT_FALSE(window->HasFlag(wxMAXIMIZE_BOX));
  EXPECT_TRUE(window->HasFlag(wxMINIMIZE_BOX));
  EXPECT_TRUE(window->HasFlag(wxCLOSE_BOX));
  EXPECT_TRUE(window->HasFlag(wxCAPTION));

  // The window's first child is the panel.
  auto* panel = dynamic_cast<dvrSettingPanel*>(window->GetChildren().GetFirst()->GetData());
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->runtimeMode());
  // The window's client area is sized to the panel.
  EXPECT_EQ(window->GetClientSize(), panel->GetSize());
  const dvrSettingSet& s = board->settings();
  const int monitor = s.find("rt_tvout1");
  ASSERT_GE(monitor, 0);
  // The runtime monitor setting has 32 numbered buttons.
  EXPECT_EQ(panel->numberedButtons(monitor).size(), 32u);
  EXPECT_NE(panel->checkBox(s.find("rt_tvOSDrec")), nullptr);
  // "ID" is not a runtime setting, so it has no control here.
  EXPECT_EQ(panel->spin(s.find("ID")), nullptr) << "settings of the setup panel are not shown";

  // A port list offers the devices with a serial line after the computer's ports.
  dvrSettingSet dome;
  dome.declare("domecom", "COM port", PORT, STRING);
  // The stored "brisa1" selects "Brisa1", so the port is matched regardless of case.
  dome.setText("domecom", "brisa1");
  auto* ports = new dvrSettingPanel(owner, &dome, false, 2, false);
  EXPECT_EQ(entries(ports->list(0)), (std::vector<std::string>{"", "COM1", "COM2", "COM3", "COM4", "Brisa1"}));
  EXPECT_EQ(ports->list(0)->GetStringSelection(), "Brisa1");
  // Destroyed before the local set it shows goes out of scope.
  ports->Destroy();
}

TEST_F(DeviceSettingsTest, TheLiveWindowsRefreshUpdatesAndADeletedDeviceClosesTheWindow) {
  owner = new wxFrame(nullptr, wxID_ANY, "live");
  dvrNotifier liveWindow;
  // A weak reference goes null once the window is destroyed.
  wxWeakRef<wxFrame> window = dvrOpenDeviceSettingsWindow(owner, board, &liveWindow);
  ASSERT_TRUE(window);
  auto* panel = dynamic_cast<dvrSettingPanel*>(window->GetChildren().GetFirst()->GetData());
  ASSERT_NE(panel, nullptr);
  const int rec = board->settings().find("rt_tvOSDrec");
  ASSERT_NE(panel->checkBox(rec), nullptr);
  const bool before = panel->checkBox(rec)->GetValue();
  board->settings().setInt("rt_tvOSDrec", before ? 0 : 1);
  // The notification refreshes the check box with the new value.
  liveWindow.notify(dvrNOTIFY_LIVE_REFRESHED);
  EXPECT_EQ(panel->checkBox(rec)->GetValue(), !before);

  // The device goes while its window is open: the panel drops the set at
  // once and the window closes; later refreshes find nothing to reach.
  console->execute("DelCard Brisa1");
  // The board was deleted with its card and must not be used again.
  board = nullptr;
  // The panel drops the set as soon as the device is deleted.
  EXPECT_EQ(panel->settingSet(), nullptr);
  // A refresh after the deletion finds no set to reach.
  liveWindow.notify(dvrNOTIFY_LIVE_REFRESHED);
  settle();
  EXPECT_FALSE(window) << "the window of a deleted device closes";
  // The closed window no longer observes the notifier.
  EXPECT_EQ(liveWindow.observerCount(), 0u);
}

TEST_F(DeviceSettingsTest, ApplyToAllCopiesTheGroupsValuesToEveryCamera) {
  dvrCamera* gate = dvrCapture()->cameras().findCamera("Gate");
  dvrCamera* yard = dvrCapture()->cameras().findCamera("Yard");
  ASSERT_NE(gate, nullptr);
  ASSERT_NE(yard, nullptr);
  dvrSettingSet& g = gate->settings();
  int motionGroup = -1;
  for (int i = 0; i < g.count(); ++i)
    if (g.at(i).type == GROUP && std::string(g.at(i).label.view()) == "Motion detection") motionGroup = i;
  // The group is found by its label "Motion detection".
  ASSERT_GE(motionGroup, 0);
  console->execute("set camera Gate mot_sens1 int 9");
  console->execute("set camera Gate mot_edge int 6");
  console->execute("set camera Gate framerate int 3");
  console->execute("set camera Yard framerate int 12");
  // Yard starts with a different sensitivity, so the copy is visible.
  ASSERT_NE(yard->settings().getInt("mot_sens1"), 9);

  owner = new wxFrame(nullptr, wxID_ANY, "setup");
  auto* panel = new dvrSettingPanel(owner, &g, true, 2, false);
  owner->Show();
  // Copies each value of Gate's motion group to Yard; framerate is in another group and keeps
  // Yard's 12.
  panel->applyToAll(motionGroup);
  EXPECT_EQ(yard->settings().getInt("mot_sens1"), 9);
  EXPECT_EQ(yard->settings().getInt("mot_edge"), 6);
  EXPECT_EQ(g.getInt("mot_sens1"), 9);
  EXPECT_EQ(yard->settings().getInt("framerate"), 12) << "another group's value stays";
}

}  // namespace
