// Stream cameras: the start-code scanner, the frame queue between the
// source's thread and the capture thread, and the dome camera's commands.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/command.h"
#include "core/text.h"
#include "devices/camera_sony.h"
#include "devices/device_kinds.h"
#include "devices/mpeg4_scanner.h"
#include "pipeline/capture_engine.h"
#include "pipeline/codec.h"
#include "pipeline/frame_sink.h"
#include "pipeline/image.h"
#include "tests/support/fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct EncodedFrame {
  Bytes bytes;
  bool key = false;
};

// count frames of a square moving over a grey picture, as the recorder's own
// MPEG-4 encoder makes them: a key frame (with its stream headers) every
// keyInterval frames.
std::vector<EncodedFrame> encodeStream(int width, int height, int count, int keyInterval) {
  dvrImage image(width, height, dvrFORMAT_UYVY, 1);
  dvrCodec_ffmpeg encoder(&image, dvrCODEC_COMPRESS, dvrCodec_ffmpeg::MPEG4);
  encoder.setKeyInterval(keyInterval);
  EXPECT_TRUE(encoder.open());
  std::vector<EncodedFrame> out;
  for (int n = 0; n < count; ++n) {
    std::uint8_t* p = image.buffer(dvrBUF_CURRENT);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const bool square = x / 16 == n % (width / 16) && y / 16 == (n / 3) % (height / 16);
        std::uint8_t* px = p + (static_cast<std::size_t>(y) * width + x) * 2;
        px[0] = 128;
        px[1] = square ? 235 : static_cast<std::uint8_t>(60 + (x + y) % 40);
      }
    EXPECT_TRUE(encoder.compress());
    const std::uint8_t* c = image.buffer(dvrBUF_COMPRESSED);
    out.push_back({Bytes(c, c + image.compressedSize()), image.keyFrame() != 0});
  }
  return out;
}

Bytes concat(const std::vector<EncodedFrame>& frames) {
  Bytes all;
  for (const EncodedFrame& f : frames) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
  return all;
}

std::vector<EncodedFrame> scan(const Bytes& stream, std::size_t chunk, dvrMpeg4Scanner& scanner) {
  std::vector<EncodedFrame> out;
  const auto sink = [&](const dvrMpeg4Scanner::Frame& f) { out.push_back({Bytes(f.data, f.data + f.size), f.key}); };
  for (std::size_t at = 0; at < stream.size(); at += chunk)
    scanner.feed(stream.data() + at, std::min(chunk, stream.size() - at), sink);
  return out;
}

// Bytes that hold no start code.
Bytes noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(2 + random() % 250);
  return out;
}

TEST(Mpeg4Scanner, GivesBackTheEncodersFramesWhateverTheChunks) {
  const std::vector<EncodedFrame> frames = encodeStream(176, 144, 12, 5);
  ASSERT_TRUE(frames[0].key && frames[5].key && !frames[1].key);
  // Noise before the first start code is skipped; the last frame ends at
  // the next start code, which the trailer brings.
  Bytes stream = noise(300, 1);
  const Bytes body = concat(frames);
  stream.insert(stream.end(), body.begin(), body.end());
  const Bytes trailer = {0, 0, 1, 0xB0, 1};
  stream.insert(stream.end(), trailer.begin(), trailer.end());
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{2048}, stream.size()}) {
    SCOPED_TRACE(chunk);
    dvrMpeg4Scanner scanner;
    const std::vector<EncodedFrame> got = scan(stream, chunk, scanner);
    ASSERT_EQ(got.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(got[i].bytes, frames[i].bytes) << "frame " << i;
      EXPECT_EQ(got[i].key, frames[i].key) << "frame " << i;
    }
    EXPECT_EQ(scanner.skippedBytes(), 300u);
  }
}

