// dvrCodec_ffmpeg: MPEG-4, MPEG-2, MPEG-1 and Motion JPEG through libavcodec,
// pixel conversion through libswscale.
#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "pipeline/codec.h"
#include "pipeline/codec_table.h"
#include "pipeline/image.h"

namespace {

// Encoder input frames per second of a recording codec: 2 when every frame is
// a key frame, else 12.
int encoderFrameRate(int keyInterval) { return keyInterval == 1 ? 2 : 12; }

// The whole frame rates up to 30 that an MPEG-1 sequence header can name:
// 24, 25 and 30 among the standard codes, 5, 10, 12 and 15 among the
// unofficial ones.
bool mpeg1NamesRate(int fps) {
  switch (fps) {
    case 5: case 10: case 12: case 15: case 24: case 25: case 30: return true;
    default: return false;
  }
}

int clampToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

// The library's codec of a row's library codec name; none for an unknown one.
AVCodecID codecIdOf(std::string_view library) {
  const std::string name(library);
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str());
  return descriptor ? descriptor->id : AV_CODEC_ID_NONE;
}

// The fourcc of the row of a kind (the kinds name the built-in rows).
std::string_view fourccOfKind(int kind) {
  switch (kind) {
    case dvrCodec_ffmpeg::MPEG4: return "MPG4";
    case dvrCodec_ffmpeg::MPEG2: return "MPG2";
    case dvrCodec_ffmpeg::MPEG1: return "MPG1";
    case dvrCodec_ffmpeg::MJPEG: return "MJPG";
    case dvrCodec_ffmpeg::NULL_MJPEG: return "NULL";
    default: return "";
  }
}

// The pixel format in which a picture format is handed to the library:
// "UYVY" is taken as YUV422P (written straight into a 4:2:0 encoder's frame,
// else through the image's scratch buffer to the scaler), RGB24, BGR24 and
// YUV420P are used in place (YUV420P copied straight into a 4:2:0 encoder's
// frame). Anything else has no mapping.
AVPixelFormat sourcePixelFormat(int pictureFormat) {
  switch (pictureFormat) {
    case dvrFORMAT_UYVY: return AV_PIX_FMT_YUV422P;
    case dvrFORMAT_RGB24: return AV_PIX_FMT_RGB24;
    case dvrFORMAT_BGR24: return AV_PIX_FMT_BGR24;
    case dvrFORMAT_YUV420P: return AV_PIX_FMT_YUV420P;
    default: return AV_PIX_FMT_NONE;
  }
}

// Whether a picture format goes into the encoder's frame without the scaler.
bool writtenDirectly(int pictureFormat, AVPixelFormat encoderFormat) {
  return encoderFormat == AV_PIX_FMT_YUV420P &&
         (pictureFormat == dvrFORMAT_UYVY || pictureFormat == dvrFORMAT_YUV420P);
}

constexpr int kScaleFlags = SWS_FAST_BILINEAR;

// Planar 4:2:2 and 4:2:0 of the same size and range differ only in the
// chroma rows: 4:2:0 keeps the even ones (as the image buffer's own
// conversion does) and 4:2:2 repeats each. These plain row copies stand in
// for the library's general scaler, which takes several times as long for it.
void copyRows(const std::uint8_t* source, int sourceStride, std::uint8_t* destination,
              int destinationStride, int rowBytes, int rows, int sourceRowStep) {
  for (int r = 0; r < rows; ++r)
    std::memcpy(destination + static_cast<std::ptrdiff_t>(r) * destinationStride,
                source + static_cast<std::ptrdiff_t>(r) * sourceRowStep * sourceStride,
                static_cast<std::size_t>(rowBytes));
}

