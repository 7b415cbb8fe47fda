// The setup window over a simulated board: its tree after devices, cameras
// and users come and go, the editor each selection shows and the rights it
// asks for, the add and remove flows with the command lines they issue, the
// settings saved and exported (to paths with blanks), the language menu, the
// refresh of dirty editors, the setting panels it shows, and the camera setup
// panel's mask painting, clipped at the grid's edges and kept in the
// camera's mask settings.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/console.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/users.h"
#include "devices/device_kinds.h"
#include "pipeline/board.h"
#include "pipeline/board_container.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "pipeline/image.h"
#include "tests/support/fixture.h"
#include "tests/ui/window_support.h"
#include "ui/camera_panel.h"
#include "ui/camera_setup_panel.h"
#include "ui/interface.h"
#include "ui/list_dialog.h"
#include "ui/login_dialog.h"
#include "ui/setting_panel.h"
#include "ui/setup_window.h"

namespace {

using namespace dvrTestWindows;

// Answers the modal dialogs instead of showing them: message boxes are
// kept and confirmed, file dialogs kept and cancelled, list dialogs handed
// to `pick` (which selects entries), anything else (the login prompt) kept
// by title and cancelled.
class DialogCatcher : public wxModalDialogHook {
 public:
  // Registering in the constructor and unregistering in the destructor means only the dialogs
  // shown while a catcher lives are answered, so each test creates one just before the steps whose
  // dialogs it wants to see.
  DialogCatcher() { Register(); }
  ~DialogCatcher() override { Unregister(); }

  // The text of each message box, in the order shown; every box is answered with OK.
  std::vector<std::string> messages;
  std::vector<std::string> fileDialogs;  // title, then wildcard
  std::vector<std::string> others;       // titles
  // Title and entry labels of the latest list dialog; the entries are cleared each time one opens,
  // so only the last list is kept.
  std::string listTitle;
  std::vector<std::string> listEntries;
  // Indices to select in the next list dialog; empty: cancel it.
  std::vector<int> pick;
  // Fills a login dialog in while it runs modally; unset: it is cancelled.
  std::function<void(dvrwxLoginDialog&)> login;

 protected:
  // A hook's Enter returning anything but wxID_NONE keeps the dialog hidden and makes ShowModal
  // return that value, so every branch but the login one answers without showing a window.
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      messages.push_back(box->GetMessage().utf8_string());
      return wxID_OK;
    }
    if (auto* files = dynamic_cast<wxFileDialog*>(dialog)) {
      fileDialogs.push_back(files->GetMessage().utf8_string());
      fileDialogs.push_back(files->GetWildcard().utf8_string());
      return wxID_CANCEL;
    }
    if (auto* list = dynamic_cast<dvrListDialog*>(dialog)) {
      listTitle = list->GetTitle().utf8_string();
      listEntries.clear();
      for (int n = 0; n < list->list()->GetItemCount(); ++n)
        listEntries.push_back(list->list()->GetItemText(n).utf8_string());
      // With nothing to pick, ShowModal returns -1 and no entry is selected.
      if (pick.empty()) return -1;
      // Selects each listed index as a user would before confirming; the dialog's chosen values
      // are then read back through values().
      for (int n : pick) list->list()->SetItemState(n, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
      list->confirm();
      // ShowModal returns how many values the confirmed dialog holds, e.g. 2 when pick is {0, 1}.
      return static_cast<int>(list->values().size());
    }
    // Every dialog that reaches this point has its title kept, login prompts included, which is
    // how the tests count refused rights.
    others.push_back(dialog->GetTitle().utf8_string());
    auto* prompt = dynamic_cast<dvrwxLoginDialog*>(dialog);
    // Any dialog that is not a login prompt, and a login prompt while login is unset, is cancelled
    // without being shown.
    if (!prompt || !login) return wxID_CANCEL;
    // The fill is queued with CallAfter so it runs inside the dialog's own modal loop; login is
    // copied into the lambda, so changing it later cannot alter a call already queued.
    prompt->CallAfter([prompt, fill = login] {
      fill(*prompt);
      // A fill that does not end the dialog, for example one that never calls submit, still ends
      // it here, so ShowModal cannot block the test.
      if (prompt->IsModal()) prompt->EndModal(wxID_CANCEL);
    });
    return wxID_NONE;  // shown, and answered by the steps above
  }
  void Exit(wxDialog*) override {}
};

// Engine fixture with a windowed recorder; the setup window is opened through the console, and
// issued keeps the command lines it sends out.
class SetupWindowTest : public dvrEngineTest {
 protected:
  // Each test starts with one Brisa device named Brisa1 and no cameras or users.
  void SetUp() override {
    dvrEngineTest::SetUp();
    startWindowedRecorder(*dir, *globals);
    console->execute("AddCard brisa Brisa1");
  }
  // The window is destroyed and its pending deletion settled before the interface is reset and the
  // core stopped, so no window outlives the engine it draws from.
  void TearDown() override {
    if (dvrSetupWindow* setup = dvrSetupWindow::instance()) setup->Destroy();
    settle();
    // The rule editor factory may capture a test's local variables by reference, so it is reset
    // before another test can call it.
    dvrSetupWindow::ruleEditorFactory = nullptr;
    ui.reset();
    settle();
    core->stop();
    core->setCaptureSide(nullptr);
    dvrUnregisterDeviceKinds();
    dvrEngineTest::TearDown();
  }

