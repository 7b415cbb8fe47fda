#include "playback/page_read_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"

namespace {

void logTooMuch(std::size_t bytes) {
  dvrLogError(dvrTr("Trying to allocate %u bytes and that is TOO MUCH!").c_str(), static_cast<unsigned>(bytes));
}

// A piece of held bytes that stays: from its place in the old block to its
// place in the new layout.
struct Move {
  std::size_t from = 0;
  std::size_t to = 0;
  std::size_t length = 0;
};

}  // namespace

std::size_t dvrPageReadCacheLimit(int maxcacheMiB) {
  if (maxcacheMiB < 50) return dvrPageReadCache::kDefaultMaxCapacity;
  return static_cast<std::size_t>(maxcacheMiB) << 20;
}

dvrPageReadCache::dvrPageReadCache(PathOf pathOf, std::uint32_t pageFileSize)
    : pathOf_(std::move(pathOf)), pageFileSize_(pageFileSize) {
  if (!pathOf_) pathOf_ = [](char partition, std::int32_t pageFile) { return dvrPageFilePath(partition, pageFile); };
}

dvrPageReadCache::~dvrPageReadCache() { std::free(block_); }

void dvrPageReadCache::setMaxCapacity(std::size_t bytes) { maxCapacity_ = bytes; }

void dvrPageReadCache::invalidate() {
  segments_[0] = Segment{};
  segments_[1] = Segment{};
  valid_ = false;
}

std::uint32_t dvrPageReadCache::fileEnd(char partition, std::int32_t pageFile) const {
  struct stat st {};
  if (::stat(pathOf_(partition, pageFile).c_str(), &st) != 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), pageFileSize_));
}

std::uint32_t dvrPageReadCache::readSpan(char partition, std::int32_t pageFile, std::uint32_t from, std::uint32_t to,
                                         std::size_t at) {
  if (to <= from) return 0;
  // Read-only: a missing page file stays missing, and the recorder's files
  // are never touched.
  const int fd = ::open(pathOf_(partition, pageFile).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return 0;
  std::uint32_t done = 0;
  const std::uint32_t length = to - from;
  while (done < length) {
    const ssize_t n = ::pread(fd, block_ + at + done, length - done, static_cast<off_t>(from) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end of what the file holds now, or an error
    done += static_cast<std::uint32_t>(n);
  }
  ::close(fd);
  bytesRead_.fetch_add(done, std::memory_order_relaxed);
  return done;
}

bool dvrPageReadCache::hold(const dvrPagePosition& first, const dvrPagePosition& last,
                            std::uint32_t lastRecordBytes) {
  const bool samePageFile = first.partition == last.partition && first.pageFile == last.pageFile;
  if (samePageFile && last.offset < first.offset) {
    invalidate();
    return false;
  }
  // The wanted segments: one page file, or the tail of the first and the
  // head of the last (which may come before it in position order: the ring
  // turned from its last page file to its first).
  Segment want[2];
  int count = 1;
  const auto lastEnd = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::uint64_t{last.offset} + lastRecordBytes, pageFileSize_));
  want[0].partition = first.partition;
  want[0].pageFile = first.pageFile;
  want[0].start = first.offset;
  want[0].used = true;
  if (samePageFile) {
    want[0].end = lastEnd;
  } else {
    // The first page file ends where its file ends: the writer went on in
    // the next one from there.
    want[0].end = fileEnd(first.partition, first.pageFile);
    want[1].partition = last.partition;
    want[1].pageFile = last.pageFile;
    want[1].start = 0;
    want[1].end = lastEnd;
    want[1].used = true;
    count = 2;
  }
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) {
    Segment& w = want[i];
    w.end = std::max(w.end, w.start);
    if (w.size() > kMaxSegment) {
      invalidate();
      return false;
    }
    w.at = total;
    total += w.size();
  }
  if (total > maxCapacity_) {
    logTooMuch(total);
    invalidate();
    return false;
  }

  // What stays of the held bytes: for each wanted segment the part a held
  // segment of the same page file already has.
  struct Plan {
    std::uint32_t keepStart = 0;
    std::uint32_t keepEnd = 0;  // keepStart == keepEnd: nothing kept
  };
  Plan plan[2];
  std::vector<Move> moves;
  for (int i = 0; i < count; ++i) {
    const Segment& w = want[i];
    for (const Segment& h : segments_) {
      if (!valid_ || !h.sameFile(w.partition, w.pageFile)) continue;
      const std::uint32_t keepStart = std::max(w.start, h.start);
      const std::uint32_t keepEnd = std::min(w.end, h.end);
      if (keepStart >= keepEnd) continue;
      plan[i] = {keepStart, keepEnd};
      moves.push_back({h.at + (keepStart - h.start), w.at + (keepStart - w.start), std::size_t{keepEnd} - keepStart});
    }
  }

  // The block: grown into a new one (the kept pieces copied across), or the
  // pieces moved in place: those moving down in ascending order, then those
  // moving up in descending order, so that no piece overwrites another's
  // bytes before they moved. That holds while the pieces keep their order;
  // two that swap places (a ring of two page files turning) go through a
  // new block as well.
  const bool swapped = moves.size() == 2 && moves[0].from > moves[1].from;
  if (!block_ || total > capacity_ || swapped) {
    std::size_t grown = std::max({kInitialCapacity, total + kGrowthMargin, capacity_});
    grown = std::min(grown, std::max({maxCapacity_, total, capacity_}));
    if (grown > kLargeBlock && grown > capacity_) logTooMuch(grown);
    auto* fresh = static_cast<std::uint8_t*>(dvrMustAlloc("page read cache", grown));
    for (const Move& m : moves) std::memcpy(fresh + m.to, block_ + m.from, m.length);
    std::free(block_);
    block_ = fresh;
    capacity_ = grown;
  } else {
    for (const Move& m : moves)
      if (m.to < m.from) std::memmove(block_ + m.to, block_ + m.from, m.length);
    for (auto m = moves.rbegin(); m != moves.rend(); ++m)
      if (m->to > m->from) std::memmove(block_ + m->to, block_ + m->from, m->length);
  }

  // Read what is new: a head in front of the kept bytes, a tail behind them,
  // or the whole segment. A short read leaves the segment ending there.
  for (int i = 0; i < count; ++i) {
    Segment& w = want[i];
    const Plan& p = plan[i];
    if (p.keepStart == p.keepEnd) {
      if (::access(pathOf_(w.partition, w.pageFile).c_str(), F_OK) != 0) {
        invalidate();
        return false;
      }
      w.end = w.start + readSpan(w.partition, w.pageFile, w.start, w.end, w.at);
      continue;
    }
    if (w.start < p.keepStart) {
      const std::uint32_t head = p.keepStart - w.start;
      const std::uint32_t got = readSpan(w.partition, w.pageFile, w.start, p.keepStart, w.at);
      if (got < head) {
        // The page file no longer holds what it held: keep only what was read.
        w.end = w.start + got;
        continue;
      }
    }
    std::uint32_t end = p.keepEnd;
    if (end < w.end) end += readSpan(w.partition, w.pageFile, end, w.end, w.at + (end - w.start));
    w.end = end;
  }
  segments_[0] = want[0];
  segments_[1] = count == 2 ? want[1] : Segment{};
  valid_ = true;
  return true;
}

