#include "devices/jpeg_yuv.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Both range maps are (v * factor + offset) >> 8 in 16 bits: luma 16 + v *
// 219 / 255, chroma 128 + (v - 128) * 224 / 255, rounded, never past 16..235
// and 16..240 (255 * 225 + 4096 < 2^16).
constexpr int kLumaFactor = 220, kLumaOffset = 16 * 256 + 128;
constexpr int kChromaFactor = 225, kChromaOffset = 4096;

inline std::uint8_t mapRange(std::uint8_t v, int factor, int offset) {
  return static_cast<std::uint8_t>((v * factor + offset) >> 8);
}

void mapRangeBytes(const std::uint8_t* source, std::uint8_t* destination, std::size_t count, int factor,
                   int offset) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i f = _mm_set1_epi16(static_cast<short>(factor));
  const __m128i o = _mm_set1_epi16(static_cast<short>(offset));
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
    const __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), f), o), 8);
    const __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), f), o), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_packus_epi16(low, high));
  }
#endif
  for (; i < count; ++i) destination[i] = mapRange(source[i], factor, offset);
}

}  // namespace

void dvrJpegLumaToStudio(const std::uint8_t* source, std::uint8_t* destination, std::size_t count) {
  mapRangeBytes(source, destination, count, kLumaFactor, kLumaOffset);
}

void dvrJpegChromaToStudio(const std::uint8_t* source, std::uint8_t* destination, std::size_t count) {
  mapRangeBytes(source, destination, count, kChromaFactor, kChromaOffset);
}

std::size_t dvrYuv420Bytes(int width, int height) {
  const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
  const std::size_t h = static_cast<std::size_t>(std::max(height, 0));
  return w * h + 2 * (w / 2) * (h / 2);
}

dvrJpegDecoder::dvrJpegDecoder() : handle_(tjInitDecompress()) {}

