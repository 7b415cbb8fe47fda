// The cameras of the recorder, in the order they were added, created from
// the camera type code that a board reports for an input.
//
// The camera kinds register a factory for their type code at start-up, as the
// board kinds do for their keyword; a code without a factory (and the codes
// of boards without cameras, 0 and 99) is not handled.
//
// The rule set's view of the cameras (motion state and signal by camera
// name) belongs to the rule library above this one; an adapter there answers
// it from shareCamera, the camera's motion-recording state and the board's
// hasSignal for the camera's input.
//
// Threads and ownership:
// - The command thread adds, deletes, initialises, starts and stops cameras,
//   and uses the plain-pointer lookups (findCamera, findCameraByDeviceInput,
//   camerasOfBoard); a pointer they answer stays valid until the command
//   thread itself deletes the camera.
// - Any thread may call shareCamera, shareCameraByDeviceInput and cameras():
//   they answer std::shared_ptr copies (kept_alive.h), and the camera stays
//   alive while a copy is held. Hold a copy only while using the camera,
//   never across a blocking wait; the command thread drops its own copies
//   before it deletes a camera.
// - Deleting takes the camera out of the list under the list's lock, stops it
//   (its picture wait cancelled, then its capture thread joined), waits until
//   every other holder has let go and destroys it on the command thread.
// - Lock order: the list's lock is the innermost lock of the recorder. It is
//   held only to search or change the list and copy pointers, with no camera
//   or board operation called under it; callers may hold the rule set's lock
//   or a camera's locks when they call in.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/camera.h"

class dvrCameraContainer {
 public:
  using Factory = std::function<std::unique_ptr<dvrCamera>(dvrBoard* board)>;
  using Shared = std::shared_ptr<dvrCamera>;

  dvrCameraContainer() = default;
  ~dvrCameraContainer();
  dvrCameraContainer(const dvrCameraContainer&) = delete;
  dvrCameraContainer& operator=(const dvrCameraContainer&) = delete;

  static void registerType(int code, Factory factory);
  static void unregisterType(int code);

  // Creates the camera of the type, claims the input, names and appends it.
  bool addCamera(int type, int input, std::string_view name, dvrBoard* board);

  // Command thread. The camera whose name is the text, else the first camera
  // whose name contains it (case-sensitive both), or null. A name that is
  // whole wins, so that "cam1" never reaches an earlier "xcam1" or "cam10".
  dvrCamera* findCamera(std::string_view text) const;
  // Command thread. The first camera with that device number and input, or null.
  dvrCamera* findCameraByDeviceInput(int device, int input) const;
  // Command thread. The cameras of a board, in list order.
  std::vector<dvrCamera*> camerasOfBoard(const dvrBoard* board) const;

  // Any thread: the same lookups, answering a copy that keeps the camera alive.
  Shared shareCamera(std::string_view text) const;
  Shared shareCameraByDeviceInput(int device, int input) const;
  // Any thread: a snapshot of the list, in order.
  std::vector<Shared> cameras() const;

  // Deletes the first camera whose name equals the name exactly.
  bool deleteCamera(std::string_view name);
  // True if any was deleted.
  bool deleteAllCameras();
  // Deletes the cameras of a board; answers how many.
  int deleteCamerasOf(const dvrBoard* board);
  // reinit on each camera; false (logged) at the first failure.
  bool initAll();
  bool startAll();
  bool stopAll();
  // "addcamera <board> <input> <name> <type>", the camera's settings, three
  // empty lines, per camera with a board whose set is saved.
  std::string settingsText() const;

 private:
  // Stops the cameras, then destroys each, in the given order, once nobody
  // else holds it. The cameras are out of the list already.
  static void destroy(std::vector<Shared> doomed);

  mutable std::mutex lock_;
  std::vector<Shared> cameras_;  // guarded by lock_; changed by the command thread only
};
