// The application's log table in the engine: 20,000 records with one commit
// each, then the same in one transaction, then a reopened walk in physical
// order and in DayDateR (date descending). AES (cipher id 0) encrypted,
// 4096-byte pages. Beside it, SQLite with the same columns and indexes
// (synchronous=OFF, journal_mode=OFF); SQLCipher is log_table_sqlcipher_bench.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/log_table_records.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/disk_table_data.h"

#ifdef RZV_HAVE_SQLITE
#include <sqlite3.h>

#include "bench/log_table_sqlite.h"
#endif

namespace rzv::bench {
namespace {

// Rows per fill, and also the exact count every walk must return.
constexpr int kRecords = 20000;
constexpr int32_t kSession = 0;
const RzvPassword kPassword{"bench password", 0};

// The process id in the name keeps benchmark processes running at the same time from sharing a
// file.
std::string Path() {
  return std::string("/tmp/log_table_bench_") + std::to_string(getpid()) + ".rzv";
}

// Opens the log table for the benchmarks. With create it first makes a new file holding the system
// files and then adds the GND table, and without it only reopens an existing file.
struct Database {
  explicit Database(bool create) {
    if (create) {
      RzvDiskPageManager creator;
      creator.CreateDatabaseFile(Path(), kPassword, 8, 4096);
      RzvDatabaseSystemFiles system_files(creator);
      system_files.Create(4);
      // The file is closed here and reopened through manager below, so the table is created in the
      // same open that will use it.
      creator.CloseDatabaseFile();
    }
    bool multi_user = false, needs_repair = false, read_only = false;
    manager.OpenDatabaseFile(Path(), kPassword, multi_user, false, needs_repair, read_only);
    files = std::make_unique<RzvDatabaseSystemFiles>(manager);
    files->Open();
    if (create) {
      RzvDiskTableData::CreateTable(manager, files->TableList(), "GND", LogFieldDefs(),
                                    LogIndexDefs(), 4);
    }
    table = std::make_unique<RzvDiskTableData>(manager, files->TableList(), "GND");
    table->Open(kSession);
  }
  // Tears down in the reverse order of opening, releasing the table before the system files and
  // those before the file they live in.
  ~Database() {
    table.reset();
    files->Close();
    manager.CloseDatabaseFile();
  }
  RzvDiskPageManager manager;
  std::unique_ptr<RzvDatabaseSystemFiles> files;
  std::unique_ptr<RzvDiskTableData> table;
};

// Without one_transaction, each InsertRecord commits on its own, which is the per-record commit
// case.
void Fill(RzvDiskTableData& table, bool one_transaction) {
  std::vector<uint8_t> record(static_cast<size_t>(table.Fields().WorkingRecordSize()));
  if (one_transaction) table.StartTransaction();
  for (int i = 0; i < kRecords; ++i) {
    BuildRecord(table.Fields(), i, record.data());
    table.InsertRecord(kSession, record.data());
  }
  if (one_transaction) table.CommitTransaction(kSession);
}

// Divides elapsed time by total records: rate plus invert yields seconds per record, which
// Benchmark prints with a unit prefix, e.g. 20,000 records in 2 s give 1e-4 s, shown as 100u.
void PerRecordCounter(benchmark::State& state) {
  state.counters["us_per_record"] =
      benchmark::Counter(static_cast<double>(kRecords) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RzvFillCommitPerRecord(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration builds a new database, so file and table creation are timed along with the
    // fill.
    Database db(true);
    Fill(*db.table, false);
  }
  PerRecordCounter(state);
  // Pages one post writes: the session's dirty pages at its commit, over
  // 1,000 more posts into the full table.
  Database db(false);
  // This part runs after timing, against the filled file reopened.
  std::vector<uint8_t> record(static_cast<size_t>(db.table->Fields().WorkingRecordSize()));
  int64_t pages = 0;
  for (int i = 0; i < 1000; ++i) {
    BuildRecord(db.table->Fields(), kRecords + i, record.data());
    // An explicit transaction keeps the insert's pages dirty until the commit, so they can be
    // counted just before it.
    db.table->StartTransaction();
    db.table->InsertRecord(kSession, record.data());
    pages += static_cast<int64_t>(db.manager.DirtyPageCount(kSession));
    db.table->CommitTransaction(kSession);
  }
  // Averages over the 1,000 posts above.
  state.counters["pages_per_post"] = static_cast<double>(pages) / 1000.0;
  std::remove(Path().c_str());
}
// One iteration only, since a single pass performs 20,000 commits.
BENCHMARK(BM_RzvFillCommitPerRecord)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RzvFillOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    Database db(true);
    Fill(*db.table, true);
  }
  PerRecordCounter(state);
  std::remove(Path().c_str());
}
BENCHMARK(BM_RzvFillOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);

// The file is filled and closed inside the scope, then walked through a fresh open.
void BM_RzvWalk(benchmark::State& state) {
  {
    Database db(true);
    Fill(*db.table, true);
  }
  Database db(false);
  // An argument of 1 walks the DayDateR index, and 0 walks the table in physical order.
  const bool by_date = state.range(0) == 1;
  std::vector<uint8_t> buffer(static_cast<size_t>(db.table->Fields().WorkingRecordSize()));
  RzvBTreeRecordIndex& index = db.table->Index("DayDateR");
  for (auto _ : state) {
    // Rebuilt on each pass: BeforeFirst with grmNext makes the first call return the first record
    // and every later call the next one.
    RzvGetRecordRequest request;
    request.BeforeFirst = true;
    request.Mode = grmNext;
    request.Buffer = buffer.data();
    RzvIndexPositionCache cache;
    int64_t n = 0;
    for (;;) {
      if (by_date) {
        index.GetRecordAt(kSession, request, cache);
      } else {
        db.table->GetRecord(kSession, request);
      }
      // Stops at the first result other than grOK, whether end of data or error; the count check
      // below turns a short walk into a failed run.
      if (request.Result != grOK) break;
      ++n;
    }
    if (n != kRecords) state.SkipWithError("wrong count");
  }
  PerRecordCounter(state);
  std::remove(Path().c_str());
}
BENCHMARK(BM_RzvWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef RZV_HAVE_SQLITE
void BM_SqliteFillCommitPerRecord(benchmark::State& state) {
  // The third argument is true for the per-record commit variant and false for the one-transaction
  // variant below.
  SqlFill(state, "", true);
}
BENCHMARK(BM_SqliteFillCommitPerRecord)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_SqliteFillOneTransaction(benchmark::State& state) {
  SqlFill(state, "", false);
}
BENCHMARK(BM_SqliteFillOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_SqliteWalk(benchmark::State& state) {
  SqlWalk(state, "", state.range(0) == 1);
}
BENCHMARK(BM_SqliteWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace rzv::bench
