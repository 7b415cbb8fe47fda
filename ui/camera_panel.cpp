/*
 * Implements the shared camera panel logic and the GDI drawing variant. redraw() first fills the
 * reused frame_ snapshot through takeSnapshot, copying under the camera's image lock and
 * converting to RGB outside it. When the picture size changes it calls prepare() and the size
 * callback, then sets the window icon and hands the snapshot to the variant's drawFrame. Only
 * after that does it tell the camera the picture was shown. pictureFit() rebuilds the last drawn
 * geometry so the owner maps pointer input the same way it was drawn.
 */
#include "ui/camera_panel.h"

#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "core/language.h"
#include "core/process.h"
#include "core/settings.h"
#include "pipeline/camera.h"
#include "pipeline/colour.h"
#include "pipeline/dome.h"
#include "pipeline/image.h"

namespace {

wxString tr(const char* msgid) { return wxString::FromUTF8(dvrTr(msgid)); }

// With no global setting set, every global flag reads as 0, i.e. off.
int globalInt(const char* key) {
  dvrSettingSet* globals = dvrProcess().globals;
  return globals ? globals->getInt(key) : 0;
}

}  // namespace

// The percentage is computed in long long so saved * 100 cannot overflow int. For example, 3 of 4
// gives 75, and nothing captured gives 0. snprintf cuts text longer than the 256-byte buffer.
std::string dvrPanelStatusText(int lastSize, int averageSize, double framesPerSecond, int saved,
                               int captured) {
  char text[256];
  std::snprintf(text, sizeof text, dvrTr("Compressed size: %d bytes\nAverage size: %d bytes\n%.01f frames per second\nTotal frames saved: %d of %d (%d %%)").c_str(),
                lastSize, averageSize, framesPerSecond, saved, captured,
                captured > 0 ? static_cast<int>(static_cast<long long>(saved) * 100 / captured) : 0);
  return text;
}

// The panel starts at the parent's client size, and wxWANTS_CHARS lets keys such as arrows and Tab
// reach it.
dvrCameraPanel::dvrCameraPanel(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, parent ? parent->GetClientSize() : wxDefaultSize,
              wxWANTS_CHARS) {}

dvrCameraPanel::~dvrCameraPanel() {
  if (camera_) camera_->detach(this);
}

// Re-attaching the same camera returns early. Clearing the prepared size makes the next picture
// call prepare() and the size callback, even when the new camera has the old camera's size.
void dvrCameraPanel::attachCamera(dvrCamera* camera) {
  if (camera_ == camera) return;
  if (camera_) camera_->detach(this);
  camera_ = camera;
  preparedWidth_ = preparedHeight_ = 0;
  if (camera_) camera_->attach(this, dvrNOTIFY_DESTROYED);
}

// Forgetting the camera on its destruction notice keeps later redraws and the destructor from
// touching it.
void dvrCameraPanel::update(dvrNotifier* notifier, std::uint32_t codes) {
  dvrObserver::update(notifier, codes);
  if ((codes & dvrNOTIFY_DESTROYED) && notifier == static_cast<dvrNotifier*>(camera_)) camera_ = nullptr;
}

void dvrCameraPanel::setZoomSelection(int x, int y, int w, int h) {
  selX_ = x;
  selY_ = y;
  selW_ = w;
  selH_ = h;
}

void dvrCameraPanel::applySelection() {
  zoomX_ = selX_;
  zoomY_ = selY_;
  zoomW_ = selW_;
  zoomH_ = selH_;
  setZoomSelection(0, 0, 0, 0);
}

void dvrCameraPanel::resetZoom() {
  zoomX_ = zoomY_ = zoomW_ = zoomH_ = 0;
  setZoomSelection(0, 0, 0, 0);
}

