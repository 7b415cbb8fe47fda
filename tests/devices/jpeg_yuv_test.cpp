#include "devices/jpeg_yuv.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/jpeg_picture.h"
#include "pipeline/image.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// An RGB picture with smooth gradients, a grey ramp and a few coloured
// shapes with hard edges: what a camera sees, in small.
std::vector<std::uint8_t> scene(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<std::uint8_t>(40 + 180 * x / width);
      p[1] = static_cast<std::uint8_t>(30 + 200 * y / height);
      p[2] = static_cast<std::uint8_t>(200 - 150 * (x + y) / (width + height));
      if (y > height * 3 / 4) p[0] = p[1] = p[2] = static_cast<std::uint8_t>(255 * x / width);
      if (x > width / 8 && x < width / 3 && y > height / 8 && y < height / 2) {
        p[0] = 220, p[1] = 40, p[2] = 40;
      }
      const int dx = x - width * 2 / 3, dy = y - height / 3;
      if (dx * dx + dy * dy < height * height / 25) p[0] = 30, p[1] = 60, p[2] = 210;
    }
  return rgb;
}

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& rgb, int width, int height, int subsampling,
                                 int quality = 92) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, subsampling, quality,
                             TJFLAG_ACCURATEDCT);
  std::vector<std::uint8_t> jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

// The picture the recorder shows for a decoded YUV420P frame: the image
// buffer's own conversion to RGB.
std::vector<std::uint8_t> shownRgb(const std::vector<std::uint8_t>& yuv, int width, int height) {
  dvrImage image(width, height, dvrFORMAT_YUV420P);
  std::copy(yuv.begin(), yuv.end(), image.buffer(dvrBUF_CURRENT));
  const std::uint8_t* rgb = image.convertCurrent(dvrFORMAT_RGB24, 0);
  return std::vector<std::uint8_t>(rgb, rgb + static_cast<std::size_t>(width) * height * 3);
}

// What the encoder was given for a snapshot before: the RGB decode brought to
// YUV420P by the library's scaler, as the codec did.
std::vector<std::uint8_t> rgbToYuv420(const std::vector<std::uint8_t>& rgb, int width, int height) {
  std::vector<std::uint8_t> yuv(dvrYuv420Bytes(width, height));
  SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                                      SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  const std::uint8_t* from[4] = {rgb.data()};
  const int fromStrides[4] = {width * 3};
  std::uint8_t* to[4] = {yuv.data(), yuv.data() + width * height,
                         yuv.data() + width * height + (width / 2) * (height / 2)};
  const int toStrides[4] = {width, width / 2, width / 2};
  sws_scale(scaler, from, fromStrides, 0, height, to, toStrides);
  sws_freeContext(scaler);
  return yuv;
}

struct Difference {
  double mean = 0;
  int p99 = 0;  // the 99th percentile of the per-byte differences
};

Difference compare(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::vector<int> d(n);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) total += d[i] = std::abs(a[i] - b[i]);
  std::sort(d.begin(), d.end());
  return {total / static_cast<double>(n), d[n * 99 / 100]};
}

