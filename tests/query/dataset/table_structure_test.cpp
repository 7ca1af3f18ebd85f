// Structure changes of tables (RestructureTable, RenameField, ImportTable),
// each with failures injected at its steps and page writes, and memo fields
// of memory and temporary tables through the dataset.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/query/database/database_error.h"
#include "engine/query/dataset/table.h"
#include "engine/table/table_data/disk_database_data.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

using Strings = std::vector<std::string>;
using D = RzvDeclaredType;

RzvFieldDefItem Field(const char* name, D type, int32_t size = 0) {
  RzvFieldDefItem f;
  f.Name = name;
  f.DataType = type;
  f.Size = size;
  return f;
}

class StructureTest : public DatasetTest {
 protected:
  void TearDown() override {
    RzvTable::SetStructureStepHook({});
    if (db_ && db_->Connected()) PageManager().SetFaultHookForTest({});
    DatasetTest::TearDown();
  }

  RzvDiskPageManager& PageManager() {
    return static_cast<RzvDiskDatabaseData&>(db_->Engine().Data()).DiskPageManager();
  }

  // The log table with count records: NAME "r<i>", N = i * 1000, NOTE of
  // i bytes; closed.
  RzvTable& Filled(int count) {
    RzvTable& t = Table();
    DefineLogTable(t);
    t.CreateTable();
    t.Open();
    db_->StartTransaction();
    for (int i = 0; i < count; ++i) {
      t.Append();
      t.FieldByName("NAME").SetAsString("r" + std::to_string(i));
      t.FieldByName("N").SetAsInteger(i * 1000);
      t.FieldByName("NOTE").SetAsString(std::string(static_cast<size_t>(i), 'n'));
      t.Post();
    }
    db_->Commit();
    t.Close();
    return t;
  }

  // The new structure: NAME wider, N as a LARGEINT, S dropped, EXTRA added.
  static void NewStructure(RzvTable& t) {
    t.FieldDefs() = {Field("NAME", D::kString, 30), Field("N", D::kLargeint),
                     Field("NOTE", D::kMemo), Field("ID", D::kAutoinc),
                     Field("EXTRA", D::kInteger)};
    RzvIndexDefItem by_n;
    by_n.Name = "ByNDesc";
    by_n.Fields = "N";
    by_n.Options = ixDescending;
    t.IndexDefs() = {by_n};
  }

  // Checks that table GND of db holds count records of the old (or new)
  // structure with their values.
  void ExpectWhole(RzvDatabase& db, int count, bool new_structure,
                   const std::string& name = "GND") {
    RzvTable t;
    t.SetDatabaseName(db.DatabaseName());
    t.SetTableName(name);
    t.Open();
    EXPECT_EQ(t.RecordCount(), count);
    EXPECT_EQ(t.FindField("EXTRA") != nullptr, new_structure);
    EXPECT_EQ(t.FindField("S") != nullptr, !new_structure);
    int seen = 0;
    for (t.First(); !t.Eof(); t.Next(), ++seen) {
      const int i = std::stoi(t.FieldByName("NAME").AsString().substr(1));
      EXPECT_EQ(t.FieldByName("N").AsLargeint(), i * 1000);
      EXPECT_EQ(t.FieldByName("NOTE").AsString().size(), static_cast<size_t>(i));
      EXPECT_EQ(t.FieldByName("ID").AsInteger(), i + 1);
    }
    EXPECT_EQ(seen, count);
  }

  bool Exists(const std::string& name) { return db_->TableExists(name); }
};

TEST_F(StructureTest, RestructureCarriesTheRecordsOverByName) {
  RzvTable& t = Filled(2100);  // two copy batches
  NewStructure(t);
  std::vector<int> percents;
  t.OnRestructureProgress = [&](RzvDataSet&, int percent, bool&) { percents.push_back(percent); };
  ASSERT_TRUE(t.RestructureTable());
  EXPECT_EQ(percents.back(), 100);
  EXPECT_FALSE(Exists("GND$new"));
  EXPECT_FALSE(Exists("GND$old"));
  ExpectWhole(*db_, 2100, true);
  t.SetIndexName("ByNDesc");
  t.Open();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "r2099");
  EXPECT_TRUE(t.FieldByName("EXTRA").IsNull());
  t.Append();  // the autoincrement goes on after the copied values
  t.FieldByName("NAME").SetAsString("new");
  t.Post();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 2101);
  t.Close();

  // A value that does not fit the new field fails the whole change.
  t.FieldDefs()[1] = Field("N", D::kSmallint);
  EXPECT_EQ(CodeOf([&] { t.RestructureTable(); }), 30880);
  EXPECT_FALSE(Exists("GND$new"));
  t.Open();
  EXPECT_EQ(t.FieldByName("N").DataType(), D::kLargeint);
  EXPECT_EQ(t.RecordCount(), 2101);
  // Refused: open, inside a transaction, stopped by the progress event.
  EXPECT_EQ(CodeOf([&] { t.RestructureTable(); }), 30141);
  t.Close();
  t.FieldDefs()[1] = Field("N", D::kLargeint);
  db_->StartTransaction();
  EXPECT_EQ(CodeOf([&] { t.RestructureTable(); }), 20176);
  db_->Rollback();
  t.OnRestructureProgress = [](RzvDataSet&, int, bool& go_on) { go_on = false; };
  EXPECT_FALSE(t.RestructureTable());
  EXPECT_FALSE(Exists("GND$new"));
}

