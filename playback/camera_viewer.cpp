#include "playback/camera_viewer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "core/command.h"
#include "core/language.h"
#include "core/log.h"
#include "core/text.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"
#include "pipeline/codec_table.h"
#include "playback/page_read_cache.h"

namespace {

std::int64_t keyOf(std::int32_t seconds, std::uint16_t milliseconds) {
  return std::int64_t{seconds} * 1000 + milliseconds;
}

// The name the decoder of recorded frames is made for: their row's in the
// codec table (frames named "NULL" are made by the codec for "H263").
std::string_view decoderName(std::string_view fourcc) {
  const dvrCodecRow* row = dvrCodecByFourcc(fourcc);
  return row ? row->makeName : fourcc;
}

}  // namespace

dvrCamera_viewer::dvrCamera_viewer(std::int32_t device, std::int32_t input)
    : dvrCamera(nullptr, dvrCameraShape().format(dvrFORMAT_UYVY)), device_(device), input_(input) {
  setReplay(true);
}

dvrCamera_viewer::~dvrCamera_viewer() = default;

int dvrCamera_viewer::applySetting(const dvrCommand& command, int flag) {
  const int result = dvrCamera::applySetting(command, flag);
  const std::string_view key = command.param(3);
  if (key.size() == 5 && dvrEqualNoCase(key.substr(0, 4), "mask")) reloadMask();
  return result;
}

void dvrCamera_viewer::reloadMask() {
  std::lock_guard<std::recursive_mutex> lock(imageLock());
  dvrImage* image = this->image();
  if (!image) return;  // the next image buffer loads it
  for (int m = 0; m < 6; ++m) image->loadMask(m, settings().getText(dvrFormat("mask%d", m)));
}

void dvrCamera_viewer::addFrames(const std::vector<dvrFrameEntry>& entries, const dvrPageReadCache& cache) {
  std::lock_guard<std::mutex> lock(storeLock_);
  // The stored range as it was before this call: entries are added at either
  // end in any order (backwards playback adds them before the first frame),
  // and one added now must not hide those of the same end still to come.
  const bool held = !frames_.empty();
  const std::int64_t first = held ? frames_.front().key : 0;
  const std::int64_t last = held ? frames_.back().key : 0;
  const auto laterThan = [](std::int64_t k, const StoredFrame& f) { return k < f.key; };
  for (const dvrFrameEntry& entry : entries) {
    if (entry.device != device_ || entry.input != input_) continue;
    const std::int64_t key = keyOf(entry.time, entry.milliseconds);
    if (held && key >= first && key <= last) continue;
    const auto at = std::upper_bound(frames_.begin(), frames_.end(), key, laterThan);
    if (at != frames_.begin() && std::prev(at)->key == key) continue;  // given twice
    dvrStoredFrame stored;
    if (!dvrReadStoredFrame(cache, entry, stored)) continue;
    if (stored.header.isKeyFrame() != entry.keyFrame) dvrLogWarning("%s", dvrTr("Header and database mismatch!").c_str());
    StoredFrame frame;
    frame.key = key;
    frame.seconds = entry.time;
    frame.milliseconds = entry.milliseconds;
    frame.keyFrame = entry.keyFrame;
    frame.header = stored.header;
    frame.payload.assign(stored.payload.begin(), stored.payload.end());
    frames_.insert(at, std::move(frame));
  }
}

