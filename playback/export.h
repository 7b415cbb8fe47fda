// Export of recordings without re-encoding: the frames of one or more
// cameras between two times, written as they were stored into a standard
// container, one video stream per camera, so that they can be handed over
// and played anywhere.
//
//   codec (stream name)        containers
//   "MPG4" MPEG-4 Part 2       MP4, Matroska
//   "MPG1", "MPG2" MPEG-1/2    MP4, Matroska
//   "MJPG" (and "NULL") JPEG   Matroska, AVI
//   "THEO" Theora              Ogg, Matroska
//
// The container follows the file's extension: ".mp4", ".mkv", ".avi",
// ".ogg" or ".ogv". A frame's decode time is its recorded time in
// milliseconds after the export's origin (the earliest frame written), so
// gaps in the recordings stay gaps; its presentation time is that plus the
// presentation offset its record carries (B-frames of a stream camera). The
// origin is the file's creation time. Each stream is titled with its
// camera's name.
//
// Every recorded frame of the range is written, from each camera's key frame
// at or before the start. A frame whose recorded time does not pass the one
// before it (recordings made when frames were stamped as they arrived, or a
// clock set back) is written a millisecond after it. Frames are left out only
// when they cannot be decoded (a record overwritten since it was indexed, and
// the frames of its group after it; frames before a camera's first key
// frame), and the report counts them.
//
// What each container needs besides the frames is made from the streams'
// own data: MPEG-4 key frames carry their VOL headers and MPEG-1/2 key
// frames their sequence headers in band, and the part before the first
// picture of a stream's first key frame becomes the stream's global header;
// Theora frames carry no headers at all, so the three header packets come
// from the codec (dvrTheoraStreamHeaders) for the picture size.
//
// The export reads recordings as playback does, never changing them: index
// rows through the recordings query (dvrBuildRecordingsQuery and queryRows)
// on a read-only connection, a window of time at a time so that no read
// lasts long while the recorder inserts, and page-file bytes through a page
// read cache, each frame checked against its row by dvrReadStoredFrame. A
// record that does not match its row (overwritten since it was indexed) is
// skipped and counted, and so are the frames of that camera up to its next
// key frame, which could not be decoded without it.
//
// This code is the only part of the recorder that links libavformat.
// Threads: everything runs on the caller's thread; a writer or an export is
// used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/record.h"

struct AVPacket;

enum class dvrExportContainer { none, mp4, matroska, avi, ogg };

// The container a file name's extension names (any case); none for another.
dvrExportContainer dvrExportContainerOf(std::string_view path);
// "MP4", "Matroska", "AVI", "Ogg".
const char* dvrExportContainerName(dvrExportContainer container);
// Whether a container holds the frames of a codec, by its stream name.
bool dvrExportHolds(dvrExportContainer container, std::string_view codec);
// The containers that hold a codec, for a message: "MP4 (.mp4) or Matroska
// (.mkv)"; empty for a codec no container holds.
std::string dvrExportContainersFor(std::string_view codec);

// One stream of an export: a camera's frames in one codec at one size.
struct dvrExportStream {
  std::string title;  // the camera's name
  std::string codec;  // stream name: "MPG4", "MPG2", "MPG1", "MJPG", "NULL", "THEO"
  int width = 0;
  int height = 0;
  // The payload of the stream's first key frame, whose headers become the
  // stream's global header (MPEG-4, MPEG-1/2).
  std::vector<std::uint8_t> firstKeyFrame;
  // Theora in Ogg counts time in key frames and frames after them: the
  // longest time in milliseconds from a key frame to a frame before the next.
  std::int64_t longestKeyFrameDistance = 0;
};

// Writes frames into one file, at decode and presentation times in
// milliseconds. The file is complete once finish() has answered true; a
// writer destroyed before that removes what it wrote.
class dvrExportWriter {
 public:
  dvrExportWriter();
  ~dvrExportWriter();
  dvrExportWriter(const dvrExportWriter&) = delete;
  dvrExportWriter& operator=(const dvrExportWriter&) = delete;

