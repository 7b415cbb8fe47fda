// The bare MPEG-4 encoder on the pictures the recorder gets, as the baseline
// of the recording benchmark (bench/recording.py):
//
//   encoder-baseline WIDTH HEIGHT RATE [FRAMES] [--streams N] [--quality Q]
//                    [--pictures FILE | --jpegs JPEG... | --jpegs DIR]
//   encoder-baseline WIDTH HEIGHT RATE [FRAMES] [--streams N] --decode STREAM
//   encoder-baseline WIDTH HEIGHT RATE [FRAMES] [--streams N] --decode-h264 FILE
//   encoder-baseline WIDTH HEIGHT RATE [FRAMES] [--streams N] --decode-libav FILE
//
// N streams (default 1), as N cameras give them: stream i shows simulated
// input i (board i / 8, input i % 8), its pictures 1000/RATE ms of wall clock
// apart as a camera at RATE frames per second sees them; with FILE, the raw
// UYVY pictures of WIDTH x HEIGHT in it, taken in turn (stream i starting at
// picture i). With --jpegs, the JPEG pictures of WIDTH x HEIGHT given (or the
// *.jpg of DIR, in name order), taken in turn the same way, as a network
// camera's snapshots: each frame is decoded anew with libjpeg-turbo straight
// into the encoder's YUV420P planes (a 4:2:0 JPEG as it is; 4:2:2 keeps every
// other chroma row, 4:4:4 every other chroma sample of those, grey gets flat
// chroma). The streams are encoded frame by frame in turn, FRAMES frames
// each (default 200), as the capture threads take turns at the encoder. It
// prints CPU milliseconds per frame:
//   "decode_ms"  with --jpegs only: the JPEG decode into the planes alone;
//   "encoder_ms" libavcodec's MPEG-4 encoder alone, one context a stream,
//                opened with the settings the recorder's codec uses (quality
//                Q, default 50; key interval 5) and fed YUV420P pictures:
//                only the encoding calls are timed;
//   "codec_ms"   the recorder's codec on stream 0's pictures in UYVY, as the
//                capture thread calls it (conversion and copy-out included;
//                with --jpegs the pictures are decoded to UYVY beforehand);
// and the bytes each produced for stream 0, equal when both encoded the same
// pictures the same way.
//
// With --decode, the bare decode of a stream camera's frames instead (the
// floor of what the recorder spends on a frame of such a camera): STREAM is
// an MPEG-4 elementary stream of WIDTH x HEIGHT pictures starting with a key
// frame, cut into frames as the cameras cut what they receive (a frame runs
// from its first start code up to the first start code after its VOP start
// code). Each of the N streams has a decoder of its own, the recorder's
// codec in decompress mode into a UYVY picture as a stream camera has it,
// and decodes the frames in order, the last one followed by the first; the
// streams take turns frame by frame, FRAMES frames each. It prints
//   "decode_ms"     CPU milliseconds a frame: copying the frame into the
//                   picture's compressed buffer and decoding it, as the
//                   camera does for every frame it receives;
//   "decode_frames" and "decode_keys": the frames and key frames of STREAM.
//
// With --decode-h264, the same for an RTSP camera's H.264: FILE is an Annex B
// H.264 elementary stream of WIDTH x HEIGHT pictures (as ffmpeg copies an
// RTSP stream into a raw .h264 file), split into access units by libavcodec's
// H.264 parser (av_parser_init(AV_CODEC_ID_H264)) beforehand, from its first
// key frame on. Each stream's decoder is the recorder's codec of the codec
// table's "H264" row in decompress mode into a UYVY picture of WIDTH x HEIGHT;
// every access unit is decoded, the last followed by the first key frame
// again. The same three lines are printed.
//
// With --decode-libav, libavcodec alone decodes an H.264 or H.265 Annex B
// stream (FILE ending in .h264 or .264, or .h265, .265 or .hevc), B-frames
// and all: the floor of decoding every frame of a camera whatever the
// recorder does around it. The access units are cut by libavcodec's parser
// of that codec (from the first key frame on); each of the N streams has a
// decoder of its own (one thread, as the recorder's decoders run), fed every
// access unit in decode order with avcodec_send_packet, the last followed by
// the first key frame again, every picture taken with
// avcodec_receive_frame (in presentation order, in the decoder's own pixel
// format: nothing is converted or scaled); the streams take turns unit by
// unit, FRAMES units each, and each decoder is drained at the end. Only the
// two calls are timed. It prints "decode_ms" (CPU milliseconds per access
// unit), "decode_frames" and "decode_keys" (of FILE) and "decode_pictures"
// (pictures received, all streams; as many as units sent when every unit
// decoded). Exit status 1 when a picture is not WIDTH x HEIGHT or a unit is
// refused.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <turbojpeg.h>

