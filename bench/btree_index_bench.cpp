// One index over (STRING(25), INTEGER): 100,000 keys inserted in random
// order in one session, a full walk in key order and 100,000 point
// searches; the same keys in std::map (the in-memory floor) and in SQLite
// as a WITHOUT ROWID table keyed by the two columns plus a row number.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/btree/btree_record_index.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/text/collation.h"

#ifdef RZV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace rzv {
namespace {

// Key count shared by every benchmark here; the keys/s counters and the walk's completeness check
// both depend on it.
constexpr int kKeys = 100000;
// Session number passed to every index and page manager call; everything here runs in this one
// session.
constexpr int32_t kSession = 0;

// Parallel arrays: text[i] and number[i] together form key i, and order holds 0..kKeys-1 shuffled.
struct Keys {
  std::vector<std::string> text;
  std::vector<int32_t> number;
  std::vector<int> order;  // random insertion order
};

const Keys& TheKeys() {
  // Built once, on first use, from a fixed seed, so every benchmark and every run sees the same
  // keys and the same insertion order.
  static const Keys keys = [] {
    Keys k;
    std::mt19937 rng(2026);
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < kKeys; ++i) {
      // A length of 8 plus 0..17 gives 8 to 25 characters, which fits the STRING(25) field.
      int len = 8 + static_cast<int>(rng() % 18);
      std::string s;
      for (int c = 0; c < len; ++c) s += alphabet[rng() % 36];
      k.text.push_back(s);
      // Numbers fall in 0..999, so many keys share a number and differ only in text.
      k.number.push_back(static_cast<int32_t>(rng() % 1000));
      k.order.push_back(i);
    }
    std::shuffle(k.order.begin(), k.order.end(), rng);
    return k;
  }();
  return keys;
}

// Turns key i into a record ID with 100 slots per page, starting at page 100; for example, i =
// 12345 gives page 223, slot 45.
RzvRecordID IdOf(int i) {
  return {100 + i / 100, static_cast<uint16_t>(i % 100)};
}
// Undoes IdOf: page 223, slot 45 gives (223 - 100) * 100 + 45 = 12345.
int IndexOf(const RzvRecordID& id) {
  return (id.PageNo - 100) * 100 + id.SlotNo;
}

// Serves the generated keys as working records from one contiguous buffer, so reading a record
// costs a copy and no disk access.
class VectorSource : public RzvIndexRecordSource {
 public:
  // Record i gets field 0 = text[i] and field 1 = number[i]; the record size comes from the field
  // definitions.
  explicit VectorSource(const RzvFieldDefs& fields) : size_(fields.WorkingRecordSize()) {
    const Keys& k = TheKeys();
    records_.resize(static_cast<size_t>(kKeys) * static_cast<size_t>(size_));
    for (int i = 0; i < kKeys; ++i) {
      uint8_t* r = Record(i);
      InitWorkingRecord(fields, r, false);
      WriteFieldValue(fields, 0, k.text[static_cast<size_t>(i)].c_str(), r);
      WriteFieldValue(fields, 1, &k.number[static_cast<size_t>(i)], r);
    }
  }
  // Records lie back to back at size_-byte strides, and the offset is computed in ptrdiff_t.
  uint8_t* Record(int i) { return records_.data() + static_cast<ptrdiff_t>(i) * size_; }
  // Ignores the session, maps the ID back to its record through IndexOf and always reports
  // success.
  bool ReadRecord(int32_t, const RzvRecordID& id, uint8_t* record) override {
    std::copy_n(Record(IndexOf(id)), size_, record);
    return true;
  }
  // The index is created over an empty table; the benchmark inserts the
  // keys itself, in random order.
  void ForEachRecord(int32_t,
                     const std::function<void(const RzvRecordID&, const uint8_t*)>&) override {}

 private:
  int32_t size_;
  std::vector<uint8_t> records_;
};

// All scratch files share one directory, made once by mkdtemp under the system temp path, so
// repeated calls with the same name return the same path.
std::string ScratchFile(const char* name) {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rzvbenchXXXXXX").string();
    return std::string(mkdtemp(tmpl.data()));
  }();
  return dir + "/" + name;
}

// A database file with one empty index, and the index filled.
struct RzvIndexSetup {
  RzvFieldDefs fields;
  std::unique_ptr<VectorSource> source;
  std::unique_ptr<RzvDiskPageManager> manager;
  std::unique_ptr<RzvBTreeRecordIndex> index;

