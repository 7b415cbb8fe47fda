// The video export of a camera parent window ("Save video file"): the
// pictures of the selected camera, scaled to the export size, coded as an
// MPEG-1 video elementary stream into a file of the user's choice, four
// frames per picture, back to back and nothing else.
//
// The parent owns one for its life and drives it: start with the chosen
// path, writeFrame from the window refresh whenever the selected camera has a
// picture that no window has shown yet (a false answer ends the export), stop
// when the tool is switched off or the window closes; the destructor stops a
// running export too, for a window destroyed without its close processing.
// The export follows whatever camera writeFrame is given, so a change of
// selection continues the same file with the other camera's pictures.
//
// The codec is made by the first exported picture and kept for the object's
// life; every start opens it afresh, so that each file begins with a key
// frame and its sequence header. The stream declares the export frame rate.
//
// Threads: main thread only. writeFrame holds the camera's image lock while
// it scales and codes the picture, so the capture thread cannot change it
// meanwhile.
#pragma once

#include <wx/gdicmn.h>

#include <memory>
#include <string>

#include "pipeline/picture_copy.h"

class dvrCamera;
class dvrCodec_ffmpeg;
class dvrFile;
class dvrImage;

class dvrVideoExport {
 public:
  // The export frame rate for the global setting "mpgframerate": the value
  // when above 0, else 5. The codec takes 1..30; for any other value its
  // stream keeps the codec's default rate.
  static int frameRateFor(int mpgframerate);

  // Allocates the export picture (RGB24) of the size; the codec comes later.
  dvrVideoExport(wxSize size, int frameRate);
  dvrVideoExport(int width, int height, int frameRate);
  ~dvrVideoExport();
  dvrVideoExport(const dvrVideoExport&) = delete;
  dvrVideoExport& operator=(const dvrVideoExport&) = delete;

  // Starts an export into the path, with ".mpg" appended unless it holds
  // ".mpg" or ".MPG" already. An existing file is emptied first. When the
  // file cannot be created or opened the error (path and reason) is logged,
  // nothing runs and the answer is false. A running export is stopped first.
  bool start(std::string path);
  // Closes the file; nothing runs afterwards. Harmless when nothing runs.
  void stop();
  bool running() const { return running_; }
  // The path of the present or last export file, extension included.
  const std::string& path() const { return path_; }

  // Codes the camera's present picture as four frames and appends them to
  // the file. False without a camera or without its image buffer (the export
  // should then end), and when the file takes fewer bytes than it is given
  // (a full disk: the error is logged). Without an open file every picture
  // logs "[MPG SAVE] File is not open, not writing!" and the answer is true.
  bool writeFrame(dvrCamera* camera);

  wxSize size() const { return wxSize(width_, height_); }
  int frameRate() const { return frameRate_; }

 private:
  const int width_;
  const int height_;
  const int frameRate_;
  dvrPictureCopy copy_;                     // the camera's picture, taken under its image lock
  std::unique_ptr<dvrImage> image_;         // the export picture, RGB24
  std::unique_ptr<dvrCodec_ffmpeg> codec_;  // made by the first picture, over image_
  bool openCodec_ = false;                  // set by start: the next picture opens the codec
  std::unique_ptr<dvrFile> file_;
  std::string path_;
  bool running_ = false;
};
