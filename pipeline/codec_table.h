// What the recorder knows of each codec, one row a codec: the name frames
// carry (fourcc), the name a codec is made for, the camera `codec` setting
// value and its choice label, which library codes it (and under which of its
// codec names), whether every frame is a key frame, and which export
// containers may hold its frames. Every place that needs one of these reads
// this table: the camera's codec choice, the codec factory, the recorded
// frames' decoder, the export's container check. Adding a codec is a row
// here plus its coder.
//
// Threads: any. Rows added at run time (dvrAddCodecRow, for the tests) are
// added before the threads that read the table run.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// Which coder a row's codec is made with.
enum class dvrCodecFamily { ffmpeg, theora };

// Export containers, as bits of a row's container mask.
namespace dvrContainer {
inline constexpr unsigned mp4 = 1;
inline constexpr unsigned matroska = 2;
inline constexpr unsigned avi = 4;
inline constexpr unsigned ogg = 8;
}  // namespace dvrContainer

struct dvrCodecRow {
  static constexpr int kNoSetting = -1000;
  std::string_view fourcc;    // what recorded frames carry: "MPG4"
  std::string_view makeName;  // the name dvrMakeCodec takes ("H263" makes the "NULL" frames)
  int setting;                // the camera `codec` value, kNoSetting for none
  std::string_view label;     // the choice text offered (untranslated); empty: not offered
  dvrCodecFamily family;
  std::string_view library;   // the library's codec name: "mpeg4", "mjpeg", "theora", ...
  bool everyFrameKey;         // Motion JPEG: every frame is a key frame
  unsigned containers;        // dvrContainer bits
  // Frames may be decoded before they are shown (B-frames): the decoder
  // holds pictures back to give them in presentation order, and a picture
  // comes out some packets after its own.
  bool reorders = false;
};

// Every row, the built-in ones first in the order the camera offers them.
std::vector<dvrCodecRow> dvrCodecRows();
// By fourcc, by the name a codec is made for, by camera setting; null for none.
const dvrCodecRow* dvrCodecByFourcc(std::string_view fourcc);
const dvrCodecRow* dvrCodecByMakeName(std::string_view name);
const dvrCodecRow* dvrCodecBySetting(int setting);
// Adds a row (a test's codec); its texts must outlive the process's use of it.
void dvrAddCodecRow(const dvrCodecRow& row);
