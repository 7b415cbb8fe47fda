#include "ui/camera_parent_window.h"

#include <algorithm>

#include "core/process.h"
#include "core/settings.h"
#include "pipeline/camera.h"
#include "ui/camera_panel.h"
#include "ui/camera_window.h"

namespace {

wxSize exportSizeOf(int mpgres) {
  switch (mpgres) {
    case 1: return {704, 576};
    case 2: return {352, 240};
    case 3: return {704, 480};
    default: return {352, 288};
  }
}

}  // namespace

dvrCameraParentWindow::dvrCameraParentWindow(const wxString& title, bool recordViewer)
    : wxFrame(nullptr, wxID_ANY, title), recordViewer_(recordViewer) {
  dvrSettingSet* globals = dvrProcess().globals;
  exportSize_ = exportSizeOf(globals ? globals->getInt("mpgres") : 0);
}

dvrCameraParentWindow::~dvrCameraParentWindow() {
  // The camera windows are destroyed with this frame, after this body: they
  // must not come back to a list that is gone.
  for (dvrCameraWindow* window : windows_) window->parentGone();
  windows_.clear();
}

void dvrCameraParentWindow::registerWindow(dvrCameraWindow* window) {
  windows_.push_back(window);
  selected_ = window;
}

void dvrCameraParentWindow::unregisterWindow(dvrCameraWindow* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  if (selected_ == window) selected_ = nullptr;
}

void dvrCameraParentWindow::selectWindow(dvrCameraWindow* window) {
  dvrCameraWindow* previous = selected_;
  if (previous) previous->panel()->setBusyBar(false);
  selected_ = window;
  if (previous && previous != window && previous->IsFullScreen()) {
    previous->ShowFullScreen(false);
    window->ShowFullScreen(true);
  }
  window->panel()->setBusyBar(exporting());
}

void dvrCameraParentWindow::swapWithFirst(dvrCameraWindow* window) {
  auto it = std::find(windows_.begin(), windows_.end(), window);
  if (it == windows_.end() || it == windows_.begin()) return;
  dvrCameraWindow* first = windows_.front();
  const wxRect firstRect = first->GetRect();
  first->SetSize(window->GetRect());
  window->SetSize(firstRect);
  std::iter_swap(windows_.begin(), it);
}

dvrCameraWindow* dvrCameraParentWindow::openCameraWindow(dvrCamera* camera) {
  auto* window = new dvrCameraWindow(this, recordViewer_);
  window->attachCamera(camera);
  window->Show();
  return window;
}

void dvrCameraParentWindow::closeCameraWindow(std::string_view name) {
  for (dvrCameraWindow* window : windows_) {
    if (!window->camera() || name != window->camera()->name()) continue;
    window->attachCamera(nullptr);
    unregisterWindow(window);
    window->Destroy();
    return;
  }
}

void dvrCameraParentWindow::closeAllWindows() {
  const std::vector<dvrCameraWindow*> windows = windows_;
  for (dvrCameraWindow* window : windows) {
    window->attachCamera(nullptr);
    unregisterWindow(window);
    window->Destroy();
  }
}

void dvrCameraParentWindow::refreshWindow() {
  // A window may close during its tick (its camera deleted): tick a copy.
  const std::vector<dvrCameraWindow*> windows = windows_;
  for (dvrCameraWindow* window : windows)
    if (std::find(windows_.begin(), windows_.end(), window) != windows_.end()) window->tick();
}
