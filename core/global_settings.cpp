/*
 * Declares every global setting in display order: GROUP entries open the visual, program, viewer
 * and communications sections and BREAK entries close them. Integer settings go through
 * declareInt, which translates label and help and stores the default; the text and rule settings
 * call declare directly. Choice settings add their choices right after the declaration, and every
 * one except stmode stores its default once more afterwards.
 */
#include "core/global_settings.h"

#include <wx/datetime.h>

#include "core/language.h"
#include "core/settings.h"
#include "core/text.h"

using namespace dvrFlag;
namespace {
using enum dvrType;
}  // namespace

namespace {

// Declares one setting with a translated label and help text and stores its default.
void declareInt(dvrSettingSet& s, const char* key, const char* label, const char* help,
                dvrType type, std::uint32_t flags, int value, int min = 0, int max = 0) {
  // Labels and help texts arrive as dvrTrNoop-marked literals and are translated here. min and max
  // stay 0 unless given; only the three SLIDER settings pass a range: keyinterval 1 to 10,
  // autorebootdelay 3 to 30, recordwddelay 5 to 60.
  s.declare(key, dvrTr(label), dvrTr(help), type, flags, min, max);
  // The default is stored at once, so a choice setting already has its value before its choices
  // are added.
  s.setInt(key, value);
}

void presentation(dvrSettingSet& s, dvrType type, const char* label) {
  // Presentation entries have an empty key, no help and flags 0; the label, marked with dvrTrNoop
  // by the caller, is translated here.
  s.declare("", dvrTr(label), type, 0);
}

}  // namespace

