/*
 * Tests dvrCamera_viewer, the replay camera that shows recorded frames. A test recording is
 * written and committed, its index entries are gathered, and its pages are held in a
 * dvrPageReadCache. A viewer takes the entries for its own device and input through addFrames, and
 * showPosition picks the first stored frame later than a position and decodes up to it from the
 * key frame that starts its group. Reference pictures come from decoding the whole stream in
 * order, and the tests compare the viewer's current buffer with them byte for byte. decodedFrames
 * and frameCounter show how much work each move took and whether it made a new picture.
 */
#include "playback/camera_viewer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/command.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"
#include "playback/page_read_cache.h"
#include "storage/index_db.h"
#include "tests/support/fixture.h"
#include "tests/support/recordings.h"

namespace {

// The start, in seconds since 1970, of every recording in these tests.
constexpr std::int32_t kStart = 1700000000;

using Picture = std::vector<std::uint8_t>;

// What a decoder fed every frame of the stream in order shows after each one.
std::vector<Picture> decodeInOrder(const std::vector<dvrTestFrame>& frames) {
  std::vector<Picture> pictures;
  std::unique_ptr<dvrImage> image;
  std::unique_ptr<dvrCodec> codec;
  std::string name;
  for (const dvrTestFrame& f : frames) {
    const std::string fourcc(f.header.fourccView());
    // A new image and codec are made whenever the size or fourcc changes. The codec is reset
    // first, so it is gone before the image it was made with is replaced.
    if (!image || image->width() != f.header.width || image->height() != f.header.height || name != fourcc) {
      codec.reset();
      image = std::make_unique<dvrImage>(f.header.width, f.header.height, dvrFORMAT_UYVY, 1);
      codec = dvrMakeCodec(image.get(), dvrCODEC_DECOMPRESS, fourcc);
      EXPECT_TRUE(codec && codec->open()) << fourcc;
      name = fourcc;
    }
    // Decompression reads the payload from the compressed buffer and leaves the picture in the
    // current buffer, which is copied whole.
    std::memcpy(image->buffer(dvrBUF_COMPRESSED), f.payload.data(), f.payload.size());
    image->setCompressedSize(static_cast<int>(f.payload.size()));
    EXPECT_TRUE(codec->decompress());
    const std::uint8_t* current = image->buffer(dvrBUF_CURRENT);
    pictures.emplace_back(current, current + image->frameBytes());
  }
  return pictures;
}

Picture pictureOf(const dvrCamera_viewer& camera) {
  // The image lock is held while copying, so the copy is of one picture. An empty Picture means no
  // image exists yet.
  std::lock_guard<std::recursive_mutex> lock(camera.imageLock());
  dvrImage* image = camera.image();
  if (!image) return {};
  const std::uint8_t* current = image->buffer(dvrBUF_CURRENT);
  return Picture(current, current + image->frameBytes());
}

class CameraViewerTest : public dvrEngineTest {
 protected:
  void SetUp() override {
    dvrEngineTest::SetUp();
    recording = std::make_unique<dvrTestRecording>(dir->path());
  }
  // Commits what was recorded and holds all of it in the cache.
  void holdAll() {
    recording->finish();
    entries = recording->entries();
    ASSERT_FALSE(entries.empty());
    // The cache is made with no backing object and the recording's page file size.
    cache = std::make_unique<dvrPageReadCache>(nullptr, recording->options().pageFileSize);
    const dvrFrameEntry& last = entries.back();
    // Holds one range from the first entry's position through the last entry, so every frame is
    // readable from the cache.
    ASSERT_TRUE(cache->hold(entries.front().position, last.position, static_cast<std::uint32_t>(252 + last.bytes)));
  }
  void sql(const std::string& text) {
    // Opens the index database, which lets tests change a frame's flags in Datum behind the
    // recording's back.
    dvrDB_sqlite db;
    ASSERT_TRUE(db.execute(text)) << text;
  }
  // For example, seconds 1700000003 and milliseconds 200 give 1700000003200.
  static std::int64_t timeOf(const dvrTestFrame& f) { return std::int64_t{f.seconds} * 1000 + f.milliseconds; }
  // Shows the position `ms` milliseconds since 1970.
  static bool show(dvrCamera_viewer& camera, std::int64_t ms) {
    // Splits milliseconds back into seconds and milliseconds: 1700000003200 becomes 1700000003 and
    // 200. The result of showPosition is returned, and the motion test reads it as whether motion
    // was reported.
    return camera.showPosition(static_cast<std::int32_t>(ms / 1000), static_cast<std::uint16_t>(ms % 1000));
  }
  static dvrCamera_viewer::StoredTime shown(const dvrCamera_viewer& camera) {
    dvrCamera_viewer::StoredTime t;
    EXPECT_TRUE(camera.shownFrame(t));
    return t;
  }