// A "UYVY" picture into the planes of a 4:2:0 frame in one pass: the Y of
// every row, the U and V of the even rows. These are the bytes of the image
// buffer's 4:2:2 planes with every other chroma row dropped, without the
// round through them. The chroma rows have (width + 1) / 2 samples: an odd
// width's last one is the U of the last pixel with the V of the pair before
// it (grey for a picture one pixel wide). The strides are the frame's, with
// whatever padding it has; the padding is not written.
void uyvyTo420p(const std::uint8_t* __restrict source, int width, int height,
                std::uint8_t* const planes[], const int strides[]) {
  const int pairs = width / 2;
  const std::size_t sourceStride = static_cast<std::size_t>(width) * 2;
  for (int row = 0; row < height; ++row) {
    const std::uint8_t* __restrict s = source + static_cast<std::size_t>(row) * sourceStride;
    std::uint8_t* __restrict y = planes[0] + static_cast<std::ptrdiff_t>(row) * strides[0];
    for (int x = 0; x < width; ++x) y[x] = s[2 * x + 1];
    if (row & 1) continue;
    std::uint8_t* __restrict u = planes[1] + static_cast<std::ptrdiff_t>(row / 2) * strides[1];
    std::uint8_t* __restrict v = planes[2] + static_cast<std::ptrdiff_t>(row / 2) * strides[2];
    for (int i = 0; i < pairs; ++i) {
      u[i] = s[4 * i];
      v[i] = s[4 * i + 2];
    }
    if (width & 1) {
      u[pairs] = s[4 * pairs];
      v[pairs] = pairs > 0 ? s[4 * pairs - 2] : 128;
    }
  }
}

void yuv420pTo422p(const std::uint8_t* const source[], const int sourceStrides[],
                   std::uint8_t* const destination[4], const int destinationStrides[4], int width,
                   int height) {
  copyRows(source[0], sourceStrides[0], destination[0], destinationStrides[0], width, height, 1);
  const int chromaWidth = (width + 1) / 2;
  for (int p = 1; p <= 2; ++p)
    for (int r = 0; r < height; ++r)
      std::memcpy(destination[p] + static_cast<std::ptrdiff_t>(r) * destinationStrides[p],
                  source[p] + static_cast<std::ptrdiff_t>(r / 2) * sourceStrides[p],
                  static_cast<std::size_t>(chromaWidth));
}

// Planes of the library's 4:2:0 layout into a YUV420P picture of the image
// buffer: row copies, the last chroma column and row of an odd size left out.
void yuv420pFrom(const std::uint8_t* const planes[4], const int strides[4], int width, int height,
                 std::uint8_t* destination) {
  copyRows(planes[0], strides[0], destination, width, width, height, 1);
  const int cw = width / 2, ch = height / 2;
  std::uint8_t* chroma = destination + static_cast<std::size_t>(width) * height;
  copyRows(planes[1], strides[1], chroma, cw, cw, ch, 1);
  copyRows(planes[2], strides[2], chroma + static_cast<std::size_t>(cw) * ch, cw, cw, ch, 1);
}

// A YUV420P picture of the image buffer into the planes of a 4:2:0 frame:
// row copies. The frame's chroma has (width + 1) / 2 x (height + 1) / 2
// samples, the image's width/2 x height/2: an odd size repeats the last
// column and row.
void yuv420pInto(const std::uint8_t* source, int width, int height, std::uint8_t* const planes[],
                 const int strides[]) {
  copyRows(source, width, planes[0], strides[0], width, height, 1);
  const int cw = width / 2, ch = height / 2;
  const int frameCw = (width + 1) / 2, frameCh = (height + 1) / 2;
  const std::uint8_t* chroma = source + static_cast<std::size_t>(width) * height;
  for (int p = 1; p <= 2; ++p, chroma += static_cast<std::size_t>(cw) * ch) {
    for (int r = 0; r < frameCh; ++r) {
      std::uint8_t* to = planes[p] + static_cast<std::ptrdiff_t>(r) * strides[p];
      if (ch == 0 || cw == 0) {
        std::memset(to, 128, static_cast<std::size_t>(frameCw));
        continue;
      }
      const std::uint8_t* from = chroma + static_cast<std::size_t>(std::min(r, ch - 1)) * cw;
      std::memcpy(to, from, static_cast<std::size_t>(cw));
      if (frameCw > cw) to[cw] = from[cw - 1];
    }
  }
}

