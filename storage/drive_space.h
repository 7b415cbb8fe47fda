// How much of a recording drive its ring of page files may fill.
//
// A drive is shared: the recording index lives on drive D beside the frames,
// and other programs may write to the same disk. So the ring never fills a
// drive to the last byte: it keeps a floor of free space (a thirty-second of
// the disk, at least 8 MiB and at most 1 GiB), and on the index's drive a
// reserve for the index (8 MiB); on a small drive each is at most an eighth
// of it, so that the ring always has three quarters. When a drive file names
// more page files than the disk holds, each page file ends at an equal share
// of what the ring may use, so that the ring keeps all its page files and a
// reuse overwrites only the oldest share of the recordings.
//
// Pure functions except dvrDriveSpaceOf; any thread.
#pragma once

#include <cstdint>
#include <string>

struct dvrDriveSpace {
  bool known = false;        // false when the file system could not be asked
  std::uint64_t total = 0;   // bytes of the file system
  std::uint64_t free = 0;    // bytes an unprivileged writer may still take
};

// The file system holding path.
dvrDriveSpace dvrDriveSpaceOf(const std::string& path);

// The free space a drive of total bytes keeps.
std::uint64_t dvrDriveFloor(std::uint64_t total);
// The space kept for the recording index on its drive of total bytes (the
// file "index.reserve"), given back when the index finds the disk full.
std::uint64_t dvrIndexReserve(std::uint64_t total);

// The most bytes one page file of a drive holds: the ring's share of the
// drive (the free space above the floor and above keepBytes, plus what the
// recorder's files hold now, ownBytes) divided among its page files, at most
// pageFileSize and at least dvrMIN_PAGE_BUDGET. pageFileSize when the space
// is not known.
inline constexpr std::uint32_t dvrMIN_PAGE_BUDGET = 1u << 20;
std::uint32_t dvrPageBudget(const dvrDriveSpace& space, std::uint64_t ownBytes, std::uint64_t keepBytes,
                            int pageFiles, std::uint32_t pageFileSize);

// Bytes the file at path takes on its disk (0 when it does not exist).
std::uint64_t dvrAllocatedBytes(const std::string& path);
