/*
 * Builds the camera editor as a row of the camera's setting panel and a column holding the live
 * picture, the motion and masking boxes and the brush slider, and turns mouse strokes on the
 * picture into mask edits. Presses and drags on the picture's input window reach onMouse, which
 * acts only while masking_ is on and passes the point to paintAt. paintAt changes the image's mask
 * cells under the camera's image lock, then calls storeMask, which copies the six mask texts out
 * under the lock and writes the changed ones into the settings. refresh pulls a changed
 * "rt_motion" back into its box.
 */
#include "ui/camera_setup_panel.h"

#include <wx/checkbox.h>
#include <wx/font.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "core/language.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "pipeline/camera.h"
#include "pipeline/image.h"
#include "ui/camera_panel.h"
#include "ui/setting_panel.h"

namespace {
wxString tr(const char* text) { return wxString::FromUTF8(dvrTr(text)); }
}  // namespace

dvrCameraSetupPanel::dvrCameraSetupPanel(wxWindow* parent, dvrCamera* camera) : wxPanel(parent, wxID_ANY) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  settings_ = new dvrSettingPanel(this, &camera->settings(), true, 2, false);
  row->Add(settings_, 1, wxEXPAND | wxALL, 2);

  auto* column = new wxBoxSizer(wxVERTICAL);
  const dvrSettingSet* globals = dvrProcess().globals;
  // With no global setting set, the picture uses draw mode 1.
  picture_ = dvrMakeCameraPanel(this, globals ? globals->getInt("drawmode") : 1);
  picture_->SetMinSize(wxSize(kPictureWidth, kPictureHeight));
  picture_->SetSize(wxSize(kPictureWidth, kPictureHeight));
  picture_->attachCamera(camera);
  column->Add(picture_, 0, wxALL, 4);

  showMotion_ = new wxCheckBox(this, wxID_ANY, tr("Show motion"));
  showMotion_->SetValue(camera->settings().getInt("rt_motion") != 0);
  column->Add(showMotion_, 0, wxALL, 3);
  maskingBox_ = new wxCheckBox(this, wxID_ANY, tr("Masking"));
  column->Add(maskingBox_, 0, wxALL, 3);
  auto* note = new wxStaticText(this, wxID_ANY, tr("Paint a mask on the areas for which motion detection is ignored."));
  note->Wrap(kPictureWidth);
  column->Add(note, 0, wxALL, 3);
  auto* brushRow = new wxBoxSizer(wxHORIZONTAL);
  brushRow->Add(new wxStaticText(this, wxID_ANY, tr("Brush size")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
  // The slider starts at brush_ (4) and spans 1 to 10, the range setBrushSize clamps to.
  brushSlider_ = new wxSlider(this, wxID_ANY, brush_, 1, 10, wxDefaultPosition, wxSize(200, -1));
  brushRow->Add(brushSlider_, 1, wxEXPAND | wxALL, 3);
  column->Add(brushRow, 0);
  row->Add(column, 0, wxALL, 2);
  SetSizer(row);

  showMotion_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
    // A toggle writes the camera's "rt_motion" setting directly; with no camera attached it does
    // nothing.
    if (dvrCamera* cam = picture_->camera()) cam->settings().applyInt("rt_motion", showMotion_->GetValue() ? 1 : 0);
  });
  maskingBox_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { setMasking(maskingBox_->GetValue()); });
  brushSlider_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { brush_ = brushSlider_->GetValue(); });
  wxWindow* input = picture_->inputWindow();
  // Bound on the panel's input window, the window under the pointer, rather than on this panel.
  for (auto type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MOTION})
    input->Bind(type, &dvrCameraSetupPanel::onMouse, this);
}

dvrCameraSetupPanel::~dvrCameraSetupPanel() = default;

void dvrCameraSetupPanel::refresh() {
  settings_->refreshIfDirty();
  if (dvrCamera* camera = picture_->camera()) {
    const bool motion = camera->settings().getInt("rt_motion") != 0;
    // Set only when it differs; SetValue raises no checkbox event, so nothing is written back to
    // the setting.
    if (showMotion_->GetValue() != motion) showMotion_->SetValue(motion);
  }
  picture_->redraw();
}

void dvrCameraSetupPanel::setMasking(bool on) {
  masking_ = on;
  if (maskingBox_->GetValue() != on) maskingBox_->SetValue(on);
  picture_->setAlwaysMask(on);
}

void dvrCameraSetupPanel::setBrushSize(int size) {
  // Out-of-range sizes are clamped, e.g. 15 becomes 10, and the slider follows.
  brush_ = std::clamp(size, 1, 10);
  brushSlider_->SetValue(brush_);
}

void dvrCameraSetupPanel::onMouse(wxMouseEvent& event) {
  // Skipped first so the picture panel's own handlers still get every event.
  event.Skip();
  if (!masking_) return;
  const bool paint = event.LeftDown() || (event.Dragging() && event.LeftIsDown());
  const bool erase = event.RightDown() || (event.Dragging() && event.RightIsDown());
  if (paint || erase) paintAt(event.GetX(), event.GetY(), paint ? 1 : 0);
}

void dvrCameraSetupPanel::paintAt(int x, int y, int value) {
  dvrCamera* camera = picture_->camera();
  if (!camera) return;
  // The place of the picture under the pointer, through the rectangle the
  // picture was drawn in (a letterboxed picture leaves bars beside it).
  const dvrPictureFit fit = picture_->pictureFit();
  if (fit.width <= 0 || fit.height <= 0) return;
  {
    std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
    dvrImage* image = camera->image();
    if (!image) return;
    const int columns = dvrGRID_COLUMNS, rows = dvrGRID_ROWS;
    // The pointer's cell may lie outside the grid (a drag beyond the
    // picture, or a bar); only the cells of the grid within reach are visited.
    const int column = static_cast<int>(std::floor(fit.pictureX(x) * columns));
    const int row = static_cast<int>(std::floor(fit.pictureY(y) * rows));
    // With brush 4 the reach is 3.5: offset (3,1) has squared distance 10 <= 12.25 and is set,
    // (3,2) at 13 is not, and offset 4 never qualifies. Brush 1 gives reach 0.5, the pointer's
    // cell alone.
    const double reach = brush_ - 0.5;
    const int span = brush_;
    // When the pointer's cell is far outside the grid, c0 > c1 or r0 > r1 and the loops paint
    // nothing.
    const int c0 = std::max(0, column - span), c1 = std::min(columns - 1, column + span);
    const int r0 = std::max(0, row - span), r1 = std::min(rows - 1, row + span);
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) {
        const double dc = c - column, dr = r - row;
        if (dc * dc + dr * dr <= reach * reach) image->setMaskCell(c, r, value);
      }
  }
  // Runs after the lock is released; storeMask takes it again to read.
  storeMask();
}

void dvrCameraSetupPanel::storeMask() {
  dvrCamera* camera = picture_->camera();
  if (!camera) return;
  std::string texts[6];
  {
    std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
    dvrImage* image = camera->image();
    if (!image) return;
    for (int m = 0; m < 6; ++m) texts[m] = image->saveMask(m);
  }
  dvrSettingSet& set = camera->settings();
  for (int m = 0; m < 6; ++m) {
    const std::string key = dvrFormat("mask%d", m);
    // Only changed texts are applied, so an unchanged mask key is not rewritten.
    if (set.getText(key) != texts[m]) set.applyText(key, texts[m]);
  }
}
