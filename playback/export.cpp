#include "playback/export.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <tuple>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "core/command.h"
#include "core/local_time.h"
#include "core/paths.h"
#include "core/text.h"
#include "pipeline/codec.h"
#include "pipeline/codec_table.h"
#include "playback/frame_entry.h"
#include "playback/page_read_cache.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"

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

// The library's codec of recorded frames by their codec name: their row's
// in the codec table.
AVCodecID codecIdOf(std::string_view codec) {
  const dvrCodecRow* row = dvrCodecByFourcc(codec);
  if (!row) return AV_CODEC_ID_NONE;
  const std::string library(row->library);
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(library.c_str());
  return descriptor ? descriptor->id : AV_CODEC_ID_NONE;
}

// A container's bit in the codec table's container masks.
unsigned containerBit(dvrExportContainer container) {
  switch (container) {
    case dvrExportContainer::mp4: return dvrContainer::mp4;
    case dvrExportContainer::matroska: return dvrContainer::matroska;
    case dvrExportContainer::avi: return dvrContainer::avi;
    case dvrExportContainer::ogg: return dvrContainer::ogg;
    case dvrExportContainer::none: return 0;
  }
  return 0;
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
// (the sequence header with its extensions), for H.264 and H.265 the
// parameter sets before the first slice. Empty when the frame has none.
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
  } else if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) {
    // The parameter sets before the first coded slice (with its start code).
    const bool hevc = id == AV_CODEC_ID_HEVC;
    bool sets = false;
    for (std::size_t i = 0; i + 3 < keyFrame.size(); ++i) {
      if (keyFrame[i] != 0 || keyFrame[i + 1] != 0 || keyFrame[i + 2] != 1) continue;
      const std::uint8_t header = keyFrame[i + 3];
      const int type = hevc ? (header >> 1) & 0x3F : header & 0x1F;
      const bool slice = hevc ? type < 32 : type >= 1 && type <= 5;
      if (slice) {
        end = i > 0 && keyFrame[i - 1] == 0 ? i - 1 : i;
        break;
      }
      if (hevc ? type == 32 || type == 33 : type == 7) sets = true;
      i += 2;
    }
    found = sets && end != std::string_view::npos && end > 0;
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
  const dvrCodecRow* row = dvrCodecByFourcc(codec);
  return row && codecIdOf(codec) != AV_CODEC_ID_NONE && (row->containers & containerBit(container)) != 0;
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
    // The frame held back, in a buffer of its own that the library takes
    // over when it is written (one copy of every payload).
    AVPacket* held = nullptr;
    std::int64_t pts = 0;           // the held frame's decode time
    std::int64_t presented = 0;     // and presentation time
    std::int64_t lastPts = -1;      // decode time of the last frame given to write
    std::int64_t lastDuration = 0;  // of the last frame written
    std::int64_t chunks = 0;        // AVI: chunks the muxer has written, empty ones among them
  };

  ~Muxer() {
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
    for (Stream& s : streams) av_packet_free(&s.held);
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
    stream.held = av_packet_alloc();
    m->streams.push_back(stream);
    if (!stream.held) return fail("out of memory");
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
                            std::span<const std::uint8_t> payload, std::int64_t presentationMs) {
  if (!muxer_ || muxer_->finished) return fail("the file is not open");
  if (index >= muxer_->streams.size()) return fail("no such stream");
  Muxer& m = *muxer_;
  Muxer::Stream& s = m.streams[index];
  const std::int64_t pts = timeMs - m.origin;
  if (pts < 0) return fail("a frame before the export's origin");
  if (pts <= s.lastPts) return fail("frames out of time order");
  if (payload.empty()) return fail("an empty frame");
  if (presentationMs < 0) return fail("a frame presented before it is decoded");

  if (s.held->data) {
    s.lastDuration = pts - s.pts;
    if (!send(index, s.held, s.pts, s.presented, s.lastDuration)) return false;
    s.chunks = s.pts + 1;
  }
  // AVI keeps time as one chunk a millisecond: a stream starting after the
  // origin starts with an empty chunk at time 0, and a gap longer than the
  // muxer fills with empty chunks at once is bridged by empty frames.
  if (m.container == dvrExportContainer::avi) {
    if (s.lastPts < 0 && pts > 0) {
      av_packet_unref(m.packet);
      if (!send(index, m.packet, 0, 0, 0)) return false;
      s.chunks = 1;
    }
    while (pts - s.chunks > kAviLongestFill) {
      const std::int64_t at = s.chunks + kAviLongestFill;
      av_packet_unref(m.packet);
      if (!send(index, m.packet, at, at, 0)) return false;
      s.chunks = at + 1;
    }
  }
  const int code = av_new_packet(s.held, static_cast<int>(payload.size()));
  if (code < 0) return fail("cannot hold a frame", code);
  std::memcpy(s.held->data, payload.data(), payload.size());
  s.held->flags = keyFrame ? AV_PKT_FLAG_KEY : 0;
  s.pts = pts;
  s.presented = pts + presentationMs;
  s.lastPts = pts;
  return true;
}

