// The frame rate an encoder is opened at: recording codecs keep their fixed
// rate whatever setFrameRate says, a codec that declares its rate (the video
// export's MPEG-1 stream) is opened at that rate, for every rate 1..30.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pipeline/codec.h"
#include "pipeline/image.h"

namespace {

// A grey picture with a bright square, in the image's "UYVY" current frame.
void loadSquare(dvrImage& image) {
  std::uint8_t* frame = image.buffer(dvrBUF_CURRENT);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      std::uint8_t* p = frame + (static_cast<std::size_t>(y) * image.width() + x) * 2;
      p[0] = 128;
      p[1] = (x / 16 + y / 16) % 2 ? 200 : 60;
    }
}

TEST(CodecFrameRate, RecordingCodecsKeepTheirRateWhateverSetFrameRateSays) {
  // The camera gives every codec its "framerate" setting; the encoder still
  // runs at 12 frames a second, or 2 when every frame is a key frame.
  struct Case {
    const char* name;
    int keyInterval;  // -1: the codec's own
    int setRate;
    int encoderRate;
  };
  const Case cases[] = {
      {"MPG1", 5, 25, 12}, {"MPG1", 1, 30, 2}, {"MPG2", 5, 7, 12},
      {"MPG4", 5, 1, 12},  {"MPG4", 1, 25, 2}, {"MJPG", -1, 25, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " set to " + std::to_string(c.setRate));
    dvrImage image(176, 144, dvrFORMAT_UYVY);
    auto codec = dvrMakeCodec(&image, dvrCODEC_COMPRESS, c.name);
    ASSERT_NE(codec, nullptr);
    if (c.keyInterval >= 0) codec->setKeyInterval(c.keyInterval);
    ASSERT_TRUE(codec->setFrameRate(c.setRate));
    auto* ffmpeg = static_cast<dvrCodec_ffmpeg*>(codec.get());
    EXPECT_FALSE(ffmpeg->declaresFrameRate());
    ASSERT_TRUE(codec->open());
    EXPECT_EQ(ffmpeg->encoderState().frameRate, c.encoderRate);
  }
}

TEST(CodecFrameRate, Mpeg1DeclaringItsRateOpensAndCodesAtEveryRateFrom1To30) {
  for (int rate = 1; rate <= 30; ++rate) {
    SCOPED_TRACE("rate " + std::to_string(rate));
    dvrImage image(352, 288, dvrFORMAT_UYVY);
    dvrCodec_ffmpeg codec(&image, dvrCODEC_COMPRESS, dvrCodec_ffmpeg::MPEG1);
    codec.setKeyInterval(5);
    ASSERT_TRUE(codec.setFrameRate(rate));
    codec.setDeclaredFrameRate(true);
    ASSERT_TRUE(codec.open());
    EXPECT_EQ(codec.encoderState().frameRate, rate);
    loadSquare(image);
    for (int n = 0; n < 2; ++n) {
      image.setCompressedSize(0);
      ASSERT_TRUE(codec.compress());
      EXPECT_GT(image.compressedSize(), 0);
    }
  }
}

TEST(CodecFrameRate, TheDeclaredRateTakesEffectWithTheNextOpen) {
  dvrImage image(176, 144, dvrFORMAT_UYVY);
  dvrCodec_ffmpeg codec(&image, dvrCODEC_COMPRESS, dvrCodec_ffmpeg::MPEG1);
  codec.setKeyInterval(5);
  ASSERT_TRUE(codec.setFrameRate(7));
  ASSERT_TRUE(codec.open());
  EXPECT_EQ(codec.encoderState().frameRate, 12);
  codec.setDeclaredFrameRate(true);
  EXPECT_EQ(codec.encoderState().frameRate, 12);
  ASSERT_TRUE(codec.open());
  EXPECT_EQ(codec.encoderState().frameRate, 7);
  codec.setDeclaredFrameRate(false);
  ASSERT_TRUE(codec.open());
  EXPECT_EQ(codec.encoderState().frameRate, 12);
}

}  // namespace
