/*
 * Builds relay frames for one peer. buildFrame takes the replay source or locks the live one, then
 * copies the newest unsent picture and its motion map under the source's image lock. It encodes
 * that copy under the relay's own locks. encode shrinks the copy when divisor_ exceeds 1, and
 * remakes the MPEG-4 encoder when the size, format, quality or key interval differ from what it
 * was made with. The retry loop lowers sentQuality_ and then raises divisor_; both persist across
 * calls, so a peer that once needed smaller frames keeps getting them.
 */
#include "net/remote/camera_server.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/settings.h"
#include "net/remote/server_protocol.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"

// motion_ is declared as 198 bytes; this keeps it equal to the motion bitmask size, which the
// copies and the payload length rely on.
static_assert(dvrMOTION_BITMASK_BYTES == 198);

dvrCamera_server::dvrCamera_server(std::weak_ptr<dvrCamera> source, std::string name)
    : dvrCamera(nullptr), live_(std::move(source)) {
  // A relay has no window, and it goes on the connection's thread.
  settings().setInt("noclosewindow", 1);
  settings().setText("name", name);
}

dvrCamera_server::dvrCamera_server(dvrCamera* replaySource, std::string name)
    : dvrCamera(nullptr), replay_(replaySource) {
  settings().setInt("noclosewindow", 1);
  settings().setText("name", name);
}

dvrCamera_server::~dvrCamera_server() = default;

bool dvrCamera_server::buildFrame(std::string& out, int keyInterval, int quality) {
  std::shared_ptr<dvrCamera> held;
  dvrCamera* source = replay_;
  if (!source) {
    // held keeps the live camera alive only for the copy. If the container has deleted it, lock
    // yields null and no frame is built.
    held = live_.lock();
    source = held.get();
  }
  if (!source) return false;
  // Cameras that decode only what somebody looks at decode every picture
  // while a peer watches.
  source->frames().markWatched();

  int width = 0, height = 0, format = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(source->imageLock());
    dvrImage* image = source->image();
    if (!image || image->width() <= 0 || image->height() <= 0) return false;
    const std::uint64_t serial = source->frames().pictureSerial();
    // An equal serial means this picture was already sent. lastSerial_ starts at 0, so a source
    // whose serial is still 0 yields nothing.
    if (serial == lastSerial_) return false;
    const std::uint8_t* frame = image->currentFrame();
    if (!frame) return false;
    // The serial is recorded only once a frame pointer exists, so a missing frame is tried again
    // on the next call.
    lastSerial_ = serial;
    width = image->width();
    height = image->height();
    format = image->format();
    const std::size_t bytes = image->frameBytes();
    // picture_ is resized only when the source's frame size changes.
    if (picture_.size() != bytes) picture_.resize(bytes);
    std::memcpy(picture_.data(), frame, bytes);
    if (const std::uint8_t* bits = image->buffer(dvrBUF_MOTION_BITS))
      std::memcpy(motion_, bits, sizeof motion_);
    else
      std::memset(motion_, 0, sizeof motion_);
  }
  // The source's picture is ours now; the source's locks are let go before
  // the encoding.
  held.reset();

  std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
  // sentQuality_ starts at the peer's quality and only falls. A request for lower quality than the
  // current value lowers it; a higher request is ignored.
  if (sentQuality_ < 0 || sentQuality_ > quality) sentQuality_ = quality;
  int size = 0;
  // Lowered until the frame fits what the peer takes: the quality first,
  // then the size (formats that can be halved only).
  const bool halvable = format == dvrFORMAT_UYVY || format == dvrFORMAT_RGB24 || format == dvrFORMAT_BGR24;
  // From quality 100 the tries run 80, 60, 40, 20, 5, then divisors 2, 4, 8, and then it gives up:
  // ten tries, well under 16.
  for (int attempt = 0; attempt < 16; ++attempt) {
    size = encode(width, height, format, keyInterval, sentQuality_);
    if (size <= 0) return false;
    // The limit includes the motion map, so the compressed part may use kMaxPayload minus 198
    // bytes.
    if (size + dvrMOTION_BITMASK_BYTES <= kMaxPayload) break;
    if (sentQuality_ > 5) {
      sentQuality_ = std::max(5, sentQuality_ - 20);
    } else if (halvable && divisor_ < 8 && width / (divisor_ * 2) >= 16 && height / (divisor_ * 2) >= 16) {
      divisor_ *= 2;
    } else {
      return false;  // nothing smaller to send: the picture is left out, not sent broken
    }
    size = 0;
  }
  if (size <= 0) return false;
  dvrImage* mine = image();
  dvrCodec* encoder = codec();
  const std::uint8_t* compressed = mine ? mine->buffer(dvrBUF_COMPRESSED) : nullptr;
  if (!compressed || !encoder) return false;
  // The head carries the encoder's sizes (the shrunken ones when divisor_ > 1) and a length
  // covering the frame plus the motion map.
  out += dvrProtocolFrameHead(encoder->fourcc(), mine->width(), mine->height(), size + dvrMOTION_BITMASK_BYTES);
  out.append(reinterpret_cast<const char*>(compressed), static_cast<std::size_t>(size));
  out.append(reinterpret_cast<const char*>(motion_), sizeof motion_);
  frames().pictureChanged();
  return true;
}