  // Fixes collation to the C locale so the key order does not follow the machine's locale, then
  // builds the two-field definition, creates and reopens a database file, and creates index IX
  // over NAME and NUM.
  RzvIndexSetup() {
    RzvCollator::SetDefaultLocale("C");
    fields.Add(RzvFieldDef("NAME", RzvDeclaredType::kString, 25));
    fields.Add(RzvFieldDef("NUM", RzvDeclaredType::kInteger, 0));
    source = std::make_unique<VectorSource>(fields);
    std::string path = ScratchFile("bench.rzv");
    {
      RzvDiskPageManager creator;
      creator.CreateDatabaseFile(path, RzvPassword{}, 8, 4096);
      creator.CloseDatabaseFile();
    }
    manager = std::make_unique<RzvDiskPageManager>();
    bool multi_user = false, needs_repair = false, read_only = false;
    manager->OpenDatabaseFile(path, RzvPassword{}, multi_user, false, needs_repair, read_only);
    RzvIndexDef def;
    def.SetName("IX");
    def.AddColumn("NAME");
    def.AddColumn("NUM");
    index = std::make_unique<RzvBTreeRecordIndex>(*manager, *source, fields, def);
    // The index is created while the source reports no records, so it starts empty and InsertAll
    // fills it.
    index->CreateIndex(kSession);
  }
  // The index is released before the manager it refers to, and its changes are dropped through
  // CancelChanges rather than committed.
  ~RzvIndexSetup() {
    index.reset();
    manager->CancelChanges(kSession);
    manager->CloseDatabaseFile();
  }
  // Inserts the keys in the shuffled order, not in key order, so the tree receives random
  // insertions.
  void InsertAll() {
    for (int i : TheKeys().order) index->InsertKey(kSession, source->Record(i), IdOf(i));
  }
};

// Built once and kept for the whole run, so the walk and search benchmarks share one filled index
// and do not repeat the 100,000 inserts.
RzvIndexSetup& FilledIndex() {
  static RzvIndexSetup* setup = [] {
    auto* s = new RzvIndexSetup();
    s->InsertAll();
    return s;
  }();
  return *setup;
}

// Adds the tree height and the leaf fill, which is the key count over leaf pages times entries per
// page; for example, 100,000 keys on 500 leaves of 250 entries give 0.8.
void ReportTree(benchmark::State& state, RzvIndexSetup& s) {
  RzvBTree& tree = s.index->Tree();
  int64_t leaves = tree.LeafPageCount(kSession);
  state.counters["height"] = tree.Height(kSession);
  state.counters["leaf_fill"] =
      static_cast<double>(kKeys) / static_cast<double>(leaves * s.index->EntriesPerPage());
}

// Each of the three iterations times only InsertAll; building a fresh setup, reporting its shape
// and tearing it down all run with timing paused.
void BM_RzvIndexInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<RzvIndexSetup>();
    state.ResumeTiming();
    s->InsertAll();
    state.PauseTiming();
    ReportTree(state, *s);
    s.reset();
    state.ResumeTiming();
  }
  // kIsIterationInvariantRate multiplies kKeys by the iteration count and divides by the elapsed
  // time, which gives keys per second.
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RzvIndexInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RzvIndexWalk(benchmark::State& state) {
  RzvIndexSetup& s = FilledIndex();
  // One position cache is reused by every walk.
  RzvIndexPositionCache cache;
  for (auto _ : state) {
    RzvGetRecordRequest r;
    // With BeforeFirst set, grmNext starts at the first key, and each later call moves one key
    // forward until Result is no longer grOK.
    r.Mode = grmNext;
    r.BeforeFirst = true;
    int n = 0;
    for (;;) {
      s.index->GetRecordAt(kSession, r, cache);
      if (r.Result != grOK) break;
      ++n;
    }
    // A walk that counts any number of entries other than kKeys marks the run as failed.
    if (n != kKeys) state.SkipWithError("walk lost keys");
  }
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RzvIndexWalk)->Unit(benchmark::kMillisecond);

void BM_RzvIndexPointSearch(benchmark::State& state) {
  RzvIndexSetup& s = FilledIndex();
  // The tree shape is reported once, before timing starts.
  ReportTree(state, s);
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      RzvKeyPath path;
      // Each search looks up a record's own key, so every search is expected to find its key.
      if (!s.index->FindKey(kSession, s.source->Record(i), 2, RzvKeyCondition::kEqual, false,
                            path)) {
        state.SkipWithError("key not found");
      }
      // Using the path depth keeps the search from being optimized away.
      benchmark::DoNotOptimize(path.Depth());
    }
  }
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RzvIndexPointSearch)->Unit(benchmark::kMillisecond);

using MapKey = std::tuple<std::string, int32_t, int>;

// The map's key (text, number, i) matches the index key plus record ID, so keys with the same text
// and number still get separate entries.
void BM_StdMapInsert(benchmark::State& state) {
  const Keys& k = TheKeys();
  for (auto _ : state) {
    std::map<MapKey, int> m;
    for (int i : k.order) {
      m.emplace(MapKey{k.text[static_cast<size_t>(i)], k.number[static_cast<size_t>(i)], i}, i);
    }
    benchmark::DoNotOptimize(m.size());
  }
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StdMapInsert)->Unit(benchmark::kMillisecond);

