// The help pages: the frame the command Help opens (its page in the current
// language, the English one when the language has none, the message when
// neither exists, a new frame for every request), "help" at the console
// still answering with the commands, and F1 in each of the recorder's
// windows asking for that window's page.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/language.h"
#include "core/process.h"
#include "core/text.h"
#include "tests/support/fixture.h"
#include "tests/ui/window_support.h"
#include "ui/console_window.h"
#include "ui/help_frame.h"
#include "ui/interface.h"
#include "ui/live_window.h"
#include "ui/main_window.h"
#include "ui/setup_window.h"

namespace {

using namespace dvrTestWindows;

// Keeps the text of every message box and confirms it.
class MessageCatcher : public wxModalDialogHook {
 public:
  MessageCatcher() { Register(); }
  ~MessageCatcher() override { Unregister(); }
  std::vector<std::string> messages;

 protected:
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) messages.push_back(box->GetMessage().utf8_string());
    return wxID_OK;
  }
  void Exit(wxDialog*) override {}
};

// The help frames open now: frames holding the HTML view, each by the
// window names the help command gives them ("frame" is every frame's name
// by default).
std::vector<wxFrame*> helpFrames() {
  std::vector<wxFrame*> frames;
  for (wxWindow* window : wxTopLevelWindows) {
    auto* frame = dynamic_cast<wxFrame*>(window);
    if (frame && !frame->IsBeingDeleted() && frame->GetName() == "frame" && frame->FindWindow("htmlWindow"))
      frames.push_back(frame);
  }
  return frames;
}

wxHtmlWindow* pageView(wxFrame* frame) {
  return dynamic_cast<wxHtmlWindow*>(frame->FindWindow("htmlWindow"));
}

void closeHelpFrames() {
  for (wxFrame* frame : helpFrames()) frame->Destroy();
  settle();
}

class HelpTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    startWindowedRecorder(*dir, *globals);
    std::filesystem::create_directory_symlink(TAVEL_SOURCE_DIR "/resources/help", dir->file("help"));
    std::filesystem::create_directory_symlink(TAVEL_LANGUAGES_DIR, dir->file("languages"));
  }
  void TearDown() override {
    closeHelpFrames();
    ui.reset();
    settle();
    core->stop();
    core->setCaptureSide(nullptr);
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }

  std::unique_ptr<dvrInterface> ui;
};

TEST_F(HelpTest, OpensThePageOfTheCurrentLanguageInAFrameOfItsOwn) {
  struct Case {
    const char* language;
    const char* topic;
    std::string page;  // below the help directory
    std::string title;
    std::string heading;
  };
  const Case cases[] = {
      {"fi", "mainwindow", "fi/mainwindow.html", "Ohje", "Pääikkuna"},
      {"fi_FI", "setupwindow", "fi/setupwindow.html", "Ohje", "Asetusikkuna"},
      {"de", "viewerwindow", "de/viewerwindow.html", "Hilfe", "Der Aufnahmebetrachter"},
      {"en", "consolewindow", "en_US/consolewindow.html", "Help", "The console"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    dvrLanguageScope language(dvrFindLanguage(c.language));
    EXPECT_EQ(dvrShowHelp(c.topic), 1);
    settle();
    const std::vector<wxFrame*> frames = helpFrames();
    ASSERT_EQ(frames.size(), 1u);
    wxFrame* frame = frames[0];
    EXPECT_EQ(frame->GetTitle().utf8_string(), c.title);
    EXPECT_EQ(frame->GetParent(), nullptr);
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(frame->GetSize(), wxSize(400, 600));
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_EQ(frame->GetIcons().GetIconByIndex(0).GetWidth(), 16);
    wxHtmlWindow* view = pageView(frame);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetOpenedPage().utf8_string(), "file://" + dir->file("help") + "/" + c.page);
    EXPECT_NE(view->ToText().utf8_string().find(c.heading), std::string::npos) << view->ToText().utf8_string();
    closeHelpFrames();
  }
}