  std::unique_ptr<dvrTestRecording> recording;
  std::vector<dvrFrameEntry> entries;
  std::unique_ptr<dvrPageReadCache> cache;
};

TEST_F(CameraViewerTest, IsAReplayCameraWithoutABoardInUyvy) {
  dvrCamera_viewer camera(3, 7);
  EXPECT_EQ(camera.replayDevice(), 3);
  EXPECT_EQ(camera.replayInput(), 7);
  EXPECT_TRUE(camera.isReplay());
  EXPECT_EQ(camera.board(), nullptr);
  EXPECT_EQ(camera.settings().getInt("format"), dvrFORMAT_UYVY);
  EXPECT_EQ(camera.image(), nullptr) << "no picture before the first frame";
  EXPECT_TRUE(camera.start());
  EXPECT_TRUE(camera.stop()) << "no capture thread to end";
}

TEST_F(CameraViewerTest, ShowsTheFirstStoredFrameStrictlyLaterThanThePosition) {
  const dvrTestCamera cam{1, 0, "MPG4", 5};
  ASSERT_TRUE(recording->record(cam, kStart, kStart + 3, 5));
  // A second camera's frames share the same entries, so addFrames must skip them.
  ASSERT_TRUE(recording->record(dvrTestCamera{2, 0, "MJPG", 1}, kStart, kStart + 3, 5));  // not this camera's
  holdAll();
  const auto frames = recording->framesOf(1, 0);
  const auto pictures = decodeInOrder(frames);
  ASSERT_EQ(frames.size(), 15u);

  struct Case {
    const char* label;
    std::int64_t position;
    std::size_t frame;  // frames.size(): none shown
  };
  // The time of frame 7. Each case's position is relative to it.
  const std::int64_t t = timeOf(frames[7]);
  // Frames strictly later count: a position exactly at frame 7's time shows frame 8, and one a
  // millisecond or 150 ms earlier shows frame 7. At the last frame's time nothing is later, so no
  // frame and no image exist.
  const Case cases[] = {
      {"at a frame's time: the next one", t, 8},
      {"a millisecond before a frame: that frame", t - 1, 7},
      {"within one frame's period: the same frame", t - 150, 7},
      {"long before the first frame", timeOf(frames[0]) - 20000, 0},
      {"at the last frame: nothing later", timeOf(frames[14]), frames.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh viewer per case, so each case starts without a decoder.
    dvrCamera_viewer camera(1, 0);
    camera.addFrames(entries, *cache);
    ASSERT_EQ(camera.storedFrames().size(), frames.size()) << "only this camera's frames";
    show(camera, c.position);
    dvrCamera_viewer::StoredTime at;
    if (c.frame == frames.size()) {
      EXPECT_FALSE(camera.shownFrame(at));
      EXPECT_EQ(camera.image(), nullptr);
      continue;
    }
    ASSERT_TRUE(camera.shownFrame(at));
    EXPECT_EQ(at.seconds, frames[c.frame].seconds);
    EXPECT_EQ(at.milliseconds, frames[c.frame].milliseconds);
    EXPECT_TRUE(pictureOf(camera) == pictures[c.frame]);
    // The picture carries the position's time and the camera's count.
    EXPECT_EQ(camera.frames().seconds(), c.position / 1000);
    EXPECT_EQ(camera.frames().milliseconds(), c.position % 1000);
    // One show made one picture, so both counts are 1.
    EXPECT_EQ(camera.frameCounter(), 1);
    EXPECT_EQ(camera.image()->frameNumber(), 1);
    EXPECT_TRUE(camera.frames().takeNewFrame()) << "the panels see a new frame";
  }
}

TEST_F(CameraViewerTest, DecodingFromTheKeyFrameGivesThePictureOfTheWholeStream) {
  // Every codec; positions jump forwards and backwards, landing inside groups
  // of pictures, so each picture is decoded from its group's key frame.
  const char* codecs[] = {"MPG4", "MPG1", "MPG2", "MJPG", "THEO"};
  std::int32_t device = 1;
  for (const char* name : codecs)
    ASSERT_TRUE(recording->record(dvrTestCamera{device++, 0, name, 5}, kStart, kStart + 3, 5)) << name;
  holdAll();
  device = 1;
  for (const char* name : codecs) {
    SCOPED_TRACE(name);
    const auto frames = recording->framesOf(device, 0);
    const auto pictures = decodeInOrder(frames);
    dvrCamera_viewer camera(device++, 0);
    camera.addFrames(entries, *cache);
    // The targets are out of order, so the moves go both forwards and backwards, and each lands
    // inside a group rather than on a key frame.
    for (std::size_t target : {8u, 3u, 14u, 1u, 12u}) {
      SCOPED_TRACE(target);
      // One millisecond before a frame's time shows that frame itself.
      show(camera, timeOf(frames[target]) - 1);
      ASSERT_NE(camera.image(), nullptr);
      EXPECT_EQ(camera.image()->width(), 176);
      EXPECT_TRUE(pictureOf(camera) == pictures[target]);
    }
  }
}

TEST_F(CameraViewerTest, MovingForwardWithinAGroupDecodesOnlyTheNewFrames) {
  ASSERT_TRUE(recording->record(dvrTestCamera{1, 0, "MPG4", 10}, kStart, kStart + 2, 10));
  holdAll();
  const auto frames = recording->framesOf(1, 0);
  const auto pictures = decodeInOrder(frames);
  ASSERT_TRUE(frames[10].header.isKeyFrame());

  struct Step {
    const char* label;
    std::size_t target;
    std::int64_t offset;  // position = target's time + offset (negative: before it)
    std::int64_t decoded;
    bool newPicture;
  };
  // Groups start at frames 0 and 10. Frame 2 decodes 0 to 2 (3). Frame 5 from frame 2 decodes 3 to
  // 5 (3). Frame 5 again decodes nothing. Frame 4 decodes 0 to 4 (5). Frame 12 decodes 10 to 12
  // (3). Frame 10 decodes itself (1). Frame 19 from 10 decodes 11 to 19 (9).
  const Step steps[] = {
      {"into a group: from its key frame", 2, -1, 3, true},
      {"forward within the group: only the frames after the shown one", 5, -60, 3, true},
      {"within the same frame's period: nothing", 5, -10, 0, false},
      {"backward within the group: from the key frame again", 4, -1, 5, true},
      {"forward into the next group: from its key frame", 12, -1, 3, true},
      {"onto a key frame: only it", 10, -1, 1, true},
      {"forward again: only the new frames", 19, -1, 9, true},
  };
  dvrCamera_viewer camera(1, 0);
  camera.addFrames(entries, *cache);
  // Counts the new pictures expected. A step that shows the same frame leaves it unchanged.
  std::int32_t counter = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    // The difference in decodedFrames measures the work of a single move.
    const std::int64_t before = camera.decodedFrames();
    show(camera, timeOf(frames[s.target]) + s.offset);
    EXPECT_EQ(camera.decodedFrames() - before, s.decoded);
    EXPECT_TRUE(pictureOf(camera) == pictures[s.target]);
    if (s.newPicture) ++counter;
    EXPECT_EQ(camera.frameCounter(), counter);
  }
}

TEST_F(CameraViewerTest, KeepsTheIndexsKeyFlagAndLogsAHeaderThatDisagrees) {
  ASSERT_TRUE(recording->record(dvrTestCamera{1, 0, "MPG4", 5}, kStart, kStart + 2, 5));
  recording->finish();
  const auto frames = recording->framesOf(1, 0);
  ASSERT_TRUE(frames[5].header.isKeyFrame());
  ASSERT_FALSE(frames[3].header.isKeyFrame());
  // Frame 5 indexed as not a key frame, frame 3 as one.
  sql("UPDATE Datum SET flags = 32768 WHERE time = " + std::to_string(frames[5].seconds) +
      " AND milliseconds = " + std::to_string(frames[5].milliseconds));
  sql("UPDATE Datum SET flags = 32769 WHERE time = " + std::to_string(frames[3].seconds) +
      " AND milliseconds = " + std::to_string(frames[3].milliseconds));
  holdAll();

  const std::size_t before = logLines().size();
  dvrCamera_viewer camera(1, 0);
  camera.addFrames(entries, *cache);
  // Counts only the warnings logged by this addFrames: one for frame 3 and one for frame 5, whose
  // headers disagree with the index.
  const auto lines = logLines();
  const auto logged = std::count(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                                 "Warning: Header and database mismatch!");
  EXPECT_EQ(logged, 2);
  const auto stored = camera.storedFrames();
  ASSERT_EQ(stored.size(), frames.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // The index's flag wins: frame 3 is a key frame, frame 5 is not, and every other frame keeps
    // its header's flag.
    const bool indexedKey = i == 3 || (i != 5 && frames[i].header.isKeyFrame());
    EXPECT_EQ(stored[i].keyFrame, indexedKey) << i;
  }
  // Decoding follows the index: frame 7's group starts at frame 3 now.
  show(camera, timeOf(frames[7]) - 1);
  // With frame 3 as the group start, frame 7 needs frames 3 to 7, so five are decoded.
  EXPECT_EQ(camera.decodedFrames(), 5);
}

TEST_F(CameraViewerTest, KeepsThirtySecondsEachWayAndAddsOnlyFramesItDoesNotHold) {
  ASSERT_TRUE(recording->record(dvrTestCamera{1, 0, "MPG4", 5}, kStart, kStart + 70, 1));
  holdAll();
  dvrCamera_viewer camera(1, 0);
  camera.addFrames(entries, *cache);
  // The second call finds every entry already held and adds none.
  camera.addFrames(entries, *cache);
  ASSERT_EQ(camera.storedFrames().size(), 70u) << "no frame twice";

  // Showing the middle keeps thirty seconds on each side, so one frame a second from kStart+5 to
  // kStart+65 gives 61 frames.
  show(camera, std::int64_t{kStart + 35} * 1000);
  auto stored = camera.storedFrames();
  ASSERT_EQ(stored.size(), 61u);
  EXPECT_EQ(stored.front().seconds, kStart + 5);
  EXPECT_EQ(stored.back().seconds, kStart + 65);

  // Entries beyond the stored ones at both ends come in again, every one of
  // them (playing backwards adds a run before the first stored frame).
  camera.addFrames(entries, *cache);
  stored = camera.storedFrames();
  ASSERT_EQ(stored.size(), 70u);
  EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end(), [](const auto& a, const auto& b) {
    return std::tie(a.seconds, a.milliseconds) < std::tie(b.seconds, b.milliseconds);
  }));
}

