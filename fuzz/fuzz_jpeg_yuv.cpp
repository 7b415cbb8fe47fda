// Fuzz target: any bytes offered as a camera snapshot either decode, whole or
// scaled, into YUV420P planes of the size the header gives (nothing written
// outside them), or are refused; nothing is read outside the bytes and
// nothing crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/jpeg_yuv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr int kMaxSide = 512;  // keeps each run small; the limit itself is what is checked
  constexpr std::uint8_t kGuard = 0x5A;
  static dvrJpegDecoder decoder;  // one per thread in the recorder: reused here as a camera does
  const dvrJpegResult result = decoder.inspect(data, size, kMaxSide);
  if (result != dvrJpegResult::ok) return 0;
  const int width = decoder.width(), height = decoder.height();
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) std::abort();
  for (int shift = 0; shift <= 3; ++shift) {
    if (!decoder.decode(data, size, shift)) continue;
    const int w = decoder.decodedWidth(), h = decoder.decodedHeight();
    if (w != (width + (1 << shift) - 1) >> shift || h != (height + (1 << shift) - 1) >> shift) std::abort();
    const std::size_t bytes = dvrYuv420Bytes(w, h);
    std::vector<std::uint8_t> planes(bytes + 64, kGuard);
    decoder.toYuv420(planes.data());
    decoder.lumaTo(planes.data());
    for (std::size_t i = bytes; i < planes.size(); ++i)
      if (planes[i] != kGuard) std::abort();
  }
  return 0;
}
