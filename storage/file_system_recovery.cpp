// Start-up of the page-file store: where writing resumes, and indexing the
// records that the page files hold but the index does not (written after the
// last index commit before a crash, or all of them when the index is empty).
//
// Main thread, during start(), with the inserter already running.
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "storage/file_system.h"
#include "storage/index_db.h"
#include "storage/index_queries.h"
#include "storage/inserter.h"

namespace {

// Index lines handed to the inserter before recovery waits for it.
constexpr std::size_t kRecoveryBacklog = 20000;

// The first value of a column of a one-row answer, or null.
const std::string* firstValue(const dvrColumnTable& table, const char* column) {
  auto it = table.find(column);
  return it == table.end() || it->second.empty() ? nullptr : &it->second.front();
}

std::int64_t number(const std::string* text) { return text ? std::atoll(text->c_str()) : 0; }

}  // namespace

int dvrFileSystem::ringPages() const {
  int pages = 0;
  for (const dvrDrive& drive : drives_) pages += std::max(drive.pageFiles, 1);
  return pages;
}

void dvrFileSystem::queueRecovered(const dvrStoredRecord& record, const dvrRecordPosition& at) {
  if (inserter_->queued() >= kRecoveryBacklog) inserter_->waitForRoom(kRecoveryBacklog / 2);
  queueStatement(dvrDatumInsertSql(dvrIndexRowOf(record, letterOf(at), at.page, at.offset)));
  ++recovered_;
}

// Reads the saved write position (the Pointer row, else the newest row,
// inserting the Pointer row) and then recovers what follows the last indexed
// record. Answers false when the index holds no frame at all.
bool dvrFileSystem::restorePosition(dvrDB_sqlite& db) {
  auto positionFrom = [this](const dvrColumnTable& t, dvrRecordPosition& at) {
    const std::string* partition = firstValue(t, "phys_partition");
    const std::string* page = firstValue(t, "phys_fn");
    const std::string* offset = firstValue(t, "phys_offset");
    if (!partition || !page || !offset) return false;
    at.drive = static_cast<std::uint8_t>(driveIndex(partition->empty() ? 'D' : (*partition)[0]));
    at.page = static_cast<std::uint16_t>(number(page));
    at.offset = static_cast<std::uint32_t>(std::strtoul(offset->c_str(), nullptr, 10));
    return true;
  };
  auto keepInRing = [this](dvrRecordPosition& at) {
    if (at.drive >= drives_.size()) at = {};
    if (drives_[at.drive].pageFiles > 0 && at.page >= drives_[at.drive].pageFiles) at = {at.drive, 0, 0};
  };
  dvrRecordPosition at;
  dvrColumnTable pointer;
  if (!db.queryColumns(
          dvrDBQuery_sql("SELECT id, phys_partition, phys_fn, phys_offset FROM Pointer WHERE type LIKE 'record_store'"),
          pointer) ||
      !positionFrom(pointer, at)) {
    dvrColumnTable newest;
    at = {};
    if (db.queryColumns(dvrDBQuery_sql("SELECT phys_partition, phys_fn, phys_offset FROM Datum ORDER BY time DESC LIMIT 1"),
                        newest))
      positionFrom(newest, at);
    db.execute(dvrFormat("INSERT INTO Pointer (id, type, phys_partition, phys_fn, phys_offset) VALUES (0, "
                         "'record_store', '%c', %d, %u)",
                         letterOf(at), at.page, at.offset));
  }
  keepInRing(at);
  {
    std::lock_guard<std::mutex> lock(positionLock_);
    position_ = at;
  }

  // The saved position lags up to 10 seconds behind the last indexed frame;
  // writing there would overwrite indexed frames. Resume after the frame
  // indexed last (the rows are a prefix of the writer's statement stream).
  dvrColumnTable last;
  dvrRecordPosition end;
  if (!db.queryColumns(dvrDBQuery_sql("SELECT phys_partition, phys_fn, phys_offset, bytes FROM Datum ORDER BY id DESC "
                                      "LIMIT 1"),
                       last) ||
      !positionFrom(last, end))
    return false;
  end.offset += static_cast<std::uint32_t>(dvrRECORD_PREFIX_SIZE + number(firstValue(last, "bytes")));
  keepInRing(end);
  recoverAfter(db, end);
  return true;
}

