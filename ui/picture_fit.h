// Where a camera picture goes in a panel: the one geometry both camera
// panels draw by and the camera window maps the pointer through, so that the
// picture, the overlays over it and the clicks on it agree.
//
// A picture is shown at its own aspect ratio (square pixels: width over
// height). Letterbox shows the whole of it as large as the area allows,
// centred, with bars of the panel's background beside it; crop fills the
// whole area with it, centred, and cuts off what reaches past the area.
// Either way the result is the rectangle of the area the picture covers and
// the part of the picture shown there.
//
// Pure computations: no toolkit window is touched here; any thread.
#pragma once

// The global setting "aspectmode": how a picture of another shape than its
// area is fitted into it.
enum class dvrAspectMode { letterbox = 0, crop = 1 };

// The aspect mode of the setting's value; anything but 1 letterboxes.
dvrAspectMode dvrAspectModeOf(int setting);

// A part of a picture in fractions of its width and height (0..1).
struct dvrPicturePart {
  double left = 0, top = 0, right = 1, bottom = 1;
};

struct dvrPictureFit {
  // The area's pixels the picture covers: within the area, never empty
  // while the area is not.
  int x = 0, y = 0, width = 0, height = 0;
  // The part of the picture drawn over them.
  dvrPicturePart shown;

  // The place in the picture (fractions 0..1 of its width and height) under
  // a point of the area; a point on a bar maps beyond 0..1.
  double pictureX(double areaX) const;
  double pictureY(double areaY) const;
  // The point of the area where a place of the picture is drawn; a place
  // cut off lies outside the covered rectangle.
  double areaX(double pictureX) const;
  double areaY(double pictureY) const;
  // Whether an area point lies on the picture (not on a bar).
  bool covers(int areaX, int areaY) const;
};

// The fit of a picture of pictureWidth x pictureHeight pixels into an area
// of areaWidth x areaHeight, showing `part` of the picture (the whole by
// default; a digital zoom shows less) at the part's own aspect ratio. A
// picture or part of no size fills the whole area (its shape is not known).
dvrPictureFit dvrFitPicture(int areaWidth, int areaHeight, int pictureWidth, int pictureHeight,
                            dvrAspectMode mode, const dvrPicturePart& part = {});