  // Keeps every line of these commands as it was issued; a command not
  // passed on (Language: the test's language stays) is only kept.
  void record(std::vector<std::string> words, std::set<std::string> swallowed = {}) {
    // For each word the handler bound so far is found by a case-insensitive match on the console
    // table (the last match wins), then replaced with a wrapper that logs the line first.
    for (const std::string& word : words) {
      dvrConsole::Handler original;
      for (const auto& entry : console->table())
        if (dvrEqualNoCase(entry.word, word)) original = entry.handler;
      const bool pass = !swallowed.count(word);
      console->bind(word, [this, original, pass](const dvrCommand& c, int flag) {
        // The word is kept exactly as typed, which is why expectations mix "AddCard" with
        // "delcard" and "stop"; each parameter follows after one blank, e.g. "AddCamera Brisa1 0
        // Cam1".
        std::string line(c.word.view());
        for (int n = 1; n <= c.count; ++n) line += " " + std::string(c.param(n));
        issued.push_back(line);
        // A swallowed word, or one with no earlier handler, returns 1 without running anything, so
        // the line is recorded but has no effect.
        return pass && original ? original(c, flag) : 1;
      });
    }
  }

  // The interface is made once per test and reused by later calls, which rebind the same recorders
  // over the wrappers from the previous call.
  dvrSetupWindow* open() {
    if (!ui) ui = std::make_unique<dvrInterface>();
    record({"AddCard", "AddCamera", "DelCard", "DelCamera", "Stop", "Start", "SaveSettings", "AddUser", "DelUser",
            "Logout", "OpenWindow", "CloseWindow", "Language"},
           {"Language"});
    // Opening goes through the console as the program itself would, and settle lets the window
    // finish building before it is fetched.
    console->execute("openwindow setup");
    settle();
    // Lines issued while opening are dropped, so each test sees only the lines its own steps
    // cause.
    issued.clear();
    return dvrSetupWindow::instance();
  }

  // Walks the direct children of parent with wxWidgets' cookie iteration, returning their labels
  // in tree order; grandchildren are not included.
  std::vector<std::string> children(dvrSetupWindow* w, const wxTreeItemId& parent) {
    std::vector<std::string> out;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = w->tree()->GetFirstChild(parent, cookie); c.IsOk(); c = w->tree()->GetNextChild(parent, cookie))
      out.push_back(w->tree()->GetItemText(c).utf8_string());
    return out;
  }
  int descriptor(dvrSettingSet& set, const char* key) { return set.find(key); }
  // Returns nullptr once the camera has been deleted, which the remove test relies on.
  dvrCamera* camera(const char* name) { return dvrCapture()->cameras().findCamera(name); }

  std::unique_ptr<dvrInterface> ui;
  // Lines recorded by the wrappers since the last clear, in the order issued.
  std::vector<std::string> issued;
};

TEST_F(SetupWindowTest, TreeListsFixedEntriesDevicesCamerasAndUsersAndRebuildsOnlyWhatIsMissing) {
  // Input 0 holds Cam1 before the window opens, so the first tree already shows a camera under
  // Brisa1.
  console->execute("AddCamera Brisa1 0 Cam1");
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(ui->window("setup"), w);
  wxTreeCtrl* tree = w->tree();
  EXPECT_EQ(tree->GetItemText(w->rootItem()), "Tavel DVR");
  // The four fixed entries come first, then one entry per device in the order the devices were
  // added.
  EXPECT_EQ(children(w, w->rootItem()), (std::vector<std::string>{"Program settings", "User control", "Rule settings",
                                                                  "Add new device...", "Brisa1"}));
  const wxTreeItemId brisa = w->findChild(w->rootItem(), "Brisa1");
  EXPECT_EQ(children(w, brisa), (std::vector<std::string>{"Add new camera...", "Cam1"}));
  EXPECT_EQ(children(w, w->usersItem()), (std::vector<std::string>{"Add new user..."}));

  // Images: root 2, program 4, users 3, rules 7, add 6, device 1, camera 0.
  ASSERT_NE(tree->GetImageList(), nullptr);
  // Eight pictures, indices 0 to 7: the seven listed below plus 5, which is given to each user
  // entry further down.
  EXPECT_EQ(tree->GetImageList()->GetImageCount(), 8);
  EXPECT_EQ(tree->GetItemImage(w->rootItem()), 2);
  EXPECT_EQ(tree->GetItemImage(w->programItem()), 4);
  EXPECT_EQ(tree->GetItemImage(w->usersItem()), 3);
  EXPECT_EQ(tree->GetItemImage(w->rulesItem()), 7);
  EXPECT_EQ(tree->GetItemImage(w->addDeviceItem()), 6);
  EXPECT_EQ(tree->GetItemImage(brisa), 1);
  EXPECT_EQ(tree->GetItemImage(w->findChild(brisa, "Cam1")), 0);

  console->execute("AddCamera Brisa1 3 Cam4");
  console->execute("AddCard Network Net1");
  console->execute("adduser admin secret");
  console->execute("adduser bob secret");
  // The second rebuild must find every item already present and add nothing, which the count of
  // six below checks: four fixed entries, Brisa1 and Net1.
  w->rebuildTree();
  w->rebuildTree();
  EXPECT_EQ(children(w, brisa), (std::vector<std::string>{"Add new camera...", "Cam1", "Cam4"}));
  EXPECT_EQ(children(w, w->findChild(w->rootItem(), "Net1")), (std::vector<std::string>{"Add new camera..."}));
  // Users are listed before their add entry, unlike devices and cameras, whose add entry comes
  // first.
  EXPECT_EQ(children(w, w->usersItem()), (std::vector<std::string>{"admin", "bob", "Add new user..."}))
      << "users in creation order, the add entry last";
  EXPECT_EQ(tree->GetItemImage(w->findChild(w->usersItem(), "bob")), 5);
  EXPECT_EQ(children(w, w->rootItem()).size(), 6u) << "nothing doubled";

  // The menus and the buttons below the tree.
  wxMenuBar* bar = w->GetMenuBar();
  ASSERT_EQ(bar->GetMenuCount(), 2u);
  EXPECT_EQ(bar->GetMenuLabel(0), "&Options");
  EXPECT_EQ(bar->GetMenuLabel(1), "&Language");
  wxMenu* options = bar->GetMenu(0);
  ASSERT_EQ(options->GetMenuItemCount(), 3u);
  // Each expected menu item with its Ctrl shortcut letter, 0 meaning the item has no accelerator.
  const struct {
    const char* label;
    int key;  // with Ctrl; 0: none
  } items[] = {{"Save settings", 'S'}, {"Export settings...", 0}, {"Close", 'W'}};
  for (int n = 0; n < 3; ++n) {
    wxMenuItem* item = options->FindItemByPosition(n);
    EXPECT_EQ(item->GetItemLabelText(), items[n].label);
    // GetAccel hands back a new entry that the caller must delete, or null when the label has no
    // shortcut, hence the unique_ptr.
    std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
    if (items[n].key == 0) {
      EXPECT_EQ(accel, nullptr) << items[n].label;
    } else {
      ASSERT_NE(accel, nullptr) << items[n].label;
      EXPECT_EQ(accel->GetKeyCode(), items[n].key);
      EXPECT_EQ(accel->GetFlags(), wxACCEL_CTRL);
    }
  }
  EXPECT_EQ(w->removeButton()->GetLabel(), "&Remove");
  // Nothing is selected right after opening, so there is nothing to remove.
  EXPECT_FALSE(w->removeButton()->IsEnabled());
  // Three switch buttons; only the middle one is checked here, the others appear in the switch
  // button test as live pictures and gallery.
  ASSERT_EQ(w->switchButtons().size(), 3u);
  EXPECT_EQ(w->switchButtons()[1]->GetToolTipText(), "Open record viewer");
}

