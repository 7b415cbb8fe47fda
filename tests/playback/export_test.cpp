// The export of recordings into standard containers: every file is read back
// by FFmpeg's own programs, run as processes, as whoever receives it would:
// ffprobe for the streams, their times and key frames and for decoding every
// frame, ffmpeg for the bytes of each stream's frames.
#include "playback/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"

namespace {

// One encoded frame at its time (milliseconds since 1970).
struct Frame {
  std::int64_t timeMs = 0;
  bool keyFrame = false;
  std::vector<std::uint8_t> payload;
};

// A "UYVY" picture that moves from frame to frame: a luma ramp with a bright
// square travelling over it.
void paint(dvrImage& image, int frame) {
  std::uint8_t* p = image.buffer(dvrBUF_CURRENT);
  const int w = image.width(), h = image.height();
  const int sx = (8 + frame * 6) % (w - 24), sy = (8 + frame * 4) % (h - 24);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* q = p + (static_cast<std::size_t>(y) * w + x) * 2;
      const bool square = x >= sx && x < sx + 24 && y >= sy && y < sy + 24;
      q[0] = static_cast<std::uint8_t>((x & 1) ? 150 - y * 40 / h : 100 + x * 40 / w);
      q[1] = static_cast<std::uint8_t>(square ? 220 : 40 + ((x + frame * 5) % w) * 150 / w);
    }
  }
}

// Frames of the recorder's own encoder for a codec's stream name, one at
// each time; the first is a key frame, then every keyInterval-th.
std::vector<Frame> encode(const std::string& codec, const std::vector<std::int64_t>& times, int keyInterval = 4,
                          int width = 176, int height = 144) {
  dvrImage image(width, height, dvrFORMAT_UYVY);
  std::unique_ptr<dvrCodec> encoder = dvrMakeCodec(&image, dvrCODEC_COMPRESS, codec);
  EXPECT_TRUE(encoder) << codec;
  if (!encoder) return {};
  encoder->setKeyInterval(keyInterval);
  EXPECT_TRUE(encoder->open()) << codec;
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < times.size(); ++i) {
    paint(image, static_cast<int>(i));
    EXPECT_TRUE(encoder->compress()) << codec << " frame " << i;
    const std::uint8_t* c = image.buffer(dvrBUF_COMPRESSED);
    frames.push_back({times[i], image.keyFrame() != 0, {c, c + image.compressedSize()}});
  }
  return frames;
}

// Times from start (milliseconds since 1970): count frames `step` apart,
// then after a gap of `gap` milliseconds `more` frames again.
std::vector<std::int64_t> timesWithGap(std::int64_t start, int count, int step, std::int64_t gap, int more) {
  std::vector<std::int64_t> t;
  for (int i = 0; i < count; ++i) t.push_back(start + i * step);
  for (int i = 0; i < more; ++i) t.push_back(t[count - 1] + gap + i * step);
  return t;
}

// Runs a command and answers what it printed on standard output.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
  return out;
}

// What ffprobe says of a file.
struct Probe {
  struct Packet {
    std::int64_t pts = 0;  // in the stream's time base
    int size = 0;
    bool keyFrame = false;
  };
  struct Stream {
    std::string codec;
    int width = 0, height = 0;
    std::int64_t tbNum = 1, tbDen = 1;
    std::string title;
    std::int64_t decodedFrames = -1;
    std::vector<Packet> packets;  // with a payload (AVI's empty chunks left out)
    // A packet's time in milliseconds, when its pts is a whole millisecond.
    std::int64_t ms(const Packet& p) const { return p.pts * tbNum * 1000 / tbDen; }
    bool wholeMs(const Packet& p) const { return (p.pts * tbNum * 1000) % tbDen == 0; }
  };
  bool ok = false;
  std::vector<Stream> streams;
  std::map<std::string, std::string> format;  // format tags
};

std::map<std::string, std::string> fieldsOf(const std::string& line) {
  std::map<std::string, std::string> fields;
  std::istringstream in(line);
  std::string item;
  while (std::getline(in, item, '|')) {
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos) fields[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return fields;
}

Probe probe(const std::string& path) {
  Probe p;
  int status = 0;
  const std::string out = run("ffprobe -v error -count_frames -show_entries "
                              "stream=index,codec_name,width,height,time_base,nb_read_frames:stream_tags=title:"
                              "stream_tags=handler_name:format_tags:packet=stream_index,pts,size,flags -of compact '" +
                                  path + "'",
                              &status);
  if (status != 0) return p;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::map<std::string, std::string> f = fieldsOf(line);
    if (line.rfind("stream|", 0) == 0) {
      Probe::Stream s;
      s.codec = f["codec_name"];
      s.width = std::atoi(f["width"].c_str());
      s.height = std::atoi(f["height"].c_str());
      std::sscanf(f["time_base"].c_str(), "%ld/%ld", &s.tbNum, &s.tbDen);
      // MP4 keeps a track's name as its handler's.
      s.title = f.count("tag:title") ? f["tag:title"] : f["tag:handler_name"];
      s.decodedFrames = std::atoll(f["nb_read_frames"].c_str());
      p.streams.push_back(s);
    } else if (line.rfind("format|", 0) == 0) {
      for (const auto& [k, v] : f)
        if (k.rfind("tag:", 0) == 0) p.format[k.substr(4)] = v;
    }
  }
  // Packets come before the streams in the output.
  in.clear();
  in.str(out);
  while (std::getline(in, line)) {
    if (line.rfind("packet|", 0) != 0) continue;
    std::map<std::string, std::string> f = fieldsOf(line);
    const std::size_t index = std::stoul(f["stream_index"]);
    if (index >= p.streams.size()) return p;
    Probe::Packet packet;
    packet.pts = std::atoll(f["pts"].c_str());
    packet.size = std::atoi(f["size"].c_str());
    packet.keyFrame = f["flags"].find('K') != std::string::npos;
    if (packet.size > 0) p.streams[index].packets.push_back(packet);
  }
  p.ok = true;
  return p;
}

