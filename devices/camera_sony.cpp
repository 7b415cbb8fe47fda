/*
 * Drives a Sony IP camera over HTTP with two worker threads: a control thread sends queued
 * camera.cgi and ptzf.cgi requests one at a time, and a stream thread reads the camera's /mpeg4
 * stream, cuts it into frames with an MPEG-4 scanner and hands them to the base camera. Setting
 * changes, image adjustments and dome commands all become queued requests, and the queue merges
 * requests that share a key. start stores the base URL, then starts the control thread, queues the
 * start command and starts the stream thread; the stream thread holds back for up to 8 s while the
 * queue is not empty. stop ends the stream thread, then the control thread, then empties the
 * queue.
 */
#include "devices/camera_sony.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "core/users.h"
#include "devices/camera_worker.h"
#include "devices/http_fetch.h"
#include "devices/http_stream.h"
#include "devices/mpeg4_scanner.h"
#include "devices/snapshot_url.h"
#include "pipeline/image.h"

namespace {

using namespace std::chrono_literals;

// The stream thread waits this long for the start command to go out first.
constexpr auto kStartCommandWait = 8s;
// A stream that brings nothing for this long is opened again.
constexpr auto kStreamSilence = 10s;
// Seconds that stream.open may take to connect.
constexpr long kStreamConnectSeconds = 10;
// Seconds that one command fetch may take.
constexpr long kCommandSeconds = 3;
// Pause after each pass of the control loop, so commands go out at most about five per second.
constexpr auto kCommandSpacing = 200ms;
// Pause between a failed or ended stream and the next attempt to open it.
constexpr auto kReconnectWait = 1000ms;

// A fixed 640 x 480 UYVY shape with its resolution hidden; the real size comes from the stream.
dvrCameraShape sonyShape() {
  return dvrCameraShape()
      .resolution(640, 480, "Appropriate")
      .hideResolution()
      .format(dvrFORMAT_UYVY, "UYVY");
}

// Out-of-range values are clamped to 0..4, so -1 gives "auto" and 7 gives index 4. The start
// command and later changes use different words at index 1 ("indoor" against "indoor1").
const char* whiteBalanceWord(int value, bool atStart) {
  static const char* const kStart[] = {"auto", "indoor", "indoor2", "outdoor", "onepushwb"};
  static const char* const kChange[] = {"auto", "indoor1", "indoor2", "outdoor", "onepushwb"};
  const int index = value < 0 ? 0 : value > 4 ? 4 : value;
  return atStart ? kStart[index] : kChange[index];
}

}  // namespace

// ---- command queue ------------------------------------------------------

void dvrSonyCommandQueue::queue(const std::string& command, const std::string& key) {
  // Two merges. A command equal to the last queued one is dropped; an equal command further back
  // is still added. A keyed command replaces the text of the queued entry with the same key and
  // keeps its place. For example, brightness 5 then 6 before the control thread takes either
  // leaves a single "Brightness=6" entry. Unkeyed commands are never replaced.
  std::lock_guard<std::mutex> lock(lock_);
  if (!entries_.empty()) {
    if (entries_.back().first == command) return;
    if (!key.empty()) {
      for (auto& entry : entries_)
        if (entry.second == key) {
          entry.first = command;
          return;
        }
    }
  }
  entries_.emplace_back(command, key);
}

// FIFO: hands out the oldest entry, or nullopt when the queue is empty.
std::optional<std::string> dvrSonyCommandQueue::take() {
  std::lock_guard<std::mutex> lock(lock_);
  if (entries_.empty()) return std::nullopt;
  std::string command = std::move(entries_.front().first);
  entries_.erase(entries_.begin());
  return command;
}

bool dvrSonyCommandQueue::empty() const {
  std::lock_guard<std::mutex> lock(lock_);
  return entries_.empty();
}

void dvrSonyCommandQueue::clear() {
  std::lock_guard<std::mutex> lock(lock_);
  entries_.clear();
}

