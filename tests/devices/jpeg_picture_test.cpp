/*
 * Checks `dvrJpegSize` and `dvrDecodeJpeg` against pictures made with libjpeg-turbo. A two-colour
 * picture must come back as packed RGB rows with its size and colour order. Malformed, oversized,
 * truncated or damaged input must get its own refusal and leave the picture empty. Decodes running
 * on several threads at once must give the right results and print nothing. `makeJpeg` builds the
 * input, and `frameHeaderSizeAt` finds the size field so a test can patch it.
 */
#include "devices/jpeg_picture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// A JPEG of the size with a red left half and a blue right half.
std::vector<std::uint8_t> makeJpeg(int width, int height) {
  // Three bytes per pixel; the `size_t` cast makes the product in `size_t` rather than `int`.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      // Each half's colour sits far from the test's 180 and 70 thresholds, so 4:2:0 quality-90
      // loss cannot push a channel across them.
      p[0] = x < width / 2 ? 230 : 20;
      p[1] = 20;
      p[2] = x < width / 2 ? 20 : 230;
    }
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // A pitch of 0 means rows packed at width * 3 bytes.
  const int rc = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
  std::vector<std::uint8_t> jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  // The output buffer comes from turbojpeg and is released with its own free call.
  tjFree(out);
  tjDestroy(handle);
  EXPECT_FALSE(jpeg.empty());
  return jpeg;
}

// The offset of the frame header's height field.
std::size_t frameHeaderSizeAt(const std::vector<std::uint8_t>& jpeg) {
  // Scanning starts after the two-byte start marker. After the FF C0 marker come a two-byte length
  // and a one-byte precision, so the height is at i + 5 and the width at i + 7. Returning 0 cannot
  // be confused with a hit, because every hit is at least 7.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 5;
  return 0;
}

TEST(JpegPictureTest, DecodesIntoRgbRows) {
  const auto jpeg = makeJpeg(64, 48);
  int width = 0, height = 0;
  ASSERT_TRUE(dvrJpegSize(jpeg.data(), jpeg.size(), width, height));
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
  dvrRgbPicture picture;
  ASSERT_EQ(dvrDecodeJpeg(jpeg.data(), jpeg.size(), picture), dvrJpegResult::ok);
  ASSERT_EQ(picture.rgb.size(), 64u * 48 * 3);
  // Pixel (5, 10) is in the red half and pixel (60, 10) in the blue half of the 64-pixel-wide
  // picture.
  const std::uint8_t* left = &picture.rgb[(10 * 64 + 5) * 3];
  const std::uint8_t* right = &picture.rgb[(10 * 64 + 60) * 3];
  EXPECT_GT(left[0], 180);  // R, G, B order
  EXPECT_LT(left[2], 70);
  EXPECT_GT(right[2], 180);
  EXPECT_LT(right[0], 70);
}

TEST(JpegPictureTest, RefusesWhatIsNotACompletePicture) {
  const auto jpeg = makeJpeg(64, 48);
  std::vector<std::uint8_t> huge = jpeg;
  const std::size_t at = frameHeaderSizeAt(huge);
  ASSERT_NE(at, 0u);
  // Height is written first, then width, each as two big-endian bytes.
  huge[at] = 0xEA;  // 60000 x 60000: refused before anything is allocated
  huge[at + 1] = 0x60;
  huge[at + 2] = 0xEA;
  huge[at + 3] = 0x60;
  std::vector<std::uint8_t> garbage(4000);
  // Multiplying by 37 and adding 11, truncated to a byte, gives a fixed mix of values.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
  std::vector<std::uint8_t> html = {'<', 'h', 't', 'm', 'l', '>', '4', '0', '4'};
  std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  // This cut keeps the height but ends before the width.
  std::vector<std::uint8_t> headerOnly(jpeg.begin(), jpeg.begin() + static_cast<long>(at) + 2);
  std::vector<std::uint8_t> brokenScan = jpeg;  // header intact, scan data overwritten
  // The last two bytes, the end marker, are left as they were.
  for (std::size_t i = brokenScan.size() / 2; i + 2 < brokenScan.size(); ++i) brokenScan[i] = 0xFF;

  struct Row {
    const char* label;
    const std::vector<std::uint8_t>* bytes;
    dvrJpegResult result;
  };
  const std::vector<std::uint8_t> empty;
  const Row rows[] = {
      {"empty", &empty, dvrJpegResult::notJpeg},
      {"an error page", &html, dvrJpegResult::notJpeg},
      {"random bytes", &garbage, dvrJpegResult::notJpeg},
      {"ends inside the frame header", &headerOnly, dvrJpegResult::notJpeg},
      {"60000 x 60000", &huge, dvrJpegResult::tooLarge},
      {"cut off half way", &cut, dvrJpegResult::broken},
      {"scan data destroyed", &brokenScan, dvrJpegResult::broken},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    dvrRgbPicture picture;
    EXPECT_EQ(dvrDecodeJpeg(r.bytes->data(), r.bytes->size(), picture), r.result);
    // Every refusal, including `tooLarge`, leaves the output picture empty.
    EXPECT_TRUE(picture.rgb.empty());
  }
}

// Capture threads decode at the same time: a broken picture is refused on
// each of them, and the decoder's complaints are not printed.
TEST(JpegPictureTest, BrokenPicturesOnSeveralThreadsAreRefusedSilently) {
  const auto good = makeJpeg(64, 48);
  std::vector<std::uint8_t> brokenScan = good;
  for (std::size_t i = brokenScan.size() / 2; i + 2 < brokenScan.size(); ++i) brokenScan[i] = 0xFF;

  testing::internal::CaptureStderr();
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread reuses one picture and alternates broken and good decodes, so a refusal must not
    // spoil the next decode. In all, 4 threads × 20 rounds × 2 gives 160 decodes.
    threads.emplace_back([&] {
      dvrRgbPicture picture;
      for (int i = 0; i < kRounds; ++i) {
        // `wrong` is atomic because all threads increment it.
        if (dvrDecodeJpeg(brokenScan.data(), brokenScan.size(), picture) != dvrJpegResult::broken) ++wrong;
        if (dvrDecodeJpeg(good.data(), good.size(), picture) != dvrJpegResult::ok) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string printed = testing::internal::GetCapturedStderr();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(printed, "") << "the decoder's complaints are not printed";
}

}  // namespace
