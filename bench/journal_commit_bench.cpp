// Cost of a commit with the rollback journal at each durability setting,
// beside SQLite in the journal modes DELETE, PERSIST and WAL at the matching
// synchronous values (SQLCipher: journal_commit_sqlcipher_bench), all on the
// disk of the temporary directory:
//   - one small commit: one page of a 200-page file rewritten (SQLite: one
//     row updated) per commit;
//   - one post of the log application: one record inserted into the log
//     table (25 fields, 16 indexes, AES cipher 0) that already holds 2,000,
//     committed alone (SQLite: one INSERT per transaction).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/log_table_rzv.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/table_data/disk_table_data.h"

#if RZV_HAVE_SQLITE
#include <sqlite3.h>

#include "bench/log_table_sqlite.h"
#endif

namespace {

// Number of pages created before timing starts; the SQLite side reuses it as kPages * 20 = 4,000
// rows.
constexpr int kPages = 200;
// Records inserted in one untimed transaction before the timed posts begin.
constexpr int kPrefill = 2000;
const char* const kSyncNames[] = {"OFF", "NORMAL", "FULL"};

// Creates the shared scratch directory on every call (nothing happens if it exists), so files keep
// the same path from run to run and callers must clear leftovers themselves.
std::string ScratchPath(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / "rzv_journal_bench";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

void BM_RzvCommit(benchmark::State& state) {
  const auto sync = static_cast<rzv::RzvSynchronous>(state.range(0));
  const std::string path = ScratchPath("commit.rzv");
  // Deletes any journal an earlier run left beside this path, so the freshly created file starts
  // without one.
  std::filesystem::remove(rzv::RzvDiskPageManager::JournalPathFor(path));
  rzv::RzvDiskPageManager m;
  m.CreateDatabaseFile(path, {"pw", 0}, 8, 4096);
  // Set after creation but before the setup pages are added, so the setup commit and every timed
  // commit run at the chosen setting.
  m.SetSynchronous(sync);
  std::vector<int32_t> pages;
  // Records each page number so the timed loop can fetch pages by number after PutPage has handed
  // them back.
  for (int i = 0; i < kPages; ++i) {
    rzv::RzvPage* p = m.AddPage(0, rzv::RzvPageType::kTableRecord);
    pages.push_back(p->PageNo());
    m.PutPage(p);
  }
  // Commits the 200 new pages outside the timed loop, so only the one-page commits below are
  // measured.
  m.ApplyChanges(0);
  int n = 0;
  // Each pass rewrites one page in turn: n is read for the index and then incremented, so pass 1
  // takes pages[0] and fills with 0x01, and pass 201 returns to pages[0] with 201 & 0xff = 0xc9,
  // so the content always differs from the last write.
  for (auto _ : state) {
    rzv::RzvPage* p =
        m.GetPage(0, pages[static_cast<size_t>(n++ % kPages)], false, rzv::kAnyPageType);
    std::memset(p->Data() + 100, n & 0xff, 120);
    // Marks the page changed so that the next ApplyChanges includes it.
    p->SetDirty(true);
    m.PutPage(p);
    // This commit of a single dirty page is the cost being timed.
    m.ApplyChanges(0);
  }
  state.SetLabel(std::string("synchronous ") + kSyncNames[state.range(0)]);
  m.CloseDatabaseFile();
}
// UseRealTime measures wall time, which includes time spent waiting on the disk that CPU time
// would leave out.
BENCHMARK(BM_RzvCommit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RzvLogPost(benchmark::State& state) {
  const auto sync = static_cast<rzv::RzvSynchronous>(state.range(0));
  const std::string path = ScratchPath("post.rzv");
  const rzv::RzvPassword password{"bench password", 0};
  std::filesystem::remove(rzv::RzvDiskPageManager::JournalPathFor(path));
  {
    // Setup uses a separate manager with synchronous off so building the table is fast, and the
    // scope closes the file before it is reopened at the setting under test.
    rzv::RzvDiskPageManager creator;
    creator.SetSynchronous(rzv::RzvSynchronous::kOff);
    creator.CreateDatabaseFile(path, password, 8, 4096);
    rzv::RzvDatabaseSystemFiles files(creator);
    files.Create(4);
    rzv::RzvDiskTableData::CreateTable(creator, files.TableList(), "GND",
                                       rzv::bench::LogFieldDefs(), rzv::bench::LogIndexDefs(), 4);
    files.Close();
    creator.CloseDatabaseFile();
  }
  rzv::RzvDiskPageManager m;
  // Set before opening so the prefill commit and all timed posts use it.
  m.SetSynchronous(sync);
  bool multi_user = false, needs_repair = false, read_only = false;
  m.OpenDatabaseFile(path, password, multi_user, false, needs_repair, read_only);
  {
    rzv::RzvDatabaseSystemFiles files(m);
    files.Open();
    rzv::RzvDiskTableData table(m, files.TableList(), "GND");
    table.Open(0);
    std::vector<uint8_t> record(static_cast<size_t>(table.Fields().WorkingRecordSize()));
    // The 2,000 prefill rows share one transaction and one commit, all before timing.
    table.StartTransaction();
    for (int i = 0; i < kPrefill; ++i) {
      rzv::bench::BuildRecord(table.Fields(), i, record.data());
      table.InsertRecord(0, record.data());
    }
    table.CommitTransaction(0);
    int i = kPrefill;
    for (auto _ : state) {
      // i continues from kPrefill, so each timed row has new values and new keys for all 16
      // indexes.
      rzv::bench::BuildRecord(table.Fields(), i++, record.data());
      table.InsertRecord(0, record.data());  // commits
    }
    table.Close();
    files.Close();
  }
  m.CloseDatabaseFile();
  // Only the database file is removed here; a journal left behind is cleared at the start of the
  // next run.
  std::filesystem::remove(path);
  state.SetLabel(std::string("synchronous ") + kSyncNames[state.range(0)]);
}
BENCHMARK(BM_RzvLogPost)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

#if RZV_HAVE_SQLITE
// Indexed by the first benchmark argument, in the order given to ArgsProduct.
const char* const kModes[] = {"DELETE", "PERSIST", "WAL"};

// On any SQL failure, prints the statement and SQLite's message, then stops the whole process, so
// a broken setup is never timed.
void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), error);
    sqlite3_free(error);
    std::abort();
  }
}