const std::uint8_t* dvrPageReadCache::lookup(char partition, std::int32_t pageFile, std::uint32_t offset,
                                             std::uint32_t length) const {
  if (!valid_) return nullptr;
  for (const Segment& s : segments_) {
    if (!s.sameFile(partition, pageFile)) continue;
    if (offset < s.start || std::uint64_t{offset} + length > s.end) continue;
    return block_ + s.at + (offset - s.start);
  }
  return nullptr;
}

bool dvrReadStoredFrame(const dvrPageReadCache& cache, const dvrFrameEntry& entry, dvrStoredFrame& out) {
  const dvrPagePosition& at = entry.position;
  const std::uint8_t* head = cache.lookup(at.partition, at.pageFile, at.offset, dvrFRAME_HEADER_SIZE);
  if (!head) return false;
  dvrFrameHeader header;
  // The header decoder refuses payloads beyond what a stored frame may have.
  if (!dvrDecodeFrameHeader({head, dvrFRAME_HEADER_SIZE}, header)) return false;
  const std::uint32_t extensionLength = header.hasExtension() ? header.extensionLength : 0;
  if (extensionLength < dvrEXTENSION_SIZE) return false;  // nothing tells the record's time and camera
  const std::uint64_t extensionAt = std::uint64_t{at.offset} + dvrFRAME_HEADER_SIZE;
  const std::uint64_t payloadAt = extensionAt + extensionLength;
  if (payloadAt + header.payloadSize > UINT32_MAX) return false;
  const std::uint8_t* extensionBytes =
      cache.lookup(at.partition, at.pageFile, static_cast<std::uint32_t>(extensionAt), dvrEXTENSION_SIZE);
  dvrHeaderExtension extension;
  if (!extensionBytes || !dvrDecodeHeaderExtension({extensionBytes, dvrEXTENSION_SIZE}, extension)) return false;
  // An overwritten record (the page file was reused after the row was read)
  // tells another time, camera or size than the entry.
  if (extension.seconds != entry.time || extension.microseconds / 1000 != entry.milliseconds ||
      extension.device != static_cast<std::uint8_t>(entry.device) ||
      extension.input != static_cast<std::uint8_t>(entry.input) ||
      header.payloadSize != static_cast<std::uint32_t>(entry.bytes))
    return false;
  const std::uint8_t* payload =
      cache.lookup(at.partition, at.pageFile, static_cast<std::uint32_t>(payloadAt), header.payloadSize);
  if (!payload) return false;
  out.header = header;
  out.payload = {payload, header.payloadSize};
  out.presentationOffsetUs = extension.presentationOffsetUs;
  return true;
}
