/*
 * Asks the file system for a drive's size and free space, and turns them into the free space the
 * ring keeps, the index reserve and a byte budget per page file. The budget is built on the floor;
 * the only system calls are statvfs and stat.
 */
#include "storage/drive_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>

dvrDriveSpace dvrDriveSpaceOf(const std::string& path) {
  dvrDriveSpace space;
  struct statvfs vfs {};
  // On failure known stays false, and dvrPageBudget then returns pageFileSize.
  if (::statvfs(path.c_str(), &vfs) != 0) return space;
  space.known = true;
  space.total = std::uint64_t{vfs.f_blocks} * vfs.f_frsize;
  space.free = std::uint64_t{vfs.f_bavail} * vfs.f_frsize;
  return space;
}

namespace {
constexpr std::uint64_t kMiB = 1u << 20;
}  // namespace

std::uint64_t dvrDriveFloor(std::uint64_t total) {
  // For 32 MiB: 32/32 = 1 MiB, raised to 8 MiB, then capped at 32/8 = 4 MiB.
  return std::min(std::clamp<std::uint64_t>(total / 32, 8 * kMiB, 1024 * kMiB), total / 8);
}

std::uint64_t dvrIndexReserve(std::uint64_t total) { return std::min<std::uint64_t>(8 * kMiB, total / 8); }

std::uint32_t dvrPageBudget(const dvrDriveSpace& space, std::uint64_t ownBytes, std::uint64_t keepBytes,
                            int pageFiles, std::uint32_t pageFileSize) {
  if (!space.known || pageFiles <= 0) return pageFileSize;
  const std::uint64_t floor = dvrDriveFloor(space.total) + keepBytes;
  // Saturates at 0 instead of wrapping when free plus own is below the floor.
  const std::uint64_t usable = space.free + ownBytes > floor ? space.free + ownBytes - floor : 0;
  const std::uint64_t share = usable / static_cast<std::uint64_t>(pageFiles);
  // The lower bound takes the min with pageFileSize so that clamp's low never exceeds its high.
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(share, std::min(dvrMIN_PAGE_BUDGET, pageFileSize), pageFileSize));
}

std::uint64_t dvrAllocatedBytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // st_blocks counts 512-byte units, so a sparse file counts only what it occupies.
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}
