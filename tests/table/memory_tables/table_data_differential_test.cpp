// The same random sequence of inserts, updates, deletes, index walks and
// RecNo lookups on a memory table, a temporary table (with a budget small
// enough to spill records and index pages) and a disk table, all through
// RzvTableData. Memory and disk tables take every operation and must agree
// with each other and with a model; the temporary table takes the inserts,
// refuses the rest, and must agree with the insert-only history. A second
// sequence of inserts only must give the three tables the same content.
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/memory_tables/memory_table_data.h"
#include "engine/table/memory_tables/temporary_table_data.h"
#include "engine/table/records/record_buffer.h"
#include "rzv_test_support.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
// Every call on the three tables uses this one session number, so the disk calls all happen inside
// the transactions that the tests open on that session.
constexpr int32_t kSession = TableDatabase::kSession;

// K INTEGER (unique index), NAME STRING(25) (plain index, descending, long
// enough to be truncated in the key), X DOUBLE.
RzvFieldDefs Fields() {
  // Build and Parse address the fields by position (0 K, 1 NAME, 2 X), so adding or reordering
  // fields here means changing both.
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("K", D::kInteger));
  defs.Add(RzvFieldDef("NAME", D::kString, 25));
  defs.Add(RzvFieldDef("X", D::kFloat));
  return defs;
}

RzvIndexDefs Indexes() {
  RzvIndexDefs defs;
  // The unique ByK index is what makes a repeated K, on insert or on update, fail. The test then
  // requires memory and disk to fail with the same code.
  RzvIndexDef by_k;
  by_k.SetName("ByK");
  by_k.SetUnique(true);
  by_k.AddColumn("K");
  defs.Add(by_k);
  RzvIndexDef by_name;
  by_name.SetName("ByName");
  by_name.AddColumn("NAME", true);
  defs.Add(by_name);
  return defs;
}

// Defaulted equality compares x exactly. This holds because every x is a multiple of 1/8 plus
// whole increments: for example 37/8 = 4.625, and after one update 5.625. Both are exact in a
// double and survive the record round trip.
struct Row {
  int32_t k = 0;
  std::string name;
  double x = 0;
  friend bool operator==(const Row&, const Row&) = default;
  // Lets gtest print rows in assertion failures.
  friend void PrintTo(const Row& row, std::ostream* out) {
    *out << "(" << row.k << ", " << row.name << ", " << row.x << ")";
  }
};

// Equal names order by RecordID, which differs between the kinds: compare
// the name sequence and the rows of each run of equal names as sets.
std::vector<Row> Canonical(std::vector<Row> rows) {
  // Relies on equal names lying next to each other, as they do in a ByName walk. Each run is
  // sorted by K, which is unique in a table, so the order no longer depends on RecordID. For
  // example [a/5, a/2, b/1] becomes [a/2, a/5, b/1]. Rows with different names keep their walk
  // order.
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    while (j < rows.size() && rows[j].name == rows[i].name) ++j;
    std::sort(rows.begin() + static_cast<std::ptrdiff_t>(i),
              rows.begin() + static_cast<std::ptrdiff_t>(j),
              [](const Row& a, const Row& b) { return a.k < b.k; });
    i = j;
  }
  return rows;
}

std::vector<uint8_t> Build(const RzvFieldDefs& fields, const Row& row) {
  // The buffer is the full working record size of the field list, which is what the table calls
  // read and write.
  std::vector<uint8_t> r(static_cast<size_t>(fields.WorkingRecordSize()));
  InitWorkingRecord(fields, r.data(), false);
  WriteFieldValue(fields, 0, &row.k, r.data());
  WriteFieldValue(fields, 1, row.name.c_str(), r.data());
  WriteFieldValue(fields, 2, &row.x, r.data());
  return r;
}

Row Parse(const RzvFieldDefs& fields, const uint8_t* r) {
  Row row;
  // The 32-byte buffer holds any value of the 25-character NAME. When the read reports no value,
  // name stays empty.
  char text[32] = {};
  ReadFieldValue(fields, 0, r, &row.k, sizeof row.k);
  if (ReadFieldValue(fields, 1, r, text, sizeof text)) row.name = text;
  ReadFieldValue(fields, 2, r, &row.x, sizeof row.x);
  return row;
}

