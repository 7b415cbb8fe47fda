/*
 * Builds a settings frame with a tree on the left and one editor panel on the right for the
 * selected tree item. A selection goes through selectItem, then destroyEditor, then showEditor. A
 * double-click on an "Add new ..." entry goes through activateItem, one of the add flows and
 * rebuildTree. Remove goes through removeSelected. Every change to the recorder is sent as a text
 * line through issue to the process console. The file-scope g_setup pointer and the rebuilding_
 * flag are the shared state: the pointer tracks the live window, and the flag makes selectItem
 * ignore events caused by tree edits.
 */
#include "ui/main_window.h"
#include "ui/setup_window.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cstdio>
#include <memory>

#include "core/console.h"
#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/users.h"
#include "pipeline/board.h"
#include "pipeline/board_container.h"
#include "pipeline/camera.h"
#include "pipeline/camera_container.h"
#include "pipeline/capture_engine.h"
#include "ui/camera_setup_panel.h"
#include "ui/list_dialog.h"
#include "ui/login_dialog.h"
#include "ui/help_frame.h"
#include "ui/setting_panel.h"

namespace {

// The pointer instance() returns: the constructor sets it and the destructor clears it, but only
// if it still points at that window.
dvrSetupWindow* g_setup = nullptr;
constexpr const char* kProduct = "Tavel DVR";
constexpr int kTreeImageSize = 16;

// Translates text through dvrTr and converts the UTF-8 result to a wxString; wx only converts.
wxString tr(const char* text) { return wxString::FromUTF8(dvrTr(text)); }
wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

// Menu ids start past wxID_HIGHEST so they cannot collide with wx stock ids.
enum {
  kSaveId = wxID_HIGHEST + 1,
  kExportId,
  kCloseId,
};

// What a tree item stands for; the text of the item names the object.
class RoleData : public wxTreeItemData {
 public:
  // The tree takes ownership of this data once it is passed to AddRoot, AppendItem or InsertItem.
  explicit RoleData(dvrSetupWindow::Role role) : role(role) {}
  dvrSetupWindow::Role role;
};

// Tree images by index, from the icons directory.
constexpr const char* kTreeImages[] = {"/kamera.xpm",     "/kortti16.xpm", "/tavel 16.xpm", "/tyyppi.xpm",
                                       "/properties.xpm", "/tyyppi1.xpm",  "/plussab.xpm",  "/arrows16.xpm"};
// These indices are positions in kTreeImages, because buildImages adds the images in array order,
// so the two lists must stay in the same order.
enum { kCameraImage, kDeviceImage, kRootImage, kUsersImage, kProgramImage, kUserImage, kAddImage, kRulesImage };

// A picture scaled to the tree's image size; a transparent one when the
// file is missing or unreadable, so the image indices stay as they are.
wxBitmap treeImage(const std::string& file) {
  wxImage image;
  if (wxFileExists(wx(file))) {
    // Silences wx's error report for an unreadable file while the load runs; the fallback below
    // handles the failure.
    wxLogNull quiet;
    image.LoadFile(wx(file), wxBITMAP_TYPE_XPM);
  }
  if (!image.IsOk()) {
    // A fully transparent 16x16 placeholder still takes one slot in the image list, so the indices
    // of later images do not shift.
    image.Create(kTreeImageSize, kTreeImageSize);
    image.InitAlpha();
    for (int y = 0; y < kTreeImageSize; ++y)
      for (int x = 0; x < kTreeImageSize; ++x) image.SetAlpha(x, y, 0);
  } else if (image.GetWidth() != kTreeImageSize || image.GetHeight() != kTreeImageSize) {
    // The image list holds only 16x16 images, so any other size is scaled to fit.
    image.Rescale(kTreeImageSize, kTreeImageSize, wxIMAGE_QUALITY_HIGH);
  }
  return wxBitmap(image);
}

// A button picture of the buttons directory; a plain square when missing.
wxBitmap buttonImage(const std::string& file) {
  wxImage image;
  if (wxFileExists(wx(file))) {
    wxLogNull quiet;
    image.LoadFile(wx(file), wxBITMAP_TYPE_PNG);
  }
  if (!image.IsOk()) {
    // Fallback: a 24x24 light grey square, so the bitmap button still has a face.
    image.Create(24, 24);
    image.SetRGB(wxRect(0, 0, 24, 24), 192, 192, 192);
  }
  return wxBitmap(image);
}

// Every editor, flow and switch button checks a named right through this before acting.
bool allowed(wxWindow* parent, const char* right) { return requireRight(parent, right); }

}  // namespace

