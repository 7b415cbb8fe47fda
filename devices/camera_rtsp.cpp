#include "devices/camera_rtsp.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>

#include "core/language.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/thread_name.h"
#include "devices/rtsp_guard.h"
#include "devices/snapshot_url.h"
#include "pipeline/image.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstRetry = 1s;
constexpr auto kLastRetry = 30s;
// Socket operations of a stream give up after this long (the library counts microseconds).
constexpr const char* kSocketTimeoutUs = "5000000";
constexpr int kGuardTimeoutMs = 5000;

dvrCameraShape rtspShape() {
  return dvrCameraShape().resolution(640, 360, "Appropriate").hideResolution().format(dvrFORMAT_UYVY, "UYVY");
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && dvrEqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The NAL unit types of an Annex B unit, each passed to visit until it answers true.
template <class Visit>
bool anyNal(std::span<const std::uint8_t> unit, Visit visit) {
  for (std::size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      if (visit(unit[i + 3])) return true;
      i += 2;
    }
  }
  return false;
}

// Ends a blocking library call once the camera's thread is to end.
int interrupted(void* opaque) { return static_cast<dvrCameraWorker*>(opaque)->running() ? 0 : 1; }

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

std::optional<std::string> dvrRtspUrl(const std::string& url, const std::string& user, const std::string& password,
                                      std::string* shown) {
  if (!startsWithNoCase(url, "rtsp://")) return std::nullopt;
  std::string rest = url.substr(7);
  const std::size_t pathAt = rest.find('/');
  std::string authority = rest.substr(0, pathAt);
  const std::string path = pathAt == std::string::npos ? "" : rest.substr(pathAt);
  // User information typed into the URL itself gives way to the settings'.
  const std::size_t at = authority.rfind('@');
  std::string inUrl;
  if (at != std::string::npos) {
    inUrl = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  if (!dvrValidCameraHost(authority)) return std::nullopt;
  for (unsigned char c : path)
    if (c <= ' ' || c == 0x7F) return std::nullopt;
  std::string out = "rtsp://";
  if (!user.empty())
    out += dvrPercentEncode(user) + ":" + dvrPercentEncode(password) + "@";
  else if (!inUrl.empty())
    out += inUrl + "@";
  out += authority + path;
  if (shown) *shown = dvrMaskUrlPassword(out);
  return out;
}

bool dvrHasParameterSets(std::string_view fourcc, std::span<const std::uint8_t> unit) {
  if (fourcc == "HEVC") return anyNal(unit, [](std::uint8_t b) { return ((b >> 1) & 0x3F) == 32; });
  return anyNal(unit, [](std::uint8_t b) { return (b & 0x1F) == 7; });
}

dvrCamera_rtsp::dvrCamera_rtsp(dvrBoard* board) : dvrCamera_mpeg4(board, rtspShape()) {
  using enum dvrType;
  using namespace dvrFlag;
  dvrSettingSet& s = settings();
  s.declare("", dvrTr("RTSP camera"), GROUP, 0);
  s.declare("url", dvrTr("Stream address"), dvrTr("The camera's RTSP address: rtsp://host[:port]/path"), TEXT,
            STRING | CONNECTION);
  s.declare("username", dvrTr("Username"), TEXT, STRING | CONNECTION);
  s.declare("password", dvrTr("Password"), TEXT, STRING | PASSWORD | CONNECTION);
  s.declare("transport", dvrTr("Transport"), CHOICE, INT | SHOWTEXT | CONNECTION);
  s.addChoice("TCP", 0);
  s.addChoice("UDP", 1);
  s.declare("suburl", dvrTr("Sub-stream address"),
            dvrTr("Optional: the address of a lower resolution stream of the same camera, used for motion "
                  "detection and the live picture."),
            TEXT, STRING | CONNECTION);
  s.declare("motionframes", dvrTr("Motion detection frames"),
            dvrTr("Without a sub-stream: 0 detects motion on key frames only, k on every k-th frame (every "
                  "frame is then decoded)."),
            SPIN, INT | CONNECTION, 0, 100);
  s.declare("wd_override", "", HIDDEN, INT);
  s.setInt("wd_override", -1);
  setConnectionState(kNoConnection);
}

dvrCamera_rtsp::~dvrCamera_rtsp() { stop(); }

bool dvrCamera_rtsp::start() {
  dvrCamera_mpeg4::start();
  restartStream();
  mainWidth_ = mainHeight_ = 0;
  const dvrSettingSet& s = settings();
  const std::string url = s.getText("url"), sub = s.getText("suburl");
  const std::string user = s.getText("username"), password = s.getText("password");
  Plan plan;
  plan.udp = s.getInt("transport") == 1;
  plan.every = std::max(0, s.getInt("motionframes"));
  plan.hasSub = !sub.empty();
  const std::optional<std::string> mainUrl = dvrRtspUrl(url, user, password, &plan.shown);
  std::string subShown;
  const std::optional<std::string> subUrl = plan.hasSub ? dvrRtspUrl(sub, user, password, &subShown) : std::nullopt;
  const auto refuse = [this](const std::string& text) {
    dvrLogWarning(dvrTr("Camera %s: `%s' is not an rtsp:// address; the camera is not connected.").c_str(), name(),
                  dvrMaskUrlPassword(text).c_str());
  };
  if (!mainUrl || (plan.hasSub && !subUrl)) {
    setConnectionState(kNoConnection);
    if (!url.empty()) refuse(mainUrl ? sub : url);
    return true;
  }
  plan.url = *mainUrl;
  setConnectionState(kConnecting);
  main_ = std::make_unique<dvrCameraWorker>();
  dvrCameraWorker& main = *main_;
  main.thread = std::thread([this, &main, plan] { readLoop(main, plan); });
  if (plan.hasSub) {
    Plan subPlan = plan;
    subPlan.main = false;
    subPlan.url = *subUrl;
    subPlan.shown = subShown;
    sub_ = std::make_unique<dvrCameraWorker>();
    dvrCameraWorker& worker = *sub_;
    worker.thread = std::thread([this, &worker, subPlan] { readLoop(worker, subPlan); });
  }
  return true;
}

bool dvrCamera_rtsp::stop() {
  if (main_) main_->end();
  main_.reset();
  if (sub_) sub_->end();
  sub_.reset();
  return dvrCamera_mpeg4::stop();
}

void dvrCamera_rtsp::readLoop(dvrCameraWorker& self, const Plan& plan) {
  dvrNameThisThread(plan.main ? "rtsp main" : "rtsp sub");
  auto retry = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
  std::string reported;
  while (self.running()) {
    if (plan.main) setConnectionState(kConnecting);
    std::string problem;
    const bool flowed = readStream(self, plan, problem);
    if (!self.running()) break;
    if (flowed) {
      retry = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
      reported.clear();
    }
    if (plan.main) setConnectionState(kNoConnection);
    // One line per outage, not one per attempt.
    if (problem != reported) {
      dvrLogWarning(dvrTr("Camera %s: no stream from %s (%s); trying again.").c_str(), name(), plan.shown.c_str(),
                    problem.c_str());
      reported = problem;
    }
    if (!self.wait(retry)) break;
    retry = std::min(retry * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLastRetry));
  }
}

