// The log-table benchmark of log_table_bench against SQLCipher (Debian's
// libsqlcipher, which exports the same symbols as SQLite, hence a binary of
// its own), keyed, synchronous=OFF and journal_mode=OFF.
#include <sqlcipher/sqlite3.h>

#include "bench/log_table_sqlite.h"

namespace rzv::bench {
namespace {

const std::string kKey = "bench password";

void BM_SqlcipherFillCommitPerRecord(benchmark::State& state) {
  SqlFill(state, kKey, true);
}
BENCHMARK(BM_SqlcipherFillCommitPerRecord)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_SqlcipherFillOneTransaction(benchmark::State& state) {
  SqlFill(state, kKey, false);
}
BENCHMARK(BM_SqlcipherFillOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_SqlcipherWalk(benchmark::State& state) {
  SqlWalk(state, kKey, state.range(0) == 1);
}
BENCHMARK(BM_SqlcipherWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rzv::bench