TEST(Mpeg4Scanner, DropsAnOversizedFrameAndResynchronises) {
  const std::vector<EncodedFrame> frames = encodeStream(176, 144, 4, 2);
  Bytes stream = concat({frames[0], frames[1]});
  // A VOP longer than any recordable frame.
  Bytes huge = {0, 0, 1, 0xB6, 0x40};
  const Bytes filler = noise(dvrMpeg4Scanner::kMaxFrameBytes + 1000, 2);
  huge.insert(huge.end(), filler.begin(), filler.end());
  stream.insert(stream.end(), huge.begin(), huge.end());
  const Bytes rest = concat({frames[2], frames[3]});
  stream.insert(stream.end(), rest.begin(), rest.end());
  dvrMpeg4Scanner scanner;
  const std::vector<EncodedFrame> got = scan(stream, 4096, scanner);
  // frames[3] waits for the start code after it.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].bytes, frames[0].bytes);
  EXPECT_EQ(got[1].bytes, frames[1].bytes);
  EXPECT_EQ(got[2].bytes, frames[2].bytes);
  EXPECT_TRUE(got[2].key);
  EXPECT_EQ(scanner.oversizedFrames(), 1u);
}

TEST(SonyCommands, QueueCoalescesByKeyAndDropsRepeats) {
  dvrSonyCommandQueue q;
  q.queue("init", "init");
  q.queue("B=1", "brightness");
  q.queue("B=1", "brightness");  // the same as the newest: dropped
  q.queue("flip");
  q.queue("B=5", "brightness");  // replaces B=1 in its place
  q.queue("flip");               // the same as the newest: dropped
  q.queue("zoom");
  q.queue("flip");               // not the newest any more: queued again
  EXPECT_EQ(q.pending(), (std::vector<std::string>{"init", "B=5", "flip", "zoom", "flip"}));
  EXPECT_EQ(q.take().value_or(""), "init");
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.take().has_value());
}

TEST(SonyCommands, BaseUrlFrameRateAndVisca) {
  struct Url {
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* url;  // null: refused
    const char* shown;
  };
  const Url urls[] = {
      {"cam.local", 80, "", "", "http://cam.local", "http://cam.local"},
      {"10.0.0.5", 0, "admin", "", "http://admin:@10.0.0.5", "http://admin:@10.0.0.5"},
      {"10.0.0.5", 8080, "admin", "p@ss/w:d", "http://admin:p%40ss%2Fw%3Ad@10.0.0.5:8080",
       "http://admin:****@10.0.0.5:8080"},
      {"evil/host?x", 80, "", "", nullptr, nullptr},
      {"user@host", 80, "", "", nullptr, nullptr},
      {"cam", 70000, "", "", nullptr, nullptr},
      {"", 80, "", "", nullptr, nullptr},
  };
  for (const Url& u : urls) {
    SCOPED_TRACE(u.host);
    std::string shown;
    const std::optional<std::string> url = dvrSonyBaseUrl(u.host, u.port, u.user, u.password, &shown);
    ASSERT_EQ(url.has_value(), u.url != nullptr);
    if (!url) continue;
    EXPECT_EQ(*url, u.url);
    EXPECT_EQ(shown, u.shown);
  }

  const std::pair<int, int> rates[] = {{7, 6}, {13, 15}, {0, 1}, {40, 30}, {9, 8}, {12, 10}, {22, 20}, {28, 30}};
  for (const auto& [asked, sent] : rates) EXPECT_EQ(dvrSonyFrameRate(asked), sent) << asked;

  struct Move {
    int pan, tilt, zoom;
    const char* visca;
  };
  const Move moves[] = {
      {5, -20, 0, "8101060105140102FF"},
      {0, 0, 2, "8101040726FF"},
      {0, 0, -5, "8101040737FF"},
      {0, 0, 0, "8101060100000303FF8101040700FF"},
      {-30, 3, 1, "8101060118030201FF8101040723FF"},
  };
  for (const Move& m : moves) EXPECT_EQ(dvrSonyPtzVisca(m.pan, m.tilt, m.zoom), m.visca);
}