#include "pipeline/codec.h"
#include "pipeline/codec_table.h"
#include "pipeline/image.h"
#include "platform/cat3di/sim_picture.h"

namespace {

constexpr int kKeyInterval = 5;

struct Options {
  int width = 0, height = 0, rate = 0;
  int frames = 200;
  int streams = 1;
  int quality = 50;
  const char* pictures = nullptr;
  std::vector<std::string> jpegs;  // files, or one folder
  const char* decode = nullptr;    // an MPEG-4 stream to decode instead
  const char* decodeH264 = nullptr;  // an Annex B H.264 stream to decode instead
  const char* decodeLibav = nullptr;  // an Annex B H.264 or H.265 stream for libavcodec alone
};

double cpuMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// JPEG pictures decoded with libjpeg-turbo into 4:2:0 planes of the
// benchmark's size.
class Jpegs {
 public:
  explicit Jpegs(const Options& o) : o_(o), handle_(tjInitDecompress()) {
    std::vector<std::string> files = o.jpegs;
    if (files.size() == 1 && std::filesystem::is_directory(files[0])) {
      files.clear();
      for (const auto& entry : std::filesystem::directory_iterator(o.jpegs[0]))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path().string());
      std::sort(files.begin(), files.end());
    }
    for (const std::string& name : files) {
      std::ifstream f(name, std::ios::binary);
      std::vector<unsigned char> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (!f.bad() && !data.empty()) data_.push_back(std::move(data));
      else std::fprintf(stderr, "encoder-baseline: cannot read %s\n", name.c_str());
    }
  }
  ~Jpegs() {
    if (handle_) tjDestroy(handle_);
  }
  Jpegs(const Jpegs&) = delete;
  Jpegs& operator=(const Jpegs&) = delete;

  std::size_t size() const { return data_.size(); }