// frame_ is reused, so any field not written on a path keeps the previous redraw's value.
// Returning false always leaves hasPicture false, which makes drawFrame show the no-signal
// picture.
bool dvrCameraPanel::takeSnapshot() {
  dvrPanelFrame& f = frame_;
  f.hasPicture = false;
  dvrCamera* camera = camera_;
  if (!camera || !signal_) return false;

  // Settings first: a setting set's lock comes after the camera's image lock.
  const dvrSettingSet& s = camera->settings();
  auto clampColour = [](int v) { return std::clamp(v, 0, 255); };
  f.red = clampColour(s.getInt("rt_colR"));
  f.green = clampColour(s.getInt("rt_colG"));
  f.blue = clampColour(s.getInt("rt_colB"));
  // rt_colI 64 gives 0.5; anything below about 26 is raised to 0.2.
  f.intensity = std::max(0.2, s.getInt("rt_colI") / 128.0);
  f.flipH = s.getInt("rt_flipH") != 0;
  f.flipV = s.getInt("rt_flipV") != 0;
  const bool showMotion = alwaysMotion_ || s.getInt("rt_motion") != 0;
  const bool showMask = alwaysMask_ || s.getInt("rt_mask") != 0;
  const bool showStatus = statusAlways_ || forceStatus_ || s.getInt("rt_status") != 0;
  const bool showLights = globalInt("showcamrec") != 0 && !playback_;
  const bool hasDomeType = s.getInt("dometype") != 0;
  // A forced status box keeps the picture out of the icon.
  const bool iconFromPicture = (s.getInt("rt_updateicon") != 0 || globalInt("showicons") != 0) && !forceStatus_;
  f.activityBorder = playback_ && s.getInt("activity") != 0;
  f.aspectMode = dvrAspectModeOf(globalInt("aspectmode"));

  // Each statistic is a separate relaxed atomic load, so the values may come from slightly
  // different moments.
  const dvrCameraFrames::Statistics& stats = camera->frames().statistics();
  f.cameraInMotion = stats.lastMotion.load(std::memory_order_relaxed) != 0;
  f.recordMotion = showLights && stats.motionRecording.load(std::memory_order_relaxed) != 0;
  f.recordContinuous = showLights && stats.continuousRecording.load(std::memory_order_relaxed) != 0;
  f.stateCode = stats.connectionState.load(std::memory_order_relaxed);
  f.status = showStatus ? dvrPanelStatusText(stats.lastCompressedSize.load(std::memory_order_relaxed),
                                             stats.averageCompressedSize.load(std::memory_order_relaxed),
                                             stats.framesPerSecond.load(std::memory_order_relaxed),
                                             stats.framesRecorded.load(std::memory_order_relaxed),
                                             stats.framesProcessed.load(std::memory_order_relaxed))
                        : std::string();

  // With no dome, the pan, tilt and zoom of an earlier snapshot remain.
  f.showPtz = ptzOverlay_ && hasDomeType && globalInt("showcamptz") != 0;
  if (f.showPtz) {
    const dvrCameraDome& steering = camera->domeSteering();
    std::lock_guard<std::recursive_mutex> lock(steering.lock());
    if (const dvrDome* dome = steering.dome()) {
      f.lastPan = dome->lastPan();
      f.lastTilt = dome->lastTilt();
      f.lastZoom = dome->lastZoom();
    }
  }

  int format = 0;
  {
    // Under the image lock only copies: the picture as it is, converted below.
    std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
    dvrImage* image = camera->image();
    if (!image || image->width() <= 0 || image->height() <= 0) return false;
    // A picture kept as its JPEG is decoded here, once for all its readers.
    const std::uint8_t* current = image->currentFrame();
    if (!current) return false;
    f.width = image->width();
    f.height = image->height();
    format = image->format();
    // raw_ is reused across redraws, and its size is width x height x bytes per pixel of the
    // camera's format.
    raw_.assign(current, current + static_cast<std::size_t>(f.width) * f.height * image->bytesPerPixel());
    f.icon.clear();
    // The icon is cleared on every snapshot, so the window icon changes only when a thumbnail is
    // requested.
    if (iconFromPicture) f.icon = image->iconImage(16);
    f.gridColumns = image->gridColumns();
    f.gridRows = image->gridRows();
    const std::size_t cells = static_cast<std::size_t>(f.gridColumns) * f.gridRows;
    f.motion.clear();
    f.mask.clear();
    if (const std::uint8_t* motion = image->buffer(dvrBUF_MOTION); showMotion && motion)
      f.motion.assign(motion, motion + cells);
    if (showMask) {
      f.mask.resize(cells);
      // The mask is read cell by cell through maskCell into row-major order, matching the motion
      // layout.
      for (int row = 0; row < f.gridRows; ++row)
        for (int column = 0; column < f.gridColumns; ++column)
          f.mask[static_cast<std::size_t>(row) * f.gridColumns + column] =
              static_cast<std::uint8_t>(image->maskCell(column, row));
    }
  }
  // The picture in RGB, converted outside the lock so the capture thread
  // never waits for it; the scratch buffer serves two-step conversions.
  const std::size_t pixels = static_cast<std::size_t>(f.width) * f.height;
  // Four bytes per pixel leave room for an intermediate format in two-step conversions.
  f.rgb.resize(pixels * 3);
  scratch_.resize(pixels * 4);
  // A failed conversion returns false with hasPicture still false, even though width and height
  // were already set.
  if (!dvrConvertPicture(format, dvrFORMAT_RGB24, raw_.data(), f.rgb.data(), scratch_.data(), f.width, f.height))
    return false;
  f.hasPicture = true;

  f.x0 = f.y0 = 0;
  f.x1 = f.y1 = 1;
  // The zoom window in 1/500 units becomes fractions of the picture. For example, zoomX 100 and
  // zoomW 250 give x0 0.2 and x1 0.7.
  if (zoomW_ > 0 && zoomH_ > 0) {
    f.x0 = zoomX_ / 500.0;
    f.x1 = (zoomX_ + zoomW_) / 500.0;
    f.y0 = zoomY_ / 500.0;
    f.y1 = (zoomY_ + zoomH_) / 500.0;
  }
  f.selX = selX_;
  f.selY = selY_;
  f.selW = selW_;
  f.selH = selH_;
  return true;
}

