// The application's log table (GND, 25 fields, 16 indexes) at 100,000
// records through the database and table objects, beside SQLite on the same
// rows with the same indexes: opening the file with its password and
// reading the first record; each of the application's filter patterns
// (RecordCount, then a walk reading a field of every visible record); and
// the rebuilds, ChangePassword and RepairDatabase beside SQLite's ATTACH +
// INSERT ... SELECT and VACUUM INTO (the SQLCipher re-key by
// sqlcipher_export is in dataset_log_sqlcipher_bench). AES (cipher 0),
// 4096-byte pages; SQLite with synchronous=OFF, journal_mode=OFF.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/log_table_rzv.h"
#include "bench/log_table_schema.h"
#include "engine/query/database/database.h"
#include "engine/query/dataset/table.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/records/record_buffer.h"

#ifdef RZV_HAVE_SQLITE
#include <sqlite3.h>

#include "bench/log_table_sqlite.h"
#endif

namespace rzv::bench {
namespace {

// Row count of both the engine file and the SQLite file, and the divisor of the per-record
// counters.
constexpr int kRows = 100000;
const char* kPasswordText = "bench password";

// Prefers /dev/shm when it is writable, where Linux normally keeps files in memory, and falls back
// to /tmp.
std::string Dir() {
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
}
// The process id keeps concurrent runs apart. The exit handler rebuilds the same name from the
// same pid and directory.
std::string EnginePath() {
  return Dir() + "dataset_log_" + std::to_string(getpid()) + ".rzv";
}

// The engine file, made once per process.
const std::string& EngineFile() {
  // Built once by the static initializer. Rows are posted in batches of 5000 (i = 0, 5000, …,
  // 95000, so 20 commits). The `k < kRows` bound stops the last batch at the row count even when
  // it is not a multiple of 5000.
  static const std::string path = [] {
    const std::string p = EnginePath();
    std::remove(p.c_str());
    RzvLocalSession session("DATASET_BENCH_FILL", p, RzvPassword{kPasswordText, 0});
    session.CreateDatabase();
    session.SetConnected(true);
    {
      RzvLocalCursor c(session, "GND");
      c.CreateTable(LogFieldDefs(), LogIndexDefs());
      c.OpenCursor();
      for (int i = 0; i < kRows; i += 5000) {
        c.BeginBatch();
        for (int k = i; k < i + 5000 && k < kRows; ++k) {
          c.InitWorkingRecord(nullptr, true);
          BuildRecord(c.TableFields(), k, c.RecordBuffer());
          if (c.PostRecord(true) != 0) throw RzvException(39997, c.ErrorMessage());
        }
        c.CommitBatch();
      }
    }
    session.SetConnected(false);
    // atexit takes a plain function, so the lambda captures nothing and recomputes the path
    // instead of using p. It removes both the file and its journal.
    std::atexit([] {
      std::remove(EnginePath().c_str());
      std::remove((EnginePath() + "-journal").c_str());
    });
    return p;
  }();
  return path;
}

// The counter gives every database object its own name (DATASET_BENCH_1, DATASET_BENCH_2, …), and
// tables attach to a database through that name.
std::unique_ptr<RzvDatabase> MakeDatabase(const std::string& path) {
  static int counter = 0;
  auto db = std::make_unique<RzvDatabase>();
  db->SetDatabaseName("DATASET_BENCH_" + std::to_string(++counter));
  db->SetDatabaseFileName(path);
  db->SetPassword(kPasswordText);
  db->SetSilentMode(true);
  return db;
}

// filter and where must select the same rows in each engine, so the two record counts can be
// compared.
struct Pattern {
  const char* name;
  std::string filter;  // the application's filter text
  std::string where;   // the same condition for SQLite
};

// Values from the middle record, as the application takes them from the
// current entry.
const std::vector<Pattern>& Patterns() {
  // Values come from row kRows / 2 = 50000. The week number is printed with two decimals, and the
  // previous week is that value minus one, so "9.09" pairs with "8.09". The engine filter quotes
  // numbers as strings, while SQLite compares them as numbers. The eight entries match
  // DenseRange(0, 7).
  static const std::vector<Pattern> patterns = [] {
    const LogRow mid = MakeLogRow(kRows / 2);
    char w[32], p[32];
    std::snprintf(w, sizeof w, "%.2f", mid.week_number);
    std::snprintf(p, sizeof p, "%.2f", mid.week_number - 1);
    const std::string y = std::to_string(mid.yr), m = std::to_string(mid.mo);
    return std::vector<Pattern>{
        {"category", " [CAT]= 'Category 5'", "CAT = 'Category 5'"},
        {"group", " [GROUP] ='Support'", "\"GROUP\" = 'Support'"},
        {"group_category", " [GROUP] ='Support' AND [CAT]= 'Category 5'",
         "\"GROUP\" = 'Support' AND CAT = 'Category 5'"},
        {"imported", "[ImportIn] = True", "ImportIn = 1"},
        {"this_week", std::string("[WEEKNUMBER] ='") + w + "'", std::string("WEEKNUMBER = ") + w},
        {"bi_weekly",
         std::string("[WEEKNUMBER] >='") + p + "' and [WEEKNUMBER]<= '" + w + "' and [YR]='" + y +
             "'",
         std::string("WEEKNUMBER >= ") + p + " AND WEEKNUMBER <= " + w + " AND YR = " + y},
        {"month", "[MO] ='" + m + "' and [YR] = '" + y + "'", "MO = " + m + " AND YR = " + y},
        {"note_word", "Upper([NotedDay]) like '%MEETING%'", "upper(NOTEDDAY) LIKE '%MEETING%'"},
    };
  }();
  return patterns;
}

// Rate plus invert turns the total record count into time per record. For example, 2 iterations of
// 100000 records in 4 s give 20 µs per record.
void PerRecord(benchmark::State& state, int64_t records) {
  state.counters["us_per_record"] =
      benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every iteration builds a new database object and opens the table, which opens the
// password-protected file. It then reads a field of the record current after Open, and closes
// both.
void BM_EngineOpenFirstRecord(benchmark::State& state) {
  const std::string& path = EngineFile();
  for (auto _ : state) {
    auto db = MakeDatabase(path);
    RzvTable t;
    t.SetDatabaseName(db->DatabaseName());
    t.SetTableName("GND");
    t.Open();
    benchmark::DoNotOptimize(t.FieldByName("DAYNAME").AsString());
    t.Close();
    db->Close();
  }
}
BENCHMARK(BM_EngineOpenFirstRecord)->Unit(benchmark::kMicrosecond);

// Database and table stay open across iterations. Each iteration sets the filter afresh, counts,
// then walks the visible records, and a walk that disagrees with the count stops the run.
void BM_EngineFilter(benchmark::State& state) {
  const Pattern& pattern = Patterns()[static_cast<size_t>(state.range(0))];
  state.SetLabel(pattern.name);
  auto db = MakeDatabase(EngineFile());
  RzvTable t;
  t.SetDatabaseName(db->DatabaseName());
  t.SetTableName("GND");
  // The log's usual view: newest first.
  t.SetIndexName("DayDateR");
  t.Open();
  int64_t count = 0;
  for (auto _ : state) {
    // Filtering goes off before the new text and back on after it, as when the application changes
    // its filter.
    t.SetFiltered(false);
    t.SetFilter(pattern.filter);
    t.SetFiltered(true);
    count = t.RecordCount();
    int64_t walked = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      benchmark::DoNotOptimize(t.FieldByName("CAT").AsString());
      ++walked;
    }
    if (walked != count) state.SkipWithError("walk and count differ");
  }
  state.counters["records"] = static_cast<double>(count);
}
BENCHMARK(BM_EngineFilter)->DenseRange(0, 7)->Iterations(3)->Unit(benchmark::kMillisecond);

void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Argument 0 times ChangePassword and 1 times RepairDatabase. Both change the file, so every
// iteration first restores a fresh copy of the filled file, outside the timing. The log text
// becomes the error message on failure.
void BM_EngineRebuild(benchmark::State& state) {
  const bool repair = state.range(0) == 1;
  state.SetLabel(repair ? "RepairDatabase" : "ChangePassword");
  const std::string work = Dir() + "dataset_log_rebuild_" + std::to_string(getpid()) + ".rzv";
  for (auto _ : state) {
    state.PauseTiming();
    CopyFile(EngineFile(), work);
    auto db = MakeDatabase(work);
    state.ResumeTiming();
    std::string log;
    const bool ok = repair ? db->RepairDatabase(log) : db->ChangePassword("new password", log);
    if (!ok) state.SkipWithError(log.c_str());
  }
  PerRecord(state, kRows);
  std::remove(work.c_str());
  std::remove((work + "-journal").c_str());
}
BENCHMARK(BM_EngineRebuild)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

#ifdef RZV_HAVE_SQLITE
// Same directory and pid stem as the engine file, with a .db extension.
std::string SqlitePath() {
  return Dir() + "dataset_log_" + std::to_string(getpid()) + ".db";
}

// Inserts all rows through one prepared statement in one transaction, resetting it after each step
// so it can be reused. ANALYZE then stores statistics the query planner can use when choosing
// among the indexes.
const std::string& SqliteFile() {
  static const std::string path = [] {
    const std::string p = SqlitePath();
    std::remove(p.c_str());
    sqlite3* db = OpenLogDb(p, "");
    Exec(db, LogCreateTableSql());
    for (const std::string& sql : LogCreateIndexSql()) Exec(db, sql);
    std::string insert = "INSERT INTO GND VALUES (";
    // One placeholder per field, for example three fields give "(?, ?, ?)".
    for (size_t i = 0; i < LogFields().size(); ++i) insert += i ? ", ?" : "?";
    insert += ")";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
    Exec(db, "BEGIN");
    for (int i = 0; i < kRows; ++i) {
      BindRow(st, MakeLogRow(i));
      if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert");
      sqlite3_reset(st);
    }
    Exec(db, "COMMIT");
    sqlite3_finalize(st);
    Exec(db, "ANALYZE");
    sqlite3_close(db);
    std::atexit([] { std::remove(SqlitePath().c_str()); });
    return p;
  }();
  return path;
}

// Time includes opening the file, preparing the query and stepping to the first row.
void BM_SqliteOpenFirstRow(benchmark::State& state) {
  const std::string& path = SqliteFile();
  for (auto _ : state) {
    sqlite3* db = OpenLogDb(path, "");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM GND LIMIT 1", -1, &st, nullptr);
    if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("no row");
    benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SqliteOpenFirstRow)->Unit(benchmark::kMicrosecond);

void BM_SqliteFilter(benchmark::State& state) {
  const Pattern& pattern = Patterns()[static_cast<size_t>(state.range(0))];
  state.SetLabel(pattern.name);
  sqlite3* db = OpenLogDb(SqliteFile(), "");
  // The walk sorts newest date first, so SQLite pays for ordering as well as filtering.
  const std::string count_sql = "SELECT COUNT(*) FROM GND WHERE " + pattern.where;
  const std::string walk_sql = "SELECT * FROM GND WHERE " + pattern.where +
                               " ORDER BY DAYDATE DESC, TAG1 DESC, TIMEFROM DESC, TIMETO";
  int64_t count = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    // Both statements are prepared inside the loop, so query compilation is timed along with the
    // engine's filter setup.
    sqlite3_prepare_v2(db, count_sql.c_str(), -1, &st, nullptr);
    sqlite3_step(st);
    count = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, walk_sql.c_str(), -1, &st, nullptr);
    int64_t walked = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 12));
      ++walked;
    }
    sqlite3_finalize(st);
    if (walked != count) state.SkipWithError("walk and count differ");
  }
  state.counters["records"] = static_cast<double>(count);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteFilter)->DenseRange(0, 7)->Iterations(3)->Unit(benchmark::kMillisecond);