void dvrDeclareGlobalSettings(dvrSettingSet& g) {
  presentation(g, GROUP, dvrTrNoop("Visual settings"));
  // The recorder name is a text setting, so it is declared directly rather than through
  // declareInt; its default "Unnamed" is stored with setText and is not translated.
  g.declare("customer", dvrTr("Recorder name"),
            dvrTr("Name of this digital video recorder. The name is shown on titlebars."), TEXT,
            STRING);
  g.setText("customer", "Unnamed");

  declareInt(g, "stmode", dvrTrNoop("Live view mode"),
             dvrTrNoop("Default number of cameras shown in the live view."), CHOICE, INT, 16);
  // Ten choices with empty texts whose values are camera counts; the default 16 stored by
  // declareInt is the eighth of them.
  for (int v : {1, 4, 6, 8, 9, 10, 13, 16, 25, 36}) g.addChoice("", v);
  // The integer set before the choices existed gave the text "16"; keep it so.

  declareInt(g, "lastmode", dvrTrNoop("Restore last view"),
             dvrTrNoop("If this is selected, the camera views will open as the were last closed."), CHECK,
             INT, 0);
  declareInt(g, "drawmode", dvrTrNoop("Draw mode"), dvrTrNoop("Choosing OpenGL is usually a good idea."),
             CHOICE, INT | SHOWTEXT | ADVANCED, 0);
  g.addChoice(dvrTr("OpenGL"), 0);
  g.addChoice(dvrTr("GDI"), 1);
  // Stored again now that the choices exist; every choice setting below does the same, and only
  // stmode keeps the default stored before its choices.
  g.setInt("drawmode", 0);
  declareInt(g, "showcamnum", dvrTrNoop("Show camera number"),
             dvrTrNoop("Show camera number on camera windows' titlebars."), CHECK, INT, 1);
  declareInt(g, "showcamrec", dvrTrNoop("Show record light"),
             dvrTrNoop("Show a little red square in the camera window when recording."), CHECK, INT, 1);
  declareInt(g, "showstatus", dvrTrNoop("Show camera status"),
             dvrTrNoop("Show camera capture and compression information on top of the image."), CHECK,
             INT | ADVANCED, 0);
  declareInt(g, "showcamptz", dvrTrNoop("Show PTZ overlay"),
             dvrTrNoop("Show Pan/Tilt/Zoom information and control overlay on the camera image."), CHECK,
             INT | ADVANCED, 0);
  declareInt(g, "showicons", dvrTrNoop("Image icons"),
             dvrTrNoop("Show the current camera image also as the window icon."), CHECK, INT | ADVANCED, 0);
  declareInt(
      g, "lockaspect", dvrTrNoop("Lock aspect ratio"),
      dvrTrNoop("Selecting this will force the image windows to be locked to the correct aspect ratio."),
      CHECK, INT, 0);
  // How a picture of another shape than its window is fitted into it (read by the camera panels).
  declareInt(g, "aspectmode", dvrTrNoop("Picture fit"),
             dvrTrNoop("How a picture of another shape than its window is shown: whole, with bars beside "
                       "it (Letterbox), or filling the window, its edges cut off (Crop)."),
             CHOICE, INT | SHOWTEXT, 0);
  g.addChoice(dvrTr("Letterbox"), 0);
  g.addChoice(dvrTr("Crop"), 1);
  g.setInt("aspectmode", 0);
  // dvrCore::refresh reads this at each Refresh and passes tooltips_enabled == 1 to the process's
  // onTooltips handler when the value differs from the previous Refresh, so the default 1 reports
  // true.
  declareInt(g, "tooltips_enabled", dvrTrNoop("Show tooltips"),
             dvrTrNoop("You can completely disable all tooltips by unchecking this checkbox."), CHECK,
             INT | ADVANCED, 1);
  declareInt(g, "bgwindow", dvrTrNoop("Show background window"),
             dvrTrNoop("This option enables the background window and background image that covers the "
                       "Windows desktop"),
             CHECK, INT | ADVANCED, 1);
  declareInt(g, "quickcammenu", dvrTrNoop("Show quick camera settings menu"),
             dvrTrNoop("Enabling this shows all camera settings in the popup menu of a camera window"), CHECK,
             INT | ADVANCED, 0);
  presentation(g, BREAK, "");

  presentation(g, GROUP, dvrTrNoop("Program settings"));
  declareInt(g, "savemode", dvrTrNoop("Save settings "),
             dvrTrNoop("Should the settings be saved on exit.\nIf `Manually', the settings will not be saved "
                       "at exit without explicitly saving them."),
             CHOICE, INT | SHOWTEXT, 0);
  g.addChoice(dvrTr("Manually"), 0);
  g.addChoice(dvrTr("Ask on exit"), 1);
  g.addChoice(dvrTr("Automatically"), 2);
  g.setInt("savemode", 0);
  // A hidden integer with no label or help, declared through the shorter declare overload; it
  // starts at 1 and has no range or choices.
  g.declare("firstrun", "", HIDDEN, INT);
  g.setInt("firstrun", 1);
  declareInt(g, "sfx", dvrTrNoop("Sound effects"), dvrTrNoop("Play sound effects."), CHECK, INT | ADVANCED,
             0);
  // A slider from 1 to 10 with default 5, flagged ADVANCED.
  declareInt(g, "keyinterval", dvrTrNoop("Keyframe interval"),
             dvrTrNoop("Smaller value for more precise searching,\nLarger value for smaller compressed image "
                       "size."),
             SLIDER, INT | ADVANCED, 5, 1, 10);
  declareInt(g, "startmode", dvrTrNoop("Startup mode"),
             dvrTrNoop("What to show when the program is started."), CHOICE, INT | SHOWTEXT, 1);
  g.addChoice(dvrTr("Live view"), 0);
  g.addChoice(dvrTr("Main menu"), 1);
  g.addChoice(dvrTr("Settings"), 2);
  g.addChoice(dvrTr("Start locked"), 3);
  // The default 1 is the value given to the choice "Main menu" above.
  g.setInt("startmode", 1);
  declareInt(g, "mainmode", dvrTrNoop("Main window"),
             dvrTrNoop("What to do with the main window when another window is opened. It can either be "
                       "hidden or kept always visible."),
             CHOICE, INT | SHOWTEXT, 0);
  g.addChoice(dvrTr("Auto hide"), 0);
  g.addChoice(dvrTr("Always on top"), 1);
  g.setInt("mainmode", 0);
  declareInt(g, "mpgres", dvrTrNoop("Video export resolution"),
             dvrTrNoop("The resolution to use when saving to an external video file."), CHOICE,
             INT | SHOWTEXT, 0);
  g.addChoice(dvrTr("352x288 (PAL)"), 0);
  g.addChoice(dvrTr("704x576 (PAL)"), 1);
  g.addChoice(dvrTr("352x240 (NTSC)"), 2);
  g.addChoice(dvrTr("704x480 (NTSC)"), 3);
  g.setInt("mpgres", 0);
  // A rule setting held as a string; unlike every other setting here, it gets no default stored
  // after its declaration.
  g.declare("globalrecordrule", dvrTr("Global recording rule"),
            dvrTr("Use this rule to control recording on/off globally.\nLeave blank to ignore."),
            RULE, STRING | ADVANCED);
  declareInt(g, "videostandard", dvrTrNoop("Global video standard"),
             dvrTrNoop("Which settings should normally be applied to capturing devices - this also affects "
                       "image aspect ratios globally."),
             CHOICE, INT | SHOWTEXT, 1);
  g.addChoice(dvrTr("NTSC"), 0);
  g.addChoice(dvrTr("PAL"), 1);
  // The default 1 is the PAL choice.
  g.setInt("videostandard", 1);
  declareInt(g, "swwatchdog", dvrTrNoop("Software watchdog"),
             dvrTrNoop("Let the program monitor and restart itself if a problem occurs. NOTE! The program "
                       "must be restarted when this setting is changed."),
             CHECK, INT, 0);
  // autoreboot and autorebootdelay get no help text; the delay is a slider of 3 to 30 days with
  // default 7.
  declareInt(g, "autoreboot", dvrTrNoop("Automatic reboot"), "", CHECK, INT, 0);
  declareInt(g, "autorebootdelay", dvrTrNoop("Automatic reboot delay (days)"), "", SLIDER, INT | ADVANCED, 7,
             3, 30);
  declareInt(g, "recordwd", dvrTrNoop("Recording watchdog"),
             dvrTrNoop("Restart capturing if nothing has been recorded in a certain period"), CHECK, INT, 1);
  // A slider of 5 to 60 minutes with default 30.
  declareInt(g, "recordwddelay", dvrTrNoop("Recording watchdog delay (minutes)"),
             dvrTrNoop("How many minutes to wait before restarting capturing"), SLIDER, INT | ADVANCED, 30, 5,
             60);
  declareInt(g, "advanced", dvrTrNoop("Enable advanced mode"),
             dvrTrNoop("Activates the advanced settings mode. You may have to close the settings window "
                       "before the changes are applied."),
             CHECK, INT, 0);
  presentation(g, BREAK, "");

  presentation(g, GROUP, dvrTrNoop("Viewer settings"));
  declareInt(g, "view_buffer", dvrTrNoop("Show buffer state"),
             dvrTrNoop("Show buffering status on the timeline of the record viewer."), CHECK, INT | ADVANCED,
             0);
  declareInt(g, "view_snap", dvrTrNoop("Snap to closest recording"),
             dvrTrNoop("Allows the viewer to jump over gaps of non-recorded time."), CHECK, INT, 1);
  declareInt(g, "view_timestamp", dvrTrNoop("Show timestamps in title bars"),
             dvrTrNoop("Shows the time of last shown image on every title bar."), CHECK, INT, 1);
  declareInt(g, "eyecandy", dvrTrNoop("Miscellaneous effects"), dvrTrNoop("Entertaining special effects."),
             CHECK, INT | ADVANCED, 0);
  declareInt(g, "sundayfirst", dvrTrNoop("Week begins on"),
             dvrTrNoop("In record viewer there is a calendar. This setting sets the first day of a week."),
             CHOICE, INT | SHOWTEXT | ADVANCED, 0);
  // The weekday names come from wxWidgets, converted to UTF-8, instead of through dvrTr; value 0
  // puts Monday first and 1 Sunday, and the default 0 is Monday.
  g.addChoice(wxDateTime::GetWeekDayName(wxDateTime::Mon).utf8_string(), 0);
  g.addChoice(wxDateTime::GetWeekDayName(wxDateTime::Sun).utf8_string(), 1);
  g.setInt("sundayfirst", 0);
  presentation(g, BREAK, "");
  presentation(g, BREAK, "");

  presentation(g, GROUP, dvrTrNoop("Communications"));
  // Translated once and reused for every port, as the text of choice 0 and inside each port's
  // help.
  const std::string disabled = dvrTr("Disabled");
  for (int port = 1; port <= 4; ++port) {
    std::string key = dvrFormat("com%d", port);
    // The translated formats must keep their placeholders in order: one %d here, two %s in the
    // help. For port 2 without a translation this gives the key "com2", the label "COM 2" and a
    // help naming `COM 2' and `Disabled'.
    std::string label = dvrFormat(dvrTr("COM %d").c_str(), port);
    std::string help =
        dvrFormat(dvrTr("Communication speed for serial port `%s', or `%s'.").c_str(),
                  label.c_str(), disabled.c_str());
    g.declare(key, label, help, CHOICE, INT | SHOWTEXT);
    g.addChoice(disabled, 0);
    // Each choice's value is the speed itself, so a stored 9600 means 9600 bps and 0 means
    // Disabled; every port starts at 0.
    for (int bps : {1200, 2400, 4800, 9600, 14400, 38400, 57600, 115200})
      g.addChoice(dvrFormat(dvrTr("%d bps").c_str(), bps), bps);
    g.setInt(key, 0);
  }
}