bool dvrExportWriter::send(std::size_t index, AVPacket* packet, std::int64_t dts, std::int64_t pts,
                           std::int64_t duration) {
  Muxer& m = *muxer_;
  const AVRational base = m.streams[index].stream->time_base;
  packet->stream_index = static_cast<int>(index);
  packet->dts = av_rescale_q(dts, kMilliseconds, base);
  packet->pts = av_rescale_q(pts, kMilliseconds, base);
  // A Theora frame's granule position in Ogg is its frame number plus one,
  // its time plus its duration: the header makes frames of a millisecond, so
  // each frame lasts one there and its position says its time exactly.
  packet->duration = m.container == dvrExportContainer::ogg ? 1 : av_rescale_q(duration, kMilliseconds, base);
  // The library takes the packet's buffer over and leaves the packet blank.
  const int code = av_interleaved_write_frame(m.format, packet);
  av_packet_unref(packet);
  if (code < 0) return fail("cannot write to " + path_, code);
  return true;
}

bool dvrExportWriter::finish() {
  if (!muxer_ || muxer_->finished) return fail("the file is not open");
  Muxer& m = *muxer_;
  for (std::size_t i = 0; i < m.streams.size(); ++i) {
    Muxer::Stream& s = m.streams[i];
    if (!s.held->data) continue;
    // The last frame lasts as long as the one before it.
    if (!send(i, s.held, s.pts, s.presented, s.lastDuration)) {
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

// ---- cameras and times of the command line ----

namespace {

std::string trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return std::string(line);
}

// Parses a whole decimal number (optionally negative); false for anything else.
bool wholeNumber(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.size() - i > 15) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  out = text[0] == '-' ? -v : v;
  return true;
}

// A camera as the settings file adds it.
struct SettingsCamera {
  std::string name;   // the object's name, from its addcamera line
  std::string title;  // its "name" setting (the name unless a set line changed it)
  std::int32_t device = 0;
  std::int32_t input = 0;
};

// The cameras a settings file adds, with the device numbers they get.
std::vector<SettingsCamera> camerasOfSettings(std::string_view text) {
  struct Board {
    std::string name;
    std::int32_t id = 0;
  };
  std::vector<Board> boards;
  std::vector<SettingsCamera> cameras;
  int boardsMade = 0;  // the recorder numbers its boards as it makes them
  auto findBoard = [&](std::string_view name) -> Board* {
    for (Board& b : boards)
      if (b.name == name) return &b;
    for (Board& b : boards)
      if (b.name.find(name) != std::string::npos) return &b;
    return nullptr;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trimmed(text.substr(at, end - at));
    at = end + 1;
    dvrCommand c;
    c.parse(line);
    const std::string_view word = c.word.view();
    if (dvrEqualNoCase(word, "addcard") && c.count >= 2) {
      boards.push_back({std::string(c.param(2)), boardsMade++});
    } else if (dvrEqualNoCase(word, "addcamera") && c.count >= 3) {
      const Board* board = findBoard(c.param(1));
      if (!board) continue;
      const std::string name(c.param(3));
      cameras.push_back({name, name, board->id, dvrParseInt(c.param(2))});
    } else if (dvrEqualNoCase(word, "set") && c.count >= 5) {
      const std::string_view kind = c.param(1), object = c.param(2), key = c.param(3), type = c.param(4);
      if (dvrEqualNoCase(kind, "board") && dvrEqualNoCase(key, "ID") && dvrEqualNoCase(type, "int")) {
        if (Board* b = findBoard(object)) b->id = dvrParseInt(c.param(5));
      } else if (dvrEqualNoCase(kind, "camera") && dvrEqualNoCase(key, "name") && dvrEqualNoCase(type, "string")) {
        for (SettingsCamera& cam : cameras)
          if (cam.name == object) cam.title = std::string(c.param(5));
      }
    }
  }
  return cameras;
}

}  // namespace

bool dvrFindExportCamera(std::string_view settingsText, std::string_view wanted, dvrExportCamera& out,
                         std::string& error) {
  const std::vector<SettingsCamera> cameras = camerasOfSettings(settingsText);
  const std::size_t colon = wanted.find(':');
  std::int64_t device = 0, input = 0;
  if (colon != std::string_view::npos && wholeNumber(wanted.substr(0, colon), device) &&
      wholeNumber(wanted.substr(colon + 1), input) && device >= 0 && input >= 0 && device <= INT32_MAX &&
      input <= INT32_MAX) {
    out.device = static_cast<std::int32_t>(device);
    out.input = static_cast<std::int32_t>(input);
    out.name = dvrFormat("device %d, channel %d", out.device, out.input);
    for (const SettingsCamera& c : cameras)
      if (c.device == out.device && c.input == out.input) {
        out.name = c.title;
        break;
      }
    return true;
  }
  for (int byTitle = 0; byTitle < 2; ++byTitle) {
    for (const SettingsCamera& c : cameras) {
      if ((byTitle ? c.title : c.name) != wanted) continue;
      out.device = c.device;
      out.input = c.input;
      out.name = c.title;
      return true;
    }
  }
  std::string known;
  for (const SettingsCamera& c : cameras) known += (known.empty() ? "" : ", ") + c.name;
  error = "no camera named \"" + std::string(wanted) + "\" in the settings" +
          (known.empty() ? std::string(" (they name none)") : " (they name " + known + ")") +
          "; a camera can also be given as DEVICE:INPUT";
  return false;
}

bool dvrParseExportTime(std::string_view text, std::int64_t& seconds) {
  std::int64_t number = 0;
  if (wholeNumber(text, number)) {
    if (number < 0 || number > INT32_MAX) return false;
    seconds = number;
    return true;
  }
  int year, month, day, hour, minute, second;
  char separator = 0, extra = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day, &separator, &hour, &minute,
                  &second, &extra) != 7 ||
      (separator != ' ' && separator != 'T'))
    return false;
  const std::int64_t t = dvrLocalRecordingTime(year, month, day, hour, minute, second);
  if (t < 0) return false;
  seconds = t;
  return true;
}

