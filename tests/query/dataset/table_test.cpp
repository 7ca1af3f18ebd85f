// Table objects: index choice by name and by fields, table definitions and
// their checks, index maintenance on an open table, table operations and
// copies between files, and queries through the SQL processor seam.
#include "engine/query/dataset/table.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "engine/query/database/database_error.h"
#include "engine/query/dataset/query.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

using Strings = std::vector<std::string>;
using D = RzvDeclaredType;

// Exercises table objects against the fixture's database: choosing an order by index name or by
// field list, adding and dropping indexes while queries are open, query parameters and the SQL
// processor seam, table creation with its field and index checks, table housekeeping, and copying
// a table into another file. Failures are checked by the numeric code CodeOf returns, or by text
// in the engine error. Several tests start a transaction only to show that a structure change is
// refused inside it, then roll back.
RzvVariant Text(const std::string& s) {
  RzvVariant v;
  v.SetAsString(s);
  return v;
}

TEST_F(DatasetTest, IndexNameReadsBackAsSetWhileTheStoredNameDiffers) {
  RzvTable& t = LogTable({"B", "A", "C"});
  // Moving to the last record first lets the next checks show that the current record survives the
  // switch of order.
  t.Last();
  t.SetIndexName("RecNumR");  // stored as "RECNumR"
  // The lookup ignores case, yet IndexName gives back the caller's spelling rather than the stored
  // one.
  EXPECT_EQ(t.IndexName(), "RecNumR");
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "C");
  // Under this index the order matches insertion order: B, A, C.
  EXPECT_EQ(Names(t), (Strings{"B", "A", "C"}));
  // Choosing an order by field names clears the index name, so the two ways of choosing an order
  // replace each other.
  t.SetIndexFieldNames("NAME");
  EXPECT_EQ(t.IndexName(), "");
  EXPECT_EQ(t.IndexFieldNames(), "NAME");
  EXPECT_EQ(Names(t), (Strings{"A", "B", "C"}));
  // On an open table an unknown name throws at once.
  EXPECT_EQ(CodeOf([&] { t.SetIndexName("Nope"); }), 10325);
  EXPECT_EQ(t.IndexFieldNames(), "NAME");  // the order in force stays
  t.Close();
  // On a closed table the unknown name is accepted and only checked by Open, which then fails,
  // leaves the table inactive and holds no attachment on the database.
  t.SetIndexName("nope");
  EXPECT_EQ(CodeOf([&] { t.Open(); }), 10325);
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(db_->AttachCount(), 0);
}

TEST_F(DatasetTest, AddIndexOnAnOpenTableWithTwoQueriesOpenKeepsThePosition) {
  CopySelectScope sql;
  RzvTable& t = LogTable({"D", "B", "A", "C"}, {4, 2, 1, 3}, false);
  RzvQuery q1, q2;
  // Both queries stay open while the table's indexes change, and q2 is moved to its last row.
  for (RzvQuery* q : {&q1, &q2}) {
    q->SetDatabaseName(db_->DatabaseName());
    q->SetSQL("SELECT * FROM GND");
    q->Open();
  }
  q2.Last();
  ASSERT_TRUE(t.Locate("NAME", {Text("B")}));
  // Adding an index keeps the current record: B is still current, and RecNo is still 2 in the
  // order in force.
  t.AddIndex("ByNDesc", "N", ixDescending);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "B");
  EXPECT_EQ(t.RecNo(), 2);
  t.SetIndexName("ByNDesc");
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "B");
  // Descending on N turns 4, 3, 2, 1 into D, C, B, A.
  EXPECT_EQ(Names(t), (Strings{"D", "C", "B", "A"}));
  // The open queries keep their row count and positions: q1 on its first row D, q2 on its last row
  // C.
  EXPECT_EQ(q1.RecordCount(), 4);
  EXPECT_EQ(q1.FieldByName("NAME").AsString(), "D");
  EXPECT_EQ(q2.FieldByName("NAME").AsString(), "C");
  EXPECT_TRUE(q1.ReadOnly());
  // A column in the descending list is descending without the option.
  t.AddIndex("ByNameDesc", "N;NAME", 0, "NAME");
  // Dropping the index in force clears IndexName.
  t.DeleteIndex("ByNDesc");
  EXPECT_EQ(t.IndexName(), "");
  t.SetIndexName("ByNameDesc");
  // N ascending gives 1, 2, 3, 4, which is A, B, C, D; the descending NAME only breaks ties, and N
  // has none.
  EXPECT_EQ(Names(t), (Strings{"A", "B", "C", "D"}));
  // An empty name, an empty field list and an unknown field each raise a code of their own.
  EXPECT_EQ(CodeOf([&] { t.AddIndex("", "N"); }), 20046);
  EXPECT_EQ(CodeOf([&] { t.AddIndex("X", ""); }), 20047);
  EXPECT_EQ(CodeOf([&] { t.AddIndex("X", "NOPE"); }), 20050);
  // Inside a transaction both adding and deleting an index are refused; Rollback then ends the
  // transaction.
  db_->StartTransaction();
  EXPECT_EQ(CodeOf([&] { t.AddIndex("X", "N"); }), 20175);
  EXPECT_EQ(CodeOf([&] { t.DeleteIndex("ByN"); }), 20177);
  db_->Rollback();
}