// Copies under the lock, so the caller gets a snapshot that later queue calls do not change.
std::vector<std::string> dvrSonyCommandQueue::pending() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> out;
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

// ---- pure pieces --------------------------------------------------------

std::optional<std::string> dvrSonyBaseUrl(const std::string& host, int port, const std::string& user,
                                          const std::string& password, std::string* shown) {
  if (host.empty() || !dvrValidCameraHost(host) || port < 0 || port > 65535) return std::nullopt;
  std::string url = "http://";
  if (!user.empty()) url += dvrPercentEncode(user) + ":" + dvrPercentEncode(password) + "@";
  url += host;
  if (port > 0 && port != 80) url += ":" + std::to_string(port);
  if (shown) *shown = dvrMaskUrlPassword(url);
  return url;
}

// Clamps to 1..30, then takes the nearest rate the table offers. Because the test is strict, a tie
// keeps the lower rate: 7 gives 6, 12 gives 10, 0 gives 1 and 40 gives 30.
int dvrSonyFrameRate(int requested) {
  static constexpr int kRates[] = {1, 2, 3, 4, 5, 6, 8, 10, 15, 20, 25, 30};
  const int want = std::clamp(requested, 1, 30);
  int best = kRates[0];
  for (int rate : kRates)
    if (std::abs(rate - want) < std::abs(best - want)) best = rate;
  return best;
}

// All three at zero give a fixed sequence. Otherwise a pan/tilt request is built when either is
// non-zero, with speeds capped at 18 and 14 and direction 1, 2 or 3 for positive, negative or
// none. A zoom request is appended when zoom is non-zero, with 3 for out and 2 for in, and speed
// |zoom|*3 capped at 7. For example, pan -5 and tilt 0 give "8101060105000203FF", and zoom 2 gives
// "8101040726FF".
std::string dvrSonyPtzVisca(int pan, int tilt, int zoom) {
  if (pan == 0 && tilt == 0 && zoom == 0) return "8101060100000303FF8101040700FF";
  std::string out;
  if (pan != 0 || tilt != 0) {
    const int panSpeed = std::min(std::abs(pan), 18);
    const int tiltSpeed = std::min(std::abs(tilt), 14);
    const int panWay = pan > 0 ? 1 : pan < 0 ? 2 : 3;
    const int tiltWay = tilt > 0 ? 1 : tilt < 0 ? 2 : 3;
    // The speeds go as two decimal digits into the hexadecimal fields: the
    // camera reads 10 to 18 as 0x10 to 0x18.
    out += "81010601" + dvrFormat("%02d%02d%02d%02dFF", panSpeed, tiltSpeed, panWay, tiltWay);
  }
  if (zoom != 0) out += "81010407" + dvrFormat("%d%dFF", zoom < 0 ? 3 : 2, std::min(std::abs(zoom) * 3, 7));
  return out;
}

// ---- the camera ---------------------------------------------------------

