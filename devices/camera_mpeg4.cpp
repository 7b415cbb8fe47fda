#include "devices/camera_mpeg4.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/language.h"
#include "core/log.h"
#include "core/run_statistics.h"
#include "core/text.h"
#include "pipeline/codec.h"
#include "pipeline/codec_table.h"
#include "pipeline/frame_sink.h"
#include "pipeline/image.h"

namespace {

constexpr std::size_t kFirstEntries = 128;

bool inSide(int side) { return side >= 1 && side <= dvrCamera_mpeg4::kMaxSide; }

std::string_view fourccOf(const dvrStreamFrame& frame) {
  if (!frame.fourcc.empty()) return frame.fourcc;
  static constexpr std::string_view kKinds[] = {"MPG4", "MPG2", "MPG1", "MJPG", "NULL"};
  return frame.codecKind >= 0 && frame.codecKind < 5 ? kKinds[frame.codecKind] : "";
}

}  // namespace

dvrCamera_mpeg4::dvrCamera_mpeg4(dvrBoard* board, const dvrCameraShape& shape) : dvrCamera(board, shape) {
  settings().setInt("streaming", 1);
  queue_.resize(kQueueBytes);
  entries_.reserve(kFirstEntries);
}

dvrCamera_mpeg4::~dvrCamera_mpeg4() = default;

bool dvrCamera_mpeg4::grab() {
  const bool fresh = newFrame_.exchange(false);
  if (fresh) countPass();
  return fresh;
}

void dvrCamera_mpeg4::countPass() { passesSinceHanded_.fetch_add(1, std::memory_order_relaxed); }

int dvrCamera_mpeg4::detectMotion(const FrameSettings&) { return motionValue_.load(std::memory_order_relaxed); }

void dvrCamera_mpeg4::markDelivered() {
  frames().markNewFrame();
  newFrame_ = true;
}

void dvrCamera_mpeg4::setConnectionState(Connection state) {
  frames().statistics().connectionState.store(state, std::memory_order_relaxed);
}

dvrCamera_mpeg4::Connection dvrCamera_mpeg4::connectionState() const {
  return static_cast<Connection>(frames().statistics().connectionState.load(std::memory_order_relaxed));
}

void dvrCamera_mpeg4::restartStream() {
  {
    std::lock_guard<std::mutex> lock(decodeLock_);
    decoderKeySeen_ = false;
  }
  std::lock_guard<std::mutex> lock(queueLock_);
  writePos_ = 0;
  entries_.clear();
  lastHanded_ = -1;
  queueKeyed_ = false;
  clock_.reset();
}

int dvrCamera_mpeg4::queuedFrames() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return static_cast<int>(entries_.size()) - 1 - lastHanded_;
}

void dvrCamera_mpeg4::setProblem(const std::string& text) {
  std::lock_guard<std::mutex> lock(problemLock_);
  problem_ = text;
}

std::string dvrCamera_mpeg4::problem() const {
  std::lock_guard<std::mutex> lock(problemLock_);
  return problem_;
}

std::string dvrCamera_mpeg4::connectionText() const {
  std::string text = dvrCamera::connectionText();
  const std::string why = problem();
  if (!why.empty()) text += (text.empty() ? "" : ", ") + why;
  return text;
}

int dvrCamera_mpeg4::clockSteps() const { return clockSteps_.load(); }

bool dvrCamera_mpeg4::setStreamSize(int width, int height) {
  if (!inSide(width) || !inSide(height)) return false;
  {
    std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
    std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
    const dvrImage* buffer = image();
    // The camera compresses its pictures itself, with the codec it is set to.
    const char* codecName = dvrCodecNameForSetting(settings().getInt("codec"));
    if (!buffer || buffer->width() != width || buffer->height() != height) {
      replaceImage(width, height, dvrFORMAT_UYVY);
      createCodec(codecName, dvrCODEC_COMPRESS, -1);
    } else if (!codec()) {
      createCodec(codecName, dvrCODEC_COMPRESS, -1);
    }
  }
  newFrame_ = true;
  return true;
}

