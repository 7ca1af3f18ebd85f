// The cursor and the local session: navigation edge cases, ranges, RecNo
// bounds, edit / post / delete result codes, field-name orders, batches and
// transactions that fail, structural refusals, and the session's messages.
#include "engine/table/cursor/local_cursor.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/search/field_comparison_expression.h"
#include "engine/table/search/filter_parser.h"
#include "engine/table/table_data/database_checker.h"
#include "rzv_test_support.h"
#include "storage/db_test_files.h"
#include "table/cursor/cursor_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;

// NAME STRING(25), N INTEGER, ID AUTOINC; unique index UName on NAME,
// index IN on N.
RzvFieldDefs SampleFields() {
  RzvFieldDefs f;
  f.Add(RzvFieldDef("NAME", D::kString, 25));
  f.Add(RzvFieldDef("N", D::kInteger));
  f.Add(RzvFieldDef("ID", D::kAutoinc));
  return f;
}

RzvIndexDefs SampleIndexes() {
  RzvIndexDefs defs;
  RzvIndexDef by_name;
  by_name.SetName("UName");
  by_name.SetUnique(true);
  by_name.AddColumn("NAME");
  defs.Add(by_name);
  RzvIndexDef by_n;
  by_n.SetName("IN");
  by_n.AddColumn("N");
  defs.Add(by_n);
  return defs;
}

int32_t Post(RzvLocalCursor& c, const std::string& name, int32_t n) {
  c.InitWorkingRecord(nullptr, true);
  if (!name.empty()) c.WriteField(0, name.c_str());
  c.WriteField(1, &n);
  return c.PostRecord(true);
}

std::string Name(RzvLocalCursor& c) {
  char text[32] = {};
  return c.ReadField(0, text) ? text : "";
}

int32_t N(RzvLocalCursor& c) {
  int32_t n = 0;
  c.ReadField(1, &n);
  return n;
}

std::vector<std::string> Walk(RzvLocalCursor& c, bool forward = true) {
  std::vector<std::string> names;
  if (forward) {
    c.First();
  } else {
    c.Last();
  }
  while (c.GetRecord(forward ? grmNext : grmPrior) == grOK) names.push_back(Name(c));
  return names;
}

std::vector<uint8_t> NameKey(RzvLocalCursor& c, const char* name) {
  std::vector<uint8_t> key(static_cast<size_t>(c.KeyBufferSize()));
  c.InitWorkingRecord(key.data(), false);
  WriteFieldValue(c.TableFields(), 0, name, key.data());
  return key;
}

// A database file with table T, reached through real local sessions.
class LocalCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<RzvLocalSession>("DB", path_);
    session_->CreateDatabase();
    session_->SetConnected(true);
    cursor_ = std::make_unique<RzvLocalCursor>(*session_, "T");
    cursor_->CreateTable(SampleFields(), SampleIndexes());
    cursor_->OpenCursor();
  }
  void TearDown() override {
    cursor_.reset();
    session_.reset();
  }
  void Fill(const std::vector<std::string>& names) {
    int32_t n = 0;
    for (const std::string& name : names) ASSERT_EQ(Post(*cursor_, name, n++), 0);
  }
  // Closes everything and connects again: what a later process would see.
  void Reconnect() {
    cursor_.reset();
    session_.reset();
    session_ = std::make_unique<RzvLocalSession>("DB", path_);
    session_->SetConnected(true);
    cursor_ = std::make_unique<RzvLocalCursor>(*session_, "T");
    cursor_->OpenCursor();
  }
  RzvDiskTableData& DiskTable() { return static_cast<RzvDiskTableData&>(*cursor_->Table()); }
  // The integrity check of the whole file: no finding.
  std::vector<std::string> Check() {
    auto& data = static_cast<RzvDiskDatabaseData&>(session_->Data());
    return RzvCheckDatabase(data.DiskPageManager(), data.SystemFiles());
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("cursor.rzv");
  std::unique_ptr<RzvLocalSession> session_;
  std::unique_ptr<RzvLocalCursor> cursor_;
};

