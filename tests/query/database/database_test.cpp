// Database objects and sessions: opening with the password retry, the
// file checks, closing datasets in order, transactions, the registries and
// the memory database.
#include "engine/query/database/database.h"

#include <gtest/gtest.h>

#include "engine/query/database/database_error.h"
#include "engine/query/database/session.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

using Strings = std::vector<std::string>;

// It returns the message of an RzvDatabaseError, or an empty string when f returns normally. Other
// exception types propagate and fail the test.
std::string DatabaseErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RzvDatabaseError& e) {
    return e.what();
  }
  return "";
}

// The expected version string ends in a space.
TEST_F(DatasetTest, OpeningChecksTheFileAndRetriesThePasswordBoundedly) {
  EXPECT_EQ(db_->CurrentVersion(), "5.13 ");
  db_->Close();
  auto missing = MakeDatabase(dir_.File("none.rzv"), "x");
  EXPECT_EQ(DatabaseErrorOf([&] { missing->Open(); }),
            "Database file '" + dir_.File("none.rzv") + "' does not exist");
  auto unnamed = std::make_unique<RzvDatabase>();
  EXPECT_EQ(DatabaseErrorOf([&] { unnamed->Open(); }), "Database name missing");

  auto wrong = MakeDatabase(path_, "wrong");
  EXPECT_EQ(CodeOf([&] { wrong->Open(); }), 30445);
  EXPECT_FALSE(wrong->Connected());
  // The handler asks for a retry every time and sets the right password on its second call. The
  // open therefore succeeds after exactly two calls.
  int calls = 0;
  wrong->OnPassword = [&](RzvDatabase& d, bool& retry) {
    ++calls;
    retry = true;
    if (calls == 2) d.SetPassword("secret");
  };
  wrong->Open();
  EXPECT_TRUE(wrong->Connected());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(wrong->CryptoAlgorithm(), 1);  // read back from the file
  wrong->Close();
  wrong->SetPassword("still wrong");
  calls = 0;
  // This handler keeps asking for a retry without changing the password. Open gives up after
  // kMaxPasswordRetries calls and still fails with 30445.
  wrong->OnPassword = [&](RzvDatabase&, bool& retry) {
    ++calls;
    retry = true;
  };
  EXPECT_EQ(CodeOf([&] { wrong->Open(); }), 30445);
  EXPECT_EQ(calls, RzvDatabase::kMaxPasswordRetries);
  EXPECT_FALSE(wrong->Connected());
}

TEST_F(DatasetTest, FileNameTableQuestionsAndTransactions) {
  db_->SetDatabaseFileName(path_);
  // Setting the file name the database already has does not close it. A different name closes both
  // the database and its open datasets.
  EXPECT_TRUE(db_->Connected());  // same value: stays open
  LogTable({"A"});
  db_->SetDatabaseFileName(dir_.File("x.rzv"));
  EXPECT_FALSE(db_->Connected());
  EXPECT_FALSE(tables_.back()->Active());  // closed with the database
  db_->SetDatabaseFileName(path_);
  EXPECT_TRUE(db_->DatabaseExists());
  Strings names;
  db_->GetTableNames(names);
  EXPECT_EQ(names, (Strings{"GND"}));
  // GetTableNames opens the closed database only for the call. TableExists, which also matches
  // "gnd" to GND, leaves it open.
  EXPECT_FALSE(db_->Connected());  // opened for the call only
  EXPECT_TRUE(db_->TableExists("gnd"));
  EXPECT_TRUE(db_->Connected());  // stays open
  EXPECT_EQ(DatabaseErrorOf([&] { db_->SetDatabaseName("OTHER"); }),
            "Cannot perform this operation on an open database");
  db_->StartTransaction();
  EXPECT_EQ(DatabaseErrorOf([&] { db_->StartTransaction(); }), "Database already in transaction");
  db_->Commit(false);
  EXPECT_FALSE(db_->InTransaction());
  std::string log;
  EXPECT_EQ(DatabaseErrorOf([&] { db_->ChangePassword("new", log); }),
            "Cannot perform this operation on an open database");
}

