/*
 * Turns one index row into the frame entry playback reads records by, copying camera, time,
 * key-frame bit and page-file position field by field.
 */
#include "playback/frame_entry.h"

#include "storage/index_db.h"

dvrFrameEntry dvrFrameEntryOf(const dvrDatumRow& row) {
  dvrFrameEntry entry;
  entry.device = row.from_device;
  entry.input = row.from_input;
  entry.keyFrame = (row.flags & 1) != 0;
  entry.time = row.time;
  entry.milliseconds = static_cast<std::uint16_t>(row.milliseconds);
  // Only the first character of the row's partition is kept, as the drive letter that positions
  // order by.
  entry.position.partition = row.phys_partition[0];
  entry.position.pageFile = row.phys_fn;
  entry.position.offset = static_cast<std::uint32_t>(row.phys_offset);
  entry.bytes = row.bytes;
  return entry;
}
