// The setting menu: a popup menu that edits the settings of a set one at a
// time (a camera window's "Camera settings..."). Each GROUP becomes a submenu
// of the entries up to the next group; a check box is a checkable item, any
// other entry reads "label  (value)". Choosing an item asks for the new value
// (text, choice or slider dialog; a check box just toggles) and applies it.
//
// Item ids are the first id plus the descriptor's index. The menu keeps a copy
// of the descriptors as they were when it was built, and observes the set so
// that a set destroyed meanwhile is never reached.
//
// Threads: main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/menu.h>

#include "core/object.h"
#include "core/settings.h"

class dvrSettingMenu : public wxMenu, public dvrObserver {
 public:
  dvrSettingMenu(const wxString& title, dvrSettingSet* set, int firstId);
  ~dvrSettingMenu() override;

  int firstId() const { return firstId_; }
  // Whether a menu id is one of this menu's items.
  bool ownsItem(int id) const;
  // Edits the setting of the item with that id: asks for the new value with
  // dialogs over `parent`, logs "new value: %s" and applies it. Answers
  // whether a value was applied (false when cancelled, for an id not of this
  // menu, or once the set is gone).
  bool choose(int id, wxWindow* parent);

  void update(dvrNotifier* notifier, std::uint32_t codes) override;

 private:
  // The value shown in an item's text: "%s  (%s)" with the label.
  std::string valueText(const dvrSetting& s) const;

  std::vector<dvrSetting> settings_;  // the copy the items were made from
  std::atomic<dvrSettingSet*> set_;
  int firstId_;
};
