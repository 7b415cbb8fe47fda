#include "devices/camera_network.h"

#include <chrono>

#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "devices/board_http.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"

namespace {

struct Model {
  const char* text;
  int code;
};

// The camera-type choices, in the order the setup lists them.
constexpr Model kModels[] = {
    {"Axis 2100 series", 102100},
    {"Axis 2400 series server", 102400},
    {"Axis 200/200+", 100200},
    {"Axis 205/206", 100205},
    {"Tavel DVR", 700000},
    {"Mobotix M1", 400001},
    {"Mobotix M10", 400010},
    {"Panasonic WV-NM100", 200100},
    {"Panasonic KX / BL series", 200010},
    {"Pixord (generic)", 500000},
    {"Sony (generic)", 600000},
    {"VivoTek (generic)", 300000},
    {"VivoTek VS2402 IP server", 302402},
};

// The settings of a snapshot address, in one copy.
enum AddressSlot { kCtype, kHost, kPort, kUsername, kPassword, kChannel, kResolution, kQuality, kEnable };

dvrSettingValues addressKeys() {
  return {"ctype", "host", "port", "username", "password", "channel", "resolution", "quality", "enable"};
}

dvrSnapshotAddress addressOf(const dvrSettingValues& v) {
  dvrSnapshotAddress a;
  a.ctype = v.intAt(kCtype);
  a.host = v.textAt(kHost);
  a.port = v.textAt(kPort);
  a.username = v.textAt(kUsername);
  a.password = v.textAt(kPassword);
  a.channel = v.intAt(kChannel);
  a.resolution = v.intAt(kResolution);
  a.quality = v.intAt(kQuality);
  return a;
}


dvrCameraShape networkShape() {
  return dvrCameraShape()
      .resolution(320, 240, dvrTr("Low"))
      .resolution(640, 480, dvrTr("High"))
      .format(dvrFORMAT_YUV420P, "YUV420P")
      .value("brightness", 128)
      .value("contrast", 128)
      .value("sharpness", 128)
      .value("color", 128)
      .value("compress", 80);
}

}  // namespace

dvrCamera_network::dvrCamera_network(dvrBoard* board)
    : dvrCamera(board, networkShape()), fetchSettings_(addressKeys()) {
  declareNetworkSettings();
  settings().setInt("framerate", setFrameRate(1));
}

dvrCamera_network::~dvrCamera_network() {
  // The thread calls this kind's prepareGrab: abort its fetch and join it
  // while the kind still exists.
  stop();
  // The image outlives this kind's members: its readers must not reach the
  // view decoder any more.
  std::lock_guard<std::recursive_mutex> lock(imageLock());
  if (dvrImage* buffer = image()) buffer->setFrameDecoder(nullptr);
}

int dvrCamera_network::motionShift(int width, int height) {
  const auto cell = [](int side, int cells) { return side <= cells ? 1 : (side + cells - 1) / cells; };
  const int smaller = std::min(cell(width, dvrGRID_COLUMNS), cell(height, dvrGRID_ROWS));
  int shift = 1;
  while (shift < 3 && (smaller >> (shift + 1)) >= 2) ++shift;
  return shift;
}

bool dvrCamera_network::receiveSnapshot(const std::uint8_t* data, std::size_t size) {
  refusal_ = "an answer that is not a whole JPEG picture";
  if (decoder_.inspect(data, size) != dvrJpegResult::ok) return false;
  const int width = decoder_.width(), height = decoder_.height();
  // Recorded as it came when the codec takes it: then only a small decode
  // for motion detection; otherwise the whole picture for the encoder. The
  // codec and the buffer are looked at before the decode, the locks held
  // only for that look, and again for the write.
  const auto recordsAsItCame = [this] {
    const dvrCodec* recorder = codec();
    return recorder && std::string_view(recorder->fourcc()) == "MJPG";
  };
  bool asItCame;
  {
    std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
    std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
    const dvrImage* buffer = image();
    asItCame = buffer && recordsAsItCame() && buffer->width() == width && buffer->height() == height &&
               size <= static_cast<std::size_t>(DVR_MAX_COMPRESSED_SIZE);
  }
  const int shift = asItCame ? motionShift(width, height) : 0;
  if (!decoder_.decode(data, size, shift)) return false;

  std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
  dvrImage* buffer = image();
  if (!buffer) return false;
  if (buffer->width() != width || buffer->height() != height) {
    // Another size: the next refresh makes it the camera's size and restarts
    // the camera, which then makes the buffer in it.
    refusal_.clear();
    requestSize(width, height);
    return false;
  }
  if (buffer->format() != dvrFORMAT_YUV420P || !buffer->buffer(dvrBUF_CURRENT)) return false;

  if (!asItCame) {
    decoder_.toYuv420(buffer->buffer(dvrBUF_CURRENT));
    buffer->releaseReceivedJpeg();
    buffer->useScaledLuma(false);
    return true;
  }
  // The codec changed since the decode was chosen: this small one is of no
  // use to it; the next picture is decoded whole.
  if (!recordsAsItCame()) return false;
  std::uint8_t* luma = buffer->scaledLuma(shift);
  if (!luma || !buffer->holdReceivedJpeg(data, static_cast<int>(size))) return false;
  decoder_.lumaTo(luma);
  buffer->useScaledLuma(true);
  if (!buffer->hasFrameDecoder()) {
    buffer->setFrameDecoder([this](const std::uint8_t* jpeg, int bytes, dvrImage& into) {
      // Under the image lock, by whoever reads the picture.
      std::uint8_t* frame = into.buffer(dvrBUF_CURRENT);
      if (frame && viewDecoder_.inspect(jpeg, static_cast<std::size_t>(bytes)) == dvrJpegResult::ok &&
          viewDecoder_.width() == into.width() && viewDecoder_.height() == into.height() &&
          viewDecoder_.decode(jpeg, static_cast<std::size_t>(bytes)))
        viewDecoder_.toYuv420(frame);
    });
  }
  return true;
}