// The planes the encoder now gets from libjpeg-turbo are the planes it got
// from the RGB decode through the scaler, within what another
// colour conversion changes, for every subsampling a camera may use and for
// sizes that do not fill whole blocks.
TEST(JpegYuvTest, GivesThePictureOfTheRgbPath) {
  // Chroma: 4:2:0 has the encoder's own samples; the others lose or pick
  // samples where the scaler averaged them, which shows at hard colour edges.
  struct Case {
    const char* label;
    int subsampling, width, height, chromaP99;
  };
  const Case cases[] = {
      {"4:2:0", TJSAMP_420, 96, 64, 16},  {"4:2:2", TJSAMP_422, 96, 64, 40}, {"4:4:4", TJSAMP_444, 96, 64, 48},
      {"4:4:0", TJSAMP_440, 96, 64, 40},  {"4:1:1", TJSAMP_411, 96, 64, 40}, {"grey", TJSAMP_GRAY, 96, 64, 1},
      {"4:2:0 of 90 x 58", TJSAMP_420, 90, 58, 16},
  };
  dvrJpegDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto jpeg = encode(scene(c.width, c.height), c.width, c.height, c.subsampling);
    ASSERT_FALSE(jpeg.empty());
    dvrRgbPicture reference;
    ASSERT_EQ(dvrDecodeJpeg(jpeg.data(), jpeg.size(), reference), dvrJpegResult::ok);
    const auto before = rgbToYuv420(reference.rgb, c.width, c.height);

    ASSERT_EQ(decoder.inspect(jpeg.data(), jpeg.size()), dvrJpegResult::ok);
    EXPECT_EQ(decoder.width(), c.width);
    EXPECT_EQ(decoder.height(), c.height);
    ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size()));
    ASSERT_EQ(decoder.decodedWidth(), c.width);
    const std::size_t bytes = dvrYuv420Bytes(c.width, c.height);
    std::vector<std::uint8_t> now(bytes + 16, 0xA5);
    decoder.toYuv420(now.data());
    for (std::size_t i = bytes; i < now.size(); ++i) ASSERT_EQ(now[i], 0xA5) << "written past the picture";

    const std::size_t lumaBytes = static_cast<std::size_t>(c.width) * c.height;
    const Difference luma = compare(now.data(), before.data(), lumaBytes);
    const Difference chroma = compare(now.data() + lumaBytes, before.data() + lumaBytes, bytes - lumaBytes);
    EXPECT_LT(luma.mean, 1.0);
    EXPECT_LE(luma.p99, 3);
    EXPECT_LT(chroma.mean, 3.0);
    EXPECT_LE(chroma.p99, c.chromaP99);

    // And what windows show of it is the toolkit's picture.
    const auto shown = shownRgb(std::vector<std::uint8_t>(now.begin(), now.begin() + static_cast<long>(bytes)),
                                c.width, c.height);
    EXPECT_LT(compare(shown.data(), reference.rgb.data(), shown.size()).mean, 4.0);
  }
}

// A wrong range or plane order shows at once on flat colours: each must come
// back as itself, with full-range black and white at studio black and white.
TEST(JpegYuvTest, FlatColoursKeepTheirValues) {
  struct Case {
    const char* label;
    std::uint8_t r, g, b;
  };
  const Case cases[] = {
      {"black", 0, 0, 0},     {"white", 255, 255, 255}, {"red", 230, 20, 20},
      {"green", 20, 200, 40}, {"blue", 20, 30, 230},    {"grey", 128, 128, 128},
  };
  dvrJpegDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::uint8_t> rgb(32 * 16 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = c.r, rgb[i + 1] = c.g, rgb[i + 2] = c.b;
    const auto jpeg = encode(rgb, 32, 16, TJSAMP_420, 100);
    ASSERT_EQ(decoder.inspect(jpeg.data(), jpeg.size()), dvrJpegResult::ok);
    ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size()));
    std::vector<std::uint8_t> yuv(dvrYuv420Bytes(32, 16));
    decoder.toYuv420(yuv.data());
    const auto shown = shownRgb(yuv, 32, 16);
    for (std::size_t i = 0; i < shown.size(); i += 3) {
      ASSERT_NEAR(shown[i], c.r, 4) << i;
      ASSERT_NEAR(shown[i + 1], c.g, 4) << i;
      ASSERT_NEAR(shown[i + 2], c.b, 4) << i;
    }
  }
}