// Empty unless set elsewhere; when it is empty or returns null, selectItem shows a plain label
// instead.
std::function<wxWindow*(wxWindow* parent)> dvrSetupWindow::ruleEditorFactory;

// ---------------------------------------------------------------- window

dvrSetupWindow* dvrSetupWindow::instance() { return g_setup; }

// Recomputed on each call, so refreshWindow can detect a change of user or language.
wxString dvrSetupWindow::titleText() { return dvrWindowTitle(tr("Settings")); }

// The order matters: languages_ must be built before buildMenus reads it, and tree_ must exist
// before buildImages attaches the image list to it.
dvrSetupWindow::dvrSetupWindow(bool keepMainClosed)
    : wxFrame(nullptr, wxID_ANY, titleText(), wxDefaultPosition, wxSize(1000, 700)),
      keepMainClosed_(keepMainClosed) {
  // Overwrites any earlier value without checking it.
  g_setup = this;
  languages_.build();
  buildMenus();
  dvrBindHelpRequest(this, "setupwindow");

  auto* body = new wxPanel(this, wxID_ANY);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  tree_ = new wxTreeCtrl(body, wxID_ANY, wxDefaultPosition, wxSize(220, -1),
                         wxTR_DEFAULT_STYLE | wxTR_SINGLE | wxBORDER_SUNKEN);
  buildImages();
  left->Add(tree_, 1, wxEXPAND | wxALL, 3);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  remove_ = new wxButton(body, wxID_ANY, tr("&Remove"));
  remove_->SetToolTip(tr("Remove an item."));
  remove_->Enable(false);
  buttons->Add(remove_, 0, wxALL, 2);
  struct Switch {
    const char* file;
    const char* tip;
    const char* right;
    const char* line;
  };
  // Each switch holds an icon file, a tooltip marked with dvrTrNoop and translated at
  // tr(each.tip), the right checked on a click, and the console line sent when that check passes.
  static constexpr Switch kSwitches[] = {
      {"/live_icon_small.png", dvrTrNoop("Open live window"), "c_live", "openwindow live"},
      {"/view_icon_small.png", dvrTrNoop("Open record viewer"), "c_rec", "openwindow viewer"},
      {"/photo_icon_small.png", dvrTrNoop("Open gallery"), "c_gallery", "openwindow gallery"},
  };
  for (const Switch& each : kSwitches) {
    auto* button = new wxBitmapButton(body, wxID_ANY, buttonImage(dvrGetPath(dvrPATH_BUTTONS) + each.file));
    button->SetToolTip(tr(each.tip));
    // The lambda copies the entry; its strings are static literals, so they outlive the button.
    button->Bind(wxEVT_BUTTON, [this, each](wxCommandEvent&) {
      if (allowed(this, each.right)) issue(each.line);
    });
    buttons->Add(button, 0, wxALL, 2);
    switches_.push_back(button);
  }
  left->Add(buttons, 0);
  auto* hint = new wxStaticText(body, wxID_ANY, tr("Please double-click on 'Add new device/camera...' to add new."));
  // Wraps at the same 220 pixels as the tree's width.
  hint->Wrap(220);
  left->Add(hint, 0, wxALL, 3);
  row->Add(left, 0, wxEXPAND);

  // host_ holds at most one editor at a time in its vertical sizer.
  host_ = new wxPanel(body, wxID_ANY);
  host_->SetSizer(new wxBoxSizer(wxVERTICAL));
  row->Add(host_, 1, wxEXPAND | wxALL, 2);
  body->SetSizer(row);

  remove_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { removeSelected(); });
  tree_->Bind(wxEVT_TREE_SEL_CHANGED, [this](wxTreeEvent& event) { selectItem(event.GetItem()); });
  tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, [this](wxTreeEvent& event) { activateItem(event.GetItem()); });
  Bind(wxEVT_CLOSE_WINDOW, &dvrSetupWindow::onClose, this);

  // The tree is filled and expanded before the frame is shown.
  rebuildTree();
  tree_->ExpandAll();
  Show();
}

