/*
 * Connects the vivotek board's inputs to network cameras through the netsdk library and hands
 * their decoded pictures to the bound cameras. A camera's settings reach the board through
 * setChannelOption, which copies them into the input's channel record. The camera's start binds
 * it, then startInput opens a decoder channel and a connection from that record. The library calls
 * dataCallback and statusCallback with the board as context; these lead to deliverVideo, which
 * decodes into the channel's buffer and passes the picture to the camera, and to connectionEvent.
 * The channel records are shared under lock_, and stop closes the input before it unbinds the
 * camera.
 */
#include "devices/camera_vivotek.h"

#include <algorithm>
#include <cstring>

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "pipeline/image.h"
#include "platform/netsdk/netsdk.h"

namespace {

// The library numbers channels from 1, because startInput passes input + 1, so channel 0 is
// refused and channel 3 becomes input 2. Packets of any other kind are ignored, and the callback
// returns 0 in every case.
int dataCallback(void* context, unsigned channel, int kind, const NETSDK_PACKET* packet) {
  auto* board = static_cast<dvrBoard_mpeg4_vivotek*>(context);
  if (!board || !packet || channel < 1) return 0;
  if (kind == NETSDK_KIND_MPEG4 || kind == NETSDK_KIND_MJPEG || kind == NETSDK_KIND_H264)
    board->deliverVideo(static_cast<int>(channel) - 1, *packet);
  return 0;
}

// The board looks up the channel by its connection handle, so a null context or an unknown handle
// changes nothing.
int statusCallback(void* context, NETSDK_HANDLE connection, unsigned status, void*, void*) {
  if (auto* board = static_cast<dvrBoard_mpeg4_vivotek*>(context)) board->connectionEvent(connection, status);
  return 0;
}

// Cuts the text to kTextBytes - 1 = 127 bytes so the terminating zero always fits, since
// startInput passes these buffers on by their data pointers.
void copyText(std::array<char, dvrBoard_mpeg4_vivotek::kTextBytes>& to, const std::string& text) {
  const std::size_t n = std::min(text.size(), to.size() - 1);
  std::memcpy(to.data(), text.data(), n);
  to[n] = '\0';
}

// A decimal number, or fallback for text that is not one.
int numberOr(const std::string& text, int fallback) {
  // Allows at most nine digits, so std::stoi cannot overflow: "65536" gives 65536, while "-1",
  // "8a", "" and "1234567890" give fallback.
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fallback;
  return std::stoi(text);
}

}  // namespace

// ---- board ----------------------------------------------------------------

dvrBoard_mpeg4_vivotek::dvrBoard_mpeg4_vivotek() {
  // Each input starts on video channel 1; setChannelOption later keeps the number within 1..32.
  for (int i = 0; i < kInputs; ++i) channels_[static_cast<std::size_t>(i)].number = 1;
  // The callbacks carry this board: each board has its own.
  if (DataBroker_Initial(&broker_, kInputs, &statusCallback, &dataCallback, NETSDK_MEDIA_VIDEO, this,
                         NETSDK_VERSION) != NETSDK_OK)
    broker_ = nullptr;
  // A failed initialisation leaves the handle null, and the board still exists; startInput then
  // fails for any input that has a bound camera.
  if (AvSynchronizer_InitialEx(&avsync_, kInputs, NETSDK_DISPLAY_NONE, 0, NETSDK_VERSION, 0) != NETSDK_OK)
    avsync_ = nullptr;
}

// Closes every input first, so that no connection or decoder outlives the broker and synchronizer
// it was made from.
dvrBoard_mpeg4_vivotek::~dvrBoard_mpeg4_vivotek() {
  for (int i = 0; i < kInputs; ++i) closeChannel(i);
  // No callback runs once the broker is released.
  if (broker_) DataBroker_Release(&broker_);
  if (avsync_) AvSynchronizer_Release(&avsync_);
}