TEST_F(SetupWindowTest, MissingTreeImagesLeaveTheTreeWhole) {
  // The icons folder is left empty, so none of the tree's pictures can be loaded.
  std::filesystem::remove(dir->file("resources"));
  std::filesystem::create_directories(dir->file("resources/icons"));
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  // The image list still holds eight pictures, so the image indices given to items stay valid.
  EXPECT_EQ(w->tree()->GetImageList()->GetImageCount(), 8) << "a blank picture in place of each missing one";
  EXPECT_EQ(children(w, w->findChild(w->rootItem(), "Brisa1")), (std::vector<std::string>{"Add new camera..."}));
}

TEST_F(SetupWindowTest, SelectionShowsTheEditorOfTheItemAfterItsRight) {
  console->execute("AddCamera Brisa1 0 Cam1");
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  const wxTreeItemId brisa = w->findChild(w->rootItem(), "Brisa1");

  w->tree()->SelectItem(w->programItem());
  ASSERT_NE(w->settingPanel(), nullptr);
  EXPECT_EQ(w->settingPanel()->settingSet(), globals.get());
  // Kinds seen in this test: 0 for program settings and rules, 1 for a user, 2 for a device, 3 for
  // a camera.
  EXPECT_EQ(w->selectedKind(), 0);
  EXPECT_FALSE(w->removeButton()->IsEnabled());

  w->tree()->SelectItem(brisa);
  ASSERT_NE(w->settingPanel(), nullptr);
  EXPECT_EQ(w->settingPanel()->settingSet(), &dvrCapture()->boards().findBoard("Brisa1")->settings());
  EXPECT_EQ(w->selectedKind(), 2);
  EXPECT_TRUE(w->removeButton()->IsEnabled());

  w->tree()->SelectItem(w->findChild(brisa, "Cam1"));
  // A camera gets the camera setup panel, whose setting panel edits that camera's settings and
  // whose picture shows the same camera.
  ASSERT_NE(w->cameraPanel(), nullptr);
  EXPECT_EQ(w->settingPanel()->settingSet(), &camera("Cam1")->settings());
  EXPECT_EQ(w->cameraPanel()->picture()->camera(), camera("Cam1"));
  EXPECT_EQ(w->selectedKind(), 3);

  w->tree()->SelectItem(w->rulesItem());
  auto* label = dynamic_cast<wxStaticText*>(w->editor());
  ASSERT_NE(label, nullptr) << "a label stands in for the rule editor";
  EXPECT_EQ(label->GetLabel(), "Rule editor");
  EXPECT_EQ(w->selectedKind(), 0);

  // The add entries and the root have no editor, and the remove button stays disabled on each of
  // them.
  for (const wxTreeItemId& none : {w->findChild(brisa, "Add new camera..."), w->addDeviceItem(), w->addUserItem(),
                                   w->rootItem()}) {
    w->tree()->SelectItem(none);
    EXPECT_EQ(w->editor(), nullptr) << w->tree()->GetItemText(none);
    EXPECT_FALSE(w->removeButton()->IsEnabled());
  }

  wxWindow* made = nullptr;
  // With a factory set, selecting the rules entry shows whatever it builds in place of the label.
  dvrSetupWindow::ruleEditorFactory = [&made](wxWindow* parent) { return made = new wxPanel(parent); };
  w->tree()->SelectItem(w->rulesItem());
  EXPECT_NE(made, nullptr);
  EXPECT_EQ(w->editor(), made);

  // A user who may change settings but not adjust devices: the program
  // settings open, the device asks for a login, which is cancelled.
  console->execute("adduser admin secret");
  console->execute("adduser bob secret");
  // Bob is made current and given only c_setup, so the program settings open for him but a device
  // does not.
  dvrUsers()->setCurrent(dvrUsers()->find("bob"));
  console->execute("set user bob c_setup int 1");
  w->rebuildTree();
  DialogCatcher catcher;
  w->tree()->SelectItem(w->programItem());
  EXPECT_NE(w->settingPanel(), nullptr);
  EXPECT_TRUE(catcher.others.empty());
  w->tree()->SelectItem(brisa);
  EXPECT_EQ(catcher.others, (std::vector<std::string>{"Login - Tavel DVR"}));
  EXPECT_EQ(w->editor(), nullptr) << "refused: no editor";
  w->tree()->SelectItem(w->findChild(w->usersItem(), "bob"));
  EXPECT_EQ(w->editor(), nullptr);
  // Selecting a user also needs a right bob lacks, giving a second cancelled login.
  EXPECT_EQ(catcher.others.size(), 2u);

  dvrUsers()->setCurrent(dvrUsers()->find("admin"));
  // The selection moves away from bob first, so selecting him next is a fresh change of selection
  // under the administrator, who needs no login.
  w->tree()->SelectItem(w->programItem());
  w->tree()->SelectItem(w->findChild(w->usersItem(), "bob"));
  ASSERT_NE(w->settingPanel(), nullptr);
  EXPECT_EQ(w->settingPanel()->settingSet(), &dvrUsers()->find("bob")->settings());
  EXPECT_EQ(w->selectedKind(), 1);
}

