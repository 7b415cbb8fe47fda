// The page read cache of a playback view: the page-file bytes of the frames
// the view holds in its frame cache (about ten seconds of recordings around
// the playback position), kept in one memory block and read with as few
// contiguous reads as possible, and a reader of one stored frame that checks
// the record against the index row that led to it.
//
// The held range runs from the record of the frame cache's first entry to the
// end of the record of its last. When the two lie in different page files it
// is held as two segments: the tail of the first page file (from the first
// offset to the file's end) and the head of the last (from offset 0), also
// when the last comes first in position order (the ring turned from its last
// page file to its first); a page file between them (a range longer than a
// page file) is not held. As the position moves the range slides; the cache
// keeps what it holds and reads only what is new, so that each byte of a
// page file is read at most once while the range slides: bytes before a
// later start are dropped by moving the rest down, a new head is read in
// front of what is held (moved up for it), a new tail is read behind it. A
// range in other page files is read anew; one that runs backwards within a
// page file is refused.
//
// Page files are opened read-only (never created or changed) while the
// recorder may be writing them: what a page file does not hold yet is simply
// not held, and a later request reads it when it is there. A segment longer
// than 100,000,000 bytes is refused; a range larger than the maximum
// capacity ("maxcache") logs "Trying to allocate %u bytes and that is TOO
// MUCH!" and empties the cache until a smaller request rebuilds it. The block
// starts at 10 MiB and grows to the request + 1 MiB (within the maximum).
//
// Threads: one thread at a time, the view's playback thread; bytesRead may be
// read from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "pipeline/frame.h"
#include "playback/frame_entry.h"
#include "storage/record.h"

// The maximum capacity for a "maxcache" setting in MiB: values below 50
// (an unset setting among them) mean 100 MiB.
std::size_t dvrPageReadCacheLimit(int maxcacheMiB);

class dvrPageReadCache {
 public:
  static constexpr std::size_t kInitialCapacity = 10u << 20;
  static constexpr std::size_t kGrowthMargin = 1u << 20;
  static constexpr std::size_t kDefaultMaxCapacity = 100u << 20;
  // A growth beyond this is logged as too much, and still made.
  static constexpr std::size_t kLargeBlock = 104857600;
  static constexpr std::uint32_t kMaxSegment = 100000000;

  // pathOf(partition, pageFile): the page file's path (default dvrPageFilePath).
  using PathOf = std::function<std::string(char partition, std::int32_t pageFile)>;
  explicit dvrPageReadCache(PathOf pathOf = {}, std::uint32_t pageFileSize = dvrPAGE_FILE_SIZE);
  ~dvrPageReadCache();
  dvrPageReadCache(const dvrPageReadCache&) = delete;
  dvrPageReadCache& operator=(const dvrPageReadCache&) = delete;

  // From the global "maxcache" (see dvrPageReadCacheLimit); takes effect at
  // the next request.
  void setMaxCapacity(std::size_t bytes);
  std::size_t maxCapacity() const { return maxCapacity_; }
  std::size_t capacity() const { return capacity_; }

  // Holds the page-file bytes from `first` to the end of the record at `last`
  // (lastRecordBytes = 252 + payload), reusing what it holds, reading each
  // byte at most once while the range slides. False when it cannot (the
  // range runs backwards within a page file, a segment or the whole is too
  // large, a page file
  // cannot be opened); the cache is then empty. A page file shorter than the
  // range (being written) leaves the rest of the range unheld, still true.
  bool hold(const dvrPagePosition& first, const dvrPagePosition& last, std::uint32_t lastRecordBytes);
  // The address of those bytes in the block, or null when not held.
  const std::uint8_t* lookup(char partition, std::int32_t pageFile, std::uint32_t offset, std::uint32_t length) const;
  // Bytes read from page files since construction.
  std::uint64_t bytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }
  // Whether the last request left anything held.
  bool isValid() const { return valid_; }
  // Forgets everything held.
  void invalidate();

 private:
  // Held bytes of one page file: [start, end) at `at` in the block.
  struct Segment {
    char partition = 0;
    std::int32_t pageFile = -1;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::size_t at = 0;
    bool used = false;
    std::uint32_t size() const { return end - start; }
    bool sameFile(char p, std::int32_t f) const { return used && partition == p && pageFile == f; }
  };

  // Reads [from, to) of a page file into the block at `at`; answers the bytes read.
  std::uint32_t readSpan(char partition, std::int32_t pageFile, std::uint32_t from, std::uint32_t to, std::size_t at);
  // The size of a page file (0 when it cannot be opened), at most the page-file size.
  std::uint32_t fileEnd(char partition, std::int32_t pageFile) const;

  PathOf pathOf_;
  std::uint32_t pageFileSize_;
  std::size_t maxCapacity_ = kDefaultMaxCapacity;
  std::uint8_t* block_ = nullptr;
  std::size_t capacity_ = 0;
  Segment segments_[2];
  bool valid_ = false;
  std::atomic<std::uint64_t> bytesRead_{0};
};

// One stored frame read through the cache and checked against its entry: the
// record's header and extension must say the entry's time (seconds and
// milliseconds), device, input (low 8 bits, as stored) and payload size;
// otherwise (an overwritten record) false and the frame is never shown or
// exported. A header without the extension flag has an extension length of
// 0, and so nothing to check its time against: false as well. The payload
// points into the cache's block and stays valid until the next hold.
struct dvrStoredFrame {
  dvrFrameHeader header;
  std::span<const std::uint8_t> payload;
  // How long after its time the frame is presented (B-frame streams); 0 for
  // most frames and for every record written before there were any.
  std::int32_t presentationOffsetUs = 0;
};
bool dvrReadStoredFrame(const dvrPageReadCache& cache, const dvrFrameEntry& entry, dvrStoredFrame& out);