const std::map<MapKey, int>& FilledMap() {
  // Built once on first use, like FilledIndex, and shared by the map walk and search benchmarks.
  static const std::map<MapKey, int> m = [] {
    const Keys& k = TheKeys();
    std::map<MapKey, int> out;
    for (int i : k.order) {
      out.emplace(MapKey{k.text[static_cast<size_t>(i)], k.number[static_cast<size_t>(i)], i}, i);
    }
    return out;
  }();
  return m;
}

void BM_StdMapWalk(benchmark::State& state) {
  const auto& m = FilledMap();
  for (auto _ : state) {
    int64_t sum = 0;
    // Summing the values makes the loop visit every node.
    for (const auto& [key, value] : m) sum += value;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StdMapWalk)->Unit(benchmark::kMillisecond);

void BM_StdMapPointSearch(benchmark::State& state) {
  const auto& m = FilledMap();
  const Keys& k = TheKeys();
  for (auto _ : state) {
    for (int i = 0; i < kKeys; ++i) {
      // INT32_MIN as the third part makes lower_bound land on the first entry with this text and
      // number, whatever its row number.
      auto it = m.lower_bound(
          MapKey{k.text[static_cast<size_t>(i)], k.number[static_cast<size_t>(i)], INT32_MIN});
      benchmark::DoNotOptimize(it);
    }
  }
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StdMapPointSearch)->Unit(benchmark::kMillisecond);

#ifdef RZV_HAVE_SQLITE
// Removes any old file, turns off syncing, sets a page cache of 64 MiB (a negative cache_size
// counts KiB), then creates a WITHOUT ROWID table keyed by text, number and row number, like the
// map.
struct SqliteDb {
  sqlite3* db = nullptr;
  explicit SqliteDb(const std::string& path) {
    std::remove(path.c_str());
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-65536;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE t(s TEXT, i INTEGER, n INTEGER, PRIMARY KEY(s, i, n)) WITHOUT ROWID",
                 nullptr, nullptr, nullptr);
  }
  ~SqliteDb() { sqlite3_close(db); }
  void Fill() {
    const Keys& k = TheKeys();
    // All the inserts run in one transaction, so the commit is paid once, and the prepared
    // statement is rebound and reset for each row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &st, nullptr);
    for (int i : k.order) {
      const std::string& s = k.text[static_cast<size_t>(i)];
      // SQLITE_STATIC tells SQLite not to copy the text; the strings stay alive in TheKeys for the
      // whole program.
      sqlite3_bind_text(st, 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      sqlite3_bind_int(st, 2, k.number[static_cast<size_t>(i)]);
      sqlite3_bind_int(st, 3, i);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
};

// As in the index insert benchmark, only Fill is timed; opening and closing the database run with
// timing paused.
void BM_SqliteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<SqliteDb>(ScratchFile("bench.sqlite"));
    state.ResumeTiming();
    db->Fill();
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

SqliteDb& FilledSqlite() {
  static SqliteDb* db = [] {
    // A file separate from the insert benchmark's, so that benchmark's removal and refill never
    // touch the data read here.
    auto* d = new SqliteDb(ScratchFile("bench_read.sqlite"));
    d->Fill();
    return d;
  }();
  return *db;
}

void BM_SqliteWalk(benchmark::State& state) {
  SqliteDb& db = FilledSqlite();
  sqlite3_stmt* st = nullptr;
  // Prepared once, outside the loop, and reset after each full scan.
  sqlite3_prepare_v2(db.db, "SELECT n FROM t ORDER BY s, i, n", -1, &st, nullptr);
  for (auto _ : state) {
    int n = 0;
    while (sqlite3_step(st) == SQLITE_ROW) n += sqlite3_column_int(st, 0) >= 0;
    sqlite3_reset(st);
    if (n != kKeys) state.SkipWithError("walk lost rows");
  }
  sqlite3_finalize(st);
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SqliteWalk)->Unit(benchmark::kMillisecond);

void BM_SqlitePointSearch(benchmark::State& state) {
  SqliteDb& db = FilledSqlite();
  const Keys& k = TheKeys();
  sqlite3_stmt* st = nullptr;
  // Only the first step is checked, so a single matching row counts as found.
  sqlite3_prepare_v2(db.db, "SELECT n FROM t WHERE s = ? AND i = ?", -1, &st, nullptr);
  for (auto _ : state) {
    // One read transaction, as the index searches run in one session:
    // outside one SQLite would lock and revalidate its cache per query.
    sqlite3_exec(db.db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kKeys; ++i) {
      const std::string& s = k.text[static_cast<size_t>(i)];
      sqlite3_bind_text(st, 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
      sqlite3_bind_int(st, 2, k.number[static_cast<size_t>(i)]);
      if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("row not found");
      sqlite3_reset(st);
    }
    sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  state.counters["keys/s"] =
      benchmark::Counter(static_cast<double>(kKeys), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SqlitePointSearch)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace rzv
