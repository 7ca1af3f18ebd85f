// The log-table benchmark against SQLite or SQLCipher (whichever sqlite3.h
// the including file brought in): the same columns and 16 indexes,
// synchronous=OFF and journal_mode=OFF, one transaction per row, one
// transaction for all rows, and walks in rowid order and by DayDateR; and
// the post committed alone at a chosen journal mode and synchronous setting.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/cursor_log_views.h"
#include "bench/log_table_schema.h"

namespace rzv::bench {

constexpr int kLogRecords = 20000;

inline void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(sql + ": " + text);
  }
}

// key: empty for plain SQLite, else the SQLCipher passphrase.
inline sqlite3* OpenLogDb(const std::string& path, const std::string& key,
                          const std::string& journal_mode = "OFF",
                          const std::string& synchronous = "OFF") {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open");
  if (!key.empty()) Exec(db, "PRAGMA key = '" + key + "'");
  Exec(db, "PRAGMA synchronous=" + synchronous);
  Exec(db, "PRAGMA journal_mode=" + journal_mode);
  return db;
}

// The log table and its indexes in a fresh database.
inline void CreateLogTable(sqlite3* db) {
  Exec(db, LogCreateTableSql());
  for (const std::string& sql : LogCreateIndexSql()) Exec(db, sql);
}

inline std::string LogInsertSql() {
  std::string insert = "INSERT INTO GND VALUES (";
  for (size_t i = 0; i < LogFields().size(); ++i) insert += i ? ", ?" : "?";
  return insert + ")";
}

