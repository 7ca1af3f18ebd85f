// Cost of one small commit (one record-sized change, committed alone) with
// the rollback journal at each durability setting, beside SQLite committing
// one updated row per transaction in the journal modes DELETE, PERSIST and
// WAL at the matching synchronous values. Until table data exists the engine
// side rewrites one page of a 200-page file per commit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/storage/pages/disk_page_manager.h"

#if RZV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

constexpr int kPages = 200;
const char* const kSyncNames[] = {"OFF", "NORMAL", "FULL"};

std::string ScratchPath(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / "rzv_journal_bench";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

void BM_RzvCommit(benchmark::State& state) {
  const auto sync = static_cast<rzv::RzvSynchronous>(state.range(0));
  const std::string path = ScratchPath("commit.rzv");
  std::filesystem::remove(rzv::RzvDiskPageManager::JournalPathFor(path));
  rzv::RzvDiskPageManager m;
  m.CreateDatabaseFile(path, {"pw", 0}, 8, 4096);
  m.SetSynchronous(sync);
  std::vector<int32_t> pages;
  for (int i = 0; i < kPages; ++i) {
    rzv::RzvPage* p = m.AddPage(0, rzv::RzvPageType::kTableRecord);
    pages.push_back(p->PageNo());
    m.PutPage(p);
  }
  m.ApplyChanges(0);
  int n = 0;
  for (auto _ : state) {
    rzv::RzvPage* p =
        m.GetPage(0, pages[static_cast<size_t>(n++ % kPages)], false, rzv::kAnyPageType);
    std::memset(p->Data() + 100, n & 0xff, 120);
    p->SetDirty(true);
    m.PutPage(p);
    m.ApplyChanges(0);
  }
  state.SetLabel(std::string("synchronous ") + kSyncNames[state.range(0)]);
  m.CloseDatabaseFile();
}
BENCHMARK(BM_RzvCommit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

#if RZV_HAVE_SQLITE
const char* const kModes[] = {"DELETE", "PERSIST", "WAL"};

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
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    std::filesystem::remove(path + suffix);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  Exec(db, std::string("PRAGMA journal_mode=") + kModes[state.range(0)]);
  Exec(db, std::string("PRAGMA synchronous=") + kSyncNames[state.range(1)]);
  Exec(db, "CREATE TABLE log (id INTEGER PRIMARY KEY, v BLOB)");
  Exec(db, "BEGIN");
  for (int i = 0; i < kPages * 20; ++i)
    Exec(db, "INSERT INTO log VALUES (" + std::to_string(i) + ", randomblob(120))");
  Exec(db, "COMMIT");
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE log SET v = randomblob(120) WHERE id = ?", -1, &update, nullptr);
  int n = 0;
  for (auto _ : state) {
    sqlite3_bind_int(update, 1, (n++ * 97) % (kPages * 20));
    if (sqlite3_step(update) != SQLITE_DONE) std::abort();
    sqlite3_reset(update);
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  state.SetLabel(std::string(kModes[state.range(0)]) + " synchronous " +
                 kSyncNames[state.range(1)]);
}
BENCHMARK(BM_SqliteCommit)->ArgsProduct({{0, 1, 2}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