// While frozen nothing changes, not even the frame counter.
void dvrCameraPanel::redraw() {
  if (frozen_) return;
  const bool picture = takeSnapshot();
  // prepare() and the size callback run only when a picture arrives at a new size, not on every
  // redraw.
  if (picture && (frame_.width != preparedWidth_ || frame_.height != preparedHeight_)) {
    preparedWidth_ = frame_.width;
    preparedHeight_ = frame_.height;
    prepare(frame_.width, frame_.height);
    if (onPictureSize_) onPictureSize_(pictureSize());
  }
  // A thumbnail of exactly 16 x 16 x 3 bytes is required. The wxImage borrows those bytes and the
  // bitmap copies them.
  if (picture && frame_.icon.size() == 16 * 16 * 3)
    if (auto* owner = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this))) {
      wxImage thumbnail(16, 16, frame_.icon.data(), true);
      wxIcon icon;
      icon.CopyFromBitmap(wxBitmap(thumbnail));
      owner->SetIcon(icon);
    }
  // frameCounter_ counts every redraw, with or without a picture, while picturesDrawn_ counts only
  // pictures.
  ++frameCounter_;
  drawFrame(frame_);
  if (picture) {
    ++picturesDrawn_;
    // The frame is released only after drawing, so the camera learns its current picture has been
    // shown.
    if (camera_) camera_->frames().takeNewFrame();  // the current picture has been shown
  }
}

// Only variants that draw the zoom window pass its part; otherwise the fit covers the whole
// picture.
dvrPictureFit dvrCameraPanel::fitOf(const dvrPanelFrame& frame, wxSize area) const {
  dvrPicturePart part;
  if (drawsZoom()) part = {frame.x0, frame.y0, frame.x1, frame.y1};
  return dvrFitPicture(area.x, area.y, frame.width, frame.height, frame.aspectMode, part);
}

// A frame is rebuilt from the prepared size with the last zoom and aspect mode, so the fit matches
// what was drawn but at the present panel size.
dvrPictureFit dvrCameraPanel::pictureFit() const {
  const wxSize area = GetClientSize();
  if (preparedWidth_ <= 0 || preparedHeight_ <= 0)
    return dvrFitPicture(area.x, area.y, 0, 0, dvrAspectMode::letterbox);
  dvrPanelFrame drawn;
  drawn.width = preparedWidth_;
  drawn.height = preparedHeight_;
  drawn.x0 = frame_.x0;
  drawn.y0 = frame_.y0;
  drawn.x1 = frame_.x1;
  drawn.y1 = frame_.y1;
  drawn.aspectMode = frame_.aspectMode;
  return fitOf(drawn, area);
}

// ---------------------------------------------------------------------------

dvrCameraPanel_GDI::dvrCameraPanel_GDI(wxWindow* parent) : dvrCameraPanel(parent) {
  // The paint background style skips erasing; the handler blits the prepared canvas, so painting
  // never redraws the picture.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
    wxPaintDC dc(this);
    if (canvas_.IsOk()) dc.DrawBitmap(canvas_, 0, 0);
  });
}