// Indexes the rest of the chain after the last indexed record, then follows
// the writer through the page files it went on to: a page file whose first
// record the index does not hold (at that place, with those values) was
// reused after the last commit, and one that starts with no record was
// passed over (the drive was full) or zeroed just before the crash. The walk
// ends at the first page file whose first record the index holds, that is,
// one the writer had not reached, or after one round of the ring.
void dvrFileSystem::recoverAfter(dvrDB_sqlite& db, dvrRecordPosition end) {
  const std::uint32_t pageSize = env_.pageFileSize;
  {
    dvrReadOnlyPageFile file(pageFilePath(end));
    dvrRecordPosition at = end;
    file.walkChain(
        end.offset, pageSize,
        [&](std::uint32_t offset, const dvrStoredRecord& record) {
          at.offset = offset;
          queueRecovered(record, at);
        },
        &end.offset);
  }
  dvrRecordPosition page = end;
  for (int step = 1; step < ringPages(); ++step) {
    page = nextPage(page);
    dvrReadOnlyPageFile file(pageFilePath(page));
    dvrStoredRecord first;
    if (file.recordAt(0, pageSize, first) != dvrReadOnlyPageFile::Read::record) continue;
    dvrColumnTable held;
    if (!db.queryColumns(dvrDBQuery_sql(dvrFormat("SELECT time, milliseconds, bytes, from_device, from_input FROM "
                                                  "Datum WHERE phys_partition='%c' AND phys_fn = %d AND "
                                                  "phys_offset = 0",
                                                  letterOf(page), page.page)),
                         held))
      break;  // the index cannot tell: nothing more is taken
    const dvrIndexRow row = dvrIndexRowOf(first, letterOf(page), page.page, 0);
    if (number(firstValue(held, "time")) == row.time && number(firstValue(held, "milliseconds")) == row.milliseconds &&
        number(firstValue(held, "bytes")) == row.bytes && (number(firstValue(held, "from_device")) & 0xff) == row.device &&
        (number(firstValue(held, "from_input")) & 0xff) == row.input)
      break;
    queueStatement(dvrFormat("DELETE FROM Datum WHERE phys_fn = %d AND phys_partition='%c'", page.page,
                             letterOf(page)));
    dvrRecordPosition at = page;
    file.walkChain(
        0, pageSize,
        [&](std::uint32_t offset, const dvrStoredRecord& record) {
          at.offset = offset;
          queueRecovered(record, at);
        },
        &page.offset);
    end = page;
  }
  if (recovered_ > 0)
    dvrLogMessage(dvrTr("[FILESYSTEM] Indexed %d frames that were written after the last index update.").c_str(),
                  static_cast<int>(recovered_));
  std::lock_guard<std::mutex> lock(positionLock_);
  position_ = end;
}

// An empty index beside page files (the index was lost or replaced): every
// record of every page file is indexed, and writing resumes after the newest
// one (by time: nothing else tells which page file was written last).
void dvrFileSystem::recoverWholeRing() {
  const std::uint32_t pageSize = env_.pageFileSize;
  std::vector<dvrRecordPosition> pages;
  dvrRecordPosition page{};
  for (int i = 0; i < ringPages(); ++i, page = nextPage(page))
    if (dvrFileSize(pageFilePath(page))) pages.push_back(page);
  if (pages.empty()) return;
  const auto began = std::chrono::steady_clock::now();
  dvrLogMessage(dvrTr("[FILESYSTEM] The index holds no frame: indexing %d page files...").c_str(),
                static_cast<int>(pages.size()));
  bool any = false;
  std::int64_t newest = 0;
  dvrRecordPosition resume{};
  int tenths = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    dvrRecordPosition at = pages[i];
    dvrReadOnlyPageFile file(pageFilePath(at));
    std::uint32_t chainEnd = 0;
    file.walkChain(
        0, pageSize,
        [&](std::uint32_t offset, const dvrStoredRecord& record) {
          at.offset = offset;
          queueRecovered(record, at);
          const std::int64_t time =
              std::int64_t{record.extension.seconds} * 1000 + record.extension.microseconds / 1000;
          if (!any || time >= newest) {
            newest = time;
            resume = pages[i];
            any = true;
          }
        },
        &chainEnd);
    if (any && resume.drive == pages[i].drive && resume.page == pages[i].page) resume.offset = chainEnd;
    const int percent = static_cast<int>((i + 1) * 100 / pages.size());
    if (env_.progress)
      env_.progress(percent, dvrFormat(dvrTr("Indexing recordings: %d%%").c_str(), percent));
    if (percent / 10 > tenths && i + 1 < pages.size()) {
      tenths = percent / 10;
      dvrLogMessage(dvrTr("[FILESYSTEM] Indexed %d of %d page files (%lld frames).").c_str(), static_cast<int>(i + 1),
                    static_cast<int>(pages.size()), static_cast<long long>(recovered_));
    }
  }
  inserter_->waitForRoom(0);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  dvrLogMessage(dvrTr("[FILESYSTEM] Indexed %lld frames of %d page files in %lld s.").c_str(),
                static_cast<long long>(recovered_), static_cast<int>(pages.size()), static_cast<long long>(seconds));
  std::lock_guard<std::mutex> lock(positionLock_);
  position_ = resume;
}
