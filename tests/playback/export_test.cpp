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

#include "pipeline/codec.h"
#include "pipeline/image.h"
#include "tests/support/fixture.h"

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

}  // namespace