TEST_F(DatasetTest, QueriesNeedTextParametersAndAProcessor) {
  RzvQuery q;
  q.SetDatabaseName(db_->DatabaseName());
  // A one-word text fails to open.
  q.SetSQL("S");
  EXPECT_EQ(CodeOf([&] { q.Open(); }), 30142);
  // Only :a and ? count as parameters. The :x and : inside quotes are literal, and :A matches :a
  // without case, so it adds no entry.
  q.SetSQL("SELECT * FROM T WHERE A = :a AND B = ? AND C = ':x' AND D = \":\" AND E = :A");
  ASSERT_EQ(q.Params().size(), 2u);
  EXPECT_EQ(q.Params()[0].Name, "a");
  // A positional ? parameter has an empty name.
  EXPECT_EQ(q.Params()[1].Name, "");
  q.SetParam("a", Text("kept"));
  // Replacing the SQL keeps the value of a parameter whose name is still present, while new names
  // start as null.
  q.SetSQL("SELECT * FROM T WHERE B = :b OR A = :a");
  EXPECT_EQ(q.ParamByName("a").Value.AsString(), "kept");
  EXPECT_TRUE(q.ParamByName("b").Value.IsNull());
  {
    // Without a processor installed.
    const RzvSqlProcessorFactory installed = RzvSetSqlProcessorFactory({});
    EXPECT_EQ(CodeOf([&] { q.Open(); }), 30143);
    // The previous factory is restored so the later steps and tests still have a processor.
    RzvSetSqlProcessorFactory(installed);
  }
  // The failed opens leave the query inactive and the database unattached.
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(db_->AttachCount(), 0);
  // With the scope in force, ExecSQL runs and reports one row affected.
  CopySelectScope sql;
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 1);
}

TEST_F(DatasetTest, CreateTableChecksAndDerivedConstraints) {
  RzvTable& t = Table("T2");
  // Builds one field definition, with size 0 and not required by default.
  auto field = [](const char* name, D type, int32_t size = 0, bool required = false) {
    RzvFieldDefItem f;
    f.Name = name;
    f.DataType = type;
    f.Size = size;
    f.Required = required;
    return f;
  };
  struct Case {
    RzvFieldDefItem field;
    int32_t code;
  };
  RzvFieldDefItem compressed = field("M", D::kMemo);
  compressed.BlobCompressionAlgorithm = 1;
  compressed.BlobCompressionMode = 0;
  // Each bad field is paired with a valid integer A, so only the second field trips a check: no
  // name, a string of size 0, bytes of size -1, and a memo with a compression algorithm set.
  for (const Case& c : std::vector<Case>{{field("", D::kInteger), 30499},
                                         {field("S", D::kString, 0), 30453},
                                         {field("B", D::kBytes, -1), 30453},
                                         {compressed, 20257}}) {
    t.FieldDefs() = {field("A", D::kInteger), c.field};
    EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), c.code);
  }
  t.FieldDefs() = {field("K", D::kString, 10, true), field("G", D::kGuid), field("V", D::kInteger)};
  RzvIndexDefItem pk;
  pk.Name = "PK";
  pk.Fields = "K";
  pk.Options = ixPrimary;
  RzvIndexDefItem bad = pk;
  bad.Name = "";
  // Index checks: no name, no fields, and a list naming an unknown field, written here with a
  // comma.
  t.IndexDefs() = {bad};
  EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), 20048);
  bad.Name = "X";
  bad.Fields = "";
  t.IndexDefs() = {bad};
  EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), 20049);
  bad.Fields = "K,NOPE";
  t.IndexDefs() = {bad};
  EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), 20050);
  t.IndexDefs() = {pk};
  // Creating the table is also refused inside a transaction.
  db_->StartTransaction();
  EXPECT_EQ(CodeOf([&] { t.CreateTable(); }), 20182);
  db_->Rollback();
  t.CreateTable();
  // After creation the definitions count as stored, and UpdateDefs reads them back: the GUID field
  // comes back with size 38, and K is still required.
  EXPECT_TRUE(t.StoreDefs());
  t.UpdateDefs();
  ASSERT_EQ(t.FieldDefs().size(), 3u);
  EXPECT_EQ(t.FieldDefs()[1].Size, 38);  // GUID
  EXPECT_TRUE(t.FieldDefs()[0].Required);
  t.Open();
  t.Append();
  t.FieldByName("V").SetAsInteger(1);
  // Posting without K breaks the not-null constraint, whose name C_NotNull$K is built from the
  // field name.
  try {
    t.Post();
    FAIL();
  } catch (const RzvEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("C_NotNull$K"), std::string::npos) << e.what();
  }
  t.FieldByName("K").SetAsString("k");
  t.Post();
  t.Append();
  t.FieldByName("K").SetAsString("k");
  // A second K of 'k' breaks the primary key, whose constraint name C_PK$K joins index PK and
  // field K.
  try {
    t.Post();
    FAIL();
  } catch (const RzvEngineError& e) {
    EXPECT_NE(std::string(e.what()).find("C_PK$K"), std::string::npos) << e.what();
  }
  // Cancel drops the rejected append.
  t.Cancel();
  // Table names compare without case.
  EXPECT_EQ(RzvTableList::SameName("a", "A"), true);
}

