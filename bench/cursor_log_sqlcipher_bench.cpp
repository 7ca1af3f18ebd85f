// The SQLCipher peer of cursor_log_bench (Debian's libsqlcipher exports the
// same symbols as SQLite, hence a binary of its own): the same 20,000 log
// rows inserted one commit each and in one transaction, and the four views
// as indexed SELECTs, keyed, synchronous=OFF and journal_mode=OFF.
#include <sqlcipher/sqlite3.h>

#include "bench/log_table_sqlite.h"

namespace rzv::bench {
namespace {

const std::string kKey = "bench password";

void BM_SqlcipherFill(benchmark::State& state) {
  SqlFill(state, kKey, state.range(0) == 0);
}
BENCHMARK(BM_SqlcipherFill)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlcipherFill)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SqlcipherView(benchmark::State& state) {
  SqlCursorView(state, kKey, static_cast<CursorLogView>(state.range(0)));
}
BENCHMARK(BM_SqlcipherView)->ArgName("view")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rzv::bench
