/*
 * Declares the settings every camera shares and reacts to "set" lines that change them.
 * applySetting stores an int or string value, then finds a change handler for the key in a fixed
 * table and runs it when the line's type matches. After that it asks for a reconnect when a
 * connection setting of a running camera has changed.
 */
#include "pipeline/camera_settings.h"

#include "core/command.h"
#include "core/language.h"
#include "core/text.h"
#include "pipeline/camera.h"
#include "pipeline/codec.h"
#include "pipeline/codec_table.h"
#include "pipeline/image.h"

using namespace dvrFlag;
namespace {
using enum dvrType;
}  // namespace

// Entries with an empty key are groups that label the settings declared after them; each default
// is set right after its declare.
void dvrDeclareCameraSettings(dvrSettingSet& s, int maxRate) {
  s.declare("", dvrTr("Visual settings"), GROUP, 0);
  s.declare("name", dvrTr("Camera title"), dvrTr("Camera title will be shown on titles of camera windows."),
            TEXT, STRING);

  s.declare("", dvrTr("Image compression"), GROUP, MENU);
  s.declare("codec", dvrTr("Codec"), dvrTr("The codec that is used."), CHOICE, ADVANCED | INT | SHOWTEXT);
  // Only codec rows with a label become choices, each valued by the row's setting.
  for (const dvrCodecRow& row : dvrCodecRows())
    if (!row.label.empty()) s.addChoice(dvrTr(std::string(row.label).c_str()), row.setting);
  // Quality ranges from 10 to 100 with a default of 50; changes to "compress" and to "quality"
  // both go to setCodecQuality.
  s.declare("compress", dvrTr("Quality"),
            dvrTr("Adjust compression quality. Better quality means more disk space being used."),
            SLIDER, INT, 10, 100);
  s.setInt("compress", 50);

  s.declare("", dvrTr("Image adjustments"), GROUP, MENU);
  // The capture rate runs from 1 to maxRate and defaults to 1, while framerate_c and framerate_m
  // further down start at 0.
  s.declare("framerate", dvrTr("Framerate"), "", SLIDER, INT, 1, maxRate);
  s.setInt("framerate", 1);
  s.declare("brightness", dvrTr("Brightness"), "", SLIDER, INT, 0, 255);
  s.declare("contrast", dvrTr("Contrast"), "", SLIDER, INT, 0, 255);
  s.declare("sharpness", dvrTr("Sharpness"), "", SLIDER, ADVANCED | INT, 0, 255);
  s.declare("color", dvrTr("Color"), "", SLIDER, ADVANCED | INT, 0, 255);

  s.declare("", dvrTr("Motion detection"), GROUP, MENU);
  s.declare("mot_sens1", dvrTr("Sensitivity A"), "", SLIDER, INT, 1, 16);
  s.setInt("mot_sens1", 4);
  s.declare("mot_sens2", dvrTr("Sensitivity B"), "", SLIDER, ADVANCED | INT, 1, 32);
  s.setInt("mot_sens2", 8);
  s.declare("mot_edge", dvrTr("Noise filter"), "", SLIDER, INT, 3, 7);
  s.setInt("mot_edge", 5);
  s.declare("mot_tol", dvrTr("Tolerance"), dvrTr("How much motion is tolerated until it is reported as motion."),
            SLIDER, ADVANCED | INT, 1, 64);
  s.setInt("mot_tol", 7);
  s.declare("md_type", dvrTr("Detection type"),
            dvrTr("Select the detection type to suit the camera environment. Note that selecting a "
               "filter might weaken the overall motion detection."),
            CHOICE, ADVANCED | INT | SHOWTEXT);
  s.addChoice(dvrTr("Normal"), 0);
  s.addChoice(dvrTr("Light change filter"), 1);
  s.declare("noclosewindow", "", HIDDEN, NOSAVE | INT);

  s.declare("", dvrTr("PTZ and access settings"), GROUP, MENU);
  s.declare("group", dvrTr("Group"), dvrTr("The group to which the camera belongs to."), CHOICE,
            ADVANCED | INT | SHOWTEXT);
  s.addChoice(dvrTr("No group"), 0);
  // The group choices are "No group" (0) and 1 to 4.
  for (int g = 1; g <= 4; ++g) s.addChoice(std::to_string(g), g);
  s.declare("dometype", dvrTr("PTZ control"), dvrTr("The protocol used by this dome."), CHOICE, INT | SHOWTEXT);
  s.addChoice(dvrTr("None"), 0);
  s.addChoice(dvrTr("Pelco-P"), 1);
  s.addChoice(dvrTr("Pelco-D"), 2);
  // The choice values are 0, 1, 2 and 99; rebuild passes the stored one to dvrMakeDome.
  s.addChoice(dvrTr("Network"), 99);
  s.declare("domecom", dvrTr("COM port"), dvrTr("The serial port to which the dome is connected to."), PORT,
            STRING | SHOWTEXT);
  s.declare("domeaddr", dvrTr("Address"),
            dvrTr("The address of the dome. There can be several domes connected to the same serial "
               "port, when each of them has a unique address."),
            CHOICE, INT | SHOWTEXT);
  // 65 address choices, 0 to 64.
  for (int a = 0; a <= 64; ++a) s.addChoice(std::to_string(a), a);
  s.declare("domexspeed", dvrTr("Dome X speed"),
            dvrTr("The relative horizontal speed of this dome. Values 1 to 10, where 1 is slowest and "
               "10 fastest."),
            SLIDER, ADVANCED | INT, 1, 10);
  s.setInt("domexspeed", 5);
  s.declare("domeyspeed", dvrTr("Dome Y speed"),
            dvrTr("The relative vertical speed of this dome. Values 1 to 10, where 1 is slowest and 10 "
               "fastest."),
            SLIDER, ADVANCED | INT, 1, 10);
  s.setInt("domeyspeed", 5);
  s.declare("domezspeed", dvrTr("Dome zoom speed"),
            dvrTr("The relative zooming speed of this dome. Values 1 to 10, where 1 is slowest and 10 "
               "fastest."),
            SLIDER, ADVANCED | INT, 1, 10);
  s.setInt("domezspeed", 5);
  s.declare("domecontrol", "", HIDDEN, STRING);
  // domecontrol is hidden and saved, defaulting to "relative".
  s.setText("domecontrol", "relative");

  // A second "Image adjustments" group, for runtime display settings that are not saved.
  s.declare("", dvrTr("Image adjustments"), GROUP, RUNTIME | NOSAVE);
  s.declare("rt_motion", dvrTr("Show motion"), CHECK, RUNTIME | INT);
  s.declare("rt_mask", dvrTr("Show mask"), CHECK, ADVANCED | RUNTIME | INT);
  s.declare("rt_status", dvrTr("Show status"), CHECK, ADVANCED | RUNTIME | INT);
  s.declare("rt_updateicon", dvrTr("Image icon"), CHECK, ADVANCED | RUNTIME | INT);
  const char* colourKeys[] = {"rt_colR", "rt_colG", "rt_colB", "rt_colI"};
  // dvrTrNoop only marks the labels; the loop translates them with dvrTr.
  const char* colourLabels[] = {dvrTrNoop("Red"), dvrTrNoop("Green"), dvrTrNoop("Blue"), dvrTrNoop("Brightness")};
  for (int i = 0; i < 4; ++i) {
    s.declare(colourKeys[i], dvrTr(colourLabels[i]), SLIDER, ADVANCED | RUNTIME | INT, 0, 255);
    // Red, green and blue default to 255, brightness to 128.
    s.setInt(colourKeys[i], i < 3 ? 255 : 128);
  }
  s.declare("rt_flipH", dvrTr("Flip horizontally"), CHECK, ADVANCED | RUNTIME | INT);
  s.declare("rt_flipV", dvrTr("Flip vertically"), CHECK, ADVANCED | RUNTIME | INT);
  s.declare("activity", "", HIDDEN, NOSAVE | INT);
  s.declare("needrestart", "", HIDDEN, NOSAVE | INT);
  s.declare("restartnow", "", HIDDEN, NOSAVE | INT);
  // mask0 to mask5, the mask texts that replaceImage loads into a new image buffer.
  for (int m = 0; m < 6; ++m) s.declare(dvrFormat("mask%d", m), "", HIDDEN, STRING);
  // Preset names 1 to 16, hidden and all labelled "Preset".
  for (int p = 1; p <= 16; ++p) s.declare(dvrFormat("domepresetname%d", p), dvrTr("Preset"), HIDDEN, STRING);

  s.declare("", dvrTr("Capturing settings"), GROUP, MENU);
  s.declare("recordbyrule", dvrTr("Motion record by rule"),
            dvrTr("Record only when the specified rule is true.\nLeave empty to ignore."), RULE,
            ADVANCED | STRING);
  s.declare("recordbyruleC", dvrTr("Continuous record by rule"),
            dvrTr("Record continuously when the specified rule is true.\nLeave empty to ignore."), RULE,
            ADVANCED | STRING);
  // Ranges from 0 to maxRate; its change handler holds it at or below the capture rate.
  s.declare("framerate_c", dvrTr("Continuous framerate"),
            dvrTr("This is the framerate for the continuous recording when the rule is applied."),
            SLIDER, INT, 0, maxRate);
  s.declare("framerate_m", dvrTr("Motion record framerate"),
            dvrTr("This is the framerate for the motion recording. Default is maximum, which depends "
               "on the capturing framerate."),
            SLIDER, INT, 0, maxRate);
  s.declare("postframes", dvrTr("Post motion recording"),
            dvrTr("How many frames to record after detected motion. Usually this can be zero, but "
               "increase the amount in challenging environments where motion detection must be "
               "tolerant."),
            SLIDER, ADVANCED | INT, 0, 20);
  s.declare("restart", "", HIDDEN, NOSAVE | INT);
  s.declare("force_size", "", HIDDEN, NOSAVE | INT);
  s.declare("streaming", "", HIDDEN, NOSAVE | INT);
}