// The bytes of every frame of one stream, one after another, as FFmpeg's
// demuxer gives them.
std::string streamBytes(const std::string& path, int stream) {
  return run("ffmpeg -v error -i '" + path + "' -map 0:" + std::to_string(stream) + " -c copy -f data -");
}

// The Theora frames of an Ogg file as its pages say, read by the format's
// own rules: a packet's granule position is (key frame << shift) | frames
// since it, the shift in the identification header, and for the stream's
// version 3.2.1 the frame number plus one. With the header's 1000 frames a
// second a frame number is a time in milliseconds.
struct OggFrame {
  std::int64_t timeMs = 0;
  bool keyFrame = false;
  std::size_t size = 0;
};
std::vector<OggFrame> oggTheoraFrames(const std::string& path) {
  const std::string file = dvrReadFile(path);
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(file[i]); };
  std::vector<OggFrame> frames;
  std::string packet;
  int headers = 0, shift = -1;
  for (std::size_t at = 0; at + 27 <= file.size();) {
    if (file.compare(at, 4, "OggS") != 0) return {};
    std::int64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | byte(at + 6 + i);
    const std::size_t segments = byte(at + 26);
    std::size_t body = at + 27 + segments;
    for (std::size_t k = 0; k < segments; ++k) {
      const std::size_t lace = byte(at + 27 + k);
      packet.append(file, body, lace);
      body += lace;
      if (lace == 255) continue;
      if (headers < 3) {
        if (headers == 0 && packet.size() >= 42) shift = ((byte(at + 27 + segments + 40) & 3) << 3) | (byte(at + 27 + segments + 41) >> 5);
        ++headers;
      } else {
        const std::int64_t key = granule >> shift, since = granule & ((std::int64_t{1} << shift) - 1);
        frames.push_back({key + since - 1, since == 0, packet.size()});
      }
      packet.clear();
    }
    at = body;
  }
  return shift < 0 ? std::vector<OggFrame>{} : frames;
}

std::string concatenated(const std::vector<Frame>& frames) {
  std::string out;
  for (const Frame& f : frames) out.append(reinterpret_cast<const char*>(f.payload.data()), f.payload.size());
  return out;
}

// Writes the streams' frames (merged in time order) and answers whether the
// file is complete.
bool writeFile(const std::string& path, const std::vector<dvrExportStream>& streams,
               const std::vector<std::vector<Frame>>& frames, std::int64_t origin, std::string* error = nullptr) {
  dvrExportWriter writer;
  bool ok = writer.open(path, streams, origin);
  std::vector<std::size_t> next(frames.size(), 0);
  while (ok) {
    std::size_t pick = frames.size();
    for (std::size_t s = 0; s < frames.size(); ++s)
      if (next[s] < frames[s].size() &&
          (pick == frames.size() || frames[s][next[s]].timeMs < frames[pick][next[pick]].timeMs))
        pick = s;
    if (pick == frames.size()) break;
    const Frame& f = frames[pick][next[pick]++];
    ok = writer.write(pick, f.timeMs, f.keyFrame, f.payload);
  }
  ok = ok && writer.finish();
  if (error) *error = writer.error();
  return ok;
}

dvrExportStream streamOf(const std::string& title, const std::string& codec, const std::vector<Frame>& frames,
                         int width = 176, int height = 144) {
  dvrExportStream s;
  s.title = title;
  s.codec = codec;
  s.width = width;
  s.height = height;
  std::int64_t key = 0;
  for (const Frame& f : frames) {
    if (f.keyFrame && s.firstKeyFrame.empty()) s.firstKeyFrame = f.payload;
    if (f.keyFrame) key = f.timeMs;
    s.longestKeyFrameDistance = std::max(s.longestKeyFrameDistance, f.timeMs - key);
  }
  return s;
}

