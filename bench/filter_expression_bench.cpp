// Filters of the day log on the real log table (GND: 25 fields, 16
// indexes, 20,000 records in a database file): parse-and-bind of each
// filter text the log builds, and evaluation per record of the
// category-and-dates filter and of the note search on the table's working
// records through the search interface (RzvFilterSearchExpression), beside
// SQLite counting the same conditions over the same rows (an in-memory
// table without indexes, so it scans every row; the memo as TEXT).
//
// The engine side evaluates records already read (the walk is measured by
// log_table_bench); BM_RzvWalkAndEvaluate adds the physical walk for
// comparison with SQLite's full query. The table keeps no memo values yet,
// so the memo comes from a list beside the table through the BLOB reader,
// one copy per read, as a BLOB cache hit would give it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/log_table_records.h"
#include "engine/query/expressions/filter_search_expression.h"
#include "engine/storage/internal_files/database_system_files.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/search/access_path.h"
#include "engine/table/search/condition_merge.h"
#include "engine/table/search/filter_parser.h"
#include "engine/table/search/index_range_walker.h"
#include "engine/table/table_data/disk_table_data.h"
#include "engine/table/text/collation.h"
#include "engine/table/values/system_formats.h"

#ifdef RZV_HAVE_SQLITE
#include <sqlite3.h>

#include "bench/log_table_sqlite.h"
#endif

namespace rzv::bench {
namespace {

constexpr int kEntries = 20000;
constexpr int32_t kSession = 0;
constexpr int kRecNoField = 13;

std::string Note(int i) {
  return "entry " + std::to_string(i) + " on the w" + std::to_string((i * 7) % 60) +
         " project, notes about the meeting and the plan";
}

// The log table in a scratch file, its records read back into memory.
struct Log {
  std::string path = "/tmp/filter_expression_bench_" + std::to_string(getpid()) + ".rzv";
  std::unique_ptr<RzvDiskPageManager> manager;
  std::unique_ptr<RzvDatabaseSystemFiles> files;
  std::unique_ptr<RzvDiskTableData> table;
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::string> notes;
  std::string date1, date2;  // the range's ends in the short date format
  int32_t day1 = 0, day2 = 0;

  Log() {
    RzvSystemFormats::ResetToUsDefaults();
    RzvCollator::SetDefaultLocale("en_US.UTF-8");
    {
      RzvDiskPageManager creator;
      creator.CreateDatabaseFile(path, RzvPassword{}, 8, 4096);
      RzvDatabaseSystemFiles system_files(creator);
      system_files.Create(4);
      creator.CloseDatabaseFile();
    }
    Open(true);
    const RzvFieldDefs& fields = table->Fields();
    std::vector<uint8_t> record(static_cast<size_t>(fields.WorkingRecordSize()));
    table->StartTransaction();
    for (int i = 0; i < kEntries; ++i) {
      BuildRecord(fields, i, record.data());
      table->InsertRecord(kSession, record.data());
      notes.push_back(Note(i));
    }
    table->CommitTransaction(kSession);
    table->ForEachRecord(kSession, [&](const RzvRecordID&, const uint8_t* r) {
      records.emplace_back(r, r + fields.WorkingRecordSize());
    });
    // A range over about a third of the log's days.
    day1 = MakeLogRow(6000).day_date;
    day2 = MakeLogRow(12000).day_date;
    date1 = DateText(6000);
    date2 = DateText(12000);
  }
  ~Log() {
    Close();
    std::remove(path.c_str());
  }
  void Open(bool create = false) {
    manager = std::make_unique<RzvDiskPageManager>();
    bool multi_user = false, needs_repair = false, read_only = false;
    manager->OpenDatabaseFile(path, RzvPassword{}, multi_user, false, needs_repair, read_only);
    files = std::make_unique<RzvDatabaseSystemFiles>(*manager);
    files->Open();
    if (create) {
      RzvDiskTableData::CreateTable(*manager, files->TableList(), "GND", LogFieldDefs(),
                                    LogIndexDefs(), 4);
    }
    table = std::make_unique<RzvDiskTableData>(*manager, files->TableList(), "GND");
    table->Open(kSession);
  }
  void Close() {
    table.reset();
    files->Close();
    manager->CloseDatabaseFile();
    files.reset();
    manager.reset();
  }
  // Drops every cached page: what a search reads next comes from the file.
  void ColdCache() {
    Close();
    Open();
    manager->ResetPageReadCounts();
  }

