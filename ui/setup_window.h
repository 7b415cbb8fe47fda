// The setup window: every setting of the recorder is edited here. A tree on
// the left lists the program settings, the users, the rules and every device
// with its cameras; selecting an item shows its editor on the right (a
// setting panel, a camera setup panel, the rule editor). Devices, cameras and
// users are added by double-clicking the "Add new ..." entries and removed
// with "&Remove"; every change is carried out by issuing commands. At most
// one exists; "openwindow setup" makes it.
//
// Threads: main thread only. The editors' sets notify from other threads;
// the panels only mark themselves dirty there, and the window refresh of the
// interface's timer brings them up to date.
#pragma once

#include <wx/frame.h>
#include <wx/treectrl.h>

#include <functional>
#include <string>
#include <vector>

#include "core/language.h"

class wxBitmapButton;
class wxButton;
class wxPanel;
class dvrSettingPanel;
class dvrCameraSetupPanel;

class dvrSetupWindow : public wxFrame {
 public:
  // What the selected tree item stands for.
  enum Kind { kNoKind = 0, kUserKind = 1, kDeviceKind = 2, kCameraKind = 3 };
  // What a tree item is.
  enum Role { kRoot, kProgram, kUsers, kRules, kAddDevice, kAddUser, kAddCamera, kDevice, kCamera, kUser };

  // Menu ids of the language items: 256 plus the list index.
  static constexpr int kLanguageMenuBase = 256;

  // Opens shown with the tree built. `keepMainClosed`: closing does not
  // issue "openwindow main".
  explicit dvrSetupWindow(bool keepMainClosed = false);
  ~dvrSetupWindow() override;

  // The setup window, or null while none exists.
  static dvrSetupWindow* instance();
  // "Settings - <customer> - <user or Not logged in>".
  static wxString titleText();

  // Makes the rule editor shown for "Rule settings"; without one a label
  // stands in its place.
  static std::function<wxWindow*(wxWindow* parent)> ruleEditorFactory;

  // Every window refresh: the title when it changed, a dirty device, global
  // or camera editor brought up to date, the camera picture redrawn.
  void refreshWindow();
  // Adds what is missing: fixed entries, devices with their cameras, users.
  void rebuildTree();

  // The selection flow (the tree's selection event calls it).
  void selectItem(const wxTreeItemId& item);
  // The double-click flows on the "Add new ..." entries, then a rebuild.
  void activateItem(const wxTreeItemId& item);
  // What "&Remove" does with the selected user, device or camera.
  void removeSelected();
  // "&Save settings": "savesettings <settings directory>/settings.tvl".
  void saveSettings();
  // What "&Export settings..." does once a file was chosen.
  void exportSettings(const wxString& directory, const wxString& fileName);
  // The language item of a list index: "language %d" and the message.
  void chooseLanguage(int index);

  wxTreeCtrl* tree() const { return tree_; }
  wxButton* removeButton() const { return remove_; }
  const std::vector<wxBitmapButton*>& switchButtons() const { return switches_; }
  // The editor now shown, or null; the setting panel among it (the camera
  // setup panel's own one for a camera), or null.
  wxWindow* editor() const { return editor_; }
  dvrSettingPanel* settingPanel() const;
  dvrCameraSetupPanel* cameraPanel() const;
  int selectedKind() const { return kind_; }
  const dvrLanguageList& languages() const { return languages_; }

  // The tree items of the fixed entries.
  wxTreeItemId rootItem() const { return root_; }
  wxTreeItemId programItem() const { return program_; }
  wxTreeItemId usersItem() const { return users_; }
  wxTreeItemId rulesItem() const { return rules_; }
  wxTreeItemId addDeviceItem() const { return addDevice_; }
  wxTreeItemId addUserItem() const { return addUser_; }
  // The child of a parent with that text, or an invalid id.
  wxTreeItemId findChild(const wxTreeItemId& parent, const wxString& text) const;
  Role roleOf(const wxTreeItemId& item) const;

 private:
  void buildMenus();
  void buildImages();
  wxTreeItemId ensureChild(const wxTreeItemId& parent, const wxString& text, int image, Role role,
                           const wxTreeItemId& before = wxTreeItemId());
  void destroyEditor();
  void showEditor(wxWindow* editor, int kind);
  void addDeviceFlow();
  void addCameraFlow(const wxTreeItemId& deviceItem);
  void onExport();
  void onClose(wxCloseEvent& event);
  void issue(const std::string& line);

  wxTreeCtrl* tree_ = nullptr;
  wxPanel* host_ = nullptr;  // holds the editor
  wxButton* remove_ = nullptr;
  std::vector<wxBitmapButton*> switches_;
  wxWindow* editor_ = nullptr;
  int kind_ = kNoKind;
  wxTreeItemId selected_;
  wxTreeItemId root_, program_, users_, rules_, addDevice_, addUser_;
  bool rebuilding_ = false;
  bool keepMainClosed_;
  dvrLanguageList languages_;
};