// The stream of a file must hold exactly the frames written: their bytes,
// their times after the origin in milliseconds, their key frames, and every
// one must decode.
void expectStream(const std::string& path, const Probe& p, int index, const std::string& title,
                  const std::string& codecName, const std::vector<Frame>& frames, std::int64_t origin,
                  int width = 176, int height = 144) {
  SCOPED_TRACE("stream " + std::to_string(index) + " (" + title + ")");
  ASSERT_LT(static_cast<std::size_t>(index), p.streams.size());
  const Probe::Stream& s = p.streams[index];
  EXPECT_EQ(s.codec, codecName);
  EXPECT_EQ(s.width, width);
  EXPECT_EQ(s.height, height);
  EXPECT_EQ(s.title, title);
  ASSERT_EQ(s.packets.size(), frames.size());
  EXPECT_EQ(s.decodedFrames, static_cast<std::int64_t>(frames.size())) << "frames the decoder gave";
  if (s.codec == "theora" && dvrExportContainerOf(path) == dvrExportContainer::ogg) {
    // FFmpeg's Ogg reader takes every Theora frame to last one frame of the
    // header's rate, and so shows a frame at the time of the one before it
    // plus a millisecond: the pages hold the times.
    const std::vector<OggFrame> pages = oggTheoraFrames(path);
    ASSERT_EQ(pages.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(pages[i].timeMs, frames[i].timeMs - origin) << "frame " << i;
      EXPECT_EQ(pages[i].keyFrame, frames[i].keyFrame) << "frame " << i;
      EXPECT_EQ(pages[i].size, frames[i].payload.size()) << "frame " << i;
    }
    EXPECT_EQ(s.ms(s.packets[0]), frames[0].timeMs - origin);
  } else {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_TRUE(s.wholeMs(s.packets[i])) << "frame " << i;
      EXPECT_EQ(s.ms(s.packets[i]), frames[i].timeMs - origin) << "frame " << i;
      if (frames[i].keyFrame) {
        EXPECT_TRUE(s.packets[i].keyFrame) << "frame " << i;
      }
    }
  }
  EXPECT_TRUE(streamBytes(path, index) == concatenated(frames)) << "the frames' bytes differ";
}

class ExportWriterTest : public ::testing::Test {
 protected:
  dvrTempDir dir;
};

struct PairCase {
  const char* label;
  const char* codec;  // the recorder's codec name
  const char* file;
  const char* ffprobeCodec;
  const char* storedName;  // the stream name the frames carry
  int width = 176;
  int height = 144;
};

TEST_F(ExportWriterTest, EachCodecInEachContainerThatHoldsIt) {
  const PairCase cases[] = {
      {"MPEG-4 in MP4", "MPG4", "a.mp4", "mpeg4", "MPG4"},
      {"MPEG-4 in Matroska", "MPG4", "a.mkv", "mpeg4", "MPG4"},
      {"MPEG-1 in MP4", "MPG1", "a.mp4", "mpeg1video", "MPG1"},
      {"MPEG-1 in Matroska", "MPG1", "a.mkv", "mpeg1video", "MPG1"},
      {"MPEG-2 in MP4", "MPG2", "a.mp4", "mpeg2video", "MPG2"},
      {"MPEG-2 in Matroska", "MPG2", "a.MKV", "mpeg2video", "MPG2"},
      {"Motion JPEG in Matroska", "MJPG", "a.mkv", "mjpeg", "MJPG"},
      {"Motion JPEG in AVI", "MJPG", "a.avi", "mjpeg", "MJPG"},
      {"Motion JPEG named NULL in AVI", "H263", "a.avi", "mjpeg", "NULL"},
      {"Theora in Ogg", "THEO", "a.ogg", "theora", "THEO"},
      {"Theora in Ogg (.ogv)", "THEO", "a.ogv", "theora", "THEO"},
      {"Theora in Matroska", "THEO", "a.mkv", "theora", "THEO"},
      // Theora codes frames of whole 16-pixel blocks with the picture inside.
      {"Theora of 170 x 130 in Ogg", "THEO", "a.ogg", "theora", "THEO", 170, 130},
      {"Theora of 170 x 130 in Matroska", "THEO", "a.mkv", "theora", "THEO", 170, 130},
      {"MPEG-4 of 170 x 130 in MP4", "MPG4", "a.mp4", "mpeg4", "MPG4", 170, 130},
  };
  // 6 frames a second with uneven milliseconds, a gap longer than a minute,
  // and the stream starting 2.5 s after the file's origin.
  const std::int64_t t0 = 1700000000123;
  const std::vector<std::int64_t> times = timesWithGap(t0, 12, 167, 61500, 7);
  const std::int64_t origin = t0 - 2500;
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<Frame> frames = encode(c.codec, times, 4, c.width, c.height);
    ASSERT_EQ(frames.size(), times.size());
    ASSERT_TRUE(frames[0].keyFrame);
    const std::string path = dir.file(c.file);
    std::string error;
    ASSERT_TRUE(writeFile(path, {streamOf("Gate", c.storedName, frames, c.width, c.height)}, {frames}, origin, &error))
        << error;
    const Probe p = probe(path);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), 1u);
    expectStream(path, p, 0, "Gate", c.ffprobeCodec, frames, origin, c.width, c.height);
    std::filesystem::remove(path);
  }
}

TEST_F(ExportWriterTest, SeveralCamerasAreSeveralStreamsOnOneTimeLine) {
  const std::int64_t t0 = 1700000000000;
  const std::vector<Frame> gate = encode("MPG4", timesWithGap(t0 + 40, 15, 100, 5000, 5));
  const std::vector<Frame> yard = encode("MJPG", timesWithGap(t0 + 1234, 10, 250, 0, 0));
  const std::vector<Frame> dock = encode("THEO", timesWithGap(t0, 8, 333, 20000, 4), 5);
  const std::string path = dir.file("three.mkv");
  std::string error;
  ASSERT_TRUE(writeFile(path, {streamOf("Gate", "MPG4", gate), streamOf("Yard", "MJPG", yard),
                               streamOf("Dock", "THEO", dock)},
                        {gate, yard, dock}, t0, &error))
      << error;
  const Probe p = probe(path);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.streams.size(), 3u);
  expectStream(path, p, 0, "Gate", "mpeg4", gate, t0);
  expectStream(path, p, 1, "Yard", "mjpeg", yard, t0);
  expectStream(path, p, 2, "Dock", "theora", dock, t0);
  // The origin is the file's creation time.
  EXPECT_EQ(p.format.at("creation_time").substr(0, 23), "2023-11-14T22:13:20.000");
}

