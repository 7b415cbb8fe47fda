#include "devices/jpeg_picture.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

bool isFrameHeader(std::uint8_t marker) {
  // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool hasNoLength(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

}  // namespace

// A complete JPEG ends with the end-of-image marker (some cameras pad a few
// bytes after it). A cut-off transfer decodes "successfully" with the rest of
// the picture grey, so a body without it is refused. Inside scan data a 0xFF
// byte is always followed by 0x00 or a restart marker, so FF D9 is the end.
bool dvrJpegHasEndOfImage(const std::uint8_t* data, std::size_t size) {
  if (!data || size < 2) return false;
  const std::size_t from = size > 1024 ? size - 1024 : 0;
  for (std::size_t at = size - 1; at > from; --at)
    if (data[at - 1] == 0xFF && data[at] == 0xD9) return true;
  return false;
}

bool dvrJpegSize(const std::uint8_t* data, std::size_t size, int& width, int& height) {
  if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t at = 2;
  while (at + 1 < size) {
    if (data[at] != 0xFF) return false;  // a segment must start with a marker
    std::uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    at += 2;
    if (hasNoLength(marker)) continue;
    if (marker == 0xD9 || marker == 0xDA) return false;  // end, or scan data before any frame header
    if (at + 2 > size) return false;
    const std::size_t length = (static_cast<std::size_t>(data[at]) << 8) | data[at + 1];
    if (length < 2 || at + length > size) return false;
    if (isFrameHeader(marker)) {
      if (length < 7) return false;
      height = (data[at + 3] << 8) | data[at + 4];
      width = (data[at + 5] << 8) | data[at + 6];
      return width > 0 && height > 0;
    }
    at += length;
  }
  return false;
}

namespace {

// libjpeg's error handling, silenced: a broken picture jumps back to the
// decoder instead of ending the process, and nothing is printed.
struct QuietErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void jumpBack(j_common_ptr info) {
  std::longjmp(reinterpret_cast<QuietErrors*>(info->err)->back, 1);
}
void sayNothing(j_common_ptr) {}

// Decodes into rgb, already width x height x 3 bytes; false when libjpeg
// gives up. Kept apart from dvrDecodeJpeg so that no object with a
// destructor is made between setjmp and the jumps back to it.
bool decodeRgb(const std::uint8_t* data, std::size_t size, int width, int height,
               std::vector<std::uint8_t>& rgb) {
  jpeg_decompress_struct info{};
  QuietErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jumpBack;
  errors.manager.output_message = sayNothing;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  if (static_cast<int>(info.output_width) != width || static_cast<int>(info.output_height) != height ||
      info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb.data() + static_cast<std::size_t>(info.output_scanline) * width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

dvrJpegResult dvrDecodeJpeg(const std::uint8_t* data, std::size_t size, dvrRgbPicture& picture,
                            int maxSide) {
  int width = 0, height = 0;
  if (!dvrJpegSize(data, size, width, height)) return dvrJpegResult::notJpeg;
  if (width > maxSide || height > maxSide) return dvrJpegResult::tooLarge;
  if (!dvrJpegHasEndOfImage(data, size)) return dvrJpegResult::broken;
  // Into a buffer of its own: a picture that fails half way leaves the caller's as it was.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  if (!decodeRgb(data, size, width, height, rgb)) return dvrJpegResult::broken;
  picture.width = width;
  picture.height = height;
  picture.rgb.swap(rgb);
  return dvrJpegResult::ok;
}