// A failing call gives an empty list, and a null name becomes "" so that the indexes stay aligned
// with the library's list, which declareModels uses as choice values.
std::vector<std::string> dvrBoard_mpeg4_vivotek::modelNames() {
  std::vector<std::string> out;
  char** names = nullptr;
  unsigned count = 0;
  if (SrvDepResource_EnumerateSupportingMode(&names, &count) != NETSDK_OK) return out;
  for (unsigned i = 0; i < count; ++i) out.emplace_back(names[i] ? names[i] : "");
  SrvDepResource_FreeFriendlyNameList(&names, count);
  return out;
}

// Only records the camera, and an input out of range is ignored; the connection opens in
// startInput.
void dvrBoard_mpeg4_vivotek::bindCamera(int input, dvrCamera_mpeg4_vivotek* camera) {
  if (input < 0 || input >= kInputs) return;
  std::lock_guard<std::mutex> lock(lock_);
  channels_[static_cast<std::size_t>(input)].camera = camera;
}

// The values are read only by the next startInput, which points the connection options into these
// buffers.
bool dvrBoard_mpeg4_vivotek::setChannelOption(int input, const std::string& key, const std::string& text) {
  if (input < 0 || input >= kInputs) return false;
  std::lock_guard<std::mutex> lock(lock_);
  Channel& c = channels_[static_cast<std::size_t>(input)];
  if (key == "type") copyText(c.type, text);
  else if (key == "host") copyText(c.host, text);
  else if (key == "username") copyText(c.user, text);
  else if (key == "password") copyText(c.password, text);
  else if (key == "port") {
    const int port = numberOr(text, 0);
    // A port that is not a number or lies outside 1..65535 falls back to 80, so "0", "70000" and
    // "http" all give 80.
    c.port = port >= 1 && port <= 65535 ? static_cast<unsigned>(port) : 80;
  } else if (key == "channel") {
    // Text that is not a number gives channel 1, and numbers are clamped, so "40" gives 32.
    c.number = static_cast<unsigned>(std::clamp(numberOr(text, 1), 1, 32));
  } else {
    return false;
  }
  return true;
}

// Empty for an input out of range, for one that never failed, and after a successful start.
std::string dvrBoard_mpeg4_vivotek::openProblem(int input) const {
  if (input < 0 || input >= kInputs) return {};
  std::lock_guard<std::mutex> lock(lock_);
  return channels_[static_cast<std::size_t>(input)].problem;
}

