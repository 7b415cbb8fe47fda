/*
 * Implements the client camera. A response handler passes each answer to the camera's picture
 * request on to takeResponse, which parses the frame, decodes it into the camera's image and
 * updates the byte statistics. requestPictures keeps at most one request on the client board and
 * replaces it when replay is switched; connectionGone forgets the request without deleting it.
 * applySetting turns a user's change to a forwardable setting into a console line for the remote
 * camera named by "original", and domeCommand forwards dome words the same way.
 */
#include "net/remote/camera_client.h"

#include <chrono>
#include <cstring>

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/remote/board_client.h"
#include "net/remote/client_protocol.h"
#include "pipeline/codec.h"
#include "pipeline/codec_table.h"
#include "pipeline/image.h"

namespace {

// The camera's answers, until the camera goes.
class dvrResponseHandler_camera : public dvrResponseHandler {
 public:
  explicit dvrResponseHandler_camera(dvrCamera_client& camera) : camera_(camera) {}

 protected:
  void handle(std::string_view payload) override { camera_.takeResponse(payload); }

 private:
  dvrCamera_client& camera_;
};

// Settings that stay the client's own: its identity, its place among the
// cameras and what it keeps while running.
bool ownSetting(std::string_view key) {
  // Matching ignores case, so "Name" is an own setting too, as is any key starting with "rt_" in
  // any case.
  static constexpr std::string_view kOwn[] = {"name", "client", "original", "group", "activity", "format"};
  for (std::string_view own : kOwn)
    if (dvrEqualNoCase(key, own)) return true;
  return key.size() >= 3 && dvrEqualNoCase(key.substr(0, 3), "rt_");
}

// Steady-clock milliseconds cut to 32 bits, so the value wraps after about 49.7 days.
std::uint32_t nowMilliseconds() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

dvrCamera_client::dvrCamera_client(dvrBoard* board)
    : dvrCamera(board, dvrCameraShape().format(dvrFORMAT_UYVY)) {
  dvrSettingSet& s = settings();
  s.declare("client", "", dvrType::HIDDEN, dvrFlag::INT);
  s.setInt("client", 1);
  s.declare("original", "", dvrType::HIDDEN, dvrFlag::STRING);
  s.setText("original", "none");
  setRemote(true);
  // The handler keeps a reference to this camera and is handed to the board with each request. It
  // is made here, so it exists before any request.
  handler_ = std::make_shared<dvrResponseHandler_camera>(*this);
}

dvrCamera_client::~dvrCamera_client() {
  // No answer reaches the camera once it starts to go.
  handler_->detach();
  // A requestId_ of 0 means no request is outstanding, so nothing is deleted.
  if (dvrBoard_client* board = client(); board && requestId_ != 0) board->deleteRequest(requestId_);
}

dvrBoard_client* dvrCamera_client::client() const { return dynamic_cast<dvrBoard_client*>(board()); }

int dvrCamera_client::applySetting(const dvrCommand& command, int flag) {
  const int result = dvrCamera::applySetting(command, flag);
  const std::string_view key = command.param(3);
  // The base class has already applied the value; the rest only decides whether to forward it.
  // Nothing is sent while forwarding is off, for an empty key, or for the camera's own settings.
  if (!forwarding_.load() || key.empty() || ownSetting(key)) return result;
  const dvrSettingSet& s = settings();
  const int index = s.find(key);
  // A key this camera does not declare is not forwarded.
  if (index < 0) return result;
  const dvrSetting& setting = s.at(index);
  // Buttons, hidden and read-only values are this recorder's business only.
  if (setting.type == dvrType::HIDDEN || setting.type == dvrType::BUTTON || setting.type == dvrType::BUTTONS ||
      setting.type == dvrType::NOTE || (setting.flags & (dvrFlag::NOSAVE | dvrFlag::READONLY)))
    return result;
  dvrBoard_client* board = client();
  if (!board) return result;
  const std::string original = s.copyText("original");
  const std::string keyText(key);
  std::string line;
  // Each line names the remote camera by its original name and carries the value's type. Floats
  // are written with four decimals, so 0.5 goes as 0.5000.
  if (setting.flags & dvrFlag::INT) {
    line = dvrFormat("console set camera %s %s int %d", original.c_str(), keyText.c_str(), s.getInt(key));
  } else if (setting.flags & dvrFlag::FLOAT) {
    line = dvrFormat("console set camera %s %s float %.4f", original.c_str(), keyText.c_str(),
                     static_cast<double>(s.getFloat(key)));
  } else {
    std::string value = s.copyText(key);
    // Line breaks become spaces, so a text value cannot end the console line early and start
    // another command.
    for (char& c : value)
      if (c == '\r' || c == '\n') c = ' ';
    line = dvrFormat("console set camera %s %s string %s", original.c_str(), keyText.c_str(), value.c_str());
  }
  board->sendCommand(line);
  return result;
}

void dvrCamera_client::setReplay(bool on) {
  dvrCamera::setReplay(on);
  // Only a camera already asking re-asks. requestPictures then sees that the replay state differs
  // from its request and swaps getvideo for getrecording, or back.
  if (requested_) requestPictures(true);
}

bool dvrCamera_client::domeCommand(const dvrCommand& command) {
  dvrBoard_client* board = client();
  if (!board) return false;
  std::string line = "console dome " + settings().copyText("original");
  // The dome's words follow the camera's name: at most six.
  for (int i = 2; i <= command.count && i <= 7; ++i) {
    line += ' ';
    line += command.param(i);
  }
  return board->sendPendingCommand(line);
}

std::string dvrCamera_client::connectionText() const {
  const dvrBoard_client* board = dynamic_cast<const dvrBoard_client*>(this->board());
  if (!board || !board->isConnected()) return dvrTr("no connection");
  return requested_ ? dvrTr("pictures arriving") : dvrTr("connected, not shown");
}

void dvrCamera_client::requestPictures(bool on) {
  dvrBoard_client* board = client();
  if (!board) return;
  if (!on) {
    requested_ = false;
    if (requestId_ != 0) board->deleteRequest(requestId_);
    requestId_ = 0;
    return;
  }
  // The board asks every tick: an unchanged request costs nothing.
  const bool replay = isReplay();
  // With a live request of the same kind nothing is sent; e.g. with request id 7 open and isReplay
  // still false, this returns at once.
  if (requestId_ != 0 && replay == requestReplay_) return;
  if (requestId_ != 0) board->deleteRequest(requestId_);
  // The body names the remote camera by its index, e.g. "getvideo 3", and the interval asks for a
  // picture every 40 ms.
  const std::string body = dvrFormat("%s %d", replay ? "getrecording" : "getvideo", remoteIndex());
  requestId_ = board->sendRequest(handler_, body, kRequestInterval);
  requestReplay_ = replay;
  // An id of 0 from the board counts as not sent, so the next call asks again.
  requested_ = requestId_ != 0;
}

void dvrCamera_client::connectionGone() {
  // The request is not deleted here: it went with the connection, so only the local state is
  // cleared.
  requestId_ = 0;
  requested_ = false;
}

double dvrCamera_client::averageFrameLength() const {
  // averageLength_ holds bytes times 1000, so this gives bytes with three decimals kept.
  return static_cast<double>(averageLength_.load()) / 1000.0;
}

void dvrCamera_client::takeResponse(std::string_view payload) {
  // An empty answer: no new picture since the last one.
  if (payload.empty()) return;
  const std::optional<dvrClientFrame> frame = dvrClientParseFrame(payload);
  if (!frame) {
    dvrLogVerbose("[CLIENT] %s: a picture that does not hold what it announces was left out.", name());
    return;
  }
  if (!decode(*frame)) return;
  // activity is written only when it differs, not on every picture.
  if (settings().getInt("activity") != 1) settings().setInt("activity", 1);
  const int length = static_cast<int>(frame->compressed.size() + frame->motion.size());
  lastLength_.store(length);
  const std::int64_t previous = averageLength_.load();
  // An average weighing the past by 0.9, kept in thousandths of a byte. A first frame of 5000
  // bytes gives 5,000,000; a second of 6000 bytes gives (45,000,000 + 6,000,000) / 10 = 5,100,000,
  // i.e. 5100 bytes. Zero means no frame yet.
  averageLength_.store(previous == 0 ? std::int64_t{length} * 1000 : (previous * 9 + std::int64_t{length} * 1000) / 10);
  frames().statistics().framesProcessed.fetch_add(1, std::memory_order_relaxed);
  frames().countFrame(nowMilliseconds());
}

bool dvrCamera_client::decode(const dvrClientFrame& frame) {
  const dvrCodecRow* row = dvrCodecByFourcc(frame.codec);
  // An unknown fourcc is passed to createCodec as the codec name itself.
  const std::string codecName = row ? std::string(row->makeName) : frame.codec;
  // The codec lock is taken before the image lock, the same order the relay uses in
  // camera_server.cpp.
  std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
  dvrImage* image = this->image();
  bool remade = false;
  // A change of size or format remakes the image, and remade then forces a new decoder too, e.g.
  // when the remote switches from 704x576 to 352x288.
  if (!image || image->width() != frame.width || image->height() != frame.height ||
      image->format() != dvrFORMAT_UYVY) {
    replaceImage(frame.width, frame.height, dvrFORMAT_UYVY);
    remade = true;
  }
  dvrCodec* codec = this->codec();
  if (remade || !codec || !codec->isOpened() || codecName != this->codecName()) {
    createCodec(codecName, dvrCODEC_DECOMPRESS, -1);
    codec = this->codec();
  }
  // The image is read again because replaceImage and createCodec may have replaced it.
  image = this->image();
  if (!image || !codec || !codec->isOpened()) return false;
  std::uint8_t* compressed = image->buffer(dvrBUF_COMPRESSED);
  std::uint8_t* bits = image->buffer(dvrBUF_MOTION_BITS);
  // A frame larger than the compressed buffer is dropped rather than copied.
  if (!compressed || !bits || static_cast<int>(frame.compressed.size()) > DVR_MAX_COMPRESSED_SIZE) return false;
  std::memcpy(compressed, frame.compressed.data(), frame.compressed.size());
  image->setCompressedSize(static_cast<int>(frame.compressed.size()));
  if (!codec->decompress()) return false;
  // The motion map is copied only after a successful decompress. The parser gives it exactly
  // dvrCLIENT_MOTION_BYTES bytes. The pointer returned by the next buffer call is not used.
  std::memcpy(bits, frame.motion.data(), frame.motion.size());
  image->buffer(dvrBUF_MOTION_FROM_BITS);
  image->setFrameNumber(++counter_);
  decoded_.fetch_add(1);
  std::int32_t seconds = 0, milliseconds = 0;
  dvrBoard_client* board = client();
  // In replay, the picture is stamped with the remote playing position when the board has one;
  // otherwise, and always while live, it gets the local time.
  if (isReplay() && board && board->remotePosition(seconds, milliseconds))
    frames().setTime(seconds, milliseconds);
  else
    frames().stampTime();
  frames().markNewFrame();
  return true;
}
