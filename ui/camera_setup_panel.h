// The editor of a camera in the setup window: the camera's setting panel
// beside its live picture (352 x 288), on which the motion mask is painted
// while "Masking" is checked: the left button sets the cells under the
// brush, the right button clears them. The mask lives in the camera's image
// buffer (changed under the camera's image lock) and in its "mask0".."mask5"
// settings, which every stroke brings up to date so they are saved with the
// settings.
//
// Threads: main thread only.
#pragma once

#include <wx/panel.h>

class wxCheckBox;
class wxSlider;
class wxMouseEvent;
class dvrCamera;
class dvrCameraPanel;
class dvrSettingPanel;

class dvrCameraSetupPanel : public wxPanel {
 public:
  static constexpr int kPictureWidth = 352;
  static constexpr int kPictureHeight = 288;

  dvrCameraSetupPanel(wxWindow* parent, dvrCamera* camera);
  ~dvrCameraSetupPanel() override;

  // The periodic refresh: the settings when dirty, the picture redrawn.
  void refresh();

  // Paints (value 1) or erases (0) the cells within brush size - 0.5 of the
  // cell under (x, y) of the picture; cells beyond the grid are left out,
  // whatever the brush and the position. Then the mask settings follow.
  void paintAt(int x, int y, int value);
  void setMasking(bool on);
  bool masking() const { return masking_; }
  void setBrushSize(int size);
  int brushSize() const { return brush_; }

  dvrSettingPanel* settingPanel() const { return settings_; }
  dvrCameraPanel* picture() const { return picture_; }
  wxCheckBox* showMotionBox() const { return showMotion_; }
  wxCheckBox* maskingBox() const { return maskingBox_; }
  wxSlider* brushSlider() const { return brushSlider_; }

 private:
  void onMouse(wxMouseEvent& event);
  // Writes the mask row groups into "mask0".."mask5" where they differ.
  void storeMask();

  dvrSettingPanel* settings_ = nullptr;
  dvrCameraPanel* picture_ = nullptr;
  wxCheckBox* showMotion_ = nullptr;
  wxCheckBox* maskingBox_ = nullptr;
  wxSlider* brushSlider_ = nullptr;
  bool masking_ = false;
  int brush_ = 4;
};
