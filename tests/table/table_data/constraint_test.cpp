/*
 * Checks not-null, check and primary-key constraints on a disk table. The fixture creates table T
 * with NN_NOTE and CK_HOURS, opens it, and then adds a primary index on CODE, which brings a
 * constraint named C_PK$CODE. Tests expect each violation to be refused with its own code and
 * message and to leave the record count, the modification count and the pending changes as they
 * were. They also expect definitions to survive reopening, to follow field renames and index
 * drops, and to refuse truncated, oversized or unknown metadata images.
 */
#include "engine/table/table_data/constraint_def.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/table_data/disk_table_data.h"
#include "rzv_test_support.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;
constexpr int32_t kSession = TableDatabase::kSession;

// The constraints are passed at creation; the primary key is added only after Open, and its
// constraint joins the other two.
class ConstraintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RzvFieldDefs fields;
    fields.Add(RzvFieldDef("CODE", D::kString, 10));
    fields.Add(RzvFieldDef("HOURS", D::kInteger));
    fields.Add(RzvFieldDef("NOTE", D::kString, 20));
    RzvConstraintDefNotNull not_null;
    not_null.SetName("NN_NOTE");
    // Lower-case "note" still binds to field NOTE; the expected messages name the field NOTE.
    not_null.object_name = "note";
    RzvConstraintDefCheck check;
    check.SetName("CK_HOURS");
    check.object_name = "HOURS";
    check.minimum.SetAsInteger(0);
    check.maximum.SetAsInteger(24);
    RzvDiskTableData::CreateTable(db_.Manager(), db_.TableList(), "T", fields, {}, 4,
                                  {not_null, check});
    Open();
    RzvIndexDef pk;
    pk.SetName("PK");
    pk.SetPrimary(true);
    pk.AddColumn("CODE");
    table_->AddIndex(kSession, pk);
  }
  void Open() {
    table_ = std::make_unique<RzvDiskTableData>(db_.Manager(), db_.TableList(), "T");
    table_->Open(kSession);
  }
  // A null argument leaves that field NULL.
  std::vector<uint8_t> Row(const char* code, const int32_t* hours, const char* note) {
    RecordBuilder b(table_->Fields());
    if (code) b.Text(0, code);
    if (hours) b.Int(1, *hours);
    if (note) b.Text(2, note);
    return b.Build();
  }
  TableDatabase db_;
  std::unique_ptr<RzvDiskTableData> table_;
};

TEST_F(ConstraintTest, EveryKindRefusesWithItsMessageAndLeavesTheTableUnchanged) {
  const int32_t eight = 8, minus = -1, big = 25, zero = 0;
  const RzvRecordID a = table_->InsertRecord(kSession, Row("A", &eight, "x").data());
  // Check accepts NULL and both limits.
  table_->InsertRecord(kSession, Row("B", nullptr, "x").data());
  // Zero is CK_HOURS's lower limit and is accepted.
  table_->InsertRecord(kSession, Row("C", &zero, "x").data());
  // Each case pairs a row with the code and message expected: -1 below the minimum, 25 above the
  // maximum, a NULL NOTE, a NULL CODE (reported under the primary key's name), and a duplicate of
  // code A.
  struct Case {
    std::vector<uint8_t> row;
    int32_t code;
    const char* message;
  } cases[] = {
      {Row("D", &minus, "x"), 30731,
       "Constraint 'CK_HOURS' violated. Value in field 'HOURS' cannot be lower than '0'"},
      {Row("D", &big, "x"), 30732,
       "Constraint 'CK_HOURS' violated. Value in field 'HOURS' cannot be greater than '24'"},
      {Row("D", &eight, nullptr), 30730,
       "Constraint 'NN_NOTE' violated. Value in field 'NOTE' cannot be null"},
      {Row(nullptr, &eight, "x"), 30730,
       "Constraint 'C_PK$CODE' violated. Value in field 'CODE' cannot be null"},
      {Row("A", &eight, "y"), 30321,
       "Primary Key constraint 'C_PK$CODE' violated. Duplicate found."},
  };
  // Refused inserts must not count as modifications; only the one successful update below adds 1.
  const int32_t modification_count = table_->ModificationCount();
  for (const Case& c : cases) {
    ExpectError([&] { table_->InsertRecord(kSession, c.row.data()); }, c.code, c.message);
    // With false as the last argument, CheckConstraints returns false instead of throwing.
    EXPECT_FALSE(table_->CheckConstraints(kSession, c.row.data(), nullptr, nullptr, false));
  }
  // Moving record a to code B collides with the existing B; keeping its own code A while changing
  // NOTE passes.
  ExpectError([&] { table_->UpdateRecord(kSession, a, Row("B", &eight, "x").data()); }, 30321,
              "Primary Key constraint 'C_PK$CODE' violated. Duplicate found.");
  EXPECT_NO_THROW(table_->UpdateRecord(kSession, a, Row("A", &eight, "z").data()));
  EXPECT_EQ(table_->RecordCount(), 3);
  EXPECT_EQ(table_->ModificationCount(), modification_count + 1);
  // Nothing is left pending after the refusals and the update.
  EXPECT_FALSE(db_.Manager().HasChanges(kSession));
}

