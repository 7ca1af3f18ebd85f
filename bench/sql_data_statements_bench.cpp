// The SQL data statements at 100,000 rows, beside SQLite running the same
// statement texts on the same rows in the same run: one multi-row INSERT
// inside a transaction; 100,000 single-row INSERTs, each committed by
// itself; an UPDATE of 10% of the rows found through an index; a DELETE of
// 10%; CREATE INDEX over the 100,000 rows. Both in the same durability
// class: a rollback journal with synchronous NORMAL (the engine's default;
// SQLite's journal_mode=DELETE, synchronous=NORMAL), files in /dev/shm when
// it is writable. The engine file is unencrypted, as SQLite's.
//
// Table T (ID INTEGER, NAME STRING(20), N INTEGER, X FLOAT) with an index on
// N; N runs over 0..99999 in a scrambled order, so "N < 10000" is 10%.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engine/query/sql/sql_processor.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_session.h"

#ifdef RZV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace rzv::bench {
namespace {

// Row count for every statement; the UPDATE and DELETE checks expect kRows / 10 of it.
constexpr int kRows = 100000;

std::string Dir() {
  return access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/";
}

std::string Row(int i) {
  // N = i * 7919 mod kRows, computed in 64 bits. 7919 shares no factor with 100000 = 2^5 * 5^5, so
  // this is a bijection and each N in 0..99999 appears exactly once. For example, i = 13 gives
  // 102947 mod 100000 = 2947.
  const int n = static_cast<int>((static_cast<int64_t>(i) * 7919) % kRows);
  // Example: i = 1 gives "(1, 'name 1', 7919, 1.5)". NAME repeats every 1000 rows, so the ByName
  // index holds duplicate keys.
  return "(" + std::to_string(i) + ", 'name " + std::to_string(i % 1000) + "', " +
         std::to_string(n) + ", " + std::to_string(i) + ".5)";
}

// Built on the first call and kept: one statement with 100,000 value tuples, shared by the engine
// and SQLite runs.
const std::string& MultiRowInsert() {
  static const std::string text = [] {
    std::string s = "INSERT INTO T VALUES ";
    for (int i = 0; i < kRows; ++i) s += (i ? ", " : "") + Row(i);
    return s;
  }();
  return text;
}

// 100,000 separate statements in one text, so each INSERT runs and commits on its own when
// executed by a single Exec.
const std::string& SingleRowInserts() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; i < kRows; ++i) s += "INSERT INTO T VALUES " + Row(i) + ";\n";
    return s;
  }();
  return text;
}

// The rows "DELETE ... WHERE N < 10000" removes, put back.
const std::string& DeletedRows() {
  static const std::string text = [] {
    std::string s = "INSERT INTO T VALUES ";
    bool first = true;
    for (int i = 0; i < kRows; ++i) {
      // The same formula as Row, so exactly the 10,000 rows with N < 10000 are put back, with the
      // same values they had before the DELETE.
      if ((static_cast<int64_t>(i) * 7919) % kRows >= kRows / 10) continue;
      s += (first ? "" : ", ") + Row(i);
      first = false;
    }
    return s;
  }();
  return text;
}

// Two CREATE TABLE texts, because the engine uses STRING(20) and FLOAT where SQLite uses TEXT and
// REAL; all the other statement texts are shared.
constexpr const char* kCreate = "CREATE TABLE T (ID INTEGER, NAME STRING(20), N INTEGER, X FLOAT)";
constexpr const char* kCreateSqlite = "CREATE TABLE T (ID INTEGER, NAME TEXT, N INTEGER, X REAL)";
constexpr const char* kIndexN = "CREATE INDEX ByN ON T (N)";
constexpr const char* kUpdate = "UPDATE T SET X = X + 1 WHERE N < 10000";
constexpr const char* kDelete = "DELETE FROM T WHERE N < 10000";
// Created and dropped in each CreateIndex iteration, so every iteration builds the index over the
// full 100,000 rows.
constexpr const char* kIndexName = "CREATE INDEX ByName ON T (NAME)";