// Reads one connection's frames until it fails, ends or the thread is to
// end; true when frames flowed.
bool dvrCamera_rtsp::readStream(dvrCameraWorker& self, const Plan& plan, std::string& problem) {
  const bool main = plan.main;
  AVFormatContext* format = avformat_alloc_context();
  if (!format) {
    problem = "no memory";
    return false;
  }
  format->interrupt_callback.callback = &interrupted;
  format->interrupt_callback.opaque = &self;
  // The control connection goes through a guard that bounds what a reply
  // may make the library allocate.
  dvrRtspGuard guard;
  std::string url = plan.url;
  std::string host;
  int port = 0;
  if (dvrRtspUrlParts(plan.url, host, port))
    if (const int local = guard.start(host, port, kGuardTimeoutMs, nullptr); local > 0)
      url = dvrRtspUrlThrough(plan.url, local);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "rtsp_transport", plan.udp ? "udp" : "tcp", 0);
  av_dict_set(&options, "timeout", kSocketTimeoutUs, 0);
  int result = avformat_open_input(&format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (result < 0) {
    problem = guard.refusedReply()
                  ? dvrFormat(dvrTr("a reply of the camera announced more than %lld bytes; refused").c_str(),
                              static_cast<long long>(dvrRtspGuard::kMaxBody))
                  : errorText(result);
    return false;  // the library freed the context
  }
  struct Closer {
    AVFormatContext*& f;
    ~Closer() { avformat_close_input(&f); }
  } closer{format};

  int video = -1;
  std::string_view fourcc;
  bool audio = false;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO) audio = true;
    if (p->codec_type != AVMEDIA_TYPE_VIDEO || video >= 0) continue;
    if (p->codec_id == AV_CODEC_ID_H264) fourcc = "H264";
    else if (p->codec_id == AV_CODEC_ID_HEVC) fourcc = "HEVC";
    else continue;
    video = static_cast<int>(i);
  }
  if (video < 0) {
    problem = dvrTr("no H.264 or H.265 video in the stream");
    return false;
  }
  // Only the video is recorded: said once per camera, not an error.
  if (main && audio && !audioLogged_.exchange(true))
    dvrLogMessage(dvrTr("Camera %s: the stream has an audio track beside the video; audio not recorded.").c_str(),
                  name());
  const AVCodecParameters* parameters = format->streams[video]->codecpar;
  const AVRational timeBase = format->streams[video]->time_base;
  // Parameter sets from the session description, in Annex B form.
  std::vector<std::uint8_t> sets;
  if (parameters->extradata && parameters->extradata_size > 4 && parameters->extradata[0] == 0)
    sets.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);

  // A packet is handed on once the next one has been read: the last one a
  // connection gives before it breaks may be an access unit cut short (what
  // the depacketiser held when the stream ended), and is left out.
  AVPacket* packet = av_packet_alloc();
  AVPacket* held = av_packet_alloc();
  struct PacketFree {
    AVPacket*& a;
    AVPacket*& b;
    ~PacketFree() {
      av_packet_free(&a);
      av_packet_free(&b);
    }
  } packetFree{packet, held};
  // Whatever ends the connection, the frames the stream clock still holds
  // are timed and handed on.
  struct StreamEnd {
    dvrCamera_rtsp& camera;
    bool main;
    ~StreamEnd() {
      if (main) camera.endOfStream();
    }
  } streamEnd{*this, main};
  std::vector<std::uint8_t> unit;
  bool flowed = false;
  const int every = plan.every;
  const bool hasSub = plan.hasSub;
  int sinceMotion = 0;
  bool chain = false;  // every frame since the last key frame went through the decoder
  bool holding = false;
  std::int64_t heldArrival = 0, heldSteady = 0;
  const auto deliver = [&](const AVPacket* p, std::int64_t arrival, std::int64_t steady) {
    const bool key = (p->flags & AV_PKT_FLAG_KEY) != 0;
    std::span<const std::uint8_t> data(p->data, static_cast<std::size_t>(p->size));
    if (key && !sets.empty() && !dvrHasParameterSets(fourcc, data)) {
      // A key frame without its parameter sets would start no decode later.
      unit.assign(sets.begin(), sets.end());
      unit.insert(unit.end(), data.begin(), data.end());
      data = unit;
    }
    dvrStreamFrame frame;
    frame.keyFrame = key;
    frame.fourcc = fourcc;
    frame.payloadSize = static_cast<std::int32_t>(std::min<std::size_t>(data.size(), INT32_MAX));
    frame.payload = data.data();
    // The stream's own time: when the camera took the picture, not when the
    // network delivered it; and when it was read, before any decoding.
    if (p->pts != AV_NOPTS_VALUE && timeBase.den > 0)
      frame.presentationUs = av_rescale_q(p->pts, timeBase, AVRational{1, 1000000});
    frame.arrivalUs = arrival;
    frame.steadyUs = steady;
    frame.width = main ? mainWidth_.load() : parameters->width;
    frame.height = main ? mainHeight_.load() : parameters->height;
    if (frame.width <= 0 || frame.height <= 0) {
      frame.width = parameters->width > 0 ? parameters->width : 16;
      frame.height = parameters->height > 0 ? parameters->height : 16;
    }
    if (!main) {
      // The sub-stream is decoded whole, for the picture and motion.
      if (showFrame(frame) == Shown::picture) setConnectionState(kPictures);
      return;
    }
    // What is decoded: the key frames, or every frame (motion on every
    // k-th); with a sub-stream, only until the picture's size is known.
    // While a window shows the camera (without a sub-stream), every frame
    // from the next key frame on: a frame is decoded only when every frame
    // since the key frame was.
    const bool watched = !hasSub && frames().watched();
    bool decode = false;
    if (!hasSub) decode = every > 0 || key || (watched && chain);
    else decode = key && mainWidth_.load() == 0;
    if (every > 0 && !hasSub) frame.decodeOnly = !watched && ++sinceMotion % every != 0;
    // A key frame that no decoded frame follows gives its picture at once.
    frame.alone = key && (hasSub || (every == 0 && !watched));
    if (decode) {
      // A frame the decoder takes keeps the chain, also when its picture
      // comes out only with a later frame (B-frames).
      const bool taken = showFrame(frame) != Shown::failed;
      chain = key ? taken : chain && taken;
      if (taken) {
        mainWidth_ = frame.width;
        mainHeight_ = frame.height;
      }
    } else {
      chain = false;
    }
    if (mainWidth_.load() > 0 && queueFrame(frame)) setConnectionState(kPictures);
  };
  while (self.running()) {
    result = av_read_frame(format, packet);
    if (result < 0) {
      problem = guard.refusedReply()
                    ? dvrFormat(dvrTr("a reply of the camera announced more than %lld bytes; refused").c_str(),
                                static_cast<long long>(dvrRtspGuard::kMaxBody))
                : result == AVERROR_EOF ? dvrTr("the stream ended")
                                        : errorText(result);
      break;
    }
    if (packet->stream_index != video || packet->size <= 0) {
      av_packet_unref(packet);
      continue;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto steady = std::chrono::steady_clock::now().time_since_epoch();
    if (!flowed) {
      flowed = true;
      dvrLogMessage(dvrTr("Camera %s: receiving %s.").c_str(), name(), fourcc == "HEVC" ? "H.265" : "H.264");
    }
    if (holding) {
      deliver(held, heldArrival, heldSteady);
      av_packet_unref(held);
    }
    av_packet_move_ref(held, packet);
    heldArrival = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    heldSteady = std::chrono::duration_cast<std::chrono::microseconds>(steady).count();
    holding = true;
  }
  if (!self.running()) problem.clear();
  return flowed;
}