// Closes whatever the input had open before opening again, so a repeated start never leaves a
// second connection behind. Without a bound camera it succeeds, opens nothing, and keeps the old
// problem text.
bool dvrBoard_mpeg4_vivotek::startInput(int input) {
  if (input < 0 || input >= kInputs) return false;
  closeChannel(input);
  std::lock_guard<std::mutex> lock(lock_);
  Channel& c = channels_[static_cast<std::size_t>(input)];
  if (!c.camera) return true;  // nobody to show the pictures to
  // Records why the input did not open, for openProblem, and returns false.
  const auto fail = [&c](const char* why) {
    c.problem = why;
    return false;
  };
  // The checks run in this order, so the problem names the first missing piece: the library, then
  // the model, then the host.
  if (!broker_ || !avsync_) return fail("the camera library did not start");
  if (c.type[0] == '\0') return fail("no camera model chosen");
  if (c.host[0] == '\0') return fail("no host given");
  // The decoder channel shares the connection's 1-based number, input + 1, and decodes to UYVY,
  // the format that vivotekShape declares.
  NETSDK_DECODER_OPTIONS decoding{0, static_cast<unsigned>(input + 1), NETSDK_FORMAT_UYVY, 0};
  if (AvSynchronizer_CreateDecoderChannel(avsync_, &c.decoder, &decoding) != NETSDK_OK) {
    c.decoder = nullptr;
    return fail("no decoder channel");
  }
  AvSynchronizer_SetChannelOption(c.decoder, NETSDK_OPTION_OUTPUT_FORMAT, NETSDK_FORMAT_UYVY, 0);
  AvSynchronizer_SetChannelOption(c.decoder, NETSDK_OPTION_KEY_FRAMES_ONLY, 0, 0);
  NETSDK_CONNECTION_OPTIONS options{};
  options.channel = static_cast<unsigned>(input + 1);
  // Video and audio both use the channel chosen in the settings, and the text options point into
  // the channel's own buffers.
  options.videoChannel = c.number;
  options.audioChannel = c.number;
  options.port = c.port;
  options.model = c.type.data();
  options.host = c.host.data();
  options.user = c.user.data();
  options.password = c.password.data();
  options.protocol = NETSDK_PROTOCOL_HTTP;
  options.mediaMask = NETSDK_MEDIA_VIDEO;
  // Each step runs only if the step before it succeeded. On any failure the connection (if it was
  // created) and the decoder channel are both deleted, so nothing half-open stays in the record.
  int result = DataBroker_CreateConnection(broker_, &c.connection);
  if (result == NETSDK_OK) result = DataBroker_SetConnectionOptions(c.connection, &options);
  if (result == NETSDK_OK) result = DataBroker_Connect(c.connection);
  if (result != NETSDK_OK) {
    if (c.connection) DataBroker_DeleteConnection(broker_, &c.connection);
    AvSynchronizer_DeleteDecoderChannel(avsync_, &c.decoder);
    c.connection = c.decoder = nullptr;
    // An unknown model gets its own message, and every other failure is reported as a failed
    // connection.
    return fail(result == NETSDK_ERROR_UNKNOWN_MODEL ? "the camera model is not supported" : "the connection failed");
  }
  // The connection comes up on its own thread; its first picture is a key
  // frame, asked for again in case it came up before.
  DataBroker_ForceIFrame(c.connection);
  c.problem.clear();
  return true;
}

// The input must be in 0..kInputs-1, which the callers check. The handles are taken out of the
// record under the lock and left null there, so a concurrent deliverVideo or connectionEvent finds
// nothing, and a second call has nothing to close.
void dvrBoard_mpeg4_vivotek::closeChannel(int input) {
  void* connection = nullptr;
  void* decoder = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    Channel& c = channels_[static_cast<std::size_t>(input)];
    std::swap(connection, c.connection);
    std::swap(decoder, c.decoder);
  }
  // Outside the lock: the disconnect waits for a callback under way, which takes it.
  if (connection) DataBroker_DeleteConnection(broker_, &connection);
  if (decoder) {
    AvSynchronizer_StopChannel(decoder);
    AvSynchronizer_DeleteDecoderChannel(avsync_, &decoder);
  }
}

// A null handle, or one that is no longer in the table because its channel was closed, matches no
// channel, and the event is dropped.
void dvrBoard_mpeg4_vivotek::connectionEvent(void* connection, unsigned status) {
  dvrCamera_mpeg4_vivotek* camera = nullptr;
  std::string host;
  {
    std::lock_guard<std::mutex> lock(lock_);
    for (Channel& c : channels_)
      if (c.connection == connection && connection) {
        camera = c.camera;
        host = c.host.data();
      }
  }
  if (!camera) return;
  // Called on the connection's thread: its channel stays open until this returns.
  if (status == NETSDK_STATUS_CONNECTED) {
    // Connected but with no picture yet; deliverVideo moves the state to kPictures on the first
    // decoded frame.
    camera->setConnectionState(dvrCamera_mpeg4::kWaiting);
  } else if (status == NETSDK_STATUS_FAILED || status == NETSDK_STATUS_DISCONNECTED) {
    // Failure and loss both set kNoConnection and log the host, while any other status changes
    // nothing.
    camera->setConnectionState(dvrCamera_mpeg4::kNoConnection);
    dvrLogWarning(dvrTr("Camera %s: the connection to %s %s.").c_str(), camera->name(), host.c_str(),
                  status == NETSDK_STATUS_FAILED ? dvrTr("failed").c_str() : dvrTr("was lost").c_str());
  }
}