// ---- change handlers ----------------------------------------------------------------------------

// What a "set camera" line of a common setting does once its value is stored.
struct dvrCamera::SettingHandler {
  const char* key;
  bool text;  // reacts to a "string" line; otherwise to an "int" line
  // Called after the value is stored; value is the parsed int, or 0 for a string line.
  void (*apply)(dvrCamera& camera, int value);
};

const dvrCamera::SettingHandler* dvrCamera::settingHandler(std::string_view key) {
  // The motion values need no handler: the capture thread copies them with
  // the frame's settings.
  static const SettingHandler kHandlers[] = {
      {"brightness", false, [](dvrCamera& c, int v) { c.setBrightness(v); }},
      {"contrast", false, [](dvrCamera& c, int v) { c.setContrast(v); }},
      {"sharpness", false, [](dvrCamera& c, int v) { c.setSharpness(v); }},
      {"color", false, [](dvrCamera& c, int v) { c.setColor(v); }},
      // The image buffer and codec are made from these: a running camera starts again.
      {"resolution", false, [](dvrCamera& c, int) { if (c.running_) c.restart(); }},
      {"codec", false, [](dvrCamera& c, int) { if (c.running_) c.restart(); }},
      {"format", false, [](dvrCamera& c, int) { if (c.running_) c.restart(); }},
      {"quality", false, [](dvrCamera& c, int v) { c.setCodecQuality(v); }},
      {"compress", false, [](dvrCamera& c, int v) { c.setCodecQuality(v); }},
      {"framerate", false, [](dvrCamera& c, int v) { c.setFrameRate(v); }},
      // The continuous rate never exceeds the capture rate.
      {"framerate_c", false,
       [](dvrCamera& c, int v) {
         // Clamps after storing: with framerate 10, a framerate_c of 25 is stored and then set
         // back to 10.
         dvrSettingSet& s = c.settings();
         if (v > s.getInt("framerate")) s.setInt("framerate_c", s.getInt("framerate"));
       }},
      {"domeaddr", false, [](dvrCamera& c, int) { c.dome_.rebuild(c.settings()); }},
      {"dometype", false, [](dvrCamera& c, int) { c.dome_.rebuild(c.settings()); }},
      {"domecom", true, [](dvrCamera& c, int) { c.dome_.rebuild(c.settings()); }},
  };
  // A case-insensitive linear search in which the first matching row wins; a key with no row
  // answers null.
  for (const SettingHandler& h : kHandlers)
    if (dvrEqualNoCase(key, h.key)) return &h;
  return nullptr;
}