  // Creates the file with one stream per entry for the container its name
  // says. originMs (milliseconds since 1970) is the time of presentation
  // time 0. False, with the reason in error(), for an unknown extension, a
  // codec the container cannot hold, a stream whose global header cannot be
  // made, or a file that cannot be written.
  bool open(const std::string& path, const std::vector<dvrExportStream>& streams, std::int64_t originMs);
  // One frame of a stream, decoded at timeMs (milliseconds since 1970, not
  // before the origin) and presented presentationMs after that (>= 0); the
  // frames of a stream come in decode order, in strictly increasing time.
  bool write(std::size_t stream, std::int64_t timeMs, bool keyFrame, std::span<const std::uint8_t> payload,
             std::int64_t presentationMs = 0);
  // Writes what is held back and the container's index, and closes the file.
  bool finish();

  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  struct Muxer;
  bool fail(const std::string& what, int code = 0);
  // Hands one frame (or an empty one) to the library, which takes its buffer.
  bool send(std::size_t stream, AVPacket* packet, std::int64_t dts, std::int64_t pts, std::int64_t duration);
  void discard();

  std::unique_ptr<Muxer> muxer_;
  std::string path_;
  std::string error_;
};

// A camera as the command line names it: its (device, input) in the
// recordings and the name its stream carries.
struct dvrExportCamera {
  std::int32_t device = 0;
  std::int32_t input = 0;
  std::string name;
};

// Finds a camera in the text of a settings file: "DEVICE:INPUT" (two
// numbers), or the name an "addcamera <board> <input> <name>" line gives it
// (or the title a later "set camera <name> name string <title>" line gives
// it). The device number is the board's "ID" ("set board <name> ID int n")
// as it stands at the camera's line; a board without one has the number of
// boards added before it, as the recorder numbers them. The stream name is
// the camera's title, for DEVICE:INPUT the title of the camera the settings
// give that pair, else "device %d, channel %d". False, with the reason in
// error, for a name no camera has.
bool dvrFindExportCamera(std::string_view settingsText, std::string_view wanted, dvrExportCamera& out,
                         std::string& error);

// A time of the command line: seconds since 1970, or "YYYY-MM-DD HH:MM:SS"
// (also with a "T" between date and time) in local time.
bool dvrParseExportTime(std::string_view text, std::int64_t& seconds);

struct dvrExportRequest {
  std::vector<dvrExportCamera> cameras;
  std::int32_t from = 0;  // seconds since 1970, included
  std::int32_t to = 0;    // excluded
  std::string output;
  std::string indexPath;  // the recording index
  // Page files by drive letter and number (default dvrPageFilePath) and their size.
  std::function<std::string(char partition, std::int32_t pageFile)> pageFilePath;
  std::uint32_t pageFileSize = dvrPAGE_FILE_SIZE;
  // Seconds of recordings asked of the index at a time.
  std::int32_t window = 60;
  // How far before `from` (seconds) a camera's last key frame is looked for:
  // each camera starts there, so that `from` is shown from its first frame.
  std::int32_t keyLookBack = 600;
  // Called after every window with the frames done and the frames to do.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
};

struct dvrExportReport {
  bool ok = false;
  std::string error;  // why nothing or not everything was written
  std::int64_t originMs = 0;
  std::vector<std::int64_t> frames;  // frames written per camera
  std::int64_t written = 0;          // all cameras
  std::int64_t overwritten = 0;      // records that no longer match their rows, skipped
  std::int64_t undecodable = 0;      // frames skipped after those, up to the next key frame
  std::int64_t retimed = 0;          // frames written a millisecond after a time that did not increase
  std::int64_t bytesRead = 0;        // page-file bytes read
};

// Exports the cameras' frames of [from, to) into the output file. Refuses
// (ok false, nothing written) an unusable output, an index that cannot be
// read, a camera without frames in the range, a camera whose codec changes
// in the range or that the container cannot hold; stops (and removes the
// file) when a camera's picture size changes or the file cannot be written.
dvrExportReport dvrExportRecordings(const dvrExportRequest& request);