// One request and one position cache are reused for the whole loop, so each GetRecordAt call moves
// one step from where the last one stopped. The walk starts before the first or after the last key
// and ends at the first result other than grOK. A backwards walk therefore comes out in reverse
// index order.
std::vector<Row> Walk(RzvTableData& table, const char* index, bool backwards = false) {
  std::vector<Row> out;
  std::vector<uint8_t> buffer(static_cast<size_t>(table.Fields().WorkingRecordSize()));
  RzvGetRecordRequest request;
  (backwards ? request.AfterLast : request.BeforeFirst) = true;
  request.Mode = backwards ? grmPrior : grmNext;
  request.Buffer = buffer.data();
  RzvIndexPositionCache cache;
  for (table.Index(index).GetRecordAt(kSession, request, cache); request.Result == grOK;
       table.Index(index).GetRecordAt(kSession, request, cache)) {
    out.push_back(Parse(table.Fields(), buffer.data()));
  }
  return out;
}

// Physical order through the record manager's navigation, checked against
// RecNo both ways.
std::vector<Row> PhysicalWalk(RzvTableData& table) {
  std::vector<Row> out;
  std::vector<uint8_t> buffer(static_cast<size_t>(table.Fields().WorkingRecordSize()));
  RzvGetRecordRequest request;
  request.BeforeFirst = true;
  request.Mode = grmNext;
  request.Buffer = buffer.data();
  for (table.GetRecord(kSession, request); request.Result == grOK;
       table.GetRecord(kSession, request)) {
    out.push_back(Parse(table.Fields(), buffer.data()));
    // RecNo is one-based and follows physical order, so the n-th record of the walk must have
    // RecNo n. RecordAtRecNo must map it back to the same RecordID.
    const int64_t rec_no = table.RecNoOfRecord(kSession, request.RecordID);
    EXPECT_EQ(rec_no, static_cast<int64_t>(out.size()));
    EXPECT_EQ(table.RecordAtRecNo(kSession, rec_no), request.RecordID);
  }
  return out;
}

// Owns one table of each kind with the same fields and indexes. The memory and temporary tables
// draw from one ID counter through a lambda that captures this, so a Trio must stay where it was
// built while its tables live.
class Trio {
 public:
  explicit Trio(int64_t temp_budget) {
    auto ids = [this] { return ++ids_; };
    memory = RzvMemoryTableData::Create(kSession, "M", Fields(), Indexes(), ids);
    temporary = RzvTemporaryTableData::Create(kSession, "T", Fields(), Indexes(), ids, temp_budget);
    // The disk table is first created in the fixture database and then opened by name through a
    // separate object. It must be opened before use and is closed in the destructor.
    RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "D", Fields(), Indexes());
    disk = std::make_unique<RzvDiskTableData>(db_.Manager(), db_.TableList(), "D");
    disk->Open(kSession);
  }
  ~Trio() { disk->Close(); }

  std::unique_ptr<RzvMemoryTableData> memory;
  std::unique_ptr<RzvTemporaryTableData> temporary;
  std::unique_ptr<RzvDiskTableData> disk;

 private:
  int32_t ids_ = 0;
  TableDatabase db_;
};

std::string RandomName(std::mt19937& rng) {
  // A shared 20-character prefix now and then, so truncated keys tie.
  std::string name = rng() % 4 == 0 ? "prefixprefixprefixpr" : "";
  // Names have 1 to 5 letters from 'a' to 'f', so equal names and ties in ByName are common. With
  // the prefix a name has 21 to 25 characters, so it still fits STRING(25).
  const int len = 1 + static_cast<int>(rng() % 5);
  for (int i = 0; i < len; ++i) name += static_cast<char>('a' + rng() % 6);
  return name;
}

// Every record of the model lies in the table under its key, and index
// RecNo lookups agree in both directions.
void ExpectIndexRecNos(RzvTableData& table, const std::vector<Row>& by_k, std::mt19937& rng) {
  // The early return is needed because rng() % 0 would divide by zero. by_k must be in ByK order,
  // since position rec_no - 1 is compared with RecNo rec_no.
  if (by_k.empty()) return;
  RzvBTreeRecordIndex& index = table.Index("ByK");
  for (int i = 0; i < 5; ++i) {
    const int64_t rec_no = 1 + static_cast<int64_t>(rng() % by_k.size());
    const RzvRecordID id = index.RecordAtRecNo(kSession, rec_no);
    std::vector<uint8_t> r(static_cast<size_t>(table.Fields().WorkingRecordSize()));
    // ASSERT_TRUE here returns only from this helper, and the caller's loop goes on.
    ASSERT_TRUE(table.ReadRecord(kSession, id, r.data()));
    EXPECT_EQ(Parse(table.Fields(), r.data()), by_k[static_cast<size_t>(rec_no - 1)]);
    EXPECT_EQ(index.RecNoOfRecord(kSession, id, r.data()), rec_no);
  }
}