class Engine {
 public:
  // The process id in the file name keeps concurrent runs from sharing a file.
  Engine() : path_(Dir() + "sql_bench_" + std::to_string(getpid()) + ".rzv") {
    RzvInstallSqlProcessor();
    // Clears any file left under the same name, so CreateDatabase starts from nothing.
    std::remove(path_.c_str());
    session_ = std::make_unique<RzvLocalSession>("SQL_BENCH", path_, RzvPassword{});
    session_->CreateDatabase();
    session_->SetConnected(true);
  }
  ~Engine() {
    // The session is released first so the file is closed before it and its "-journal" file are
    // removed.
    session_.reset();
    std::remove(path_.c_str());
    std::remove((path_ + "-journal").c_str());
  }
  // Callers compare the returned count with the rows they expect and skip the benchmark with an
  // error on a mismatch.
  int64_t Exec(const std::string& text) {
    RzvSQLProcessor p(*session_, {text, false, false});
    p.ExecSQL({});
    return p.RowsAffected();
  }
  // The index on N exists before any rows arrive, so timed inserts also pay for index maintenance.
  void Fresh(bool with_rows) {
    Exec("DROP TABLE T");
    Exec(kCreate);
    Exec(kIndexN);
    if (with_rows) Exec("START TRANSACTION; " + MultiRowInsert() + "; COMMIT");
  }

 private:
  std::string path_;
  std::unique_ptr<RzvLocalSession> session_;
};