// A closed table no longer holds its indexes: checking against its
// remaining definitions would pass duplicates, so it is refused. A missing
// record buffer is refused before anything is read from it.
TEST_F(ConstraintTest, ClosedTableAndMissingRecordBufferAreRefused) {
  const int32_t eight = 8;
  const RzvRecordID a = table_->InsertRecord(kSession, Row("A", &eight, "x").data());
  // A null record buffer is refused with 30903 on insert and on update, and the count stays 1.
  ExpectError([&] { table_->InsertRecord(kSession, nullptr); }, 30903, "Nil pointer occured");
  ExpectError([&] { table_->UpdateRecord(kSession, a, nullptr); }, 30903, "Nil pointer occured");
  EXPECT_EQ(table_->RecordCount(), 1);
  // Once closed, CheckConstraints is refused with 30709.
  table_->Close();
  ExpectError(
      [&] { table_->CheckConstraints(kSession, Row("A", &eight, "x").data(), nullptr, nullptr); },
      30709, "Table 'T' is not open");
}

TEST_F(ConstraintTest, DefinitionsSurviveReopenAndFollowRenamesAndDrops) {
  // The rename happens before reopening, so the stored check definition must carry the new name.
  table_->RenameField(kSession, "HOURS", "H");
  table_.reset();
  db_.Reopen();
  Open();
  // After reopening, the order is NN_NOTE, CK_HOURS, C_PK$CODE.
  ASSERT_EQ(table_->ConstraintCount(), 3);
  const RzvConstraintDef& check = table_->Constraint(1);
  EXPECT_EQ(check.Type(), RzvConstraintType::kCheck);
  EXPECT_EQ(check.object_name, "H");
  EXPECT_EQ(check.table_name, "T");
  EXPECT_EQ(check.minimum.AsInteger(), 0);
  EXPECT_EQ(check.maximum.AsInteger(), 24);
  const RzvConstraintDef& pk = table_->Constraint(2);
  EXPECT_EQ(pk.Name(), "C_PK$CODE");
  ASSERT_EQ(pk.columns.size(), 1u);
  // The primary-key column is bound to CODE by object ID.
  EXPECT_EQ(pk.columns[0].field_id, table_->Fields().Item(0).ObjectID());
  // Dropping the index by its lower-case name also drops its constraint, leaving 2.
  table_->DeleteIndex(kSession, "pk");
  EXPECT_EQ(table_->ConstraintCount(), 2);
}

TEST(ConstraintDefTest, DamagedOrOversizedDefinitionsAreRefused) {
  RzvConstraintDefUnique unique;
  unique.SetName("C_Unique$A$B");
  unique.object_name = "Idx";
  unique.table_name = "T";
  unique.columns = {{"A", 1}, {"B", 2}};
  RzvConstraintDefCheck check;
  check.SetName("CK");
  check.object_name = "F";
  check.minimum.SetAsString("a");
  // Each definition is written, then read back whole and from every shorter prefix.
  for (const RzvConstraintDef* def : {static_cast<const RzvConstraintDef*>(&unique),
                                      static_cast<const RzvConstraintDef*>(&check)}) {
    std::vector<uint8_t> image;
    RzvMetadataWriter out(&image);
    def->Write(out);
    // Every cut of the image fails cleanly; the whole reads back.
    for (size_t n = 0; n < image.size(); ++n) {
      RzvMetadataReader in(std::span<const uint8_t>(image.data(), n));
      // Each cut of the image gives a nonzero error code.
      EXPECT_NE(CodeOf([&] { RzvConstraintDef::Read(in); }), 0) << n;
    }
    RzvMetadataReader in(image);
    auto back = RzvConstraintDef::Read(in);
    EXPECT_EQ(back->Name(), def->Name());
    EXPECT_EQ(back->columns.size(), def->columns.size());
    // Read consumes the whole image and nothing more.
    EXPECT_EQ(in.Remaining(), 0u);
  }
  // A one-byte (length + 1) cannot hold 255 characters.
  check.object_name = std::string(255, 'f');
  std::vector<uint8_t> image;
  RzvMetadataWriter out(&image);
  // A 255-character object name is refused for the check with 30725.
  EXPECT_EQ(CodeOf([&] { check.Write(out); }), 30725);
  unique.object_name = std::string(255, 'i');
  // The same length is accepted for the unique definition.
  EXPECT_EQ(CodeOf([&] { unique.Write(out); }), 0);
  // The first byte, read as the constraint type, is 1: an unknown type refused with 30727.
  const uint8_t unknown[] = {1, 0, 0, 0, 0, 0};
  RzvMetadataReader in(unknown);
  ExpectError([&] { RzvConstraintDef::Read(in); }, 30727, "Unknown Constraint Type: '1'");
}

}  // namespace
}  // namespace rzv::testing