dvrSetupWindow::~dvrSetupWindow() {
  // The editor goes before the tree and the sets it shows.
  if (editor_) {
    editor_->Destroy();
    editor_ = nullptr;
  }
  // A newer window may already have taken the global, so it is cleared only when it still names
  // this one.
  if (g_setup == this) g_setup = nullptr;
  // Unless the window was opened with keepMainClosed, closing it asks the console to reopen the
  // main window.
  if (!keepMainClosed_) issue("openwindow main");
}

// The close event is never vetoed: the frame always destroys itself.
void dvrSetupWindow::onClose(wxCloseEvent&) { Destroy(); }

// Without a console the line is dropped silently.
void dvrSetupWindow::issue(const std::string& line) {
  if (dvrConsole* console = dvrProcess().console) console->execute(line);
}

void dvrSetupWindow::buildMenus() {
  auto* options = new wxMenu;
  options->Append(kSaveId, tr("&Save settings") + "\tCtrl-S");
  options->Append(kExportId, tr("&Export settings..."));
  options->Append(kCloseId, tr("&Close") + "\tCtrl-W");
  auto* language = new wxMenu;
  const int current = dvrCurrentLanguage();
  // The loop ends at the first index for which at() returns null. Menu ids are the base plus the
  // index, so index 2 gets id 258 and the range handler turns that back into chooseLanguage(2).
  for (int index = 0; dvrLanguageList::Entry* entry = languages_.at(index); ++index) {
    wxMenuItem* item = language->AppendRadioItem(kLanguageMenuBase + index, tr(entry->name.c_str()));
    // The entry keeps a pointer to its radio item.
    entry->item = item;
    item->Enable(true);
    if (entry->id == current) item->Check(true);
  }
  auto* bar = new wxMenuBar;
  bar->Append(options, tr("&Options"));
  bar->Append(language, tr("&Language"));
  SetMenuBar(bar);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { saveSettings(); }, kSaveId);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { onExport(); }, kExportId);
  Bind(wxEVT_MENU, [this](wxCommandEvent&) { Close(true); }, kCloseId);
  // Only ids up to the base plus kMax - 1 are routed, so entries at higher indices would get no
  // handler.
  Bind(
      wxEVT_MENU, [this](wxCommandEvent& event) { chooseLanguage(event.GetId() - kLanguageMenuBase); },
      kLanguageMenuBase, kLanguageMenuBase + dvrLanguageList::kMax - 1);
}

void dvrSetupWindow::buildImages() {
  // AssignImageList hands ownership of the list to the tree.
  auto* images = new wxImageList(kTreeImageSize, kTreeImageSize, true);
  const std::string directory = dvrGetPath(dvrPATH_ICONS);
  for (const char* file : kTreeImages) images->Add(treeImage(directory + file));
  tree_->AssignImageList(images);
}

// ---------------------------------------------------------------- tree

wxTreeItemId dvrSetupWindow::findChild(const wxTreeItemId& parent, const wxString& text) const {
  // A linear scan returns the first child whose text matches exactly, so later children with the
  // same text are never found. An invalid parent gives an invalid id.
  if (!parent.IsOk()) return wxTreeItemId();
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree_->GetFirstChild(parent, cookie); child.IsOk();
       child = tree_->GetNextChild(parent, cookie))
    if (tree_->GetItemText(child) == text) return child;
  return wxTreeItemId();
}

