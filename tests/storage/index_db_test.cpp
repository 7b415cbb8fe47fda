/*
 * Exercises the SQLite index connection: creating the schema, opening a given path or the default
 * path in the capture directory, read-only connections to a database in write-ahead-log mode, and
 * how every operation behaves when no connection exists. It also covers the readers: queryColumns
 * (by column name), queryRows (by column position) and queryTimes/hasTimes. dvrIndexDbTest
 * supplies a database path inside the fixture directory, a helper that builds one frame row, and a
 * check on log lines. dvrIndexDbRowsTest opens a connection with the schema in SetUp. Tests of the
 * default queryTimes memory call dvrResetQueryTimesMemory first, because that memory is shared by
 * the whole process.
 */
#include "storage/index_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "storage/index_queries.h"
#include "tests/support/fixture.h"

namespace {

class dvrIndexDbTest : public dvrEngineTest {
 protected:
  // Tests that open this path twice, with a writer and a reader or across a reopen, reach the same
  // database file.
  std::string path() const { return dir->file("index.db"); }

  // Compares whole lines, so a log line that carries extra text around the expected one does not
  // count.
  bool logged(const std::string& line) const {
    std::vector<std::string> lines = logLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // A frame row of camera (device, input) at the given second.
  static std::string insert(int time, int device = 1, int input = 0, const char* codec = "MJPG",
                            const char* partition = "D", int fn = 3, int offset = 4096) {
    // The id column is left out so that the database assigns it. Milliseconds, bytes, flags and
    // conditions are fixed; only time, camera and storage location vary.
    return dvrFormat(
        "INSERT INTO Datum (time, milliseconds, bytes, flags, conditions, codec, from_device, "
        "from_input, phys_partition, phys_fn, phys_offset) VALUES (%d, 120, 5000, 32769, 0, '%s', "
        "%d, %d, '%s', %d, %d)",
        time, codec, device, input, partition, fn, offset);
  }

  // Returns the values of one named result column in row order. If the query fails, the SQL text
  // is reported as a test failure, but the test goes on with whatever the table holds.
  static std::vector<std::string> column(dvrDB_sqlite& db, const std::string& sql,
                                         const std::string& name) {
    dvrColumnTable table;
    EXPECT_TRUE(db.queryColumns(dvrDBQuery_sql(sql), table)) << sql;
    return table[name];
  }
};

TEST_F(dvrIndexDbTest, SchemaHasTheColumnsInOrderAndBothIndexes) {
  dvrDB_sqlite db(path());
  ASSERT_TRUE(db.isOpen());
  ASSERT_TRUE(dvrEnsureIndexSchema(db));

  EXPECT_EQ(column(db, "PRAGMA table_info(Datum)", "name"),
            (std::vector<std::string>{"id", "time", "milliseconds", "bytes", "flags", "conditions",
                                      "codec", "from_device", "from_input", "phys_partition",
                                      "phys_fn", "phys_offset"}));
  // The first row of table_info describes id; a pk value of 1 makes it the primary key.
  EXPECT_EQ(column(db, "PRAGMA table_info(Datum)", "pk")[0], "1");
  EXPECT_EQ(column(db, "PRAGMA table_info(Pointer)", "name"),
            (std::vector<std::string>{"id", "type", "phys_partition", "phys_fn", "phys_offset"}));

  // A set of column lists, so neither the index names nor the order in which sqlite_master returns
  // them matter; only the columns each index covers, in their index order.
  std::set<std::vector<std::string>> indexed;
  for (const std::string& index :
       column(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Datum'", "name")) {
    indexed.insert(column(db, "PRAGMA index_info(" + index + ")", "name"));
  }
  // Exactly two indexes on Datum: one on time alone, and one on phys_partition followed by
  // phys_fn.
  EXPECT_EQ(indexed, (std::set<std::vector<std::string>>{{"time"}, {"phys_partition", "phys_fn"}}));

  // The database numbers the rows.
  ASSERT_TRUE(db.execute(insert(10)));
  ASSERT_TRUE(db.execute(insert(11)));
  // Neither insert gives an id, so 1 and 2 come from the database itself.
  EXPECT_EQ(column(db, "SELECT id FROM Datum ORDER BY time", "id"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(dvrIndexDbTest, ReopenedDatabaseKeepsItsRows) {
  {
    // The inner scope closes the first connection before the same file is opened again. The second
    // dvrEnsureIndexSchema must keep the row that is already there.
    dvrDB_sqlite db(path());
    ASSERT_TRUE(dvrEnsureIndexSchema(db));
    ASSERT_TRUE(db.execute(insert(10)));
  }
  dvrDB_sqlite db(path());
  ASSERT_TRUE(dvrEnsureIndexSchema(db));
  EXPECT_EQ(column(db, "SELECT time FROM Datum", "time"), std::vector<std::string>{"10"});
}

TEST_F(dvrIndexDbTest, DefaultPathIsTheIndexInTheCaptureDirectoryCreatedWhenMissing) {
  // The capture directory must not exist yet, so the test shows that the default constructor
  // creates it.
  ASSERT_FALSE(std::filesystem::exists(dvrCaptureDirectory('d')));
  // Verbose logging is on only while the constructor runs, which is when the "opened" line is
  // expected.
  dvrLogSetVerbose(true);
  dvrDB_sqlite db;
  dvrLogSetVerbose(false);
  ASSERT_TRUE(db.isOpen());
  EXPECT_EQ(db.path(), dvrIndexDatabasePath());
  // rfind with position 0 is a prefix test: the default path must lie inside the fixture's
  // directory.
  EXPECT_EQ(db.path().rfind(dir->path(), 0), 0u) << db.path();
  EXPECT_TRUE(std::filesystem::is_regular_file(dvrIndexDatabasePath()));
  EXPECT_TRUE(logged("DB " + dvrIndexDatabasePath() + " opened"));
}

TEST_F(dvrIndexDbTest, WithoutAConnectionEveryOperationFails) {
  // A regular file named plain stands where a directory would have to be, so plain/index.db cannot
  // be opened or created.
  dir->write("plain", "not a directory");
  const std::string bad = dir->file("plain/index.db");
  dvrDB_sqlite db(bad);
  EXPECT_FALSE(db.isOpen());
  EXPECT_TRUE(logged("Warning: [DB] Couldn't open " + bad + "."));

  const dvrDBQuery_sql query("SELECT 1");
  dvrColumnTable table;
  std::vector<dvrDatumRow> rows;
  std::vector<std::int32_t> times;
  // Each call must return false rather than touch a connection that does not exist.
  EXPECT_FALSE(dvrEnsureIndexSchema(db));
  EXPECT_FALSE(db.execute("SELECT 1"));
  EXPECT_FALSE(db.hasRows(query));
  EXPECT_FALSE(db.reserved());
  EXPECT_FALSE(db.queryColumns(query, table));
  EXPECT_FALSE(db.queryRows(query, rows));
  EXPECT_FALSE(db.queryTimes(query, times));
  EXPECT_FALSE(db.hasTimes(query, times));
  // The failed calls must leave their output containers empty.
  EXPECT_TRUE(table.empty());
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(times.empty());
}

TEST_F(dvrIndexDbTest, ReadOnlyConnectionReadsWhatTheWriterCommittedAndChangesNothing) {
  // The recorder's connection: write-ahead log, rows committed but not yet
  // checkpointed into the file.
  dvrDB_sqlite writer(path());
  ASSERT_TRUE(dvrEnsureIndexSchema(writer));
  // With automatic checkpoints off, committed rows stay in the -wal file and are not copied into
  // the main file. The reader therefore has to read the log to see them.
  ASSERT_TRUE(writer.execute("PRAGMA wal_autocheckpoint=0"));
  ASSERT_TRUE(writer.execute("PRAGMA journal_mode=WAL"));
  ASSERT_TRUE(writer.execute(insert(10)));
  ASSERT_TRUE(writer.execute(insert(11)));
  // Byte snapshots of both files, compared after the reader closes.
  const std::string file = dvrReadFile(path());
  const std::string log = dvrReadFile(path() + "-wal");
  // A non-empty log shows that the rows really are waiting in the write-ahead log.
  ASSERT_FALSE(log.empty());

  {
    dvrDB_sqlite reader(path(), dvrDB_sqlite::ReadOnly{});
    ASSERT_TRUE(reader.isOpen());
    std::vector<dvrDatumRow> rows;
    ASSERT_TRUE(reader.queryRows(dvrDBQuery_recordings(0, 100), rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].time, 11);
    // Neither an insert nor a delete may succeed through a read-only connection.
    EXPECT_FALSE(reader.execute(insert(12), false));
    EXPECT_FALSE(reader.execute("DELETE FROM Datum", false));
  }
  // Closing the reader neither wrote the file nor checkpointed the log.
  EXPECT_TRUE(dvrReadFile(path()) == file) << "the index file changed";
  EXPECT_TRUE(dvrReadFile(path() + "-wal") == log) << "the write-ahead log changed";
  std::vector<dvrDatumRow> rows;
  ASSERT_TRUE(writer.queryRows(dvrDBQuery_recordings(0, 100), rows));
  EXPECT_EQ(rows.size(), 2u);

  // A missing index is not created, nor its folder.
  const std::string missing = dir->file("none/index.db");
  // Opening read-only must not create the missing file or its folder, unlike the default and path
  // constructors.
  dvrDB_sqlite absent(missing, dvrDB_sqlite::ReadOnly{});
  EXPECT_FALSE(absent.isOpen());
  EXPECT_FALSE(std::filesystem::exists(dir->file("none")));
  EXPECT_TRUE(logged("Warning: [DB] Couldn't open " + missing + "."));
}

class dvrIndexDbRowsTest : public dvrIndexDbTest {
 protected:
  // Each test in this fixture starts with an open connection whose schema is in place.
  void SetUp() override {
    dvrIndexDbTest::SetUp();
    db = std::make_unique<dvrDB_sqlite>(path());
    ASSERT_TRUE(dvrEnsureIndexSchema(*db));
  }
  void TearDown() override {
    // The connection is closed before the base fixture's TearDown runs.
    db.reset();
    dvrIndexDbTest::TearDown();
  }
  std::unique_ptr<dvrDB_sqlite> db;
};

TEST_F(dvrIndexDbRowsTest, QueryColumnsAppendsValuesByColumnNameWithNullAsEmpty) {
  ASSERT_TRUE(db->execute(insert(5, 1, 0, "MJPG")));
  ASSERT_TRUE(db->execute(insert(6, 2, 3, "H264")));
  // Starts with one value under "time" to show that queryColumns appends to what is already there
  // instead of replacing it.
  dvrColumnTable table{{"time", {"earlier"}}};
  ASSERT_TRUE(db->queryColumns(
      dvrDBQuery_sql("SELECT time, codec, NULL AS missing FROM Datum ORDER BY id"), table));
  EXPECT_EQ(table["time"], (std::vector<std::string>{"earlier", "5", "6"}));
  EXPECT_EQ(table["codec"], (std::vector<std::string>{"MJPG", "H264"}));
  // Columns are keyed by their result names, aliases included. A NULL becomes an empty string, one
  // per row.
  EXPECT_EQ(table["missing"], (std::vector<std::string>{"", ""}));
}

TEST_F(dvrIndexDbRowsTest, HasRowsAnswersWhetherAValueCameBack) {
  ASSERT_TRUE(db->execute(insert(5)));
  struct Case {
    const char* label;
    const char* sql;
    bool rows;
  } cases[] = {
      {"a row", "SELECT * FROM Datum", true},
      {"a NULL value", "SELECT NULL", true},
      {"no row", "SELECT * FROM Datum WHERE time > 5", false},
      {"a statement without result", "UPDATE Datum SET conditions = 0", false},
      {"an error", "SELECT * FROM Nope", false},
  };
  // hasRows is true when a row came back, even if its only value is NULL. It is false for no rows,
  // for statements that return no result and for errors.
  for (const Case& c : cases) EXPECT_EQ(db->hasRows(dvrDBQuery_sql(c.sql)), c.rows) << c.label;
}

TEST_F(dvrIndexDbRowsTest, ExecuteAnswersWhetherTheStatementRan) {
  // The update matches no row but still counts as run; success does not depend on rows changing.
  EXPECT_TRUE(db->execute("UPDATE Datum SET conditions = 0 WHERE time < 0"));
  EXPECT_FALSE(db->execute("UPDATE Nope SET x = 0"));
  // A failing statement logs the database message followed by the statement text in parentheses.
  EXPECT_TRUE(logged("Warning: [DB] no such table: Nope (UPDATE Nope SET x = 0)"));
}

TEST_F(dvrIndexDbRowsTest, FailingStatementLogsMessageAndText) {
  dvrColumnTable table;
  EXPECT_FALSE(db->queryColumns(dvrDBQuery_sql("SELECT * FROM Nope"), table));
  EXPECT_TRUE(logged("Warning: [DB] no such table: Nope (SELECT * FROM Nope)"));
  std::vector<dvrDatumRow> rows;
  EXPECT_FALSE(db->queryRows(dvrDBQuery_sql("SELECT * FROM Datum WHERE"), rows));
  // Parse errors are logged the same way.
  EXPECT_TRUE(logged("Warning: [DB] incomplete input (SELECT * FROM Datum WHERE)"));
}

TEST_F(dvrIndexDbRowsTest, QueryRowsReadsColumnsByPosition) {
  ASSERT_TRUE(db->execute(
      "INSERT INTO Datum VALUES (7, 1700000000, 999, 123456, 32768, 0, 'MJPG', 12, 3, 'E', 42, 67108000)"));
  // Texts longer than their fields are cut.
  ASSERT_TRUE(db->execute(
      "INSERT INTO Datum VALUES (8, 1700000001, 0, 1, 32769, 0, 'ABCDEFGHIJ', 1, 0, 'XYZW', 1, 0)"));
  std::vector<dvrDatumRow> rows;
  // SELECT * returns the columns in schema order, and queryRows maps them by position onto the row
  // fields.
  ASSERT_TRUE(db->queryRows(dvrDBQuery_sql("SELECT * FROM Datum ORDER BY id"), rows));
  ASSERT_EQ(rows.size(), 2u);
  const dvrDatumRow& r = rows[0];
  EXPECT_EQ(r.id, 7);
  EXPECT_EQ(r.time, 1700000000);
  EXPECT_EQ(r.milliseconds, 999);
  EXPECT_EQ(r.bytes, 123456);
  EXPECT_EQ(r.flags, 32768);
  EXPECT_EQ(r.conditions, 0);
  EXPECT_STREQ(r.codec, "MJPG");
  EXPECT_EQ(r.from_device, 12);
  EXPECT_EQ(r.from_input, 3);
  EXPECT_STREQ(r.phys_partition, "E");
  EXPECT_EQ(r.phys_fn, 42);
  EXPECT_EQ(r.phys_offset, 67108000);
  // The ten-character codec comes back as its first seven characters, and the four-character
  // partition as its first three.
  EXPECT_STREQ(rows[1].codec, "ABCDEFG");
  EXPECT_STREQ(rows[1].phys_partition, "XYZ");
}

TEST_F(dvrIndexDbRowsTest, QueryRowsKeepsRowsReadBeforeAnError) {
  ASSERT_TRUE(db->execute(insert(5)));
  ASSERT_TRUE(db->execute(insert(6)));
  // The second row overflows the integer range while it is computed.
  const std::string sql =
      "SELECT *, CASE WHEN time >= 6 THEN abs(-9223372036854775808) END FROM Datum ORDER BY id";
  std::vector<dvrDatumRow> rows;
  // The call fails, but the row read before the failing one stays in the output.
  EXPECT_FALSE(db->queryRows(dvrDBQuery_sql(sql), rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].time, 5);
  EXPECT_TRUE(logged("Warning: [DB] integer overflow (" + sql + ")"));
}

TEST_F(dvrIndexDbRowsTest, QueryTimesSkipsTheValueAppendedLastInTheProcess) {
  dvrResetQueryTimesMemory();
  // Three rows at 5, two at 6 and one at 9, read in id order.
  for (int time : {5, 5, 5, 6, 6, 9}) ASSERT_TRUE(db->execute(insert(time)));
  std::vector<std::int32_t> times;
  ASSERT_TRUE(db->queryTimes(dvrDBQuery_sql("SELECT time FROM Datum ORDER BY id"), times));
  // A value equal to the last one appended is skipped, so runs of equal seconds collapse:
  // 5,5,5,6,6,9 gives 5,6,9, and the memory then holds 9.
  EXPECT_EQ(times, (std::vector<std::int32_t>{5, 6, 9}));

  // The memory is shared by every connection and every call.
  dvrDB_sqlite other(path());
  std::vector<std::int32_t> more;
  ASSERT_TRUE(other.queryTimes(dvrDBQuery_sql("SELECT column1 FROM (VALUES (9), (10))"), more));
  // The other connection's 9 equals the remembered 9 and is dropped; only 10 is new, and the
  // memory becomes 10.
  EXPECT_EQ(more, std::vector<std::int32_t>{10});

  // Nothing new: hasTimes answers false for an empty result.
  std::vector<std::int32_t> none;
  EXPECT_FALSE(db->hasTimes(dvrDBQuery_sql("SELECT 10"), none));
  EXPECT_TRUE(none.empty());
  // 11 differs from the remembered 10, so hasTimes appends it and answers true.
  EXPECT_TRUE(db->hasTimes(dvrDBQuery_sql("SELECT 11"), none));
  EXPECT_EQ(none, std::vector<std::int32_t>{11});

  // A fresh process remembers 0.
  dvrResetQueryTimesMemory();
  std::vector<std::int32_t> fromZero;
  ASSERT_TRUE(db->queryTimes(dvrDBQuery_sql("SELECT column1 FROM (VALUES (0), (0), (1))"), fromZero));
  // After a reset the memory is 0, so leading zeros are dropped: 0,0,1 gives 1.
  EXPECT_EQ(fromZero, std::vector<std::int32_t>{1});

  // An error is reported as false.
  EXPECT_FALSE(db->queryTimes(dvrDBQuery_sql("SELECT time FROM Nope"), fromZero));
}

TEST_F(dvrIndexDbRowsTest, QueryTimesWithTheCallersOwnMemory) {
  // The reset sets the shared memory to 0, which the check further down relies on.
  dvrResetQueryTimesMemory();
  for (int time : {5, 5, 6}) ASSERT_TRUE(db->execute(insert(time)));
  std::int32_t mine = 0;
  std::vector<std::int32_t> times;
  ASSERT_TRUE(db->queryTimes(dvrDBQuery_sql("SELECT time FROM Datum ORDER BY id"), times, mine));
  EXPECT_EQ(times, (std::vector<std::int32_t>{5, 6}));
  // The caller's variable ends up holding the last second appended.
  EXPECT_EQ(mine, 6);

  // Another caller whose result starts where the first one's ended keeps
  // that second: it has a memory of its own.
  dvrDB_sqlite other(path());
  std::int32_t theirs = 0;
  std::vector<std::int32_t> more;
  ASSERT_TRUE(other.queryTimes(dvrDBQuery_sql("SELECT column1 FROM (VALUES (6), (7), (7))"), more, theirs));
  // theirs started at 0, so the leading 6 is kept even though the first caller ended on 6. The
  // repeated 7 collapses.
  EXPECT_EQ(more, (std::vector<std::int32_t>{6, 7}));
  EXPECT_EQ(theirs, 7);

  // The first caller's next result still drops the second it ended on.
  times.clear();
  ASSERT_TRUE(db->queryTimes(dvrDBQuery_sql("SELECT column1 FROM (VALUES (6), (8))"), times, mine));
  // mine still holds 6, so the 6 is dropped and only 8 is appended.
  EXPECT_EQ(times, std::vector<std::int32_t>{8});

  // Neither touched the process-wide memory of the older form.
  std::vector<std::int32_t> shared;
  ASSERT_TRUE(db->queryTimes(dvrDBQuery_sql("SELECT column1 FROM (VALUES (0), (8))"), shared));
  // The shared memory is still 0 from the reset: the 0 is dropped and the 8 kept, so calls with
  // their own memory never changed it.
  EXPECT_EQ(shared, std::vector<std::int32_t>{8});

  std::int32_t failed = 3;
  EXPECT_FALSE(db->queryTimes(dvrDBQuery_sql("SELECT time FROM Nope"), times, failed));
  // A failing query leaves the caller's memory as it was.
  EXPECT_EQ(failed, 3);
}

}  // namespace