TEST_F(SetupWindowTest, SwitchButtonsOpenTheirWindowsForUsersWithTheRight) {
  console->execute("adduser admin secret");
  console->execute("adduser bob secret");
  // Bob holds c_rec alone, so of the three switch buttons only the viewer is open to him.
  console->execute("set user bob c_rec int 1");
  dvrUsers()->setCurrent(dvrUsers()->find("bob"));
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  // Rebinding OpenWindow as swallowed keeps the viewer from really opening while the line is still
  // recorded.
  record({"OpenWindow"}, {"OpenWindow"});  // kept, not carried out
  DialogCatcher catcher;
  // A button event carrying the button's id and object is processed by the button itself, so it
  // reaches the window's handler as a real click would.
  auto click = [&](int n) {
    wxCommandEvent event(wxEVT_BUTTON, w->switchButtons()[n]->GetId());
    event.SetEventObject(w->switchButtons()[n]);
    w->switchButtons()[n]->ProcessWindowEvent(event);
  };
  click(1);
  EXPECT_EQ(issued, (std::vector<std::string>{"openwindow viewer"}));
  EXPECT_TRUE(catcher.others.empty());
  issued.clear();
  click(0);
  click(2);
  EXPECT_TRUE(issued.empty()) << "bob may not see live pictures nor the gallery";
  // Each refused button shows one login prompt, which the catcher cancels, and issues nothing.
  EXPECT_EQ(catcher.others, (std::vector<std::string>{"Login - Tavel DVR", "Login - Tavel DVR"}));
}

TEST_F(SetupWindowTest, AddDeviceIssuesTheLinesOfTheChosenHardware) {
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  DialogCatcher catcher;
  // pick is still empty, so the hardware list is cancelled.
  w->activateItem(w->addDeviceItem());
  EXPECT_EQ(catcher.listTitle, "Select hardware");
  EXPECT_EQ(catcher.listEntries,
            (std::vector<std::string>{"Brisa50/100/200", "Network Cameras", "Vivotek Cameras", "Sony IP Cameras",
                                      "HTTP Server", "USB DI/O 16/16", "TCP/IP Server", "TCP/IP Client"}));
  EXPECT_TRUE(issued.empty()) << "cancelled";

  // The counts are taken once: one device (one Brisa) before the loop.
  catcher.pick = {0, 1, 2, 3, 4, 5, 6, 7};
  w->activateItem(w->addDeviceItem());
  // One line per chosen kind, in list order; the Brisa is named Brisa2 because Brisa1 already
  // exists.
  EXPECT_EQ(issued, (std::vector<std::string>{"AddCard brisa Brisa2", "AddCard Network Network_1",
                                              "AddCard vivotek Vivotek", "AddCard sony SonyIP",
                                              "AddCard httpserver HTTPServer", "AddCard usbdio USBDIO_1",
                                              "AddCard server TCPServer", "AddCard client Client_1"}));
  const auto top = children(w, w->rootItem());
  EXPECT_NE(std::find(top.begin(), top.end(), "Network_1"), top.end()) << "the tree rebuilt with the new device";
}

