#include "playback/camera_viewer.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>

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
  // Frames of one time (recordings of earlier versions stamped frames as
  // they arrived) keep the order they were stored in, their place.
  const auto before = [](const StoredFrame& f, const std::pair<std::int64_t, dvrPagePosition>& k) {
    return std::tie(f.key, f.position) < std::tie(k.first, k.second);
  };
  for (const dvrFrameEntry& entry : entries) {
    if (entry.device != device_ || entry.input != input_) continue;
    const std::int64_t key = keyOf(entry.time, entry.milliseconds);
    if (held && key > first && key < last) continue;
    const std::pair<std::int64_t, dvrPagePosition> wanted{key, entry.position};
    const auto at = std::lower_bound(frames_.begin(), frames_.end(), wanted, before);
    if (at != frames_.end() && at->key == key && at->position == entry.position) continue;  // given twice
    dvrStoredFrame stored;
    if (!dvrReadStoredFrame(cache, entry, stored)) continue;
    if (stored.header.isKeyFrame() != entry.keyFrame) dvrLogWarning("%s", dvrTr("Header and database mismatch!").c_str());
    StoredFrame frame;
    frame.key = key;
    frame.present = key + stored.presentationOffsetUs / 1000;
    frame.seconds = entry.time;
    frame.milliseconds = entry.milliseconds;
    frame.keyFrame = entry.keyFrame;
    frame.position = entry.position;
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

  // The frame presented first after the position; with frames of one time
  // (old recordings), the first of them stored.
  std::size_t target = frames_.size();
  for (std::size_t i = 0; i < frames_.size(); ++i)
    if (frames_[i].present > position && (target == frames_.size() || frames_[i].present < frames_[target].present))
      target = i;
  if (target == frames_.size()) return false;  // nothing recorded after the position
  const StoredFrame& wanted = frames_[target];
  if (shown_ && wanted.key == lastKey_ && wanted.present == lastPresent_) return false;

  // Where decoding starts: the group's key frame (the last one before the
  // target in decode order); or after the frame fed last, when that lies in
  // the target's group and the target is presented after the frame shown
  // last (the decoder gives pictures in presentation order).
  std::size_t key = target;
  while (key > 0 && !frames_[key].keyFrame) --key;
  if (!frames_[key].keyFrame) return false;  // the group's key frame is not stored
  std::size_t from = key;
  if (shown_ && continuable_ && wanted.present > lastPresent_) {
    const auto fed = std::find_if(frames_.begin() + static_cast<std::ptrdiff_t>(key), frames_.end(),
                                  [&](const StoredFrame& f) { return f.key == fedKey_ && f.position == fedPosition_; });
    const std::size_t last = static_cast<std::size_t>(fed - frames_.begin());
    bool sameGroup = fed != frames_.end();
    for (std::size_t i = key + 1; sameGroup && i <= last; ++i) sameGroup = !frames_[i].keyFrame;
    if (sameGroup) from = last + 1;
    // A decoder that gave out what it held back (the group seemed to end)
    // can only give the rest of that: frames of the group stored since
    // then start it again at the key frame.
    if (drained_ && from < frames_.size() && from > key && !frames_[from].keyFrame) from = key;
  }

  std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
  wantedPresent_ = wanted.present;
  const bool continued = from > key;
  if (!continued) drained_ = false;
  // Starting again at the key frame: nothing the decoder holds from before
  // belongs to this run.
  if (!continued)
    if (auto* timed = dynamic_cast<dvrCodec_ffmpeg*>(codec())) timed->restartDecoding();
  // Frames go in decode order until the wanted picture comes out: its own
  // frame for most streams, some frames later for B-frames; never into the
  // next group.
  bool reached = false, fedAny = false, failed = false;
  std::size_t i = from;
  for (; i < frames_.size() && !reached; ++i) {
    if (i > key && frames_[i].keyFrame && i > target) break;
    if (!decode(frames_[i])) {
      failed = true;
      break;
    }
    fedAny = true;
    fedKey_ = frames_[i].key;
    fedPosition_ = frames_[i].position;
    reached = gave(wanted.present, i == target);
  }
  continuable_ = fedAny && !failed;
  auto* timed = dynamic_cast<dvrCodec_ffmpeg*>(codec());  // decode may have made a new one
  if (!reached && !failed && (fedAny || continued) && timed && timed->reorders()) {
    timed->setWantedTime(wanted.present);
    // The group ends before the decoder gave it (its last frames, or the
    // newest recorded): the pictures it holds back come out.
    while (!reached && timed->drainPictures()) reached = gave(wanted.present, false);
    drained_ = true;
    // The decoder goes on giving the group's last pictures, in order, to the
    // runs that want them; a packet after that starts it afresh.
    continuable_ = reached;
  }
  if (timed) timed->setWantedTime(dvrCodec_ffmpeg::kNoTime);
  shown_ = true;
  lastKey_ = wanted.key;
  lastPresent_ = wanted.present;
  if (!fedAny && !reached) return false;  // nothing came out: the picture stays as it was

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

bool dvrCamera_viewer::gave(std::int64_t present, bool fedIt) const {
  const auto* timed = dynamic_cast<const dvrCodec_ffmpeg*>(const_cast<dvrCamera_viewer*>(this)->codec());
  // A decoder that tells no times (Theora) gives each frame's picture as it
  // is fed.
  if (!timed) return fedIt;
  return timed->decodedSize().width > 0 && timed->decodedTime() == present;
}

bool dvrCamera_viewer::decode(const StoredFrame& frame) {
  const dvrFrameHeader& h = frame.header;
  if (frame.payload.empty() || frame.payload.size() > dvrFRAME_MAX_PAYLOAD || h.width < 1 || h.height < 1 ||
      h.width > kMaxPictureSide || h.height > kMaxPictureSide)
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
  if (!image->reserveCompressed(static_cast<int>(frame.payload.size()))) return false;
  std::uint8_t* compressed = image->buffer(dvrBUF_COMPRESSED);
  std::uint8_t* bits = image->buffer(dvrBUF_MOTION_BITS);
  if (!compressed || !bits) return false;
  std::memcpy(compressed, frame.payload.data(), frame.payload.size());
  image->setCompressedSize(static_cast<int>(frame.payload.size()));
  image->setKeyFrame(frame.keyFrame ? 1 : 0);
  std::memcpy(bits, h.motion.data(), dvrFRAME_MOTION_BYTES);
  ++decoded_;
  if (auto* timed = dynamic_cast<dvrCodec_ffmpeg*>(codec)) {
    timed->setPacketTime(frame.present);
    timed->setWantedTime(wantedPresent_);
  }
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