dvrSetupWindow::Role dvrSetupWindow::roleOf(const wxTreeItemId& item) const {
  // Invalid items and items without RoleData both count as kRoot, so selectItem and activateItem
  // ignore them.
  if (!item.IsOk()) return kRoot;
  auto* data = dynamic_cast<RoleData*>(tree_->GetItemData(item));
  return data ? data->role : kRoot;
}

// Returns an existing child with that text unchanged: its image and role are not updated.
wxTreeItemId dvrSetupWindow::ensureChild(const wxTreeItemId& parent, const wxString& text, int image, Role role,
                                         const wxTreeItemId& before) {
  wxTreeItemId item = findChild(parent, text);
  if (item.IsOk()) return item;
  // The position is the number of children before the before item. With children [alice, Add new
  // user...], position 1 puts the new user between them. If before is not a child, every child is
  // counted and the item lands last.
  if (before.IsOk()) {
    // In front of an entry that stays last ("Add new user...").
    std::size_t position = 0;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_->GetFirstChild(parent, cookie); child.IsOk() && child != before;
         child = tree_->GetNextChild(parent, cookie))
      ++position;
    return tree_->InsertItem(parent, position, text, image, image, new RoleData(role));
  }
  return tree_->AppendItem(parent, text, image, image, new RoleData(role));
}

// The tree is only added to; stale items are deleted only by removeSelected. The flag guards
// against re-entry and also mutes selectItem while items are added.
void dvrSetupWindow::rebuildTree() {
  if (rebuilding_) return;
  rebuilding_ = true;
  // The root is created once, on the first rebuild.
  if (!root_.IsOk()) root_ = tree_->AddRoot(kProduct, kRootImage, kRootImage, new RoleData(kRoot));
  program_ = ensureChild(root_, tr("Program settings"), kProgramImage, kProgram);
  users_ = ensureChild(root_, tr("User control"), kUsersImage, kUsers);
  rules_ = ensureChild(root_, tr("Rule settings"), kRulesImage, kRules);
  addDevice_ = ensureChild(root_, tr("Add new device..."), kAddImage, kAddDevice);

  if (dvrCaptureEngine* capture = dvrCapture()) {
    const auto cameras = capture->cameras().cameras();
    for (const auto& board : capture->boards().boards()) {
      // Device items are keyed by board name, so two boards with the same name share one item.
      const wxTreeItemId device = ensureChild(root_, wx(board->name()), kDeviceImage, kDevice);
      // Only boards that can hold more than one camera, do not start cameras manually and have at
      // least one input get an "Add new camera..." entry. On the first build it becomes the first
      // child.
      if (!board->isSingleInstance() && !board->camerasStartManually() && board->inputCount() > 0)
        ensureChild(device, tr("Add new camera..."), kAddImage, kAddCamera);
      // Cameras are matched to their board by pointer. The camera list is fetched once, outside
      // the board loop.
      for (const auto& camera : cameras)
        if (camera->board() == board.get()) ensureChild(device, wx(camera->name()), kCameraImage, kCamera);
    }
  }

  // The "Add new user..." item is looked up first so new users are inserted before it. On the
  // first build it is still invalid, so users are appended and the entry is added last.
  addUser_ = findChild(users_, tr("Add new user..."));
  if (dvrUserList* users = dvrUsers())
    for (int n = 0; n < users->count(); ++n)
      ensureChild(users_, wx(users->at(n)->login()), kUserImage, kUser, addUser_);
  addUser_ = ensureChild(users_, tr("Add new user..."), kAddImage, kAddUser);
  tree_->Expand(root_);
  rebuilding_ = false;
}

// ---------------------------------------------------------------- editors

dvrSettingPanel* dvrSetupWindow::settingPanel() const {
  // For a camera editor this returns the camera panel's own setting panel; for the rule editor or
  // the label it returns null.
  if (auto* panel = dynamic_cast<dvrSettingPanel*>(editor_)) return panel;
  if (auto* camera = dynamic_cast<dvrCameraSetupPanel*>(editor_)) return camera->settingPanel();
  return nullptr;
}

