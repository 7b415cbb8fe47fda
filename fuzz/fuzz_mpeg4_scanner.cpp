// Fuzz target: any byte string a stream camera might send is split into
// frames that each start with a start code, hold a VOP start code, carry the
// key flag of their first VOP's type, are no longer than a recorded frame
// may be, and stand in the input in order without overlapping; and the
// frames do not depend on how the bytes were cut into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/mpeg4_scanner.h"

namespace {

struct Found {
  std::vector<std::uint8_t> bytes;
  bool key;
};

std::vector<Found> scan(const std::uint8_t* data, std::size_t size, std::size_t piece) {
  dvrMpeg4Scanner scanner;
  std::vector<Found> out;
  const auto sink = [&](const dvrMpeg4Scanner::Frame& f) {
    out.push_back({std::vector<std::uint8_t>(f.data, f.data + f.size), f.key});
  };
  for (std::size_t at = 0; at < size; at += piece) scanner.feed(data + at, std::min(piece, size - at), sink);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<Found> whole = scan(data, size, size ? size : 1);
  std::size_t from = 0;
  for (const Found& f : whole) {
    const std::vector<std::uint8_t>& b = f.bytes;
    if (b.empty() || b.size() > dvrMpeg4Scanner::kMaxFrameBytes) std::abort();
    if (b.size() < 4 || b[0] != 0 || b[1] != 0 || b[2] != 1) std::abort();
    std::size_t vop = 0;
    while (vop + 3 < b.size() && !(b[vop] == 0 && b[vop + 1] == 0 && b[vop + 2] == 1 && b[vop + 3] == 0xB6)) ++vop;
    if (vop + 3 >= b.size()) std::abort();
    // A VOP cut short by the next start code has no type byte of its own.
    if (vop + 4 < b.size() && f.key != ((b[vop + 4] >> 6) == 0)) std::abort();
    // In the input, after the frame before it.
    bool placed = false;
    for (std::size_t at = from; at + b.size() <= size && !placed; ++at)
      if (std::memcmp(data + at, b.data(), b.size()) == 0) {
        placed = true;
        from = at + b.size();
      }
    if (!placed) std::abort();
  }
  // The same frames whatever the pieces.
  const std::size_t piece = size > 0 ? 1 + data[0] % 7 : 1;
  const std::vector<Found> pieces = scan(data, size, piece);
  if (pieces.size() != whole.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i)
    if (pieces[i].bytes != whole[i].bytes || pieces[i].key != whole[i].key) std::abort();
  return 0;
}