  // Decodes picture `index` into the Y, U and V planes (4:2:0, of the
  // benchmark's size) at `planes` with row strides `strides`; false when it is
  // not a JPEG of that size in a subsampling this can take.
  bool decode(std::size_t index, std::uint8_t* const planes[3], const int strides[3]) {
    const std::vector<unsigned char>& jpeg = data_[index % data_.size()];
    int width = 0, height = 0, subsampling = 0, colours = 0;
    if (!handle_ || tjDecompressHeader3(handle_, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colours) != 0)
      return fail();
    if (width != o_.width || height != o_.height) return false;
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    unsigned char* into[3] = {planes[0], planes[1], planes[2]};
    int pitch[3] = {strides[0], strides[1], strides[2]};
    int step = 1, rowStep = 1;  // what of the decoded chroma planes is kept
    switch (subsampling) {
      case TJSAMP_420:
        return tjDecompressToYUVPlanes(handle_, jpeg.data(), jpeg.size(), into, width, pitch, height, 0) == 0 || fail();
      case TJSAMP_422:
        rowStep = 2;
        break;
      case TJSAMP_444:
        step = rowStep = 2;
        break;
      case TJSAMP_GRAY:
        if (tjDecompressToYUVPlanes(handle_, jpeg.data(), jpeg.size(), into, width, pitch, height, 0) != 0)
          return fail();
        for (int y = 0; y < chromaHeight; ++y) {
          std::memset(planes[1] + static_cast<std::ptrdiff_t>(y) * strides[1], 128, chromaWidth);
          std::memset(planes[2] + static_cast<std::ptrdiff_t>(y) * strides[2], 128, chromaWidth);
        }
        return true;
      default:
        return false;
    }
    // Full-height chroma: decoded aside, then thinned into the planes.
    const int decodedWidth = tjPlaneWidth(1, width, subsampling), decodedHeight = tjPlaneHeight(1, height, subsampling);
    scratch_.resize(static_cast<std::size_t>(decodedWidth) * decodedHeight * 2);
    into[1] = scratch_.data();
    into[2] = scratch_.data() + static_cast<std::ptrdiff_t>(decodedWidth) * decodedHeight;
    pitch[1] = pitch[2] = decodedWidth;
    if (tjDecompressToYUVPlanes(handle_, jpeg.data(), jpeg.size(), into, width, pitch, height, 0) != 0) return fail();
    for (int plane = 1; plane < 3; ++plane)
      for (int y = 0; y < chromaHeight; ++y) {
        const unsigned char* from = into[plane] + static_cast<std::ptrdiff_t>(y) * rowStep * decodedWidth;
        std::uint8_t* to = planes[plane] + static_cast<std::ptrdiff_t>(y) * strides[plane];
        if (step == 1) std::memcpy(to, from, static_cast<std::size_t>(chromaWidth));
        else
          for (int x = 0; x < chromaWidth; ++x) to[x] = from[x * step];
      }
    return true;
  }

  // Picture `index` as UYVY (chroma shared by two rows), for the recorder's
  // codec; empty when it does not decode.
  std::vector<std::uint8_t> uyvy(std::size_t index) {
    const int w = o_.width, h = o_.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), u(static_cast<std::size_t>(cw) * ch),
        v(u.size());
    std::uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {w, cw, cw};
    if (!decode(index, planes, strides)) return {};
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(w) * h * 2);
    for (int r = 0; r < h; ++r) {
      std::uint8_t* row = picture.data() + static_cast<std::size_t>(r) * w * 2;
      for (int x = 0; x < w; ++x) {
        row[x * 2] = (x % 2 == 0 ? u : v)[static_cast<std::size_t>(r / 2) * cw + x / 2];
        row[x * 2 + 1] = y[static_cast<std::size_t>(r) * w + x];
      }
    }
    return picture;
  }

 private:
  bool fail() const {
    std::fprintf(stderr, "encoder-baseline: %s\n", handle_ ? tjGetErrorStr2(handle_) : "no JPEG decompressor");
    return false;
  }

  const Options& o_;
  tjhandle handle_;
  std::vector<std::vector<unsigned char>> data_;
  std::vector<unsigned char> scratch_;
};

// The UYVY pictures of every stream: drawn by the simulated board's renderer,
// or taken from a file or from JPEG pictures.
class Pictures {
 public:
  Pictures(const Options& o, Jpegs& jpegs) : o_(o), picture_(static_cast<std::size_t>(o.width) * o.height * 2) {
    if (o.pictures) {
      if (std::FILE* file = std::fopen(o.pictures, "rb")) {
        while (std::fread(picture_.data(), 1, picture_.size(), file) == picture_.size()) stored_.push_back(picture_);
        std::fclose(file);
      }
    }
    for (std::size_t i = 0; i < jpegs.size(); ++i) {
      stored_.push_back(jpegs.uyvy(i));
      if (stored_.back().empty()) {
        stored_.clear();
        break;
      }
    }
  }
  bool usable() const { return (!o_.pictures && o_.jpegs.empty()) || !stored_.empty(); }

