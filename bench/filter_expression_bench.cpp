// Filters of the day log: parse-and-bind of each filter text the log
// builds, and evaluation per record of the date-range-with-category filter
// and of the note search over a 20,000-entry log held in memory, beside
// SQLite counting the same conditions (the memo as TEXT).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "../tests/query/expressions/fake_field_source.h"
#include "engine/query/expressions/expression.h"
#include "engine/table/text/collation.h"
#include "engine/table/values/system_formats.h"

#ifdef RZV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace {

using namespace rzv;
using namespace rzv::testing;

constexpr int kEntries = 20000;
const char* const kCats[] = {"Work", "Home", "Dev", "Dev*", "O'Brien", "Garden", "x", "Wood"};

struct Log {
  FakeFieldSource source;
  std::vector<int32_t> days;
  std::vector<std::string> cats, notes;
  Log() {
    RzvSystemFormats::ResetToUsDefaults();
    RzvCollator::SetDefaultLocale("en_US.UTF-8");
    source.Field("DAYDATE", RzvDeclaredType::kDate)
        .Field("NOTEDDAY", RzvDeclaredType::kMemo)
        .Field("GROUP", RzvDeclaredType::kString, 25)
        .Field("CAT", RzvDeclaredType::kString, 25)
        .Field("WEEKNUMBER", RzvDeclaredType::kCurrency)
        .Field("ImportIn", RzvDeclaredType::kLogical)
        .Field("LibraryOut", RzvDeclaredType::kLogical)
        .Field("MO", RzvDeclaredType::kInteger)
        .Field("YR", RzvDeclaredType::kInteger);
    std::mt19937 rng(7);
    int32_t first = 0;
    RzvTryEncodeDate(2005, 1, 1, first);
    for (int i = 0; i < kEntries; ++i) {
      const int32_t day = first + static_cast<int32_t>(rng() % 1800);
      const std::string cat = kCats[rng() % 8];
      std::string note = "entry " + std::to_string(i) + " on the w" + std::to_string(rng() % 60) +
                         " project, notes about the meeting and the plan";
      RzvVariant d;
      d.SetAsDate(day);
      source.Add(
          {d, S(note), S("Group"), S(cat), Cur(1.09), B(rng() % 2), B(false), I(1), I(2009)});
      days.push_back(day);
      cats.push_back(cat);
      notes.push_back(note);
    }
  }
};

Log& TheLog() {
  static Log log;
  return log;
}

const char* const kPatterns[] = {
    " [CAT]= 'Work'",
    " [GROUP] ='O''Brien' AND [CAT]= 'Work'",
    "DAYDATE >='1/5/2009' and DAYDATE <='1/12/2009'",
    "[ImportIn] = True",
    "[LibraryOut] = True",
    "[WEEKNUMBER] ='1.09'",
    "[WEEKNUMBER] >='9.09' and [WEEKNUMBER]<= '10.09' and [YR]='2009'",
    "[MO] ='1' and [YR] = '2009'",
    "Upper([NotedDay]) like '%W1%' and Upper([NotedDay]) like '%PLAN%'",
    "[NotedDay] like '%w1%'",
    "DayDate='1/5/2009'",
    "[CAT]<>''",
};

void BM_ParseAndBind(benchmark::State& state) {
  Log& log = TheLog();
  const char* text = kPatterns[state.range(0)];
  for (auto _ : state) {
    auto e = RzvExpression::ParseFilter(text, log.source);
    benchmark::DoNotOptimize(e.get());
  }
  state.SetLabel(text);
}
BENCHMARK(BM_ParseAndBind)->DenseRange(0, std::size(kPatterns) - 1);

void Evaluate(benchmark::State& state, const char* filter) {
  Log& log = TheLog();
  auto e = RzvExpression::ParseFilter(filter, log.source);
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (size_t i = 0; i < log.source.Count(); ++i) {
      log.source.Select(i);
      count += e->EvaluateCondition();
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["matches"] = static_cast<double>(count);
}

constexpr const char* kDateCat = "[CAT]= 'x' AND DAYDATE >='1/5/2007' and DAYDATE <='12/31/2008'";
constexpr const char* kNote = "Upper([NotedDay]) like '%W1%'";

void BM_EvaluateCategoryAndDates(benchmark::State& state) {
  Evaluate(state, kDateCat);
}
void BM_EvaluateNoteSearch(benchmark::State& state) {
  Evaluate(state, kNote);
}
BENCHMARK(BM_EvaluateCategoryAndDates);
BENCHMARK(BM_EvaluateNoteSearch);

#ifdef RZV_HAVE_SQLITE
void SqliteCount(benchmark::State& state, const char* where) {
  Log& log = TheLog();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE GND (DAYDATE INTEGER, NOTEDDAY TEXT, CAT TEXT)", nullptr, nullptr,
               nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO GND VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kEntries; ++i) {
    sqlite3_bind_int(insert, 1, log.days[static_cast<size_t>(i)]);
    sqlite3_bind_text(insert, 2, log.notes[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, log.cats[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  int32_t d1 = 0, d2 = 0;
  RzvTryEncodeDate(2007, 1, 5, d1);
  RzvTryEncodeDate(2008, 12, 31, d2);
  std::string sql = std::string("SELECT COUNT(*) FROM GND WHERE ") + where;
  const auto at = sql.find("D1");
  if (at != std::string::npos) sql.replace(at, 2, std::to_string(d1));
  const auto at2 = sql.find("D2");
  if (at2 != std::string::npos) sql.replace(at2, 2, std::to_string(d2));
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &count, nullptr);
  int64_t n = 0;
  for (auto _ : state) {
    sqlite3_step(count);
    n = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kEntries);
  state.counters["matches"] = static_cast<double>(n);
}

void BM_SqliteCategoryAndDates(benchmark::State& state) {
  SqliteCount(state, "CAT = 'x' AND DAYDATE >= D1 AND DAYDATE <= D2");
}
void BM_SqliteNoteSearch(benchmark::State& state) {
  SqliteCount(state, "upper(NOTEDDAY) LIKE '%W1%'");
}
BENCHMARK(BM_SqliteCategoryAndDates);
BENCHMARK(BM_SqliteNoteSearch);
#endif

}  // namespace