inline void BindRow(sqlite3_stmt* st, const LogRow& r) {
  int c = 1;
  auto text = [&](const std::string& s) {
    sqlite3_bind_text(st, c++, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  };
  text(r.day_name);
  sqlite3_bind_int(st, c++, r.day_date);
  text(r.time_from);
  text(r.time_to);
  text(r.annotate);
  sqlite3_bind_null(st, c++);
  sqlite3_bind_int(st, c++, r.tag1);
  sqlite3_bind_int(st, c++, r.tag2);
  sqlite3_bind_int(st, c++, r.num1);
  sqlite3_bind_int(st, c++, r.num2);
  text(r.group);
  text(r.tag);
  text(r.cat);
  sqlite3_bind_int(st, c++, r.rec_no);
  sqlite3_bind_int(st, c++, r.rec_num);
  sqlite3_bind_double(st, c++, r.week_hours);
  sqlite3_bind_double(st, c++, r.month_hours);
  sqlite3_bind_double(st, c++, r.total_hours);
  sqlite3_bind_double(st, c++, r.week_number);
  sqlite3_bind_int(st, c++, r.library_out);
  sqlite3_bind_int(st, c++, r.import_in);
  sqlite3_bind_int(st, c++, r.check_this);
  sqlite3_bind_int(st, c++, r.mo);
  sqlite3_bind_int(st, c++, r.yr);
  sqlite3_bind_null(st, c++);
}

inline std::string ScratchPath(const char* stem) {
  return std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + stem +
         std::to_string(getpid()) + ".db";
}

// Fills a fresh database; per_row: one transaction per row, else one for all.
inline void FillLogDb(const std::string& path, const std::string& key, bool per_row,
                      const char* journal = "OFF") {
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  sqlite3* db = OpenLogDb(path, key, journal);
  CreateLogTable(db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, LogInsertSql().c_str(), -1, &st, nullptr);
  if (!per_row) Exec(db, "BEGIN");
  for (int i = 0; i < kLogRecords; ++i) {
    if (per_row) Exec(db, "BEGIN");
    BindRow(st, MakeLogRow(i));
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert");
    sqlite3_reset(st);
    if (per_row) Exec(db, "COMMIT");
  }
  if (!per_row) Exec(db, "COMMIT");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

inline void SqlFill(benchmark::State& state, const std::string& key, bool per_row,
                    const char* journal = "OFF") {
  const std::string path = ScratchPath("log_sql");
  for (auto _ : state) FillLogDb(path, key, per_row, journal);
  state.counters["us_per_record"] = benchmark::Counter(
      static_cast<double>(kLogRecords) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
}

// Reads every column of every row, in rowid order or by DayDateR.
inline void SqlWalk(benchmark::State& state, const std::string& key, bool by_date) {
  const std::string path = ScratchPath("log_walk");
  FillLogDb(path, key, false);
  sqlite3* db = OpenLogDb(path, key);
  const char* sql = by_date ? "SELECT * FROM GND INDEXED BY DayDateR ORDER BY DAYDATE DESC, "
                              "TAG1 DESC, TIMEFROM DESC, TIMETO"
                            : "SELECT * FROM GND";
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    int64_t n = 0, sum = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 1) + sqlite3_column_bytes(st, 12);
      ++n;
    }
    sqlite3_finalize(st);
    if (n != kLogRecords) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(sum);
  }
  state.counters["us_per_record"] = benchmark::Counter(
      static_cast<double>(kLogRecords) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  sqlite3_close(db);
  std::remove(path.c_str());
}

// One post of the log application: one row inserted, committed on its own,
// at the given journal mode and synchronous setting, into a table that
// already holds `prefill` rows. The database lives on disk (path), so the
// flushes cost what they cost there.
inline void SqlPostPerCommit(benchmark::State& state, const std::string& path,
                             const std::string& key, const std::string& journal_mode,
                             const std::string& synchronous, int prefill) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  sqlite3* db = OpenLogDb(path, key, journal_mode, synchronous);
  CreateLogTable(db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, LogInsertSql().c_str(), -1, &st, nullptr);
  Exec(db, "BEGIN");
  for (int i = 0; i < prefill; ++i) {
    BindRow(st, MakeLogRow(i));
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert");
    sqlite3_reset(st);
  }
  Exec(db, "COMMIT");
  int i = prefill;
  for (auto _ : state) {
    Exec(db, "BEGIN");
    BindRow(st, MakeLogRow(i++));
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error("insert");
    sqlite3_reset(st);
    Exec(db, "COMMIT");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  state.SetLabel(journal_mode + " synchronous " + synchronous);
}

// The cursor benchmark's views as indexed SELECTs over a fresh database of
// kLogRecords rows (SQLite's planner picks the indexes; the date walk names
// DayDateR as the cursor walks it).
inline void SqlCursorView(benchmark::State& state, const std::string& key, CursorLogView view) {
  const std::string path = ScratchPath("cursor_log_sql");
  FillLogDb(path, key, false);
  sqlite3* db = OpenLogDb(path, key);
  const char* sql = nullptr;
  switch (view) {
    case kCountCategory:
      sql = "SELECT COUNT(*) FROM GND WHERE CAT = ?1";
      break;
    case kDateRangeWalk:
      sql =
          "SELECT * FROM GND INDEXED BY DayDateR WHERE DAYDATE BETWEEN ?1 AND ?2 "
          "ORDER BY DAYDATE DESC, TAG1 DESC, TIMEFROM DESC, TIMETO";
      break;
    case kRecNoMiddle:
      sql =
          "SELECT * FROM GND WHERE CAT = ?1 ORDER BY DAYDATE DESC, TAG1 DESC, TIMEFROM DESC, "
          "TIMETO LIMIT 1 OFFSET (SELECT COUNT(*) FROM GND WHERE CAT = ?1) / 2 - 1";
      break;
    case kLocate:
      sql = "SELECT * FROM GND WHERE CAT = ?1 AND DAYDATE = ?2 LIMIT 1";
      break;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
    return;
  }
  int64_t sum = 0, iteration = 0;
  for (auto _ : state) {
    sqlite3_reset(st);
    if (view == kDateRangeWalk) {
      sqlite3_bind_int(st, 1, kViewFirstDay);
      sqlite3_bind_int(st, 2, kViewFirstDay + kViewRangeDays - 1);
    } else if (view == kLocate) {
      const LogRow r = MakeLogRow(static_cast<int>((iteration++ * kLocateStride) % kLogRecords));
      sqlite3_bind_text(st, 1, r.cat.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 2, r.day_date);
    } else {
      sqlite3_bind_text(st, 1, kViewCategory, -1, SQLITE_STATIC);
    }
    int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, view == kCountCategory ? 0 : 1);
      if (view != kCountCategory) sum += sqlite3_column_bytes(st, 12);
      ++n;
    }
    if (view == kDateRangeWalk && n != kViewRangeDays * 6) state.SkipWithError("wrong count");
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(st);
  sqlite3_close(db);
  std::remove(path.c_str());
}

}  // namespace rzv::bench
