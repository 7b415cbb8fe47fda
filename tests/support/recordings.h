// Real recordings made quickly for playback tests: frames of the simulated
// capture board's picture generator, encoded by the recorder's own codecs and
// written by the real page-file store into page files of the base directory,
// with their index rows, at the times the test chooses (no waiting in real
// time).
//
//   dvrTestRecording rec(dir->path());                    // the base directory
//   rec.record({1, 0, "MPG4"}, 1700000000, 1700000010, 5); // 10 s at 5 fps
//   rec.record({{1, 0, "MPG4"}, {2, 3, "MJPG"}}, t, t + 4, 10);  // two cameras, interleaved
//   rec.finish();                                          // index rows committed
//   for (const dvrFrameEntry& e : rec.entries()) ...
//
// Each record() call writes its frames in time order (cameras interleaved),
// with a fresh encoder per camera, so its first frame of every camera is a
// key frame; a later call over a later range leaves a gap between the two.
// The store keeps running between calls and goes on where the last call left
// the write position (the ring wraps over its oldest page files as the real
// recorder does). finish() stops the store, which writes everything and
// commits every index row; record() after finish() starts it again. The
// destructor finishes.
//
// The base directory is fixed for the process (dvrSetBaseDirectory) by the
// constructor; a test built on dvrEngineTest passes its own directory. The
// page files are dvrPageFilePath(letter, n) of that directory, the index
// dvrIndexDatabasePath(). Single-threaded: the test's thread drives the
// store's writer (writeNext); only the index's inserter thread runs beside.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/frame.h"
#include "playback/frame_entry.h"
#include "storage/drive_file.h"

class dvrFileSystem;
class dvrView_local;


// A recorded camera: its (device, input), its codec's stream name ("MPG4",
// "MJPG", "MPG1", "MPG2", "THEO"), the key-frame interval of its encoder
// (Motion JPEG makes every frame a key frame anyway) and its picture size
// (even width).
struct dvrTestCamera {
  std::int32_t device = 1;
  std::int32_t input = 0;
  std::string codec = "MPG4";
  int keyInterval = 5;
  int width = 176;
  int height = 144;
};

// One frame as it was handed to the store.
struct dvrTestFrame {
  std::int32_t device = 0;
  std::int32_t input = 0;
  std::int32_t seconds = 0;
  std::uint16_t milliseconds = 0;
  dvrFrameHeader header;  // as written (payload size, size, key flag, codec, motion bits)
  std::vector<std::uint8_t> payload;
};

class dvrTestRecording {
 public:
  struct Options {
    // The drives of the ring, in ring order.
    std::vector<dvrDrive> drives{{'D', 8}};
    // Every page file's size: small, so that tests cross page-file ends and
    // wrap the ring with few frames.
    std::uint32_t pageFileSize = 1u << 20;
    int quality = 50;
  };

  explicit dvrTestRecording(const std::string& baseDirectory);
  dvrTestRecording(const std::string& baseDirectory, Options options);
  ~dvrTestRecording();
  dvrTestRecording(const dvrTestRecording&) = delete;
  dvrTestRecording& operator=(const dvrTestRecording&) = delete;

  // Records every camera at fps frames per second from `from` (included) to
  // `to` (excluded), both in seconds since 1970: frame k of a camera lies at
  // from + k * 1000 / fps milliseconds. Answers false (and the test should
  // fail) when a frame could not be encoded or stored.
  bool record(const std::vector<dvrTestCamera>& cameras, std::int32_t from, std::int32_t to, int fps);
  bool record(const dvrTestCamera& camera, std::int32_t from, std::int32_t to, int fps);
  // The same in milliseconds since 1970, for ranges that do not start on a second.
  bool recordMilliseconds(const std::vector<dvrTestCamera>& cameras, std::int64_t fromMs, std::int64_t toMs,
                          int fps);

  // Stores frames made elsewhere (a real encoder's stream) as a camera's, at
  // the given times in decode order: each frame's header (size, key flag,
  // codec), its time, its presentation offset and its payload.
  struct StoredFrame {
    std::int64_t timeMs = 0;
    std::int32_t presentationOffsetUs = 0;
    bool keyFrame = false;
    std::vector<std::uint8_t> payload;
  };
  bool store(const dvrTestCamera& camera, const std::vector<StoredFrame>& frames);

  // Writes what is queued, saves the write position and commits every index
  // row (the store stops until the next record()).
  void finish();

  // The frames handed to the store so far, in the order they were written.
  const std::vector<dvrTestFrame>& frames() const { return frames_; }
  // The frames of one camera, in time order.
  std::vector<dvrTestFrame> framesOf(std::int32_t device, std::int32_t input) const;
  // The committed index rows as frame entries, ordered by time, milliseconds,
  // device and input; only those of one camera with the second form. Call
  // finish() first for the rows of the last record().
  std::vector<dvrFrameEntry> entries() const;
  std::vector<dvrFrameEntry> entries(std::int32_t device, std::int32_t input) const;

  const Options& options() const { return options_; }

  // A local view over the recordings, finished first: the index of the base
  // directory, the recording's page-file size, the given clocks (seconds
  // since 1970 and the advance clock; empty: the view's own), with or
  // without its playback thread.
  std::unique_ptr<dvrView_local> makeView(std::function<std::int64_t()> now = {},
                                          std::function<std::uint32_t()> milliseconds = {}, bool thread = false);

 private:
  bool startStore();

  std::string base_;
  Options options_;
  std::unique_ptr<dvrFileSystem> store_;
  std::vector<dvrTestFrame> frames_;
};
