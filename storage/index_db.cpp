/*
 * Wraps a SQLite connection to the recording index. Each query is rendered into a fixed buffer and
 * run through sqlite3_exec. A callback collects the result as a column table, as Datum rows or as
 * a list of times. When a statement fails, the connection records whether the cause was a full
 * disk or another transient kind. Every public method takes the one process-wide recursive lock,
 * so methods may call each other while holding it, as execute does through queryColumns.
 * queryTimes without its own memory shares one last-value across calls until
 * dvrResetQueryTimesMemory clears it.
 */
#include "storage/index_db.h"

#include <sqlite3.h>

#include <cstring>

#include "core/language.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"

namespace {

// The value queryTimes appended last, process-wide; only touched under
// dvrDatabaseLock().
std::int32_t lastQueriedTime = 0;

// Zeroes the whole field and then copies at most size - 1 bytes, so the result is always
// terminated. Null text leaves the field empty. With size 5, "ABCDEFG" becomes "ABCD".
void copyText(char* target, std::size_t size, const char* text) {
  std::memset(target, 0, size);
  if (text) std::strncpy(target, text, size - 1);
}

// Each column name keys a vector that gets one value per result row, so all vectors stay the same
// length. NULL values and NULL names become empty text, so a NULL cannot be told apart from an
// empty string.
int columnsCallback(void* context, int count, char** values, char** names) {
  auto& table = *static_cast<dvrColumnTable*>(context);
  for (int i = 0; i < count; ++i) table[names[i] ? names[i] : ""].emplace_back(values[i] ? values[i] : "");
  return 0;
}

// Reads columns by position in the Datum table's column order, as SELECT * gives them. A missing
// or NULL column gives 0 or empty text instead of failing, so a short result row still yields a
// row.
int rowsCallback(void* context, int count, char** values, char**) {
  auto& rows = *static_cast<std::vector<dvrDatumRow>*>(context);
  dvrDatumRow row{};
  auto number = [&](int i) { return i < count && values[i] ? dvrParseInt(values[i]) : 0; };
  row.id = number(0);
  row.time = number(1);
  row.milliseconds = number(2);
  row.bytes = number(3);
  row.flags = number(4);
  row.conditions = number(5);
  copyText(row.codec, sizeof row.codec, count > 6 ? values[6] : nullptr);
  row.from_device = number(7);
  row.from_input = number(8);
  copyText(row.phys_partition, sizeof row.phys_partition, count > 9 ? values[9] : nullptr);
  row.phys_fn = number(10);
  row.phys_offset = number(11);
  rows.push_back(row);
  return 0;
}

// What queryTimes appends to and the duplicate memory it checks against.
struct TimesTarget {
  // References to the caller's vector and memory, valid only for the one query that uses them.
  std::vector<std::int32_t>& times;
  std::int32_t& last;
};

// Appends only a value that differs from the one appended before, so runs of equal times collapse,
// also across queries that share last. With last 5, results 5, 5, 7, 5 append 7 and 5. Since the
// memory starts at 0, a leading time of 0 is dropped.
int timesCallback(void* context, int count, char** values, char**) {
  auto& target = *static_cast<TimesTarget*>(context);
  const std::int32_t value = count > 0 && values[0] ? dvrParseInt(values[0]) : 0;
  if (value != target.last) {
    target.times.push_back(value);
    target.last = value;
  }
  return 0;
}

}  // namespace

// Recursive, so that a thread already inside one database method can call another without
// deadlocking.
std::recursive_mutex& dvrDatabaseLock() {
  static std::recursive_mutex lock;
  return lock;
}

void dvrResetQueryTimesMemory() {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  lastQueriedTime = 0;
}

// The base class answers no rows and no success for every query.
bool dvrDB_sql::hasRows(const dvrDBQuery&) { return false; }
bool dvrDB_sql::reserved() { return false; }
bool dvrDB_sql::hasTimes(const dvrDBQuery&, std::vector<std::int32_t>&) { return false; }
bool dvrDB_sql::queryColumns(const dvrDBQuery&, dvrColumnTable&) { return false; }
bool dvrDB_sql::queryRows(const dvrDBQuery&, std::vector<dvrDatumRow>&) { return false; }
bool dvrDB_sql::queryTimes(const dvrDBQuery&, std::vector<std::int32_t>&) { return false; }
bool dvrDB_sql::queryTimes(const dvrDBQuery&, std::vector<std::int32_t>&, std::int32_t&) { return false; }

dvrDB_sqlite::dvrDB_sqlite() : dvrDB_sqlite(dvrIndexDatabasePath()) {}

dvrDB_sqlite::dvrDB_sqlite(const std::string& path) : path_(path) {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  const std::size_t cut = path.find_last_of('/');
  if (cut != std::string::npos && cut > 0) dvrMakeDirectory(path.substr(0, cut));
  sqlite3* db = nullptr;
  // sqlite3_open creates the file if it does not exist; the directory made above lets that
  // succeed.
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);  // a handle comes back even on failure
    dvrLogWarning(dvrTr("[DB] Couldn't open %s.").c_str(), path.c_str());
    return;
  }
  db_ = db;
  // Makes SQLite wait up to the timeout for another connection's lock instead of failing at once
  // with SQLITE_BUSY.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  dvrLogVerbose(dvrTr("DB %s opened").c_str(), path.c_str());
}