dvrCamera_sonyIP::dvrCamera_sonyIP(dvrBoard* board) : dvrCamera_mpeg4(board, sonyShape()) {
  using enum dvrType;
  using namespace dvrFlag;
  // The settings shown in the camera's dialog, with their defaults. reconnect, reboot and
  // wbonepush are buttons that applySetting sets back to 0.
  dvrSettingSet& s = settings();
  s.declare("", dvrTr("Sony IP Camera Connection"), GROUP, 0);
  s.declare("path", dvrTr("Path"), HIDDEN, STRING);
  s.declare("host", dvrTr("Hostname or IP address"),
            dvrTr("The hostname or IP address of the camera. No default value, completely depends on the "
                  "network configuration."),
            TEXT, STRING | CONNECTION);
  s.declare("port", dvrTr("Port"), dvrTr("The TCP port to connect to. Usually 80."), TEXT, INT | CONNECTION);
  s.setInt("port", 80);
  s.declare("user", dvrTr("Username"), dvrTr("The username for the dome."), TEXT, STRING | CONNECTION);
  s.declare("password", dvrTr("Password"), dvrTr("The password for the dome."), TEXT, STRING | PASSWORD | CONNECTION);
  s.declare("reconnect", dvrTr("Connect to the camera"),
            dvrTr("Connect to the camera now. Please click this button after filling in the settings above."),
            BUTTON, INT);
  s.setInt("reconnect", 0);
  s.declare("reboot", dvrTr("Reboot the camera"),
            dvrTr("Restart the camera now. The restart process will take a short while."), BUTTON, INT);
  s.declare("", dvrTr("Sony IP Camera Settings"), GROUP, 0);
  s.declare("m4resolution", dvrTr("Image resolution"), CHOICE, INT | SHOWTEXT);
  // Each choice's value is the width; the height is always three quarters of it: 640x480, 480x360,
  // 384x288, 320x240. streamLoop derives the announced size the same way.
  for (int width : {640, 480, 384, 320}) s.addChoice(dvrFormat("%d x %d", width, width * 3 / 4), width);
  s.setInt("m4resolution", 640);
  s.declare("m4bitrate", dvrTr("Mpeg4 bitrate"), dvrTr("Limit for video stream bitrate."), CHOICE,
            INT | SHOWTEXT);
  static const std::pair<const char*, int> kRates[] = {{"256 kbps", 256}, {"384 kbps", 384}, {"512 kbps", 512},
                                                       {"768 kbps", 768}, {"1 Mbps", 1024},  {"1.5 Mbps", 1536},
                                                       {"2 Mbps", 2048}};
  for (const auto& [text, value] : kRates) s.addChoice(text, value);
  s.setInt("m4bitrate", 1024);
  s.declare("blc", dvrTr("Backlight compensation"), dvrTr("Compensate for light coming from the background."),
            CHECK, INT);
  // Value 2 is not offered here, though whiteBalanceWord maps it.
  s.declare("wbc", dvrTr("White balance"), CHOICE, INT | SHOWTEXT);
  s.addChoice(dvrTr("Automatic"), 0);
  s.addChoice(dvrTr("Indoor "), 1);
  s.addChoice(dvrTr("Outdoor"), 3);
  s.addChoice(dvrTr("One push"), 4);
  s.declare("wbonepush", dvrTr("White balance trigger (one push)"), BUTTON, INT);

  // The camera's own ranges, each with its middle as the default.
  s.setRange("brightness", 0, 14, 7);
  s.setRange("sharpness", 0, 14, 7);
  s.setRange("contrast", 0, 6, 3);
  s.setRange("color", 0, 6, 3);
  s.setInt("dometype", 99);
  s.setText("domecontrol", "absolute");
  setConnectionState(kNoConnection);
}

// Ends both workers before the members they use are destroyed.
dvrCamera_sonyIP::~dvrCamera_sonyIP() { stop(); }

// Returns a copy under the lock, since start writes baseUrl_ while the worker threads read it.
std::string dvrCamera_sonyIP::baseUrl() const {
  std::lock_guard<std::mutex> lock(urlLock_);
  return baseUrl_;
}

// Commands given while the camera is stopped, or before the control thread exists, are dropped.
// The settings reach the camera through startCommand instead.
void dvrCamera_sonyIP::queueCommand(const std::string& command, const std::string& key) {
  if (isRunning() && control_) commands_.queue(command, key);
}

// Only counts a pass, because frames arrive through the stream thread.
bool dvrCamera_sonyIP::grab() {
  countPass();
  return true;
}

// Sends every image setting in one request keyed "init", so a newer start command queued before it
// is sent replaces it.
void dvrCamera_sonyIP::startCommand() {
  const dvrSettingSet& s = settings();
  queueCommand(dvrFormat("command/camera.cgi?Brightness=%d&Contrast=%d&Sharpness=%d&Saturation=%d&BLComp=%s&"
                         "WBMode=%s&M4BitRate=%d&M4FrameRate=%d&imagesize=%d,1",
                         s.getInt("brightness"), s.getInt("contrast"), s.getInt("sharpness"), s.getInt("color"),
                         s.getInt("blc") != 0 ? "on" : "off", whiteBalanceWord(s.getInt("wbc"), true),
                         s.getInt("m4bitrate"), s.getInt("framerate"), s.getInt("m4resolution")),
               "init");
  if (s.getInt("wbonepush") != 0) queueCommand("command/camera.cgi?OnePushTrig=trgon");
}

