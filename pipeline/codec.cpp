/*
 * Holds the codec base: settings read and written under the codec's recursive lock, tracking of
 * the watched image, and a factory that chooses the concrete codec from the codec table's row. The
 * base open, compress and decompress always fail, so only subclasses do any coding. The library
 * lock is a single process-wide mutex made on first use.
 */
#include "pipeline/codec.h"

#include <algorithm>

#include "core/process.h"
#include "core/settings.h"
#include "pipeline/codec_table.h"
#include "pipeline/image.h"

std::mutex& dvrCodecLibraryLock() {
  // A function-local static is initialised once, on the first call, even with several threads, and
  // is shared by every codec.
  static std::mutex lock;
  return lock;
}

int dvrDefaultKeyInterval() {
  const dvrSettingSet* globals = dvrProcess().globals;
  // find below 0 means the setting is not declared.
  if (!globals || globals->find("keyinterval") < 0) return 5;
  return globals->getInt("keyinterval");
}

dvrCodec::dvrCodec(dvrImage* image, int mode)
    : image_(image), keyInterval_(dvrDefaultKeyInterval()), mode_(mode) {
  // A null image is not attached; image_ stays null, which makes the subclasses' open refuse.
  if (image_) image_->attach(this, dvrNOTIFY_DESTROYED);
}

dvrCodec::~dvrCodec() {
  // Detach without the codec lock: the notifier's lock comes first.
  dvrImage* image;
  {
    std::lock_guard<std::recursive_mutex> lock(codecLock_);
    image = image_;
    // Cleared under the lock, so an update racing the destruction sees no image.
    image_ = nullptr;
  }
  if (image) image->detach(this);
}

void dvrCodec::update(dvrNotifier* notifier, std::uint32_t codes) {
  dvrObserver::update(notifier, codes);
  if (!(codes & dvrNOTIFY_DESTROYED)) return;
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  // The image is forgotten only when the destroyed notifier is this codec's own image.
  if (static_cast<dvrNotifier*>(image_) == notifier) image_ = nullptr;
}

bool dvrCodec::open() { return false; }
bool dvrCodec::compress() { return false; }
bool dvrCodec::decompress() { return false; }

bool dvrCodec::setQuality(int quality) {
  // Both ends are inclusive: 100 is accepted, 101 is refused.
  if (quality < 0 || quality > 100) return false;
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  quality_ = quality;
  return true;
}

void dvrCodec::setKeyInterval(int frames) {
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  // No range check here, unlike quality and frame rate.
  keyInterval_ = frames;
}

bool dvrCodec::setFrameRate(int rate) {
  if (rate < 1 || rate > 30) return false;
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  frameRate_ = rate;
  return true;
}

int dvrCodec::quality() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  return quality_;
}

int dvrCodec::keyInterval() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  return keyInterval_;
}

int dvrCodec::frameRate() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  return frameRate_;
}

bool dvrCodec::isOpened() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  return opened_;
}

dvrImage* dvrCodec::image() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  return image_;
}

void dvrCodec::setFourcc(std::string_view name) {
  // Zeroing first terminates short names: "MJ" leaves "MJ" followed by three zero bytes. Longer
  // names are cut to four characters, and the fifth byte stays zero.
  std::fill(std::begin(fourcc_), std::end(fourcc_), '\0');
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 4), fourcc_);
}

std::unique_ptr<dvrCodec> dvrMakeCodec(dvrImage* image, int mode, std::string_view name) {
  const dvrCodecRow* row = dvrCodecByMakeName(name);
  if (!row) return nullptr;
  switch (row->family) {
    case dvrCodecFamily::theora: return std::make_unique<dvrCodec_theora>(image, mode);
    case dvrCodecFamily::ffmpeg: return std::make_unique<dvrCodec_ffmpeg>(image, mode, *row);
  }
  // Reached only for a family value outside the two handled cases.
  return nullptr;
}

const char* dvrCodecNameForSetting(int value) {
  if (const dvrCodecRow* row = dvrCodecBySetting(value)) return row->makeName.data();
  // -1: no codec at all; any other value: the first codec.
  return value == -1 ? "NULL" : dvrCodecRows().front().makeName.data();
}