TEST_F(StructureTest, RestructureKeepsDefaultsAndChecksOfKeptFields) {
  {
    RzvFieldDefs fields;
    fields.Add(RzvFieldDef("NAME", D::kString, 20));
    RzvFieldDef n("N", D::kInteger);
    RzvVariant seven;
    seven.SetAsLargeint(7);
    n.SetDefaultValue(seven);
    fields.Add(n);
    RzvConstraintDefCheck check;
    check.SetName("C_N");
    check.object_name = "N";
    check.table_name = "GND";
    check.minimum.SetAsLargeint(0);
    RzvLocalCursor cursor(db_->Engine(), "GND");
    cursor.CreateTable(fields, {}, {check});
  }
  RzvTable& t = Table();
  t.UpdateDefs();
  t.FieldDefs().push_back(Field("EXTRA", D::kInteger));
  ASSERT_TRUE(t.RestructureTable());
  t.Open();
  ASSERT_NE(t.FindField("EXTRA"), nullptr);
  t.Append();
  t.FieldByName("NAME").SetAsString("x");
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 7);  // the default stayed
  t.FieldByName("N").SetAsInteger(-1);
  EXPECT_THROW(t.Post(), RzvEngineError);  // so did the check
  t.FieldByName("N").SetAsInteger(1);
  t.Post();
  EXPECT_EQ(t.RecordCount(), 1);
}

TEST_F(StructureTest, AFailedRestructureStepLeavesTheOriginal) {
  RzvTable& t = Filled(2100);
  NewStructure(t);
  for (const char* step :
       {"create work table", "copy batch", "rename original", "rename work table"}) {
    SCOPED_TRACE(step);
    RzvTable::SetStructureStepHook([step](std::string_view at) {
      if (at == step) throw std::runtime_error("injected");
    });
    EXPECT_THROW(t.RestructureTable(), std::runtime_error);
    EXPECT_FALSE(Exists("GND$new"));
    EXPECT_FALSE(Exists("GND$old"));
    ExpectWhole(*db_, 2100, false);
  }
  // Deleting the original is the one step after the change: it is made,
  // and the original stays beside it, which the next restructure reports.
  RzvTable::SetStructureStepHook([](std::string_view at) {
    if (at == "delete original") throw std::runtime_error("injected");
  });
  EXPECT_TRUE(t.RestructureTable());
  ExpectWhole(*db_, 2100, true);
  ExpectWhole(*db_, 2100, false, "GND$old");
  EXPECT_EQ(CodeOf([&] { t.RestructureTable(); }), 30885);
}

TEST_F(StructureTest, FailedPageWritesLeaveEitherTheOldOrTheNewTableWhole) {
  // Every page write of every commit of a restructure fails in turn.
  RzvTable& t = Filled(40);
  NewStructure(t);
  bool done = false;
  int failures = 0;
  for (int fail_at = 1; !done && fail_at < 400; ++fail_at) {
    SCOPED_TRACE(fail_at);
    int writes = 0;
    PageManager().SetFaultHookForTest([&](RzvPageManager::FaultPoint point) {
      if (point == RzvPageManager::FaultPoint::kWrite && ++writes == fail_at) {
        throw RzvException(30999, "injected write failure");
      }
    });
    try {
      done = t.RestructureTable();
    } catch (const std::exception&) {
      ++failures;
    }
    PageManager().SetFaultHookForTest({});
    const bool changed = done || (Exists("GND") && [&] {
                           RzvTable probe;
                           probe.SetDatabaseName(db_->DatabaseName());
                           probe.SetTableName("GND");
                           probe.Open();
                           return probe.FindField("EXTRA") != nullptr;
                         }());
    ExpectWhole(*db_, 40, changed);
    EXPECT_FALSE(Exists("GND$new"));
    if (Exists("GND$old")) {
      // Only a failed delete of the original leaves it, after the change.
      EXPECT_TRUE(changed);
      ExpectWhole(*db_, 40, false, "GND$old");
      break;
    }
  }
  EXPECT_TRUE(done || Exists("GND$old"));
  EXPECT_GT(failures, 5);
}