// Converts a decoded picture into the target planes, whatever its size and
// pixel format; the scaler is made on the first picture and again only when
// the stream changes. False when the library has no conversion for it.
bool toTarget(SwsContext*& scaler, const AVFrame* f, AVPixelFormat targetFormat,
              std::uint8_t* const planes[4], const int strides[4], int width, int height) {
  if (f->format == AV_PIX_FMT_YUV420P && targetFormat == AV_PIX_FMT_YUV422P &&
      f->width == width && f->height == height) {
    yuv420pTo422p(f->data, f->linesize, planes, strides, width, height);
    return true;
  }
  scaler = sws_getCachedContext(scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                width, height, targetFormat, kScaleFlags, nullptr, nullptr,
                                nullptr);
  if (!scaler) return false;
  sws_scale(scaler, f->data, f->linesize, 0, f->height, planes, strides);
  return true;
}

// Done once per process by the first open: the library registers its codecs
// by itself; only its console chatter is limited to errors.
void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Opens and closes a context under the process-wide library lock.
bool openContext(AVCodecContext* context, const AVCodec* codec) {
  std::lock_guard<std::mutex> lock(dvrCodecLibraryLock());
  return avcodec_open2(context, codec, nullptr) >= 0;
}

void closeContext(AVCodecContext*& context) {
  if (!context) return;
  std::lock_guard<std::mutex> lock(dvrCodecLibraryLock());
  avcodec_free_context(&context);
}

}  // namespace

// Everything the library gives one codec; made by open, kept until the next
// open or the codec's destruction.
struct dvrCodec_ffmpeg::Library {
  // Encoder side.
  AVCodecContext* encoder = nullptr;
  AVFrame* encoderFrame = nullptr;  // "enbuf": the picture in the encoder's pixel format
  AVPacket* encoderPacket = nullptr;
  // Source pixel format -> encoder's; null for "UYVY" and YUV420P into a
  // 4:2:0 encoder, which are written straight into the frame.
  SwsContext* encodeScaler = nullptr;
  AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
  std::int64_t openedBitRate = 0;
  std::int64_t nextPts = 0;

  // Decoder side.
  AVCodecContext* decoder = nullptr;
  AVFrame* decodedFrame = nullptr;
  // Pictures the decoder gave after the one wanted (a packet may give two):
  // they are the next ones wanted, in presentation order.
  std::deque<AVFrame*> waiting;
  void dropWaiting() {
    for (AVFrame*& f : waiting) av_frame_free(&f);
    waiting.clear();
  }
  AVPacket* decoderPacket = nullptr;
  std::vector<std::uint8_t> debuf;  // "debuf": the payload with the library's zeroed padding
  SwsContext* decodeScaler = nullptr;  // decoder's pixel format -> target
};

dvrCodec_ffmpeg::dvrCodec_ffmpeg(dvrImage* image, int mode, const dvrCodecRow& row)
    : dvrCodec(image, mode), lib_(std::make_unique<Library>()) {
  setFourcc(row.fourcc);
  for (int kind = MPEG4; kind <= NULL_MJPEG; ++kind)
    if (fourccOfKind(kind) == row.fourcc) kind_ = kind;
  codecId_ = static_cast<int>(codecIdOf(row.library));
  everyFrameKey_ = row.everyFrameKey;
  reorders_ = row.reorders;
  if (everyFrameKey_) keyInterval_ = 1;
}

namespace {
// The row of a kind, or one that never opens.
const dvrCodecRow& rowOfKind(int kind) {
  static constexpr dvrCodecRow kNone{"NULL", "", dvrCodecRow::kNoSetting, "", dvrCodecFamily::ffmpeg, "", false, 0};
  const dvrCodecRow* row = fourccOfKind(kind).empty() ? nullptr : dvrCodecByFourcc(fourccOfKind(kind));
  return row ? *row : kNone;
}
}  // namespace

dvrCodec_ffmpeg::dvrCodec_ffmpeg(dvrImage* image, int mode, int kind)
    : dvrCodec_ffmpeg(image, mode, rowOfKind(kind)) {}

dvrCodec_ffmpeg::~dvrCodec_ffmpeg() {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  closeContexts();
}

void dvrCodec_ffmpeg::setDeclaredFrameRate(bool on) {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  declaredFrameRate_ = on;
}

bool dvrCodec_ffmpeg::declaresFrameRate() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  return declaredFrameRate_;
}