// A missing or invalid host leaves the camera not connected but still reports success.
bool dvrCamera_sonyIP::start() {
  dvrLogMessage("%s", dvrTr("Starting Sony IP capture").c_str());
  dvrSettingSet& s = settings();
  const std::string host = s.getText("host");
  if (host.empty()) {
    setConnectionState(kNoConnection);
    return true;
  }
  std::string shown;
  const std::optional<std::string> url =
      dvrSonyBaseUrl(host, s.getInt("port"), s.getText("user"), s.getText("password"), &shown);
  if (!url) {
    dvrLogWarning("%s", dvrFormat(dvrTr("Camera %s: `%s' is not a host name or address, or port %d is not a port; "
                                        "the camera is not connected.").c_str(),
                                  name(), host.c_str(), s.getInt("port"))
                            .c_str());
    setConnectionState(kNoConnection);
    return true;
  }
  setConnectionState(kConnecting);
  s.setText("path", shown);
  {
    std::lock_guard<std::mutex> lock(urlLock_);
    baseUrl_ = *url;
  }
  // Ends the threads of a running camera, then starts the capture thread.
  dvrCamera_mpeg4::start();
  // Order matters. control_ must exist before startCommand, or queueCommand drops the start
  // command. The stream thread starts last, so it finds that command in the queue and waits for it
  // to be sent.
  restartStream();
  control_ = std::make_unique<dvrCameraWorker>();
  dvrCameraWorker& control = *control_;
  // The lambda holds a reference into control_; endWorkers ends the thread before resetting the
  // pointer.
  control.thread = std::thread([this, &control] { controlLoop(control); });
  startCommand();
  stream_ = std::make_unique<dvrCameraWorker>();
  dvrCameraWorker& stream = *stream_;
  stream.thread = std::thread([this, &stream] { streamLoop(stream); });
  return true;
}

// The stream thread ends first, then the control thread. Clearing the queue keeps unsent commands
// from going out after the next start.
void dvrCamera_sonyIP::endWorkers() {
  if (stream_) stream_->end();
  stream_.reset();
  if (control_) control_->end();
  control_.reset();
  commands_.clear();
}

bool dvrCamera_sonyIP::stop() {
  endWorkers();
  return dvrCamera_mpeg4::stop();
}

// A 1 s grace period comes before the first command. wait returns false once the worker is told to
// end, and the AbortScope lets that end interrupt a fetch in progress. Answers are capped at 4096
// bytes.
void dvrCamera_sonyIP::controlLoop(dvrCameraWorker& self) {
  dvrNameThisThread("sony control");
  dvrHttpFetcher fetcher;
  const dvrCameraWorker::AbortScope abortable(self, [&fetcher] { fetcher.abort(); });
  std::vector<std::uint8_t> answer;
  if (!self.wait(1000ms)) return;
  while (self.running()) {
    if (std::optional<std::string> command = commands_.take()) {
      // The answer is not examined: a camera that rejects a command says nothing.
      fetcher.fetch(baseUrl() + "/" + *command, answer, 4096, kCommandSeconds);
      if (!self.wait(1ms)) return;
    }
    if (!self.wait(kCommandSpacing)) return;
  }
}

