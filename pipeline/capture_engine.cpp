/*
 * Connects the board and camera containers to the core's capture-side interface, to the status
 * report and to the console. The constructor registers statusText as a status source and keeps its
 * token; the destructor removes that source, then runs shutdown. Each deletion path empties
 * cameras before the boards they sit on. dvrStartCapturePipeline installs the engine in the core
 * and binds console commands. Each handler looks the engine up again through dvrCapture() on every
 * call, so it answers 0 when no engine is installed.
 */
#include "pipeline/capture_engine.h"

#include "core/console.h"
#include "core/language.h"
#include "core/log.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "pipeline/frame_sink.h"

// The lambda captures this, so the token is kept for the destructor to remove exactly this source.
dvrCaptureEngine::dvrCaptureEngine() : statusToken_(dvrAddStatusSource([this] { return statusText(); })) {}

dvrCaptureEngine::~dvrCaptureEngine() {
  // Unregistered first, so the status report no longer reaches this engine once its boards and
  // cameras are being deleted.
  dvrRemoveStatusSource(statusToken_);
  shutdown();
}

std::string dvrCaptureEngine::statusText() {
  std::string out;
  // Both snapshots are taken once and held for the whole report, which keeps every listed board
  // and camera alive while it is formatted.
  const auto boards = boards_.boards();
  const auto cameras = cameras_.cameras();
  if (boards.empty()) out += dvrTr("No boards: addcard KIND NAME adds one (help addcard).") + "\n";
  for (const auto& board : boards)
    out += dvrFormat(dvrTr("board %s (%s, %s, ID %d): %s").c_str(), board->name(), board->keyword().c_str(),
                     board->typeName(), board->boardId(), board->statusText().c_str()) +
           "\n";
  // Why the store keeps nothing now (a drive that cannot be written, a full
  // one): every camera that should record says so.
  const dvrFrameSink* sink = dvrFrameSinkInstance();
  // Without a sink the problem is empty, so no camera is reported as NOT recording.
  const std::string storing = sink ? sink->storingProblem() : std::string();
  for (const auto& camera : cameras) {
    const dvrCameraFrames& frames = camera->frames();
    const dvrCameraFrames::Statistics& stats = frames.statistics();
    const bool should = stats.continuousRecording.load() || stats.motionRecording.load();
    // A storing problem wins only for cameras that should record, and continuous wins over motion:
    // continuous and motion both set with no problem gives "recording continuously".
    const std::string recording = !storing.empty() && should
                                      ? dvrFormat(dvrTr("NOT recording: %s").c_str(), storing.c_str())
                                  : stats.continuousRecording.load() ? dvrTr("recording continuously")
                                  : stats.motionRecording.load()     ? dvrTr("recording motion")
                                                                     : dvrTr("not recording");
    std::string line = dvrFormat(dvrTr("camera %s (board %s input %d): %s, %.1f of %d pictures a second, %s").c_str(),
                                 camera->name(), camera->board() ? camera->board()->name() : "-", camera->input(),
                                 camera->isRunning() ? dvrTr("running").c_str() : dvrTr("stopped").c_str(),
                                 static_cast<double>(frames.recentRate()), camera->settings().getInt("framerate"),
                                 recording.c_str());
    // A negative value means no frame yet; 2500 gives ", last picture 2.5 s ago". Nothing is
    // appended for a stopped camera.
    const std::int64_t since = frames.sinceLastFrameMs();
    if (camera->isRunning())
      line += since < 0 ? ", " + dvrTr("no picture yet")
                        : dvrFormat(dvrTr(", last picture %.1f s ago").c_str(), static_cast<double>(since) / 1000.0);
    const std::string connection = camera->connectionText();
    if (!connection.empty()) line += ", " + connection;
    out += line + "\n";
  }
  return out;
}

dvrObject* dvrCaptureEngine::findCamera(std::string_view name) { return cameras_.findCamera(name); }

bool dvrCaptureEngine::deleteBoardAndCameras(std::string_view name) {
  // The board that deleteBoard removes (the first whose name equals the name
  // without regard to case) loses its cameras first. The snapshot is gone
  // before anything is deleted: a deletion waits for every holder to let go.
  const dvrBoard* doomed = nullptr;
  for (const auto& board : boards_.boards()) {
    if (dvrEqualNoCase(board->name(), name)) {
      doomed = board.get();
      break;
    }
  }
  // With no matching board, false is returned and no camera is touched.
  if (!doomed) return false;
  cameras_.deleteCamerasOf(doomed);
  return boards_.deleteBoard(name);
}

bool dvrCaptureEngine::deleteAllBoards() {
  cameras_.deleteAllCameras();
  // The result is the board container's alone.
  return boards_.deleteAllBoards();
}