int dvrCodec_ffmpeg::openBitRate(int width, int quality) {
  return clampToInt(std::int64_t{width} * (std::int64_t{quality} + 30) * 10000 / 352);
}

int dvrCodec_ffmpeg::frameBitRate(int width, int quality) {
  return clampToInt(std::int64_t{width} * quality * 180);
}

void dvrCodec_ffmpeg::closeContexts() {
  draining_ = false;
  Library& l = *lib_;
  closeContext(l.encoder);
  av_frame_free(&l.encoderFrame);
  av_packet_free(&l.encoderPacket);
  sws_freeContext(l.encodeScaler);
  l.encodeScaler = nullptr;
  l.sourceFormat = AV_PIX_FMT_NONE;
  l.openedBitRate = 0;
  l.nextPts = 0;

  closeContext(l.decoder);
  av_frame_free(&l.decodedFrame);
  l.dropWaiting();
  av_packet_free(&l.decoderPacket);
  l.debuf = std::vector<std::uint8_t>();
  sws_freeContext(l.decodeScaler);
  l.decodeScaler = nullptr;
  opened_ = false;
}

bool dvrCodec_ffmpeg::open() {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  if (!image_) return false;
  const AVCodecID id = static_cast<AVCodecID>(codecId_);
  if (id == AV_CODEC_ID_NONE) return false;
  initialiseLibrary();
  closeContexts();

  const int width = image_->width();
  const int height = image_->height();
  if (width <= 0 || height <= 0) return false;
  Library& l = *lib_;

  if (mode() & dvrCODEC_DECOMPRESS) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec || !(l.decoder = avcodec_alloc_context3(codec))) return false;
    l.decoder->width = width;
    l.decoder->height = height;
    // A picture per packet for the codecs whose frames are never reordered
    // (the MPEG-1 decoder would otherwise hold every picture back a packet);
    // a stream with B-frames gives its pictures in presentation order.
    if (!reorders_) l.decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    l.decodedFrame = av_frame_alloc();
    l.decoderPacket = av_packet_alloc();
    if (!openContext(l.decoder, codec) || !l.decodedFrame || !l.decoderPacket) {
      closeContexts();
      return false;
    }
    l.debuf.assign(DVR_MAX_COMPRESSED_SIZE + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  }

  if (mode() & dvrCODEC_COMPRESS) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec || !(l.encoder = avcodec_alloc_context3(codec))) {
      closeContexts();
      return false;
    }
    AVCodecContext* c = l.encoder;
    const int fps = declaredFrameRate_ ? frameRate_ : encoderFrameRate(keyInterval_);
    c->width = width;
    c->height = height;
    c->gop_size = keyInterval_;
    c->time_base = AVRational{1, fps};
    c->framerate = AVRational{fps, 1};
    c->bit_rate = openBitRate(width, quality_);
    c->max_b_frames = 0;
    // One packet out for every frame in: the MPEG-1/2 encoders otherwise hold
    // a frame back (MPEG-4 and Motion JPEG never do without B-frames). MPEG-1
    // takes the flag only with relaxed compliance, which it gets below.
    if (id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO) c->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (id == AV_CODEC_ID_MJPEG) {
      // The JPEG encoder takes full-range YUV only.
      c->pix_fmt = AV_PIX_FMT_YUVJ422P;
      c->color_range = AVCOL_RANGE_JPEG;
    } else {
      c->pix_fmt = AV_PIX_FMT_YUV420P;
    }
    // MPEG-1 takes low delay, and the unofficial rate codes (5, 10, 12 and 15
    // frames a second), only with relaxed compliance; 24, 25 and 30 are
    // standard. A rate in no table (2 for recording, the others of 1..30 for
    // an export) is taken only at the experimental level, and the stream then
    // names the nearest rate it has.
    if (id == AV_CODEC_ID_MPEG1VIDEO)
      c->strict_std_compliance =
          mpeg1NamesRate(fps) ? FF_COMPLIANCE_UNOFFICIAL : FF_COMPLIANCE_EXPERIMENTAL;

    l.encoderFrame = av_frame_alloc();
    l.encoderPacket = av_packet_alloc();
    if (!openContext(c, codec) || !l.encoderFrame || !l.encoderPacket) {
      closeContexts();
      return false;
    }
    l.openedBitRate = c->bit_rate;
    l.encoderFrame->format = c->pix_fmt;
    l.encoderFrame->width = width;
    l.encoderFrame->height = height;
    if (av_frame_get_buffer(l.encoderFrame, 0) < 0) {
      closeContexts();
      return false;
    }
    l.sourceFormat = sourcePixelFormat(image_->format());
    if (l.sourceFormat != AV_PIX_FMT_NONE && !writtenDirectly(image_->format(), c->pix_fmt)) {
      l.encodeScaler = sws_getContext(width, height, l.sourceFormat, width, height, c->pix_fmt,
                                      kScaleFlags, nullptr, nullptr, nullptr);
      if (!l.encodeScaler) {
        closeContexts();
        return false;
      }
    }
  }

  opened_ = true;
  return true;
}