bool dvrCamera_viewer::showPosition(std::int32_t seconds, std::uint16_t milliseconds) {
  const std::int64_t position = keyOf(seconds, milliseconds);
  std::lock_guard<std::mutex> lock(storeLock_);
  std::erase_if(frames_, [position](const StoredFrame& f) {
    return f.key < position - kKeepMilliseconds || f.key > position + kKeepMilliseconds;
  });

  const auto laterThan = [](std::int64_t k, const StoredFrame& f) { return k < f.key; };
  const std::size_t target =
      static_cast<std::size_t>(std::upper_bound(frames_.begin(), frames_.end(), position, laterThan) - frames_.begin());
  if (target == frames_.size()) return false;  // nothing recorded after the position
  if (shown_ && frames_[target].key == lastKey_) return false;

  // Where decoding starts: the target itself when it is a key frame; else
  // after the frame shown last when that lies in the target's group of
  // pictures before the target and the decoder still holds it; else the
  // group's key frame.
  std::size_t from = target;
  if (!frames_[target].keyFrame) {
    std::size_t key = target;
    while (key > 0 && !frames_[key].keyFrame) --key;
    if (!frames_[key].keyFrame) return false;  // the group's key frame is not stored
    from = key;
    if (shown_ && continuable_) {
      const std::size_t last = static_cast<std::size_t>(
          std::lower_bound(frames_.begin(), frames_.end(), lastKey_,
                           [](const StoredFrame& f, std::int64_t k) { return f.key < k; }) -
          frames_.begin());
      if (last < target && last >= key && frames_[last].key == lastKey_) from = last + 1;
    }
  }

  std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
  std::size_t done = from;
  while (done <= target && decode(frames_[done])) ++done;
  const bool reached = done > target;
  shown_ = true;
  lastKey_ = frames_[target].key;
  continuable_ = reached;
  if (done == from) return false;  // nothing decoded: the picture stays as it was

  dvrImage* image = this->image();
  bool motion = false;
  if (reached && image) {
    image->buffer(dvrBUF_MOTION_FROM_BITS);
    motion = image->motionInMask();
  }
  ++counter_;
  if (image) image->setFrameNumber(counter_);
  frames().setTime(seconds, milliseconds);
  frames().statistics().framesProcessed.fetch_add(1, std::memory_order_relaxed);
  frames().markNewFrame();
  return motion;
}

bool dvrCamera_viewer::decode(const StoredFrame& frame) {
  const dvrFrameHeader& h = frame.header;
  if (frame.payload.size() > kMaxDecodedPayload || h.width < 1 || h.height < 1 || h.width > kMaxPictureSide ||
      h.height > kMaxPictureSide)
    return false;
  const std::string_view fourcc = h.fourccView();
  dvrImage* image = this->image();
  dvrCodec* codec = this->codec();
  if (!image || !codec || !codec->isOpened() || image->width() != h.width || image->height() != h.height ||
      codecName() != fourcc) {
    replaceImage(h.width, h.height, dvrFORMAT_UYVY);
    createCodec(decoderName(fourcc), dvrCODEC_DECOMPRESS, -1);
    image = this->image();
    codec = this->codec();
    if (!image || !codec || !codec->isOpened()) return false;
    // A new decoder can only begin with a key frame.
    if (!frame.keyFrame) return false;
  }
  std::uint8_t* compressed = image->buffer(dvrBUF_COMPRESSED);
  std::uint8_t* bits = image->buffer(dvrBUF_MOTION_BITS);
  if (!compressed || !bits) return false;
  std::memcpy(compressed, frame.payload.data(), frame.payload.size());
  image->setCompressedSize(static_cast<int>(frame.payload.size()));
  image->setKeyFrame(frame.keyFrame ? 1 : 0);
  std::memcpy(bits, h.motion.data(), dvrFRAME_MOTION_BYTES);
  ++decoded_;
  return codec->decompress();
}

std::vector<dvrCamera_viewer::StoredTime> dvrCamera_viewer::storedFrames() const {
  std::lock_guard<std::mutex> lock(storeLock_);
  std::vector<StoredTime> out;
  out.reserve(frames_.size());
  for (const StoredFrame& f : frames_) out.push_back({f.seconds, f.milliseconds, f.keyFrame});
  return out;
}

bool dvrCamera_viewer::shownFrame(StoredTime& out) const {
  std::lock_guard<std::mutex> lock(storeLock_);
  if (!shown_) return false;
  out.seconds = static_cast<std::int32_t>(lastKey_ / 1000);
  out.milliseconds = static_cast<std::uint16_t>(lastKey_ % 1000);
  out.keyFrame = false;
  for (const StoredFrame& f : frames_)
    if (f.key == lastKey_) out.keyFrame = f.keyFrame;
  return true;
}

std::int64_t dvrCamera_viewer::decodedFrames() const {
  std::lock_guard<std::mutex> lock(storeLock_);
  return decoded_;
}

std::int32_t dvrCamera_viewer::frameCounter() const {
  std::lock_guard<std::mutex> lock(storeLock_);
  return counter_;
}
