// The picture's place in a camera panel, letterboxed or cropped, and the
// mapping of panel points to places of the picture, computed without windows.
#include "ui/picture_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Formats a fit as "x,y widthxheight showing left,top-right,bottom" for the trace of a failing
// case; std::to_string prints the fractions with six decimals.
std::string describe(const dvrPictureFit& f) {
  return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
         std::to_string(f.height) + " showing " + std::to_string(f.shown.left) + "," + std::to_string(f.shown.top) +
         "-" + std::to_string(f.shown.right) + "," + std::to_string(f.shown.bottom);
}

TEST(PictureFit, RectangleAndShownPartPerShapeAndMode) {
  using enum dvrAspectMode;
  // One row of the table: the area and picture sizes, the mode and the part asked for, then the
  // rectangle and shown part expected from dvrFitPicture.
  struct Case {
    const char* what;
    int areaWidth, areaHeight, pictureWidth, pictureHeight;
    dvrAspectMode mode;
    dvrPicturePart part;
    int x, y, width, height;
    dvrPicturePart shown;
  };
  // The default part, which the cases take as the whole picture, both as input and as the expected
  // shown part when nothing is cut.
  const dvrPicturePart whole;
  // Worked rectangles: 1280 x 720 scaled to 400 wide is 225 high, leaving 75 rows with 37 above;
  // 1080 x 1920 scaled to 300 high is 168.75 wide, shown as 169 at x 115; the part {0.5, 0, 1, 1}
  // of 1280 x 720 is 640 x 720, so cropped into a 4:3 area it keeps 2/3 of its height, from 1/6 to
  // 5/6.
  const Case cases[] = {
      {"16:9 in a 4:3 area: bars above and below", 400, 300, 1280, 720, letterbox, whole, 0, 37, 400, 225, whole},
      {"4:3 in a 16:9 area: bars left and right", 640, 360, 640, 480, letterbox, whole, 80, 0, 480, 360, whole},
      {"the same shape fills the area", 352, 288, 704, 576, letterbox, whole, 0, 0, 352, 288, whole},
      {"11:9 in a slightly taller area", 352, 300, 352, 288, letterbox, whole, 0, 6, 352, 288, whole},
      {"4K in a small window", 320, 240, 3840, 2160, letterbox, whole, 0, 30, 320, 180, whole},
      {"an upright picture", 400, 300, 1080, 1920, letterbox, whole, 115, 0, 169, 300, whole},
      {"a sliver of an area still shows a pixel", 1, 1000, 1920, 1080, letterbox, whole, 0, 499, 1, 1, whole},
      {"16:9 cropped into 4:3: the middle three quarters of its width", 400, 300, 1920, 1080, crop, whole, 0, 0,
       400, 300, {0.125, 0, 0.875, 1}},
      {"4:3 cropped into 16:9: the middle three quarters of its height", 640, 360, 640, 480, crop, whole, 0, 0, 640,
       360, {0, 0.125, 1, 0.875}},
      {"cropping the same shape cuts nothing", 352, 288, 704, 576, crop, whole, 0, 0, 352, 288, whole},
      {"a zoomed part keeps the picture's shape", 400, 300, 1280, 720, letterbox, {0.25, 0.25, 0.75, 0.75}, 0, 37,
       400, 225, {0.25, 0.25, 0.75, 0.75}},
      {"a part of its own shape", 400, 300, 1280, 720, letterbox, {0, 0, 0.5, 1}, 66, 0, 267, 300, {0, 0, 0.5, 1}},
      {"a part cropped", 400, 300, 1280, 720, crop, {0.5, 0, 1, 1}, 0, 0, 400, 300,
       {0.5, 1.0 / 6, 1, 5.0 / 6}},
      {"no picture size yet: the whole area", 400, 300, 0, 0, letterbox, whole, 0, 0, 400, 300, whole},
      {"no area", 0, 0, 1280, 720, letterbox, whole, 0, 0, 0, 0, whole},
  };
  // Each case gets a fresh fit, and the trace names the case together with the fit that was
  // computed.
  for (const Case& c : cases) {
    const dvrPictureFit f = dvrFitPicture(c.areaWidth, c.areaHeight, c.pictureWidth, c.pictureHeight, c.mode, c.part);
    SCOPED_TRACE(std::string(c.what) + ": " + describe(f));
    EXPECT_EQ(f.x, c.x);
    EXPECT_EQ(f.y, c.y);
    EXPECT_EQ(f.width, c.width);
    EXPECT_EQ(f.height, c.height);
    EXPECT_NEAR(f.shown.left, c.shown.left, 1e-9);
    EXPECT_NEAR(f.shown.top, c.shown.top, 1e-9);
    EXPECT_NEAR(f.shown.right, c.shown.right, 1e-9);
    EXPECT_NEAR(f.shown.bottom, c.shown.bottom, 1e-9);
    // Letterboxed, the rectangle has the picture's shape within a pixel's rounding.
    if (c.mode == letterbox && c.pictureWidth > 0 && c.areaWidth > 1) {
      // The part's own shape in pixels, e.g. 640 / 720 for {0, 0, 0.5, 1} of 1280 x 720; the
      // tolerance, that shape divided by the shorter side, allows one pixel of rounding. The guard
      // skips the case without a picture size and the area one pixel wide.
      const double shown = (c.part.right - c.part.left) * c.pictureWidth / ((c.part.bottom - c.part.top) * c.pictureHeight);
      EXPECT_NEAR(static_cast<double>(f.width) / f.height, shown, shown / std::min(f.width, f.height));
    }
  }
}