  // Frame `frame` of stream `stream`; valid until the next call.
  const std::vector<std::uint8_t>& get(int stream, int frame) {
    if (!stored_.empty()) return stored_[static_cast<std::size_t>(stream + frame) % stored_.size()];
    cat3disim::PictureScene scene;
    scene.board = stream / 8;
    scene.input = stream % 8;
    scene.wallMs = 1'700'000'000'000LL + static_cast<std::int64_t>(frame) * 1000 / o_.rate;
    scene.hour = 12;
    scene.second = static_cast<int>(scene.wallMs / 1000 % 60);
    cat3disim::renderPicture(picture_.data(), o_.width, o_.height, scene);
    return picture_;
  }

 private:
  const Options& o_;
  std::vector<std::uint8_t> picture_;
  std::vector<std::vector<std::uint8_t>> stored_;
};

// UYVY -> YUV420P: every Y, the U and V of the even rows.
void toYuv420(const std::vector<std::uint8_t>& picture, int width, int height, AVFrame* f) {
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = picture.data() + static_cast<std::size_t>(y) * width * 2;
    std::uint8_t* luma = f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0];
    for (int x = 0; x < width; ++x) luma[x] = row[x * 2 + 1];
    if (y % 2 != 0) continue;
    std::uint8_t* u = f->data[1] + static_cast<std::ptrdiff_t>(y / 2) * f->linesize[1];
    std::uint8_t* v = f->data[2] + static_cast<std::ptrdiff_t>(y / 2) * f->linesize[2];
    for (int x = 0; x < width / 2; ++x) {
      u[x] = row[x * 4];
      v[x] = row[x * 4 + 2];
    }
  }
}

struct Stream {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~Stream() {
    avcodec_free_context(&context);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

bool openStream(Stream& s, const Options& o) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec || !(s.context = avcodec_alloc_context3(codec))) return false;
  AVCodecContext* c = s.context;
  c->width = o.width;
  c->height = o.height;
  c->gop_size = kKeyInterval;
  c->time_base = AVRational{1, 12};
  c->framerate = AVRational{12, 1};
  c->bit_rate = dvrCodec_ffmpeg::openBitRate(o.width, o.quality);
  c->max_b_frames = 0;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  s.frame = av_frame_alloc();
  s.packet = av_packet_alloc();
  if (avcodec_open2(c, codec, nullptr) < 0 || !s.frame || !s.packet) return false;
  s.frame->format = AV_PIX_FMT_YUV420P;
  s.frame->width = o.width;
  s.frame->height = o.height;
  return av_frame_get_buffer(s.frame, 0) >= 0;
}

// The encoder's CPU milliseconds a frame; with JPEG pictures those of their
// decode go to `decodeMs`.
double bareEncoder(const Options& o, Pictures& pictures, Jpegs& jpegs, std::int64_t& firstStreamBytes,
                   double& decodeMs) {
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < o.streams; ++i) {
    streams.push_back(std::make_unique<Stream>());
    if (!openStream(*streams.back(), o)) return -1;
  }
  firstStreamBytes = 0;
  double spent = 0, decoding = 0;
  for (int f = 0; f < o.frames; ++f) {
    for (int i = 0; i < o.streams; ++i) {
      Stream& s = *streams[static_cast<std::size_t>(i)];
      if (av_frame_make_writable(s.frame) < 0) return -1;
      if (jpegs.size() > 0) {
        std::uint8_t* const planes[3] = {s.frame->data[0], s.frame->data[1], s.frame->data[2]};
        const int strides[3] = {s.frame->linesize[0], s.frame->linesize[1], s.frame->linesize[2]};
        const double start = cpuMilliseconds();
        if (!jpegs.decode(static_cast<std::size_t>(i + f), planes, strides)) return -1;
        decoding += cpuMilliseconds() - start;
      } else {
        toYuv420(pictures.get(i, f), o.width, o.height, s.frame);
      }
      s.frame->pts = f;
      const double start = cpuMilliseconds();
      s.context->bit_rate = dvrCodec_ffmpeg::frameBitRate(o.width, o.quality);
      if (avcodec_send_frame(s.context, s.frame) < 0 || avcodec_receive_packet(s.context, s.packet) < 0) return -1;
      spent += cpuMilliseconds() - start;
      if (i == 0) firstStreamBytes += s.packet->size;
      av_packet_unref(s.packet);
    }
  }
  decodeMs = decoding / (static_cast<double>(o.frames) * o.streams);
  return spent / (static_cast<double>(o.frames) * o.streams);
}