void dvrCamera_sonyIP::streamLoop(dvrCameraWorker& self) {
  dvrNameThisThread("sony stream");
  dvrHttpStream stream;
  const dvrCameraWorker::AbortScope abortable(self, [&stream] { stream.abort(); });
  // The start command reaches the camera before the stream is asked for.
  const auto waitEnd = std::chrono::steady_clock::now() + kStartCommandWait;
  while (!commands_.empty() && std::chrono::steady_clock::now() < waitEnd)
    if (!self.wait(50ms)) return;

  dvrLogMessage("%s", dvrTr("Starting capture thread for Sony SNC").c_str());
  const std::string url = baseUrl() + "/mpeg4";
  if (url.size() <= 8) return;
  dvrLogMessage(dvrTr("URL: %s").c_str(), dvrMaskUrlPassword(url).c_str());

  dvrMpeg4Scanner scanner;
  std::vector<std::uint8_t> chunk;
  // The width comes from the chosen resolution and falls back to 640 when out of range. It only
  // seeds the size; deliver replaces it with what the decoder finds.
  int width = settings().getInt("m4resolution");
  if (width < 1 || width > kMaxSide) width = 640;
  int height = width * 3 / 4;
  std::string lastProblem;
  const auto deliver = [&](const dvrMpeg4Scanner::Frame& f) {
    dvrStreamFrame frame;
    frame.width = width;
    frame.height = height;
    frame.keyFrame = f.key;
    frame.codecKind = 0;
    frame.payloadSize = static_cast<std::int32_t>(f.size);
    frame.payload = f.data;
    if (deliverFrame(frame)) {
      setConnectionState(kPictures);
      // The decoder found the picture's real size: the next frames are announced with it.
      width = frame.width;
      height = frame.height;
    }
  };

  // Each attempt resets the scanner, so a frame cut off by a lost connection is not joined to
  // bytes from the new one.
  while (self.running()) {
    dvrLogMessage("%s", dvrTr("Trying to open stream...").c_str());
    restartStream();
    scanner.reset();
    bool opened = false;
    std::string problem;
    if (stream.open(url, kStreamConnectSeconds)) {
      auto lastData = std::chrono::steady_clock::now();
      while (self.running()) {
        const dvrHttpStream::Status status = stream.read(chunk, 100);
        const auto now = std::chrono::steady_clock::now();
        if (status == dvrHttpStream::Status::data) {
          // lastProblem is cleared only once data flows, so "the stream is back" is logged once
          // after an outage.
          if (!opened) {
            opened = true;
            dvrLogMessage("%s", dvrTr("Stream opened.").c_str());
            if (!lastProblem.empty())
              dvrLogMessage(dvrTr("Camera %s: the stream is back.").c_str(), name());
            lastProblem.clear();
          }
          lastData = now;
          scanner.feed(chunk.data(), chunk.size(), deliver);
          if (connectionState() != kPictures) setConnectionState(kWaiting);
        } else if (status == dvrHttpStream::Status::idle) {
          // Ten silent seconds end the connection. After one silent second, a stream that had
          // delivered data shows as waiting.
          if (now - lastData > kStreamSilence) {
            problem = dvrTr("no data for 10 s");
            break;
          }
          if (now - lastData > 1s && opened) setConnectionState(kWaiting);
        } else {
          // An abort is an ordinary stop and leaves the problem empty, so no warning is logged.
          if (status != dvrHttpStream::Status::aborted)
            problem = stream.problem().empty() ? dvrTr("the stream ended") : stream.problem();
          break;
        }
      }
    } else {
      problem = stream.problem();
    }
    stream.close();
    if (!self.running()) break;
    setConnectionState(kWaiting);
    // One line per outage, not one per attempt.
    if (!problem.empty() && problem != lastProblem) {
      dvrLogWarning(dvrTr("Camera %s: no stream (%s); connecting again.").c_str(), name(), problem.c_str());
      lastProblem = problem;
    }
    if (!self.wait(kReconnectWait)) break;
  }
}

// ---- settings and steering ------------------------------------------------

