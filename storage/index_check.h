// Checking the recording index against the page files, and rebuilding it
// from the page files alone (the tavel-index tool; the functions are here so
// that tests can run them).
//
// A page file's current records form a chain from offset 0, back to back
// (the next record at offset + 252 + payload size). The chain ends at the
// first offset where no whole record stands: the 252-byte prefix does not
// decode as a record, or its payload does not lie wholly inside the file and
// the page size. The writer leaves zeroed bytes after the last record and at
// offset 0 of a page file it starts reusing, so what an earlier use left
// beyond the chain's end is never taken for a record. Times are never used
// to end a chain: records can go back in time on disk (a capture retry, a
// clock set back).
//
// Both read page files through their own read-only descriptors (never the
// recorder's shared read-write handles), so they never create or change a
// page file, and may run while the recorder records.
//
// Threads: the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/drive_file.h"
#include "storage/record.h"

class dvrDB_sqlite;

struct dvrIndexCheckReport {
  std::int64_t rows = 0;
  std::int64_t consistent = 0;
  std::vector<std::string> problems;  // one line per inconsistent row (the first 100)
  std::int64_t problemCount = 0;
};

// Every Datum row must point at a whole record whose header and extension
// agree with it: time, milliseconds, device and input (low 8 bits, as
// stored), payload size, flags and codec. A row whose page file is missing
// or unreadable is a problem of that row. Reads the index one page file's
// rows at a time. A problem line names the frame by its local time and its
// camera (cameraName, when given, answers a name for a device and input),
// then where it is (drive, page file, offset, the index's row id), then what
// is wrong.
dvrIndexCheckReport dvrCheckIndex(dvrDB_sqlite& db, std::uint32_t pageFileSize = dvrPAGE_FILE_SIZE,
                                  const std::function<std::string(int device, int input)>& cameraName = {});

// Calls found for every record of every page file's chain, the page files in
// ring order (drive by drive, page file by page file) but starting after the
// one begun last (whose first record is the newest), so that one comes last
// and its last record is the one written last. Missing page files hold no
// records. Answers false, with the reason in error, when a page file exists
// but cannot be read.
bool dvrScanPageFiles(const std::vector<dvrDrive>& drives, std::uint32_t pageFileSize,
                      const std::function<void(const dvrIndexRow&)>& found, std::string* error = nullptr);

// Writes a new index at path with a row for every whole record of the page
// files' chains, whatever its time, and the Pointer row after the last
// record of the page file begun last, where writing resumes. Row ids follow
// the scan's order, so the highest id is that last record.
//
// The new index is built in a fresh temporary file beside path, in rollback
// journal mode, committed in one transaction and closed, then moved over
// path after the -wal, -shm and -journal files of the file it replaces are
// removed, so that no journal of the old file is ever replayed over the new
// one. Refused while another process has path open in write-ahead-log mode
// (a running recorder).
//
// Answers the number of rows, or -1 with the reason in error; path is then
// unchanged, except that its journals may be gone if the failure came after
// they were removed.
std::int64_t dvrRebuildIndex(const std::vector<dvrDrive>& drives, const std::string& path,
                             std::uint32_t pageFileSize = dvrPAGE_FILE_SIZE, std::string* error = nullptr);