// ---- the export of recordings ----

namespace {

std::int64_t msOf(const dvrFrameEntry& e) { return std::int64_t{e.time} * 1000 + e.milliseconds; }

// "2024-05-01 10:00:00" in local time, with ".123" when milliseconds are given.
std::string localTime(std::int64_t ms, bool withMilliseconds = false) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::string out = text;
  if (withMilliseconds) out += dvrFormat(".%03d", static_cast<int>(ms % 1000));
  return out;
}

std::string describe(const dvrExportCamera& c) {
  return dvrFormat("%s (device %d, input %d)", c.name.c_str(), c.device, c.input);
}

// How many key frames of a camera the first pass keeps, for the header of
// its stream: the first that can still be read gives it.
constexpr std::size_t kKeyFramesKept = 8;
// The page-file bytes held at a time: a batch of frames spans at most this.
constexpr std::uint32_t kBatchBytes = 32u << 20;

// What the first pass learns of a camera.
struct Scan {
  std::int64_t frames = 0;        // rows in the range
  std::string codec;              // of its first row
  std::int64_t codecChange = -1;  // the time (ms) of a row with another codec
  std::string otherCodec;
  std::vector<dvrFrameEntry> keyFrames;  // the first few
  std::int64_t lastKey = -1;             // ms of the last key frame seen
  std::int64_t longestKeyDistance = 0;
};

