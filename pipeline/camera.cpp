/*
 * Drives one camera on one board input. Construction declares the camera's settings and shape, and
 * attachInput claims the input on the board. reinit rebuilds the image buffer and codec from the
 * settings and pushes them to the board; start and stop run the capture thread. awaitFrame is
 * waited on through prepareGrab without locks, then grab copies the picture under imageLock_.
 * replaceImage, createCodec and reinit take codecLock_ before imageLock_. Setters store the value
 * in the settings first, then pass it to the board if there is one.
 */
#include "pipeline/camera.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/process.h"
#include "core/settings.h"
#include "core/text.h"
#include "pipeline/board.h"
#include "pipeline/camera_thread.h"
#include "pipeline/capture_engine.h"
#include "pipeline/codec.h"
#include "pipeline/codec_table.h"
#include "pipeline/image.h"

using namespace dvrFlag;
namespace {
using enum dvrType;
}  // namespace

// No board counts as PAL; otherwise any nonzero "videostd" does, so 0 is the only non-PAL value.
bool dvrCamera::boardIsPal(const dvrBoard* board) {
  return !board || board->settings().getInt("videostd") != 0;
}

// device_ copies the board's ID at construction.
dvrCamera::dvrCamera(dvrBoard* board, const dvrCameraShape& shape) : board_(board) {
  // pal_ is set first because maxFrameRate, passed to dvrDeclareCameraSettings below, reads it.
  pal_ = boardIsPal(board) ? 1 : 0;
  if (board_) device_ = board_->boardId();
  dvrSettingSet& s = settings();
  s.setKind("camera");
  s.setObjectName("temporary");
  dvrDeclareCameraSettings(s, maxFrameRate());
  declareShape(shape);
  notify(dvrNOTIFY_CONSTRUCTED);
}

// Each resolution's position in shape.resolutions is both its index in resolutions_ and its choice
// value, so "resolution" stores a list index.
void dvrCamera::declareShape(const dvrCameraShape& shape) {
  dvrSettingSet& s = settings();
  if (!shape.resolutions.empty()) {
    if (shape.resolutionHidden)
      s.declare("resolution", "", dvrType::HIDDEN, dvrFlag::INT | dvrFlag::SHOWTEXT);
    else
      declareResolution();
    for (std::size_t index = 0; index < shape.resolutions.size(); ++index) {
      const dvrCameraShape::Resolution& r = shape.resolutions[index];
      addResolution(r.width, r.height);
      if (!r.choice.empty()) s.addChoice(r.choice, static_cast<int>(index));
    }
    // Set after the choices exist, so resolutionIndex refers to one of them.
    s.setInt("resolution", shape.resolutionIndex);
  }
  if (!shape.formats.empty()) {
    declareFormat();
    for (const dvrCameraShape::Format& f : shape.formats) {
      formats_.push_back(f.code);
      if (f.choice) s.addChoice(f.choice, f.code);
    }
    // The first format becomes the default; formats_ is also the list setFormat accepts from.
    s.setInt("format", shape.formats.front().code);
  }
  // Extra values are applied last and override any value set above under the same key.
  for (const auto& [key, value] : shape.values) s.setInt(key, value);
}

// The capture thread is stopped before the codec and image are freed under their locks, and the
// board input is released last, after nothing of this camera uses it.
dvrCamera::~dvrCamera() {
  if (settings().getInt("noclosewindow") == 0)
    settings().execute(dvrFormat("closewindow camera %s", name()));
  stop();
  dome_.reset();
  {
    std::lock_guard<std::recursive_mutex> lock(codecLock_);
    codec_.reset();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(imageLock_);
    image_.reset();
    frames_.pictureChanged();
  }
  if (board_ && input_ >= 0) board_->releaseInput(input_);
}

// No board gives 25, as PAL does; an NTSC board gives 30.
int dvrCamera::maxFrameRate() { return !board_ || pal_ ? 25 : 30; }

void dvrCamera::addResolution(int width, int height) {
  // Resolutions beyond kMaxResolutions are dropped without notice.
  if (static_cast<int>(resolutions_.size()) < kMaxResolutions) resolutions_.push_back({width, height});
}

void dvrCamera::declareResolution() {
  settings().declare("resolution", dvrTr("Resolution"), CHOICE, INT | SHOWTEXT);
}

void dvrCamera::declareFormat() { settings().declare("format", dvrTr("Format"), HIDDEN, INT | SHOWTEXT); }

// Before an input is attached the index is only stored. After that, the board may grant a
// different index, which is stored instead and makes the call return false: asking for 3 and being
// granted 1 stores 1.
bool dvrCamera::setResolution(int index) {
  if (input_ < 0) {
    settings().setInt("resolution", index);
    return true;
  }
  if (!board_) return false;
  int granted = board_->setInputResolution(input_, index);
  settings().setInt("resolution", granted);
  return granted == index;
}

bool dvrCamera::setFormat(int format) {
  // Only formats declared by the shape are accepted; a kind with no formats refuses every one, and
  // reinit then falls back.
  if (std::find(formats_.begin(), formats_.end(), format) == formats_.end()) return false;
  settings().setInt("format", format);
  if (board_) board_->setInputFormat(input_, format);
  return true;
}

