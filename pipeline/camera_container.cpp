/*
 * Keeps the recorder's cameras in a list guarded by one mutex, and keeps a static registry that
 * maps type codes to factories. addCamera builds a camera with its type's factory, has it claim
 * its input, and appends it in shared form. The lookups search the list under the lock, matching
 * names exactly first and then by containment. Every delete first takes its cameras out of the
 * list under the lock, then stops and destroys them through destroy with the lock released. The
 * bulk operations and settingsText work on a snapshot from cameras(), so no camera call runs under
 * the list's lock.
 */
#include "pipeline/camera_container.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "pipeline/board.h"
#include "pipeline/kept_alive.h"

namespace {

// Function-local statics are built on first use, so registerType may run during another file's
// static initialisation in any order.
std::mutex& registryLock() {
  static std::mutex lock;
  return lock;
}

std::map<int, dvrCameraContainer::Factory>& registry() {
  static std::map<int, dvrCameraContainer::Factory> factories;
  return factories;
}

// A camera's name is given before it joins the list and never changes, so
// it is read under the list's lock without the camera's own.
bool nameContains(const dvrCamera& camera, std::string_view text) {
  // An empty text is contained in every name.
  return std::string_view(camera.name()).find(text) != std::string_view::npos;
}

}  // namespace

dvrCameraContainer::~dvrCameraContainer() { deleteAllCameras(); }

// A second registration for the same code replaces the first.
void dvrCameraContainer::registerType(int code, Factory factory) {
  std::lock_guard<std::mutex> lock(registryLock());
  registry()[code] = std::move(factory);
}

void dvrCameraContainer::unregisterType(int code) {
  std::lock_guard<std::mutex> lock(registryLock());
  registry().erase(code);
}

bool dvrCameraContainer::addCamera(int type, int input, std::string_view name, dvrBoard* board) {
  Factory factory;
  // Type 0 and dvrCAMERA_TYPE_NONE never reach the registry; they and unregistered codes leave the
  // factory empty and end in the log message below.
  if (type != 0 && type != dvrCAMERA_TYPE_NONE) {
    std::lock_guard<std::mutex> lock(registryLock());
    auto it = registry().find(type);
    // The factory is copied out so that it runs below without the registry's lock held.
    if (it != registry().end()) factory = it->second;
  }
  std::unique_ptr<dvrCamera> camera = factory ? factory(board) : nullptr;
  if (!camera) {
    dvrLogMessage(dvrTr("[CAMERA] Unhandled camera type %d in dvrCameraContainer::addCamera!").c_str(),
                  type);
    return false;
  }
  // On failure the unique_ptr destroys the camera on return, so it never joins the list.
  if (!camera->attachInput(input)) {
    // Not yet named: its window was never opened.
    camera->settings().setInt("noclosewindow", 1);
    return false;
  }
  // The type code and name are set before the camera is shared.
  camera->setTypeCode(type);
  camera->setName(name);
  Shared shared = dvrMakeKeptAlive(std::move(camera));
  std::lock_guard<std::mutex> lock(lock_);
  cameras_.push_back(std::move(shared));
  return true;
}

dvrCamera* dvrCameraContainer::findCamera(std::string_view text) const {
  // The shared copy from shareCamera is dropped on return; the pointer then rests on the list's
  // own copy, which only the command thread removes.
  return shareCamera(text).get();
}

dvrCamera* dvrCameraContainer::findCameraByDeviceInput(int device, int input) const {
  return shareCameraByDeviceInput(device, input).get();
}

std::vector<dvrCamera*> dvrCameraContainer::camerasOfBoard(const dvrBoard* board) const {
  std::vector<dvrCamera*> out;
  std::lock_guard<std::mutex> lock(lock_);
  for (const Shared& camera : cameras_)
    if (camera->board() == board) out.push_back(camera.get());
  return out;
}

dvrCameraContainer::Shared dvrCameraContainer::shareCamera(std::string_view text) const {
  std::lock_guard<std::mutex> lock(lock_);
  // Two passes: with cameras "cam10" and "cam1", the text "cam" matches neither exactly, so the
  // containing pass answers "cam10", the earlier one.
  for (const Shared& camera : cameras_)
    if (std::string_view(camera->name()) == text) return camera;
  for (const Shared& camera : cameras_)
    if (nameContains(*camera, text)) return camera;
  return nullptr;
}

