// The video export: files made from cameras with known pictures, read back
// by ffprobe (codec, size, declared frame rate, frame count) and decoded by
// ffmpeg to compare their pictures with the cameras'; the export path rules,
// the emptying of an existing file, and the failures (a path that cannot be
// created, a camera without an image buffer, a full disk).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/camera.h"
#include "pipeline/image.h"
#include "tests/support/fake_devices.h"
#include "tests/support/fixture.h"
#include "ui/video_export.h"

namespace {

namespace fs = std::filesystem;

// A camera without a board whose picture the test writes itself: its image
// buffer has the forced size and the given format once reinit made it.
std::unique_ptr<dvrFakeCamera> pictureCamera(int width, int height, int format) {
  auto c = std::make_unique<dvrFakeCamera>(
      nullptr, dvrCameraShape().format(format).value("noclosewindow", 1).value("force_size", 1));
  c->setForcedSize(width, height);
  return c;
}

// An RGB picture, rows top to bottom.
struct Rgb {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bytes;
  const std::uint8_t* at(int x, int y) const { return bytes.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
};

// Picture number k: a 6 x 4 grid of colour blocks, the colours moving on by
// one block from one picture to the next. Red and blue differ in most
// blocks, so a picture with its colour order turned differs by far more
// than the coding error.
Rgb blocks(int width, int height, int k) {
  static const std::uint8_t palette[][3] = {{220, 30, 30}, {30, 200, 40},  {40, 50, 220}, {230, 220, 40},
                                            {40, 210, 220}, {210, 40, 200}, {240, 240, 240}, {20, 20, 20},
                                            {240, 140, 20}, {120, 60, 180}};
  constexpr int kColours = sizeof(palette) / sizeof(palette[0]);
  Rgb p{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int block = (x * 6 / width) + 6 * (y * 4 / height);
      const std::uint8_t* c = palette[(block + k) % kColours];
      std::copy(c, c + 3, p.bytes.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 3);
    }
  return p;
}

// Puts an RGB picture into the camera's current frame (converted to the
// buffer's format) and answers the camera's picture as RGB, as the camera
// itself shows it.
Rgb showPicture(dvrCamera& camera, const Rgb& picture) {
  std::lock_guard<std::recursive_mutex> lock(camera.imageLock());
  dvrImage* image = camera.image();
  image->convert(dvrFORMAT_RGB24, image->format(), picture.bytes.data(), image->buffer(dvrBUF_CURRENT),
                 image->buffer(dvrBUF_SCRATCH));
  const std::uint8_t* rgb = image->convertCurrent(dvrFORMAT_RGB24, 0);
  Rgb seen{image->width(), image->height(), {}};
  seen.bytes.assign(rgb, rgb + static_cast<std::size_t>(seen.width) * seen.height * 3);
  return seen;
}

// Mean absolute difference, over every pixel and channel, of a decoded
// width x height picture against the camera's picture scaled to that size
// by nearest pixels.
double meanDifference(const std::uint8_t* decoded, int width, int height, const Rgb& camera) {
  long long sum = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* want = camera.at(x * camera.width / width, y * camera.height / height);
      const std::uint8_t* got = decoded + (static_cast<std::size_t>(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) sum += std::abs(int{got[c]} - int{want[c]});
    }
  return static_cast<double>(sum) / (static_cast<double>(width) * height * 3);
}

// Standard output of a shell command.
std::string output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// What ffprobe reads of the file's video stream, frames counted by decoding.
std::map<std::string, std::string> probe(const std::string& file) {
  const std::string text = output(
      "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
      "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=noprint_wrappers=1 '" +
      file + "'");
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (const std::size_t eq = line.find('='); eq != std::string::npos)
      fields[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return fields;
}

std::vector<std::uint8_t> bytesOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every frame of the file, decoded by ffmpeg as RGB24 pictures back to back
// (each frame once: no frames repeated or dropped to even out the times).
std::vector<std::uint8_t> decodeAll(const std::string& file, const std::string& raw) {
  const std::string command = "ffmpeg -nostdin -v error -i '" + file +
                              "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -y '" + raw + "'";
  if (std::system(command.c_str()) != 0) return {};
  return bytesOf(raw);
}

// Whether this process holds a descriptor on the file.
bool processHoldsOpen(const std::string& file) {
  std::error_code error;
  const fs::path target = fs::canonical(file, error);
  if (error) return false;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    if (fs::read_symlink(fd.path(), linkError) == target) return true;
  }
  return false;
}

class VideoExportTest : public dvrEngineTest {
 protected:
  // A camera of the size and format with its image buffer made.
  std::unique_ptr<dvrFakeCamera> camera(int width, int height, int format = dvrFORMAT_UYVY) {
    auto c = pictureCamera(width, height, format);
    c->reinit();  // false without a board; the image buffer is made all the same
    return c;
  }
  // The log lines that contain the text.
  int logged(const std::string& text) const {
    const std::vector<std::string> lines = logLines();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
};

TEST_F(VideoExportTest, ExportedFilesHoldTheCamerasPicturesAtEveryExportSize) {
  // The four export sizes of "mpgres", each from a camera of another size.
  struct SizeCase {
    const char* label;
    int cameraWidth, cameraHeight, format;
    int width, height;
  };
  const SizeCase cases[] = {
      {"mpgres 0: 352x288 from a 704x576 UYVY camera", 704, 576, dvrFORMAT_UYVY, 352, 288},
      {"mpgres 1: 704x576 from a 640x480 UYVY camera", 640, 480, dvrFORMAT_UYVY, 704, 576},
      {"mpgres 2: 352x240 from a 320x240 RGB24 camera", 320, 240, dvrFORMAT_RGB24, 352, 240},
      {"mpgres 3: 704x480 from a 352x288 UYVY camera", 352, 288, dvrFORMAT_UYVY, 704, 480},
  };
  constexpr int kPictures = 3;
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto cam = camera(c.cameraWidth, c.cameraHeight, c.format);
    ASSERT_NE(cam->image(), nullptr);
    dvrVideoExport exporter(wxSize(c.width, c.height), dvrVideoExport::frameRateFor(0));
    const std::string file = dir->file("export.mpg");
    ASSERT_TRUE(exporter.start(file));
    EXPECT_TRUE(exporter.running());
    std::vector<Rgb> shown;
    for (int k = 0; k < kPictures; ++k) {
      shown.push_back(showPicture(*cam, blocks(c.cameraWidth, c.cameraHeight, k)));
      ASSERT_TRUE(exporter.writeFrame(cam.get()));
    }
    exporter.stop();
    EXPECT_FALSE(exporter.running());

    const auto fields = probe(file);
    EXPECT_EQ(fields.count("codec_name") ? fields.at("codec_name") : "", "mpeg1video");
    EXPECT_EQ(fields.count("width") ? fields.at("width") : "", std::to_string(c.width));
    EXPECT_EQ(fields.count("height") ? fields.at("height") : "", std::to_string(c.height));
    EXPECT_EQ(fields.count("r_frame_rate") ? fields.at("r_frame_rate") : "", "5/1");
    EXPECT_EQ(fields.count("nb_read_frames") ? fields.at("nb_read_frames") : "", std::to_string(4 * kPictures));

    const std::vector<std::uint8_t> frames = decodeAll(file, dir->file("export.rgb"));
    const std::size_t frameBytes = static_cast<std::size_t>(c.width) * c.height * 3;
    ASSERT_EQ(frames.size(), frameBytes * 4 * kPictures);
    // Four frames per picture, in order; each near its own picture and far
    // from the next one.
    for (int f = 0; f < 4 * kPictures; ++f) {
      const std::uint8_t* frame = frames.data() + frameBytes * static_cast<std::size_t>(f);
      const int k = f / 4;
      EXPECT_LT(meanDifference(frame, c.width, c.height, shown[static_cast<std::size_t>(k)]), 6.0) << "frame " << f;
      EXPECT_GT(meanDifference(frame, c.width, c.height, shown[static_cast<std::size_t>((k + 1) % kPictures)]), 40.0)
          << "frame " << f;
    }
    fs::remove(file);
  }
}

TEST_F(VideoExportTest, TheStreamDeclaresTheExportFrameRate) {
  // MPEG-1 names 5, 10, 12, 15, 24, 25 and 30 frames a second; any other
  // rate of 1..30 is coded at that rate but named as the nearest of those.
  // A rate outside 1..30 leaves the codec's own 25.
  struct RateCase {
    int mpgframerate;
    int exportRate;
    const char* declared;
  };
  const RateCase cases[] = {
      {0, 5, "5/1"},     {-2, 5, "5/1"},    {1, 1, "5/1"},     {5, 5, "5/1"},    {7, 7, "5/1"},
      {10, 10, "10/1"}, {12, 12, "12/1"}, {15, 15, "15/1"}, {24, 24, "24/1"}, {25, 25, "25/1"},
      {30, 30, "30/1"}, {40, 40, "25/1"},
  };
  auto cam = camera(352, 288);
  showPicture(*cam, blocks(352, 288, 0));
  for (const RateCase& c : cases) {
    SCOPED_TRACE("mpgframerate " + std::to_string(c.mpgframerate));
    EXPECT_EQ(dvrVideoExport::frameRateFor(c.mpgframerate), c.exportRate);
    dvrVideoExport exporter(352, 288, dvrVideoExport::frameRateFor(c.mpgframerate));
    const std::string file = dir->file("rate.mpg");
    ASSERT_TRUE(exporter.start(file));
    ASSERT_TRUE(exporter.writeFrame(cam.get()));
    ASSERT_TRUE(exporter.writeFrame(cam.get()));
    exporter.stop();
    const auto fields = probe(file);
    EXPECT_EQ(fields.count("r_frame_rate") ? fields.at("r_frame_rate") : "", c.declared);
    EXPECT_EQ(fields.count("nb_read_frames") ? fields.at("nb_read_frames") : "", "8");
  }
}

TEST_F(VideoExportTest, EachExportStartsAFreshFileWithAKeyFrame) {
  // The coder is deterministic: the same pictures give the same bytes from a
  // fresh exporter. A file that held a longer video must end where the new
  // one ends, and a second export of the same exporter (its codec kept) must
  // start again with a key frame and the sequence header.
  auto cam = camera(352, 288);
  auto exportTwoPictures = [&](dvrVideoExport& exporter, const std::string& file) {
    ASSERT_TRUE(exporter.start(file));
    for (int k = 0; k < 2; ++k) {
      showPicture(*cam, blocks(352, 288, k));
      ASSERT_TRUE(exporter.writeFrame(cam.get()));
    }
    exporter.stop();
  };
  dvrVideoExport first(352, 288, 5);
  exportTwoPictures(first, dir->file("fresh.mpg"));
  const std::vector<std::uint8_t> fresh = bytesOf(dir->file("fresh.mpg"));
  ASSERT_GT(fresh.size(), 0u);

  const std::string longer = dir->file("longer.mpg");
  {
    std::ofstream out(longer, std::ios::binary);
    const std::vector<char> junk(fresh.size() * 5 + 100000, '\xAB');
    out.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  dvrVideoExport second(352, 288, 5);
  exportTwoPictures(second, longer);
  EXPECT_EQ(fs::file_size(longer), fresh.size());
  EXPECT_TRUE(bytesOf(longer) == fresh) << "the file holds other bytes than a fresh export";

  exportTwoPictures(first, dir->file("again.mpg"));
  EXPECT_TRUE(bytesOf(dir->file("again.mpg")) == fresh) << "the second export of an exporter differs";
  EXPECT_EQ(probe(dir->file("again.mpg"))["nb_read_frames"], "8");
}

TEST_F(VideoExportTest, ThePathGetsTheExtensionUnlessItHasOne) {
  struct PathCase {
    const char* given;
    const char* used;
  };
  const PathCase cases[] = {{"clip", "clip.mpg"}, {"clip.MPG", "clip.MPG"}, {"clip.mpg", "clip.mpg"}};
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.given);
    dvrVideoExport exporter(352, 288, 5);
    ASSERT_TRUE(exporter.start(dir->file(c.given)));
    EXPECT_EQ(exporter.path(), dir->file(c.used));
    EXPECT_TRUE(fs::exists(dir->file(c.used)));
    exporter.stop();
    fs::remove(dir->file(c.used));
    EXPECT_FALSE(fs::exists(dir->file(c.given)));
  }
}

TEST_F(VideoExportTest, APathThatCannotBeCreatedIsRefusedWithItsReason) {
  fs::create_directory(dir->file("taken.mpg"));
  struct FailCase {
    const char* given;
    const char* used;
    const char* reason;
  };
  const FailCase cases[] = {
      {"missing/clip", "missing/clip.mpg", "No such file or directory"},
      {"taken", "taken.mpg", "Is a directory"},
  };
  auto cam = camera(352, 288);
  showPicture(*cam, blocks(352, 288, 0));
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.given);
    dvrVideoExport exporter(352, 288, 5);
    EXPECT_FALSE(exporter.start(dir->file(c.given)));
    EXPECT_FALSE(exporter.running());
    EXPECT_EQ(logged("[MPG SAVE] Could not open file " + dir->file(c.used) + ": " + c.reason + "!"), 1);
    // Pictures given all the same are coded but go nowhere, each frame saying so.
    const int before = logged("[MPG SAVE] File is not open, not writing!");
    EXPECT_TRUE(exporter.writeFrame(cam.get()));
    EXPECT_EQ(logged("[MPG SAVE] File is not open, not writing!"), before + 4);
  }
  EXPECT_FALSE(fs::exists(dir->file("missing")));
  EXPECT_TRUE(fs::is_empty(dir->file("taken.mpg")));
}

