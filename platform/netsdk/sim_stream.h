// The media of the simulated cameras: the bytes of their packets and the
// pictures the decoder makes of them.
//
// A packet is this library's own small format, not real video or sound.
// All numbers are little-endian:
//    0  4  magic "NSIM"
//    4  1  data kind (1 MPEG-4, 2 Motion JPEG, 3 audio, 4 H.264)
//    5  1  flags: bit 0 key frame
//    6  1  the camera's video input the packet came from (1-based)
//    7  1  0
//    8  2  width   (0 for audio)
//   10  2  height  (0 for audio)
//   12  4  sequence number
//   16  4  time: seconds since 1970
//   20  2  time: milliseconds
//   22  2  0
//   24  4  payload length P
//   28  P  payload: filler bytes that stand for the compressed data (a key
//          frame is several times larger than the others, so that bit rates
//          look plausible); silence for audio
// 28+P  4  CRC-32 (the common polynomial, 0xEDB88320 reflected) of bytes
//          0 .. 28+P-1
//
// The picture of a video packet: 75% colour bars with a white square whose
// place follows the sequence number (each packet moves it a few pixels, so
// two packets with different numbers show different pictures) and starts
// elsewhere for each video input. Drawn in packed 4:2:2, U Y V Y for every
// two pixels.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace netsdksim {

inline constexpr int kKindMpeg4 = 1;
inline constexpr int kKindMjpeg = 2;
inline constexpr int kKindAudio = 3;
inline constexpr int kKindH264 = 4;

inline constexpr std::size_t kHeaderBytes = 28;
inline constexpr std::size_t kTrailerBytes = 4;

struct FrameInfo {
  int kind = kKindMpeg4;
  bool key = false;
  unsigned input = 1;
  unsigned width = 0;
  unsigned height = 0;
  std::uint32_t sequence = 0;
  std::uint32_t seconds = 0;
  unsigned milliseconds = 0;
};

bool isVideoKind(int kind);

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t count);

// Replaces `out` with the packet of the frame.
void encodeFrame(const FrameInfo& frame, std::vector<std::uint8_t>& out);
// The frame of packet bytes this library made; nullopt for anything else (a
// wrong magic, length or check sum, an unknown kind, a video size out of
// range).
std::optional<FrameInfo> parseFrame(const std::uint8_t* bytes, std::size_t count);

// Draws the picture of a video frame into `out`, which holds
// width * height * 2 bytes (rows packed, no padding). The width must be even.
void renderPicture(std::uint8_t* out, unsigned width, unsigned height, std::uint32_t sequence,
                   unsigned input);

// Where the square of that picture is (for tests): its top left corner and size.
struct SquarePlace {
  unsigned x = 0, y = 0, width = 0, height = 0;
};
SquarePlace squarePlace(unsigned width, unsigned height, std::uint32_t sequence, unsigned input);

}  // namespace netsdksim