void Rows(benchmark::State& state, int64_t rows) {
  // kIsRate divides by elapsed seconds. Example: 100,000 rows over 3 iterations in 1.5 s gives
  // 200,000 rows/s.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_EngineMultiRowInsertInTransaction(benchmark::State& state) {
  Engine e;
  for (auto _ : state) {
    // Only the insert is timed; rebuilding the table is excluded.
    state.PauseTiming();
    e.Fresh(false);
    state.ResumeTiming();
    if (e.Exec("START TRANSACTION; " + MultiRowInsert() + "; COMMIT") != kRows) {
      state.SkipWithError("row count");
    }
  }
  Rows(state, kRows);
}
BENCHMARK(BM_EngineMultiRowInsertInTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineSingleRowInsertsAutocommit(benchmark::State& state) {
  Engine e;
  for (auto _ : state) {
    state.PauseTiming();
    e.Fresh(false);
    state.ResumeTiming();
    if (e.Exec(SingleRowInserts()) != kRows) state.SkipWithError("row count");
  }
  Rows(state, kRows);
}
// One iteration only, since 100,000 separate commits make a single run long.
BENCHMARK(BM_EngineSingleRowInsertsAutocommit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EngineUpdateTenPercentViaIndex(benchmark::State& state) {
  Engine e;
  // The rows are loaded once. Each UPDATE adds 1 to X of the same 10,000 rows and leaves the row
  // count unchanged, so repeated iterations are comparable.
  e.Fresh(true);
  for (auto _ : state) {
    if (e.Exec(kUpdate) != kRows / 10) state.SkipWithError("row count");
  }
  Rows(state, kRows / 10);
}
BENCHMARK(BM_EngineUpdateTenPercentViaIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineDeleteTenPercent(benchmark::State& state) {
  Engine e;
  e.Fresh(true);
  for (auto _ : state) {
    if (e.Exec(kDelete) != kRows / 10) state.SkipWithError("row count");
    // The untimed re-insert restores the deleted rows, so every iteration deletes 10,000 rows
    // again.
    state.PauseTiming();
    e.Exec("START TRANSACTION; " + DeletedRows() + "; COMMIT");
    state.ResumeTiming();
  }
  Rows(state, kRows / 10);
}
BENCHMARK(BM_EngineDeleteTenPercent)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineCreateIndex(benchmark::State& state) {
  Engine e;
  e.Fresh(true);
  for (auto _ : state) {
    e.Exec(kIndexName);
    state.PauseTiming();
    // The engine names the index with its table ("T.ByName"), while SQLite takes the bare name.
    e.Exec("DROP INDEX T.ByName");
    state.ResumeTiming();
  }
  Rows(state, kRows);
}
BENCHMARK(BM_EngineCreateIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

#ifdef RZV_HAVE_SQLITE

class Sqlite {
 public:
  Sqlite() : path_(Dir() + "sql_bench_" + std::to_string(getpid()) + ".sqlite") {
    std::remove(path_.c_str());
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("open");
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=NORMAL");
  }
  ~Sqlite() {
    sqlite3_close(db_);
    // In DELETE journal mode SQLite removes the journal at the end of each transaction, so only
    // the main file is removed here.
    std::remove(path_.c_str());
  }
  int64_t Exec(const std::string& sql) {
    char* error = nullptr;
    // sqlite3_exec runs every statement of the text, and the difference in total changes counts
    // rows changed by all of them; an UPDATE of 10% returns 10000. The error text is copied before
    // sqlite3_free and then thrown.
    const int64_t before = sqlite3_total_changes64(db_);
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
    return sqlite3_total_changes64(db_) - before;
  }
  void Fresh(bool with_rows) {
    // IF EXISTS lets the first call succeed on a brand-new file.
    Exec("DROP TABLE IF EXISTS T");
    Exec(kCreateSqlite);
    Exec(kIndexN);
    if (with_rows) Exec("BEGIN; " + MultiRowInsert() + "; COMMIT");
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
};

void BM_SqliteMultiRowInsertInTransaction(benchmark::State& state) {
  Sqlite s;
  for (auto _ : state) {
    state.PauseTiming();
    s.Fresh(false);
    state.ResumeTiming();
    // Unlike the engine run, the inserted count is not checked here.
    s.Exec("BEGIN; " + MultiRowInsert() + "; COMMIT");
  }
  Rows(state, kRows);
}
BENCHMARK(BM_SqliteMultiRowInsertInTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteSingleRowInsertsAutocommit(benchmark::State& state) {
  Sqlite s;
  for (auto _ : state) {
    state.PauseTiming();
    s.Fresh(false);
    state.ResumeTiming();
    s.Exec(SingleRowInserts());
  }
  Rows(state, kRows);
}
BENCHMARK(BM_SqliteSingleRowInsertsAutocommit)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SqliteUpdateTenPercentViaIndex(benchmark::State& state) {
  Sqlite s;
  s.Fresh(true);
  for (auto _ : state) {
    if (s.Exec(kUpdate) != kRows / 10) state.SkipWithError("row count");
  }
  Rows(state, kRows / 10);
}
BENCHMARK(BM_SqliteUpdateTenPercentViaIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteDeleteTenPercent(benchmark::State& state) {
  Sqlite s;
  s.Fresh(true);
  for (auto _ : state) {
    if (s.Exec(kDelete) != kRows / 10) state.SkipWithError("row count");
    state.PauseTiming();
    // SQLite spells the opening of a transaction BEGIN; the engine uses START TRANSACTION.
    s.Exec("BEGIN; " + DeletedRows() + "; COMMIT");
    state.ResumeTiming();
  }
  Rows(state, kRows / 10);
}
BENCHMARK(BM_SqliteDeleteTenPercent)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SqliteCreateIndex(benchmark::State& state) {
  Sqlite s;
  s.Fresh(true);
  for (auto _ : state) {
    s.Exec(kIndexName);
    state.PauseTiming();
    s.Exec("DROP INDEX ByName");
    state.ResumeTiming();
  }
  Rows(state, kRows);
}
BENCHMARK(BM_SqliteCreateIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

#endif

}  // namespace
}  // namespace rzv::bench
