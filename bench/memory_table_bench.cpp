// Memory and temporary tables against SQLite: 1,000,000 records of
// (K INTEGER, NAME STRING(25), X DOUBLE) with one index on K, inserted in
// random key order, then one walk of every record in index order.
//   Rzv memory table            | SQLite ":memory:" database
//   Rzv temporary table, 16 MB  | SQLite TEMP table, temp_store=FILE and
//   budget (so it spills)       | a 16 MB page cache (so it spills)
// Each insert benchmark builds its table once; the walk benchmark after it
// walks that table. Run with --benchmark_filter to pick a pair.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/table/memory_tables/memory_table_data.h"
#include "engine/table/memory_tables/temporary_table_data.h"
#include "engine/table/records/record_buffer.h"

#ifdef RZV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace rzv {
namespace {

// Shared by both engines; the walks check that they see exactly this many records.
constexpr int kRecords = 1000000;
// The temporary table's memory budget. SQLite's cache_size=-16384 below gives it the same 16 MiB.
constexpr int64_t kBudget = 16 * 1024 * 1024;
constexpr int32_t kSession = 0;

// Three parallel vectors, indexed by record number, that both engines insert from.
struct Data {
  std::vector<int32_t> keys;  // a random permutation
  std::vector<std::string> names;
  std::vector<double> values;
};

const Data& TheData() {
  // Built once, on first use, with a fixed seed. Every benchmark and every run therefore inserts
  // the same keys, names and values.
  static const Data data = [] {
    Data d;
    std::mt19937 rng(2026);
    d.keys.resize(kRecords);
    // iota followed by shuffle gives each key from 0 to 999,999 exactly once, in random order, so
    // the index gets no duplicates.
    std::iota(d.keys.begin(), d.keys.end(), 0);
    std::shuffle(d.keys.begin(), d.keys.end(), rng);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < kRecords; ++i) {
      std::string s;
      // Lengths run from 10 to 25 (10 + 0..15), so every name fits the STRING(25) field.
      const int len = 10 + static_cast<int>(rng() % 16);
      for (int c = 0; c < len; ++c) s += alphabet[rng() % 26];
      d.names.push_back(s);
      // Values are whole numbers divided by 7, for example 7 → 1.0 and 10 → 1.428….
      d.values.push_back(static_cast<double>(rng() % 100000) / 7.0);
    }
    return d;
  }();
  return data;
}

RzvFieldDefs Fields() {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("K", RzvDeclaredType::kInteger));
  defs.Add(RzvFieldDef("NAME", RzvDeclaredType::kString, 25));
  defs.Add(RzvFieldDef("X", RzvDeclaredType::kFloat));
  return defs;
}

RzvIndexDefs ByK() {
  RzvIndexDefs defs;
  RzvIndexDef def;
  def.SetName("ByK");
  def.AddColumn("K");
  defs.Add(def);
  return defs;
}

// Two slots that persist across benchmarks: kind 0 is the memory table and kind 1 the temporary
// table. BM_RzvWalk walks what BM_RzvInsert left here, so the insert benchmark has to run first.
std::unique_ptr<RzvVolatileTableData>& RzvTable(int kind) {
  static std::unique_ptr<RzvVolatileTableData> tables[2];
  return tables[kind];
}