bool dvrCamera_mpeg4::receivePicture(const std::uint8_t* uyvy, int width, int height, int stride) {
  if (!uyvy || stride < width * 2) return false;
  {
    std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
    std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
    const dvrImage* buffer = image();
    if ((!buffer || buffer->width() != width || buffer->height() != height || !codec()) &&
        !setStreamSize(width, height))
      return false;
    dvrImage* target = image();
    std::uint8_t* rows = target ? target->buffer(dvrBUF_CURRENT) : nullptr;
    if (!rows || target->format() != dvrFORMAT_UYVY) return false;
    const std::size_t row = static_cast<std::size_t>(width) * 2;
    for (int y = 0; y < height; ++y)
      std::memcpy(rows + row * static_cast<std::size_t>(y), uyvy + static_cast<std::size_t>(stride) * y, row);
    frames().stampTime();
    frames().pictureChanged();
  }
  markDelivered();
  return true;
}

dvrCamera_mpeg4::Shown dvrCamera_mpeg4::decode(const dvrStreamFrame& frame, int& width, int& height) {
  // The decoder is made for the size the source announces and remade, with
  // a picture of the size it finds, when its pictures turn out to have
  // another (a source may not know the size): the key frame that carries
  // the size is then decoded again. A source that keeps announcing the
  // same size keeps the decoder.
  const std::string_view fourcc = fourccOf(frame);
  // A source may go on announcing the size it first named, or the size the
  // decoder found: neither is a change.
  const bool announcedBefore = frame.width == announcedWidth_ && frame.height == announcedHeight_;
  const bool found = decodeImage_ && frame.width == decodeImage_->width() && frame.height == decodeImage_->height();
  bool remake = !decoder_ || !decodeImage_ || (!announcedBefore && !found) || decoderFourcc_ != fourcc;
  width = remake ? frame.width : decodeImage_->width();
  height = remake ? frame.height : decodeImage_->height();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (remake) {
      decoder_.reset();
      decodeImage_ = std::make_unique<dvrImage>(width, height, dvrFORMAT_UYVY, 1);
      const dvrCodecRow* row = dvrCodecByFourcc(fourcc);
      if (!row || row->family != dvrCodecFamily::ffmpeg) return Shown::failed;
      auto made = std::make_unique<dvrCodec_ffmpeg>(decodeImage_.get(), dvrCODEC_DECOMPRESS, *row);
      decoderFourcc_ = fourcc;
      announcedWidth_ = frame.width;
      announcedHeight_ = frame.height;
      decoderKeySeen_ = false;
      if (!made->open()) return Shown::failed;
      decoder_ = std::move(made);
    }
    auto* decoder = static_cast<dvrCodec_ffmpeg*>(decoder_.get());
    // A decoder that has not had a key frame shows nothing but garbage.
    if (!decoderKeySeen_ && !frame.keyFrame) return Shown::failed;
    if (!decodeImage_->reserveCompressed(frame.payloadSize)) return Shown::failed;
    std::uint8_t* compressed = decodeImage_->buffer(dvrBUF_COMPRESSED);
    if (!compressed) return Shown::failed;
    std::memcpy(compressed, frame.payload, static_cast<std::size_t>(frame.payloadSize));
    decodeImage_->setCompressedSize(frame.payloadSize);
    // Each camera's decoder is its own: cameras decode at the same time.
    const bool decoded = frame.alone && frame.keyFrame ? decoder->decompressAlone() : decoder->decompress();
    if (!decoded) return Shown::failed;
    dvrCodec_ffmpeg::PictureSize got = decoder->decodedSize();
    if (got.width == 0) {
      // Not a picture yet: a stream with B-frames gives it with a later
      // frame. Its size is known once the decoder has read its parameter sets.
      if (!decoder->packetAccepted()) return Shown::failed;
      got = decoder->streamSize();
      if (got.width == width && got.height == height) {
        if (frame.keyFrame) decoderKeySeen_ = true;
        return Shown::held;
      }
      if (frame.keyFrame && (got.width > kMaxSide || got.height > kMaxSide)) tooLarge(got.width, got.height);
      if (!frame.keyFrame || !inSide(got.width) || !inSide(got.height)) return Shown::failed;
    } else if (got.width == width && got.height == height) {
      if (frame.keyFrame) decoderKeySeen_ = true;
      return Shown::picture;
    }
    if (frame.keyFrame && (got.width > kMaxSide || got.height > kMaxSide)) tooLarge(got.width, got.height);
    if (!frame.keyFrame || !inSide(got.width) || !inSide(got.height)) return Shown::failed;
    width = got.width;
    height = got.height;
    remake = true;
  }
  return Shown::failed;
}