TEST_F(StructureTest, AProcessKilledBetweenTheRenamesLeavesBothTables) {
  RzvTable& t = Filled(30);
  NewStructure(t);
  const std::string name = db_->DatabaseName();
  db_->Close();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RzvTable::SetStructureStepHook([](std::string_view at) {
      if (at == "between renames") _exit(0);
    });
    t.RestructureTable();
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  db_->Open();
  EXPECT_FALSE(Exists("GND"));
  ExpectWhole(*db_, 30, false, "GND$old");
  ExpectWhole(*db_, 30, true, "GND$new");
  // Neither may be the only copy that the next run deletes.
  EXPECT_EQ(CodeOf([&] { t.RestructureTable(); }), 30885);
}

TEST_F(StructureTest, RenameFieldIsOneCommittedChange) {
  RzvTable& t = Filled(25);
  t.UpdateDefs();
  // Every page write of the change fails in turn; the table keeps its
  // field name and records until the change goes through whole.
  bool renamed = false;
  int failures = 0;
  for (int fail_at = 1; !renamed && fail_at < 100; ++fail_at) {
    SCOPED_TRACE(fail_at);
    int writes = 0;
    PageManager().SetFaultHookForTest([&](RzvPageManager::FaultPoint point) {
      if (point == RzvPageManager::FaultPoint::kWrite && ++writes == fail_at) {
        throw RzvException(30999, "injected write failure");
      }
    });
    try {
      t.RenameField("NAME", "TITLE");
      renamed = true;
    } catch (const std::exception& e) {
      ++failures;
      EXPECT_NE(std::string(e.what()).find("injected"), std::string::npos) << e.what();
    }
    PageManager().SetFaultHookForTest({});
    t.Open();
    EXPECT_EQ(t.RecordCount(), 25);
    EXPECT_EQ(t.FindField("TITLE") != nullptr, renamed);
    EXPECT_EQ(t.FindField("NAME") == nullptr, renamed);
    t.Close();
  }
  ASSERT_TRUE(renamed);
  EXPECT_GE(failures, 1);  // the metadata page: the indexes keep their pages
  // The unique index follows the field; so do the object's definitions.
  EXPECT_EQ(t.FieldDefs()[0].Name, "TITLE");
  EXPECT_EQ(t.IndexDefs()[0].Fields, "TITLE");
  t.SetIndexName("ByName");
  t.Open();
  EXPECT_EQ(t.FieldByName("TITLE").AsString(), "r0");
  t.Append();
  t.FieldByName("TITLE").SetAsString("r0");
  EXPECT_THROW(t.Post(), RzvEngineError);
  t.Cancel();
  EXPECT_EQ(CodeOf([&] { t.RenameField("TITLE", "X"); }), 30141);
  t.Close();
  db_->StartTransaction();
  EXPECT_EQ(CodeOf([&] { t.RenameField("TITLE", "X"); }), 20178);
  db_->Rollback();
  EXPECT_EQ(CodeOf([&] { t.RenameField("NOPE", "X"); }), 30719);
}