namespace {

// Every d-th pixel of every d-th row; UYVY by pairs of pixels (a pair keeps
// its own chroma).
void shrink(const std::vector<std::uint8_t>& from, int width, int height, int format, int d,
            std::vector<std::uint8_t>& to) {
  const int w = width / d, h = height / d;
  if (format == dvrFORMAT_UYVY) {
    // Source pair x*d is taken, so with d 2 pairs 0, 2, 4 and so on are kept. Source rows are read
    // as exactly width*2 bytes apart.
    const int pairs = w / 2;
    to.resize(static_cast<std::size_t>(pairs) * 4 * h);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = from.data() + static_cast<std::size_t>(y) * d * width * 2;
      std::uint8_t* out = to.data() + static_cast<std::size_t>(y) * pairs * 4;
      for (int x = 0; x < pairs; ++x) std::memcpy(out + x * 4, row + static_cast<std::size_t>(x) * d * 4, 4);
    }
    return;
  }
  // RGB and BGR use 3 bytes per pixel; rows are read as exactly width*3 bytes apart.
  to.resize(static_cast<std::size_t>(w) * 3 * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = from.data() + static_cast<std::size_t>(y) * d * width * 3;
    std::uint8_t* out = to.data() + static_cast<std::size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) std::memcpy(out + x * 3, row + static_cast<std::size_t>(x) * d * 3, 3);
  }
}

}  // namespace

int dvrCamera_server::encode(int width, int height, int format, int keyInterval, int quality) {
  const std::vector<std::uint8_t>* picture = &picture_;
  if (divisor_ > 1) {
    shrink(picture_, width, height, format, divisor_, scaled_);
    // The UYVY width is rounded down to even to match shrink's pair count: 710 / 4 = 177 becomes
    // 176, the 88 pairs shrink writes.
    width = format == dvrFORMAT_UYVY ? width / divisor_ / 2 * 2 : width / divisor_;
    height /= divisor_;
    picture = &scaled_;
  }
  dvrImage* mine = image();
  if (!mine || mine->width() != width || mine->height() != height || mine->format() != format || !codec() ||
      madeQuality_ != quality || madeKeyInterval_ != keyInterval) {
    // A new encoder: its first frame is a key frame.
    replaceImage(width, height, format);
    settings().setInt("framerate", 25);
    settings().setInt("compress", quality);
    createCodec("MPG4", dvrCODEC_COMPRESS, keyInterval);
    madeQuality_ = quality;
    madeKeyInterval_ = keyInterval;
    mine = image();
  }
  dvrCodec* encoder = codec();
  std::uint8_t* current = mine ? mine->buffer(dvrBUF_CURRENT) : nullptr;
  // If the copy's size differs from the image's frame size, nothing is encoded and 0 is returned.
  if (!encoder || !current || picture->size() != mine->frameBytes()) return 0;
  std::memcpy(current, picture->data(), picture->size());
  if (!encoder->compress()) return 0;
  return mine->compressedSize();
}