TEST_F(SetupWindowTest, AddCameraOffersTheFreeInputsAndRestartsCaptureOnce) {
  // Cam2 sits on input 1 of Brisa1 (zero-based), which the list shows one-based as "Brisa [2]" and
  // so leaves out.
  console->execute("AddCamera Brisa1 1 Cam2");
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  const wxTreeItemId brisa = w->findChild(w->rootItem(), "Brisa1");
  DialogCatcher catcher;
  catcher.pick = {0, 1};
  w->activateItem(w->findChild(brisa, "Add new camera..."));
  EXPECT_EQ(catcher.listTitle, "Add camera");
  ASSERT_GE(catcher.listEntries.size(), 3u);
  EXPECT_EQ(catcher.listEntries[0], "Brisa [1]");
  EXPECT_EQ(catcher.listEntries[1], "Brisa [3]") << "input 2 is taken by Cam2";
  // Entries 0 and 1 are inputs 0 and 2; each camera is named after its board and one-based input
  // (input 2 gives Brisa1-3), and capture is stopped and started once after both adds.
  EXPECT_EQ(issued, (std::vector<std::string>{"AddCamera Brisa1 0 Brisa1-1", "AddCamera Brisa1 2 Brisa1-3", "stop",
                                              "start"}));
  EXPECT_EQ(children(w, brisa), (std::vector<std::string>{"Add new camera...", "Cam2", "Brisa1-1", "Brisa1-3"}));

  issued.clear();
  catcher.pick.clear();
  w->activateItem(w->findChild(brisa, "Add new camera..."));
  EXPECT_TRUE(issued.empty()) << "nothing chosen: no restart";
}

TEST_F(SetupWindowTest, AddUserAsksLoginAndPasswordTwiceAndIssuesAddUser) {
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  DialogCatcher catcher;
  // login is unset, so the "Add user" prompt is cancelled and no line is issued.
  w->activateItem(w->addUserItem());
  EXPECT_EQ(catcher.others, (std::vector<std::string>{"Add user"}));
  EXPECT_TRUE(issued.empty()) << "cancelled";

  catcher.login = [](dvrwxLoginDialog& dialog) {
    dialog.loginField()->SetValue("carol");
    dialog.passwordField()->SetValue("abcd");
    // The confirm field is only checked to exist here; the fill types the same password twice and
    // submits.
    ASSERT_NE(dialog.confirmField(), nullptr);
    dialog.confirmField()->SetValue("abcd");
    dialog.submit();
  };
  w->activateItem(w->addUserItem());
  EXPECT_EQ(issued, (std::vector<std::string>{"AddUser carol abcd"}));
  // Only carol is listed, since this test adds no other user.
  EXPECT_EQ(children(w, w->usersItem()), (std::vector<std::string>{"carol", "Add new user..."}));
}

TEST_F(SetupWindowTest, RemoveFlowsForCameraDeviceAndUsers) {
  console->execute("AddCamera Brisa1 0 Cam1");
  console->execute("adduser admin secret");
  console->execute("adduser bob secret");
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  // The administrator is made current so that no removal asks for a login.
  dvrUsers()->setCurrent(dvrUsers()->find("admin"));
  DialogCatcher catcher;

  const wxTreeItemId brisa = w->findChild(w->rootItem(), "Brisa1");
  w->tree()->SelectItem(w->findChild(brisa, "Cam1"));
  ASSERT_NE(w->cameraPanel(), nullptr);
  w->removeSelected();
  // Only the first two lines are compared: the camera's window is closed before the camera is
  // deleted.
  ASSERT_GE(issued.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(issued.begin(), issued.begin() + 2),
            (std::vector<std::string>{"closewindow camera Cam1", "delcamera Cam1"}));
  EXPECT_EQ(camera("Cam1"), nullptr);
  EXPECT_EQ(w->editor(), nullptr);
  EXPECT_EQ(children(w, brisa), (std::vector<std::string>{"Add new camera..."}));

  // The administrator stays while another user exists; bob goes.
  issued.clear();
  w->tree()->SelectItem(w->findChild(w->usersItem(), "admin"));
  w->removeSelected();
  // The refusal comes as a message box, which the catcher answers with OK; no line is issued and
  // the tree is unchanged.
  EXPECT_EQ(catcher.messages, (std::vector<std::string>{"Administrator can't be removed if other users are present!"}));
  EXPECT_TRUE(issued.empty());
  EXPECT_EQ(children(w, w->usersItem()), (std::vector<std::string>{"admin", "bob", "Add new user..."}));
  w->tree()->SelectItem(w->findChild(w->usersItem(), "bob"));
  w->removeSelected();
  EXPECT_EQ(issued, (std::vector<std::string>{"deluser bob"}));
  EXPECT_EQ(children(w, w->usersItem()), (std::vector<std::string>{"admin", "Add new user..."}));

  issued.clear();
  w->tree()->SelectItem(w->findChild(w->rootItem(), "Brisa1"));
  ASSERT_EQ(w->selectedKind(), 2);
  w->removeSelected();
  // Removing a device closes the viewer and live windows and deletes the card between a stop and a
  // start.
  EXPECT_EQ(issued, (std::vector<std::string>{"closewindow viewer", "closewindow live", "stop", "delcard Brisa1",
                                              "start"}));
  EXPECT_EQ(dvrCapture()->boards().findBoard("Brisa1"), nullptr);
  EXPECT_FALSE(w->findChild(w->rootItem(), "Brisa1").IsOk());
}