// range(0): journal mode, range(1): synchronous.
void BM_SqliteCommit(benchmark::State& state) {
  const std::string path = ScratchPath("commit.sqlite");
  // Removes the database and its journal, WAL and shared-memory files, because SQLite keeps WAL
  // mode stored in the database file, and a leftover file would carry the previous run's mode and
  // rows.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    std::filesystem::remove(path + suffix);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // The journal mode is chosen before any table exists, so the setup inserts already use it.
  Exec(db, std::string("PRAGMA journal_mode=") + kModes[state.range(0)]);
  Exec(db, std::string("PRAGMA synchronous=") + kSyncNames[state.range(1)]);
  Exec(db, "CREATE TABLE log (id INTEGER PRIMARY KEY, v BLOB)");
  Exec(db, "BEGIN");
  // 4,000 rows, so the id range matches the modulus used in the loop.
  for (int i = 0; i < kPages * 20; ++i)
    Exec(db, "INSERT INTO log VALUES (" + std::to_string(i) + ", randomblob(120))");
  Exec(db, "COMMIT");
  sqlite3_stmt* update = nullptr;
  // Prepared once and reset after each step, so the timed cost leaves out SQL parsing.
  sqlite3_prepare_v2(db, "UPDATE log SET v = randomblob(120) WHERE id = ?", -1, &update, nullptr);
  int n = 0;
  for (auto _ : state) {
    // Outside BEGIN, each step is its own autocommit transaction. Ids go 0, 97, 194, …, and
    // because 97 shares no factor with 4,000, all 4,000 rows are updated before any id repeats.
    sqlite3_bind_int(update, 1, (n++ * 97) % (kPages * 20));
    if (sqlite3_step(update) != SQLITE_DONE) std::abort();
    sqlite3_reset(update);
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  state.SetLabel(std::string(kModes[state.range(0)]) + " synchronous " +
                 kSyncNames[state.range(1)]);
}
// The product gives 3 × 3 = 9 runs, one for each journal mode and synchronous pair.
BENCHMARK(BM_SqliteCommit)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// range(0): journal mode, range(1): synchronous.
void BM_SqliteLogPost(benchmark::State& state) {
  // Creation, prefill and per-insert commits all happen in the shared helper; this only picks the
  // path, mode and synchronous name.
  rzv::bench::SqlPostPerCommit(state, ScratchPath("post.sqlite"), "", kModes[state.range(0)],
                               kSyncNames[state.range(1)], kPrefill);
}
BENCHMARK(BM_SqliteLogPost)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
#endif

}  // namespace