bool dvrCodec_ffmpeg::compress() {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  if (!image_ || !opened_) return false;
  Library& l = *lib_;
  // Not compressing, or no pixel mapping for the picture format.
  if (!l.encoder || l.sourceFormat == AV_PIX_FMT_NONE) return false;
  // A JPEG the camera received is recorded as it came: it already stands in
  // the compressed buffer, and nothing is decoded or encoded for it.
  // (Only the "MJPG" codec: the "NULL" frames of the "H263" name never held one.)
  if (std::string_view(fourcc()) == "MJPG" && image_->holdsReceivedJpeg()) return image_->compressedSize() > 0;
  std::uint8_t* current = image_->currentFrame();
  std::uint8_t* compressed = image_->buffer(dvrBUF_COMPRESSED);
  std::uint8_t* scratch = image_->buffer(dvrBUF_SCRATCH);
  if (!current || !compressed || !scratch) return false;
  const int width = image_->width();
  const int height = image_->height();

  l.encoder->bit_rate = frameBitRate(width, quality_);

  // The planes the scaler reads: RGB and YUV420P in place, "UYVY"
  // as YUV422P in the scratch buffer. Without a scaler the picture goes
  // straight into the frame.
  const int format = image_->format();
  std::uint8_t* planes[4] = {};
  int strides[4] = {};
  if (l.encodeScaler) {
    std::uint8_t* source = current;
    if (format == dvrFORMAT_UYVY) {
      image_->convert(dvrFORMAT_UYVY, dvrFORMAT_YUV422P, current, scratch,
                      image_->buffer(dvrBUF_SECONDARY_SCRATCH));
      source = scratch;
    }
    // The scaler reads the library's layout, which is the image buffer's
    // YUV420P on an even size; on an odd size the library rounds the chroma
    // up, the image down: the picture is copied into that layout first, its
    // last chroma column and row repeated.
    const bool oddYuv420p = format == dvrFORMAT_YUV420P && ((width | height) & 1);
    if (oddYuv420p) source = scratch;
    if (av_image_fill_arrays(planes, strides, source, l.sourceFormat, width, height, 1) < 0) return false;
    if (oddYuv420p) yuv420pInto(current, width, height, planes, strides);
  }

  image_->setCompressedSize(0);
  // The encoder holds no reference to the frame between calls, so this keeps "enbuf".
  if (av_frame_make_writable(l.encoderFrame) < 0) return false;
  if (l.encodeScaler)
    sws_scale(l.encodeScaler, planes, strides, 0, height, l.encoderFrame->data,
              l.encoderFrame->linesize);
  else if (format == dvrFORMAT_YUV420P)
    yuv420pInto(current, width, height, l.encoderFrame->data, l.encoderFrame->linesize);
  else
    uyvyTo420p(current, width, height, l.encoderFrame->data, l.encoderFrame->linesize);
  l.encoderFrame->pts = l.nextPts++;
  if (avcodec_send_frame(l.encoder, l.encoderFrame) < 0) return false;
  if (avcodec_receive_packet(l.encoder, l.encoderPacket) < 0) return false;

  // A packet the compressed buffer cannot grow to is dropped whole.
  const int size = l.encoderPacket->size;
  const bool fits = size > 0 && image_->reserveCompressed(size);
  if (fits) {
    compressed = image_->buffer(dvrBUF_COMPRESSED);
    std::memcpy(compressed, l.encoderPacket->data, static_cast<std::size_t>(size));
    image_->setCompressedSize(size);
    image_->setKeyFrame((l.encoderPacket->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
  }
  av_packet_unref(l.encoderPacket);
  return fits;
}

bool dvrCodec_ffmpeg::decompress() { return decode(Feed::packet); }

bool dvrCodec_ffmpeg::decompressAlone() { return decode(Feed::alone); }

bool dvrCodec_ffmpeg::drainPictures() { return decode(Feed::drain) && decodedSize().width > 0; }

void dvrCodec_ffmpeg::restartDecoding() {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  Library& l = *lib_;
  if (!l.decoder) return;
  avcodec_flush_buffers(l.decoder);
  l.dropWaiting();
  draining_ = false;
}

void dvrCodec_ffmpeg::setWantedTime(std::int64_t time) {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  wantedTime_ = time;
}

bool dvrCodec_ffmpeg::decode(Feed feed) {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  accepted_ = false;
  if (!image_ || !opened_) return false;
  Library& l = *lib_;
  if (!l.decoder) return false;
  const int format = image_->format();
  std::uint8_t* current = image_->buffer(dvrBUF_CURRENT);
  std::uint8_t* compressed = image_->buffer(dvrBUF_COMPRESSED);
  std::uint8_t* scratch = image_->buffer(dvrBUF_SCRATCH);
  if (!current || !compressed || !scratch) return false;
  const int width = image_->width();
  const int height = image_->height();
  const int size = image_->compressedSize();
  decoded_ = {};
  decodedTime_ = kNoTime;
  const std::int64_t packetTime = packetTime_;
  packetTime_ = kNoTime;
  if (size < 0 || size > image_->compressedCapacity()) return false;

  // "UYVY" is reached through YUV422P in the scratch buffer, as is YUV420P
  // of an odd size through the library's layout there; the scratch buffer
  // keeps the last picture for the frames the decoder gives nothing for.
  const bool oddYuv420p = format == dvrFORMAT_YUV420P && ((width | height) & 1);
  AVPixelFormat targetFormat;
  std::uint8_t* target;
  switch (format) {
    case dvrFORMAT_UYVY: targetFormat = AV_PIX_FMT_YUV422P; target = scratch; break;
    case dvrFORMAT_RGB24: targetFormat = AV_PIX_FMT_RGB24; target = current; break;
    case dvrFORMAT_BGR24: targetFormat = AV_PIX_FMT_BGR24; target = current; break;
    case dvrFORMAT_YUV420P: targetFormat = AV_PIX_FMT_YUV420P; target = oddYuv420p ? scratch : current; break;
    default: return false;
  }
  std::uint8_t* planes[4];
  int strides[4];
  if (av_image_fill_arrays(planes, strides, target, targetFormat, width, height, 1) < 0) return false;

  // Writes a picture into the image.
  const auto write = [&](const AVFrame* f, std::int64_t time) {
    if (!toTarget(l.decodeScaler, f, targetFormat, planes, strides, width, height)) return false;
    image_->setKeyFrame(f->key_frame ? 1 : 0);
    decoded_ = {f->width, f->height};
    decodedTime_ = time;
    return true;
  };
  const auto timeOf = [](const AVFrame* f) { return f->pts == AV_NOPTS_VALUE ? kNoTime : f->pts; };
  // Takes the pictures the decoder gives: every one is written (the last
  // stays); with a wanted time only that one, the pictures after it kept
  // for the next calls and those before it dropped.
  const auto take = [&](bool one) {
    if (wantedTime_ == kNoTime) {
      l.dropWaiting();
      while (avcodec_receive_frame(l.decoder, l.decodedFrame) >= 0) {
        write(l.decodedFrame, timeOf(l.decodedFrame));
        av_frame_unref(l.decodedFrame);
        if (one && decoded_.width > 0) return;
      }
      return;
    }
    while (!l.waiting.empty()) {
      AVFrame* f = l.waiting.front();
      const std::int64_t time = timeOf(f);
      if (time != kNoTime && time > wantedTime_) return;  // still to come
      l.waiting.pop_front();
      const bool wanted = time == wantedTime_ && write(f, time);
      av_frame_free(&f);
      if (wanted) return;
    }
    while (avcodec_receive_frame(l.decoder, l.decodedFrame) >= 0) {
      const std::int64_t time = timeOf(l.decodedFrame);
      if (time == wantedTime_ && decoded_.width == 0 && write(l.decodedFrame, time)) {
        av_frame_unref(l.decodedFrame);
        continue;  // the ones after it are kept
      }
      if (time != kNoTime && time > wantedTime_) {
        if (AVFrame* kept = av_frame_alloc()) {
          av_frame_move_ref(kept, l.decodedFrame);
          l.waiting.push_back(kept);
        }
      }
      av_frame_unref(l.decodedFrame);
    }
  };
  if (feed == Feed::drain) {
    // The pictures held back, one a call; then the decoder starts afresh.
    if (!draining_) avcodec_send_packet(l.decoder, nullptr);
    draining_ = true;
    take(true);
    if (decoded_.width == 0) {
      avcodec_flush_buffers(l.decoder);
      l.dropWaiting();
      draining_ = false;
    }
  } else if (size > 0) {
    if (draining_) {
      // A packet after a drain: the decoder starts afresh first.
      avcodec_flush_buffers(l.decoder);
      l.dropWaiting();
      draining_ = false;
    }
    // (An empty packet would put the decoder into draining: nothing to decode then.)
    // The payload with the library's padding after it, zeroed.
    const std::size_t padded = static_cast<std::size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (l.debuf.size() < padded) l.debuf.resize(padded);
    std::memcpy(l.debuf.data(), compressed, static_cast<std::size_t>(size));
    std::memset(l.debuf.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    l.decoderPacket->data = l.debuf.data();
    l.decoderPacket->size = size;
    l.decoderPacket->pts = packetTime == kNoTime ? AV_NOPTS_VALUE : packetTime;
    if (avcodec_send_packet(l.decoder, l.decoderPacket) >= 0) {
      accepted_ = true;
      take(false);
      if (feed == Feed::alone && reorders_) {
        // Everything held back comes out; then the decoder starts afresh.
        avcodec_send_packet(l.decoder, nullptr);
        take(false);
        avcodec_flush_buffers(l.decoder);
        l.dropWaiting();
      }
    }
    l.decoderPacket->data = nullptr;
    l.decoderPacket->size = 0;
    l.decoderPacket->pts = AV_NOPTS_VALUE;
  }

  if (format == dvrFORMAT_UYVY)
    image_->convert(dvrFORMAT_YUV422P, dvrFORMAT_UYVY, scratch, current,
                    image_->buffer(dvrBUF_SECONDARY_SCRATCH));
  if (oddYuv420p) yuv420pFrom(planes, strides, width, height, current);
  return true;
}

dvrCodec_ffmpeg::PictureSize dvrCodec_ffmpeg::decodedSize() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  return decoded_;
}

void dvrCodec_ffmpeg::setPacketTime(std::int64_t time) {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  packetTime_ = time;
}

std::int64_t dvrCodec_ffmpeg::decodedTime() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  return decodedTime_;
}

bool dvrCodec_ffmpeg::packetAccepted() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  return accepted_;
}

dvrCodec_ffmpeg::PictureSize dvrCodec_ffmpeg::streamSize() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  const AVCodecContext* c = lib_->decoder;
  if (!c || c->width <= 0 || c->height <= 0) return {};
  return {c->width, c->height};
}

dvrCodec_ffmpeg::EncoderState dvrCodec_ffmpeg::encoderState() const {
  std::lock_guard<std::recursive_mutex> lock(codecLock());
  EncoderState s;
  const AVCodecContext* c = lib_->encoder;
  if (!c) return s;
  s.openBitRate = lib_->openedBitRate;
  s.bitRate = c->bit_rate;
  s.frameRate = c->framerate.den ? c->framerate.num / c->framerate.den : 0;
  s.gopSize = c->gop_size;
  return s;
}