TEST_F(SetupWindowTest, SaveAndExportWriteExactlyTheFileChosenEvenWithBlanks) {
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->saveSettings();
  // The plain save writes settings.tvl in the settings folder and issues that path as its only
  // parameter.
  const std::string settings = dvrGetPath(dvrPATH_SETTINGS) + "/settings.tvl";
  EXPECT_EQ(issued, (std::vector<std::string>{"savesettings " + settings}));
  EXPECT_TRUE(std::filesystem::is_regular_file(settings));

  issued.clear();
  // Both folder names contain blanks, so the path stays whole only if the saving command takes
  // every word after its name.
  const std::string folder = dir->file("my exports/second dir");
  std::filesystem::create_directories(folder);
  w->exportSettings(wxString::FromUTF8(folder), "my settings.tvl");
  EXPECT_EQ(issued, (std::vector<std::string>{"savesettings " + folder + "/my settings.tvl"}));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/my settings.tvl"));
  // A command that took only the first word would have written a file named "my" in the test
  // folder.
  EXPECT_FALSE(std::filesystem::exists(dir->file("my"))) << "nothing written at the path's first word";
  // The exported file holds exactly the text the settings produce.
  EXPECT_EQ(dvrReadFile(folder + "/my settings.tvl"), dvrSettingsText());
  const auto log = logLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "savesettings " + folder + "/my settings.tvl"), log.end());

  // The menu item asks with a save dialog; cancelled, nothing is issued.
  issued.clear();
  DialogCatcher catcher;
  // Position 1 of the Options menu is "Export settings..."; its save dialog is cancelled by the
  // catcher, so nothing is written.
  wxCommandEvent menu(wxEVT_MENU, w->GetMenuBar()->GetMenu(0)->FindItemByPosition(1)->GetId());
  w->ProcessWindowEvent(menu);
  EXPECT_EQ(catcher.fileDialogs, (std::vector<std::string>{"Export settings", "Settings (*.tvl)|*.tvl"}));
  EXPECT_TRUE(issued.empty());
}

TEST_F(SetupWindowTest, LanguageMenuListsTheLanguagesAndIssuesTheChoice) {
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  const dvrLanguageList& list = w->languages();
  ASSERT_GE(list.entries.size(), 2u);
  EXPECT_EQ(list.entries[0].name, "System language");
  EXPECT_EQ(list.entries[0].id, 0);
  wxMenu* menu = w->GetMenuBar()->GetMenu(1);
  ASSERT_EQ(menu->GetMenuItemCount(), list.entries.size());
  for (std::size_t n = 0; n < list.entries.size(); ++n) {
    wxMenuItem* item = menu->FindItemByPosition(n);
    // Language items use ids from 256 upward, one per list entry, so entry n has id 256 + n.
    EXPECT_EQ(item->GetId(), 256 + static_cast<int>(n));
    EXPECT_TRUE(item->IsRadio());
    EXPECT_EQ(item->IsChecked(), list.entries[n].id == 0) << "the current language (system) is ticked";
  }
  DialogCatcher catcher;
  // Language is swallowed by the recorder, so the line is issued but the test's language stays as
  // it was.
  w->chooseLanguage(1);
  EXPECT_EQ(issued, (std::vector<std::string>{dvrFormat("language %d", list.entries[1].id)}));
  ASSERT_EQ(catcher.messages.size(), 1u);
  EXPECT_EQ(catcher.messages[0], "The language has been changed to " + list.entries[1].name +
                                     ". Some texts will still be shown in the previous language until Tavel DVR is "
                                     "restarted.\nPlease remember to save settings, if not done automatically.");
}

TEST_F(SetupWindowTest, TitleAndDirtyEditorsFollowTheWindowRefresh) {
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  globals->setText("customer", "Back door");
  ui->refreshWindows();
  // The title is built from the customer setting and shows "Not logged in" because no user is
  // current.
  EXPECT_EQ(w->GetTitle(), "Settings - Back door - Not logged in");

  w->tree()->SelectItem(w->programItem());
  dvrSettingPanel* panel = w->settingPanel();
  ASSERT_NE(panel, nullptr);
  // The key's index in the global set is what the panel uses to find the field that edits it.
  const int customer = globals->find("customer");
  globals->setText("customer", "Front door");
  // Changing the setting outside the panel marks the panel dirty; the next window refresh reloads
  // it and clears the mark.
  EXPECT_TRUE(panel->isDirty());
  ui->refreshWindows();
  EXPECT_FALSE(panel->isDirty());
  EXPECT_EQ(panel->textField(customer)->GetValue(), "Front door");
}

TEST_F(SetupWindowTest, ClosingReopensTheMainWindowUnlessOpenedNotTo) {
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  // Close(true) forces the close, and settle lets the window finish being destroyed before
  // instance() is checked.
  w->Close(true);
  settle();
  EXPECT_EQ(dvrSetupWindow::instance(), nullptr);
  EXPECT_EQ(ui->window("setup"), nullptr);
  EXPECT_EQ(issued, (std::vector<std::string>{"openwindow main"}));

  issued.clear();
  // A window built with true issues nothing when it closes, so the main window is not reopened.
  auto* quiet = new dvrSetupWindow(true);
  quiet->Close(true);
  settle();
  EXPECT_TRUE(issued.empty());
}