int dvrCamera::setFrameRate(int fps) {
  // The upper bound is raised to the minimum when the minimum is larger, so std::clamp never gets
  // lo above hi; 60 fps on PAL becomes 25. The stored value is what the board grants; without a
  // board the setting is unchanged and its old value is returned.
  int clamped = std::clamp(fps, minFrameRate(), std::max(minFrameRate(), maxFrameRate()));
  if (board_) settings().setInt("framerate", board_->setInputFrameRate(input_, clamped));
  return settings().getInt("framerate");
}

bool dvrCamera::attachInput(int input) {
  // Fails without a board or when the board refuses the claim; input_ keeps its previous value
  // then.
  if (!board_ || !board_->claimInput(input)) return false;
  input_ = input;
  return true;
}

bool dvrCamera::start() {
  // stop first, so calling start twice never leaves two capture threads; the input is started only
  // while the board as a whole is capturing.
  stop();
  if (board_ && board_->isCapturing()) board_->startInput(input_);
  onStart();
  runCaptureThread();
  running_ = true;
  return true;
}

void dvrCamera::runCaptureThread() {
  thread_ = std::make_unique<dvrCameraThread>(*this);
  thread_->start();
}

void dvrCamera::endCaptureThread() {
  if (!thread_) return;
  thread_->stop();
  thread_.reset();
}

bool dvrCamera::stop() {
  endCaptureThread();
  // running_ makes stopInput run once per start, even though the destructor, reinit and restart
  // may all call stop.
  if (running_) {
    if (board_) board_->stopInput(input_);
    running_ = false;
  }
  return true;
}

// True with no board or no input, so a camera without hardware never blocks here.
bool dvrCamera::prepareGrab() { return !board_ || input_ < 0 || board_->awaitFrame(input_); }

void dvrCamera::cancelGrab() {
  if (board_ && input_ >= 0) board_->cancelFrameWait(input_);
}

bool dvrCamera::grab() {
  std::lock_guard<std::recursive_mutex> lock(imageLock_);
  // A failed grabFrame returns before the timestamp, so the frame time advances only for pictures
  // that arrived; without an image or a board only the time is stamped.
  if (image_ && board_ && !board_->grabFrame(input_, *image_)) return false;
  frames_.stampTime();
  return true;
}

void dvrCamera::replaceImage(int width, int height, int format) {
  std::lock_guard<std::recursive_mutex> codecGuard(codecLock_);
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock_);
  // The codec is dropped first because createCodec builds it on the old buffer.
  codec_.reset();
  image_ = std::make_unique<dvrImage>(width, height, format, 1);
  frames_.pictureChanged();
  const dvrSettingSet& s = settings();
  // All six masks, mask0 to mask5, are reloaded onto every new buffer.
  for (int m = 0; m < 6; ++m) image_->loadMask(m, s.getText(dvrFormat("mask%d", m)));
}

void dvrCamera::copySettings(FrameSettings& out) const {
  settings().copyValues(out.camera_);
  // Globals are copied only when the process has a global set.
  if (const dvrSettingSet* globals = dvrProcess().globals) globals->copyValues(out.global_);
}

int dvrCamera::detectMotion(const FrameSettings& frame) {
  std::lock_guard<std::recursive_mutex> lock(imageLock_);
  if (!image_) return 0;
  int value = image_->detectMotion(2, frame.motionSensA(), frame.motionSensB(), frame.motionNoiseFilter(),
                                   frame.motionTolerance());
  // With a nonzero motionType the reference picture is updated on every call; with 0, only after
  // motion is found.
  if (frame.motionType() != 0 || value != 0) image_->updateReference();
  return value;
}

void dvrCamera::setBrightness(int value) {
  settings().setInt("brightness", value);
  if (board_) board_->setBrightness(input_, value);
}

void dvrCamera::setContrast(int value) {
  settings().setInt("contrast", value);
  if (board_) board_->setContrast(input_, value);
}

void dvrCamera::setSharpness(int value) {
  settings().setInt("sharpness", value);
  if (board_) board_->setSharpness(input_, value);
}

void dvrCamera::setColor(int value) {
  settings().setInt("color", value);
  if (board_) board_->setColor(input_, value);
}

void dvrCamera::setHue(int value) {
  settings().setInt("hue", value);  // declared only by kinds that have a hue
  if (board_) board_->setHue(input_, value);
}

// An unknown name leaves codec_ null and still returns true, so callers check codec_ as reinit
// does. False means there is no image or the codec failed to open; a negative keyInterval leaves
// the key interval unset.
bool dvrCamera::createCodec(std::string_view name, int mode, int keyInterval) {
  std::lock_guard<std::recursive_mutex> codecGuard(codecLock_);
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock_);
  if (!image_) return false;
  codec_.reset();
  codec_ = dvrMakeCodec(image_.get(), mode, name);
  if (!codec_) return true;
  // Name and mode are kept so recreateCodec can rebuild the same codec.
  codecName_ = codec_->fourcc();
  codecMode_ = mode;
  const dvrSettingSet& s = settings();
  codec_->setQuality(s.getInt("compress"));
  if (keyInterval >= 0) codec_->setKeyInterval(keyInterval);
  codec_->setFrameRate(s.getInt("framerate"));
  if (!codec_->open()) {
    dvrLogWarning("%s", dvrTr("Couldn't init the image compressor").c_str());
    return false;
  }
  return true;
}