bool dvrCamera_mpeg4::inRange(const dvrStreamFrame& frame) {
  // A payload that the frame header cannot announce can be neither decoded
  // nor recorded.
  return inSide(frame.width) && inSide(frame.height) && frame.payload && frame.payloadSize >= 1 &&
         static_cast<std::uint32_t>(frame.payloadSize) <= dvrFRAME_MAX_PAYLOAD;
}

bool dvrCamera_mpeg4::deliverFrame(dvrStreamFrame& frame) {
  return showFrame(frame) != Shown::failed && queueFrame(frame);
}

dvrCamera_mpeg4::Shown dvrCamera_mpeg4::showFrame(dvrStreamFrame& frame) {
  if (!inRange(frame)) return Shown::failed;
  std::lock_guard<std::mutex> decoding(decodeLock_);
  int width = 0, height = 0;
  const Shown shown = decode(frame, width, height);
  if (shown == Shown::failed) {
    // Pictures that arrive but are too large are no connection problem:
    // the status line says what is.
    if (!decoderKeySeen_) setConnectionState(sizeLogged_.load() ? kPictures : kConnecting);
    return shown;
  }
  frame.width = width;
  frame.height = height;
  if (shown == Shown::held || frame.decodeOnly) return shown;
  copySettings(sourceSettings_);
  std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
  dvrImage* buffer = image();
  if (!buffer || buffer->width() != width || buffer->height() != height || buffer->format() != dvrFORMAT_UYVY) {
    replaceImage(width, height, dvrFORMAT_UYVY);
    buffer = image();
  }
  std::uint8_t* target = buffer ? buffer->buffer(dvrBUF_CURRENT) : nullptr;
  const std::uint8_t* source = decodeImage_->buffer(dvrBUF_CURRENT);
  if (!target || !source) return Shown::failed;
  std::memcpy(target, source, buffer->frameBytes());
  if (frame.hasMotion) {
    motionValue_ = frame.motionValue;
    if (std::uint8_t* bits = buffer->buffer(dvrBUF_MOTION_BITS))
      std::memcpy(bits, frame.motion.data(), dvrFRAME_MOTION_BYTES);
    buffer->buffer(dvrBUF_MOTION_FROM_BITS);
  } else {
    motionValue_ = dvrCamera::detectMotion(sourceSettings_);
    buffer->packMotionBits();
    if (const std::uint8_t* bits = buffer->buffer(dvrBUF_MOTION_BITS))
      std::memcpy(frame.motion.data(), bits, dvrFRAME_MOTION_BYTES);
  }
  lastMotion_ = frame.motion;
  frames().stampTime();
  frames().pictureChanged();
  return Shown::picture;
}

void dvrCamera_mpeg4::refuse(const dvrStreamFrame& frame) {
  {
    // The frames after a refused one could not be decoded without it: its
    // group is left out from there on, never glued onto the one before.
    std::lock_guard<std::mutex> lock(queueLock_);
    if (frame.keyFrame) beginGroup();
    queueKeyed_ = false;
  }
  if (!inSide(frame.width) || !inSide(frame.height)) {
    if (frame.width > kMaxSide || frame.height > kMaxSide) tooLarge(frame.width, frame.height);
    return;
  }
  if (frame.payloadSize < 1 || static_cast<std::uint32_t>(frame.payloadSize) <= dvrFRAME_MAX_PAYLOAD) return;
  const std::string text = dvrFormat(dvrTr("a frame of %d bytes was left out with its group (a recorded frame may "
                                           "have %u bytes at most)").c_str(),
                                     frame.payloadSize, dvrFRAME_MAX_PAYLOAD);
  if (oversizeLogged_.exchange(true) == false)
    dvrLogWarning(dvrTr("Camera %s: %s.").c_str(), name(), text.c_str());
  setProblem(text);
}