TEST_F(LocalCursorTest, NavigationFromTheEndsInEveryOrder) {
  // Empty table: every mode yields grEOF.
  cursor_->First();
  EXPECT_EQ(cursor_->GetRecord(grmNext), grEOF);
  EXPECT_EQ(cursor_->GetRecord(grmPrior), grEOF);
  EXPECT_EQ(cursor_->GetRecNo(), -1);
  EXPECT_EQ(cursor_->RecordCount(), 0);

  Fill({"D", "B", "A", "C"});
  for (const char* index : {"", "UName"}) {
    SCOPED_TRACE(index);
    cursor_->SetIndexName(index);
    cursor_->First();
    EXPECT_EQ(cursor_->GetRecNo(), -1);
    ASSERT_EQ(cursor_->GetRecord(grmNext), grOK);
    EXPECT_EQ(cursor_->GetRecNo(), 1);
    EXPECT_EQ(Name(*cursor_), *index ? "A" : "D");
    EXPECT_EQ(cursor_->GetRecord(grmPrior), grBOF);
    EXPECT_TRUE(cursor_->IsBeforeFirst());
    const auto forward = Walk(*cursor_);
    EXPECT_EQ(cursor_->GetRecord(grmNext), grEOF);
    ASSERT_EQ(cursor_->GetRecord(grmPrior), grOK);
    EXPECT_EQ(Name(*cursor_), forward.back());
    EXPECT_EQ(cursor_->GetRecNo(), 4);
    auto backward = Walk(*cursor_, false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);
  }
  cursor_->SetIndexName("UName");
  EXPECT_EQ(Walk(*cursor_), (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(CodeOf([&] { cursor_->SetIndexName("NoSuchIndex"); }), 30609);
}

TEST_F(LocalCursorTest, RangeEndsAndFilterCountsAndRecNoBounds) {
  Fill({"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
  cursor_->SetIndexName("UName");
  // Start "B" exclusive, end "D" inclusive: C and D.
  auto b = NameKey(*cursor_, "B");
  auto d = NameKey(*cursor_, "D");
  cursor_->SetRange(b.data(), d.data(), true, false, 1, 1);
  EXPECT_EQ(Walk(*cursor_), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(Walk(*cursor_, false), (std::vector<std::string>{"D", "C"}));
  EXPECT_EQ(cursor_->RecordCount(), 2);
  cursor_->SetRange(b.data(), d.data(), false, true, 1, 1);
  EXPECT_EQ(Walk(*cursor_), (std::vector<std::string>{"B", "C"}));
  cursor_->CancelRange();

  // A filter admitting 3 of 10: count 3; RecNo is clamped to 1..3 and counts
  // only the visible records before the current one.
  cursor_->SetFilterCallback([&](const uint8_t* rec) {
    int32_t n = 0;
    ReadFieldValue(cursor_->TableFields(), 1, rec, &n);
    return n % 3 == 1;  // B, E, H
  });
  EXPECT_EQ(cursor_->RecordCount(), 3);
  const std::vector<std::pair<int64_t, std::string>> cases = {{5, "H"}, {3, "H"}, {2, "E"},
                                                              {1, "B"}, {0, "B"}, {-7, "B"}};
  for (const auto& [n, name] : cases) {
    cursor_->SetRecNo(n);
    EXPECT_EQ(Name(*cursor_), name) << n;
    EXPECT_EQ(cursor_->GetRecNo(), std::clamp<int64_t>(n, 1, 3)) << n;
  }
  // A record that stops qualifying: grmCurrent reports grError.
  cursor_->SetRecNo(2);
  cursor_->SetFilterCallback([](const uint8_t*) { return false; });
  EXPECT_EQ(cursor_->GetRecord(grmCurrent), grError);
  EXPECT_EQ(cursor_->RecordCount(), 0);
  cursor_->SetRecNo(1);
  EXPECT_TRUE(cursor_->IsBeforeFirst());
}

TEST_F(LocalCursorTest, IndexOrderFilterStaysRightAfterDeletes) {
  Fill({"A", "B", "C", "D", "E", "F", "G", "H"});
  cursor_->SetIndexName("UName");
  cursor_->SetFilterCallback([](const uint8_t*) { return true; });
  ASSERT_EQ(cursor_->RecordCount(), 8);
  for (int round = 0; round < 3; ++round) {
    cursor_->SetRecNo(2);
    const std::string next_expected = Walk(*cursor_)[2];
    cursor_->SetRecNo(2);
    ASSERT_EQ(cursor_->DeleteCurrentRecord(), 0);
    // The cursor moved to the next record; its RecNo is still 2 and the
    // later records keep their names at their ranks.
    EXPECT_EQ(Name(*cursor_), next_expected);
    EXPECT_EQ(cursor_->GetRecNo(), 2);
    EXPECT_EQ(cursor_->RecordCount(), 7 - round);
    const auto names = Walk(*cursor_);
    for (size_t i = 0; i < names.size(); ++i) {
      cursor_->SetRecNo(static_cast<int64_t>(i) + 1);
      EXPECT_EQ(Name(*cursor_), names[i]);
    }
  }
  // Deleting the last record moves to the previous one; the only record
  // leaves the cursor before-first.
  cursor_->SetRecNo(5);
  ASSERT_EQ(cursor_->DeleteCurrentRecord(), 0);
  EXPECT_EQ(Name(*cursor_), Walk(*cursor_).back());
  while (cursor_->RecordCount() > 1) {
    cursor_->SetRecNo(1);
    ASSERT_EQ(cursor_->DeleteCurrentRecord(), 0);
  }
  cursor_->SetRecNo(1);
  ASSERT_EQ(cursor_->DeleteCurrentRecord(), 0);
  EXPECT_TRUE(cursor_->IsBeforeFirst());
}

TEST_F(LocalCursorTest, EditPostAndDeleteResultCodes) {
  Fill({"A", "B", "C"});
  RzvLocalCursor other(*session_, "T");
  other.OpenCursor();

  // Update.
  cursor_->SetIndexName("UName");
  cursor_->First();
  ASSERT_EQ(cursor_->GetRecord(grmNext), grOK);
  ASSERT_EQ(cursor_->BeginEdit(), 0);
  int32_t n = 42;
  cursor_->WriteField(1, &n);
  ASSERT_EQ(cursor_->PostRecord(false), 0);
  ASSERT_EQ(cursor_->GetRecord(grmCurrent), grOK);
  EXPECT_EQ(N(*cursor_), 42);

  // -1: the table refuses a duplicate of the unique index; its message kept.
  EXPECT_EQ(Post(*cursor_, "B", 1), kRzvInsertRefused);
  EXPECT_NE(cursor_->ErrorMessage().find("Duplicate found"), std::string::npos);
  EXPECT_EQ(cursor_->RecordCount(), 3);

  // -6: edited record deleted meanwhile by another cursor.
  cursor_->SetRecNo(2);  // B
  ASSERT_EQ(cursor_->BeginEdit(), 0);
  other.SetIndexName("UName");
  other.SetRecNo(2);
  ASSERT_EQ(Name(other), "B");
  ASSERT_EQ(other.DeleteCurrentRecord(), 0);
  EXPECT_EQ(cursor_->PostRecord(false), kRzvEditedRecordMissing);
  cursor_->CancelEdit(false);
  // -7: the record to delete is gone.
  EXPECT_EQ(cursor_->DeleteCurrentRecord(), kRzvDeletedRecordMissing);
  EXPECT_EQ(cursor_->RecordCount(), 2);

  // -8: autoincrement past its maximum; the message is kept.
  RzvFieldDefs f;
  f.Add(RzvFieldDef("K", D::kAutoinc));
  f.Item(0).SetMaxValue(2);
  RzvLocalCursor small(*session_, "Small");
  small.CreateTable(f);
  small.OpenCursor();
  for (int i = 0; i < 2; ++i) {
    small.InitWorkingRecord(nullptr, true);
    ASSERT_EQ(small.PostRecord(true), 0);
    EXPECT_EQ(small.LastAutoincValue(0), i + 1);
  }
  small.InitWorkingRecord(nullptr, true);
  EXPECT_EQ(small.PostRecord(true), kRzvCheckFailed);
  EXPECT_NE(small.ErrorMessage().find("Autoinc max value exceeded for field 'K'"),
            std::string::npos);
  EXPECT_EQ(small.RecordCount(), 2);
}

TEST_F(LocalCursorTest, FieldNameOrderUsesMatchingIndexOrATemporaryOne) {
  Fill({"b", "a", "c", "a2", "b2"});
  // N is the leading column of IN: no temporary index is needed.
  EXPECT_EQ(cursor_->AddIndexByFields({"N"}), "IN");
  EXPECT_TRUE(cursor_->IndexExistsForFields({"N"}));
  EXPECT_FALSE(cursor_->IndexExistsForFields({"N"}, {true}));
  const std::string temp = cursor_->AddIndexByFields({"N"}, {true});
  EXPECT_EQ(temp.rfind("TEMPORARY_INDEX_", 0), 0u);
  EXPECT_EQ(cursor_->AddIndexByFields({"n"}, {true}), temp);
  // Not in the stored metadata: another cursor does not see it.
  RzvLocalCursor other(*session_, "T");
  other.OpenCursor();
  EXPECT_EQ(other.GetIndexDefs().Count(), 2);
  EXPECT_EQ(cursor_->GetIndexDefs().Count(), 3);

  cursor_->SetIndexFieldNames({"N"}, {true});
  EXPECT_EQ(cursor_->IndexFieldCount(), 1);
  EXPECT_EQ(Walk(*cursor_), (std::vector<std::string>{"b2", "a2", "c", "a", "b"}));
  // Changes by another cursor rebuild the temporary index before its use.
  ASSERT_EQ(Post(other, "z", 9), 0);
  EXPECT_EQ(Walk(*cursor_).front(), "z");

  // Equal values in the order's fields are visited once per combination
  // (first of the group forward, last backward), but all are counted.
  RzvFieldDefs g;
  g.Add(RzvFieldDef("G", D::kInteger));
  g.Add(RzvFieldDef("V", D::kString, 10));
  RzvLocalCursor groups(*session_, "G");
  groups.CreateTable(g);
  groups.OpenCursor();
  for (auto [k, v] : std::vector<std::pair<int32_t, const char*>>{
           {2, "x"}, {1, "y"}, {2, "z"}, {1, "w"}, {3, "u"}}) {
    groups.InitWorkingRecord(nullptr, false);
    groups.WriteField(0, &k);
    groups.WriteField(1, v);
    ASSERT_EQ(groups.PostRecord(true), 0);
  }
  groups.SetIndexFieldNames({"G"});
  std::vector<std::string> values;
  groups.First();
  char text[16];
  while (groups.GetRecord(grmNext) == grOK) values.push_back(groups.ReadField(1, text) ? text : "");
  EXPECT_EQ(values, (std::vector<std::string>{"y", "x", "u"}));
  values.clear();
  groups.Last();
  while (groups.GetRecord(grmPrior) == grOK)
    values.push_back(groups.ReadField(1, text) ? text : "");
  EXPECT_EQ(values, (std::vector<std::string>{"u", "z", "w"}));
  EXPECT_EQ(groups.RecordCount(), 5);
}

TEST_F(LocalCursorTest, FailedBatchOperationLeavesNothingToCommit) {
  Fill({"A", "B"});
  cursor_->BeginBatch();
  ASSERT_EQ(Post(*cursor_, "C", 3), 0);
  int step = 0;
  DiskTable().SetFailureHook([&] {
    if (++step == 2) throw RzvException(39999, "injected");
  });
  EXPECT_EQ(Post(*cursor_, "D", 4), kRzvInsertRefused);
  DiskTable().SetFailureHook(nullptr);
  // Structure changes are refused inside the batch.
  EXPECT_EQ(CodeOf([&] { cursor_->AddIndex(RzvIndexDef()); }), 30718);
  EXPECT_EQ(CodeOf([&] { cursor_->CommitBatch(); }), 30710);
  EXPECT_FALSE(cursor_->InBatch());
  // Nothing of the batch is left for a later commit.
  ASSERT_EQ(Post(*cursor_, "E", 5), 0);
  Reconnect();
  EXPECT_EQ(Check(), std::vector<std::string>{});
  cursor_->SetIndexName("UName");
  EXPECT_EQ(Walk(*cursor_), (std::vector<std::string>{"A", "B", "E"}));

  // A sound batch commits all of it once.
  cursor_->BeginBatch();
  for (const char* name : {"F", "G", "H"}) ASSERT_EQ(Post(*cursor_, name, 1), 0);
  cursor_->CommitBatch();
  Reconnect();
  EXPECT_EQ(cursor_->RecordCount(), 6);
}

TEST_F(LocalCursorTest, TransactionsRollBackAndAFailedCommitLeavesNothing) {
  Fill({"A"});
  EXPECT_EQ(MessageOf([&] { session_->Commit(); }),
            "Database is not in transaction. Cannot perform operation");
  EXPECT_EQ(MessageOf([&] { session_->Rollback(); }),
            "Database is not in transaction. Cannot perform operation");

  session_->StartTransaction();
  ASSERT_EQ(Post(*cursor_, "B", 1), 0);
  EXPECT_EQ(CodeOf([&] { cursor_->DeleteIndex("IN"); }), 30718);
  session_->Rollback();
  EXPECT_EQ(cursor_->RecordCount(), 1);

  // A transaction whose operation failed half-way: Commit raises, the whole
  // transaction is cancelled, and the next operation commits only itself.
  session_->StartTransaction();
  ASSERT_EQ(Post(*cursor_, "C", 1), 0);
  int step = 0;
  DiskTable().SetFailureHook([&] {
    if (++step == 2) throw RzvException(39999, "injected");
  });
  EXPECT_EQ(Post(*cursor_, "D", 1), kRzvInsertRefused);
  DiskTable().SetFailureHook(nullptr);
  EXPECT_NE(CodeOf([&] { session_->Commit(); }), 0);
  EXPECT_FALSE(session_->InTransaction());
  ASSERT_EQ(Post(*cursor_, "E", 1), 0);
  Reconnect();
  EXPECT_EQ(Check(), std::vector<std::string>{});
  cursor_->SetIndexName("UName");
  EXPECT_EQ(Walk(*cursor_), (std::vector<std::string>{"A", "E"}));
}

TEST_F(LocalCursorTest, SessionAndTableMessages) {
  EXPECT_EQ(MessageOf([&] { session_->CreateDatabase(); }),
            "Cannot create database. Database is already open");
  EXPECT_EQ(session_->GetTableNames(), std::vector<std::string>{"T"});
  EXPECT_TRUE(session_->TableExists("t"));

  RzvLocalCursor c2(*session_, "Other");
  c2.CreateTable(SampleFields());
  EXPECT_EQ(MessageOf([&] { c2.RenameTable("Other"); }), "Cannot rename table 'Other' into itself");
  EXPECT_EQ(MessageOf([&] { c2.RenameTable("t"); }), "Table t already exists");
  c2.RenameTable("OTHER");
  c2.RenameTable("Third");
  EXPECT_TRUE(session_->TableExists("Third"));
  EXPECT_FALSE(session_->TableExists("Other"));

  RzvLocalCursor missing(*session_, "Missing");
  EXPECT_EQ(MessageOf([&] { missing.OpenCursor(); }), "Table not found, table name = Missing");
  EXPECT_EQ(MessageOf([&] { missing.DeleteTable(); }), "Table 'Missing' not found");

  // FindKey needs an active index.
  auto key = NameKey(*cursor_, "A");
  EXPECT_EQ(MessageOf([&] { cursor_->FindKey(key.data(), RzvKeyCondition::kEqual); }),
            "No active index is set for Key search. Set Table.IndexName to the index on search "
            "fields.");
  EXPECT_EQ(MessageOf([&] { cursor_->ReadField(7, nullptr); }),
            "Invalid field number - FieldNo = 7, FieldCount = 3");

  // Deleting a table forgets the session's sequence values of its fields.
  RzvLocalCursor third(*session_, "Third");
  third.OpenCursor();
  ASSERT_EQ(Post(third, "x", 1), 0);
  const int32_t id_field = third.TableFields().Item(2).ObjectID();
  EXPECT_TRUE(session_->SequenceValues().Find(id_field));
  third.DeleteTable();
  EXPECT_FALSE(session_->SequenceValues().Find(id_field));
  EXPECT_FALSE(session_->TableExists("Third"));
}

TEST_F(LocalCursorTest, PasswordOfAnOpenDatabaseMustMatch) {
  const std::string path = dir_.File("secret.rzv");
  RzvLocalSession owner("SECRET", path, RzvPassword{"right", 1});
  owner.CreateDatabase();
  owner.SetConnected(true);
  RzvLocalSession wrong("SECRET", path, RzvPassword{"wrong", 1});
  EXPECT_EQ(MessageOf([&] { wrong.SetConnected(true); }), "Database password is invalid.");
  EXPECT_FALSE(wrong.IsConnected());
  RzvLocalSession right("secret", path, RzvPassword{"right", 1});
  right.SetConnected(true);
  EXPECT_TRUE(right.IsConnected());
}

TEST_F(LocalCursorTest, RecordHelpers) {
  Fill({"A", "B"});
  // Saved position.
  cursor_->SetIndexName("UName");
  cursor_->SetRecNo(2);
  const RzvSavedPosition saved = cursor_->SavePosition();
  cursor_->First();
  cursor_->RestorePosition(saved);
  ASSERT_EQ(cursor_->GetRecord(grmCurrent), grOK);
  EXPECT_EQ(Name(*cursor_), "B");

  // CheckConstraints never raises.
  RzvFieldDefs f;
  f.Add(RzvFieldDef("I", D::kInteger));
  f.Add(RzvFieldDef("S", D::kString, 8));
  RzvVariant seven;
  seven.SetAsInteger(7);
  f.Item(0).SetDefaultValue(seven);
  RzvIndexDef p;
  p.SetName("P");
  p.SetPrimary(true);
  p.AddColumn("I");
  RzvLocalCursor target(*session_, "Target");
  target.CreateTable(f);
  target.OpenCursor();
  target.AddIndex(p);
  target.InitWorkingRecord(nullptr, true);
  int32_t i = 0;
  EXPECT_TRUE(target.ReadField(0, &i));
  EXPECT_EQ(i, 7);
  ASSERT_EQ(target.PostRecord(true), 0);
  target.InitWorkingRecord(nullptr, true);
  EXPECT_FALSE(target.CheckConstraints(true));
  EXPECT_EQ(target.PostRecord(true), kRzvCheckFailed);
  EXPECT_NE(target.ErrorMessage().find("Duplicate found"), std::string::npos);

  // CopyFieldValue: equal types copy bytes, others convert, NULL stays NULL.
  target.InitWorkingRecord(nullptr, false);
  cursor_->CopyFieldValue(1, target, 0);  // INTEGER -> INTEGER
  cursor_->CopyFieldValue(1, target, 1);  // INTEGER -> STRING
  char text[16] = {};
  ASSERT_TRUE(target.ReadField(0, &i));
  EXPECT_EQ(i, N(*cursor_));
  ASSERT_TRUE(target.ReadField(1, text));
  EXPECT_EQ(std::string(text), std::to_string(N(*cursor_)));
  cursor_->InitWorkingRecord(nullptr, false);
  cursor_->CopyFieldValue(1, target, 1);
  EXPECT_FALSE(target.ReadField(1, nullptr));

  // A projection shows the named fields in its order; a renamed field keeps
  // its place in it.
  const std::vector<std::string> projection = {"N", "NAME"};
  cursor_->InitFieldDefs(&projection);
  ASSERT_EQ(cursor_->Fields().Count(), 2);
  cursor_->SetRecNo(1);
  int32_t n = -1;
  ASSERT_TRUE(cursor_->ReadField(0, &n));
  EXPECT_EQ(n, 0);
  RzvLocalCursor alone(*session_, "Target");
  target.CloseCursor();
  alone.OpenCursor();
  alone.RenameField("S", "TEXT");
  EXPECT_EQ(alone.Fields().Item(1).Name(), "TEXT");
  EXPECT_EQ(alone.TableFields().FindByName("S"), -1);
  alone.CloseCursor();

  // Temporary cursors get no defaults.
  RzvCursorOptions options;
  options.Temporary = true;
  RzvLocalCursor scratch(*session_, "Target", options);
  scratch.OpenCursor();
  scratch.InitWorkingRecord(nullptr, true);
  EXPECT_FALSE(scratch.ReadField(0, nullptr));
}

TEST_F(LocalCursorTest, IndexServedConditionsOnTruncatedKeysKeepTheirRecordCheck) {
  // Both names share the 20 characters the index keeps.
  Fill({"abcdefghijklmnopqrst12", "abcdefghijklmnopqrst99", "b"});
  const int32_t uname = cursor_->GetIndexDefs().Find("UName").ObjectID();
  for (const char* order : {"", "UName", "IN"}) {
    for (auto mode : {RzvAccessPathMode::kCostBased, RzvAccessPathMode::kForceIndex}) {
      SCOPED_TRACE(order);
      cursor_->SetIndexName(order);
      cursor_->SetAccessPathMode(mode);
      RzvVariant name;
      name.SetAsString("abcdefghijklmnopqrst99");
      ASSERT_TRUE(cursor_->Locate("NAME", {name}));
      EXPECT_EQ(Name(*cursor_), "abcdefghijklmnopqrst99");
      if (mode == RzvAccessPathMode::kForceIndex) {
        EXPECT_EQ(cursor_->LastAccessIndexID(), uname);
      }
      name.SetAsString("abcdefghijklmnopqrst55");
      EXPECT_FALSE(cursor_->Locate("NAME", {name}));
      EXPECT_EQ(Name(*cursor_), "abcdefghijklmnopqrst99");  // position kept
      ASSERT_TRUE(cursor_->LocateValue("NAME", name, RzvKeyCondition::kGreater));
      EXPECT_EQ(Name(*cursor_), "abcdefghijklmnopqrst99");
    }
  }
}

TEST_F(LocalCursorTest, FilterTextsGoThroughTheInstalledParser) {
  Fill({"A", "B", "C", "D"});
  const RzvFilterParser previous = RzvSetFilterParser({});
  EXPECT_EQ(MessageOf([&] { cursor_->SetFilter("N >= 2", false, false); }),
            "Cannot set filter: no filter expression parser is installed");
  // A parser for "N >= k" only.
  RzvSetFilterParser([](std::string_view text, const RzvFieldDefs& fields, bool, bool) {
    RzvFieldComparison term;
    term.FieldNo = fields.FindByName("N");
    term.Operator = RzvComparisonOperator::kGreaterOrEqual;
    term.Value.SetAsInteger(std::stoi(std::string(text.substr(text.find(">=") + 2))));
    return std::unique_ptr<RzvSearchExpression>(
        std::make_unique<RzvFieldComparisonExpression>(fields, std::vector{term}));
  });
  cursor_->SetIndexName("IN");
  cursor_->SetFilter("N >= 2", false, false);
  EXPECT_EQ(cursor_->RecordCount(), 2);
  EXPECT_EQ(Walk(*cursor_), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(cursor_->LastAccessIndexID(), cursor_->ActiveIndexID());
  cursor_->SetRecNo(2);
  EXPECT_EQ(Name(*cursor_), "D");
  cursor_->ClearFilter();
  EXPECT_EQ(cursor_->RecordCount(), 4);
  RzvSetFilterParser(previous);
}

// Multi-user protocol with two sessions of one process over the in-memory
// lock table of the fixture.
class MultiUserCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RzvFieldDefs f = SampleFields();
    f.Add(RzvFieldDef("NOTE", D::kMemo));
    a_ = std::make_unique<RzvLocalCursor>(sa_, "T");
    a_->CreateTable(f, SampleIndexes());
    a_->OpenCursor();
    // A unique index added to the table brings its constraint.
    RzvIndexDef unique_n;
    unique_n.SetName("UN");
    unique_n.SetUnique(true);
    unique_n.AddColumn("N");
    a_->AddIndex(unique_n);
    b_ = std::make_unique<RzvLocalCursor>(sb_, "T");
    b_->OpenCursor();
    int32_t n = 0;
    for (const char* name : {"A", "B", "C"}) ASSERT_EQ(Post(*a_, name, ++n), 0);
    a_->SetIndexName("UName");
    b_->SetIndexName("UName");
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
  }

  SharedTablesHolder holder_;
  TestSession sa_{holder_.shared, 1, true};
  TestSession sb_{holder_.shared, 2, true};
  std::unique_ptr<RzvLocalCursor> a_, b_;
};

TEST_F(MultiUserCursorTest, LockedRecordChangedRecordAndDeletedRecord) {
  a_->SetRecNo(2);
  b_->SetRecNo(2);
  // A memo read leaves an in-memory handle in the buffer: the stored forms
  // still agree, so editing does not see a change that is not there.
  uint8_t* handle = a_->RecordBuffer() + a_->TableFields().Item(3).MemoryOffset() + 6;
  std::memset(handle, 0x5A, 4);
  ASSERT_EQ(a_->BeginEdit(), 0);
  // -12: B cannot lock the record A edits.
  EXPECT_EQ(b_->BeginEdit(), kRzvRecordLocked);
  int32_t n = 5;
  a_->WriteField(1, &n);
  ASSERT_EQ(a_->PostRecord(false), 0);
  EXPECT_EQ(holder_.shared.HeldLocks(), 0u);

  // -4: B's copy is older than the stored record.
  EXPECT_EQ(b_->BeginEdit(), kRzvRecordChanged);
  ASSERT_EQ(b_->GetRecord(grmCurrent), grOK);
  ASSERT_EQ(b_->BeginEdit(), 0);
  ASSERT_EQ(a_->BeginEdit(), kRzvRecordLocked);
  b_->CancelEdit(false);
  ASSERT_EQ(a_->BeginEdit(), 0);
  a_->WriteField(1, &(n = 6));
  ASSERT_EQ(a_->PostRecord(false), 0);
  EXPECT_EQ(b_->DeleteCurrentRecord(), kRzvDeletedRecordChanged);

  // -7: deleted meanwhile.
  ASSERT_EQ(b_->GetRecord(grmCurrent), grOK);
  ASSERT_EQ(a_->DeleteCurrentRecord(), 0);
  EXPECT_EQ(b_->DeleteCurrentRecord(), kRzvDeletedRecordMissing);
  EXPECT_EQ(holder_.shared.HeldLocks(), 0u);
}

TEST_F(MultiUserCursorTest, TableLockFailuresAndLocksAfterARefusedPost) {
  // -13: another session writes the table inside its transaction (kind 3).
  ASSERT_TRUE(holder_.shared.LockTable(a_->Table()->TableId(), 9, kRzvTableLockWrite));
  a_->SetRecNo(1);
  EXPECT_EQ(a_->BeginEdit(), kRzvTableLocked);
  holder_.shared.UnlockTable(a_->Table()->TableId(), 9, kRzvTableLockWrite);

  // -8 on post: the post lock is released, the edit and record locks stay
  // until CancelEdit.
  a_->SetRecNo(1);
  b_->SetRecNo(1);
  ASSERT_EQ(a_->BeginEdit(), 0);
  int32_t taken = 2;
  a_->WriteField(1, &taken);
  EXPECT_EQ(a_->PostRecord(false), kRzvCheckFailed);
  EXPECT_NE(a_->ErrorMessage().find("Duplicate found"), std::string::npos);
  EXPECT_EQ(b_->BeginEdit(), kRzvRecordLocked);
  a_->CancelEdit(false);
  EXPECT_EQ(holder_.shared.HeldLocks(), 0u);
}

}  // namespace
}  // namespace rzv::testing

namespace rzv::testing {
namespace {

TEST(VolatileCursorTest, MemoryTablesAndTemporaryTablesThroughTheCursor) {
  RzvLocalSession memory("MEMORY");
  memory.SetConnected(true);
  {
    RzvLocalCursor c(memory, "CursorTestM");
    c.CreateTable(SampleFields(), SampleIndexes());
    c.OpenCursor();
    int32_t n = 0;
    for (const char* name : {"C", "A", "B"}) ASSERT_EQ(Post(c, name, n++), 0);
    c.SetIndexName("UName");
    EXPECT_EQ(Walk(c), (std::vector<std::string>{"A", "B", "C"}));
    c.SetRecNo(2);
    ASSERT_EQ(c.BeginEdit(), 0);
    c.WriteField(0, "D");
    ASSERT_EQ(c.PostRecord(false), 0);
    EXPECT_EQ(Walk(c), (std::vector<std::string>{"A", "C", "D"}));
    c.SetRecNo(1);
    ASSERT_EQ(c.DeleteCurrentRecord(), 0);
    EXPECT_EQ(Name(c), "C");
    EXPECT_EQ(c.RecordCount(), 2);
    c.DeleteTable();
  }
  EXPECT_FALSE(memory.TableExists("CursorTestM"));

  // A scratch table in TEMP: made on open, inserts only, gone on close.
  RzvLocalSession temp("TEMP");
  temp.SetConnected(true);
  RzvCursorOptions options;
  options.Temporary = true;
  options.CreateIfMissing = true;
  {
    RzvLocalCursor c(temp, "CursorTestT", options);
    const RzvFieldDefs fields = SampleFields();
    c.OpenCursor(&fields);
    EXPECT_TRUE(temp.TableExists("CursorTestT"));
    for (const char* name : {"x", "y"}) ASSERT_EQ(Post(c, name, 1), 0);
    EXPECT_EQ(Walk(c), (std::vector<std::string>{"x", "y"}));
    c.SetRecNo(1);
    EXPECT_EQ(c.BeginEdit(), kRzvEditOnTemporaryTable);
    EXPECT_EQ(c.DeleteCurrentRecord(), kRzvDeleteOnTemporaryTable);
    EXPECT_EQ(c.RecordCount(), 2);
  }
  EXPECT_FALSE(temp.TableExists("CursorTestT"));
}

}  // namespace
}  // namespace rzv::testing
