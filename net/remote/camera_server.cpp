#include "net/remote/camera_server.h"

#include <cstring>
#include <mutex>

#include "core/settings.h"
#include "net/remote/server_protocol.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"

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
    if (serial == lastSerial_) return false;
    const std::uint8_t* frame = image->currentFrame();
    if (!frame) return false;
    lastSerial_ = serial;
    width = image->width();
    height = image->height();
    format = image->format();
    const std::size_t bytes = image->frameBytes();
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
  dvrImage* mine = image();
  if (!mine || mine->width() != width || mine->height() != height || mine->format() != format || !codec()) {
    replaceImage(width, height, format);
    settings().setInt("framerate", 25);
    settings().setInt("compress", quality);
    createCodec("MPG4", dvrCODEC_COMPRESS, keyInterval);
    mine = image();
  }
  dvrCodec* encoder = codec();
  std::uint8_t* current = mine ? mine->buffer(dvrBUF_CURRENT) : nullptr;
  if (!encoder || !current || picture_.size() != mine->frameBytes()) return false;
  std::memcpy(current, picture_.data(), picture_.size());
  if (!encoder->compress()) return false;
  const int size = mine->compressedSize();
  const std::uint8_t* compressed = mine->buffer(dvrBUF_COMPRESSED);
  if (size <= 0 || !compressed) return false;
  out += dvrProtocolFrameHead(encoder->fourcc(), width, height, size + dvrMOTION_BITMASK_BYTES);
  out.append(reinterpret_cast<const char*>(compressed), static_cast<std::size_t>(size));
  out.append(reinterpret_cast<const char*>(motion_), sizeof motion_);
  frames().pictureChanged();
  return true;
}