// Reads the entries of [from, to) for the cameras, in time order (cameras
// at one time in device, input order), through the recordings query the
// views use.
bool queryWindow(dvrDB_sqlite& db, std::int32_t from, std::int32_t to, const std::vector<dvrExportCamera>& cameras,
                 std::vector<dvrFrameEntry>& out) {
  std::vector<std::pair<int, int>> selected;
  for (const dvrExportCamera& c : cameras) selected.emplace_back(c.device, c.input);
  const auto query = dvrBuildRecordingsQuery(from, to, false, selected);
  std::vector<dvrDatumRow> rows;
  if (!db.queryRows(*query, rows)) return false;
  out.clear();
  out.reserve(rows.size());
  for (const dvrDatumRow& row : rows) out.push_back(dvrFrameEntryOf(row));
  std::stable_sort(out.begin(), out.end(), [](const dvrFrameEntry& a, const dvrFrameEntry& b) {
    return std::tie(a.time, a.milliseconds, a.device, a.input) < std::tie(b.time, b.milliseconds, b.device, b.input);
  });
  return true;
}

// The rows of those entries, by position: the codec column is not part of
// a frame entry.
std::string codecOf(const dvrDatumRow& row) { return std::string(row.codec, strnlen(row.codec, 4)); }

// Reads frames through a page read cache, holding batches of the page-file
// bytes of entries that follow each other in time (a batch spans one page
// file, or the tail of one and the head of the next).
class FrameReader {
 public:
  FrameReader(const dvrExportRequest& request)
      : cache_(request.pageFilePath ? dvrPageReadCache::PathOf(request.pageFilePath) : dvrPageReadCache::PathOf{},
               request.pageFileSize),
        pageFileSize_(request.pageFileSize) {
    cache_.setMaxCapacity(std::size_t{kBatchBytes} * 2 + (1u << 20));
  }

  // The frame of entries[i], held together with the entries after it that
  // fit one batch. False when the record cannot be read or no longer matches
  // the entry.
  bool read(const std::vector<dvrFrameEntry>& entries, std::size_t i, dvrStoredFrame& out) {
    const dvrFrameEntry& e = entries[i];
    const std::uint32_t bytes = static_cast<std::uint32_t>(dvrRECORD_PREFIX_SIZE) + static_cast<std::uint32_t>(e.bytes);
    if (e.bytes < 0) return false;
    if (!cache_.lookup(e.position.partition, e.position.pageFile, e.position.offset, bytes)) holdBatch(entries, i);
    return dvrReadStoredFrame(cache_, e, out);
  }

  // The frame of one entry, holding no more than its record.
  bool readOne(const dvrFrameEntry& e, dvrStoredFrame& out) {
    if (e.bytes < 0) return false;
    const std::uint32_t bytes = static_cast<std::uint32_t>(dvrRECORD_PREFIX_SIZE) + static_cast<std::uint32_t>(e.bytes);
    if (!cache_.lookup(e.position.partition, e.position.pageFile, e.position.offset, bytes))
      cache_.hold(e.position, e.position, bytes);
    return dvrReadStoredFrame(cache_, e, out);
  }

  std::uint64_t bytesRead() const { return cache_.bytesRead(); }

 private:
  void holdBatch(const std::vector<dvrFrameEntry>& entries, std::size_t i) {
    const dvrPagePosition& start = entries[i].position;
    dvrPagePosition first = start, last = start;
    std::uint32_t lastBytes = dvrRECORD_PREFIX_SIZE + static_cast<std::uint32_t>(entries[i].bytes);
    bool second = false;  // the batch reaches into a second page file
    for (std::size_t k = i + 1; k < entries.size(); ++k) {
      const dvrPagePosition& p = entries[k].position;
      const std::uint32_t bytes = dvrRECORD_PREFIX_SIZE + static_cast<std::uint32_t>(std::max(entries[k].bytes, 0));
      const bool inFirst = p.partition == first.partition && p.pageFile == first.pageFile;
      if (inFirst) {
        const dvrPagePosition lo = std::min(first, p);
        const std::uint64_t end = second ? pageFileSize_ : std::max<std::uint64_t>(std::uint64_t{last.offset} + lastBytes,
                                                                                    std::uint64_t{p.offset} + bytes);
        if (end - lo.offset > kBatchBytes) break;
        first.offset = lo.offset;
        if (!second && std::uint64_t{p.offset} + bytes > std::uint64_t{last.offset} + lastBytes) {
          last = p;
          lastBytes = bytes;
        }
      } else if (!second || (p.partition == last.partition && p.pageFile == last.pageFile)) {
        // The tail of the first page file and the head of the next.
        if (std::uint64_t{pageFileSize_} - first.offset + p.offset + bytes > kBatchBytes) break;
        if (!second || p.offset + bytes > last.offset + lastBytes) {
          last = p;
          lastBytes = bytes;
        }
        second = true;
      } else {
        break;  // a third page file
      }
    }
    if (!cache_.hold(first, last, lastBytes))
      cache_.hold(start, start, dvrRECORD_PREFIX_SIZE + static_cast<std::uint32_t>(entries[i].bytes));
  }