dvrCameraSetupPanel* dvrSetupWindow::cameraPanel() const { return dynamic_cast<dvrCameraSetupPanel*>(editor_); }

void dvrSetupWindow::destroyEditor() {
  if (editor_) {
    // The editor is detached before it is destroyed so the sizer never holds a dangling window.
    host_->GetSizer()->Detach(editor_);
    editor_->Destroy();
    editor_ = nullptr;
  }
  kind_ = kNoKind;
  remove_->Enable(false);
}

void dvrSetupWindow::showEditor(wxWindow* editor, int kind) {
  editor_ = editor;
  kind_ = kind;
  host_->GetSizer()->Add(editor, 1, wxEXPAND);
  host_->Layout();
  // Remove is enabled only for the kinds that removeSelected handles.
  remove_->Enable(kind != kNoKind);
}

void dvrSetupWindow::selectItem(const wxTreeItemId& item) {
  // Selecting the same item again is ignored. selected_ is updated before the right checks, so a
  // denied item stays selected with no editor until a different item is chosen.
  if (rebuilding_ || !item.IsOk() || item == selected_) return;
  selected_ = item;
  destroyEditor();
  const wxString text = tree_->GetItemText(item);
  switch (roleOf(item)) {
    case kProgram:
      if (dvrSettingSet* globals = dvrProcess().globals)
        if (allowed(this, "c_setup")) showEditor(new dvrSettingPanel(host_, globals, true, 2, false), kNoKind);
      break;
    case kRules:
      if (allowed(this, "c_rules")) {
        wxWindow* rules = ruleEditorFactory ? ruleEditorFactory(host_) : nullptr;
        showEditor(rules ? rules : new wxStaticText(host_, wxID_ANY, tr("Rule editor")), kNoKind);
      }
      break;
    case kUser: {
      dvrUserList* users = dvrUsers();
      // The item text is used as the user's login.
      dvrUser* user = users ? users->find(std::string(text.utf8_string())) : nullptr;
      if (user && allowed(this, "c_users"))
        showEditor(new dvrSettingPanel(host_, &user->settings(), true, 2, false), kUserKind);
      break;
    }
    case kDevice: {
      dvrBoard* board = dvrCapture() ? dvrCapture()->boards().findBoard(std::string(text.utf8_string())) : nullptr;
      // The editor opens only when the found board's name equals the item text exactly.
      if (board && wx(board->name()) == text && allowed(this, "c_brdadjust"))
        showEditor(new dvrSettingPanel(host_, &board->settings(), true, 2, false), kDeviceKind);
      break;
    }
    case kCamera: {
      dvrCamera* camera =
          dvrCapture() ? dvrCapture()->cameras().findCamera(std::string(text.utf8_string())) : nullptr;
      if (camera && wx(camera->name()) == text && allowed(this, "c_camadjust"))
        showEditor(new dvrCameraSetupPanel(host_, camera), kCameraKind);
      break;
    }
    // The "User control" item also lands here and shows nothing.
    default:  // the root and the "Add new ..." entries have no editor
      break;
  }
}

void dvrSetupWindow::refreshWindow() {
  const wxString title = titleText();
  if (GetTitle() != title) SetTitle(title);
  // User editors are never refreshed. The rule editor or label has no setting panel, so nothing
  // happens for it either.
  if (!editor_ || kind_ == kUserKind) return;
  if (dvrCameraSetupPanel* camera = cameraPanel())
    camera->refresh();
  else if (dvrSettingPanel* panel = settingPanel())
    panel->refreshIfDirty();
}

// ---------------------------------------------------------------- flows