void dvrCamera_network::declareNetworkSettings() {
  using enum dvrType;
  using namespace dvrFlag;
  dvrSettingSet& s = settings();
  s.declare("", dvrTr("Network camera settings"), GROUP, 0);
  s.declare("ctype", dvrTr("Camera type"),
            dvrTr("If your exact model is not found, try first the generic support for the camera brand. "
                  "If it doesn't work, you'll have to use the Generic URL method."),
            CHOICE, INT | SHOWTEXT | CONNECTION);
  for (const Model& model : kModels) s.addChoice(model.text, model.code);
  s.addChoice(dvrTr("Generic URL"), 0);
  s.declare("host", dvrTr("Address"),
            dvrTr("IP address or host of the network camera, or the full URL if using generic URL"), TEXT,
            STRING | CONNECTION);
  s.declare("port", dvrTr("Port (if not 80)"), dvrTr("Port (usually 80 or 8080) of the cameras http server"),
            TEXT, STRING | CONNECTION);
  s.declare("username", dvrTr("Username"), dvrTr("Username to log on to the camera with"), TEXT, STRING | CONNECTION);
  s.declare("password", dvrTr("Password"), dvrTr("Password to log on to the camera with"), TEXT, STRING | CONNECTION);
  s.declare("channel", dvrTr("Channel"), dvrTr("Channel (usually 1)"), CHOICE, INT | SHOWTEXT | CONNECTION);
  for (int c = 1; c <= 16; ++c) s.addChoice(std::to_string(c), c);
  s.setInt("channel", 1);
  s.declare("enable", dvrTr("Enable"), dvrTr("Enable the camera"), CHECK, INT);
  s.setInt("enable", 1);
  s.declare("quality", dvrTr("Quality"), dvrTr("Image compression quality. 1 = worst, 100 = best"), SLIDER,
            INT, 1, 100);
  s.setInt("quality", 80);
  s.declare("path", dvrTr("Image path"), dvrTr("The full image path"), TEXT, STRING | READONLY);
  s.declare("unique_id", "", HIDDEN, INT);
  s.setInt("unique_id", -1);
  s.declare("wd_override", "", HIDDEN, INT);
  s.setInt("wd_override", -1);
}

dvrSnapshotAddress dvrCamera_network::address() const {
  dvrSettingValues values = addressKeys();
  settings().copyValues(values);
  return addressOf(values);
}

void dvrCamera_network::reportProblem(dvrSnapshotProblem problem, const std::string& value) {
  // Once per change, not once per frame.
  if (problem == reported_) return;
  reported_ = problem;
  switch (problem) {
    case dvrSnapshotProblem::badHost:
      dvrLogMessage(dvrTr("[NETWORK CAMERA] Camera `%s': `%s' is not a host name or address.").c_str(), name(),
                    value.c_str());
      break;
    case dvrSnapshotProblem::badPort:
      dvrLogMessage(dvrTr("[NETWORK CAMERA] Camera `%s': port `%s' is not a number from 1 to 65535.").c_str(),
                    name(), value.c_str());
      break;
    case dvrSnapshotProblem::badScheme:
      dvrLogMessage(dvrTr("[NETWORK CAMERA] Camera `%s': `%s' is not an http or https address.").c_str(),
                    name(), dvrMaskUrlPassword(value).c_str());
      break;
    default: break;
  }
}