TEST_F(ExportWriterTest, RefusesACodecTheContainerCannotHold) {
  struct Case {
    const char* codec;
    const char* file;
    const char* message;
  } cases[] = {
      {"MPG4", "a.avi", "AVI cannot hold the MPG4 frames of Gate; use MP4 (.mp4) or Matroska (.mkv)"},
      {"MPG4", "a.ogg", "Ogg cannot hold the MPG4 frames of Gate; use MP4 (.mp4) or Matroska (.mkv)"},
      {"MPG2", "a.avi", "AVI cannot hold the MPG2 frames of Gate; use MP4 (.mp4) or Matroska (.mkv)"},
      {"MPG1", "a.ogv", "Ogg cannot hold the MPG1 frames of Gate; use MP4 (.mp4) or Matroska (.mkv)"},
      {"MJPG", "a.mp4", "MP4 cannot hold the MJPG frames of Gate; use Matroska (.mkv) or AVI (.avi)"},
      {"MJPG", "a.ogg", "Ogg cannot hold the MJPG frames of Gate; use Matroska (.mkv) or AVI (.avi)"},
      {"THEO", "a.mp4", "MP4 cannot hold the THEO frames of Gate; use Matroska (.mkv) or Ogg (.ogg)"},
      {"THEO", "a.avi", "AVI cannot hold the THEO frames of Gate; use Matroska (.mkv) or Ogg (.ogg)"},
      {"H263", "a.txt", "the name must end in .mp4, .mkv, .avi, .ogg or .ogv"},
      {"MPG4", "noext", "the name must end in .mp4, .mkv, .avi, .ogg or .ogv"},
  };
  const std::vector<Frame> frames = encode("MPG4", {1000, 1100});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " into " + c.file);
    dvrExportStream s = streamOf("Gate", c.codec, frames);
    dvrExportWriter writer;
    EXPECT_FALSE(writer.open(dir.file(c.file), {s}, 0));
    EXPECT_NE(writer.error().find(c.message), std::string::npos) << writer.error();
    EXPECT_FALSE(std::filesystem::exists(dir.file(c.file)));
  }
  // One stream the container cannot hold refuses the whole file.
  dvrExportWriter writer;
  EXPECT_FALSE(writer.open(dir.file("b.mkv"), {streamOf("Gate", "MPG4", frames), streamOf("Yard", "H263X", frames)}, 0));
  EXPECT_NE(writer.error().find("Matroska cannot hold the H263X frames of Yard: no container can"), std::string::npos)
      << writer.error();
  EXPECT_FALSE(std::filesystem::exists(dir.file("b.mkv")));
}

TEST_F(ExportWriterTest, RefusesATargetItCannotWrite) {
  const std::vector<Frame> frames = encode("MPG4", {1000, 1100});
  dir.write("plain", "a file");
  std::filesystem::create_directory(dir.file("folder.mkv"));
  const std::string cases[] = {
      dir.file("missing/out.mkv"),  // no such folder
      dir.file("plain/out.mkv"),    // a file where the folder should be
      dir.file("folder.mkv"),       // a folder
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    dvrExportWriter writer;
    EXPECT_FALSE(writer.open(path, {streamOf("Gate", "MPG4", frames)}, 0));
    EXPECT_NE(writer.error().find("cannot write " + path), std::string::npos) << writer.error();
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  EXPECT_EQ(dir.read("plain"), "a file");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("folder.mkv")));
}

