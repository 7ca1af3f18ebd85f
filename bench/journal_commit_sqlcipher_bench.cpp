// The SQLCipher side of journal_commit_bench (a binary of its own: Debian's
// libsqlcipher exports the same symbols as SQLite), keyed, on the disk of the
// temporary directory, in the journal modes DELETE, PERSIST and WAL at each
// synchronous value: one small commit (one row updated per transaction) and
// one post of the log application (one row inserted into the 16-index log
// table that already holds 2,000, per transaction).
#include <sqlcipher/sqlite3.h>

#include <filesystem>
#include <string>

#include "bench/log_table_sqlite.h"

namespace rzv::bench {
namespace {

constexpr int kRows = 4000;
constexpr int kPrefill = 2000;
const std::string kKey = "bench password";
const char* const kModes[] = {"DELETE", "PERSIST", "WAL"};
const char* const kSyncNames[] = {"OFF", "NORMAL", "FULL"};

std::string DiskPath(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / "rzv_journal_bench";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

// range(0): journal mode, range(1): synchronous.
void BM_SqlcipherCommit(benchmark::State& state) {
  const std::string path = DiskPath("commit.sqlcipher");
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  sqlite3* db = OpenLogDb(path, kKey, kModes[state.range(0)], kSyncNames[state.range(1)]);
  Exec(db, "CREATE TABLE log (id INTEGER PRIMARY KEY, v BLOB)");
  Exec(db, "BEGIN");
  for (int i = 0; i < kRows; ++i)
    Exec(db, "INSERT INTO log VALUES (" + std::to_string(i) + ", randomblob(120))");
  Exec(db, "COMMIT");
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE log SET v = randomblob(120) WHERE id = ?", -1, &update, nullptr);
  int n = 0;
  for (auto _ : state) {
    sqlite3_bind_int(update, 1, (n++ * 97) % kRows);
    if (sqlite3_step(update) != SQLITE_DONE) state.SkipWithError("update");
    sqlite3_reset(update);
  }
  sqlite3_finalize(update);
  sqlite3_close(db);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  state.SetLabel(std::string(kModes[state.range(0)]) + " synchronous " +
                 kSyncNames[state.range(1)]);
}
BENCHMARK(BM_SqlcipherCommit)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_SqlcipherLogPost(benchmark::State& state) {
  SqlPostPerCommit(state, DiskPath("post.sqlcipher"), kKey, kModes[state.range(0)],
                   kSyncNames[state.range(1)], kPrefill);
}
BENCHMARK(BM_SqlcipherLogPost)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace rzv::bench