void BM_RzvInsert(benchmark::State& state) {
  const Data& d = TheData();
  const int kind = static_cast<int>(state.range(0));
  // The id generator given to Create returns 1, 2, 3, … from this counter.
  int32_t ids = 0;
  for (auto _ : state) {
    // The previous table is freed before the next one is created, so two full tables never
    // coexist.
    RzvTable(kind).reset();
    if (kind == 0) {
      RzvTable(kind) =
          RzvMemoryTableData::Create(kSession, "M", Fields(), ByK(), [&] { return ++ids; });
    } else {
      RzvTable(kind) = RzvTemporaryTableData::Create(
          kSession, "T", Fields(), ByK(), [&] { return ++ids; }, kBudget);
    }
    RzvVolatileTableData& table = *RzvTable(kind);
    std::vector<uint8_t> r(static_cast<size_t>(table.Fields().WorkingRecordSize()));
    for (int i = 0; i < kRecords; ++i) {
      InitWorkingRecord(table.Fields(), r.data(), false);
      WriteFieldValue(table.Fields(), 0, &d.keys[static_cast<size_t>(i)], r.data());
      WriteFieldValue(table.Fields(), 1, d.names[static_cast<size_t>(i)].c_str(), r.data());
      WriteFieldValue(table.Fields(), 2, &d.values[static_cast<size_t>(i)], r.data());
      table.InsertRecord(kSession, r.data());
    }
  }
  // For the temporary table only: its record file and page file sizes, in units of 10^6 bytes,
  // after the last iteration. These show how much spilled past the 16 MB budget.
  if (kind == 1) {
    auto& temporary = static_cast<RzvTemporaryTableData&>(*RzvTable(kind));
    state.counters["record_file_MB"] = static_cast<double>(temporary.Records().FileSize()) / 1e6;
    state.counters["page_file_MB"] = static_cast<double>(temporary.Pages().FileSize()) / 1e6;
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RzvInsert)
    ->ArgName("temporary")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_RzvWalk(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  if (!RzvTable(kind)) {
    state.SkipWithError("run BM_RzvInsert first");
    return;
  }
  RzvVolatileTableData& table = *RzvTable(kind);
  std::vector<uint8_t> buffer(static_cast<size_t>(table.Fields().WorkingRecordSize()));
  int64_t sum = 0;
  for (auto _ : state) {
    RzvGetRecordRequest request;
    // With BeforeFirst and grmNext, the first call returns the lowest key. Each later call returns
    // the next record in index 0 order until Result is no longer grOK.
    request.BeforeFirst = true;
    request.Mode = grmNext;
    request.Buffer = buffer.data();
    RzvIndexPositionCache cache;
    int64_t n = 0;
    for (table.Index(0).GetRecordAt(kSession, request, cache); request.Result == grOK;
         table.Index(0).GetRecordAt(kSession, request, cache)) {
      int32_t k = 0;
      // K is read out and summed, so every record the walk visits is actually decoded.
      ReadFieldValue(table.Fields(), 0, buffer.data(), &k, sizeof k);
      sum += k;
      ++n;
    }
    if (n != kRecords) state.SkipWithError("walk lost records");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RzvWalk)
    ->ArgName("temporary")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

#ifdef RZV_HAVE_SQLITE
void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

// Connection slots kept across benchmarks, mirroring RzvTable: BM_SqliteWalk reuses the connection
// that BM_SqliteInsert left open.
sqlite3*& SqliteDb(int kind) {
  static sqlite3* dbs[2] = {nullptr, nullptr};
  return dbs[kind];
}

// kind 0: ":memory:"; kind 1: a TEMP table of a file-less connection with
// temporary storage in files and a 16 MB cache.
void BM_SqliteInsert(benchmark::State& state) {
  const Data& d = TheData();
  const int kind = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Any connection left by an earlier iteration is closed first, which discards its database.
    if (SqliteDb(kind)) sqlite3_close(SqliteDb(kind));
    sqlite3*& db = SqliteDb(kind);
    // An empty filename opens a private, temporary on-disk database in SQLite; kind 1 puts its
    // table in the TEMP schema of that connection.
    if (sqlite3_open(kind == 0 ? ":memory:" : "", &db) != SQLITE_OK) {
      throw std::runtime_error("open");
    }
    if (kind == 0) {
      Exec(db, "CREATE TABLE t(k INTEGER, name VARCHAR(25), x DOUBLE)");
      Exec(db, "CREATE INDEX byk ON t(k)");
    } else {
      Exec(db, "PRAGMA temp_store=FILE");
      // A negative cache_size is in KiB, so -16384 means 16,384 KiB = 16 MiB, the same as kBudget.
      Exec(db, "PRAGMA cache_size=-16384");
      Exec(db, "CREATE TEMP TABLE t(k INTEGER, name VARCHAR(25), x DOUBLE)");
      Exec(db, "CREATE INDEX temp.byk ON t(k)");
    }
    // One transaction for all million inserts, so per-statement commits do not dominate the
    // timing.
    Exec(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?)", -1, &st, nullptr);
    for (int i = 0; i < kRecords; ++i) {
      sqlite3_bind_int(st, 1, d.keys[static_cast<size_t>(i)]);
      const std::string& name = d.names[static_cast<size_t>(i)];
      // SQLITE_STATIC lets SQLite use the name without copying it; the strings in TheData live for
      // the whole process.
      sqlite3_bind_text(st, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      sqlite3_bind_double(st, 3, d.values[static_cast<size_t>(i)]);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec(db, "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SqliteInsert)
    ->ArgName("temp")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_SqliteWalk(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  sqlite3* db = SqliteDb(kind);
  if (!db) {
    state.SkipWithError("run BM_SqliteInsert first");
    return;
  }
  int64_t sum = 0;
  for (auto _ : state) {
    sqlite3_stmt* st = nullptr;
    // INDEXED BY byk makes SQLite walk the index, matching the Rzv walk through index 0.
    sqlite3_prepare_v2(db, "SELECT k, name, x FROM t INDEXED BY byk ORDER BY k", -1, &st, nullptr);
    int64_t n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      sum += sqlite3_column_int(st, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
      benchmark::DoNotOptimize(sqlite3_column_double(st, 2));
      ++n;
    }
    sqlite3_finalize(st);
    if (n != kRecords) state.SkipWithError("walk lost records");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SqliteWalk)
    ->ArgName("temp")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
#endif

}  // namespace
}  // namespace rzv