int dvrCamera::applySetting(const dvrCommand& command, int flag) {
  // The line's words are 3 for the key, 4 for the type and 5 for the value.
  const std::string_view key = command.param(3);
  const std::string_view type = command.param(4);
  dvrSettingSet& s = settings();
  const bool isInt = dvrEqualNoCase(type, "int");
  const bool isText = !isInt && dvrEqualNoCase(type, "string");
  // Any other type word goes to the object's own handling.
  if (!isInt && !isText) return dvrObject::applySetting(command, flag);
  int value = 0;
  const int index = s.find(key);
  // A setting that says where or how the camera connects, changed while it
  // runs: it connects again with the new value (restartnow, taken by the
  // next refresh).
  const bool connection = index >= 0 && (s.at(index).flags & dvrFlag::CONNECTION) != 0;
  bool changed = false;
  if (isInt) {
    value = dvrParseInt(command.param(5));
    // A format of 0 is stored as dvrFORMAT_UYVY, so the setting and the handler both see that
    // value.
    if (dvrEqualNoCase(key, "format") && value == 0) value = dvrFORMAT_UYVY;
    // The old and new values are compared before the store, so setting the same value again asks
    // for no reconnect.
    changed = connection && s.getInt(key) != value;
    s.setInt(key, value);
  } else {
    changed = connection && std::string_view(s.getText(key)) != command.param(5);
    s.setText(key, command.param(5));
  }
  // The handler runs only when its type matches the line: "int domecom 3" stores the value but
  // rebuilds no dome, and "string brightness 5" calls no setBrightness.
  if (const SettingHandler* handler = settingHandler(key); handler && handler->text == isText)
    handler->apply(*this, value);
  // Only a running camera is flagged; a changed connection setting of a stopped camera sets
  // nothing.
  if (changed && isRunning()) s.setInt("restartnow", 1);
  // Int and string lines always answer 1, whether or not the key is known.
  return 1;
}

void dvrCamera::setCodecQuality(int quality) {
  // Without a codec nothing happens here, and the value stays only in the settings.
  std::lock_guard<std::recursive_mutex> lock(codecLock_);
  if (codec_) codec_->setQuality(quality);
}