TEST_F(CameraViewerTest, ANewSizeOrCodecMakesANewDecoderThatBeginsOnlyWithAKeyFrame) {
  ASSERT_TRUE(recording->record(dvrTestCamera{1, 0, "MJPG", 1}, kStart, kStart + 1, 5));
  ASSERT_TRUE(recording->record(dvrTestCamera{1, 0, "MPG4", 5, 352, 288}, kStart + 2, kStart + 4, 5));
  recording->finish();
  const auto frames = recording->framesOf(1, 0);
  ASSERT_EQ(frames.size(), 15u);
  const auto pictures = decodeInOrder(frames);
  // The new stream's first key frame indexed as not one: decoding frame 7
  // starts at the last Motion JPEG frame and must stop at the new stream.
  sql("UPDATE Datum SET flags = 32768 WHERE time = " + std::to_string(frames[5].seconds) +
      " AND milliseconds = " + std::to_string(frames[5].milliseconds));
  holdAll();

  dvrCamera_viewer camera(1, 0);
  camera.addFrames(entries, *cache);
  // The first stream is 176 wide and the second 352, so the image width tells which stream the
  // viewer decoded.
  show(camera, timeOf(frames[2]) - 1);
  EXPECT_EQ(camera.image()->width(), 176);
  EXPECT_TRUE(pictureOf(camera) == pictures[2]);

  const std::int64_t before = camera.decodedFrames();
  show(camera, timeOf(frames[7]) - 1);
  // Frames 5 to 7 belong to a new size and codec. The new decoder begins only with a key frame,
  // and frame 5 is indexed as none, so none of them is fed. A 352-wide image and an MPG4 codec are
  // still made.
  EXPECT_EQ(camera.decodedFrames() - before, 1) << "the last Motion JPEG frame only";
  ASSERT_NE(camera.image(), nullptr);
  EXPECT_EQ(camera.image()->width(), 352) << "made for the new stream";
  EXPECT_EQ(std::string(camera.codec()->fourcc()), "MPG4");

  show(camera, timeOf(frames[11]) - 1);  // group of frame 10
  EXPECT_TRUE(pictureOf(camera) == pictures[11]);
  // Going back to the Motion JPEG stream rebuilds a 176-wide image and decoder.
  show(camera, timeOf(frames[1]) - 1);
  EXPECT_EQ(camera.image()->width(), 176);
  EXPECT_TRUE(pictureOf(camera) == pictures[1]);
}