// Every value maps within rounding of the exact studio value, the vector
// path (16 bytes at a time) as the byte-by-byte one.
TEST(JpegYuvTest, RangeMapsEveryValue) {
  std::vector<std::uint8_t> all(256 + 7);  // 16-byte blocks and a tail
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> luma(all.size()), chroma(all.size());
  dvrJpegLumaToStudio(all.data(), luma.data(), all.size());
  dvrJpegChromaToStudio(all.data(), chroma.data(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int v = all[i];
    EXPECT_LE(std::abs(luma[i] - (16 + v * 219.0 / 255.0)), 0.75) << v;
    EXPECT_LE(std::abs(chroma[i] - (128 + (v - 128) * 224.0 / 255.0)), 0.75) << v;
    std::uint8_t one;
    dvrJpegLumaToStudio(&all[i], &one, 1);
    EXPECT_EQ(one, luma[i]) << v;
    dvrJpegChromaToStudio(&all[i], &one, 1);
    EXPECT_EQ(one, chroma[i]) << v;
  }
  EXPECT_EQ(luma[0], 16);
  EXPECT_EQ(luma[255], 235);
  EXPECT_EQ(chroma[0], 16);
  EXPECT_EQ(chroma[128], 128);
  EXPECT_EQ(chroma[255], 240);
  // In place, as the decoder may use it.
  std::vector<std::uint8_t> same = all;
  dvrJpegLumaToStudio(same.data(), same.data(), same.size());
  EXPECT_EQ(same, luma);
}

// A scaled decode has the rounded-up size and the luma of the full picture
// averaged over the blocks it stands for.
TEST(JpegYuvTest, ScaledDecodesAverageTheFullPicture) {
  constexpr int kWidth = 352, kHeight = 288;
  const auto jpeg = encode(scene(kWidth, kHeight), kWidth, kHeight, TJSAMP_420);
  dvrJpegDecoder decoder;
  ASSERT_EQ(decoder.inspect(jpeg.data(), jpeg.size()), dvrJpegResult::ok);
  ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size()));
  std::vector<std::uint8_t> full(static_cast<std::size_t>(kWidth) * kHeight);
  decoder.lumaTo(full.data());
  for (int shift = 1; shift <= 3; ++shift) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    ASSERT_TRUE(decoder.decode(jpeg.data(), jpeg.size(), shift));
    const int w = decoder.decodedWidth(), h = decoder.decodedHeight();
    EXPECT_EQ(w, (kWidth + (1 << shift) - 1) >> shift);
    EXPECT_EQ(h, (kHeight + (1 << shift) - 1) >> shift);
    std::vector<std::uint8_t> small(static_cast<std::size_t>(w) * h);
    decoder.lumaTo(small.data());
    double total = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int sum = 0, n = 0;
        for (int yy = y << shift; yy < std::min(kHeight, (y + 1) << shift); ++yy)
          for (int xx = x << shift; xx < std::min(kWidth, (x + 1) << shift); ++xx, ++n)
            sum += full[static_cast<std::size_t>(yy) * kWidth + xx];
        total += std::abs(small[static_cast<std::size_t>(y) * w + x] - static_cast<double>(sum) / n);
      }
    EXPECT_LT(total / (static_cast<double>(w) * h), 3.0);
  }
}

// What is not a whole picture is refused before or by the decode, and a
// refused inspect leaves nothing to decode.
TEST(JpegYuvTest, RefusesWhatIsNotACompletePicture) {
  const auto jpeg = encode(scene(64, 48), 64, 48, TJSAMP_420);
  std::size_t sizeAt = 0;
  for (std::size_t i = 2; i + 9 < jpeg.size() && !sizeAt; ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) sizeAt = i + 5;
  ASSERT_NE(sizeAt, 0u);
  std::vector<std::uint8_t> huge = jpeg;
  huge[sizeAt] = 0xEA, huge[sizeAt + 1] = 0x60, huge[sizeAt + 2] = 0xEA, huge[sizeAt + 3] = 0x60;
  std::vector<std::uint8_t> garbage(4000);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::vector<std::uint8_t> html = {'<', 'h', 't', 'm', 'l', '>', '4', '0', '4'};
  const std::vector<std::uint8_t> cut(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  std::vector<std::uint8_t> brokenScan = jpeg;
  for (std::size_t i = brokenScan.size() / 2; i + 2 < brokenScan.size(); ++i) brokenScan[i] = 0xFF;
  const std::vector<std::uint8_t> empty;

  struct Row {
    const char* label;
    const std::vector<std::uint8_t>* bytes;
    dvrJpegResult inspected;
    bool decodes;
  };
  const Row rows[] = {
      {"empty", &empty, dvrJpegResult::notJpeg, false},
      {"an error page", &html, dvrJpegResult::notJpeg, false},
      {"random bytes", &garbage, dvrJpegResult::notJpeg, false},
      {"60000 x 60000", &huge, dvrJpegResult::tooLarge, false},
      {"cut off half way", &cut, dvrJpegResult::broken, false},
      {"scan data destroyed", &brokenScan, dvrJpegResult::ok, false},
      {"a whole picture", &jpeg, dvrJpegResult::ok, true},
  };
  dvrJpegDecoder decoder;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(decoder.inspect(r.bytes->data(), r.bytes->size()), r.inspected);
    EXPECT_EQ(decoder.decode(r.bytes->data(), r.bytes->size()), r.decodes);
    EXPECT_EQ(decoder.decodedWidth(), r.decodes ? 64 : 0);
  }
}

}  // namespace