void dvrCamera_mpeg4::tooLarge(int width, int height) {
  const std::string text = dvrFormat(dvrTr("NOT recording: its pictures are %d x %d, larger than the %d x %d a camera "
                                           "may have").c_str(),
                                     width, height, kMaxSide, kMaxSide);
  if (sizeLogged_.exchange(true) == false) dvrLogWarning(dvrTr("Camera %s: %s.").c_str(), name(), text.c_str());
  setProblem(text);
}

bool dvrCamera_mpeg4::queueFrame(const dvrStreamFrame& frame) {
  if (!inRange(frame)) {
    refuse(frame);
    return false;
  }
  {
    std::lock_guard<std::mutex> decoding(decodeLock_);
    enqueue(frame);
  }
  reportClockSteps();
  markDelivered();
  return true;
}

void dvrCamera_mpeg4::endOfStream() {
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    clock_.flush();
    takeStamps();
    // The next connection's stream has a clock of its own.
    clock_.reset();
  }
  reportClockSteps();
  markDelivered();
}

void dvrCamera_mpeg4::reportClockSteps() {
  int steps = 0;
  std::int64_t jump = 0;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    steps = clock_.steps();
    jump = clock_.lastStepMs();
    if (steps == reportedSteps_) return;
    reportedSteps_ = steps;
  }
  clockSteps_.store(steps);
  dvrLogWarning(dvrTr("Camera %s: the stream's time jumped by %lld ms against the recorder's clock; its frames are "
                      "timed from a new start.").c_str(),
                name(), static_cast<long long>(jump));
}

void dvrCamera_mpeg4::takeStamps() {
  while (const std::optional<dvrStreamClock::Ready> ready = clock_.pop()) {
    // The entries are in the clock's order; frames the queue did not keep
    // (before a key frame began it, or dropped for room) have none.
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), ready->frame,
                                     [](const Entry& e, std::uint64_t n) { return e.clockFrame < n; });
    if (at == entries_.end() || at->clockFrame != ready->frame) continue;
    at->stamped = true;
    at->milliseconds = ready->stamp.milliseconds;
    at->presentationOffsetUs = ready->stamp.presentationOffsetUs;
  }
}

std::size_t dvrCamera_mpeg4::handable() const {
  std::size_t end = 0;
  while (end < entries_.size() && entries_[end].stamped) ++end;
  return end;
}

void dvrCamera_mpeg4::beginGroup() {
  // Frames the capture thread has not handed yet stay when it is recording
  // (it handed frames of this group in its last pass, or in the one before
  // while its next is under way): they are the end of the group it is
  // storing, arrived after its pass, waiting for their time or for room in
  // the store, and would otherwise be lost between two of its passes.
  const std::size_t unhanded = static_cast<std::size_t>(lastHanded_ + 1);
  const bool recording = lastHanded_ >= 0 && passesSinceHanded_.load(std::memory_order_relaxed) <= 1;
  const std::size_t keep = recording ? unhanded : entries_.size();
  if (keep < entries_.size()) {
    const std::size_t from = entries_[keep].offset;
    std::memmove(queue_.data(), queue_.data() + from, writePos_ - from);
    writePos_ -= from;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(keep));
    for (Entry& e : entries_) e.offset -= from;
  } else {
    writePos_ = 0;
    entries_.clear();
  }
  lastHanded_ = -1;
  queueKeyed_ = true;
}

