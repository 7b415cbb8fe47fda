#include "storage/index_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "core/paths.h"
#include "core/text.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"

// ---------------------------------------------------------------------------
// Read-only page files

// ---------------------------------------------------------------------------
// Check

namespace {

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

dvrIndexCheckReport dvrCheckIndex(dvrDB_sqlite& db, std::uint32_t pageFileSize,
                                  const std::function<std::string(int device, int input)>& cameraName) {
  dvrIndexCheckReport report;
  auto unreadable = [&report] {
    report.problems.push_back("the index could not be read");
    ++report.problemCount;
    return report;
  };
  // One page file's rows at a time, so that memory stays bounded by the
  // rows of one page file and each page file is opened once. The position
  // columns come as SQL literals (quote()), so that "IS" finds every row
  // again, also one with a NULL or a stray text there.
  dvrColumnTable files;
  if (!db.queryColumns(dvrDBQuery_sql("SELECT DISTINCT quote(phys_partition) AS p, quote(phys_fn) AS f FROM Datum "
                                      "ORDER BY phys_partition, phys_fn"),
                       files))
    return unreadable();
  const std::vector<std::string>& partitions = files["p"];
  const std::vector<std::string>& numbers = files["f"];

  auto problem = [&report, &cameraName](const dvrDatumRow& row, const std::string& what) {
    ++report.problemCount;
    if (report.problems.size() >= 100) return;
    char when[32] = "?";
    const std::time_t t = row.time;
    std::tm local{};
    if (localtime_r(&t, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    const int device = row.from_device & 0xff, input = row.from_input & 0xff;
    std::string camera = cameraName ? cameraName(device, input) : std::string();
    camera = camera.empty() ? dvrFormat("device %d input %d", device, input)
                            : dvrFormat("%s (device %d input %d)", camera.c_str(), device, input);
    report.problems.push_back(dvrFormat("%s.%03d, camera %s, drive %c page file %d offset %d (index row id %d): ",
                                        when, row.milliseconds, camera.c_str(),
                                        row.phys_partition[0] ? row.phys_partition[0] : '?', row.phys_fn,
                                        row.phys_offset, row.id) +
                              what);
  };
  for (std::size_t f = 0; f < partitions.size() && f < numbers.size(); ++f) {
    std::vector<dvrDatumRow> rows;
    if (!db.queryRows(dvrDBQuery_sql("SELECT * FROM Datum WHERE phys_partition IS " + partitions[f] +
                                     " AND phys_fn IS " + numbers[f] + " ORDER BY phys_offset"),
                      rows))
      return unreadable();
    if (rows.empty()) continue;
    const dvrDatumRow& first = rows.front();
    // A drive letter as one character of text and a page number.
    const std::string& p = partitions[f];
    const bool named = p.size() == 3 && p.front() == '\'' && p.back() == '\'' && allDigits(numbers[f]);
    std::unique_ptr<dvrReadOnlyPageFile> file;
    if (named) file = std::make_unique<dvrReadOnlyPageFile>(dvrPageFilePath(first.phys_partition[0], first.phys_fn));
    for (const dvrDatumRow& row : rows) {
      ++report.rows;
      if (!named) {
        problem(row, "no page file of that name");
        continue;
      }
      if (!file->isOpen()) {
        problem(row, file->error() == ENOENT
                         ? "page file " + file->path() + " is missing"
                         : "page file " + file->path() + " cannot be read: " + std::strerror(file->error()));
        continue;
      }
      dvrStoredRecord record;
      const dvrReadOnlyPageFile::Read read =
          row.phys_offset < 0 ? dvrReadOnlyPageFile::Read::none
                              : file->recordAt(static_cast<std::uint32_t>(row.phys_offset), pageFileSize, record);
      if (read == dvrReadOnlyPageFile::Read::failed) {
        problem(row, std::string("the record cannot be read: ") + std::strerror(file->error()));
        continue;
      }
      if (read == dvrReadOnlyPageFile::Read::none) {
        problem(row, "no record there");
        continue;
      }
      std::string differs;
      auto compare = [&differs](const char* field, long long a, long long b) {
        if (a != b) differs += dvrFormat(" %s %lld in the record, %lld in the index;", field, b, a);
      };
      compare("time", row.time, record.extension.seconds);
      compare("milliseconds", row.milliseconds, record.extension.microseconds / 1000);
      compare("device", row.from_device & 0xff, record.extension.device);
      compare("input", row.from_input & 0xff, record.extension.input);
      compare("bytes", row.bytes, record.header.payloadSize);
      compare("flags", row.flags, record.header.flags);
      if (std::strncmp(row.codec, record.header.fourcc.data(), 4) != 0)
        differs += " codec " + std::string(record.header.fourcc.data(), 4) + " in the record, " +
                   std::string(row.codec, strnlen(row.codec, 4)) + " in the index;";
      if (!differs.empty() && differs.back() == ';') differs.pop_back();
      if (differs.empty()) ++report.consistent;
      else problem(row, "differs:" + differs);
    }
  }
  return report;
}

// ---------------------------------------------------------------------------
// Scan and rebuild

namespace {

struct PageFileRef {
  char drive;
  int page;
};

std::string failedRead(const dvrReadOnlyPageFile& file) {
  return "cannot read " + file.path() + ": " + std::strerror(file.error());
}

// Whether another process has the database at path open in write-ahead-log
// mode: each such connection holds a read lock on the "DMS" byte (128) of
// the -shm file for as long as it is open. A killed process holds none.
bool openInWalModeElsewhere(const std::string& path) {
  const int fd = ::open((path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 128;
  probe.l_len = 1;
  const bool locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

bool syncFile(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd == -1) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool removeIfThere(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

bool dvrScanPageFiles(const std::vector<dvrDrive>& drives, std::uint32_t pageFileSize,
                      const std::function<void(const dvrIndexRow&)>& found, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::vector<PageFileRef> ring;
  for (const dvrDrive& drive : drives)
    for (int page = 0; page < drive.pageFiles; ++page) ring.push_back({drive.letter, page});

  // The page file begun last is the one whose first record is the newest.
  // (Times only choose this; they never end a chain. First records rather
  // than the newest record: a frame stamped before a retry can make the last
  // record of the page file before it newer than all of the next one.)
  // Page files begun in the same millisecond: the one that follows another
  // of them on the ring was begun after it.
  std::vector<std::int64_t> begun(ring.size(), -1);
  std::int64_t newest = -1;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    dvrReadOnlyPageFile file(dvrPageFilePath(ring[i].drive, ring[i].page));
    if (!file.isOpen()) {
      if (file.error() == ENOENT) continue;
      return fail(failedRead(file));
    }
    dvrStoredRecord record;
    const dvrReadOnlyPageFile::Read read = file.recordAt(0, pageFileSize, record);
    if (read == dvrReadOnlyPageFile::Read::failed) return fail(failedRead(file));
    if (read == dvrReadOnlyPageFile::Read::none) continue;
    // Shifted so that every time, also one before 1970, counts more than "no record" (-1).
    begun[i] = (std::int64_t{record.extension.seconds} + (std::int64_t{1} << 31)) * 1000 +
               record.extension.microseconds / 1000;
    newest = std::max(newest, begun[i]);
  }
  if (newest < 0) return true;  // no page file holds a record
  std::size_t last = ring.size();
  for (std::size_t i = 0; i < ring.size(); ++i) {
    if (begun[i] != newest) continue;
    if (last == ring.size() || begun[(i + 1) % ring.size()] != newest) last = i;
  }

  for (std::size_t k = 1; k <= ring.size(); ++k) {
    const PageFileRef& at = ring[(last + k) % ring.size()];
    dvrReadOnlyPageFile file(dvrPageFilePath(at.drive, at.page));
    if (!file.isOpen()) {
      if (file.error() == ENOENT) continue;
      return fail(failedRead(file));
    }
    const bool read = file.walkChain(0, pageFileSize, [&](std::uint32_t offset, const dvrStoredRecord& record) {
      found(dvrIndexRowOf(record, at.drive, static_cast<std::uint32_t>(at.page), offset));
    });
    if (!read) return fail(failedRead(file));
  }
  return true;
}

std::int64_t dvrRebuildIndex(const std::vector<dvrDrive>& drives, const std::string& path,
                             std::uint32_t pageFileSize, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return std::int64_t{-1};
  };
  if (openInWalModeElsewhere(path))
    return fail(path + " is open in another process (a running recorder?); stop it first");

  const std::size_t cut = path.find_last_of('/');
  const std::string directory = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  dvrMakeDirectory(directory);
  // A fresh file of our own beside the target (the rename below stays on one
  // file system); no journal of any other file can belong to its name.
  std::string building = directory + "/" + (cut == std::string::npos ? path : path.substr(cut + 1)) +
                         ".rebuild-XXXXXX";
  const int fd = ::mkstemp(building.data());
  if (fd == -1) return fail("cannot create a file in " + directory + ": " + std::strerror(errno));
  ::close(fd);
  auto discard = [&building] {
    removeIfThere(building + "-journal");
    removeIfThere(building);
  };

  std::int64_t count = 0;
  std::string why;
  {
    dvrDB_sqlite db(building);
    // Rollback journal, one transaction: the new file's only journal is its
    // own "-journal", gone again at the commit.
    bool ok = db.isOpen() && db.execute("PRAGMA journal_mode=DELETE") && dvrEnsureIndexSchema(db) &&
              db.execute("BEGIN TRANSACTION");
    const bool begun = ok;
    dvrIndexRow lastRow;
    bool any = false;
    // Rows go in as few statements as the query buffer takes: the values of
    // each row's insert statement appended to one statement, in scan order.
    std::string pending;
    auto flush = [&] {
      if (!pending.empty() && ok) ok = db.execute(pending);
      pending.clear();
    };
    if (ok) {
      std::string scanError;
      const bool scanned = dvrScanPageFiles(
          drives, pageFileSize,
          [&](const dvrIndexRow& row) {
            static constexpr std::string_view kValues = " VALUES ";
            const std::string insert = dvrDatumInsertSql(row);
            const std::size_t values = insert.find(kValues);
            if (values == std::string::npos) {
              ok = false;
              return;
            }
            const std::size_t tuple = values + kValues.size();  // "(...)"
            if (!pending.empty() && pending.size() + 1 + (insert.size() - tuple) >= kDvrQueryBufferSize) flush();
            if (pending.empty()) pending = insert;
            else pending.append(",").append(insert, tuple, std::string::npos);
            lastRow = row;
            any = true;
            ++count;
          },
          &scanError);
      flush();
      ok = ok && scanned;
      if (!scanError.empty()) why = scanError;
    }
    if (ok) {
      const char drive = any ? lastRow.drive : (drives.empty() ? 'D' : drives[0].letter);
      const std::uint32_t page = any ? lastRow.page : 0u;
      const std::uint32_t end = any ? lastRow.offset + static_cast<std::uint32_t>(dvrRECORD_PREFIX_SIZE) + lastRow.bytes : 0u;
      ok = db.execute(dvrFormat("INSERT INTO Pointer (id, type, phys_partition, phys_fn, phys_offset) VALUES "
                                "(0, 'record_store', '%c', %u, %u)",
                                drive, page, end)) &&
           db.execute("COMMIT");
    }
    if (!ok) {
      if (begun) db.execute("ROLLBACK");
      if (why.empty()) why = "cannot write " + building;
    }
    if (!ok) count = -1;
  }  // closed: nothing of the new file is left outside it
  if (count < 0) {
    discard();
    return fail(why);
  }
  if (!syncFile(building, false)) {
    discard();
    return fail("cannot force " + building + " to disk");
  }

  // Into place. First the journals of the file being replaced go, then the
  // new file takes its name in one rename, then the directory is forced to
  // disk. A crash between the steps leaves either the old file without its
  // journals (it may miss its last commits; it is the file being replaced,
  // and running the rebuild again replaces it) or the new file, complete,
  // with none: never a journal beside a file it does not belong to. The other order would leave the old
  // file's write-ahead log beside the new file, which opening would replay
  // over it.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    if (!removeIfThere(path + suffix)) {
      const int removeError = errno;
      discard();
      return fail("cannot remove " + path + suffix + ": " + std::strerror(removeError));
    }
  }
  if (::rename(building.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    discard();
    return fail("cannot move the new index to " + path + ": " + std::strerror(renameError));
  }
  syncFile(directory, true);
  return count;
}