TEST(SonyCommands, DomeLines) {
  struct Line {
    const char* words;  // after the camera name
    int width, height;
    const char* right;  // null: nothing to ask
    const char* path;
  };
  const Line lines[] = {
      {"ptz 5 -20 0", 0, 0, "c_ptz", "command/ptzf.cgi?visca=8101060105140102FF"},
      {"preset goto 3", 0, 0, "c_preset", "command/ptzf.cgi?visca=8101043F0203FF"},
      {"preset store 11", 0, 0, "c_ptz", "command/ptzf.cgi?visca=8101043F010BFF"},
      {"preset goto 20", 0, 0, "c_preset", ""},
      {"focus -1", 0, 0, "c_ptz", "command/ptzf.cgi?visca=8101040803FF"},
      {"focus 2", 0, 0, "c_ptz", "command/ptzf.cgi?visca=8101040802FF"},
      {"focus 0", 0, 0, "c_ptz", ""},
      {"abspos 100 -20", 0, 0, "c_ptz", "command/ptzf.cgi?directPT=100,-20"},
      {"abspos 1&reboot=1 2", 0, 0, "c_ptz", ""},  // nothing but numbers goes into the query
      {"abspos 5", 0, 0, "c_ptz", ""},
      // The middle of a 640 x 480 picture, a fifth of it wide and high.
      {"absrect 200 200 100 100", 640, 480, "c_ptz", "command/ptzf.cgi?AreaZoom=0,0,128,96"},
      {"absrect 0 0 100 100", 640, 480, "c_ptz", "command/ptzf.cgi?AreaZoom=-256,-192,128,96"},
      {"absrect 1 2 3 4", 0, 0, "c_ptz", "command/ptzf.cgi?AreaZoom=1,2,3,4"},
      {"text set 1 A", 0, 0, nullptr, ""},
      {"menu", 0, 0, nullptr, ""},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.words);
    dvrCommand command;
    command.parse(std::string("dome Cam ") + l.words);
    const std::optional<dvrSonyDomeAction> action = dvrSonyDomeCommand(command, l.width, l.height);
    ASSERT_TRUE(action.has_value());
    EXPECT_STREQ(action->right ? action->right : "", l.right ? l.right : "");
    EXPECT_EQ(action->path, l.path);
  }
  dvrCommand unknown;
  unknown.parse("dome Cam wiggle 3");
  EXPECT_FALSE(dvrSonyDomeCommand(unknown, 0, 0).has_value());
}

// Keeps every frame handed to the store; refuses them while told to.
class KeepingSink : public dvrFrameSink {
 public:
  struct Stored {
    dvrFrameRecord record;
    Bytes payload;
  };
  bool put(const dvrFrameRecord& record, const std::uint8_t* payload, int size) override {
    std::lock_guard<std::mutex> lock(lock_);
    ++offers;
    if (refuse) return false;
    frames.push_back({record, Bytes(payload, payload + size)});
    return true;
  }
  std::mutex lock_;
  std::vector<Stored> frames;
  int offers = 0;
  bool refuse = false;
};

class StreamCameraTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    dvrSetFrameSink(&sink);
    camera = std::make_unique<dvrCamera_sonyIP>(nullptr);
  }
  void TearDown() override {
    camera.reset();
    dvrSetFrameSink(nullptr);
    dvrEngineTest::TearDown();
  }
  // A frame as the stream thread hands it on: the size its settings say.
  bool deliver(const EncodedFrame& f, int width = 640, int height = 480) {
    dvrStreamFrame frame;
    frame.width = width;
    frame.height = height;
    frame.keyFrame = f.key;
    frame.payloadSize = static_cast<int>(f.bytes.size());
    frame.payload = f.bytes.data();
    return camera->deliverFrame(frame);
  }
  // One pass of the capture thread that records.
  int recordPass() {
    std::lock_guard<std::recursive_mutex> codecGuard(camera->codecLock());
    std::lock_guard<std::recursive_mutex> imageGuard(camera->imageLock());
    camera->grab();
    return camera->streamFrame();
  }
  KeepingSink sink;
  std::unique_ptr<dvrCamera_sonyIP> camera;
};