TEST_F(VideoExportTest, NoPictureWithoutACameraOrItsImageBuffer) {
  dvrVideoExport exporter(352, 288, 5);
  const std::string file = dir->file("nothing.mpg");
  ASSERT_TRUE(exporter.start(file));
  auto bare = pictureCamera(352, 288, dvrFORMAT_UYVY);  // never reinitialised: no image buffer
  ASSERT_EQ(bare->image(), nullptr);
  EXPECT_FALSE(exporter.writeFrame(bare.get()));
  EXPECT_FALSE(exporter.writeFrame(nullptr));
  exporter.stop();
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(VideoExportTest, AFullDiskEndsTheExportWithAnError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const std::string file = dir->file("full.mpg");
  fs::create_symlink("/dev/full", file);
  auto cam = camera(352, 288);
  showPicture(*cam, blocks(352, 288, 0));
  dvrVideoExport exporter(352, 288, 5);
  ASSERT_TRUE(exporter.start(file));
  EXPECT_FALSE(exporter.writeFrame(cam.get()));
  EXPECT_EQ(logged("[MPG SAVE] Could not write file " + file + "!"), 1);
}

TEST_F(VideoExportTest, DestroyingARunningExportClosesItsFile) {
  auto cam = camera(352, 288);
  showPicture(*cam, blocks(352, 288, 0));
  const std::string file = dir->file("left.mpg");
  {
    dvrVideoExport exporter(352, 288, 5);
    ASSERT_TRUE(exporter.start(file));
    ASSERT_TRUE(exporter.writeFrame(cam.get()));
    EXPECT_TRUE(processHoldsOpen(file));
  }
  EXPECT_FALSE(processHoldsOpen(file));
  EXPECT_EQ(probe(file)["nb_read_frames"], "4");
}

}  // namespace
