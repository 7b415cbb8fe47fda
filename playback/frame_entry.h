// One stored frame as playback knows it from the index: which camera, when,
// whether it is a key frame, and where its record lies in the page files.
// Plain values, any thread.
#pragma once

#include <compare>
#include <cstdint>

struct dvrDatumRow;

// A place in the page files: positions order by partition (drive letter),
// then page file, then offset.
struct dvrPagePosition {
  char partition = 'D';
  std::int32_t pageFile = 0;
  std::uint32_t offset = 0;
  friend auto operator<=>(const dvrPagePosition&, const dvrPagePosition&) = default;
};

struct dvrFrameEntry {
  std::int32_t device = 0;
  std::int32_t input = 0;
  bool keyFrame = false;
  std::int32_t time = 0;  // seconds since 1970 UTC
  std::uint16_t milliseconds = 0;
  dvrPagePosition position;
  // The payload size the index holds: the record read back must announce it too.
  std::int32_t bytes = 0;
};

// The entry of an index row (key frame: bit 0 of its flags).
dvrFrameEntry dvrFrameEntryOf(const dvrDatumRow& row);
