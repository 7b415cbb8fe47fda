/*
 * Builds and checks the simulated cameras' packets and draws the picture a video packet stands
 * for. encodeFrame writes the little-endian header, fills a payload sized by payloadBytes and
 * appends a CRC-32 from a compile-time table. parseFrame reverses this and rejects any length,
 * check sum, kind or size that is off. renderPicture paints colour bars, then the square that
 * squarePlace positions through bounce.
 */
#include "platform/netsdk/sim_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace netsdksim {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'N', 'S', 'I', 'M'};
// Only bit 0 of the flags byte is written or read; parseFrame ignores the other bits.
constexpr std::uint8_t kFlagKey = 0x01;
// parseFrame enforces these limits on video sides; encodeFrame does not check them.
constexpr unsigned kMinSide = 16;
constexpr unsigned kMaxSide = 4096;
// Audio: 40 ms of 8 kHz 8-bit samples, all silence.
constexpr std::size_t kAudioBytes = 320;
constexpr std::uint8_t kSilence = 0xFF;

// The square's path, in packets: across and back in 100, down and back in
// 72, the vertical motion a little out of step so that the two never turn at
// the same packet; each video input starts 17 packets further along.
constexpr std::uint32_t kAcrossPackets = 50;
constexpr std::uint32_t kDownPackets = 36;
constexpr std::uint32_t kDownPhase = 9;
constexpr std::uint32_t kInputPhase = 17;

struct Yuv {
  std::uint8_t y, u, v;
};
// 75% colour bars, left to right: white, yellow, cyan, green, magenta, red,
// blue, black.
constexpr std::array<Yuv, 8> kBars = {{{180, 128, 128},
                                       {162, 44, 142},
                                       {131, 156, 44},
                                       {112, 72, 58},
                                       {84, 184, 198},
                                       {65, 100, 212},
                                       {35, 212, 114},
                                       {16, 128, 128}}};
constexpr Yuv kWhite = {235, 128, 128};

// Runs each index through eight reflected shift-and-xor rounds; being constexpr, the table is
// built at compile time.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// Writes the low byte first and drops bits above 16: 640 (0x0280) is stored as 0x80 then 0x02.
void put16(std::uint8_t* at, unsigned value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

unsigned get16(const std::uint8_t* at) { return at[0] | static_cast<unsigned>(at[1]) << 8; }

std::uint32_t get32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// Audio always takes kAudioBytes. Video takes area/25 for key frames and area/160 otherwise, at
// least 16: 640x480 gives 12288 and 1920, while 16x16 gives 16 for both.
std::size_t payloadBytes(const FrameInfo& frame) {
  if (!isVideoKind(frame.kind)) return kAudioBytes;
  const std::size_t area = static_cast<std::size_t>(frame.width) * frame.height;
  return std::max<std::size_t>(16, frame.key ? area / 25 : area / 160);
}

// A position in [0, range] that goes there and back in 2 * half steps.
unsigned bounce(std::uint32_t step, std::uint32_t half, unsigned range) {
  // Callers pass a non-zero half. With half 50 and range 100, step 30 gives 60, step 70 folds back
  // to 30 and also gives 60, and step 100 gives 0.
  if (range == 0) return 0;
  std::uint32_t at = step % (2 * half);
  if (at > half) at = 2 * half - at;
  return static_cast<unsigned>(static_cast<std::uint64_t>(at) * range / half);
}

// Fills the pixel pairs [x0, x1) of a row; both even.
void fillPairs(std::uint8_t* row, unsigned x0, unsigned x1, Yuv colour) {
  const std::uint8_t pair[4] = {colour.u, colour.y, colour.v, colour.y};
  for (unsigned x = x0; x < x1; x += 2) std::memcpy(row + static_cast<std::size_t>(x) * 2, pair, 4);
}

}  // namespace