TEST_F(CameraViewerTest, ReportsMotionInsideTheMask) {
  ASSERT_TRUE(recording->record(dvrTestCamera{1, 0, "MPG4", 5}, kStart, kStart + 2, 5));
  holdAll();
  const auto frames = recording->framesOf(1, 0);
  auto moved = [](const dvrTestFrame& f) {
    // A frame counts as moved when any byte of its header's motion data is non-zero.
    return std::any_of(f.header.motion.begin(), f.header.motion.end(), [](std::uint8_t b) { return b != 0; });
  };
  ASSERT_TRUE(moved(frames[6])) << "the square moved";

  auto setMask = [](dvrCamera_viewer& camera, char letter) {
    // Sends six mask commands, mask0 to mask5, each a string of 264 copies of the letter, through
    // applySetting.
    for (int m = 0; m < 6; ++m) {
      dvrCommand command;
      command.parse("set camera replay mask" + std::to_string(m) + " string " + std::string(264, letter));
      camera.applySetting(command, 0);
    }
  };
  dvrCamera_viewer camera(1, 0);
  camera.addFrames(entries, *cache);
  setMask(camera, 'B');  // every cell watched, before the image exists
  // A first show of a moved frame inside a fully watched mask reports motion. The same position
  // again makes no new picture, so nothing is reported.
  EXPECT_TRUE(show(camera, timeOf(frames[6]) - 1));
  EXPECT_FALSE(show(camera, timeOf(frames[6]) - 1)) << "the same picture is not reported again";
  setMask(camera, 'A');  // no cell watched, loaded into the present image
  EXPECT_FALSE(show(camera, timeOf(frames[7]) - 1));
  setMask(camera, 'B');
  // With every cell watched again, a report is expected exactly when frame 8's header shows
  // motion.
  EXPECT_EQ(show(camera, timeOf(frames[8]) - 1), moved(frames[8]));
}

}  // namespace