void dvrSetupWindow::activateItem(const wxTreeItemId& item) {
  // Only the three add roles run a flow and trigger a rebuild; any other item returns at once.
  if (!item.IsOk()) return;
  switch (roleOf(item)) {
    case kAddUser:
      dvrAddUserFlow(this);
      break;
    case kAddDevice:
      addDeviceFlow();
      break;
    case kAddCamera:
      // The parent of an "Add new camera..." item is its device item.
      addCameraFlow(tree_->GetItemParent(item));
      break;
    default:
      return;
  }
  rebuildTree();
  tree_->ExpandAll();
}

void dvrSetupWindow::addDeviceFlow() {
  if (!allowed(this, "c_brdsetup")) return;
  struct Entry {
    const char* text;
    const char* line;
    int count;  // 0 no number, 1 Brisa devices plus one, 2 every device
  };
  static constexpr Entry kEntries[] = {
      {dvrTrNoop("Brisa50/100/200"), "AddCard brisa Brisa%d", 1},
      {dvrTrNoop("Network Cameras"), "AddCard Network Network_%d", 2},
      {dvrTrNoop("Vivotek Cameras"), "AddCard vivotek Vivotek", 0},
      {dvrTrNoop("Sony IP Cameras"), "AddCard sony SonyIP", 0},
      {dvrTrNoop("HTTP Server"), "AddCard httpserver HTTPServer", 0},
      {dvrTrNoop("USB DI/O 16/16"), "AddCard usbdio USBDIO_%d", 2},
      {dvrTrNoop("TCP/IP Server"), "AddCard server TCPServer", 0},
      {dvrTrNoop("TCP/IP Client"), "AddCard client Client_%d", 2},
  };
  dvrListDialog dialog(this, tr("Select hardware"), false);
  for (int n = 0; n < static_cast<int>(std::size(kEntries)); ++n) dialog.addEntry(tr(kEntries[n].text), n);
  // A result of zero or less counts as a cancel.
  if (dialog.ShowModal() <= 0) return;
  // Both counts are taken once, before any line is sent. With 3 devices and 1 matching board, the
  // first entry sends "AddCard brisa Brisa2" and a count-2 entry sends "AddCard Network
  // Network_3". Two count-2 choices in one go get the same number.
  const int devices = dvrCapture() ? dvrCapture()->boards().countBoards("") : 0;
  const int brisas = dvrCapture() ? dvrCapture()->boards().countBoards("Brisa") : 0;
  const std::vector<int> chosen = dialog.values();
  for (int value : chosen) {
    // The dialog returns the indices passed to addEntry, so each value indexes kEntries directly.
    const Entry& entry = kEntries[value];
    if (entry.count == 1)
      issue(dvrFormat(entry.line, brisas + 1));
    else if (entry.count == 2)
      issue(dvrFormat(entry.line, devices));
    else
      issue(entry.line);
  }
}

void dvrSetupWindow::addCameraFlow(const wxTreeItemId& deviceItem) {
  if (!deviceItem.IsOk() || !allowed(this, "c_camsetup")) return;
  const std::string deviceName(tree_->GetItemText(deviceItem).utf8_string());
  dvrBoard* board = dvrCapture() ? dvrCapture()->boards().findBoard(deviceName) : nullptr;
  // The flow stops unless the found board's name matches the item text exactly.
  if (!board || deviceName != board->name()) return;
  auto inputs = std::make_unique<dvrInputList>();
  const int count = board->listFreeInputs(*inputs);
  dvrListDialog dialog(this, tr("Add camera"), false);
  // At most kMax inputs are listed, even when count is larger. The dialog value is the input
  // number, not the list position.
  for (int n = 0; n < count && n < dvrInputList::kMax; ++n) dialog.addEntry(wx(inputs->names[n]), inputs->numbers[n]);
  if (dialog.ShowModal() <= 0) return;
  const std::vector<int> chosen = dialog.values();
  for (int input : chosen)
    issue(dvrFormat("AddCamera %s %d %s-%d", deviceName.c_str(), input, deviceName.c_str(), input + 1));
  // Capture is stopped and started once, after all chosen cameras are added, and only if at least
  // one was chosen.
  if (!chosen.empty()) {
    issue("stop");
    issue("start");
  }
}