dvrCameraContainer::Shared dvrCameraContainer::shareCameraByDeviceInput(int device, int input) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const Shared& camera : cameras_)
    if (camera->deviceNumber() == device && camera->input() == input) return camera;
  return nullptr;
}

std::vector<dvrCameraContainer::Shared> dvrCameraContainer::cameras() const {
  std::lock_guard<std::mutex> lock(lock_);
  // Copies the vector of shared pointers, so callers iterate it and call into cameras with the
  // list's lock released.
  return cameras_;
}

void dvrCameraContainer::destroy(std::vector<Shared> doomed) {
  // Every capture thread of the doomed cameras ends before the first of them
  // goes, so that none is still evaluating a rule on another while we wait.
  for (const Shared& camera : doomed) camera->stop();
  for (Shared& camera : doomed) dvrDestroyKeptAlive(std::move(camera));
}

bool dvrCameraContainer::deleteCamera(std::string_view name) {
  Shared doomed;
  {
    // Out of the list first, so that nothing finds it while it goes.
    std::lock_guard<std::mutex> lock(lock_);
    // Only an exact, case-sensitive name matches here, unlike the lookups.
    auto it = std::find_if(cameras_.begin(), cameras_.end(),
                           [&](const Shared& camera) { return std::string_view(camera->name()) == name; });
    if (it == cameras_.end()) return false;
    doomed = std::move(*it);
    cameras_.erase(it);
  }
  // Goes through destroy after the lock is released, so the stop and the wait for other holders
  // never run under it.
  std::vector<Shared> one;
  one.push_back(std::move(doomed));
  destroy(std::move(one));
  return true;
}

bool dvrCameraContainer::deleteAllCameras() {
  std::vector<Shared> doomed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The swap empties the list in one step under the lock; cameras added afterwards are not in
    // doomed.
    doomed.swap(cameras_);
  }
  if (doomed.empty()) return false;
  std::reverse(doomed.begin(), doomed.end());  // the last added goes first
  destroy(std::move(doomed));
  return true;
}

int dvrCameraContainer::deleteCamerasOf(const dvrBoard* board) {
  std::vector<Shared> doomed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // stable_partition keeps the other cameras at the front in their order; the board's cameras
    // follow and are moved out in list order.
    auto kept = std::stable_partition(cameras_.begin(), cameras_.end(),
                                      [&](const Shared& camera) { return camera->board() != board; });
    std::move(kept, cameras_.end(), std::back_inserter(doomed));
    cameras_.erase(kept, cameras_.end());
  }
  // Counted before destroy consumes the vector.
  const int deleted = static_cast<int>(doomed.size());
  destroy(std::move(doomed));
  return deleted;
}

bool dvrCameraContainer::initAll() {
  // A failure ends the loop, and the cameras after it are not reinitialised.
  for (const Shared& camera : cameras()) {
    if (!camera->reinit()) {
      dvrLogMessage(dvrTr("Camera %s init failed!").c_str(), camera->name());
      return false;
    }
  }
  return true;
}

bool dvrCameraContainer::startAll() {
  // Ends at the first camera that will not start, with no log; the cameras started before it are
  // left running.
  for (const Shared& camera : cameras())
    if (!camera->start()) return false;
  return true;
}

bool dvrCameraContainer::stopAll() {
  for (const Shared& camera : cameras())
    if (!camera->stop()) return false;
  return true;
}

std::string dvrCameraContainer::settingsText() const {
  std::string out;
  for (const Shared& camera : cameras()) {
    // Cameras without a board are left out, so the board name below is never read through null.
    if (camera->settings().isNoSave() || !camera->board()) continue;
    // The fourth field is the camera's "framerate" setting.
    out += dvrFormat("addcamera %s %d %s %d\n", camera->board()->name(), camera->input(),
                     camera->name(), camera->settings().getInt("framerate"));
    out += camera->settings().dump();
    out += "\n\n\n\n";
  }
  return out;
}
