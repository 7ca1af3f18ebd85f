// SQL queries on the application's log table (GND, 25 fields, 16 indexes)
// at 20,000 and 100,000 records, beside SQLite running the same statements
// on the same rows with the same indexes, in the same run: the three
// pick-list queries (category, group, week), the entries of one category
// newest first, one week's entries by date range, and a correlated EXISTS.
// Each iteration opens the statement, reads every row and closes it.
// AES (cipher 0); SQLite with synchronous=OFF, journal_mode=OFF.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/log_table_rzv.h"
#include "bench/log_table_schema.h"
#include "engine/query/database/database.h"
#include "engine/query/dataset/query.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"

#ifdef RZV_HAVE_SQLITE
#include <sqlite3.h>

#include "bench/log_table_sqlite.h"
#endif

namespace rzv::bench {
namespace {

// Used with cipher 0 when the file is filled, and again by name when RzvDatabase opens it.
const char* kPasswordText = "bench password";

std::string Dir() {
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
}

// Example: stem "sql_query_", 20000 rows, pid 4242 and ".rzv" give
// "/dev/shm/sql_query_20000_4242.rzv" when /dev/shm is writable.
std::string Path(const char* stem, int rows, const char* ext) {
  return Dir() + stem + std::to_string(rows) + "_" + std::to_string(getpid()) + ext;
}

// Files made by this process, removed at exit.
std::vector<std::string>& Made() {
  // The list is allocated and never destroyed, so the exit handler registered here on the first
  // call can still read it. At exit it removes each file and its "-journal".
  static std::vector<std::string>* made = [] {
    auto* list = new std::vector<std::string>;
    std::atexit([] {
      for (const std::string& p : Made()) {
        std::remove(p.c_str());
        std::remove((p + "-journal").c_str());
      }
    });
    return list;
  }();
  return *made;
}

// The first day of the middle week, and the statements with their SQLite
// twins.
int32_t FirstDay(int rows) {
  // Taken from the middle row's day_date; with d2 = d1 + 6, the date statements cover seven days
  // inclusive.
  return MakeLogRow(rows / 2).day_date;
}

// rzv uses bracket quoting and :name parameters; lite uses double quotes (GROUP is quoted in both
// dialects) and ?N parameters.
struct Statement {
  const char* name;
  std::string rzv, lite;
  bool dates;  // :d1 and :d2 bound to one week
};

// The position in this list is the statement index passed as state.range(0).
const std::vector<Statement>& Statements() {
  static const std::vector<Statement> list = {
      {"pick_category",
       "Select DISTINCT [GND].[CAT] FROM [GND] Where [GND].[CAT]<>'' ORDER BY [CAT]",
       "SELECT DISTINCT CAT FROM GND WHERE CAT <> '' ORDER BY CAT", false},
      {"pick_group",
       "Select DISTINCT [GND].[GROUP] FROM [GND] Where [GND].[GROUP]<>'' ORDER BY [GROUP]",
       "SELECT DISTINCT \"GROUP\" FROM GND WHERE \"GROUP\" <> '' ORDER BY \"GROUP\"", false},
      {"pick_week", "Select DISTINCT WEEKNUMBER From GND order by WeekNumber",
       "SELECT DISTINCT WEEKNUMBER FROM GND ORDER BY WEEKNUMBER", false},
      {"category_newest_first", "SELECT * FROM GND WHERE [CAT]='Category 5' ORDER BY DAYDATE DESC",
       "SELECT * FROM GND WHERE CAT = 'Category 5' ORDER BY DAYDATE DESC", false},
      {"date_range", "SELECT * FROM GND WHERE DAYDATE >= :d1 AND DAYDATE <= :d2",
       "SELECT * FROM GND WHERE DAYDATE >= ?1 AND DAYDATE <= ?2", true},
      {"correlated_exists",
       "SELECT RECNUM, TAG1 FROM GND g WHERE g.DAYDATE >= :d1 AND g.DAYDATE <= :d2 AND EXISTS "
       "(SELECT * FROM GND h WHERE h.DAYDATE = g.DAYDATE AND h.TAG1 > g.TAG1)",
       "SELECT RECNUM, TAG1 FROM GND g WHERE g.DAYDATE >= ?1 AND g.DAYDATE <= ?2 AND EXISTS "
       "(SELECT * FROM GND h WHERE h.DAYDATE = g.DAYDATE AND h.TAG1 > g.TAG1)",
       true},
  };
  return list;
}

// The engine file of rows records, made once per process.
const std::string& EngineFile(int rows) {
  // Caches the path per row count, so each size is filled once however many cases use it.
  static std::map<int, std::string> files;
  auto it = files.find(rows);
  if (it != files.end()) return it->second;
  const std::string p = Path("sql_query_", rows, ".rzv");
  std::remove(p.c_str());
  // Registered for removal before the fill, so the file is still removed at exit if the fill
  // throws.
  Made().push_back(p);
  {
    RzvLocalSession session("SQL_BENCH_FILL_" + std::to_string(rows), p,
                            RzvPassword{kPasswordText, 0});
    session.CreateDatabase();
    session.SetConnected(true);
    RzvLocalCursor c(session, "GND");
    c.CreateTable(LogFieldDefs(), LogIndexDefs());
    c.OpenCursor();
    // Batches of 5000 records: 4 batches for 20,000 rows and 20 for 100,000. The k < rows bound
    // covers a final partial batch.
    for (int i = 0; i < rows; i += 5000) {
      c.BeginBatch();
      for (int k = i; k < i + 5000 && k < rows; ++k) {
        c.InitWorkingRecord(nullptr, true);
        BuildRecord(c.TableFields(), k, c.RecordBuffer());
        // Any non-zero result from PostRecord aborts the fill.
        if (c.PostRecord(true) != 0) throw RzvException(39997, "bench fill failed");
      }
      c.CommitBatch();
    }
    c.CloseCursor();
    // The session is disconnected and destroyed at the end of this block, so the file is closed
    // before RzvDatabase opens it.
    session.SetConnected(false);
  }
  return files.emplace(rows, p).first->second;
}

RzvDatabase& EngineDatabase(int rows) {
  // One open RzvDatabase per row count, kept for the whole process; queries reach it through its
  // database name.
  static std::map<int, std::unique_ptr<RzvDatabase>> dbs;
  auto& db = dbs[rows];
  if (!db) {
    db = std::make_unique<RzvDatabase>();
    db->SetDatabaseName("SQL_BENCH_" + std::to_string(rows));
    db->SetDatabaseFileName(EngineFile(rows));
    db->SetPassword(kPasswordText);
    // Silent mode keeps Open from prompting for a password or a repair.
    db->SetSilentMode(true);
    db->Open();
  }
  return *db;
}

void Rows(benchmark::State& state, int64_t rows) {
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Engine(benchmark::State& state) {
  const Statement& s = Statements()[static_cast<size_t>(state.range(0))];
  const int rows = static_cast<int>(state.range(1));
  state.SetLabel(s.name);
  RzvDatabase& db = EngineDatabase(rows);
  int64_t read = 0;
  for (auto _ : state) {
    // A new query in every iteration, so open, prepare and close costs are all measured.
    RzvQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQL(s.rzv);
    if (s.dates) {
      RzvVariant d1, d2;
      d1.SetAsDate(FirstDay(rows));
      d2.SetAsDate(FirstDay(rows) + 6);
      q.SetParam("d1", d1);
      q.SetParam("d2", d2);
    }
    q.Open();
    read = 0;
    // read restarts in each iteration, so the "rows" counter reports the row count of one run, not
    // a rate.
    for (q.First(); !q.Eof(); q.Next()) {
      // Reading the first field's text forces each row's value to be produced.
      benchmark::DoNotOptimize(q.Fields(0).AsString());
      ++read;
    }
    q.Close();
  }
  Rows(state, read);
}

#ifdef RZV_HAVE_SQLITE
// Filled once per row count with one prepared INSERT, reset after each row, inside a single
// transaction. ANALYZE then gives the planner statistics. The connection stays open for reuse.
sqlite3* LiteDatabase(int rows) {
  static std::map<int, sqlite3*> dbs;
  sqlite3*& db = dbs[rows];
  if (db) return db;
  const std::string path = Path("sql_query_", rows, ".db");
  std::remove(path.c_str());
  Made().push_back(path);
  db = OpenLogDb(path, "");
  CreateLogTable(db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, LogInsertSql().c_str(), -1, &st, nullptr);
  Exec(db, "BEGIN");
  for (int i = 0; i < rows; ++i) {
    BindRow(st, MakeLogRow(i));
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert");
    sqlite3_reset(st);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(st);
  Exec(db, "ANALYZE");
  return db;
}

void BM_Sqlite(benchmark::State& state) {
  const Statement& s = Statements()[static_cast<size_t>(state.range(0))];
  const int rows = static_cast<int>(state.range(1));
  state.SetLabel(s.name);
  sqlite3* db = LiteDatabase(rows);
  int64_t read = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    // Preparing in each iteration matches the engine's per-iteration open.
    if (sqlite3_prepare_v2(db, s.lite.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      return;
    }
    if (s.dates) {
      // The days are bound as integers, the same day numbers the engine receives as dates.
      sqlite3_bind_int(st, 1, FirstDay(rows));
      sqlite3_bind_int(st, 2, FirstDay(rows) + 6);
    }
    read = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      ++read;
    }
    sqlite3_finalize(st);
  }
  Rows(state, read);
}
#endif

void Args(benchmark::internal::Benchmark* b) {
  // Registers each statement index at both sizes: 6 statements × 2 sizes gives 12 cases per
  // benchmark.
  for (int rows : {20000, 100000}) {
    for (int i = 0; i < static_cast<int>(Statements().size()); ++i) b->Args({i, rows});
  }
}

BENCHMARK(BM_Engine)->Apply(Args)->Unit(benchmark::kMillisecond);
#ifdef RZV_HAVE_SQLITE
BENCHMARK(BM_Sqlite)->Apply(Args)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace rzv::bench