bool isVideoKind(int kind) { return kind == kKindMpeg4 || kind == kKindMjpeg || kind == kKindH264; }

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) c = kCrcTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void encodeFrame(const FrameInfo& frame, std::vector<std::uint8_t>& out) {
  const bool video = isVideoKind(frame.kind);
  const std::size_t payload = payloadBytes(frame);
  // assign zeroes every byte, which leaves the reserved bytes 7, 22 and 23 at 0.
  out.assign(kHeaderBytes + payload + kTrailerBytes, 0);
  std::uint8_t* p = out.data();
  std::memcpy(p, kMagic.data(), kMagic.size());
  p[4] = static_cast<std::uint8_t>(frame.kind);
  p[5] = frame.key ? kFlagKey : 0;
  p[6] = static_cast<std::uint8_t>(frame.input);
  put16(p + 8, video ? frame.width : 0);
  put16(p + 10, video ? frame.height : 0);
  put32(p + 12, frame.sequence);
  put32(p + 16, frame.seconds);
  put16(p + 20, frame.milliseconds);
  put32(p + 24, static_cast<std::uint32_t>(payload));
  std::uint8_t* data = p + kHeaderBytes;
  if (video) {
    // Filler byte i is sequence * 31 + i * 7 modulo 256. Since 31 is odd, two packets differ
    // unless their sequence numbers differ by a multiple of 256.
    for (std::size_t i = 0; i < payload; ++i)
      data[i] = static_cast<std::uint8_t>(frame.sequence * 31u + i * 7u);
  } else {
    std::memset(data, kSilence, payload);
  }
  // The CRC covers header and payload and fills the last kTrailerBytes.
  put32(data + payload, crc32(p, kHeaderBytes + payload));
}

std::optional<FrameInfo> parseFrame(const std::uint8_t* bytes, std::size_t count) {
  if (!bytes || count < kHeaderBytes + kTrailerBytes) return std::nullopt;
  if (std::memcmp(bytes, kMagic.data(), kMagic.size()) != 0) return std::nullopt;
  const std::size_t payload = get32(bytes + 24);
  // The stored length must match the buffer exactly, so extra trailing bytes fail like missing
  // ones.
  if (payload != count - kHeaderBytes - kTrailerBytes) return std::nullopt;
  // Checked before any field is read, so a corrupt header never reaches the kind and size checks.
  if (crc32(bytes, kHeaderBytes + payload) != get32(bytes + kHeaderBytes + payload)) return std::nullopt;
  FrameInfo frame;
  frame.kind = bytes[4];
  frame.key = (bytes[5] & kFlagKey) != 0;
  frame.input = bytes[6];
  frame.width = get16(bytes + 8);
  frame.height = get16(bytes + 10);
  frame.sequence = get32(bytes + 12);
  frame.seconds = get32(bytes + 16);
  frame.milliseconds = get16(bytes + 20);
  if (frame.kind == kKindAudio) {
    if (frame.width != 0 || frame.height != 0) return std::nullopt;
  } else if (isVideoKind(frame.kind)) {
    // Video width must be even for the two-pixel pairs; the height may be odd.
    if (frame.width < kMinSide || frame.width > kMaxSide || frame.width % 2 != 0 ||
        frame.height < kMinSide || frame.height > kMaxSide)
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  return frame;
}

SquarePlace squarePlace(unsigned width, unsigned height, std::uint32_t sequence, unsigned input) {
  SquarePlace square;
  // About a sixth of the width (made even) and a fifth of the height, at least 8 but never wider
  // or taller than the picture: 106x96 for 640x480.
  square.width = std::min(width, std::max(8u, width / 6) & ~1u);
  square.height = std::min(height, std::max(8u, height / 5));
  // For 640x480, sequence 0 on input 1 gives step 17. So x = 17 * 534 / 50 = 181, made even to
  // 180, and y = bounce(26, 36, 384) = 277.
  const std::uint32_t step = sequence + input * kInputPhase;
  square.x = bounce(step, kAcrossPackets, width - square.width) & ~1u;
  square.y = bounce(step + kDownPhase, kDownPackets, height - square.height);
  return square;
}

void renderPicture(std::uint8_t* out, unsigned width, unsigned height, std::uint32_t sequence,
                   unsigned input) {
  // Draws nothing with fewer than one pixel pair per row or no rows.
  if (width < 2 || height == 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 2;
  // One row of bars, copied down.
  for (unsigned x = 0; x + 1 < width; x += 2) {
    // The bar index is x * 8 / width, so each bar covers an eighth of the row: at width 640, x =
    // 80 starts bar 1.
    const Yuv& c = kBars[static_cast<std::size_t>(x) * kBars.size() / width];
    const std::uint8_t pair[4] = {c.u, c.y, c.v, c.y};
    std::memcpy(out + x * 2, pair, 4);
  }
  // Every later row copies the finished first row; the square is drawn over them afterwards.
  for (unsigned y = 1; y < height; ++y) std::memcpy(out + y * rowBytes, out, rowBytes);
  const SquarePlace square = squarePlace(width, height, sequence, input);
  for (unsigned y = square.y; y < square.y + square.height; ++y)
    fillPairs(out + y * rowBytes, square.x, square.x + square.width, kWhite);
}

}  // namespace netsdksim