// Returns true for any input in range, whether it was open or not.
bool dvrBoard_mpeg4_vivotek::stopInput(int input) {
  if (input < 0 || input >= kInputs) return false;
  closeChannel(input);
  return true;
}

// Copies the camera and decoder under the lock and then works without it, so lock_ is not held
// while the library decodes.
bool dvrBoard_mpeg4_vivotek::deliverVideo(int input, const NETSDK_PACKET& packet) {
  if (input < 0 || input >= kInputs) return false;
  dvrCamera_mpeg4_vivotek* camera = nullptr;
  void* decoder = nullptr;
  Channel& c = channels_[static_cast<std::size_t>(input)];
  {
    std::lock_guard<std::mutex> lock(lock_);
    camera = c.camera;
    decoder = c.decoder;
  }
  // The channel is closed only after this callback has returned: the camera
  // and the decoder stay while it runs.
  if (!camera || !decoder) return false;
  // UYVY takes two bytes per pixel, so 640 x 480 needs 614400 bytes.
  const std::size_t need = static_cast<std::size_t>(packet.width) * packet.height * 2;
  if (packet.width < 1 || packet.height < 1 || packet.width > dvrCamera_mpeg4::kMaxSide ||
      packet.height > dvrCamera_mpeg4::kMaxSide)
    return false;
  // The buffer only grows, so after a 640 x 480 packet a 320 x 240 one needs no reallocation.
  if (c.picture.size() < need) c.picture.resize(need);
  NETSDK_PICTURE picture{};
  picture.buffer = c.picture.data();
  picture.bufferSize = static_cast<unsigned>(c.picture.size());
  int decoded = 0;
  // A packet that yields no picture delivers nothing and leaves the state unchanged.
  if (AvSynchronizer_DecodeVideo(decoder, &packet, &picture, &decoded) != NETSDK_OK || !decoded) return false;
  // The camera gets the size and stride that the decoder reports; if it refuses the picture, the
  // connection state stays as it was.
  if (!camera->receivePicture(c.picture.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                              static_cast<int>(picture.stride)))
    return false;
  camera->setConnectionState(dvrCamera_mpeg4::kPictures);
  return true;
}

// ---- camera ---------------------------------------------------------------

namespace {

// Offers two resolutions, both in UYVY, the format the decoder channel is set to.
dvrCameraShape vivotekShape() {
  return dvrCameraShape()
      .resolution(320, 240, dvrTr("Low"))
      .resolution(640, 480, dvrTr("High"))
      .format(dvrFORMAT_UYVY, "UYVY");
}

}  // namespace

// Every connection setting carries CONNECTION: host, port and credentials are text, channel is a
// spin of 1..32, and model is a choice filled from the library.
dvrCamera_mpeg4_vivotek::dvrCamera_mpeg4_vivotek(dvrBoard* board) : dvrCamera_mpeg4(board, vivotekShape()) {
  using enum dvrType;
  using namespace dvrFlag;
  dvrSettingSet& s = settings();
  s.setInt("streaming", 0);
  s.declare("", dvrTr("Vivotek camera settings"), GROUP, 0);
  s.declare("host", dvrTr("IP Address or hostname"), TEXT, STRING | CONNECTION);
  s.declare("port", dvrTr("Port"), TEXT, STRING | CONNECTION);
  s.declare("username", dvrTr("Username"), TEXT, STRING | CONNECTION);
  s.declare("password", dvrTr("Password"), TEXT, STRING | PASSWORD | CONNECTION);
  s.declare("channel", dvrTr("Channel"), SPIN, INT | CONNECTION, 1, 32);
  s.setInt("channel", 1);
  s.declare("model", dvrTr("Camera model"), CHOICE, INT | SHOWTEXT | CONNECTION);
  // Must come after the "model" declaration, because it adds that setting's choices.
  declareModels();
  s.declare("activate", dvrTr("Activate the camera"), BUTTON, INT);
  s.declare("wd_override", "", HIDDEN, INT);
  s.setInt("wd_override", -1);
  // A new camera shows no connection until it is started.
  setConnectionState(kNoConnection);
}