double recorderCodec(const Options& o, Pictures& pictures, std::int64_t& bytes) {
  dvrImage image(o.width, o.height, dvrFORMAT_UYVY, 1);
  auto codec = dvrMakeCodec(&image, dvrCODEC_COMPRESS, "MPG4");
  codec->setQuality(o.quality);
  codec->setKeyInterval(kKeyInterval);
  codec->setFrameRate(o.rate);
  if (!codec->open()) return -1;
  bytes = 0;
  double spent = 0;
  for (int f = 0; f < o.frames; ++f) {
    const auto& picture = pictures.get(0, f);
    std::memcpy(image.buffer(dvrBUF_CURRENT), picture.data(), picture.size());  // the grab, not timed
    const double start = cpuMilliseconds();
    if (!codec->compress()) return -1;
    spent += cpuMilliseconds() - start;
    bytes += image.compressedSize();
  }
  return spent / static_cast<double>(o.frames);
}

// A stream camera's frames: an elementary stream cut at start codes (00 00 01
// xx), each frame ending where a start code follows its VOP start code
// (00 00 01 B6); a frame is a key frame when its VOP is an I-VOP.
struct StreamFrame {
  std::size_t offset, size;
  bool key;
};

std::vector<StreamFrame> cutStream(const std::vector<std::uint8_t>& s) {
  std::vector<StreamFrame> frames;
  std::size_t begin = std::string::npos;
  bool vop = false, key = false;
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    if (begin == std::string::npos) {
      begin = i;
    } else if (vop) {
      frames.push_back({begin, i - begin, key});
      begin = i;
      vop = false;
    }
    if (s[i + 3] == 0xB6 && !vop) {
      vop = true;
      key = i + 4 < s.size() && (s[i + 4] >> 6) == 0;
    }
  }
  if (begin != std::string::npos && vop) frames.push_back({begin, s.size() - begin, key});
  return frames;
}