TEST_F(StreamCameraTest, StoresTheFramesAsTheyCameFromTheFirstKeyFrame) {
  const std::vector<EncodedFrame> frames = encodeStream(352, 288, 13, 5);
  // Joined in the middle of a group: nothing before the next key frame is shown or stored.
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(deliver(frames[i])) << i;
  EXPECT_EQ(recordPass(), 0);
  for (int i = 5; i < 13; ++i) {
    ASSERT_TRUE(deliver(frames[i])) << i;
    if (i % 3 == 0) recordPass();  // the capture thread runs slower than the stream
  }
  recordPass();
  ASSERT_EQ(sink.frames.size(), 8u);
  for (std::size_t i = 0; i < sink.frames.size(); ++i) {
    const KeepingSink::Stored& s = sink.frames[i];
    EXPECT_EQ(s.payload, frames[i + 5].bytes) << i;
    EXPECT_EQ(s.record.header.isKeyFrame(), frames[i + 5].key) << i;
    // The picture's size comes from the decoder, not from the settings.
    EXPECT_EQ(s.record.header.width, 352);
    EXPECT_EQ(s.record.header.height, 288);
    EXPECT_EQ(s.record.header.fourccView(), "MPG4");
    EXPECT_EQ(s.record.header.payloadSize, s.payload.size());
  }
  EXPECT_TRUE(sink.frames.front().record.header.isKeyFrame());
  std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
  ASSERT_NE(camera->image(), nullptr);
  EXPECT_EQ(camera->image()->width(), 352);
}

TEST_F(StreamCameraTest, FramesThatDoNotDecodeAreSkippedAndTheStreamGoesOn) {
  const std::vector<EncodedFrame> frames = encodeStream(176, 144, 6, 3);
  ASSERT_TRUE(deliver(frames[0]));
  // Noise that holds no picture; a payload out of range.
  EXPECT_FALSE(deliver({noise(600, 3), false}));
  dvrStreamFrame empty;
  empty.width = 176;
  empty.height = 144;
  EXPECT_FALSE(camera->deliverFrame(empty));
  for (int i = 1; i < 6; ++i) EXPECT_TRUE(deliver(frames[i])) << i;
  recordPass();
  ASSERT_EQ(sink.frames.size(), 3u);  // the group of frames[3]: the key frame emptied the queue
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sink.frames[i].payload, frames[i + 3].bytes);
}

TEST_F(StreamCameraTest, FollowsASizeChangeAtItsKeyFrame) {
  const std::vector<EncodedFrame> small = encodeStream(176, 144, 3, 3);
  const std::vector<EncodedFrame> large = encodeStream(352, 288, 3, 3);
  for (const EncodedFrame& f : small) ASSERT_TRUE(deliver(f, 176, 144));
  recordPass();
  for (const EncodedFrame& f : large) ASSERT_TRUE(deliver(f, 176, 144));  // announced with the old size
  recordPass();
  ASSERT_EQ(sink.frames.size(), 6u);
  EXPECT_EQ(sink.frames[2].record.header.width, 176);
  EXPECT_EQ(sink.frames[3].record.header.width, 352);
  EXPECT_EQ(sink.frames[5].record.header.height, 288);
  EXPECT_EQ(sink.frames[3].payload, large[0].bytes);
  std::lock_guard<std::recursive_mutex> lock(camera->imageLock());
  EXPECT_EQ(camera->image()->height(), 288);
}

TEST_F(StreamCameraTest, AKeyFrameKeepsTheFramesTheRecordingPassHasNotSeen) {
  const std::vector<EncodedFrame> frames = encodeStream(176, 144, 8, 4);
  // Recording: the frames between the last pass and the next key frame are stored.
  ASSERT_TRUE(deliver(frames[0]));
  recordPass();
  for (int i = 1; i < 6; ++i) ASSERT_TRUE(deliver(frames[i]));
  recordPass();
  ASSERT_EQ(sink.frames.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sink.frames[i].payload, frames[i].bytes) << i;

  // Not recording: passes look without storing; a key frame then drops the old group.
  sink.frames.clear();
  for (int i = 6; i < 8; ++i) {
    ASSERT_TRUE(deliver(frames[i]));
    std::lock_guard<std::recursive_mutex> imageGuard(camera->imageLock());
    camera->grab();
  }
  const std::vector<EncodedFrame> next = encodeStream(176, 144, 1, 4);
  ASSERT_TRUE(deliver(next[0]));
  EXPECT_EQ(camera->queuedFrames(), 1);
  EXPECT_EQ(recordPass(), 1);
  ASSERT_EQ(sink.frames.size(), 1u);
  EXPECT_TRUE(sink.frames[0].record.header.isKeyFrame());
}