dvrDB_sqlite::dvrDB_sqlite(const std::string& path, ReadOnly) : path_(path) {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    dvrLogWarning(dvrTr("[DB] Couldn't open %s.").c_str(), path.c_str());
    return;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  dvrLogVerbose(dvrTr("DB %s opened").c_str(), path.c_str());
}

dvrDB_sqlite::~dvrDB_sqlite() {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  if (db_) sqlite3_close(db_);
}

bool dvrDB_sqlite::render(const dvrDBQuery& query, char* buffer) {
  // Zeroed first, so the rendered text is always terminated. A query that does not fit is logged
  // and not run.
  std::memset(buffer, 0, kDvrQueryBufferSize);
  if (query.renderSql(buffer)) return true;
  dvrLogWarning("%s", dvrTr("[DB] Query too long for the 2047-character buffer; not executed.").c_str());
  return false;
}

bool dvrDB_sqlite::run(const char* sql, int (*callback)(void*, int, char**, char**), void* context) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql, callback, context, &message);
  if (code == SQLITE_OK) return true;
  // The mask reduces extended result codes to their primary code. Each failure sets both flags
  // anew; a success leaves them as the last failure set them.
  fullFailure_ = (code & 0xff) == SQLITE_FULL;
  switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
      transientFailure_ = true;
      break;
    default:
      transientFailure_ = false;
  }
  if (!quiet_) dvrLogWarning(dvrTr("[DB] %s (%s)").c_str(), message ? message : sqlite3_errmsg(db_), sql);
  sqlite3_free(message);
  return false;
}

bool dvrDB_sqlite::queryColumns(const dvrDBQuery& query, dvrColumnTable& table) {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  if (!db_) return false;
  char sql[kDvrQueryBufferSize];
  if (!render(query, sql)) return false;
  return run(sql, columnsCallback, &table);
}

bool dvrDB_sqlite::hasRows(const dvrDBQuery& query) {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  dvrColumnTable table;
  // An error answers false, the same as an empty result.
  if (!queryColumns(query, table)) return false;
  for (const auto& column : table) {
    if (!column.second.empty()) return true;
  }
  return false;
}

bool dvrDB_sqlite::queryRows(const dvrDBQuery& query, std::vector<dvrDatumRow>& rows) {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  if (!db_) return false;
  char sql[kDvrQueryBufferSize];
  if (!render(query, sql)) return false;
  return run(sql, rowsCallback, &rows);
}

bool dvrDB_sqlite::queryTimes(const dvrDBQuery& query, std::vector<std::int32_t>& times) {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  // With the shared memory, a query whose first time equals the previous query's last time loses
  // that time.
  return queryTimes(query, times, lastQueriedTime);
}

bool dvrDB_sqlite::queryTimes(const dvrDBQuery& query, std::vector<std::int32_t>& times, std::int32_t& last) {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  if (!db_) return false;
  char sql[kDvrQueryBufferSize];
  if (!render(query, sql)) return false;
  TimesTarget target{times, last};
  return run(sql, timesCallback, &target);
}

bool dvrDB_sqlite::hasTimes(const dvrDBQuery& query, std::vector<std::int32_t>& times) {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  // The vector is appended to, so a vector that is non-empty on entry answers true even when
  // nothing was added.
  if (!queryTimes(query, times)) return false;
  return !times.empty();
}

bool dvrDB_sqlite::execute(const std::string& sql, bool logFailure) {
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  dvrColumnTable ignored;
  // quiet_ is set only for this one call and is reset before the lock is released.
  quiet_ = !logFailure;
  const bool ok = queryColumns(dvrDBQuery_sql(sql), ignored);
  quiet_ = false;
  return ok;
}

// Every statement uses IF NOT EXISTS, so running this on an existing index changes nothing. The
// second index serves lookups by drive and page file. A failing statement stops the loop, and the
// statements before it stay applied.
bool dvrEnsureIndexSchema(dvrDB_sqlite& db) {
  static const char* const statements[] = {
      "CREATE TABLE IF NOT EXISTS Datum (id INTEGER PRIMARY KEY, time INTEGER, milliseconds INTEGER, "
      "bytes INTEGER, flags INTEGER, conditions INTEGER, codec TEXT, from_device INTEGER, "
      "from_input INTEGER, phys_partition TEXT, phys_fn INTEGER, phys_offset INTEGER)",
      "CREATE TABLE IF NOT EXISTS Pointer (id INTEGER, type TEXT, phys_partition TEXT, "
      "phys_fn INTEGER, phys_offset INTEGER)",
      "CREATE INDEX IF NOT EXISTS Datum_time ON Datum (time)",
      "CREATE INDEX IF NOT EXISTS Datum_physical ON Datum (phys_partition, phys_fn)",
  };
  std::lock_guard<std::recursive_mutex> lock(dvrDatabaseLock());
  if (!db.isOpen()) return false;
  for (const char* statement : statements) {
    if (!db.execute(statement)) return false;
  }
  return true;
}