void dvrCamera_mpeg4::enqueue(const dvrStreamFrame& frame) {
  std::lock_guard<std::mutex> lock(queueLock_);
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  const std::int64_t arrival =
      frame.arrivalUs.value_or(duration_cast<microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::int64_t steady =
      frame.steadyUs.value_or(duration_cast<microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  // Every frame the source delivers goes through the clock, kept or not, so
  // that it sees the stream whole.
  const std::uint64_t number = clock_.push(frame.presentationUs, arrival, steady);
  if (frame.keyFrame) beginGroup();
  const auto size = static_cast<std::size_t>(frame.payloadSize);
  // Frames of a group whose key frame the queue does not hold are never
  // stored; without room the group's tail is lost until the next key frame.
  if (queueKeyed_ && (size <= queue_.size() - writePos_ || makeRoom(size))) {
    std::memcpy(queue_.data() + writePos_, frame.payload, size);
    Entry e;
    e.clockFrame = number;
    e.offset = writePos_;
    e.size = frame.payloadSize;
    e.width = frame.width;
    e.height = frame.height;
    e.key = frame.keyFrame;
    const std::string_view name = fourccOf(frame);
    for (std::size_t i = 0; i < e.fourcc.size(); ++i) e.fourcc[i] = i < name.size() ? name[i] : '\0';
    // A frame that was not decoded carries the motion of the last picture shown.
    e.motion = lastMotion_;
    entries_.push_back(e);
    writePos_ += size;
  }
  takeStamps();
}

bool dvrCamera_mpeg4::makeRoom(std::size_t size) {
  // Frames the store has taken are only kept for a recording that might
  // start; while recording they may go (a long group at a high rate).
  if (lastHanded_ >= 0) {
    const std::size_t keep = static_cast<std::size_t>(lastHanded_) + 1;
    const std::size_t from = keep < entries_.size() ? entries_[keep].offset : writePos_;
    std::memmove(queue_.data(), queue_.data() + from, writePos_ - from);
    writePos_ -= from;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(keep));
    for (Entry& e : entries_) e.offset -= from;
    lastHanded_ = -1;
  }
  if (size <= queue_.size() - writePos_) return true;
  // A group of large frames (a high bit rate, a long group): the queue grows
  // to hold it, up to its limit.
  const std::size_t needed = writePos_ + size;
  if (needed > kMaxQueueBytes) return false;
  queue_.resize(std::min(kMaxQueueBytes, std::max(needed + needed / 2, queue_.size() * 2)));
  return true;
}

int dvrCamera_mpeg4::streamFrame() {
  std::lock_guard<std::recursive_mutex> codecGuard(codecLock());
  std::lock_guard<std::recursive_mutex> imageGuard(imageLock());
  std::lock_guard<std::mutex> lock(queueLock_);
  const dvrImage* buffer = image();
  dvrFrameSink* sink = dvrFrameSinkInstance();
  // A recording pass, whether or not a frame is ready to go.
  passesSinceHanded_.store(0, std::memory_order_relaxed);
  const int end = static_cast<int>(handable());
  if (!buffer || !sink || end - 1 - lastHanded_ <= 0) return 0;

  // The frames are the source's own: they carry its size and codec name.
  dvrFrameRecord record;
  record.device = board() ? board()->boardId() : deviceNumber();
  record.input = input();
  int handed = 0;
  for (int i = lastHanded_ + 1; i < end; ++i) {
    const Entry& e = entries_[static_cast<std::size_t>(i)];
    record.header.payloadSize = static_cast<std::uint32_t>(e.size);
    record.header.width = e.width;
    record.header.height = e.height;
    record.header.fourcc = e.fourcc;
    record.header.flags = e.key ? dvrFRAME_FLAG_KEY : 0;
    record.header.motion = e.motion;
    record.seconds = static_cast<std::int32_t>(e.milliseconds / 1000);
    record.milliseconds = static_cast<std::uint16_t>(e.milliseconds % 1000);
    record.presentationOffsetUs = e.presentationOffsetUs;
    // A full store queue: this frame and those after it wait in the queue
    // for the capture thread's next pass, rather than being lost.
    if (!sink->put(record, queue_.data() + e.offset, e.size)) {
      dvrCountFrameEvent(dvrFrameEvent::queueRetried);
      break;
    }
    dvrCountFrameEvent(dvrFrameEvent::handedOff);
    lastHanded_ = i;
    ++handed;
  }
  return handed;
}
