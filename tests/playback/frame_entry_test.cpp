/*
 * Checks that dvrFrameEntryOf copies an index row's camera, time, size and on-disk position into a
 * frame entry and takes the key-frame flag from its flags. It also checks that page positions
 * order by partition, then page file, then offset.
 */
#include "playback/frame_entry.h"

#include <gtest/gtest.h>

#include "storage/index_db.h"

namespace {

TEST(FrameEntryTest, TakesTheRowsFieldsAndOrdersPositions) {
  dvrDatumRow row{};
  row.time = 1700000000;
  row.milliseconds = 999;
  row.bytes = 4321;
  row.flags = 3;  // key frame, and another bit
  row.from_device = 2;
  row.from_input = 7;
  row.phys_partition[0] = 'E';
  row.phys_fn = 12;
  row.phys_offset = 533000000;
  const dvrFrameEntry e = dvrFrameEntryOf(row);
  EXPECT_EQ(e.device, 2);
  EXPECT_EQ(e.input, 7);
  EXPECT_TRUE(e.keyFrame);
  EXPECT_EQ(e.time, 1700000000);
  EXPECT_EQ(e.milliseconds, 999);
  EXPECT_EQ(e.bytes, 4321);
  EXPECT_EQ(e.position, (dvrPagePosition{'E', 12, 533000000u}));
  // Going from flags 3 to 2 keeps only the bit of value 2, which does not mark a key frame, so
  // keyFrame comes from the bit of value 1.
  row.flags = 2;
  EXPECT_FALSE(dvrFrameEntryOf(row).keyFrame);

  // Each later field decides only when the earlier ones tie, so 'D' sorts before 'E' whatever the
  // page file and offset.
  EXPECT_LT((dvrPagePosition{'D', 9, 500}), (dvrPagePosition{'E', 0, 0}));
  EXPECT_LT((dvrPagePosition{'D', 1, 900}), (dvrPagePosition{'D', 2, 0}));
  EXPECT_LT((dvrPagePosition{'D', 2, 10}), (dvrPagePosition{'D', 2, 11}));
}

}  // namespace