// Queries close first in the order they opened, so q1 closes before q2 even though t3 opened in
// between. Tables then close from the last opened back to the first.
TEST_F(DatasetTest, CloseDataSetsClosesQueriesFirstThenTablesFromTheLast) {
  CopySelectScope sql;
  LogTable({"A"}, {}, false);
  std::vector<std::string> closed;
  // The name is captured by value, so each dataset's AfterClose records its own label into the
  // shared list.
  auto track = [&](RzvDataSet& d, const std::string& name) {
    d.AfterClose = [&closed, name](RzvDataSet&) { closed.push_back(name); };
  };
  RzvTable& t1 = *tables_.back();
  track(t1, "t1");
  RzvQuery q1, q2;
  RzvTable& t2 = Table();
  track(t2, "t2");
  t2.Open();
  for (RzvQuery* q : {&q1, &q2}) {
    q->SetDatabaseName(db_->DatabaseName());
    q->SetSQL("SELECT * FROM GND");
  }
  track(q1, "q1");
  track(q2, "q2");
  q1.Open();
  RzvTable& t3 = Table();
  track(t3, "t3");
  t3.Open();
  q2.Open();
  // The five attachments are t1, which LogTable opened, then t2, q1, t3 and q2.
  EXPECT_EQ(db_->AttachCount(), 5);
  db_->CloseDataSets();
  EXPECT_EQ(closed, (Strings{"q1", "q2", "t3", "t2", "t1"}));
  EXPECT_EQ(db_->AttachCount(), 0);
  EXPECT_TRUE(db_->Connected());  // KeepConnection
}

TEST_F(DatasetTest, WithoutKeepConnectionTheLastDatasetClosesTheDatabase) {
  RzvTable& t1 = LogTable({"A"});
  db_->SetKeepConnection(false);
  RzvTable& t2 = Table();
  t2.Open();
  t1.Close();
  EXPECT_TRUE(db_->Connected());
  t2.Close();
  EXPECT_FALSE(db_->Connected());
  t1.Open();
  t2.Open();
  db_->Close();  // the datasets detach while the database closes
  EXPECT_FALSE(t1.Active());
  EXPECT_FALSE(t2.Active());
  // A temporary database object goes with its last dataset.
  RzvSession session(UniqueName("S"));
  session.SetKeepConnections(false);
  RzvTable m;
  m.SetSessionName(session.SessionName());
  m.SetDatabaseName("MEMORY");
  m.SetTableName(UniqueName("M"));
  DefineLogTable(m, false);
  m.CreateTable();
  EXPECT_EQ(session.FindDatabase("MEMORY"), nullptr);
  m.Open();
  EXPECT_NE(session.FindDatabase("MEMORY"), nullptr);
  m.DeleteTable();
  EXPECT_EQ(session.FindDatabase("MEMORY"), nullptr);
}

TEST_F(DatasetTest, RegistriesNamesAndTheMemoryDatabase) {
  EXPECT_EQ(RzvSessionList::Default().SessionName(), "Default");
  // An empty session name resolves to the default session.
  EXPECT_EQ(&RzvSessionList::Find(""), &RzvSessionList::Default());
  ExpectError([] { RzvSessionList::Find("nope"); }, 20002, "Invalid session name 'nope'");
  RzvSession own("Own");
  // Session names are matched case-insensitively, so "OWN" finds "Own" and creating "own" counts
  // as a duplicate.
  EXPECT_EQ(&RzvSessionList::Find("OWN"), &own);
  EXPECT_EQ(DatabaseErrorOf([] { RzvSession again("own"); }), "Duplicate session name 'own'");
  RzvDatabase twin;
  // Database names must be unique within a session. The same name is accepted once twin moves to
  // the "Own" session.
  EXPECT_EQ(DatabaseErrorOf([&] { twin.SetDatabaseName(db_->DatabaseName()); }),
            "Duplicate database name '" + db_->DatabaseName() + "'");
  twin.SetSessionName("Own");
  twin.SetDatabaseName(db_->DatabaseName());  // another session: allowed

  // A dataset naming "MEMORY" gets a temporary database object.
  RzvTable mem;
  // Marking the table as in memory sets its database name to "MEMORY" with no database object
  // being named.
  mem.SetInMemory(true);
  EXPECT_EQ(mem.DatabaseName(), "MEMORY");
  mem.SetTableName(UniqueName("M"));
  DefineLogTable(mem, false);
  mem.CreateTable();
  mem.Open();
  mem.Append();
  mem.FieldByName("NAME").SetAsString("m");
  mem.Post();
  EXPECT_EQ(mem.RecordCount(), 1);
  // The lowercase lookup finds the temporary object created for the open table. That object runs
  // in SilentMode.
  RzvDatabase* temp = RzvSessionList::Default().FindDatabase("memory");
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(temp->IsTemporary());
  EXPECT_TRUE(temp->SilentMode());
  mem.DeleteTable();
}

}  // namespace
}  // namespace rzv::testing