TEST(TableDataDifferential, MemoryTemporaryAndDiskTablesAgree) {
  // RZV_SEED replays a failing run. Without it each run draws a fresh seed, which the trace
  // reports.
  const unsigned seed = std::getenv("RZV_SEED")
                            ? static_cast<unsigned>(std::atoi(std::getenv("RZV_SEED")))
                            : std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed << " (RZV_SEED to repeat)");
  std::mt19937 rng(seed);
  Trio trio(64 * 1024);          // 6 KiB of records and 1 page in memory: both spill
  // model, memory_ids and disk_ids are all keyed by K. An update that changes K moves the entry in
  // all three maps.
  std::map<int32_t, Row> model;  // memory and disk
  std::map<int32_t, RzvRecordID> memory_ids, disk_ids;
  std::vector<Row> history;  // temporary: inserts only
  const RzvFieldDefs& fields = trio.memory->Fields();

  // One disk commit per checkpoint instead of one per operation.
  trio.disk->StartTransaction();
  // Each step draws op from 0 to 9: 0 to 4 insert, 5 to 7 update, 8 and 9 delete. An empty model
  // forces an insert. K lies in 0 to 1499, so inserts often repeat a key.
  for (int step = 0; step < 3000; ++step) {
    const unsigned op = rng() % 10;
    const int32_t k = static_cast<int32_t>(rng() % 1500);
    if (op < 5 || model.empty()) {
      const Row row{k, RandomName(rng), static_cast<double>(rng() % 1000) / 8};
      const std::vector<uint8_t> r = Build(fields, row);
      const int32_t memory_code =
          CodeOf([&] { memory_ids[k] = trio.memory->InsertRecord(kSession, r.data()); });
      const int32_t disk_code =
          CodeOf([&] { disk_ids[k] = trio.disk->InsertRecord(kSession, r.data()); });
      ASSERT_EQ(memory_code, disk_code) << "insert " << k;
      // A code of 0 means the call did not throw. Only then does the model take the row.
      if (memory_code == 0) model[k] = row;
      // The temporary table gets each K only once in its history, even after the model has deleted
      // that K. A second insert must then be refused by its unique ByK index with the expected
      // code.
      if (!std::any_of(history.begin(), history.end(), [&](const Row& h) { return h.k == k; })) {
        trio.temporary->InsertRecord(kSession, r.data());
        history.push_back(row);
      } else {
        ASSERT_EQ(CodeOf([&] { trio.temporary->InsertRecord(kSession, r.data()); }), 30320);
      }
    } else {
      // Picks the first model key at or above k, wrapping to the smallest key. The model is not
      // empty here, because an empty model always takes the insert branch.
      auto it = model.lower_bound(k);
      if (it == model.end()) it = model.begin();
      const int32_t key = it->first;
      if (op < 8) {
        Row row = it->second;
        row.name = RandomName(rng);
        row.x += 1;
        // If the new K belongs to another record, both tables must refuse the update, and the
        // model and ID maps stay as they were.
        if (rng() % 3 == 0) row.k = static_cast<int32_t>(rng() % 1500);  // may collide
        const std::vector<uint8_t> r = Build(fields, row);
        const int32_t memory_code =
            CodeOf([&] { trio.memory->UpdateRecord(kSession, memory_ids[key], r.data()); });
        const int32_t disk_code =
            CodeOf([&] { trio.disk->UpdateRecord(kSession, disk_ids[key], r.data()); });
        ASSERT_EQ(memory_code, disk_code) << "update " << key;
        if (memory_code == 0) {
          // Erasing before inserting also covers an update that keeps the same K.
          model.erase(key);
          model[row.k] = row;
          // The IDs are copied before the erase because the old entries are removed. The same
          // RecordIDs are then filed under the new K.
          const RzvRecordID m = memory_ids[key], d = disk_ids[key];
          memory_ids.erase(key);
          disk_ids.erase(key);
          memory_ids[row.k] = m;
          disk_ids[row.k] = d;
        }
      } else {
        trio.memory->DeleteRecord(kSession, memory_ids[key]);
        trio.disk->DeleteRecord(kSession, disk_ids[key]);
        model.erase(key);
        memory_ids.erase(key);
        disk_ids.erase(key);
      }
      // Whatever the temporary table holds, any delete is refused with this code.
      const RzvRecordID any = RzvTemporaryRecordManager::IdOf(0);
      EXPECT_EQ(CodeOf([&] { trio.temporary->DeleteRecord(kSession, any); }), 30912);
    }
    // Checkpoints fall on steps 249, 499, …, 2999, twelve in all. The commit comes first so the
    // disk table is checked with its changes committed.
    if (step % 250 == 249) {
      SCOPED_TRACE(step);
      trio.disk->CommitTransaction(kSession);
      trio.disk->StartTransaction();
      std::vector<Row> by_k;
      for (const auto& [key, row] : model) by_k.push_back(row);
      const std::vector<Row> memory_by_k = Walk(*trio.memory, "ByK");
      ASSERT_EQ(memory_by_k, by_k);
      ASSERT_EQ(Walk(*trio.disk, "ByK"), by_k);
      const std::vector<Row> memory_by_name = Walk(*trio.memory, "ByName");
      // Memory and disk may order equal names differently, so the ByName walks are compared after
      // Canonical. The disk table's reversed backwards walk must match as well.
      ASSERT_EQ(Canonical(Walk(*trio.disk, "ByName")), Canonical(memory_by_name));
      std::vector<Row> backwards = Walk(*trio.disk, "ByName", true);
      std::reverse(backwards.begin(), backwards.end());
      ASSERT_EQ(Canonical(backwards), Canonical(memory_by_name));
      EXPECT_EQ(trio.memory->RecordCount(), static_cast<int64_t>(model.size()));
      EXPECT_EQ(trio.disk->RecordCount(), static_cast<int64_t>(model.size()));
      // Only counts are compared here. PhysicalWalk itself checks RecNo in both directions.
      EXPECT_EQ(PhysicalWalk(*trio.memory).size(), model.size());
      EXPECT_EQ(PhysicalWalk(*trio.disk).size(), model.size());
      ExpectIndexRecNos(*trio.memory, by_k, rng);
      ExpectIndexRecNos(*trio.disk, by_k, rng);

      // K is unique in history, so sorting by K gives the exact expected ByK order.
      std::vector<Row> temp_by_k = history;
      std::sort(temp_by_k.begin(), temp_by_k.end(),
                [](const Row& a, const Row& b) { return a.k < b.k; });
      ASSERT_EQ(Walk(*trio.temporary, "ByK"), temp_by_k);
      // The temporary table is only ever appended to, so its physical order is the insertion
      // history.
      ASSERT_EQ(PhysicalWalk(*trio.temporary), history);
      ExpectIndexRecNos(*trio.temporary, temp_by_k, rng);
      for (RzvTableData* table : {static_cast<RzvTableData*>(trio.memory.get()),
                                  static_cast<RzvTableData*>(trio.temporary.get()),
                                  static_cast<RzvTableData*>(trio.disk.get())}) {
        for (int i = 0; i < table->IndexCount(); ++i) table->Index(i).CheckIntegrity(kSession);
      }
    }
  }
  // Ends the transaction opened at the last checkpoint.
  trio.disk->CommitTransaction(kSession);
  EXPECT_TRUE(trio.temporary->Records().HasFile());
  EXPECT_TRUE(trio.temporary->Pages().HasFile());
}