// The setting panels as the setup window shows them.
TEST_F(SetupWindowTest, PanelsClampSlidersListStmodeNumbersAndLockTheAdministrator) {
  globals->setInt("advanced", 1);
  console->execute("adduser admin secret");
  dvrUsers()->setCurrent(dvrUsers()->find("admin"));
  DialogCatcher catcher;
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->tree()->SelectItem(w->programItem());
  dvrSettingPanel* panel = w->settingPanel();
  ASSERT_NE(panel, nullptr);

  const int key = globals->find("keyinterval");
  ASSERT_NE(panel->slider(key), nullptr);
  EXPECT_EQ(panel->slider(key)->GetMax(), 10);
  // Typing 500 is clamped to the slider's maximum of 10, and the setting, the slider and the text
  // all end at 10.
  panel->textField(key)->SetValue("500");
  EXPECT_EQ(globals->getInt("keyinterval"), 10);
  EXPECT_EQ(panel->slider(key)->GetValue(), 10);
  EXPECT_EQ(panel->textField(key)->GetValue(), "10");

  wxChoice* stmode = panel->list(globals->find("stmode"));
  ASSERT_NE(stmode, nullptr);
  std::vector<std::string> numbers;
  for (unsigned n = 0; n < stmode->GetCount(); ++n) numbers.push_back(stmode->GetString(n).utf8_string());
  // The split-screen mode list shows these numbers in this order.
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "4", "6", "8", "9", "10", "13", "16", "25", "36"}));

  w->tree()->SelectItem(w->findChild(w->usersItem(), "admin"));
  panel = w->settingPanel();
  ASSERT_NE(panel, nullptr);
  dvrSettingSet& admin = dvrUsers()->find("admin")->settings();
  int rights = 0;
  for (const char* right : {"c_live", "c_rec", "c_setup", "c_gallery", "c_remote", "c_brdsetup", "c_brdadjust",
                            "c_camsetup", "c_camadjust", "c_rules", "c_users", "c_img", "c_mpg", "c_quit",
                            "c_preset", "c_ptz", "group1", "group2", "group3", "group4"}) {
    wxCheckBox* box = panel->checkBox(admin.find(right));
    ASSERT_NE(box, nullptr) << right;
    EXPECT_TRUE(box->GetValue()) << right;
    EXPECT_FALSE(box->IsEnabled()) << right;
    ++rights;
  }
  // Exactly twenty rights are checked, each shown ticked and disabled for the administrator.
  EXPECT_EQ(rights, 20);
}

// The cells a brush at a grid cell reaches, clipped to the grid.
std::set<std::pair<int, int>> brushCells(int column, int row, int brush) {
  std::set<std::pair<int, int>> cells;
  for (int r = 0; r < dvrGRID_ROWS; ++r)
    for (int c = 0; c < dvrGRID_COLUMNS; ++c)
      if (std::hypot(c - column, r - row) <= brush - 0.5) cells.insert({c, r});
  return cells;
}

// Reads the mask under the camera's image lock; without an image buffer it records a failure and
// returns no cells.
std::set<std::pair<int, int>> maskedCells(dvrCamera* camera) {
  std::set<std::pair<int, int>> cells;
  std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
  if (!camera->image()) {
    ADD_FAILURE() << "the camera has no image buffer";
    return cells;
  }
  for (int r = 0; r < dvrGRID_ROWS; ++r)
    for (int c = 0; c < dvrGRID_COLUMNS; ++c)
      if (camera->image()->maskCell(c, r)) cells.insert({c, r});
  return cells;
}