// Stops first, so the board drops its pointer to this camera before the camera is destroyed.
dvrCamera_mpeg4_vivotek::~dvrCamera_mpeg4_vivotek() { stop(); }

// Only names containing "VVTK" become choices, shown up to "-VV" or whole when there is none. The
// value is the index in the full list, so a name "XYZ-VVTK" at index 4 shows as "XYZ" with value
// 4.
void dvrCamera_mpeg4_vivotek::declareModels() {
  dvrSettingSet& s = settings();
  models_ = dvrBoard_mpeg4_vivotek::modelNames();
  for (std::size_t i = 0; i < models_.size(); ++i) {
    const std::string& name = models_[i];
    if (name.find("VVTK") == std::string::npos) continue;
    s.addChoice(name.substr(0, name.find("-VV")), static_cast<int>(i));
  }
}

// Null when the camera sits on another kind of board, and every board call is skipped in that
// case.
dvrBoard_mpeg4_vivotek* dvrCamera_mpeg4_vivotek::vivotekBoard() const {
  return dynamic_cast<dvrBoard_mpeg4_vivotek*>(board());
}

// Key, type and value are command words 3, 4 and 5. Connection settings go to the board first, and
// every setting, activate included, still reaches the base class.
int dvrCamera_mpeg4_vivotek::applySetting(const dvrCommand& command, int flag) {
  const std::string_view key = command.param(3);
  const std::string_view type = command.param(4);
  const std::string value(command.param(5));
  dvrBoard_mpeg4_vivotek* sdk = vivotekBoard();
  auto is = [&](const char* name) { return dvrEqualNoCase(key, name); };
  if (sdk && dvrEqualNoCase(type, "int")) {
    const int number = dvrParseInt(value);
    if (is("model")) {
      // A choice value outside models_ clears the model, so the next start fails with "no camera
      // model chosen".
      const std::string name =
          number >= 0 && static_cast<std::size_t>(number) < models_.size() ? models_[static_cast<std::size_t>(number)] : "";
      sdk->setChannelOption(input(), "type", name);
    } else if (is("channel")) {
      // The number goes back as text, and setChannelOption parses and clamps it again.
      sdk->setChannelOption(input(), "channel", std::to_string(number));
    } else if (is("activate")) {
      // Activate is stored and then reset to 0; only a value of 1 starts the camera, which closes
      // and reopens its input.
      const int result = dvrCamera_mpeg4::applySetting(command, flag);
      settings().setInt("activate", 0);
      if (number == 1) start();
      return result;
    }
  } else if (sdk && dvrEqualNoCase(type, "string")) {
    // The port passes as text, and setChannelOption checks it.
    if (is("host") || is("port") || is("username") || is("password"))
      sdk->setChannelOption(input(), std::string(key), value);
  }
  return dvrCamera_mpeg4::applySetting(command, flag);
}

// Always returns true: a failed connection is logged and shown as kNoConnection rather than
// reported to the caller. The camera is bound before startInput, because startInput opens nothing
// for an unbound input.
bool dvrCamera_mpeg4_vivotek::start() {
  dvrCamera_mpeg4::start();
  restartStream();
  if (dvrBoard_mpeg4_vivotek* sdk = vivotekBoard()) {
    sdk->bindCamera(input(), this);
    setConnectionState(kConnecting);
    if (!sdk->startInput(input())) {
      setConnectionState(kNoConnection);
      dvrLogWarning(dvrTr("Camera %s: not connected: %s.").c_str(), name(), sdk->openProblem(input()).c_str());
    }
  }
  return true;
}

// The camera is unbound only after its input is closed, so a callback under way still finds it
// bound; the base class stops last.
bool dvrCamera_mpeg4_vivotek::stop() {
  if (dvrBoard_mpeg4_vivotek* sdk = vivotekBoard()) {
    // Once the input is closed no picture of the SDK reaches this camera.
    sdk->stopInput(input());
    sdk->bindCamera(input(), nullptr);
  }
  return dvrCamera_mpeg4::stop();
}