TEST(TableDataDifferential, InsertsOnlyGiveTheThreeTablesOneContent) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  Trio trio(64 * 1024);
  std::vector<RzvTableData*> tables = {trio.memory.get(), trio.temporary.get(), trio.disk.get()};
  int32_t k = 0;
  for (int round = 0; round < 4; ++round) {
    trio.disk->StartTransaction();
    for (int i = 0; i < 700; ++i) {
      // k * 7919 % 100003 spreads the keys: k = 0, 1, 13 give 0, 7919, 2944. No two of the 2800
      // keys used collide, so no insert is refused. Names may still repeat.
      const Row row{k++ * 7919 % 100003, RandomName(rng), static_cast<double>(i)};
      const std::vector<uint8_t> r = Build(trio.memory->Fields(), row);
      for (RzvTableData* table : tables) table->InsertRecord(kSession, r.data());
    }
    trio.disk->CommitTransaction(kSession);
    // The memory table's walks are the reference. The ByName walks are compared without Canonical.
    const std::vector<Row> by_k = Walk(*trio.memory, "ByK");
    const std::vector<Row> by_name = Walk(*trio.memory, "ByName");
    const std::vector<Row> physical = PhysicalWalk(*trio.memory);
    for (RzvTableData* table : tables) {
      EXPECT_EQ(table->RecordCount(), static_cast<int64_t>(k));
      EXPECT_EQ(Walk(*table, "ByK"), by_k);
      EXPECT_EQ(Walk(*table, "ByName"), by_name);
      EXPECT_EQ(PhysicalWalk(*table), physical);  // insertion order for all three
      ExpectIndexRecNos(*table, by_k, rng);
    }
  }
}

}  // namespace
}  // namespace rzv::testing
