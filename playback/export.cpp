#include "playback/export.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "pipeline/codec.h"

namespace {

struct ContainerInfo {
  dvrExportContainer container;
  const char* name;
  const char* muxer;      // libavformat's short name
  const char* extension;  // the one a message names
};

constexpr ContainerInfo kContainers[] = {
    {dvrExportContainer::mp4, "MP4", "mp4", ".mp4"},
    {dvrExportContainer::matroska, "Matroska", "matroska", ".mkv"},
    {dvrExportContainer::avi, "AVI", "avi", ".avi"},
    {dvrExportContainer::ogg, "Ogg", "ogg", ".ogg"},
};

const ContainerInfo* infoOf(dvrExportContainer container) {
  for (const ContainerInfo& c : kContainers)
    if (c.container == container) return &c;
  return nullptr;
}

// The library's codec for a stream name; "NULL" frames are Motion JPEG (the
// codec made for the name "H263").
AVCodecID codecIdOf(std::string_view codec) {
  if (codec == "MPG4") return AV_CODEC_ID_MPEG4;
  if (codec == "MPG2") return AV_CODEC_ID_MPEG2VIDEO;
  if (codec == "MPG1") return AV_CODEC_ID_MPEG1VIDEO;
  if (codec == "MJPG" || codec == "NULL") return AV_CODEC_ID_MJPEG;
  if (codec == "THEO") return AV_CODEC_ID_THEORA;
  return AV_CODEC_ID_NONE;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string libraryError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The offset of the first start code 00 00 01 xx with xx one of codes, from
// `from` on; npos when there is none.
std::size_t findStartCode(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> codes,
                          std::size_t from = 0) {
  for (std::size_t i = from; i + 3 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    for (std::uint8_t c : codes)
      if (bytes[i + 3] == c) return i;
  }
  return std::string_view::npos;
}

// The global header of a stream, from the in-band headers of its first key
// frame: for MPEG-4 everything before the first VOP (visual object sequence,
// object and VOL), for MPEG-1/2 everything before the first GOP or picture
// (the sequence header with its extensions). Empty when the frame has none.
std::vector<std::uint8_t> globalHeaderOf(AVCodecID id, std::span<const std::uint8_t> keyFrame) {
  std::size_t end = std::string_view::npos;
  bool found = false;
  if (id == AV_CODEC_ID_MPEG4) {
    end = findStartCode(keyFrame, {0xB6});
    found = end != std::string_view::npos && findStartCode(keyFrame.first(end), {0x20, 0x21, 0x22, 0x23, 0x24,
                                                                             0x25, 0x26, 0x27, 0x28, 0x29,
                                                                             0x2A, 0x2B, 0x2C, 0x2D, 0x2E,
                                                                             0x2F}) != std::string_view::npos;
  } else if (id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO) {
    end = findStartCode(keyFrame, {0xB8, 0x00});
    found = end != std::string_view::npos && findStartCode(keyFrame.first(end), {0xB3}) == 0;
  }
  if (!found) return {};
  return {keyFrame.begin(), keyFrame.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Theora's key-frame granule shift for a longest key-frame distance in
// milliseconds (Ogg counts a frame's time as its key frame's and the
// milliseconds after it): the fewest bits that hold the distance.
int keyShiftFor(std::int64_t distance) {
  int shift = 0;
  while (shift < 31 && (std::int64_t{1} << shift) <= distance) ++shift;
  return shift;
}

// The three header packets in the library's form of Xiph headers: each
// behind its length as two big-endian bytes.
std::vector<std::uint8_t> theoraExtradata(int width, int height, std::int64_t longestKeyFrameDistance) {
  std::array<std::vector<std::uint8_t>, 3> packets;
  if (!dvrTheoraStreamHeaders(width, height, 1000, keyShiftFor(longestKeyFrameDistance), packets)) return {};
  std::vector<std::uint8_t> out;
  for (const auto& p : packets) {
    if (p.size() > 0xFFFF) return {};
    out.push_back(static_cast<std::uint8_t>(p.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(p.size() & 0xFF));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// "2024-05-01T10:00:00.123000Z" for milliseconds since 1970.
std::string isoTime(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d000Z", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// The millisecond time base of every stream.
constexpr AVRational kMilliseconds{1, 1000};
// AVI counts time in chunks, one a millisecond: the muxer fills a gap with
// empty chunks, but no more than this many at once.
constexpr std::int64_t kAviLongestFill = 60000;

}  // namespace

dvrExportContainer dvrExportContainerOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return dvrExportContainer::none;
  const std::string ext = lower(path.substr(dot));
  if (ext == ".mp4") return dvrExportContainer::mp4;
  if (ext == ".mkv") return dvrExportContainer::matroska;
  if (ext == ".avi") return dvrExportContainer::avi;
  if (ext == ".ogg" || ext == ".ogv") return dvrExportContainer::ogg;
  return dvrExportContainer::none;
}

const char* dvrExportContainerName(dvrExportContainer container) {
  const ContainerInfo* info = infoOf(container);
  return info ? info->name : "none";
}

bool dvrExportHolds(dvrExportContainer container, std::string_view codec) {
  switch (codecIdOf(codec)) {
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG1VIDEO:
      return container == dvrExportContainer::mp4 || container == dvrExportContainer::matroska;
    case AV_CODEC_ID_MJPEG:
      return container == dvrExportContainer::matroska || container == dvrExportContainer::avi;
    case AV_CODEC_ID_THEORA:
      return container == dvrExportContainer::ogg || container == dvrExportContainer::matroska;
    default:
      return false;
  }
}

std::string dvrExportContainersFor(std::string_view codec) {
  std::string out;
  for (const ContainerInfo& c : kContainers) {
    if (!dvrExportHolds(c.container, codec)) continue;
    if (!out.empty()) out += " or ";
    out += std::string(c.name) + " (" + c.extension + ")";
  }
  return out;
}

// The library's output and what the writer holds back: a stream's last
// frame waits for the next, which gives its duration.
struct dvrExportWriter::Muxer {
  struct Stream {
    AVStream* stream = nullptr;
    bool held = false;
    std::int64_t pts = 0;
    bool keyFrame = false;
    std::vector<std::uint8_t> payload;
    std::int64_t lastPts = -1;      // of the last frame given to write
    std::int64_t lastDuration = 0;  // of the last frame written
    std::int64_t chunks = 0;        // AVI: chunks the muxer has written, empty ones among them
  };

  ~Muxer() {
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    av_packet_free(&packet);
  }

  AVFormatContext* format = nullptr;
  AVPacket* packet = nullptr;
  dvrExportContainer container = dvrExportContainer::none;
  std::int64_t origin = 0;
  std::vector<Stream> streams;
  bool finished = false;
};

dvrExportWriter::dvrExportWriter() = default;

dvrExportWriter::~dvrExportWriter() {
  if (muxer_ && !muxer_->finished) discard();
}

bool dvrExportWriter::fail(const std::string& what, int code) {
  error_ = code ? what + ": " + libraryError(code) : what;
  return false;
}

void dvrExportWriter::discard() {
  const bool created = muxer_ && muxer_->format && muxer_->format->pb;
  muxer_.reset();
  if (created) std::remove(path_.c_str());
}

bool dvrExportWriter::open(const std::string& path, const std::vector<dvrExportStream>& streams,
                           std::int64_t originMs) {
  discard();
  path_ = path;
  error_.clear();
  const dvrExportContainer container = dvrExportContainerOf(path);
  const ContainerInfo* info = infoOf(container);
  if (!info) return fail(path + ": the name must end in .mp4, .mkv, .avi, .ogg or .ogv");
  if (streams.empty()) return fail("no stream to write");
  for (const dvrExportStream& s : streams) {
    if (dvrExportHolds(container, s.codec)) continue;
    const std::string holders = dvrExportContainersFor(s.codec);
    return fail(std::string(info->name) + " cannot hold the " + s.codec + " frames of " + s.title +
                (holders.empty() ? std::string(": no container can") : "; use " + holders));
  }

  auto m = std::make_unique<Muxer>();
  m->container = container;
  m->origin = originMs;
  m->packet = av_packet_alloc();
  int code = avformat_alloc_output_context2(&m->format, nullptr, info->muxer, path.c_str());
  if (code < 0 || !m->format || !m->packet) return fail("cannot make the " + std::string(info->name) + " muxer", code);
  av_dict_set(&m->format->metadata, "creation_time", isoTime(originMs).c_str(), 0);
  av_dict_set(&m->format->metadata, "comment", "Recordings exported without re-encoding", 0);

  for (const dvrExportStream& s : streams) {
    const AVCodecID id = codecIdOf(s.codec);
    AVStream* st = avformat_new_stream(m->format, nullptr);
    if (!st) return fail("cannot add a stream");
    st->time_base = kMilliseconds;
    AVCodecParameters* p = st->codecpar;
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = id;
    p->width = s.width;
    p->height = s.height;
    if (id == AV_CODEC_ID_MJPEG) p->color_range = AVCOL_RANGE_JPEG;
    std::vector<std::uint8_t> global;
    if (id == AV_CODEC_ID_THEORA) {
      global = theoraExtradata(s.width, s.height, s.longestKeyFrameDistance);
      if (global.empty()) return fail("cannot make the Theora headers of " + s.title);
    } else if (id != AV_CODEC_ID_MJPEG) {
      global = globalHeaderOf(id, s.firstKeyFrame);
      if (global.empty()) return fail("the first key frame of " + s.title + " carries no " + s.codec + " header");
    }
    if (!global.empty()) {
      p->extradata = static_cast<std::uint8_t*>(av_mallocz(global.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!p->extradata) return fail("out of memory");
      std::memcpy(p->extradata, global.data(), global.size());
      p->extradata_size = static_cast<int>(global.size());
    }
    // MP4 names a track by its handler only.
    av_dict_set(&st->metadata, container == dvrExportContainer::mp4 ? "handler_name" : "title", s.title.c_str(), 0);
    Muxer::Stream stream;
    stream.stream = st;
    m->streams.push_back(std::move(stream));
  }

  code = avio_open(&m->format->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (code < 0) return fail("cannot write " + path, code);
  muxer_ = std::move(m);
  AVDictionary* options = nullptr;
  // One frame a page, so that every frame carries its own granule position
  // (a page gives the time of its last frame only).
  if (container == dvrExportContainer::ogg) av_dict_set(&options, "page_duration", "1", 0);
  code = avformat_write_header(muxer_->format, &options);
  av_dict_free(&options);
  if (code < 0) {
    fail("cannot write the " + std::string(info->name) + " header of " + path, code);
    discard();
    return false;
  }
  // The muxer may have chosen another time base; times are rescaled to it.
  return true;
}

bool dvrExportWriter::write(std::size_t index, std::int64_t timeMs, bool keyFrame,
                            std::span<const std::uint8_t> payload) {
  if (!muxer_ || muxer_->finished) return fail("the file is not open");
  if (index >= muxer_->streams.size()) return fail("no such stream");
  Muxer& m = *muxer_;
  Muxer::Stream& s = m.streams[index];
  const std::int64_t pts = timeMs - m.origin;
  if (pts < 0) return fail("a frame before the export's origin");
  if (pts <= s.lastPts) return fail("frames out of time order");
  if (payload.empty()) return fail("an empty frame");

  if (s.held) {
    s.lastDuration = pts - s.pts;
    if (!send(index, s.pts, s.lastDuration, s.keyFrame, s.payload)) return false;
    s.chunks = s.pts + 1;
  }
  // AVI keeps time as one chunk a millisecond: a stream starting after the
  // origin starts with an empty chunk at time 0, and a gap longer than the
  // muxer fills with empty chunks at once is bridged by empty frames.
  if (m.container == dvrExportContainer::avi) {
    if (s.lastPts < 0 && pts > 0) {
      if (!send(index, 0, 0, false, {})) return false;
      s.chunks = 1;
    }
    while (pts - s.chunks > kAviLongestFill) {
      const std::int64_t at = s.chunks + kAviLongestFill;
      if (!send(index, at, 0, false, {})) return false;
      s.chunks = at + 1;
    }
  }
  s.held = true;
  s.pts = pts;
  s.keyFrame = keyFrame;
  s.payload.assign(payload.begin(), payload.end());
  s.lastPts = pts;
  return true;
}

bool dvrExportWriter::send(std::size_t index, std::int64_t pts, std::int64_t duration, bool keyFrame,
                           std::span<const std::uint8_t> payload) {
  Muxer& m = *muxer_;
  const AVRational base = m.streams[index].stream->time_base;
  AVPacket* pkt = m.packet;
  av_packet_unref(pkt);
  pkt->data = const_cast<std::uint8_t*>(payload.data());
  pkt->size = static_cast<int>(payload.size());
  pkt->stream_index = static_cast<int>(index);
  pkt->pts = pkt->dts = av_rescale_q(pts, kMilliseconds, base);
  // A Theora frame's granule position in Ogg is its frame number plus one,
  // its time plus its duration: the header makes frames of a millisecond, so
  // each frame lasts one there and its position says its time exactly.
  pkt->duration = m.container == dvrExportContainer::ogg ? 1 : av_rescale_q(duration, kMilliseconds, base);
  pkt->flags = keyFrame ? AV_PKT_FLAG_KEY : 0;
  // The library copies a packet it does not own before keeping it.
  const int code = av_interleaved_write_frame(m.format, pkt);
  pkt->data = nullptr;
  pkt->size = 0;
  if (code < 0) return fail("cannot write to " + path_, code);
  return true;
}

bool dvrExportWriter::finish() {
  if (!muxer_ || muxer_->finished) return fail("the file is not open");
  Muxer& m = *muxer_;
  for (std::size_t i = 0; i < m.streams.size(); ++i) {
    Muxer::Stream& s = m.streams[i];
    if (!s.held) continue;
    // The last frame lasts as long as the one before it.
    s.held = false;
    if (!send(i, s.pts, s.lastDuration, s.keyFrame, s.payload)) {
      discard();
      return false;
    }
  }
  int code = av_write_trailer(m.format);
  if (code < 0) {
    fail("cannot finish " + path_, code);
    discard();
    return false;
  }
  code = avio_closep(&m.format->pb);
  if (code < 0) {
    fail("cannot close " + path_, code);
    std::remove(path_.c_str());
    muxer_.reset();
    return false;
  }
  m.finished = true;
  return true;
}
