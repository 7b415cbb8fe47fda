/*
 * Describes a camera on a Brisa board. Its resolutions come from the board's table for PAL or
 * NTSC, and it adds a no-switching option and a read-only frames-left counter. At start the stored
 * picture settings are applied. A changed no-switching or frame-rate setting is also passed on to
 * the board.
 */
#include "devices/camera_brisa.h"

#include "core/command.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/text.h"
#include "devices/board_brisa.h"
#include "pipeline/image.h"

namespace {
using enum dvrType;
}  // namespace
using namespace dvrFlag;

namespace {

// The board's resolution table; only the three the board records well are offered.
dvrCameraShape brisaShape(dvrBoard* board) {
  const bool pal = dvrCamera::boardIsPal(board);
  dvrCameraShape shape;
  // Indices 0..12 give thirteen resolutions in table order, so the relabelled entries 2, 5 and 8
  // are positions in this list.
  for (int index = 0; index <= 12; ++index) {
    const dvrBrisaPictureSize size = dvrBrisaResolution(index, pal);
    shape.resolution(size.width, size.height);
  }
  shape.resolutions[2].choice = pal ? "704 x 576 (4CIF)" : "704 x 480 (4CIF)";
  shape.resolutions[5].choice = pal ? "704 x 288 (2CIF)" : "704 x 240 (2CIF)";
  shape.resolutions[8].choice = pal ? "352 x 288 (CIF)" : "352 x 240 (CIF)";
  // Index 8 (CIF) is the default; on PAL that is 352 x 288.
  shape.defaultResolution(8).format(dvrFORMAT_UYVY, "UYVY");
  for (const char* key : {"brightness", "contrast", "sharpness", "color", "hue"}) shape.value(key, 128);
  return shape;
}

}  // namespace

dvrCamera_brisa::dvrCamera_brisa(dvrBoard* board) : dvrCamera(board, brisaShape(board)) {
  dvrSettingSet& s = settings();
  s.declare("noswitch", dvrTr("No switching"), CHECK, INT);
  s.declare("framesleft", dvrTr("Frames left on Brisa"),
            dvrTr("This counter shows how many frames are still available for use in this camera group."), TEXT,
            NOSAVE | STRING | READONLY);
}

dvrCamera_brisa::~dvrCamera_brisa() { stop(); }

void dvrCamera_brisa::onStart() {
  dvrSettingSet& s = settings();
  setBrightness(s.getInt("brightness"));
  setContrast(s.getInt("contrast"));
  setSharpness(s.getInt("sharpness"));
  setColor(s.getInt("color"));
  setResolution(s.getInt("resolution"));
}

int dvrCamera_brisa::applySetting(const dvrCommand& command, int flag) {
  const std::string_view key = command.param(3);
  // On any other board type, both board calls are skipped and only the base class applies the
  // setting.
  auto* brisa = dynamic_cast<dvrBoard_brisa*>(board());
  // The board gets the new no-switch state before the base class stores it; 0 turns it off, any
  // other integer turns it on.
  if (brisa && dvrEqualNoCase(key, "noswitch")) brisa->setNoSwitch(input(), dvrParseInt(command.param(5)) != 0);
  const int result = dvrCamera::applySetting(command, flag);
  // This runs only after the base class has applied the change.
  if (brisa && dvrEqualNoCase(key, "framerate")) brisa->refreshFramesLeft();
  return result;
}