void dvrCameraPanel_GDI::drawFrame(const dvrPanelFrame& frame) {
  const wxSize size = GetClientSize();
  if (size.x < 1 || size.y < 1) return;
  // The 24-bit canvas is recreated only when the panel size changes.
  if (!canvas_.IsOk() || canvas_.GetSize() != size) canvas_ = wxBitmap(size, 24);
  {
    wxMemoryDC dc(canvas_);
    // Beside a letterboxed picture, and without one, the panel's background.
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (!frame.hasPicture) {
      dc.SetTextForeground(GetForegroundColour());
      dc.DrawText(tr("No signal."), 20, 20);
    } else {
      const dvrPictureFit fit = fitOf(frame, size);
      // The shown part in the picture's pixels: the whole picture, or its
      // middle when cropped.
      const int left = std::clamp(static_cast<int>(std::lround(fit.shown.left * frame.width)), 0, frame.width - 1);
      const int top = std::clamp(static_cast<int>(std::lround(fit.shown.top * frame.height)), 0, frame.height - 1);
      const int right = std::clamp(static_cast<int>(std::lround(fit.shown.right * frame.width)), left + 1, frame.width);
      const int bottom =
          std::clamp(static_cast<int>(std::lround(fit.shown.bottom * frame.height)), top + 1, frame.height);
      // The image borrows the snapshot's bytes; GetSubImage and Scale make their own copies.
      wxImage picture(frame.width, frame.height, const_cast<unsigned char*>(frame.rgb.data()), true);
      // When the whole picture shows, the sub-image copy is skipped.
      const bool whole = left == 0 && top == 0 && right == frame.width && bottom == frame.height;
      const wxImage shown = whole ? picture : picture.GetSubImage(wxRect(left, top, right - left, bottom - top));
      dc.DrawBitmap(wxBitmap(shown.Scale(fit.width, fit.height, wxIMAGE_QUALITY_NORMAL), 24), fit.x, fit.y);
      // The cells belong to places of the picture: those cut off are not drawn.
      dc.SetClippingRegion(fit.x, fit.y, fit.width, fit.height);
      // The minimum of 1 avoids dividing by zero when the snapshot has no grid.
      const int columns = std::max(1, frame.gridColumns), rows = std::max(1, frame.gridRows);
      // Grid fractions are mapped into panel coordinates through the fit. Each width comes from
      // the next cell's edge, so neighbouring cells share edges without gaps.
      auto cellRect = [&](int column, int row) {
        const int x = static_cast<int>(fit.areaX(static_cast<double>(column) / columns));
        const int y = static_cast<int>(fit.areaY(static_cast<double>(row) / rows));
        return wxRect(x, y, static_cast<int>(fit.areaX(static_cast<double>(column + 1) / columns)) - x,
                      static_cast<int>(fit.areaY(static_cast<double>(row + 1) / rows)) - y);
      };
      dc.SetBrush(*wxTRANSPARENT_BRUSH);
      // Motion cells are drawn only while the camera reports motion, and only for values above 2.
      if (frame.cameraInMotion && !frame.motion.empty()) {
        dc.SetPen(*wxRED_PEN);
        for (int row = 0; row < frame.gridRows; ++row)
          for (int column = 0; column < frame.gridColumns; ++column)
            if (frame.motion[static_cast<std::size_t>(row) * frame.gridColumns + column] > 2)
              dc.DrawRectangle(cellRect(column, row));
      }
      if (!frame.mask.empty()) {
        dc.SetPen(wxPen(wxColour(255, 153, 102)));
        for (int row = 0; row < frame.gridRows; ++row)
          for (int column = 0; column < frame.gridColumns; ++column)
            if (frame.mask[static_cast<std::size_t>(row) * frame.gridColumns + column])
              dc.DrawRectangle(cellRect(column, row));
      }
      if (frame.recordMotion || frame.recordContinuous) {
        // Motion recording shows red, taking precedence over the orange of continuous recording.
        const wxColour colour = frame.recordMotion ? wxColour(255, 0, 0) : wxColour(255, 179, 77);
        dc.SetPen(*wxWHITE_PEN);
        dc.SetBrush(wxBrush(colour));
        // The 12 x 12 light sits 20 pixels in from the picture's lower-right corner, inside the
        // clipping region.
        dc.DrawRectangle(fit.x + fit.width - 20, fit.y + fit.height - 20, 12, 12);
      }
      if (!frame.status.empty()) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(*wxBLACK_BRUSH);
        // The status box has a fixed 250 x 70 size at the picture's top-left, clipped to the
        // picture.
        dc.DrawRectangle(fit.x, fit.y, 250, 70);
        dc.SetTextForeground(*wxWHITE);
        dc.DrawText(wxString::FromUTF8(frame.status), fit.x + 2, fit.y + 2);
      }
      dc.DestroyClippingRegion();
    }
  }
  // Refresh without erasing, followed by Update, makes the paint handler blit the new canvas at
  // once.
  Refresh(false);
  Update();
}