TEST_F(DatasetTest, DeleteEmptyRenameAndExists) {
  RzvTable& t = LogTable({"A", "B"});
  EXPECT_TRUE(t.Exists());
  // EmptyTable removes every record while the table stays open.
  t.EmptyTable();
  EXPECT_EQ(t.RecordCount(), 0);
  t.Close();
  // After Close, the rename changes TableName, and TableExists finds the new name in any case
  // while the old one is gone.
  t.RenameTable("LOG2");
  EXPECT_EQ(t.TableName(), "LOG2");
  EXPECT_TRUE(db_->TableExists("log2"));
  EXPECT_FALSE(db_->TableExists("GND"));
  t.Open();
  // DeleteTable leaves the table inactive and drops it from the file.
  t.DeleteTable();
  EXPECT_FALSE(t.Active());
  EXPECT_FALSE(t.Exists());
  // A name made only of blanks fails on Open with a database error.
  RzvTable& blank = Table("   ");
  EXPECT_THROW(blank.Open(), RzvDatabaseError);
}

// Index and emptying operations on a closed table open a cursor for the
// call alone; they used to fail with "Cursor on table ... is not open".
TEST_F(DatasetTest, StructureOperationsOnAClosedTable) {
  RzvTable& t = LogTable({"A", "B", "C"}, {3, 1, 2});
  t.Close();
  t.AddIndex("ByS", "S");
  // The second delete of the same index throws because ByN is already gone.
  t.DeleteIndex("ByN");
  EXPECT_THROW(t.DeleteIndex("ByN"), RzvException);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetIndexName("ByS");
  EXPECT_EQ(t.IndexName(), "ByS");
  // ByN was dropped above, so choosing it throws.
  EXPECT_THROW(t.SetIndexName("ByN"), RzvException);
  t.Close();
  // Emptying a closed table leaves it closed.
  t.EmptyTable();
  EXPECT_FALSE(t.Active());
  t.Open();
  EXPECT_EQ(t.RecordCount(), 0);
}

TEST_F(DatasetTest, CopyTableIntoAnotherFileAndNeverIntoItself) {
  RzvTable& t = LogTable({"A", "B", "C"});
  // The first record gets a 5000-character note so that long text must travel with the copy; Next
  // then makes B current.
  t.Edit();
  t.FieldByName("NOTE").SetAsString(std::string(5000, 'm'));
  t.Post();
  t.Next();
  const std::string other = dir_.File("other.rzv");
  auto dest = MakeDatabase(other, "dest-pw");
  dest->CreateDatabase();
  // Copying into another file, given its path and password, keeps the source position.
  EXPECT_TRUE(t.CopyTable("COPY", other, "dest-pw"));
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "B");  // position kept
  // Without the overwrite flag a second copy fails, and the message names the file and table as
  // path.COPY.
  ExpectError([&] { t.CopyTable("COPY", other, "dest-pw"); }, 30448,
              "Table '" + other + ".COPY' already exists");
  // With the flag set to true, the existing copy is replaced.
  EXPECT_TRUE(t.CopyTable("COPY", other, "dest-pw", true));
  // The same file under another spelling of its path.
  const std::string same = dir_.File("./data.rzv");
  const std::string link = dir_.File("link.rzv");
  std::filesystem::create_symlink(path_, link);
  // The data file reached through a ./ path, through a symlink, and through the empty path each
  // count as the source file, so copying GND onto itself is refused even with overwrite.
  for (const std::string& target : {same, link, std::string()}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(CodeOf([&] { t.CopyTable("gnd", target, "secret", true); }), 30447);
  }
  // The refused copies leave the source's three records in place.
  EXPECT_EQ(t.RecordCount(), 3);
  // A different table name in the same file is allowed.
  EXPECT_TRUE(t.CopyTable("GND_COPY", same, "secret"));
  RzvTable& copy = Table("COPY", dest.get());
  copy.Open();
  EXPECT_EQ(Names(copy), (Strings{"A", "B", "C"}));
  copy.First();
  EXPECT_EQ(copy.FieldByName("NOTE").AsString(), std::string(5000, 'm'));
  // ID values come across unchanged; the first is 1.
  EXPECT_EQ(copy.FieldByName("ID").AsInteger(), 1);
  copy.SetIndexName("ByName");  // indexes came along
  copy.Close();
  // The table object reports no records before it is opened, and the three copied ones once it is
  // open.
  EXPECT_EQ(Table("GND_COPY").RecordCount(), 0);
  RzvTable& second = Table("GND_COPY");
  second.Open();
  EXPECT_EQ(second.RecordCount(), 3);
}

}  // namespace
}  // namespace rzv::testing