TEST_F(ExportWriterTest, AFileNotFinishedIsRemovedAndFramesMustMoveForward) {
  const std::vector<Frame> frames = encode("MJPG", {1000, 1100, 1200});
  const std::string path = dir.file("part.mkv");
  {
    dvrExportWriter writer;
    ASSERT_TRUE(writer.open(path, {streamOf("Gate", "MJPG", frames)}, 1000));
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(writer.write(0, 1000, true, frames[0].payload));
    ASSERT_TRUE(writer.write(0, 1100, true, frames[1].payload));
    EXPECT_FALSE(writer.write(0, 1100, true, frames[2].payload)) << "the same time again";
    EXPECT_FALSE(writer.write(0, 1050, true, frames[2].payload)) << "an earlier time";
    EXPECT_FALSE(writer.write(0, 900, true, frames[2].payload)) << "before the origin";
    EXPECT_FALSE(writer.write(1, 1200, true, frames[2].payload)) << "no such stream";
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ExportWriterTest, MpegStreamsNeedTheirHeadersInTheFirstKeyFrame) {
  // A first "key frame" that is a later picture of the stream (no VOL or
  // sequence header before it) gives the container no global header.
  for (const char* codec : {"MPG4", "MPG2"}) {
    SCOPED_TRACE(codec);
    const std::vector<Frame> frames = encode(codec, {1000, 1100}, 8);
    ASSERT_FALSE(frames[1].keyFrame);
    dvrExportStream s = streamOf("Gate", codec, frames);
    s.firstKeyFrame = frames[1].payload;
    dvrExportWriter writer;
    EXPECT_FALSE(writer.open(dir.file("a.mkv"), {s}, 0));
    EXPECT_NE(writer.error().find(std::string("the first key frame of Gate carries no ") + codec + " header"),
              std::string::npos)
        << writer.error();
  }
}

// ---- the export of recordings: the index and page files of real recordings ----

// The frames the fixture recorded for a camera, as the writer tests' frames.
std::vector<Frame> recorded(const dvrTestRecording& rec, std::int32_t device, std::int32_t input,
                            std::int64_t fromMs = 0, std::int64_t toMs = INT64_MAX) {
  std::vector<Frame> out;
  for (const dvrTestFrame& f : rec.framesOf(device, input)) {
    const std::int64_t ms = std::int64_t{f.seconds} * 1000 + f.milliseconds;
    if (ms >= fromMs && ms < toMs) out.push_back({ms, f.header.isKeyFrame(), f.payload});
  }
  return out;
}

// Every file of the base directory's drives with its bytes.
std::map<std::string, std::string> driveFiles(const std::string& base) {
  std::map<std::string, std::string> files;
  for (const auto& f : std::filesystem::recursive_directory_iterator(base + "/drives"))
    if (f.is_regular_file()) files[f.path().string()] = dvrReadFile(f.path().string());
  return files;
}

class ExportRecordingsTest : public dvrEngineTest {
 protected:
  static constexpr std::int32_t t0 = 1700000000;

  void SetUp() override {
    dvrEngineTest::SetUp();
    dvrTestRecording::Options options;
    options.pageFileSize = 64 * 1024;  // records cross page-file ends
    options.drives = {{'D', 64}};
    rec = std::make_unique<dvrTestRecording>(dir->path(), options);
  }
  void TearDown() override {
    rec.reset();
    dvrEngineTest::TearDown();
  }

  dvrExportRequest request(const std::vector<dvrExportCamera>& cameras, std::int32_t from, std::int32_t to,
                           const std::string& file) const {
    dvrExportRequest r;
    r.cameras = cameras;
    r.from = from;
    r.to = to;
    r.output = dir->file(file);
    r.indexPath = dvrIndexDatabasePath();
    r.pageFileSize = rec->options().pageFileSize;
    r.window = 2;  // several index queries for every test's range
    return r;
  }

  std::unique_ptr<dvrTestRecording> rec;
};

// Recordings made when frames were stamped as they arrived hold frames of
// one time (a P-frame with its B-frames, a burst over TCP): every one is
// exported, in the order it was stored, a millisecond after the one before,
// and decodes.
TEST_F(ExportRecordingsTest, FramesOfOneTimeAreExportedWholeInTheirStoredOrder) {
  const dvrTestCamera gate{1, 0, "MPG4", 10};
  // Two frames a millisecond, then ten frames a second.
  ASSERT_TRUE(rec->recordMilliseconds({gate}, std::int64_t{t0} * 1000, std::int64_t{t0} * 1000 + 40, 2000));
  ASSERT_TRUE(rec->record(gate, t0 + 1, t0 + 3, 10));
  rec->finish();
  const std::vector<dvrFrameEntry> entries = rec->entries(1, 0);
  int ties = 0;
  for (std::size_t i = 1; i < entries.size(); ++i)
    ties += entries[i].time == entries[i - 1].time && entries[i].milliseconds == entries[i - 1].milliseconds;
  ASSERT_GE(ties, 20) << "the fixture holds frames of one time";

  const dvrExportRequest r = request({{1, 0, "Gate"}}, t0, t0 + 4, "gate.mp4");
  const dvrExportReport report = dvrExportRecordings(r);
  ASSERT_TRUE(report.ok) << report.error;
  const std::vector<Frame> frames = recorded(*rec, 1, 0);
  EXPECT_EQ(report.written, static_cast<std::int64_t>(frames.size()));
  EXPECT_EQ(report.undecodable, 0);
  EXPECT_EQ(report.overwritten, 0);
  // Each tie moves a frame on a millisecond, and the frames after it that
  // the move reaches.
  EXPECT_GE(report.retimed, ties);
  const Probe p = probe(r.output);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.streams.size(), 1u);
  const Probe::Stream& st = p.streams[0];
  ASSERT_EQ(st.packets.size(), frames.size());
  EXPECT_EQ(st.decodedFrames, static_cast<std::int64_t>(frames.size()));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(st.packets[i].size, static_cast<int>(frames[i].payload.size())) << "frame " << i << " in its stored place";
    if (i > 0) {
      EXPECT_GT(st.packets[i].pts, st.packets[i - 1].pts) << i;
    }
  }
}