TEST_F(SetupWindowTest, MaskPaintingIsClippedToTheGridAndKeptInTheMaskSettings) {
  console->execute("AddCamera Brisa1 0 Cam1");
  // Capture is started so the camera has the image buffer that holds its mask.
  console->execute("start");
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  w->tree()->SelectItem(w->findChild(w->findChild(w->rootItem(), "Brisa1"), "Cam1"));
  dvrCameraSetupPanel* panel = w->cameraPanel();
  ASSERT_NE(panel, nullptr);
  dvrCamera* cam = camera("Cam1");
  EXPECT_EQ(panel->brushSize(), 4);
  EXPECT_EQ(panel->brushSlider()->GetMin(), 1);
  EXPECT_EQ(panel->brushSlider()->GetMax(), 10);
  EXPECT_EQ(panel->picture()->GetClientSize(), wxSize(352, 288));

  // "Show motion" is the camera's motion overlay setting.
  panel->showMotionBox()->SetValue(true);
  wxCommandEvent toggle(wxEVT_CHECKBOX, panel->showMotionBox()->GetId());
  toggle.SetEventObject(panel->showMotionBox());
  toggle.SetInt(1);
  panel->showMotionBox()->ProcessWindowEvent(toggle);
  EXPECT_EQ(cam->settings().getInt("rt_motion"), 1);

  // Not masking: a click paints nothing.
  wxMouseEvent click(wxEVT_LEFT_DOWN);
  // In every case the pointer's cell is x / 8, y / 8, rounded down: 176 and 144 give cell (22,
  // 18).
  click.SetPosition(wxPoint(176, 144));
  click.SetEventObject(panel->picture()->inputWindow());
  panel->picture()->inputWindow()->ProcessWindowEvent(click);
  EXPECT_TRUE(maskedCells(cam).empty());
  // After masking is turned on, the same click paints a brush of the default size 4 around that
  // cell.
  panel->setMasking(true);
  panel->picture()->inputWindow()->ProcessWindowEvent(click);
  EXPECT_EQ(maskedCells(cam), brushCells(22, 18, 4)) << "the left button paints under the pointer";
  // The right-button event carries no event object yet still reaches the handler, and clears the
  // cells just painted.
  wxMouseEvent right(wxEVT_RIGHT_DOWN);
  right.SetPosition(wxPoint(176, 144));
  panel->picture()->inputWindow()->ProcessWindowEvent(right);
  EXPECT_TRUE(maskedCells(cam).empty()) << "the right button erases";

  // Brushes at and beyond every edge: only the grid's cells within reach.
  struct Case {
    const char* what;
    int x, y, brush;
    int column, row;  // the pointer's cell
  };
  // 351 / 8 gives 43 and 287 / 8 gives 35; the cells beyond the picture (50 at x 400) and far
  // above it (-625) must still paint only cells that lie inside the grid.
  const Case cases[] = {
      {"top left corner, brush 2", 0, 0, 2, 0, 0},
      {"bottom right corner, brush 10", 351, 287, 10, 43, 35},
      {"bottom right corner, brush 1", 351, 287, 1, 43, 35},
      {"right of the picture", 400, 100, 3, 50, 12},
      {"far outside above", 100, -5000, 10, 12, -625},
      {"left edge, brush 10", 0, 144, 10, 0, 18},
  };
  for (const Case& c : cases) {
    {
      // The mask is cleared under the image lock before each case, so no cells from an earlier
      // case remain.
      std::lock_guard<std::recursive_mutex> lock(cam->imageLock());
      for (int r = 0; r < dvrGRID_ROWS; ++r)
        for (int col = 0; col < dvrGRID_COLUMNS; ++col) cam->image()->setMaskCell(col, r, 0);
    }
    panel->setBrushSize(c.brush);
    panel->paintAt(c.x, c.y, 1);
    EXPECT_EQ(maskedCells(cam), brushCells(c.column, c.row, c.brush)) << c.what;
  }

  // The mask settings hold what the image holds: two cells in the top left.
  {
    std::lock_guard<std::recursive_mutex> lock(cam->imageLock());
    for (int r = 0; r < dvrGRID_ROWS; ++r)
      for (int col = 0; col < dvrGRID_COLUMNS; ++col) cam->image()->setMaskCell(col, r, 0);
  }
  // A brush of 1 paints one cell at each corner, (0, 0) and the bottom-right cell.
  panel->setBrushSize(1);
  panel->paintAt(0, 0, 1);
  panel->paintAt(351, 287, 1);
  // Six texts of 264 characters each hold the whole grid; one painted corner cell changes only the
  // first character of mask0 and the other only the last character of mask5, every other character
  // staying 'A'.
  std::string top(264, 'A'), bottom(264, 'A');
  top[0] = 'B';
  bottom[263] = 'B';
  EXPECT_EQ(std::string(cam->settings().getText("mask0")), top);
  for (int m = 1; m < 5; ++m) EXPECT_EQ(std::string(cam->settings().getText(dvrFormat("mask%d", m))), std::string(264, 'A'));
  EXPECT_EQ(std::string(cam->settings().getText("mask5")), bottom);
  // The mask text also appears in the saved settings text as a string setting.
  EXPECT_NE(dvrSettingsText().find("mask5 string " + bottom), std::string::npos) << "saved with the settings";
}

TEST_F(SetupWindowTest, ScreenshotOfTheCameraSetupPanelWithAPaintedMask) {
  console->execute("AddCamera Brisa1 0 Cam1");
  console->execute("start");
  dvrSetupWindow* w = open();
  ASSERT_NE(w, nullptr);
  // Fixed position and size, and an expanded tree, keep the screenshot the same from run to run.
  w->SetPosition(wxPoint(0, 0));
  w->SetSize(wxSize(1000, 700));
  w->tree()->ExpandAll();
  w->tree()->SelectItem(w->findChild(w->findChild(w->rootItem(), "Brisa1"), "Cam1"));
  dvrCameraSetupPanel* panel = w->cameraPanel();
  ASSERT_NE(panel, nullptr);
  panel->setMasking(true);
  panel->setBrushSize(5);
  // A stroke of brush 5 along y 80, every 20 pixels from 40 to 300, plus one brush-3 dot lower
  // right.
  for (int x = 40; x <= 300; x += 20) panel->paintAt(x, 80, 1);
  panel->setBrushSize(3);
  panel->paintAt(300, 240, 1);
  // Refreshes on each turn of the main loop until the picture has drawn at least one frame, so the
  // screenshot shows a drawn mask.
  ASSERT_TRUE(mainLoopUntil([&] {
    w->refreshWindow();
    return panel->picture()->picturesDrawn() > 0;
  }));
  settle();
  w->refreshWindow();
  settle();
  const Picture shot = screenshot(dir->file("setup-camera-mask.png"));
  ASSERT_GT(shot.width, 0) << "no screenshot";
  const std::vector<std::uint8_t>& shown = panel->picture()->lastFrame().mask;
  // The drawn frame must hold as many non-zero mask bytes as the camera's image has masked cells.
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](std::uint8_t v) { return v != 0; }),
            static_cast<long>(maskedCells(camera("Cam1")).size()))
      << "the picture shows the mask painted";
}

}  // namespace