namespace {

// A stream of x264 at its default settings (B-frames, b-pyramid), made by
// the test stream tool of the tree: its access units in decode order with
// their presentation and decode times in frame units.
struct RealUnit {
  // Presentation and decode times are in frame units, as the tool reports them.
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  bool key = false;
  std::vector<std::uint8_t> bytes;
};

std::vector<RealUnit> bFrameStream(const std::string& dir) {
  // Runs the tool through Python, which prints the stream's path and then one line per access
  // unit: pts, dts, key as 0 or 1, and size.
  const std::string command =
      "/usr/bin/python3 -c \"import sys, json; sys.path.insert(0, '" TAVEL_SOURCE_DIR "/tools'); "
      "import make_test_streams as m; "
      "p = m.make_stream('" + dir + "', m.Recipe('tiny', 'h264', (176, 144), 25, 24, 48), log=open('/dev/null', 'w')); "
      "info = json.load(open(m.sidecar_path(p))); print(p); "
      "[print(u['pts'], u['dts'], int(u['key']), u['size']) for u in info['units']]\"";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[4096];
  std::string path;
  std::vector<RealUnit> units;
  while (std::fgets(line, sizeof line, pipe)) {
    // The first line is the path. Trailing newline and carriage return characters are stripped.
    if (path.empty()) {
      path = line;
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      continue;
    }
    RealUnit u;
    long long pts = 0, dts = 0, size = 0;
    int key = 0;
    // Lines that are not four numbers are skipped.
    if (std::sscanf(line, "%lld %lld %d %lld", &pts, &dts, &key, &size) != 4) continue;
    u.pts = pts;
    u.dts = dts;
    u.key = key != 0;
    u.bytes.resize(static_cast<std::size_t>(size));
    units.push_back(std::move(u));
  }
  // A failing tool or a missing path gives no units, which the test's count of 48 catches.
  if (pclose(pipe) != 0 || path.empty()) return {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  // The units' bytes lie back to back in the file in decode order. A short read clears every unit.
  for (RealUnit& u : units)
    if (std::fread(u.bytes.data(), 1, u.bytes.size(), f) != u.bytes.size()) units.clear();
  std::fclose(f);
  return units;
}

}  // namespace

// The recordings of a camera with B-frames: every picture is shown at its
// presentation time, as a decoder given the whole stream in order shows it,
// whether playback runs forwards frame by frame, jumps, or goes back.
TEST_F(CameraViewerTest, BFramesAreShownAtTheirPresentationTimes) {
  const std::vector<RealUnit> units = bFrameStream(dir->path());
  ASSERT_EQ(units.size(), 48u) << "the test stream tool made the stream";
  bool reordered = false;
  // When pts - dts differs from the first unit's difference anywhere, pictures are reordered,
  // which means the stream has B-frames.
  for (const RealUnit& u : units) reordered = reordered || u.pts != u.dts + units.front().pts - units.front().dts;
  ASSERT_TRUE(reordered) << "the stream has B-frames";

  // Stored at their decode times, 40 ms a frame, each with its presentation offset.
  constexpr std::int64_t kFrameMs = 40;
  // Half a second past kStart.
  const std::int64_t base = std::int64_t{kStart} * 1000 + 500;
  // Shifts decode times so that the first unit is stored at base. For example, a first dts of -2
  // gives delay 2, so the unit with dts -1 is stored at base + 40.
  const std::int64_t delay = -units.front().dts;
  std::vector<dvrTestRecording::StoredFrame> stored;
  for (const RealUnit& u : units)
    stored.push_back({base + (u.dts + delay) * kFrameMs, static_cast<std::int32_t>((u.pts - u.dts) * kFrameMs * 1000),
                      u.key, u.bytes});
  const dvrTestCamera camera{1, 0, "H264", 24, 176, 144};
  // The first 15 frames first: a viewer at the newest recording.
  constexpr std::size_t kFirstPart = 15;
  // Only the first 15 frames are stored and held, and their entries are kept apart. The remaining
  // frames are then stored and holdAll runs again, so entries covers all 48.
  ASSERT_TRUE(recording->store(camera, {stored.begin(), stored.begin() + kFirstPart}));
  holdAll();
  std::vector<dvrFrameEntry> firstEntries = entries;
  ASSERT_TRUE(recording->store(camera, {stored.begin() + kFirstPart, stored.end()}));
  holdAll();

  // The pictures a decoder gives for the whole stream, by presentation time.
  std::map<std::int64_t, Picture> reference;
  {
    dvrImage image(176, 144, dvrFORMAT_UYVY, 1);
    auto codec = dvrMakeCodec(&image, dvrCODEC_DECOMPRESS, "H264");
    ASSERT_TRUE(codec && codec->open());
    // Packet times and decoded times let each reference picture be keyed by its presentation time.
    auto* timed = static_cast<dvrCodec_ffmpeg*>(codec.get());
    const auto take = [&] {
      // A decoder holding frames back for reordering returns no picture for some packets. Only
      // packets that produce a picture are taken.
      if (timed->decodedSize().width > 0)
        reference[timed->decodedTime()] = Picture(image.buffer(dvrBUF_CURRENT), image.buffer(dvrBUF_CURRENT) + image.frameBytes());
    };
    for (const dvrTestRecording::StoredFrame& f : stored) {
      ASSERT_TRUE(image.reserveCompressed(static_cast<int>(f.payload.size())));
      std::memcpy(image.buffer(dvrBUF_COMPRESSED), f.payload.data(), f.payload.size());
      image.setCompressedSize(static_cast<int>(f.payload.size()));
      // Storage time plus the offset in milliseconds is the unit's presentation time.
      timed->setPacketTime(f.timeMs + f.presentationOffsetUs / 1000);
      ASSERT_TRUE(codec->decompress());
      take();
    }
    while (timed->drainPictures()) take();
  }
  ASSERT_EQ(reference.size(), units.size());

  dvrCamera_viewer viewer(1, 0);
  viewer.addFrames(entries, *cache);
  std::vector<std::int64_t> times;
  for (const auto& [present, picture] : reference) times.push_back(present);
  // Forwards, a frame at a time: each picture at its time, each frame fed about once.
  for (std::size_t k = 0; k < times.size(); ++k) {
    show(viewer, times[k] - 1);
    EXPECT_TRUE(pictureOf(viewer) == reference[times[k]]) << "forwards, picture " << k;
  }
  // Playing forwards should mostly continue one decoder. The eight frames of slack allow a little
  // re-feeding, but not decoding each group again for every picture.
  EXPECT_LE(viewer.decodedFrames(), static_cast<std::int64_t>(units.size()) + 8)
      << "playing on continues the decoder";
  // At the newest recording the decoder gives what it holds back; frames
  // stored after that play on from there.
  {
    dvrCamera_viewer edge(1, 0);
    // This viewer sees only the first 15 frames, as if they were the newest recording. Their
    // presentation times are sorted to show them in order.
    edge.addFrames(firstEntries, *cache);
    std::vector<std::int64_t> early;
    for (std::size_t i = 0; i < kFirstPart; ++i)
      early.push_back(stored[i].timeMs + stored[i].presentationOffsetUs / 1000);
    std::sort(early.begin(), early.end());
    for (std::int64_t t : early) {
      show(edge, t - 1);
      EXPECT_TRUE(pictureOf(edge) == reference[t]) << "at the newest recording, picture at " << t;
    }
    // Once the later frames are added, playback continues past the last early picture.
    edge.addFrames(entries, *cache);
    for (std::int64_t t : times) {
      if (t <= early.back()) continue;
      show(edge, t - 1);
      EXPECT_TRUE(pictureOf(edge) == reference[t]) << "once more was recorded, picture at " << t;
    }
  }
  // Jumps, backwards and into the other group.
  for (std::size_t k : {40u, 3u, 27u, 26u, 47u, 0u, 24u, 23u}) {
    show(viewer, times[k] - 1);
    EXPECT_TRUE(pictureOf(viewer) == reference[times[k]]) << "jump to picture " << k;
  }
}