TEST_F(ExportRecordingsTest, CamerasExportWithTheirRecordedTimesGapsAndBytes) {
  const dvrTestCamera gate{1, 0, "MPG4", 4};
  const dvrTestCamera yard{2, 3, "MJPG", 1};
  ASSERT_TRUE(rec->record({gate, yard}, t0, t0 + 4, 5));
  ASSERT_TRUE(rec->record(gate, t0 + 9, t0 + 12, 5));  // a gap of 5 s for Gate
  ASSERT_TRUE(rec->recordMilliseconds({yard}, (t0 + 12) * 1000LL + 370, (t0 + 13) * 1000LL, 3));
  rec->finish();
  int pageFiles = 0;
  for (const dvrFrameEntry& e : rec->entries()) pageFiles = std::max(pageFiles, e.position.pageFile + 1);
  ASSERT_GE(pageFiles, 3) << "the frames span page files";
  const std::map<std::string, std::string> before = driveFiles(dir->path());

  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  dvrExportRequest r = request({{1, 0, "Gate"}, {2, 3, "Yard"}}, t0, t0 + 20, "both.mkv");
  r.progress = [&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); };
  const dvrExportReport report = dvrExportRecordings(r);
  ASSERT_TRUE(report.ok) << report.error;

  const std::vector<Frame> gateFrames = recorded(*rec, 1, 0), yardFrames = recorded(*rec, 2, 3);
  EXPECT_EQ(report.originMs, std::int64_t{t0} * 1000);
  EXPECT_EQ(report.frames, (std::vector<std::int64_t>{static_cast<std::int64_t>(gateFrames.size()),
                                                      static_cast<std::int64_t>(yardFrames.size())}));
  EXPECT_EQ(report.overwritten, 0);
  EXPECT_EQ(report.undecodable, 0);
  // Every record is read, and no page-file byte twice but those of the two
  // key frames that gave the streams their headers.
  std::int64_t records = 0, pageBytes = 0, headerBytes = 0;
  for (const std::vector<Frame>* frames : {&gateFrames, &yardFrames}) {
    for (const Frame& f : *frames) records += static_cast<std::int64_t>(252 + f.payload.size());
    headerBytes += static_cast<std::int64_t>(252 + frames->front().payload.size());
  }
  for (const auto& f : std::filesystem::directory_iterator(dvrCaptureDirectory('D')))
    if (f.path().extension() == ".tt") pageBytes += static_cast<std::int64_t>(f.file_size());
  EXPECT_GE(report.bytesRead, records);
  EXPECT_LE(report.bytesRead, pageBytes + headerBytes);
  const Probe p = probe(r.output);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.streams.size(), 2u);
  expectStream(r.output, p, 0, "Gate", "mpeg4", gateFrames, report.originMs);
  expectStream(r.output, p, 1, "Yard", "mjpeg", yardFrames, report.originMs);

  // Progress after every window, up to every frame.
  ASSERT_EQ(progress.size(), 10u);
  EXPECT_EQ(progress.back().first, static_cast<std::int64_t>(gateFrames.size() + yardFrames.size()));
  EXPECT_EQ(progress.back().second, progress.back().first);

  // Neither the index nor a page file changed. Reading an index in
  // write-ahead-log mode that no one has open leaves the empty log and the
  // shared-memory file SQLite's readers use, nothing else.
  std::map<std::string, std::string> after = driveFiles(dir->path());
  for (const auto& [path, bytes] : before) {
    EXPECT_TRUE(after.count(path) && after[path] == bytes) << path << " changed";
    after.erase(path);
  }
  for (const auto& [path, bytes] : after) {
    const bool readersFile = path == dvrIndexDatabasePath() + "-shm" || (path == dvrIndexDatabasePath() + "-wal" && bytes.empty());
    EXPECT_TRUE(readersFile) << path << " is new";
  }
}

TEST_F(ExportRecordingsTest, EachCodecFromTheRecordingsIntoAContainer) {
  struct Case {
    dvrTestCamera camera;
    const char* file;
    const char* ffprobeCodec;
  } cases[] = {
      {{1, 0, "MPG4", 5}, "mpg4.mp4", "mpeg4"},
      {{1, 1, "MPG1", 5}, "mpg1.mp4", "mpeg1video"},
      {{1, 2, "MPG2", 5}, "mpg2.mkv", "mpeg2video"},
      {{1, 3, "MJPG", 1}, "mjpg.avi", "mjpeg"},
      {{1, 4, "THEO", 5}, "theo.ogg", "theora"},
      {{1, 5, "THEO", 5}, "theo.mkv", "theora"},
  };
  std::vector<dvrTestCamera> cameras;
  for (const Case& c : cases) cameras.push_back(c.camera);
  ASSERT_TRUE(rec->record(cameras, t0, t0 + 3, 4));
  ASSERT_TRUE(rec->record(cameras, t0 + 70, t0 + 72, 4));  // beyond what AVI fills at once
  rec->finish();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const dvrExportRequest r = request({{1, c.camera.input, "Cam"}}, t0, t0 + 100, c.file);
    const dvrExportReport report = dvrExportRecordings(r);
    ASSERT_TRUE(report.ok) << report.error;
    const Probe p = probe(r.output);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), 1u);
    expectStream(r.output, p, 0, "Cam", c.ffprobeCodec, recorded(*rec, 1, c.camera.input), report.originMs);
  }
}

