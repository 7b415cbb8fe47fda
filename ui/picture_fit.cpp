/*
 * Maps between an area's pixels and fractions of a camera picture. dvrFitPicture computes the
 * covered rectangle and the shown part once; the four mapping methods then convert pointer or
 * overlay positions through that result, each falling back to the first edge when the span it
 * divides by is zero.
 */
#include "ui/picture_fit.h"

#include <algorithm>
#include <cmath>

dvrAspectMode dvrAspectModeOf(int setting) { return setting == 1 ? dvrAspectMode::crop : dvrAspectMode::letterbox; }

double dvrPictureFit::pictureX(double ax) const {
  // A linear map of the covered rectangle onto the shown part: with x = 10, width = 100 and shown
  // 0..1, area point 60 gives 0.5, and points left of x give values below shown.left.
  return width > 0 ? shown.left + (ax - x) / width * (shown.right - shown.left) : shown.left;
}

double dvrPictureFit::pictureY(double ay) const {
  return height > 0 ? shown.top + (ay - y) / height * (shown.bottom - shown.top) : shown.top;
}

double dvrPictureFit::areaX(double px) const {
  const double span = shown.right - shown.left;
  return span > 0 ? x + (px - shown.left) / span * width : x;
}

double dvrPictureFit::areaY(double py) const {
  const double span = shown.bottom - shown.top;
  return span > 0 ? y + (py - shown.top) / span * height : y;
}

// Half-open, so the pixel at x + width already lies on the bar.
bool dvrPictureFit::covers(int ax, int ay) const {
  return ax >= x && ax < x + width && ay >= y && ay < y + height;
}

dvrPictureFit dvrFitPicture(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight,
                            dvrAspectMode mode, const dvrPicturePart& part) {
  dvrPictureFit fit;
  fit.width = std::max(areaWidth, 0);
  fit.height = std::max(areaHeight, 0);
  fit.shown = part;
  const double partWidth = (part.right - part.left) * pictureWidth;
  const double partHeight = (part.bottom - part.top) * pictureHeight;
  // An empty area or a part of no size keeps the whole area and the requested part, and nothing
  // below divides by zero.
  if (fit.width == 0 || fit.height == 0 || !(partWidth > 0) || !(partHeight > 0)) return fit;

  const double aspect = partWidth / partHeight;
  const bool areaWider = static_cast<double>(areaWidth) / areaHeight > aspect;
  if (mode == dvrAspectMode::letterbox) {
    // Letterbox on a wider area keeps the full height, e.g. a 200x100 area with aspect 1.33 gives
    // width 133 and x = 33; the clamp keeps at least one pixel.
    if (areaWider)
      fit.width = std::clamp(static_cast<int>(std::lround(areaHeight * aspect)), 1, areaWidth);
    else
      fit.height = std::clamp(static_cast<int>(std::lround(areaWidth / aspect)), 1, areaHeight);
    fit.x = (areaWidth - fit.width) / 2;
    fit.y = (areaHeight - fit.height) / 2;
    return fit;
  }
  // Crop: the picture scaled to cover the area; the middle of the part shows.
  if (areaWider) {
    // Crop on a wider area keeps the full width, so only part of the height fits: 200x100 at
    // aspect 1.33 keeps 0.67 of the span, trimmed equally top and bottom.
    const double kept = areaHeight * aspect / areaWidth;  // the share of the part's height in view
    const double span = part.bottom - part.top;
    fit.shown.top = part.top + span * (1 - kept) / 2;
    fit.shown.bottom = fit.shown.top + span * kept;
  } else {
    const double kept = areaWidth / (areaHeight * aspect);
    const double span = part.right - part.left;
    fit.shown.left = part.left + span * (1 - kept) / 2;
    fit.shown.right = fit.shown.left + span * kept;
  }
  return fit;
}