  // DAYDATE of entry i as the log writes it into a filter.
  std::string DateText(int i) {
    std::vector<uint8_t> record(static_cast<size_t>(table->Fields().WorkingRecordSize()));
    BuildRecord(table->Fields(), i, record.data());
    const RzvFieldDef& def = table->Fields()[1];
    RzvVariant v;
    v.SetData(def.StorageType(), record.data() + def.MemoryOffset(),
              static_cast<size_t>(def.MemoryDataSize()));
    return v.AsString();
  }

  RzvSearchExpression::BlobReader NoteReader() {
    return [this](const uint8_t* record, int32_t, RzvVariant& value) {
      const RzvFieldDef& rec_no = table->Fields()[kRecNoField];
      const int32_t n = LoadLE<int32_t>(record + rec_no.MemoryOffset());
      value.SetAsString(notes[static_cast<size_t>(n - 1)], RzvStorageType::kMemo);
    };
  }
};

Log& TheLog() {
  static Log log;
  return log;
}

std::string CategoryAndDates() {
  return "[CAT]= 'Category 7' AND DAYDATE >='" + TheLog().date1 + "' and DAYDATE <='" +
         TheLog().date2 + "'";
}
constexpr const char* kNoteSearch = "Upper([NotedDay]) like '%W1%'";

// The filter texts the log builds (values as the log quotes them).
const char* const kPatterns[] = {
    " [CAT]= 'Category 7'",
    " [GROUP] ='O''Brien' AND [CAT]= 'Category 7'",
    "DAYDATE >='1/5/2009' and DAYDATE <='1/12/2009'",
    " [CAT]= 'Category 7' and DAYDATE >='1/5/2009' and DAYDATE <='1/12/2009'",
    "[ImportIn] = True",
    "[LibraryOut] = True",
    "[WEEKNUMBER] ='1.09'",
    "[WEEKNUMBER] >='9.09' and [WEEKNUMBER]<= '10.09' and [YR]='2009'",
    "[MO] ='1' and [YR] = '2009'",
    "Upper([NotedDay]) like '%W1%'",
    "[NotedDay] like '%w1%'",
    "DayDate='1/5/2009'",
    "[CAT]<>''",
};

void BM_ParseAndBind(benchmark::State& state) {
  Log& log = TheLog();
  const char* text = kPatterns[state.range(0)];
  for (auto _ : state) {
    auto e = RzvFilterSearchExpression::Parse(text, log.table->Fields(), false, false);
    benchmark::DoNotOptimize(e.get());
  }
  state.SetLabel(text);
}
BENCHMARK(BM_ParseAndBind)->DenseRange(0, std::size(kPatterns) - 1);

void NsPerRecord(benchmark::State& state, int64_t matches) {
  // Seconds per record ("58n" is 58 ns).
  state.counters["per_record"] =
      benchmark::Counter(static_cast<double>(kEntries) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["matches"] = static_cast<double>(matches);
}

void Evaluate(benchmark::State& state, const std::string& filter) {
  Log& log = TheLog();
  auto e = RzvParseFilter(filter, log.table->Fields(), false, false);
  e->SetBlobReader(log.NoteReader());
  const RzvFieldDefs& fields = log.table->Fields();
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    for (const auto& record : log.records) count += e->Evaluate(record.data(), fields);
    benchmark::DoNotOptimize(count);
  }
  NsPerRecord(state, count);
}

void BM_RzvCategoryAndDates(benchmark::State& state) {
  RzvInstallFilterParser();
  Evaluate(state, CategoryAndDates());
}
void BM_RzvNoteSearch(benchmark::State& state) {
  RzvInstallFilterParser();
  Evaluate(state, kNoteSearch);
}
BENCHMARK(BM_RzvCategoryAndDates);
BENCHMARK(BM_RzvNoteSearch);

// The same with the physical walk that reads each record from its page.
void BM_RzvWalkAndEvaluateCategoryAndDates(benchmark::State& state) {
  Log& log = TheLog();
  auto e = RzvFilterSearchExpression::Parse(CategoryAndDates(), log.table->Fields(), false, false);
  const RzvFieldDefs& fields = log.table->Fields();
  std::vector<uint8_t> buffer(static_cast<size_t>(fields.WorkingRecordSize()));
  int64_t count = 0;
  for (auto _ : state) {
    count = 0;
    RzvGetRecordRequest request;
    request.BeforeFirst = true;
    request.Mode = grmNext;
    request.Buffer = buffer.data();
    for (;;) {
      log.table->GetRecord(kSession, request);
      if (request.Result != grOK) break;
      count += e->Evaluate(buffer.data(), fields);
    }
    benchmark::DoNotOptimize(count);
  }
  NsPerRecord(state, count);
}
BENCHMARK(BM_RzvWalkAndEvaluateCategoryAndDates);

// Page reads of a search as the cursor runs it, from a cold cache: the
// filter offers its conditions on every index, they are merged per index
// and located, the cheapest path is chosen (RzvChooseAccessPath), and the
// chosen range is walked, reading a record only when parts remain to be
// checked on it. Reported against the pages of the file (the table, its 16
// indexes and the system files).
const char* const kIndexedFilters[] = {
    " [CAT]= 'Category 7'",
    " [GROUP] ='Support' AND [CAT]= 'Category 7'",
    " [CAT]= 'Category 7' AND DAYDATE >='D1' and DAYDATE <='D2'",
    " [GROUP] ='Support' AND [CAT]= 'Category 7' AND DAYDATE >='D1' and DAYDATE <='D2'",
};

void BM_RzvIndexedSearchPageReads(benchmark::State& state) {
  Log& log = TheLog();
  std::string filter = kIndexedFilters[state.range(0)];
  for (const auto& [mark, date] : {std::pair<std::string, std::string>{"D1", log.date1},
                                   std::pair<std::string, std::string>{"D2", log.date2}}) {
    const size_t at = filter.find(mark);
    if (at != std::string::npos) filter.replace(at, 2, date);
  }
  int64_t matches = 0, reads = 0, records_read = 0;
  std::string path = "full scan";
  for (auto _ : state) {
    state.PauseTiming();
    log.ColdCache();
    state.ResumeTiming();
    RzvDiskTableData& table = *log.table;
    const RzvFieldDefs& fields = table.Fields();
    auto e = RzvFilterSearchExpression::Parse(filter, fields, false, false);
    struct Candidate {
      RzvBTreeRecordIndex* index;
      std::vector<RzvScanSearchCondition> offered;
      std::vector<RzvScanSearchCondition> merged;
    };
    std::vector<Candidate> found;
    std::vector<RzvAccessCandidate> candidates;
    for (int i = 0; i < table.IndexCount(); ++i) {
      RzvBTreeRecordIndex& index = table.Index(i);
      std::vector<RzvScanSearchCondition> offered;
      e->OfferIndexConditions(index.Def(), index.KeyRef(), fields, offered);
      if (offered.empty()) continue;
      std::vector<const RzvScanSearchCondition*> in;
      std::vector<int> taken;
      for (const auto& c : offered) {
        in.push_back(&c);
        if (c.Exact) taken.insert(taken.end(), c.Parts.begin(), c.Parts.end());
      }
      RzvMergedConditions merged =
          RzvMergeIndexConditions(in, [&](const uint8_t* a, const uint8_t* b, int n) {
            return index.CompareRecordKeys(a, b, n);
          });
      RzvIndexRangeWalker walker(index, kSession, merged.Conditions);
      walker.Locate();
      std::sort(taken.begin(), taken.end());
      taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
      RzvAccessCandidate c;
      c.IndexObjectID = index.Def().ObjectID();
      c.KeySize = index.KeyRef().StoredKeySize();
      c.HasEquality =
          merged.Conditions.size() == 1 && merged.Conditions[0].Kind == RzvKeyCondition::kEqual;
      c.StartPosition = walker.StartPosition();
      c.EndPosition = walker.EndPosition();
      c.ResidualRemains = static_cast<int>(taken.size()) < e->PartCount();
      candidates.push_back(c);
      found.push_back({&index, std::move(offered), std::move(merged.Conditions)});
    }
    RzvAccessStatistics stats;
    stats.RecordCount = table.RecordCount();
    stats.StoredRecordSize = fields.StoredRecordSize();
    stats.PageDataSize = log.manager->PageSize() - kPageHeaderSize;
    stats.ScanRecords = stats.RecordCount;
    const RzvAccessChoice choice = RzvChooseAccessPath(candidates, stats);
    matches = records_read = 0;
    std::vector<uint8_t> record(static_cast<size_t>(fields.WorkingRecordSize()));
    if (choice.FullScan()) {
      path = "full scan";
      table.ForEachRecord(kSession, [&](const RzvRecordID&, const uint8_t* r) {
        ++records_read;
        matches += e->Evaluate(r, fields);
      });
    } else {
      Candidate& chosen = found[static_cast<size_t>(choice.Candidate)];
      path = chosen.index->Def().Name();
      const bool residual = candidates[static_cast<size_t>(choice.Candidate)].ResidualRemains;
      RzvResidualScope scope;
      for (const auto& c : chosen.offered) scope.TakeOut(c);
      RzvIndexRangeWalker walker(*chosen.index, kSession, chosen.merged);
      for (bool ok = walker.First(); ok; ok = walker.Next()) {
        if (!residual) {
          ++matches;
          continue;
        }
        table.ReadRecord(kSession, walker.RecordID(), record.data());
        ++records_read;
        matches += e->Evaluate(record.data(), fields);
      }
    }
    reads = log.manager->PageReadCounts().FileReads;
  }
  const int64_t pages = log.manager->GetTotalPageCount();
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["records_read"] = static_cast<double>(records_read);
  state.counters["pages_read"] = static_cast<double>(reads);
  state.counters["file_pages"] = static_cast<double>(pages);
  state.counters["percent_read"] = 100.0 * static_cast<double>(reads) / static_cast<double>(pages);
  state.SetLabel(path);
}
BENCHMARK(BM_RzvIndexedSearchPageReads)
    ->DenseRange(0, std::size(kIndexedFilters) - 1)
    ->Iterations(3);

#ifdef RZV_HAVE_SQLITE
constexpr int kNoteField = 5;

// narrow: a table of only the three columns the filters read, as a lower
// bound of SQLite's row decoding; else the whole GND row.
void SqliteCount(benchmark::State& state, const std::string& where, bool narrow) {
  Log& log = TheLog();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  Exec(db, narrow ? "CREATE TABLE GND (DAYDATE INTEGER, NOTEDDAY TEXT, CAT TEXT)"
                  : LogCreateTableSql());
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  std::string sql = "INSERT INTO GND VALUES (?";
  const size_t columns = narrow ? 3 : LogFields().size();
  for (size_t i = 1; i < columns; ++i) sql += ", ?";
  sqlite3_prepare_v2(db, (sql + ")").c_str(), -1, &insert, nullptr);
  for (int i = 0; i < kEntries; ++i) {
    const LogRow row = MakeLogRow(i);
    const std::string& note = log.notes[static_cast<size_t>(i)];
    if (narrow) {
      sqlite3_bind_int(insert, 1, row.day_date);
      sqlite3_bind_text(insert, 2, note.c_str(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, row.cat.c_str(), static_cast<int>(row.cat.size()),
                        SQLITE_TRANSIENT);
    } else {
      BindRow(insert, row);
      sqlite3_bind_text(insert, kNoteField + 1, note.c_str(), static_cast<int>(note.size()),
                        SQLITE_TRANSIENT);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM GND WHERE " + where).c_str(), -1, &count, nullptr);
  int64_t n = 0;
  for (auto _ : state) {
    sqlite3_step(count);
    n = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    benchmark::DoNotOptimize(n);
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
  NsPerRecord(state, n);
}

void BM_SqliteCategoryAndDates(benchmark::State& state) {
  SqliteCount(state,
              "CAT = 'Category 7' AND DAYDATE >= " + std::to_string(TheLog().day1) +
                  " AND DAYDATE <= " + std::to_string(TheLog().day2),
              state.range(0) == 1);
}
void BM_SqliteNoteSearch(benchmark::State& state) {
  SqliteCount(state, "upper(NOTEDDAY) LIKE '%W1%'", state.range(0) == 1);
}
// Argument 0: the whole GND row; 1: only the three columns.
BENCHMARK(BM_SqliteCategoryAndDates)->Arg(0)->Arg(1);
BENCHMARK(BM_SqliteNoteSearch)->Arg(0)->Arg(1);
#endif

}  // namespace
}  // namespace rzv::bench