bool dvrCamera::recreateCodec() { return createCodec(codecName_, codecMode_, -1); }

// A 704-pixel line over the frame height: about 1.222 for PAL and 1.467 otherwise.
double dvrCamera::frameAspect() { return pal_ ? 704.0 / 576.0 : 704.0 / 480.0; }

bool dvrCamera::domeCommand(const dvrCommand& command) { return dome_.command(command); }

bool dvrCamera::reinit() {
  // Stop (and join) the capture thread before taking the locks: the thread
  // takes them every frame and may be waiting for them right now, and joining
  // it while holding them would never return.
  const bool wasRunning = running_;
  // running_ is read before stop clears it, so the camera restarts only if it was running.
  reinitialising_ = true;
  stop();
  std::lock_guard<std::recursive_mutex> codecGuard(codecLock_);
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock_);
  codec_.reset();
  image_.reset();
  frames_.pictureChanged();

  dvrSettingSet& s = settings();
  // Client cameras skip the board setup and take forced_ as their size.
  const bool client = s.getInt("client") != 0;
  if (!client) {
    setResolution(s.getInt("resolution"));
    if (!setFormat(s.getInt("format"))) {
      // A refused format never reaches the buffer: the kind's first format
      // (UYVY for a kind without a list) takes its place.
      int fallback = formats_.empty() ? dvrFORMAT_UYVY : formats_.front();
      s.setInt("format", fallback);
      if (board_) board_->setInputFormat(input_, fallback);
    }
    // The calls below push the settings as they stand now, including values the setters above
    // clamped or had granted by the board.
    setFrameRate(s.getInt("framerate"));
    if (board_) {
      board_->setInputFormat(input_, s.getInt("format"));
      board_->setInputFrameRate(input_, s.getInt("framerate"));
      board_->setBrightness(input_, s.getInt("brightness"));
      board_->setContrast(input_, s.getInt("contrast"));
      board_->setSharpness(input_, s.getInt("sharpness"));
      board_->setColor(input_, s.getInt("color"));
      board_->setHue(input_, s.getInt("hue"));
    }
  }

  Size size = forced_;
  if (!client && s.getInt("force_size") == 0 && !resolutions_.empty()) {
    // The board may grant another index than the one asked for (its budget);
    // an index that is unknown or names no picture falls back to the kind's
    // first real resolution.
    int index = s.getInt("resolution");
    auto usable = [this](int i) {
      return i >= 0 && i < static_cast<int>(resolutions_.size()) &&
             resolutions_[static_cast<std::size_t>(i)].width > 0 && resolutions_[static_cast<std::size_t>(i)].height > 0;
    };
    // Example: resolutions {0x0, 352x288} with stored index 5. Index 5 is unusable and index 0 has
    // no picture, so the scan stops at 1, which is stored. If no entry is usable, the scan ends on
    // the last one.
    if (!usable(index)) {
      index = 0;
      while (index + 1 < static_cast<int>(resolutions_.size()) && !usable(index)) ++index;
      s.setInt("resolution", index);
    }
    size = resolutions_[static_cast<std::size_t>(index)];
  }

  // The buffer uses the "format" setting, which by now is an accepted format or the fallback;
  // client cameras keep theirs.
  image_ = std::make_unique<dvrImage>(size.width, size.height, s.getInt("format"), 1);
  frames_.pictureChanged();
  for (int m = 0; m < 6; ++m) image_->loadMask(m, s.getText(dvrFormat("mask%d", m)));

  // Mode 2 for client cameras, 1 otherwise.
  if (createCodec(dvrCodecNameForSetting(s.getInt("codec")), client ? 2 : 1, -1) && codec_)
    codec_->setQuality(s.getInt("compress"));

  reinitialising_ = false;
  // Without a board the rebuilt buffer stays, the camera is not restarted and the result is false.
  if (!board_) return false;
  if (wasRunning) start();
  return true;
}

// When "needrestart" is set, the restart goes through the stop and start commands. Otherwise
// reinit sees running_ false after the stop, so only the final start runs the thread.
void dvrCamera::restart() {
  if (settings().getInt("needrestart") != 0) {
    settings().execute("stop");
    settings().execute("start");
  } else {
    stop();
    reinit();
    start();
  }
}

std::string dvrCamera::connectionText() const {
  // Maps the connection state kept in the frame statistics to text; any other code gives an empty
  // string.
  switch (frames_.statistics().connectionState.load(std::memory_order_relaxed)) {
    case 1: return dvrTr("pictures arriving");
    case 3: return dvrTr("waiting for pictures");
    case 5: return dvrTr("connecting");
    case 9: return dvrTr("no connection");
    default: return "";
  }
}