  dvrPageReadCache cache_;
  std::uint32_t pageFileSize_;
};

}  // namespace

dvrExportReport dvrExportRecordings(const dvrExportRequest& request) {
  dvrExportReport report;
  auto refuse = [&](const std::string& why) {
    report.ok = false;
    report.error = why;
    return report;
  };
  if (request.cameras.empty()) return refuse("no camera to export");
  if (request.to <= request.from)
    return refuse("the range is empty: " + localTime(std::int64_t{request.to} * 1000) + " is not after " +
                  localTime(std::int64_t{request.from} * 1000));
  const dvrExportContainer container = dvrExportContainerOf(request.output);
  if (container == dvrExportContainer::none)
    return refuse(request.output + ": the name must end in .mp4, .mkv, .avi, .ogg or .ogv");
  const std::int32_t window = std::max<std::int32_t>(request.window, 1);
  for (std::size_t a = 0; a < request.cameras.size(); ++a)
    for (std::size_t b = a + 1; b < request.cameras.size(); ++b)
      if (request.cameras[a].device == request.cameras[b].device && request.cameras[a].input == request.cameras[b].input)
        return refuse(describe(request.cameras[b]) + " is named twice");

  std::int64_t indexSize = 0;
  if (!dvrFileSize(request.indexPath, &indexSize)) return refuse("no recording index at " + request.indexPath);
  dvrDB_sqlite db(request.indexPath, dvrDB_sqlite::ReadOnly{});
  if (!db.isOpen()) return refuse("cannot read the recording index " + request.indexPath);

  auto slot = [&](const dvrFrameEntry& e) -> std::size_t {
    for (std::size_t c = 0; c < request.cameras.size(); ++c)
      if (request.cameras[c].device == e.device && request.cameras[c].input == e.input) return c;
    return request.cameras.size();
  };

  // A camera whose first frame in the range is not a key frame starts at its
  // last key frame before the range (looked for up to keyLookBack seconds
  // back), so that the asked time is there from its first frame: the frames
  // between belong to that key frame's group. A camera without one starts in
  // the range, and one with no frame in the range is refused below.
  std::vector<std::int64_t> startMs(request.cameras.size(), std::int64_t{request.from} * 1000);
  std::int32_t begin = request.from;
  {
    std::vector<std::pair<int, int>> selected;
    for (const dvrExportCamera& c : request.cameras) selected.emplace_back(c.device, c.input);
    // Whether each camera's first frame in the range is a key frame (-1: no frame yet).
    std::vector<int> firstIsKey(request.cameras.size(), -1);
    for (std::int32_t from = request.from; from < request.to; from = from + std::min(window, request.to - from)) {
      if (std::find(firstIsKey.begin(), firstIsKey.end(), -1) == firstIsKey.end()) break;
      const auto query = dvrBuildRecordingsQuery(from, from + std::min(window, request.to - from), false, selected);
      std::vector<dvrDatumRow> rows;
      if (!db.queryRows(*query, rows)) return refuse("cannot read the recording index " + request.indexPath);
      std::vector<std::int64_t> first(request.cameras.size(), INT64_MAX);
      for (const dvrDatumRow& row : rows) {
        const dvrFrameEntry e = dvrFrameEntryOf(row);
        const std::size_t c = slot(e);
        if (c == request.cameras.size() || firstIsKey[c] != -1 || msOf(e) >= first[c]) continue;
        first[c] = msOf(e);
        firstIsKey[c] = e.keyFrame ? 1 : 0;
      }
    }
    std::vector<bool> settled(request.cameras.size());
    for (std::size_t c = 0; c < settled.size(); ++c) settled[c] = firstIsKey[c] != 0;
    const std::int32_t lookBack = std::max<std::int32_t>(request.keyLookBack, 0);
    for (std::int32_t back = 0; back < lookBack; back += window) {
      if (std::find(settled.begin(), settled.end(), false) == settled.end()) break;
      const std::int32_t to = request.from - back;
      const std::int32_t from = to - std::min(window, lookBack - back);
      const auto query = dvrBuildRecordingsQuery(from, to, false, selected);
      std::vector<dvrDatumRow> rows;
      if (!db.queryRows(*query, rows)) return refuse("cannot read the recording index " + request.indexPath);
      std::vector<std::int64_t> latest(request.cameras.size(), -1);
      for (const dvrDatumRow& row : rows) {
        const dvrFrameEntry e = dvrFrameEntryOf(row);
        const std::size_t c = slot(e);
        if (c == request.cameras.size() || settled[c] || !e.keyFrame) continue;
        latest[c] = std::max(latest[c], msOf(e));
      }
      for (std::size_t c = 0; c < latest.size(); ++c)
        if (latest[c] >= 0) {
          settled[c] = true;
          startMs[c] = latest[c];
          begin = std::min(begin, static_cast<std::int32_t>(latest[c] / 1000));
        }
    }
  }
  const auto beforeStart = [&](std::size_t c, const dvrFrameEntry& e) { return msOf(e) < startMs[c]; };

  // First pass: the rows alone, for each camera's codec, key frames and count.
  std::vector<Scan> scans(request.cameras.size());
  std::int64_t total = 0;
  std::vector<dvrFrameEntry> entries;
  for (std::int32_t from = begin; from < request.to; from = from + std::min(window, request.to - from)) {
    const std::int32_t to = from + std::min(window, request.to - from);
    std::vector<std::pair<int, int>> selected;
    for (const dvrExportCamera& c : request.cameras) selected.emplace_back(c.device, c.input);
    const auto query = dvrBuildRecordingsQuery(from, to, false, selected);
    std::vector<dvrDatumRow> rows;
    if (!db.queryRows(*query, rows)) return refuse("cannot read the recording index " + request.indexPath);
    std::stable_sort(rows.begin(), rows.end(), [](const dvrDatumRow& a, const dvrDatumRow& b) {
      return std::tie(a.time, a.milliseconds) < std::tie(b.time, b.milliseconds);
    });
    for (const dvrDatumRow& row : rows) {
      const dvrFrameEntry e = dvrFrameEntryOf(row);
      const std::size_t c = slot(e);
      if (c == request.cameras.size() || beforeStart(c, e)) continue;
      Scan& s = scans[c];
      const std::string codec = codecOf(row);
      if (s.frames++ == 0) s.codec = codec;
      if (codec != s.codec && s.codecChange < 0) {
        s.codecChange = msOf(e);
        s.otherCodec = codec;
      }
      ++total;
      if (e.keyFrame) {
        if (s.keyFrames.size() < kKeyFramesKept) s.keyFrames.push_back(e);
        s.lastKey = msOf(e);
      } else if (s.lastKey >= 0) {
        s.longestKeyDistance = std::max(s.longestKeyDistance, msOf(e) - s.lastKey);
      }
    }
  }
  const std::string range = localTime(std::int64_t{request.from} * 1000) + " and " + localTime(std::int64_t{request.to} * 1000);
  for (std::size_t c = 0; c < scans.size(); ++c) {
    const Scan& s = scans[c];
    const dvrExportCamera& cam = request.cameras[c];
    if (s.frames == 0) return refuse("no frames of " + describe(cam) + " between " + range);
    if (s.keyFrames.empty())
      return refuse("no key frame of " + describe(cam) + " between " + range + ": none of its " +
                    std::to_string(s.frames) + " frames can be decoded");
    if (s.codecChange >= 0)
      return refuse("the codec of " + describe(cam) + " changes from " + s.codec + " to " + s.otherCodec + " at " +
                    localTime(s.codecChange, true) + "; export the times before and after it separately");
    if (!dvrExportHolds(container, s.codec)) {
      const std::string holders = dvrExportContainersFor(s.codec);
      return refuse(std::string(dvrExportContainerName(container)) + " cannot hold the " + s.codec + " frames of " +
                    describe(cam) + (holders.empty() ? std::string(": no container can") : "; use " + holders));
    }
  }

  // Each stream's picture size and global header, from its first key frame
  // that can still be read.
  FrameReader reader(request);
  std::vector<dvrExportStream> streams;
  std::int64_t origin = INT64_MAX;
  for (std::size_t c = 0; c < scans.size(); ++c) {
    dvrExportStream stream;
    stream.title = request.cameras[c].name;
    stream.codec = scans[c].codec;
    stream.longestKeyFrameDistance = scans[c].longestKeyDistance;
    for (std::size_t k = 0; k < scans[c].keyFrames.size() && stream.firstKeyFrame.empty(); ++k) {
      dvrStoredFrame frame;
      if (!reader.readOne(scans[c].keyFrames[k], frame)) continue;
      stream.width = frame.header.width;
      stream.height = frame.header.height;
      stream.firstKeyFrame.assign(frame.payload.begin(), frame.payload.end());
      origin = std::min(origin, msOf(scans[c].keyFrames[k]));
    }
    if (stream.firstKeyFrame.empty())
      return refuse("the key frames of " + describe(request.cameras[c]) + " from " +
                    localTime(msOf(scans[c].keyFrames.front()), true) + " on cannot be read from the page files");
    streams.push_back(std::move(stream));
  }

  dvrExportWriter writer;
  if (!writer.open(request.output, streams, origin)) return refuse(writer.error());
  report.originMs = origin;
  report.frames.assign(request.cameras.size(), 0);

  // Second pass: every frame, read and checked against its row, in time order.
  struct State {
    bool waitingForKey = true;  // until the camera's next key frame
    std::int64_t last = -1;     // ms of its last frame written
  };
  std::vector<State> states(request.cameras.size());
  std::int64_t done = 0;
  for (std::int32_t from = begin; from < request.to; from = from + std::min(window, request.to - from)) {
    const std::int32_t to = from + std::min(window, request.to - from);
    if (!queryWindow(db, from, to, request.cameras, entries))
      return refuse("cannot read the recording index " + request.indexPath);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const dvrFrameEntry& e = entries[i];
      const std::size_t c = slot(e);
      if (c == request.cameras.size() || beforeStart(c, e)) continue;
      ++done;
      State& st = states[c];
      std::int64_t ms = msOf(e);
      // Before the stream's first key frame, or after a frame that could not
      // be read: nothing decodes until the next key frame.
      if (ms < origin) st.waitingForKey = true;
      if (st.waitingForKey && (!e.keyFrame || ms < origin)) {
        ++report.undecodable;
        continue;
      }
      // A time that does not pass the last one (frames stamped together as
      // they arrived, a clock set back): the frame still belongs where it
      // was stored, a millisecond after the one before.
      if (ms <= st.last) {
        ms = st.last + 1;
        ++report.retimed;
      }
      dvrStoredFrame frame;
      if (!reader.read(entries, i, frame) || frame.header.fourccView() != streams[c].codec) {
        ++report.overwritten;
        st.waitingForKey = true;
        continue;
      }
      if (frame.header.width != streams[c].width || frame.header.height != streams[c].height)
        return refuse(dvrFormat("the picture size of %s changes from %d x %d to %d x %d at %s; export the times "
                                "before and after it separately",
                                describe(request.cameras[c]).c_str(), streams[c].width, streams[c].height,
                                frame.header.width, frame.header.height, localTime(ms, true).c_str()));
      if (!writer.write(c, ms, e.keyFrame, frame.payload, (frame.presentationOffsetUs + 500) / 1000))
        return refuse(writer.error());
      st.waitingForKey = false;
      st.last = ms;
      ++report.frames[c];
      ++report.written;
    }
    if (request.progress) request.progress(done, total);
  }
  report.bytesRead = static_cast<std::int64_t>(reader.bytesRead());
  if (!writer.finish()) return refuse(writer.error());
  report.ok = true;
  return report;
}