TEST_F(ExportRecordingsTest, ARangeStartsAtTheLastKeyFrameAtOrBeforeIt) {
  // Key frames every fourth frame, 200 ms apart: at 0.8 s, 1.6 s, ... The
  // range starts at 1 s; its frames there need the key frame at 0.8 s.
  ASSERT_TRUE(rec->record({1, 0, "MPG4", 4}, t0, t0 + 4, 5));
  rec->finish();
  const dvrExportRequest r = request({{1, 0, "Gate"}}, t0 + 1, t0 + 3, "part.mp4");
  const dvrExportReport report = dvrExportRecordings(r);
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_EQ(report.undecodable, 0);
  EXPECT_EQ(report.originMs, t0 * 1000LL + 800);
  const std::vector<Frame> frames = recorded(*rec, 1, 0, t0 * 1000LL + 800, (t0 + 3) * 1000LL);
  ASSERT_TRUE(frames.front().keyFrame);
  EXPECT_EQ(report.written, static_cast<std::int64_t>(frames.size()));
  const Probe p = probe(r.output);
  ASSERT_TRUE(p.ok);
  expectStream(r.output, p, 0, "Gate", "mpeg4", frames, report.originMs);
  EXPECT_EQ(p.streams[0].ms(p.streams[0].packets.front()), 0);

  // A key frame exactly at the start is the start; without looking back the
  // range starts at its own first key frame, its frames before it undecodable.
  dvrExportRequest atKey = request({{1, 0, "Gate"}}, t0 + 1, t0 + 3, "atkey.mkv");
  atKey.keyLookBack = 0;
  const dvrExportReport within = dvrExportRecordings(atKey);
  ASSERT_TRUE(within.ok) << within.error;
  EXPECT_EQ(within.undecodable, 3);
  EXPECT_EQ(within.originMs, t0 * 1000LL + 1600);
}

TEST_F(ExportRecordingsTest, AnOverwrittenRecordIsSkippedWithTheFramesThatNeedIt) {
  ASSERT_TRUE(rec->record({1, 0, "MPG4", 4}, t0, t0 + 4, 5));
  rec->finish();
  // The record of the key frame at 1.6 s now says another time, as a record
  // written over it would: it and the three frames after it are left out.
  std::vector<dvrFrameEntry> entries = rec->entries(1, 0);
  ASSERT_TRUE(entries[8].keyFrame);
  {
    const std::string path = dvrPageFilePath(entries[8].position.partition, entries[8].position.pageFile);
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, static_cast<long>(entries[8].position.offset + 220), SEEK_SET);
    const std::uint8_t later[4] = {0x10, 0x27, 0, 0x70};  // little-endian seconds far from the row's
    std::fwrite(later, 1, 4, f);
    std::fclose(f);
  }
  const dvrExportRequest r = request({{1, 0, "Gate"}}, t0, t0 + 4, "holes.mkv");
  const dvrExportReport report = dvrExportRecordings(r);
  ASSERT_TRUE(report.ok) << report.error;
  EXPECT_EQ(report.overwritten, 1);
  EXPECT_EQ(report.undecodable, 3);
  std::vector<Frame> frames = recorded(*rec, 1, 0);
  frames.erase(frames.begin() + 8, frames.begin() + 12);
  EXPECT_EQ(report.written, static_cast<std::int64_t>(frames.size()));
  const Probe p = probe(r.output);
  ASSERT_TRUE(p.ok);
  expectStream(r.output, p, 0, "Gate", "mpeg4", frames, report.originMs);
}