dvrJpegDecoder::~dvrJpegDecoder() {
  if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

dvrJpegResult dvrJpegDecoder::inspect(const std::uint8_t* data, std::size_t size, int maxSide) {
  width_ = height_ = 0;
  subsampling_ = -1;
  int width = 0, height = 0;
  // The frame header is read by hand first, so that a picture too large is
  // refused before the library is asked anything.
  if (!dvrJpegSize(data, size, width, height)) return dvrJpegResult::notJpeg;
  if (width > maxSide || height > maxSide) return dvrJpegResult::tooLarge;
  if (!dvrJpegHasEndOfImage(data, size) || !handle_) return dvrJpegResult::broken;
  int subsampling = -1, colourspace = -1;
  if (tjDecompressHeader3(static_cast<tjhandle>(handle_), data, static_cast<unsigned long>(size), &width, &height,
                          &subsampling, &colourspace) != 0)
    return dvrJpegResult::broken;
  if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return dvrJpegResult::broken;
  // Only YCbCr and greyscale have the planes wanted here; cameras send
  // nothing else (CMYK, YCCK and RGB JPEGs are refused).
  if ((colourspace != TJCS_YCbCr && colourspace != TJCS_GRAY) || subsampling < 0) return dvrJpegResult::broken;
  width_ = width;
  height_ = height;
  subsampling_ = subsampling;
  return dvrJpegResult::ok;
}

bool dvrJpegDecoder::decode(const std::uint8_t* data, std::size_t size, int shift) {
  decodedWidth_ = decodedHeight_ = 0;
  if (!handle_ || width_ <= 0 || height_ <= 0) return false;
  shift = std::clamp(shift, 0, 3);
  const int width = (width_ + (1 << shift) - 1) >> shift;
  const int height = (height_ + (1 << shift) - 1) >> shift;
  auto* handle = static_cast<tjhandle>(handle_);

  const int planeCount = subsampling_ == TJSAMP_GRAY ? 1 : 3;
  std::size_t total = 0;
  for (int p = 0; p < 3; ++p) {
    planeWidth_[p] = p < planeCount ? tjPlaneWidth(p, width, subsampling_) : 0;
    planeHeight_[p] = p < planeCount ? tjPlaneHeight(p, height, subsampling_) : 0;
    if (p < planeCount && (planeWidth_[p] <= 0 || planeHeight_[p] <= 0)) return false;
    planeOffset_[p] = total;
    total += static_cast<std::size_t>(planeWidth_[p]) * planeHeight_[p];
  }
  planes_.resize(total);  // kept from frame to frame: no allocation once the size is known
  unsigned char* planes[3] = {planes_.data() + planeOffset_[0], planes_.data() + planeOffset_[1],
                              planes_.data() + planeOffset_[2]};
  int strides[3] = {planeWidth_[0], planeWidth_[1], planeWidth_[2]};
  if (tjDecompressToYUVPlanes(handle, data, static_cast<unsigned long>(size), planes, width, strides, height, 0) != 0) {
    // The library goes on after a warning and fills what it could not
    // decode with grey. Stray bytes between segments (some cameras write
    // them) leave the picture whole; any other warning means damaged scan
    // data, and such a picture is refused like one that does not decode.
    if (tjGetErrorCode(handle) != TJERR_WARNING) return false;
    const char* warning = tjGetErrorStr2(handle);
    if (!warning || !std::strstr(warning, "extraneous bytes")) return false;
  }
  decodedWidth_ = width;
  decodedHeight_ = height;
  return true;
}

void dvrJpegDecoder::lumaTo(std::uint8_t* destination) const {
  const int w = decodedWidth_, h = decodedHeight_;
  if (w <= 0 || h <= 0) return;
  const std::uint8_t* y = planes_.data() + planeOffset_[0];
  if (planeWidth_[0] == w) {
    dvrJpegLumaToStudio(y, destination, static_cast<std::size_t>(w) * h);
    return;
  }
  for (int row = 0; row < h; ++row)
    dvrJpegLumaToStudio(y + static_cast<std::size_t>(row) * planeWidth_[0],
                        destination + static_cast<std::size_t>(row) * w, static_cast<std::size_t>(w));
}

void dvrJpegDecoder::toYuv420(std::uint8_t* destination) const {
  const int w = decodedWidth_, h = decodedHeight_;
  if (w <= 0 || h <= 0) return;
  const int cw = w / 2, ch = h / 2;
  std::uint8_t* u = destination + static_cast<std::size_t>(w) * h;
  std::uint8_t* v = u + static_cast<std::size_t>(cw) * ch;

  lumaTo(destination);
  if (subsampling_ == TJSAMP_GRAY) {
    std::memset(u, 128, static_cast<std::size_t>(cw) * ch * 2);
    return;
  }
  // Chroma sample (c, r) of 4:2:0 sits on pixel (2c, 2r); the JPEG's plane
  // has a sample per xStep pixels across and yStep down.
  const int xStep = tjMCUWidth[subsampling_] / 8;
  const int yStep = tjMCUHeight[subsampling_] / 8;
  const auto fill = [&](int plane, std::uint8_t* out) {
    const std::uint8_t* in = planes_.data() + planeOffset_[plane];
    const int stride = planeWidth_[plane];
    for (int r = 0; r < ch; ++r) {
      const int sourceRow = std::min(2 * r / yStep, planeHeight_[plane] - 1);
      const std::uint8_t* row = in + static_cast<std::size_t>(sourceRow) * stride;
      std::uint8_t* to = out + static_cast<std::size_t>(r) * cw;
      if (xStep == 2) {
        dvrJpegChromaToStudio(row, to, static_cast<std::size_t>(cw));
      } else {
        for (int c = 0; c < cw; ++c)
          to[c] = mapRange(row[std::min(2 * c / xStep, stride - 1)], kChromaFactor, kChromaOffset);
      }
    }
  };
  fill(1, u);
  fill(2, v);
}