// An Annex B H.264 (or, with `id`, H.265) stream split into access units by
// libavcodec's parser, from its first key frame on.
std::vector<StreamFrame> cutH264(const std::vector<std::uint8_t>& data, AVCodecID id = AV_CODEC_ID_H264) {
  std::vector<StreamFrame> units;
  AVCodecParserContext* parser = av_parser_init(id);
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!parser || !context) {
    av_parser_close(parser);
    avcodec_free_context(&context);
    return units;
  }
  std::size_t at = 0;
  // The parser hands out the stream's bytes in order, unit after unit: a
  // unit is kept as its place in `data`, checked to hold the same bytes.
  std::size_t next = 0;
  bool whole = true;
  auto take = [&](const std::uint8_t* out, int size) {
    if (size <= 0) return;
    const std::size_t length = static_cast<std::size_t>(size);
    if (next + length > data.size() || std::memcmp(out, data.data() + next, length) != 0) whole = false;
    units.push_back({next, length, parser->key_frame == 1});
    next += length;
  };
  while (at < data.size()) {
    std::uint8_t* out = nullptr;
    int size = 0;
    const int used = av_parser_parse2(parser, context, &out, &size, data.data() + at,
                                      static_cast<int>(std::min<std::size_t>(data.size() - at, 1 << 16)),
                                      AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (used < 0) break;
    at += static_cast<std::size_t>(used);
    take(out, size);
  }
  for (;;) {  // flush the last unit
    std::uint8_t* out = nullptr;
    int size = 0;
    av_parser_parse2(parser, context, &out, &size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (size <= 0) break;
    take(out, size);
  }
  av_parser_close(parser);
  avcodec_free_context(&context);
  if (!whole || next != data.size()) {
    std::fprintf(stderr, "encoder-baseline: the parser's access units are not the stream's bytes in order\n");
    units.clear();
  }
  // From the first key frame on.
  const auto first = std::find_if(units.begin(), units.end(), [](const StreamFrame& u) { return u.key; });
  units.erase(units.begin(), first);
  return units;
}

struct Decoder {
  std::unique_ptr<dvrImage> image;
  std::unique_ptr<dvrCodec_ffmpeg> codec;
};

// CPU milliseconds a frame of the bare decode; -1 when the stream does not
// decode into pictures of the benchmark's size.
double bareDecode(const Options& o, int& frameCount, int& keyCount) {
  const char* path = o.decodeH264 ? o.decodeH264 : o.decode;
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::vector<StreamFrame> frames = o.decodeH264 ? cutH264(data) : cutStream(data);
  const dvrCodecRow* h264 = dvrCodecByFourcc("H264");
  if (o.decodeH264 && !h264) {
    std::fprintf(stderr, "encoder-baseline: no H264 row in the codec table\n");
    return -1;
  }
  frameCount = static_cast<int>(frames.size());
  keyCount = static_cast<int>(std::count_if(frames.begin(), frames.end(), [](const StreamFrame& s) { return s.key; }));
  if (frames.empty() || !frames[0].key) {
    std::fprintf(stderr, "encoder-baseline: %s does not begin with a key frame\n", path);
    return -1;
  }
  std::vector<Decoder> decoders(static_cast<std::size_t>(o.streams));
  for (Decoder& d : decoders) {
    d.image = std::make_unique<dvrImage>(o.width, o.height, dvrFORMAT_UYVY, 1);
    d.codec = h264 && o.decodeH264
                  ? std::make_unique<dvrCodec_ffmpeg>(d.image.get(), dvrCODEC_DECOMPRESS, *h264)
                  : std::make_unique<dvrCodec_ffmpeg>(d.image.get(), dvrCODEC_DECOMPRESS, dvrCodec_ffmpeg::MPEG4);
    if (!d.codec->open()) return -1;
  }
  double spent = 0;
  for (std::size_t n = 0; n < static_cast<std::size_t>(o.frames); ++n) {
    const StreamFrame& frame = frames[n % frames.size()];
    for (Decoder& d : decoders) {
      const double start = cpuMilliseconds();
      std::memcpy(d.image->buffer(dvrBUF_COMPRESSED), data.data() + frame.offset, frame.size);
      d.image->setCompressedSize(static_cast<int>(frame.size));
      const bool decoded = d.codec->decompress();
      spent += cpuMilliseconds() - start;
      const dvrCodec_ffmpeg::PictureSize got = d.codec->decodedSize();
      if (!decoded || got.width != o.width || got.height != o.height) {
        std::fprintf(stderr, "encoder-baseline: frame %zu of %s decodes to %dx%d, not %dx%d\n", n % frames.size(),
                     path, got.width, got.height, o.width, o.height);
        return -1;
      }
    }
  }
  return spent / (static_cast<double>(o.frames) * o.streams);
}

// The codec of a --decode-libav file by its name's ending; AV_CODEC_ID_NONE
// for another.
AVCodecID libavCodecOf(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext == ".h264" || ext == ".264") return AV_CODEC_ID_H264;
  if (ext == ".h265" || ext == ".265" || ext == ".hevc") return AV_CODEC_ID_HEVC;
  return AV_CODEC_ID_NONE;
}