TEST_F(ExportRecordingsTest, RefusesWhatItCannotExportAndLeavesNoFile) {
  ASSERT_TRUE(rec->record({{1, 0, "MPG4", 10}, {2, 3, "MJPG", 1}}, t0, t0 + 4, 5));
  ASSERT_TRUE(rec->record({5, 0, "MPG4", 5}, t0, t0 + 2, 5));
  ASSERT_TRUE(rec->record({5, 0, "MJPG", 1}, t0 + 3, t0 + 5, 5));
  ASSERT_TRUE(rec->record({6, 0, "MJPG", 1, 176, 144}, t0, t0 + 2, 5));
  ASSERT_TRUE(rec->record({6, 0, "MJPG", 1, 352, 288}, t0 + 3, t0 + 5, 5));
  rec->finish();
  const dvrExportCamera gate{1, 0, "Gate"}, yard{2, 3, "Yard"}, dock{5, 0, "Dock"}, pier{6, 0, "Pier"};
  struct Case {
    const char* label;
    dvrExportRequest request;
    std::string message;
  };
  dvrExportRequest noIndex = request({gate}, t0, t0 + 4, "a.mkv");
  dvrExportRequest noLookBack = request({gate}, t0 + 1, t0 + 2, "a.mkv");
  noLookBack.keyLookBack = 0;
  noIndex.indexPath = dir->file("none/index.db");
  const std::vector<Case> cases = {
      {"no frames in the range", request({gate}, t0 + 100, t0 + 200, "a.mkv"),
       "no frames of Gate (device 1, input 0) between "},
      {"no frames of one of the cameras", request({gate, {7, 1, "Lane"}}, t0, t0 + 4, "a.mkv"),
       "no frames of Lane (device 7, input 1) between "},
      // Key frames at 0 s and 2 s only, and none looked for before the range.
      {"no key frame in the range", noLookBack, "no key frame of Gate (device 1, input 0) between "},
      {"a codec change", request({dock}, t0, t0 + 5, "a.mkv"),
       "the codec of Dock (device 5, input 0) changes from MPG4 to MJPG at "},
      {"a container that cannot hold the codec", request({gate, yard}, t0, t0 + 4, "a.mp4"),
       "MP4 cannot hold the MJPG frames of Yard (device 2, input 3); use Matroska (.mkv) or AVI (.avi)"},
      {"a picture size change", request({pier}, t0, t0 + 5, "a.mkv"),
       "the picture size of Pier (device 6, input 0) changes from 176 x 144 to 352 x 288 at "},
      {"an empty range", request({gate}, t0 + 4, t0 + 4, "a.mkv"), "the range is empty"},
      {"a camera named twice", request({gate, {1, 0, "Gate again"}}, t0, t0 + 4, "a.mkv"),
       "Gate again (device 1, input 0) is named twice"},
      {"an unknown container", request({gate}, t0, t0 + 4, "a.mov"), "the name must end in .mp4, .mkv, .avi"},
      {"a target it cannot write", request({gate}, t0, t0 + 4, "missing/a.mkv"), "cannot write "},
      {"no index", noIndex, "no recording index at " + dir->file("none/index.db")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const dvrExportReport report = dvrExportRecordings(c.request);
    EXPECT_FALSE(report.ok);
    EXPECT_NE(report.error.find(c.message), std::string::npos) << report.error;
    EXPECT_FALSE(std::filesystem::exists(c.request.output));
  }
  EXPECT_FALSE(std::filesystem::exists(dir->file("none"))) << "a missing index is not created";
}

// ---- cameras and times as the command line names them ----

TEST(ExportCameraTest, FindsCamerasAsTheSettingsFileNamesThem) {
  // As the recorder saves them (boards with their ID), and as a person writes
  // them (no ID: the boards are numbered in the order they are added).
  const std::string settings =
      "set global global firstrun int 0\r\n"
      "addcard brisa Front\n"
      "set board Front ID int 7\n"
      "addcard brisa Back\n"
      "addcard network Net\n"
      "set board Net ID int 12\n"
      "addcamera Front 0 Gate 6\n"
      "set camera Gate name string Main gate\n"
      "addcamera Front 2 Yard\n"
      "addcamera Back 1 Dock\n"
      "addcamera Net 0 Lobby cam\n"
      "addcamera Nowhere 0 Lost\n";
  struct Case {
    const char* wanted;
    bool found;
    std::int32_t device, input;
    const char* name;
  } cases[] = {
      {"Gate", true, 7, 0, "Main gate"},
      {"Main gate", true, 7, 0, "Main gate"},  // by its title
      {"Yard", true, 7, 2, "Yard"},
      {"Dock", true, 1, 1, "Dock"},            // the second board added
      {"Lobby", true, 12, 0, "Lobby"},         // a name ends at a blank
      {"7:2", true, 7, 2, "Yard"},
      {"3:4", true, 3, 4, "device 3, channel 4"},
      {"Gat", false, 0, 0, ""},                // names match whole
      {"Lost", false, 0, 0, ""},               // its board was never added
      {"7:", false, 0, 0, ""},
      {"-1:2", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    dvrExportCamera camera;
    std::string error;
    ASSERT_EQ(dvrFindExportCamera(settings, c.wanted, camera, error), c.found) << error;
    if (!c.found) {
      EXPECT_NE(error.find(std::string("no camera named \"") + c.wanted + "\" in the settings (they name Gate, Yard, "
                                                                         "Dock, Lobby)"),
                std::string::npos)
          << error;
      continue;
    }
    EXPECT_EQ(camera.device, c.device);
    EXPECT_EQ(camera.input, c.input);
    EXPECT_EQ(camera.name, c.name);
  }
  dvrExportCamera camera;
  std::string error;
  EXPECT_FALSE(dvrFindExportCamera("", "Gate", camera, error));
  EXPECT_NE(error.find("(they name none); a camera can also be given as DEVICE:INPUT"), std::string::npos) << error;
}

TEST(ExportTimeTest, SecondsOrALocalDateAndTime) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t seconds;  // for local texts: computed below
  } cases[] = {
      {"1700000000", true, 1700000000}, {"0", true, 0},          {"-5", false, 0},
      {"17e8", false, 0},               {"", false, 0},          {"2024-02-30 10:00:00", false, 0},
      {"2024-13-01 10:00:00", false, 0}, {"2024-05-01 24:00:00", false, 0}, {"2024-05-01", false, 0},
      {"2024-05-01 10:00:00x", false, 0}, {"99999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::int64_t seconds = -1;
    EXPECT_EQ(dvrParseExportTime(c.text, seconds), c.ok);
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds);
    }
  }
  // Local time, with a blank or a "T" between date and time.
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 4;
  local.tm_mday = 1;
  local.tm_hour = 10;
  local.tm_min = 20;
  local.tm_sec = 30;
  local.tm_isdst = -1;
  const std::time_t expected = std::mktime(&local);
  for (const char* text : {"2024-05-01 10:20:30", "2024-05-01T10:20:30"}) {
    std::int64_t seconds = 0;
    ASSERT_TRUE(dvrParseExportTime(text, seconds)) << text;
    EXPECT_EQ(seconds, expected) << text;
  }
}

}  // namespace