void dvrSetupWindow::removeSelected() {
  const wxTreeItemId item = tree_->GetSelection();
  if (!item.IsOk() || kind_ == kNoKind) return;
  const int kind = kind_;
  const std::string name(tree_->GetItemText(item).utf8_string());
  // A device removal needs c_brdsetup.
  const char* right = kind == kCameraKind ? "c_camsetup" : kind == kUserKind ? "c_users" : "c_brdsetup";
  if (!allowed(this, right)) return;
  // The editor and the item go before the object they show.
  destroyEditor();
  // Clearing selected_ lets a later selection at the same place build its editor again.
  selected_ = wxTreeItemId();
  // A user may stay (the administrator while others exist): its item goes
  // only once the user has gone.
  if (kind != kUserKind) {
    // The flag makes selectItem ignore the selection events that deleting the selected item can
    // raise.
    rebuilding_ = true;
    tree_->Delete(item);
    rebuilding_ = false;
  }
  switch (kind) {
    case kCameraKind:
      // The camera's window is closed, and the camera is stopped if it is found by its exact name,
      // before delcamera is sent.
      issue(dvrFormat("closewindow camera %s", name.c_str()));
      if (dvrCamera* camera = dvrCapture() ? dvrCapture()->cameras().findCamera(name) : nullptr)
        if (name == camera->name()) camera->stop();
      issue(dvrFormat("delcamera %s", name.c_str()));
      break;
    case kUserKind:
      dvrDeleteUserFlow(this, name);
      // The item is deleted only when the user is really gone afterwards.
      if (!dvrUsers() || !dvrUsers()->find(name)) {
        rebuilding_ = true;
        tree_->Delete(item);
        rebuilding_ = false;
      }
      break;
    case kDeviceKind:
      // Viewer and live windows are closed and capture is stopped before the card is deleted;
      // capture is then restarted.
      issue("closewindow viewer");
      issue("closewindow live");
      issue("stop");
      issue(dvrFormat("delcard %s", name.c_str()));
      issue("start");
      break;
  }
  // The rebuild restores any fixed entries and adds whatever is now missing.
  rebuildTree();
  tree_->ExpandAll();
}

void dvrSetupWindow::saveSettings() {
  // The settings directory comes from dvrGetPath and the file name is fixed.
  issue(dvrFormat("savesettings %s/settings.tvl", dvrGetPath(dvrPATH_SETTINGS).c_str()));
}

void dvrSetupWindow::onExport() {
  const wxString wildcard = wxString::Format("%s (*.tvl)|*.tvl", tr("Settings"));
  wxFileDialog dialog(this, tr("Export settings"), wxString(), wxString(), wildcard, wxFD_SAVE);
  if (dialog.ShowModal() != wxID_OK) return;
  // Nothing is exported when the dialog is cancelled.
  exportSettings(dialog.GetDirectory(), dialog.GetFilename());
}

void dvrSetupWindow::exportSettings(const wxString& directory, const wxString& fileName) {
  const std::string line = "savesettings " + std::string(directory.utf8_string()) + "/" +
                           std::string(fileName.utf8_string());
  // The command line is logged before it is sent.
  dvrLogMessage("%s", line.c_str());
  issue(line);
}

void dvrSetupWindow::chooseLanguage(int index) {
  const dvrLanguageList::Entry* entry = languages_.at(index);
  // An index with no entry does nothing.
  if (!entry) return;
  issue(dvrFormat("language %d", entry->id));
  // Id 0 is shown as the system language rather than under its list name.
  const wxString name = entry->id == 0 ? tr("System language") : tr(entry->name.c_str());
  const wxString text = wxString::Format(
      tr("The language has been changed to %s. Some texts will still be shown in the previous language until %s "
         "is restarted.\nPlease remember to save settings, if not done automatically."),
      name, kProduct);
  wxMessageDialog box(this, text, kProduct, wxOK);
  box.ShowModal();
}
