// replay-frame: the picture the replay camera shows for one stored frame, as
// the record viewer would show it, for the export end-to-end test to hold
// against the same frame decoded from an exported file.
//
//   replay-frame BASE DEVICE INPUT SECONDS MILLISECONDS OUT
//
// Reads the frame's index row and those back to its key frame from the
// index of base directory BASE (read-only), hands them to a replay camera
// through a page read cache, shows the frame's time and writes the luma of
// the picture (width x height bytes, row by row) to OUT. Prints "WIDTH
// HEIGHT" and exits 0; exits 1 when the frame is not there or not shown.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/paths.h"
#include "pipeline/image.h"
#include "playback/camera_viewer.h"
#include "playback/frame_entry.h"
#include "playback/page_read_cache.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: replay-frame BASE DEVICE INPUT SECONDS MILLISECONDS OUT\n");
    return 2;
  }
  dvrSetBaseDirectory(argv[1]);
  const std::int32_t device = std::atoi(argv[2]), input = std::atoi(argv[3]), seconds = std::atoi(argv[4]);
  const auto milliseconds = static_cast<std::uint16_t>(std::atoi(argv[5]));

  dvrDB_sqlite db(dvrIndexDatabasePath(), dvrDB_sqlite::ReadOnly{});
  const auto query = dvrBuildRecordingsQuery(seconds - 30, seconds + 1, false, {{device, input}});
  std::vector<dvrDatumRow> rows;
  if (!db.queryRows(*query, rows)) return 1;
  std::vector<dvrFrameEntry> entries;
  std::size_t target = rows.size();
  for (const dvrDatumRow& row : rows) {
    entries.push_back(dvrFrameEntryOf(row));
    if (row.time == seconds && row.milliseconds == milliseconds) target = entries.size() - 1;
  }
  if (target == entries.size()) {
    std::fprintf(stderr, "replay-frame: no frame at %d.%03d\n", seconds, milliseconds);
    return 1;
  }
  std::size_t key = target;
  while (key > 0 && !entries[key].keyFrame) --key;
  const std::vector<dvrFrameEntry> group(entries.begin() + static_cast<std::ptrdiff_t>(key),
                                         entries.begin() + static_cast<std::ptrdiff_t>(target) + 1);

  dvrPageReadCache cache;
  if (!cache.hold(group.front().position, group.back().position,
                  static_cast<std::uint32_t>(dvrRECORD_PREFIX_SIZE + group.back().bytes)))
    return 1;
  dvrCamera_viewer camera(device, input);
  camera.addFrames(group, cache);
  // The camera shows the first stored frame strictly later than the position.
  std::int64_t before = std::int64_t{seconds} * 1000 + milliseconds - 1;
  camera.showPosition(static_cast<std::int32_t>(before / 1000), static_cast<std::uint16_t>(before % 1000));
  dvrCamera_viewer::StoredTime shown;
  if (!camera.shownFrame(shown) || shown.seconds != seconds || shown.milliseconds != milliseconds ||
      !camera.image()) {
    std::fprintf(stderr, "replay-frame: the frame at %d.%03d was not shown\n", seconds, milliseconds);
    return 1;
  }
  std::lock_guard<std::recursive_mutex> lock(camera.imageLock());
  dvrImage& image = *camera.image();
  const std::size_t pixels = static_cast<std::size_t>(image.width()) * image.height();
  const std::uint8_t* uyvy = image.buffer(dvrBUF_CURRENT);
  std::vector<std::uint8_t> luma(pixels);
  for (std::size_t i = 0; i < pixels; ++i) luma[i] = uyvy[2 * i + 1];
  FILE* out = std::fopen(argv[6], "wb");
  if (!out || std::fwrite(luma.data(), 1, luma.size(), out) != luma.size()) return 1;
  std::fclose(out);
  std::printf("%d %d\n", image.width(), image.height());
  return 0;
}
