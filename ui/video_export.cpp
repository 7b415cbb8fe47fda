#include "ui/video_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/language.h"
#include "core/log.h"
#include "pipeline/camera.h"
#include "pipeline/codec.h"
#include "pipeline/image.h"
#include "storage/page_file.h"

namespace {

// Key-frame spacing of the exported stream, in frames.
constexpr int kExportKeyInterval = 5;
// Frames coded for each exported picture.
constexpr int kFramesPerPicture = 4;

}  // namespace

int dvrVideoExport::frameRateFor(int mpgframerate) { return mpgframerate > 0 ? mpgframerate : 5; }

dvrVideoExport::dvrVideoExport(wxSize size, int frameRate)
    : dvrVideoExport(size.GetWidth(), size.GetHeight(), frameRate) {}

dvrVideoExport::dvrVideoExport(int width, int height, int frameRate)
    : width_(width),
      height_(height),
      frameRate_(frameRate),
      image_(std::make_unique<dvrImage>(width, height, dvrFORMAT_RGB24)) {}

dvrVideoExport::~dvrVideoExport() {
  stop();
  // The codec watches the export picture: it goes first.
  codec_.reset();
}

bool dvrVideoExport::start(std::string path) {
  stop();
  if (path.find(".mpg") == std::string::npos && path.find(".MPG") == std::string::npos) path += ".mpg";
  path_ = path;

  auto fail = [&path](const char* reason) {
    dvrLogError(dvrTr("[MPG SAVE] Could not open file %s: %s!").c_str(), path.c_str(), reason);
    return false;
  };
  // The page-file handle keeps what a file holds; an export replaces it, or
  // the tail of a longer earlier video would follow the new one. Opened as
  // the handle opens it, so that a refusal shows here with its reason.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd == -1) return fail(std::strerror(errno));
  ::close(fd);

  auto file = std::make_unique<dvrFile>(path);
  if (!file->isOpen()) return fail(dvrTr("the file was removed or changed meanwhile").c_str());
  // A handle that shares a descriptor already open keeps its positions.
  file->seek(0, SEEK_SET);
  file_ = std::move(file);
  openCodec_ = true;
  running_ = true;
  return true;
}

void dvrVideoExport::stop() {
  if (file_) {
    file_->closeFile();
    file_.reset();
  }
  running_ = false;
}

bool dvrVideoExport::writeFrame(dvrCamera* camera) {
  // Scaled and coded from a copy: the camera's image lock is held only while
  // the picture is copied.
  if (!camera || !dvrCopyPicture(*camera, copy_)) return false;
  dvrScalePicture(copy_, width_, height_, image_->buffer(dvrBUF_CURRENT));

  if (!codec_) {
    codec_ = std::make_unique<dvrCodec_ffmpeg>(image_.get(), dvrCODEC_COMPRESS, dvrCodec_ffmpeg::MPEG1);
    codec_->setKeyInterval(kExportKeyInterval);
    codec_->setFrameRate(frameRate_);  // 1..30; another rate leaves the codec's own
    codec_->setDeclaredFrameRate(true);
    openCodec_ = true;
  }
  if (openCodec_) {
    openCodec_ = false;
    if (!codec_->open()) dvrLogError("%s", dvrTr("Couldn't init the image compressor").c_str());
  }

  const bool fileOpen = file_ && file_->isOpen();
  for (int n = 0; n < kFramesPerPicture; ++n) {
    // A frame the codec could not make is left out rather than written stale.
    const bool coded = codec_->compress();
    if (!fileOpen) {
      dvrLogError("%s", dvrTr("[MPG SAVE] File is not open, not writing!").c_str());
      continue;
    }
    const int size = image_->compressedSize();
    if (!coded || size <= 0) continue;
    const std::size_t written = file_->write(image_->buffer(dvrBUF_COMPRESSED), static_cast<std::size_t>(size));
    if (written != static_cast<std::size_t>(size)) {
      dvrLogError(dvrTr("[MPG SAVE] Could not write file %s!").c_str(), path_.c_str());
      return false;
    }
  }
  return true;
}