// Argument 0 rebuilds through an attached file, and 1 through VACUUM INTO. The target is removed
// outside the timing so each iteration writes a new file.
void BM_SqliteRebuild(benchmark::State& state) {
  const bool vacuum = state.range(0) == 1;
  state.SetLabel(vacuum ? "VACUUM INTO" : "ATTACH + INSERT SELECT");
  const std::string target = Dir() + "dataset_log_rebuilt_" + std::to_string(getpid()) + ".db";
  sqlite3* db = OpenLogDb(SqliteFile(), "");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(target.c_str());
    state.ResumeTiming();
    if (vacuum) {
      Exec(db, "VACUUM INTO '" + target + "'");
    } else {
      Exec(db, "ATTACH '" + target + "' AS fresh");
      // The attached file gets the same no-sync, no-journal settings as the main one.
      Exec(db, "PRAGMA fresh.synchronous=OFF");
      Exec(db, "PRAGMA fresh.journal_mode=OFF");
      std::string create = LogCreateTableSql();
      // The first "GND" in the CREATE TABLE text becomes "fresh.GND". Each index name is qualified
      // instead: CREATE INDEX "X" ON GND(...) becomes CREATE INDEX fresh."X" ON GND(...), the form
      // SQLite expects.
      create.replace(create.find("GND"), 3, "fresh.GND");
      Exec(db, create);
      for (std::string sql : LogCreateIndexSql()) {
        sql.replace(sql.find("INDEX \""), 7, "INDEX fresh.\"");
        Exec(db, sql);
      }
      // Indexes already exist when the rows are copied, so index maintenance is part of the time.
      Exec(db, "INSERT INTO fresh.GND SELECT * FROM main.GND");
      Exec(db, "DETACH fresh");
    }
  }
  PerRecord(state, kRows);
  sqlite3_close(db);
  std::remove(target.c_str());
}
BENCHMARK(BM_SqliteRebuild)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace rzv::bench