bool dvrCamera_network::prepareGrab() {
  fetched_ = false;
  // This fetch's settings, in one copy under the set's lock.
  settings().copyValues(fetchSettings_);
  if (fetchSettings_.intAt(kEnable) == 0) {
    // A disabled camera is not silent: its time starts again when enabled.
    std::lock_guard<std::mutex> lock(publishLock_);
    lastPictureMs_ = -1;
    silence_.clear();
    return false;
  }
  const dvrSnapshotAddress a = addressOf(fetchSettings_);
  dvrSnapshotUrl url;
  const dvrSnapshotProblem problem = dvrBuildSnapshotUrl(a, url);
  reportProblem(problem, problem == dvrSnapshotProblem::badPort ? a.port : a.host);
  if (problem != dvrSnapshotProblem::none) return false;
  if (url.shown != lastShown_) {
    // Shown by the main thread's next refresh; the lock only when it changed.
    lastShown_ = url.shown;
    std::lock_guard<std::mutex> lock(publishLock_);
    shown_ = url.shown;
    ++shownVersion_;
  }
  auto* board = dynamic_cast<dvrBoard_http*>(this->board());
  std::string why;
  fetched_ = board && board->fetchImage(url.url, *this, why);
  noteDelivery(fetched_, why.empty() ? why : why + " (" + url.shown + ")");
  return fetched_;
}

namespace {
std::int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

void dvrCamera_network::noteDelivery(bool pictured, const std::string& problem) {
  const std::int64_t now = steadyMs();
  std::string line;
  {
    std::lock_guard<std::mutex> lock(publishLock_);
    if (lastPictureMs_ < 0) lastPictureMs_ = now;
    if (pictured) {
      lastPictureMs_ = now;
      pictured_ = true;
      silence_.clear();
      if (reportedSilent_)
        line = dvrFormat(dvrTr("[NETWORK CAMERA] Camera `%s' delivers pictures again.").c_str(), name());
      reportedSilent_ = false;
    } else {
      // A picture of another size (a restart follows) says nothing.
      if (!problem.empty()) silence_ = problem;
      if (!reportedSilent_ && now - lastPictureMs_ >= kSilentMs && !silence_.empty()) {
        reportedSilent_ = true;
        line = dvrFormat(dvrTr("[NETWORK CAMERA] Camera `%s' has delivered no picture for %d s: %s.").c_str(), name(),
                         static_cast<int>((now - lastPictureMs_) / 1000), silence_.c_str());
      }
    }
  }
  if (line.empty()) return;
  if (pictured) dvrLogMessage("%s", line.c_str());
  else dvrLogWarning("%s", line.c_str());
}

std::string dvrCamera_network::connectionText() const {
  std::lock_guard<std::mutex> lock(publishLock_);
  if (lastPictureMs_ < 0) return dvrTr("not asked yet");
  const std::int64_t silent = (steadyMs() - lastPictureMs_) / 1000;
  if (!pictured_) {
    if (silence_.empty()) return dvrTr("waiting for its first picture");
    return dvrFormat(dvrTr("no picture since the start, %d s ago: %s").c_str(), static_cast<int>(silent),
                     silence_.c_str());
  }
  if (silence_.empty() || silent < 2) return dvrTr("delivering pictures");
  return dvrFormat(dvrTr("no picture for %d s: %s").c_str(), static_cast<int>(silent), silence_.c_str());
}

std::string dvrCamera_network::shownUrl() const {
  std::lock_guard<std::mutex> lock(publishLock_);
  return shown_;
}

void dvrCamera_network::requestSize(int width, int height) {
  std::lock_guard<std::mutex> lock(publishLock_);
  sizeRequested_ = true;
  requestedWidth_ = width;
  requestedHeight_ = height;
}

void dvrCamera_network::publish() {
  // Every refresh comes here: the URL is copied, and the setting looked at,
  // only when the thread fetched another URL since the last time.
  std::string shown;
  bool changed;
  bool resize;
  Size size;
  {
    std::lock_guard<std::mutex> lock(publishLock_);
    changed = shownVersion_ != published_;
    if (changed) {
      shown = shown_;
      published_ = shownVersion_;
    }
    resize = sizeRequested_;
    size = {requestedWidth_, requestedHeight_};
    sizeRequested_ = false;
  }
  dvrSettingSet& s = settings();
  if (changed) {
    if (!shown.empty() && shown != s.getText("path")) s.setText("path", shown);
  }
  if (!resize) return;
  {
    // A request that a restart has already met (the thread asked again
    // before it was stopped) changes nothing.
    std::lock_guard<std::recursive_mutex> lock(imageLock());
    const dvrImage* buffer = image();
    if (buffer && buffer->width() == size.width && buffer->height() == size.height) return;
  }
  setForcedSize(size.width, size.height);
  s.setInt("force_size", 1);
  s.setInt("restartnow", 1);
}

bool dvrCamera_network::grab() {
  if (!fetched_) return false;
  fetched_ = false;
  frames().stampTime();
  return true;
}

void dvrCamera_network::endCaptureThread() {
  // The abort holds from before the join until the thread is gone, so that a
  // fetch the thread begins meanwhile ends at once as well.
  fetcher_.abort();
  dvrCamera::endCaptureThread();
  fetcher_.clearAbort();
}