TEST_F(HelpTest, FallsBackToEnglishAndSaysWhenThereIsNoPage) {
  std::filesystem::remove(dir->file("help"));
  std::filesystem::create_directories(dir->file("help/en_US"));
  std::filesystem::create_directories(dir->file("help/fi"));
  dir->write("help/en_US/onlyenglish.html", "<html><body><p>Only in English</p></body></html>");
  dvrLanguageScope language(dvrFindLanguage("fi"));
  MessageCatcher catcher;
  EXPECT_EQ(dvrShowHelp("onlyenglish"), 1);
  settle();
  ASSERT_EQ(helpFrames().size(), 1u);
  EXPECT_EQ(pageView(helpFrames()[0])->GetOpenedPage().utf8_string(),
            "file://" + dir->file("help/en_US/onlyenglish.html"));
  closeHelpFrames();

  EXPECT_EQ(dvrShowHelp("nowhere"), 0);
  settle();
  EXPECT_TRUE(helpFrames().empty());
  EXPECT_EQ(catcher.messages, std::vector<std::string>{"Aiheelle nowhere ei löytynyt ohjetiedostoa."});
}

TEST_F(HelpTest, TheHelpCommandOpensAFrameForEveryRequest) {
  ui = std::make_unique<dvrInterface>();
  MessageCatcher catcher;
  EXPECT_EQ(console->execute("help mainwindow"), 1);
  EXPECT_EQ(console->execute("Help mainwindow"), 1);
  settle();
  EXPECT_EQ(helpFrames().size(), 2u) << "two requests, two frames";
  EXPECT_EQ(console->execute("help nowhere"), 0);
  EXPECT_EQ(catcher.messages, std::vector<std::string>{"No help file could be found for nowhere."});
  // A command word still answers with its parameters, a bare "help" with the commands.
  EXPECT_EQ(console->answer("help savesettings").reply, "SaveSettings FILE (settings.tvl is read at start)");
  EXPECT_NE(console->answer("help").reply.find("\nLanguage ID\n"), std::string::npos);
  settle();
  EXPECT_EQ(helpFrames().size(), 2u);
  EXPECT_EQ(catcher.messages.size(), 1u);
}

// F1 in a window, or in any window inside it, asks for that window's page.
class HelpRequestTest : public HelpTest {
 protected:
  void SetUp() override {
    HelpTest::SetUp();
    console->execute("AddCard brisa Brisa1");
    console->execute("AddCamera Brisa1 0 Gate");
    console->bind("Help", [this](const dvrCommand& c, int) {
      requested.push_back(std::string(c.param(1)));
      return 1;
    });
    ui = std::make_unique<dvrInterface>();
  }
  void TearDown() override {
    if (dvrSetupWindow* setup = dvrSetupWindow::instance()) setup->Destroy();
    settle();
    HelpTest::TearDown();
  }
  // Presses F1 with the focus in a window: the key goes to the focused window first.
  static void pressF1(wxWindow* focused) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_F1;
    key.SetEventObject(focused);
    focused->HandleWindowEvent(key);
  }
  // The deepest first child: a control inside the window.
  static wxWindow* innermost(wxWindow* window) {
    while (!window->GetChildren().empty()) {
      wxWindow* child = window->GetChildren().front();
      if (child->IsTopLevel()) break;
      window = child;
    }
    return window;
  }

  std::vector<std::string> requested;
};

TEST_F(HelpRequestTest, EachWindowAsksForItsOwnPage) {
  console->execute("openwindow setup");
  console->execute("openwindow console");
  settle();
  struct Case {
    const char* label;
    wxWindow* window;
    std::string topic;
  };
  const Case windows[] = {
      {"main window", ui->mainWindow(), "mainwindow"},
      {"setup window", dvrSetupWindow::instance(), "setupwindow"},
      {"console window", ui->window("console"), "consolewindow"},
  };
  for (const Case& c : windows) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(c.window, nullptr);
    for (wxWindow* focused : {c.window, innermost(c.window)}) {
      requested.clear();
      pressF1(focused);
      EXPECT_EQ(requested, std::vector<std::string>{c.topic});
    }
    // Other keys are the window's own.
    requested.clear();
    wxKeyEvent other(wxEVT_CHAR_HOOK);
    other.m_keyCode = WXK_F2;
    c.window->HandleWindowEvent(other);
    EXPECT_TRUE(requested.empty());
  }

  console->execute("openwindow live");
  settle();
  dvrLiveWindow* live = dvrLiveWindow::instance();
  ASSERT_NE(live, nullptr);
  requested.clear();
  pressF1(live);
  EXPECT_EQ(requested, std::vector<std::string>{"livewindow"});
  // A camera window of the live window is a window of its own.
  console->execute("openwindow camera Gate");
  settle();
  wxWindow* camera = nullptr;
  for (wxWindow* child : live->GetChildren())
    if (child->IsTopLevel()) camera = child;
  ASSERT_NE(camera, nullptr);
  requested.clear();
  pressF1(camera);
  EXPECT_EQ(requested, std::vector<std::string>{"livewindow"});
}

}  // namespace