int dvrCamera_sonyIP::applySetting(const dvrCommand& command, int flag) {
  // Only "int" settings are handled here. The value is stored before it is acted on, so
  // startCommand and the stream thread see it.
  const std::string_view key = command.param(3);
  if (!dvrEqualNoCase(command.param(4), "int")) return dvrCamera_mpeg4::applySetting(command, flag);
  dvrSettingSet& s = settings();
  int value = dvrParseInt(command.param(5));
  s.setInt(key, value);
  auto is = [&](const char* name) { return dvrEqualNoCase(key, name); };
  if (is("reconnect")) {
    if (value != 0) {
      s.setInt("reconnect", 0);
      start();
    }
    return 1;
  }
  if (is("reboot")) {
    // Only a value of exactly 1 reboots.
    if (value == 1) {
      s.setInt("reboot", 0);
      queueCommand("command/main.cgi?System=reboot");
    }
    return 1;
  }
  if (is("wbonepush")) {
    if (value != 0) {
      s.setInt("wbonepush", 0);
      queueCommand("command/camera.cgi?OnePushTrg=trgon");
    }
    return 1;
  }
  // The keys "bitrate" and "framerate" make repeated changes replace one another in the queue
  // rather than pile up.
  if (is("m4bitrate")) {
    setConnectionState(kConnecting);
    queueCommand(dvrFormat("command/camera.cgi?M4BitRate=%d", value), "bitrate");
    return 1;
  }
  if (is("framerate")) {
    // The value is snapped to a rate the camera offers and stored snapped; for example 12 is
    // stored as 10.
    const int rate = dvrSonyFrameRate(value);
    s.setInt("framerate", rate);
    setConnectionState(kConnecting);
    queueCommand(dvrFormat("command/camera.cgi?M4FrameRate=%d", rate), "framerate");
    return 1;
  }
  // The resolution reaches the camera only through the start command, and the stream thread reads
  // it only at its start, so a running camera is restarted.
  if (is("m4resolution")) {
    if (isRunning()) {
      stop();
      start();
    }
    return 1;
  }
  if (is("mount")) {
    // mount, blc and wbc queue their request and then still pass to the base class. format stops
    // here.
    if (value == 0 || value == 1) queueCommand(value ? "command/camera.cgi?Eflip=on" : "command/camera.cgi?Eflip=off");
  } else if (is("blc")) {
    if (value == 0 || value == 1) queueCommand(value ? "command/camera.cgi?BLComp=on" : "command/camera.cgi?BLComp=off");
  } else if (is("wbc")) {
    if (value >= 0 && value <= 4)
      queueCommand(std::string("command/camera.cgi?WBMode=") + whiteBalanceWord(value, false));
  } else if (is("format")) {
    return 1;
  }
  return dvrCamera_mpeg4::applySetting(command, flag);
}

void dvrCamera_sonyIP::setBrightness(int value) {
  settings().setInt("brightness", value);
  // Each setter stores the value, then queues a request keyed by the setting, so fast slider moves
  // leave one request per setting.
  queueCommand(dvrFormat("command/camera.cgi?Brightness=%d", value), "brightness");
}

void dvrCamera_sonyIP::setContrast(int value) {
  settings().setInt("contrast", value);
  queueCommand(dvrFormat("command/camera.cgi?Contrast=%d", value), "contrast");
}

void dvrCamera_sonyIP::setSharpness(int value) {
  settings().setInt("sharpness", value);
  queueCommand(dvrFormat("command/camera.cgi?Sharpness=%d", value), "sharpness");
}

void dvrCamera_sonyIP::setColor(int value) {
  settings().setInt("color", value);
  queueCommand(dvrFormat("command/camera.cgi?Saturation=%d", value), "color");
}

