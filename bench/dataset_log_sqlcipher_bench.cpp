// The re-key peer of dataset_log_bench: SQLCipher (a binary of its own, as
// it exports SQLite's symbols) re-keying the same 100,000-row log table with
// sqlcipher_export into a freshly keyed attached file, and opening the keyed
// file and reading its first row.
#include <sqlcipher/sqlite3.h>

#include "bench/log_table_sqlite.h"

namespace rzv::bench {
namespace {

constexpr int kRows = 100000;
const std::string kKey = "bench password";

// File name from a stem and the process id, in /dev/shm when writable, else /tmp. The exit handler
// recomputes the same name.
std::string Path(const char* stem) {
  return std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : "/tmp/") + stem +
         std::to_string(getpid()) + ".db";
}

// Built once, and keyed from creation because OpenLogDb receives the key. All rows are inserted in
// one transaction through a statement with one placeholder per field.
const std::string& KeyedFile() {
  static const std::string path = [] {
    const std::string p = Path("dataset_log_cipher_");
    std::remove(p.c_str());
    sqlite3* db = OpenLogDb(p, kKey);
    Exec(db, LogCreateTableSql());
    for (const std::string& sql : LogCreateIndexSql()) Exec(db, sql);
    std::string insert = "INSERT INTO GND VALUES (";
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
    sqlite3_close(db);
    std::atexit([] { std::remove(Path("dataset_log_cipher_").c_str()); });
    return p;
  }();
  return path;
}

// Each iteration opens the keyed file, reads its first row and closes it, so the time covers keyed
// opening.
void BM_SqlcipherOpenFirstRow(benchmark::State& state) {
  const std::string& path = KeyedFile();
  for (auto _ : state) {
    sqlite3* db = OpenLogDb(path, kKey);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT * FROM GND LIMIT 1", -1, &st, nullptr);
    if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("no row");
    benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SqlcipherOpenFirstRow)->Unit(benchmark::kMicrosecond);

// The target is removed outside the timing. Attaching it with a new key creates a new keyed file,
// sqlcipher_export copies schema and rows into it, and detaching closes it so the next iteration
// can delete it.
void BM_SqlcipherRekeyExport(benchmark::State& state) {
  const std::string target = Path("dataset_log_rekeyed_");
  sqlite3* db = OpenLogDb(KeyedFile(), kKey);
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(target.c_str());
    state.ResumeTiming();
    Exec(db, "ATTACH DATABASE '" + target + "' AS rekeyed KEY 'new password'");
    Exec(db, "SELECT sqlcipher_export('rekeyed')");
    Exec(db, "DETACH DATABASE rekeyed");
  }
  // Rate plus invert over kRows times iterations gives time per record.
  state.counters["us_per_record"] =
      benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  sqlite3_close(db);
  std::remove(target.c_str());
}
BENCHMARK(BM_SqlcipherRekeyExport)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rzv::bench
