// The application's log table through the cursor and the local session:
// 20,000 records posted one commit each and in one batch (beside the same
// inserts straight into the table data, the figure the cursor must stay
// within 10% of), then four views beside SQLite's indexed SELECT doing the
// same: a filtered count on the category, a 30-day date range walked in
// date-descending order, SetRecNo to the middle of a filtered view in that
// order, and a Locate by category and date. AES (cipher 0), 4096-byte pages;
// SQLite with synchronous=OFF, journal_mode=OFF (the SQLCipher figures come
// from cursor_log_sqlcipher_bench).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/cursor_log_views.h"
#include "bench/log_table_rzv.h"
#include "bench/log_table_schema.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/search/field_comparison_expression.h"

#ifdef RZV_HAVE_SQLITE
#include <sqlite3.h>

#include "bench/log_table_sqlite.h"
#endif

namespace rzv::bench {
namespace {

constexpr int kRecords = 20000;  // as kLogRecords of the SQL peers
const RzvPassword kPassword{"bench password", 0};
constexpr int32_t kFirstDay = kViewFirstDay;
constexpr int32_t kRangeDays = kViewRangeDays;
const char* kCategory = kViewCategory;

std::string Path() {
  return std::string("/tmp/cursor_log_bench_") + std::to_string(getpid()) + ".rzv";
}

// The database and the journal the engine keeps beside it.
void RemoveDatabase() {
  std::remove(Path().c_str());
  std::remove((Path() + "-journal").c_str());
}

// A fresh (or the existing) database with table GND, one session, one
// cursor.
struct Engine {
  explicit Engine(bool create) : session("BENCH", Path(), kPassword) {
    if (create) {
      RemoveDatabase();
      session.CreateDatabase();
    }
    session.SetConnected(true);
    cursor = std::make_unique<RzvLocalCursor>(session, "GND");
    if (create) cursor->CreateTable(LogFieldDefs(), LogIndexDefs());
    cursor->OpenCursor();
  }
  ~Engine() {
    cursor.reset();
    session.SetConnected(false);
  }
  RzvLocalSession session;
  std::unique_ptr<RzvLocalCursor> cursor;
};

enum FillMode { kCursorPerRecord, kCursorBatch, kTablePerRecord, kTableBatch };

void Fill(Engine& e, FillMode mode) {
  RzvLocalCursor& c = *e.cursor;
  const bool batch = mode == kCursorBatch || mode == kTableBatch;
  if (batch) c.BeginBatch();
  for (int i = 0; i < kRecords; ++i) {
    if (mode == kCursorPerRecord || mode == kCursorBatch) {
      c.InitWorkingRecord(nullptr, true);
      BuildRecord(c.TableFields(), i, c.RecordBuffer());
      if (c.PostRecord(true) != 0) throw RzvException(39997, c.ErrorMessage());
    } else {
      BuildRecord(c.TableFields(), i, c.RecordBuffer());
      c.Table()->InsertRecord(e.session.SessionId(), c.RecordBuffer());
    }
  }
  if (batch) c.CommitBatch();
}

void PerRecordCounter(benchmark::State& state, int records) {
  state.counters["us_per_record"] =
      benchmark::Counter(static_cast<double>(records) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Fill(benchmark::State& state) {
  const auto mode = static_cast<FillMode>(state.range(0));
  for (auto _ : state) {
    Engine e(true);
    Fill(e, mode);
  }
  PerRecordCounter(state, kRecords);
  RemoveDatabase();
}
BENCHMARK(BM_Fill)
    ->ArgName("mode")
    ->Arg(kCursorPerRecord)
    ->Arg(kTablePerRecord)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)
    ->Arg(kCursorBatch)
    ->Arg(kTableBatch)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

std::unique_ptr<RzvFieldComparisonExpression> CategoryIs(const RzvFieldDefs& fields,
                                                         const char* category) {
  RzvFieldComparison term;
  term.FieldNo = fields.FindByName("CAT");
  term.Value.SetAsString(category);
  return std::make_unique<RzvFieldComparisonExpression>(fields, std::vector{term});
}

// The views share one filled database, made on first use.
void EnsureViewDatabase() {
  static bool filled = false;
  if (filled) return;
  Engine e(true);
  Fill(e, kCursorBatch);
  filled = true;
  std::atexit(RemoveDatabase);
}

void BM_CursorView(benchmark::State& state) {
  EnsureViewDatabase();
  Engine e(false);
  RzvLocalCursor& c = *e.cursor;
  const RzvFieldDefs& fields = c.TableFields();
  const auto view = static_cast<CursorLogView>(state.range(0));
  auto category = CategoryIs(fields, kCategory);
  std::vector<uint8_t> start(static_cast<size_t>(c.KeyBufferSize()));
  std::vector<uint8_t> end(start.size());
  int64_t sum = 0, iteration = 0;
  if (view == kDateRangeWalk) {
    c.SetIndexName("DayDateR");
    // Date descending: the range starts at the latest day.
    InitWorkingRecord(fields, start.data(), false);
    InitWorkingRecord(fields, end.data(), false);
    Put(fields, 1, kFirstDay + kRangeDays - 1, start.data());
    Put(fields, 1, kFirstDay, end.data());
    c.SetRange(start.data(), end.data(), false, false, 1, 1);
  }
  if (view == kRecNoMiddle) c.SetIndexName("DayDateR");
  for (auto _ : state) {
    switch (view) {
      case kCountCategory:
        // A fresh filter each time, as a view that changed its condition.
        c.SetQueryExpression(category.get());
        sum += c.RecordCount();
        c.SetQueryExpression(nullptr);
        break;
      case kDateRangeWalk: {
        c.First();
        int64_t n = 0;
        while (c.GetRecord(grmNext) == grOK) {
          int32_t day = 0;
          c.ReadField(1, &day);
          sum += day;
          ++n;
        }
        if (n != kRangeDays * 6) state.SkipWithError("wrong count");
        break;
      }
      case kRecNoMiddle: {
        c.SetQueryExpression(category.get());
        c.SetRecNo(c.RecordCount() / 2);
        int32_t day = 0;
        c.ReadField(1, &day);
        sum += day;
        c.SetQueryExpression(nullptr);
        break;
      }
      case kLocate: {
        const int k = static_cast<int>((iteration++ * kLocateStride) % kRecords);
        const LogRow r = MakeLogRow(k);
        RzvVariant cat, day;
        cat.SetAsString(r.cat);
        day.SetAsDate(r.day_date);
        if (!c.Locate("CAT;DAYDATE", {cat, day})) state.SkipWithError("not found");
        sum += c.CurrentRecordID().PageNo;
        break;
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["access_index"] = c.LastAccessIndexID();
}
BENCHMARK(BM_CursorView)->ArgName("view")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

#ifdef RZV_HAVE_SQLITE
void BM_SqliteFill(benchmark::State& state) {
  SqlFill(state, "", state.range(0) == 0);
}
BENCHMARK(BM_SqliteFill)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteFill)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_SqliteView(benchmark::State& state) {
  SqlCursorView(state, "", static_cast<CursorLogView>(state.range(0)));
}
BENCHMARK(BM_SqliteView)->ArgName("view")->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
}  // namespace rzv::bench