TEST_F(StreamCameraTest, FramesAFullStoreRefusesWaitForTheNextPass) {
  const std::vector<EncodedFrame> frames = encodeStream(176, 144, 5, 10);
  ASSERT_TRUE(deliver(frames[0]));
  ASSERT_TRUE(deliver(frames[1]));
  sink.refuse = true;
  EXPECT_EQ(recordPass(), 0);
  EXPECT_EQ(sink.offers, 1);  // asked once, not spun on
  sink.refuse = false;
  ASSERT_TRUE(deliver(frames[2]));
  EXPECT_EQ(recordPass(), 3);
  ASSERT_EQ(sink.frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sink.frames[i].payload, frames[i].bytes) << i;
}

}  // namespace

namespace {

// A group larger than the queue: while recording, frames the store has
// taken make room for the next; while not, the group's tail is lost until
// the next key frame.
TEST_F(StreamCameraTest, AGroupLargerThanTheQueueIsStoredWhileRecording) {
  Bytes payload(200000, 0x55);
  const auto frame = [&](bool key) {
    dvrStreamFrame f;
    f.width = 352;
    f.height = 288;
    f.keyFrame = key;
    f.fourcc = "H264";
    f.payloadSize = static_cast<int>(payload.size());
    f.payload = payload.data();
    return f;
  };
  const int count = 16;  // 3.2 MB in one group
  ASSERT_GT(count * payload.size(), dvrCamera_mpeg4::kQueueBytes);
  // The camera needs a picture for the store to take frames.
  ASSERT_TRUE(camera->setStreamSize(352, 288));
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(camera->queueFrame(frame(i == 0)));
    recordPass();
  }
  ASSERT_EQ(sink.frames.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(sink.frames[0].record.header.fourccView(), "H264");
  EXPECT_TRUE(sink.frames[0].record.header.isKeyFrame());

  // Not recording, the queue grows to keep a whole group for a recording
  // that may start, up to its limit: beyond it the group's tail is lost.
  sink.frames.clear();
  for (int i = 0; i < count; ++i) ASSERT_TRUE(camera->queueFrame(frame(i == 0)));
  EXPECT_EQ(recordPass(), count);
  const int beyond = static_cast<int>(dvrCamera_mpeg4::kMaxQueueBytes / payload.size()) + 5;
  for (int i = 0; i < beyond; ++i) ASSERT_TRUE(camera->queueFrame(frame(i == 0)));
  EXPECT_EQ(recordPass(), static_cast<int>(dvrCamera_mpeg4::kMaxQueueBytes / payload.size()));
}

}  // namespace

namespace {

// A source that announces the settings' size first and then the size the
// decoder found (as the dome camera's stream thread does) keeps its decoder:
// no frame of the first group is lost.
TEST_F(StreamCameraTest, ASourceThatLearnsTheSizeLosesNoFrame) {
  const std::vector<EncodedFrame> frames = encodeStream(352, 288, 10, 5);
  int width = 640, height = 480;
  for (const EncodedFrame& f : frames) {
    dvrStreamFrame frame;
    frame.width = width;
    frame.height = height;
    frame.keyFrame = f.key;
    frame.payloadSize = static_cast<int>(f.bytes.size());
    frame.payload = f.bytes.data();
    ASSERT_TRUE(camera->deliverFrame(frame));
    width = frame.width;
    height = frame.height;
    recordPass();
  }
  EXPECT_EQ(width, 352);
  ASSERT_EQ(sink.frames.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(sink.frames[i].payload, frames[i].bytes) << i;
}

}  // namespace