// Maps both ways between panel coordinates and fractions of the whole picture: the bars fall
// outside 0..1, covers() tells the picture's pixels, and every place survives a round trip.
TEST(PictureFit, PointsMapBetweenTheAreaAndThePicture) {
  // 1280 x 720 letterboxed in 400 x 300: the picture covers rows 37..261.
  const dvrPictureFit boxed = dvrFitPicture(400, 300, 1280, 720, dvrAspectMode::letterbox);
  // The fractions are linear in area coordinates: boxed has y 37 and height 225, so pictureY(y) is
  // (y - 37) / 225, giving 0 at 37 and 1 at 262, one past the last covered row.
  EXPECT_DOUBLE_EQ(boxed.pictureX(200), 0.5);
  EXPECT_DOUBLE_EQ(boxed.pictureY(37), 0.0) << "the first row of the picture";
  EXPECT_DOUBLE_EQ(boxed.pictureY(37 + 225), 1.0);
  EXPECT_LT(boxed.pictureY(10), 0.0) << "a point on the upper bar lies above the picture";
  EXPECT_GT(boxed.pictureY(290), 1.0) << "and one on the lower bar below it";
  EXPECT_FALSE(boxed.covers(200, 10));
  EXPECT_FALSE(boxed.covers(200, 262));
  EXPECT_TRUE(boxed.covers(200, 261));
  EXPECT_TRUE(boxed.covers(0, 37));
  // areaY is not rounded: 37 plus half of 225.
  EXPECT_DOUBLE_EQ(boxed.areaY(0.5), 37 + 112.5);

  // 1920 x 1080 cropped into 400 x 300: the left and right eighths are cut off.
  const dvrPictureFit cropped = dvrFitPicture(400, 300, 1920, 1080, dvrAspectMode::crop);
  // 1920 x 1080 scaled to 300 high is 533⅓ wide, of which the middle 400 show, so area x 0 is
  // picture 0.125 and x 400 is 0.875.
  EXPECT_DOUBLE_EQ(cropped.pictureX(0), 0.125);
  EXPECT_DOUBLE_EQ(cropped.pictureX(400), 0.875);
  EXPECT_DOUBLE_EQ(cropped.pictureY(150), 0.5);
  // The 66⅔ pixels cut from the left lie before the area, so the picture's left edge maps to a
  // negative x.
  EXPECT_LT(cropped.areaX(0.0), 0.0) << "the picture's left edge is cut off";
  EXPECT_TRUE(cropped.covers(0, 0));
  EXPECT_TRUE(cropped.covers(399, 299));

  // A place of the picture and back, through letterbox, crop and a zoomed part.
  const dvrPictureFit zoomed =
      dvrFitPicture(300, 300, 1280, 720, dvrAspectMode::letterbox, {0.5, 0.5, 1, 1});
  // The round trip must give back each place for every fit, even places outside the shown part of
  // the zoomed fit.
  for (const dvrPictureFit& f : {boxed, cropped, zoomed})
    for (double place : {0.0, 0.3, 0.5, 0.77, 1.0}) {
      EXPECT_NEAR(f.pictureX(f.areaX(place)), place, 1e-9) << describe(f);
      EXPECT_NEAR(f.pictureY(f.areaY(place)), place, 1e-9) << describe(f);
    }
  // The zoomed fit's left edge shows the part's left edge, 0.5 of the whole picture: fractions
  // stay relative to the whole picture, not the part.
  EXPECT_DOUBLE_EQ(zoomed.pictureX(zoomed.x), 0.5) << "the zoomed part's left edge";
}

// The aspect setting's integer: 0 letterboxes, 1 crops, and any other value falls back to
// letterbox.
TEST(PictureFit, TheSettingPicksTheMode) {
  EXPECT_EQ(dvrAspectModeOf(0), dvrAspectMode::letterbox);
  EXPECT_EQ(dvrAspectModeOf(1), dvrAspectMode::crop);
  EXPECT_EQ(dvrAspectModeOf(7), dvrAspectMode::letterbox) << "an unknown value letterboxes";
}

}  // namespace