TEST_F(StructureTest, ImportIsAllOrNothing) {
  // Source: a memory table with a memo and a field the target lacks.
  RzvTable source;
  source.SetDatabaseName("MEMORY");
  source.SetTableName(UniqueName("SRC"));
  source.FieldDefs() = {Field("NAME", D::kString, 40), Field("N", D::kLargeint),
                        Field("NOTE", D::kMemo), Field("OTHER", D::kInteger)};
  source.CreateTable();
  source.Open();
  for (int i = 0; i < 2100; ++i) {
    source.Append();
    source.FieldByName("NAME").SetAsString("s" + std::to_string(i));
    source.FieldByName("N").SetAsLargeint(i);
    source.FieldByName("NOTE").SetAsString(std::string(static_cast<size_t>(i % 50), 'q'));
    source.Post();
  }
  source.First();
  source.Next();
  RzvTable& t = LogTable({"A"});
  EXPECT_EQ(t.ImportTable(source), 2100);
  EXPECT_EQ(source.FieldByName("NAME").AsString(), "s1");  // its position kept
  EXPECT_EQ(t.RecordCount(), 2101);
  ASSERT_TRUE(t.Locate("NAME", {[] {
                         RzvVariant v;
                         v.SetAsString("s49");
                         return v;
                       }()}));
  EXPECT_EQ(t.FieldByName("NOTE").AsString(), std::string(49, 'q'));
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 49);

  // Failures half-way leave the target as it was: a duplicate in the
  // unique index, a value too long, an injected failure, a stop.
  int64_t before = 2101;
  auto expect_unchanged = [&](const std::function<void()>& import) {
    EXPECT_ANY_THROW(import());
    EXPECT_EQ(t.RecordCount(), before);
  };
  expect_unchanged([&] { t.ImportTable(source); });  // every NAME exists
  source.Last();
  source.Edit();
  source.FieldByName("NAME").SetAsString(std::string(40, 'z'));
  source.Post();
  t.EmptyTable();
  before = 0;
  expect_unchanged([&] { t.ImportTable(source); });  // 40 characters into 20
  source.Edit();
  source.FieldByName("NAME").SetAsString("last");
  source.Post();
  RzvTable::SetStructureStepHook([](std::string_view at) {
    if (at == "import batch") throw std::runtime_error("injected");
  });
  expect_unchanged([&] { t.ImportTable(source); });
  RzvTable::SetStructureStepHook({});
  t.OnImportProgress = [](RzvDataSet&, int, bool& go_on) { go_on = false; };
  EXPECT_EQ(t.ImportTable(source), -1);
  EXPECT_EQ(t.RecordCount(), 0);
  t.OnImportProgress = {};
  EXPECT_EQ(CodeOf([&] { t.ImportTable(t); }), 30886);

  // Into a memory table, whose failures take back the records added.
  RzvTable target;
  target.SetDatabaseName("MEMORY");
  target.SetTableName(UniqueName("DST"));
  RzvIndexDefItem unique;
  unique.Name = "U";
  unique.Fields = "N";
  unique.Options = ixUnique;
  target.FieldDefs() = {Field("N", D::kLargeint), Field("NOTE", D::kMemo)};
  target.IndexDefs() = {unique};
  target.CreateTable();
  EXPECT_EQ(target.ImportTable(source), 2100);
  target.Open();
  EXPECT_EQ(target.RecordCount(), 2100);
  target.Last();
  EXPECT_EQ(target.FieldByName("NOTE").AsString(), std::string(2099 % 50, 'q'));
  EXPECT_ANY_THROW(target.ImportTable(source));  // the first N is taken
  EXPECT_EQ(target.RecordCount(), 2100);
  target.Close();
  target.DeleteTable();
  source.Close();
  source.DeleteTable();
}

TEST_F(StructureTest, MemoFieldsOfMemoryAndTemporaryTables) {
  for (const char* database : {"MEMORY", "TEMP"}) {
    SCOPED_TRACE(database);
    RzvTable t;
    t.SetDatabaseName(database);
    t.SetTableName(UniqueName("MEMO"));
    t.FieldDefs() = {Field("K", D::kInteger), Field("NOTE", D::kMemo), Field("BIN", D::kBlob)};
    t.CreateTable();
    t.Open();
    const std::string big(70000, 'b');
    t.Append();
    t.FieldByName("K").SetAsInteger(1);
    t.FieldByName("NOTE").SetAsString("first note");
    t.FieldByName("BIN").SetAsString(big);
    EXPECT_EQ(t.FieldByName("NOTE").AsString(), "first note");  // before the post
    t.Post();
    t.Append();
    t.FieldByName("K").SetAsInteger(2);
    t.Post();
    t.First();
    EXPECT_EQ(t.FieldByName("NOTE").AsString(), "first note");
    EXPECT_EQ(t.FieldByName("BIN").AsString(), big);
    t.Next();
    EXPECT_TRUE(t.FieldByName("NOTE").IsNull());
    // A filter reads the memo through the table's own store.
    t.SetFilter("NOTE = 'first note'");
    t.SetFiltered(true);
    EXPECT_EQ(t.RecordCount(), 1);
    t.SetFiltered(false);
    if (std::string(database) == "MEMORY") {
      // Edits: a cancelled value goes, a posted one replaces the old.
      t.First();
      t.Edit();
      t.FieldByName("NOTE").SetAsString("dropped");
      t.Cancel();
      EXPECT_EQ(t.FieldByName("NOTE").AsString(), "first note");
      t.Edit();
      t.FieldByName("NOTE").SetAsString("second");
      t.FieldByName("NOTE").SetAsString("third");
      t.Post();
      t.Refresh();
      EXPECT_EQ(t.FieldByName("NOTE").AsString(), "third");
      t.Edit();
      t.FieldByName("NOTE").Clear();
      t.Post();
      EXPECT_TRUE(t.FieldByName("NOTE").IsNull());
    }
    t.Close();
    t.DeleteTable();
  }
}

}  // namespace
}  // namespace rzv::testing