void dvrCaptureEngine::restartFlaggedCameras() {
  for (const auto& camera : cameras_.cameras()) {
    // Only the exact value 1 triggers a restart; the flag is cleared afterwards, so each setting
    // of it restarts the camera once.
    if (camera->settings().getInt("restartnow") != 1) continue;
    camera->stop();
    camera->reinit();
    camera->start();
    camera->settings().setInt("restartnow", 0);
  }
}

void dvrCaptureEngine::tickBoards() {
  for (const auto& board : boards_.boards()) board->tick();
}

std::string dvrCaptureEngine::boardSettingsText() {
  std::string out;
  for (const auto& board : boards_.boards()) {
    out += "addcard " + board->keyword() + " " + board->name() + "\n";
    out += board->settings().dump();
    out += "\n\n\n\n";
  }
  return out;
}

void dvrCaptureEngine::shutdown() {
  // Cameras go first because they hold board inputs; single-instance boards are deleted before the
  // remaining ones.
  cameras_.deleteAllCameras();
  boards_.deleteSingleInstanceBoards();
  boards_.deleteAllBoards();
}

dvrCaptureEngine* dvrCapture() {
  dvrCore* core = dvrProcess().core;
  // Null when there is no core, or when its capture side is not a dvrCaptureEngine.
  return core ? dynamic_cast<dvrCaptureEngine*>(core->captureSide()) : nullptr;
}

void dvrStartCapturePipeline() {
  dvrCore* core = dvrProcess().core;
  dvrConsole* console = dvrProcess().console;
  // Without a core nothing is installed or bound. Without a console the engine is installed but no
  // command exists.
  if (!core) return;
  core->setCaptureSide(std::make_unique<dvrCaptureEngine>());
  if (!console) return;
  console->bind("AddCard", [](const dvrCommand& c, int) {
      dvrCaptureEngine* capture = dvrCapture();
      // "addcard KIND NAME": parameter 1 is the keyword and parameter 2 the board name.
      return capture && capture->boards().addBoard(c.param(1), c.param(2)) ? 1 : 0;
    });
    console->bind("AddCamera", [](const dvrCommand& c, int) {
      dvrCaptureEngine* capture = dvrCapture();
      if (!capture) return 0;
      // Parameters: 1 the board, 2 the input, 3 the camera name.
      const std::string boardName(c.param(1)), name(c.param(3));
      dvrBoard* board = capture->boards().findBoard(c.param(1));
      if (!board) {
        dvrLogWarning(dvrTr("addcamera: no board is named %s (addcard adds one).").c_str(), boardName.c_str());
        return 0;
      }
      // Names are compared without regard to case, so "Door" blocks a later "door".
      for (const auto& camera : capture->cameras().cameras()) {
        if (dvrEqualNoCase(camera->name(), name)) {
          dvrLogWarning(dvrTr("addcamera: a camera named %s exists already; not added.").c_str(), name.c_str());
          return 0;
        }
      }
      // An optional fourth parameter (the type code of a saved camera) is not used:
      // the board decides the camera type of its input.
      int input = dvrParseInt(c.param(2));
      if (!capture->cameras().addCamera(board->cameraType(input), input, c.param(3), board)) {
        dvrLogWarning(dvrTr("addcamera: input %d of board %s takes no camera (taken, or not one of its inputs).")
                          .c_str(),
                      input, board->name());
        return 0;
      }
      dvrConsoleReply(dvrFormat(dvrTr("camera %s added on board %s input %d.").c_str(), name.c_str(), board->name(),
                                input));
      dvrCore* core = dvrProcess().core;
      // The new camera is started at once only when the core already runs and its board does not
      // start cameras by hand; otherwise it stays stopped here.
      if (core && core->isStarted() && !board->camerasStartManually()) {
        // Takes the last camera of a fresh snapshot as the one just added.
        const dvrCameraContainer::Shared camera = capture->cameras().cameras().back();
        camera->reinit();
        camera->start();
      }
      return 1;
    });
    console->bind("DelCamera", [](const dvrCommand& c, int) {
      dvrCaptureEngine* capture = dvrCapture();
      if (!capture) return 0;
      if (capture->cameras().deleteCamera(c.param(1))) return 1;
      dvrLogWarning(dvrTr("delcamera: no camera is named %s.").c_str(), std::string(c.param(1)).c_str());
      return 0;
    });
    console->bind("DelCameras", [](const dvrCommand&, int) {
      dvrCaptureEngine* capture = dvrCapture();
      return capture && capture->cameras().deleteAllCameras() ? 1 : 0;
    });
    console->bind("Dome", [](const dvrCommand& c, int) {
      dvrCaptureEngine* capture = dvrCapture();
      // The shared handle keeps the camera alive while the dome command runs; an unknown name
      // gives null and the answer 0.
      const dvrCameraContainer::Shared camera = capture ? capture->cameras().shareCamera(c.param(1)) : nullptr;
      return camera && camera->domeCommand(c) ? 1 : 0;
    });
}