// Returns nullopt for words it does not know and an empty action for known words it ignores.
// Otherwise it returns the right the caller needs and the request path; the path may be empty, and
// then only the right is checked.
std::optional<dvrSonyDomeAction> dvrSonyDomeCommand(const dvrCommand& command, int width, int height) {
  const std::string_view word = command.param(2);
  auto is = [](std::string_view a, const char* b) { return dvrEqualNoCase(a, b); };
  auto number = [&](int n) { return dvrParseInt(command.param(n)); };
  if (is(word, "abspos")) {
    // The position goes into the request as given, so it must be a number
    // and nothing that could add to the query.
    const auto numeric = [](std::string_view text) {
      // Accepts an optional leading minus followed by at least one digit or dot. "-12.5" passes;
      // "-", "" and "1&x" fail.
      std::size_t i = !text.empty() && text.front() == '-' ? 1 : 0;
      const std::size_t digits = i;
      while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
      return i == text.size() && i > digits;
    };
    if (!numeric(command.param(3)) || !numeric(command.param(4))) return dvrSonyDomeAction{"c_ptz", ""};
    return dvrSonyDomeAction{"c_ptz", "command/ptzf.cgi?directPT=" + std::string(command.param(3)) + "," +
                                          std::string(command.param(4))};
  }
  if (is(word, "absrect")) {
    int x = number(3), y = number(4), w = number(5), h = number(6);
    // Maps a rectangle on a 0..500 scale to pixels, centred on the picture. For a 640 x 480
    // picture with x=y=w=h=100: cx = 640*150/500 - 320 = -128, cy = 480*150/500 - 240 = -96, and
    // the size is 128 x 96. Without a known picture size the raw numbers are sent.
    if (width > 0 && height > 0) {
      // The centre of the rectangle relative to the picture's, and its size, in pixels.
      const int cx = width * (x + w / 2) / 500 - width / 2;
      const int cy = height * (y + h / 2) / 500 - height / 2;
      w = w * width / 500;
      h = h * height / 500;
      x = cx;
      y = cy;
    }
    return dvrSonyDomeAction{"c_ptz", dvrFormat("command/ptzf.cgi?AreaZoom=%d,%d,%d,%d", x, y, w, h)};
  }
  if (is(word, "ptz"))
    return dvrSonyDomeAction{"c_ptz", "command/ptzf.cgi?visca=" + dvrSonyPtzVisca(number(3), number(4), number(5))};
  if (is(word, "focus")) {
    // Zero gives an empty path, so nothing is sent.
    const int n = number(3);
    return dvrSonyDomeAction{"c_ptz", n < 0   ? "command/ptzf.cgi?visca=8101040803FF"
                                      : n > 0 ? "command/ptzf.cgi?visca=8101040802FF"
                                              : ""};
  }
  if (is(word, "preset")) {
    const bool store = is(command.param(3), "store");
    const bool go = is(command.param(3), "goto");
    if (!store && !go) return dvrSonyDomeAction{};
    const int n = number(4);
    // Presets 0..15 go in as one hexadecimal digit, so preset 10 stored gives "8101043F010AFF".
    // Storing needs "c_ptz" and going needs "c_preset"; other numbers give an empty path.
    return dvrSonyDomeAction{store ? "c_ptz" : "c_preset",
                             n >= 0 && n < 16 ? dvrFormat("command/ptzf.cgi?visca=8101043F0%d0%XFF", store ? 1 : 2, n)
                                              : ""};
  }
  if (is(word, "text") || is(word, "menu") || is(word, "onoff")) return dvrSonyDomeAction{};
  return std::nullopt;
}

bool dvrCamera_sonyIP::domeCommand(const dvrCommand& command) {
  int width = 0, height = 0;
  {
    // The picture size is read under the image lock, because the stream thread may be replacing
    // the image. It stays 0 x 0 before the first picture.
    std::lock_guard<std::recursive_mutex> lock(imageLock());
    if (const dvrImage* buffer = image()) {
      width = buffer->width();
      height = buffer->height();
    }
  }
  const std::optional<dvrSonyDomeAction> action = dvrSonyDomeCommand(command, width, height);
  // An unknown command is logged and still reported as done. Only a missing right returns false.
  if (!action) {
    dvrLogMessage(dvrTr("[DOME CONTROL] Unhandled dome command `%s'.").c_str(), std::string(command.param(2)).c_str());
    return true;
  }
  if (!action->right) return true;
  if (!hasRight(action->right)) return false;
  if (!action->path.empty()) queueCommand(action->path);
  return true;
}