// CPU milliseconds per access unit of libavcodec's decode alone (see the
// top of the file); -1 on a failure, said on standard error.
double libavDecode(const Options& o, int& frameCount, int& keyCount, long long& pictures) {
  const AVCodecID id = libavCodecOf(o.decodeLibav);
  if (id == AV_CODEC_ID_NONE) {
    std::fprintf(stderr, "encoder-baseline: %s ends neither in .h264/.264 nor .h265/.265/.hevc\n", o.decodeLibav);
    return -1;
  }
  std::ifstream f(o.decodeLibav, std::ios::binary);
  const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::vector<StreamFrame> units = cutH264(data, id);
  frameCount = static_cast<int>(units.size());
  keyCount = static_cast<int>(std::count_if(units.begin(), units.end(), [](const StreamFrame& s) { return s.key; }));
  if (units.empty()) {
    std::fprintf(stderr, "encoder-baseline: %s has no key frame\n", o.decodeLibav);
    return -1;
  }
  const AVCodec* codec = avcodec_find_decoder(id);
  struct Stream {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
  };
  std::vector<Stream> streams(static_cast<std::size_t>(o.streams));
  auto close = [&] {
    for (Stream& s : streams) {
      av_frame_free(&s.frame);
      av_packet_free(&s.packet);
      avcodec_free_context(&s.context);
    }
  };
  for (Stream& s : streams) {
    s.context = codec ? avcodec_alloc_context3(codec) : nullptr;
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.context || !s.packet || !s.frame) {
      close();
      return -1;
    }
    s.context->thread_count = 1;
    if (avcodec_open2(s.context, codec, nullptr) < 0) {
      std::fprintf(stderr, "encoder-baseline: the decoder of %s does not open\n", o.decodeLibav);
      close();
      return -1;
    }
  }
  double spent = 0;
  bool good = true;
  // Takes every picture the decoder has ready; false on a picture of
  // another size.
  auto receive = [&](Stream& s) {
    for (;;) {
      const double start = cpuMilliseconds();
      const int got = avcodec_receive_frame(s.context, s.frame);
      spent += cpuMilliseconds() - start;
      if (got < 0) return;
      if (s.frame->width != o.width || s.frame->height != o.height) {
        std::fprintf(stderr, "encoder-baseline: a picture of %s is %dx%d, not %dx%d\n", o.decodeLibav,
                     s.frame->width, s.frame->height, o.width, o.height);
        good = false;
      }
      ++pictures;
      av_frame_unref(s.frame);
    }
  };
  for (std::size_t n = 0; n < static_cast<std::size_t>(o.frames) && good; ++n) {
    const StreamFrame& unit = units[n % units.size()];
    for (Stream& s : streams) {
      s.packet->data = const_cast<std::uint8_t*>(data.data() + unit.offset);
      s.packet->size = static_cast<int>(unit.size);
      const double start = cpuMilliseconds();
      const int sent = avcodec_send_packet(s.context, s.packet);
      spent += cpuMilliseconds() - start;
      if (sent < 0) {
        std::fprintf(stderr, "encoder-baseline: unit %zu of %s is refused\n", n % units.size(), o.decodeLibav);
        good = false;
      }
      receive(s);
    }
  }
  for (Stream& s : streams) {
    const double start = cpuMilliseconds();
    avcodec_send_packet(s.context, nullptr);
    spent += cpuMilliseconds() - start;
    receive(s);
  }
  close();
  return good ? spent / (static_cast<double>(o.frames) * o.streams) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const bool valued = i + 1 < argc;
    if (valued && std::strcmp(argv[i], "--jpegs") == 0) {
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) o.jpegs.push_back(argv[++i]);
      continue;
    }
    if (valued && std::strcmp(argv[i], "--quality") == 0)
      o.quality = std::atoi(argv[++i]);
    else if (valued && std::strcmp(argv[i], "--streams") == 0)
      o.streams = std::atoi(argv[++i]);
    else if (valued && std::strcmp(argv[i], "--pictures") == 0)
      o.pictures = argv[++i];
    else if (valued && std::strcmp(argv[i], "--decode") == 0)
      o.decode = argv[++i];
    else if (valued && std::strcmp(argv[i], "--decode-h264") == 0)
      o.decodeH264 = argv[++i];
    else if (valued && std::strcmp(argv[i], "--decode-libav") == 0)
      o.decodeLibav = argv[++i];
    else
      positional.push_back(argv[i]);
  }
  if (positional.size() < 3 || positional.size() > 4) {
    std::fprintf(stderr,
                 "usage: encoder-baseline WIDTH HEIGHT RATE [FRAMES] [--streams N] [--quality Q]\n"
                 "                        [--pictures FILE | --jpegs JPEG... | --jpegs DIR]\n"
                 "       encoder-baseline WIDTH HEIGHT RATE [FRAMES] [--streams N] --decode STREAM\n"
                 "       encoder-baseline WIDTH HEIGHT RATE [FRAMES] [--streams N] --decode-h264 FILE\n"
                 "       encoder-baseline WIDTH HEIGHT RATE [FRAMES] [--streams N] --decode-libav FILE\n");
    return 2;
  }
  o.width = std::atoi(positional[0]);
  o.height = std::atoi(positional[1]);
  o.rate = std::atoi(positional[2]);
  if (positional.size() > 3) o.frames = std::atoi(positional[3]);
  if (o.width < 16 || o.height < 16 || o.width % 2 != 0 || o.rate < 1 || o.rate > 30 || o.frames < 1 ||
      o.streams < 1 || o.streams > 1024 || o.quality < 0 || o.quality > 100 ||
      (o.pictures && !o.jpegs.empty()) || (o.decode && (o.pictures || !o.jpegs.empty())) ||
      (o.decodeH264 && (o.decode || o.pictures || !o.jpegs.empty())) ||
      (o.decodeLibav && (o.decodeH264 || o.decode || o.pictures || !o.jpegs.empty()))) {
    std::fprintf(stderr,
                 "encoder-baseline: an even width and a height of 16 or more, a rate of 1..30, "
                 "1..1024 streams, a quality of 0..100, only one of --pictures, --jpegs, --decode, --decode-h264 and --decode-libav\n");
    return 2;
  }
  av_log_set_level(AV_LOG_ERROR);
  if (o.decodeLibav) {
    int frames = 0, keys = 0;
    long long pictures = 0;
    const double decode = libavDecode(o, frames, keys, pictures);
    if (decode < 0) return 1;
    std::printf("decode_ms %.4f\ndecode_frames %d\ndecode_keys %d\ndecode_pictures %lld\n", decode, frames, keys,
                pictures);
    return 0;
  }
  if (o.decode || o.decodeH264) {
    int frames = 0, keys = 0;
    const double decode = bareDecode(o, frames, keys);
    if (decode < 0) return 1;
    std::printf("decode_ms %.4f\ndecode_frames %d\ndecode_keys %d\n", decode, frames, keys);
    return 0;
  }
  Jpegs jpegs(o);
  Pictures pictures(o, jpegs);
  if (!pictures.usable()) {
    std::fprintf(stderr, "encoder-baseline: no %dx%d picture in %s\n", o.width, o.height,
                 o.pictures ? o.pictures : "the JPEG pictures (or one is not a 4:2:0, 4:2:2, 4:4:4 or grey JPEG)");
    return 1;
  }
  std::int64_t encoderBytes = 0, codecBytes = 0;
  double decode = 0;
  const double encoder = bareEncoder(o, pictures, jpegs, encoderBytes, decode);
  const double codec = recorderCodec(o, pictures, codecBytes);
  if (encoder < 0 || codec < 0) {
    std::fprintf(stderr, "encoder-baseline: the encoder failed\n");
    return 1;
  }
  if (jpegs.size() > 0) std::printf("decode_ms %.4f\n", decode);
  std::printf("encoder_ms %.4f\ncodec_ms %.4f\nencoder_bytes %lld\ncodec_bytes %lld\n", encoder, codec,
              static_cast<long long>(encoderBytes), static_cast<long long>(codecBytes));
  return 0;
}
