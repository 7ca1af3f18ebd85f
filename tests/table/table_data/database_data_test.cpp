#include "engine/table/table_data/database_data.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/records/record_buffer.h"
#include "engine/table/table_data/database_data_list.h"
#include "engine/table/table_data/disk_database_data.h"
#include "engine/table/table_data/disk_table_data.h"
#include "rzv_test_support.h"
#include "storage/db_test_files.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;

RzvFieldDefs Fields() {
  RzvFieldDefs defs;
  defs.Add(RzvFieldDef("NAME", D::kString, 20));
  defs.Add(RzvFieldDef("N", D::kInteger));
  return defs;
}

RzvIndexDefs Indexes() {
  RzvIndexDefs defs;
  RzvIndexDef by_name;
  by_name.SetName("ByName");
  by_name.SetUnique(true);
  by_name.AddColumn("NAME");
  defs.Add(by_name);
  return defs;
}

std::vector<uint8_t> Row(const RzvFieldDefs& fields, const std::string& name, int32_t n) {
  return RecordBuilder(fields).Text(0, name.c_str()).Int(1, n).Build();
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class DatabaseDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("db.rzv");
    RzvDiskDatabaseOptions options;
    options.max_connections = 4;
    RzvDiskDatabaseData::CreateDatabase(path_, RzvPassword{"secret", 0}, options);
  }

  ScratchDir dir_;
  std::string path_;
  RzvDatabaseDataList list_;
  const RzvPassword password_{"secret", 0};
};

// Sessions of one file and name share one data whatever the case of either
// name; another database name is another data; a wrong password is refused
// with nothing left behind; the last session to leave frees the data.
TEST_F(DatabaseDataTest, ProcessListSharesAndFreesData) {
  int a = 0, b = 0, c = 0, d = 0;
  int32_t id_a = -1, id_b = -1, id_c = -1;
  RzvDiskDatabaseData& first =
      RzvDiskDatabaseData::ConnectSession(path_, "Main", password_, {}, &a, id_a, list_);
  RzvDiskDatabaseData& second =
      RzvDiskDatabaseData::ConnectSession(Upper(path_), "MAIN", password_, {}, &b, id_b, list_);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.SessionCount(), 2);
  EXPECT_EQ(id_a, 0);  // single-user: every session is 0
  EXPECT_EQ(id_b, 0);
  EXPECT_EQ(list_.Count(), 1);
  EXPECT_EQ(first.Password().algorithm, 0);

  int32_t id_d = -1;
  ExpectError(
      [&] {
        RzvDiskDatabaseData::ConnectSession(path_, "main", RzvPassword{"wrong", 0}, {}, &d, id_d,
                                            list_);
      },
      20298, "Database password is invalid.");
  EXPECT_EQ(first.SessionCount(), 2);
  // A data that cannot be opened never enters the list.
  EXPECT_THROW(RzvDiskDatabaseData::ConnectSession(dir_.File("missing.rzv"), "x", password_, {}, &d,
                                                   id_d, list_),
               RzvException);
  EXPECT_EQ(list_.Count(), 1);

  RzvDiskDatabaseData& other =
      RzvDiskDatabaseData::ConnectSession(path_, "Other", password_, {}, &c, id_c, list_);
  EXPECT_NE(&other, &first);
  // The second data of the same file in single-user mode finds the slots
  // taken by the first and reads only.
  EXPECT_TRUE(other.IsReadOnly());
  EXPECT_FALSE(first.IsReadOnly());
  list_.Disconnect(other, &c);
  EXPECT_EQ(list_.Count(), 1);

  list_.Disconnect(first, &a);
  EXPECT_EQ(list_.Find(path_, "main"), &first);
  list_.Disconnect(first, &b);
  EXPECT_EQ(list_.Find(path_, "main"), nullptr);
  EXPECT_EQ(list_.Count(), 0);
}

// Table data are found case-insensitively; a session's transaction spans
// tables, its rollback makes every table reread its counters and a failed
// operation inside it leaves only the rollback.
TEST_F(DatabaseDataTest, SessionTransactionsSpanTables) {
  int owner = 0;
  int32_t session = -1;
  RzvDiskDatabaseData& data =
      RzvDiskDatabaseData::ConnectSession(path_, "db", password_, {}, &owner, session, list_);
  data.CreateTable("Alpha", Fields(), Indexes());
  data.CreateTable("Beta", Fields(), Indexes());
  RzvTableData& alpha = data.FindOrCreateTableData("alpha");
  EXPECT_EQ(&alpha, &data.FindOrCreateTableData("ALPHA"));
  EXPECT_EQ(data.TableDataCount(), 1);
  RzvDiskTableData& beta = data.DiskTable("BETA");
  alpha.OpenTable(session, false);
  beta.OpenTable(session, false);
  const RzvFieldDefs& f = alpha.Fields();

  alpha.InsertRecord(session, Row(f, "kept", 1).data());
  data.StartTransaction(session);
  EXPECT_TRUE(data.InTransaction(session));
  alpha.InsertRecord(session, Row(f, "a", 2).data());
  beta.InsertRecord(session, Row(f, "b", 3).data());
  EXPECT_EQ(alpha.RecordCount(), 2);
  data.RollbackSession(session);
  EXPECT_FALSE(data.InTransaction(session));
  EXPECT_EQ(alpha.RecordCount(), 1);
  EXPECT_EQ(beta.RecordCount(), 0);
  ExpectTableConsistent(beta, session);

  data.StartTransaction(session);
  alpha.InsertRecord(session, Row(f, "a", 2).data());
  EXPECT_THROW(alpha.InsertRecord(session, Row(f, "a", 9).data()), RzvException);  // duplicate
  beta.InsertRecord(session, Row(f, "b", 3).data());
  // A step failing inside the transaction marks it failed.
  beta.SetFailureHook([] { throw RzvException(1, "injected"); });
  EXPECT_THROW(beta.InsertRecord(session, Row(f, "c", 4).data()), RzvException);
  beta.SetFailureHook({});
  EXPECT_EQ(CodeOf([&] { alpha.InsertRecord(session, Row(f, "d", 5).data()); }), 30710);
  EXPECT_THROW(data.CommitSession(session), RzvException);
  data.RollbackSession(session);
  EXPECT_EQ(alpha.RecordCount(), 1);
  EXPECT_EQ(beta.RecordCount(), 0);

  data.StartTransaction(session);
  alpha.InsertRecord(session, Row(f, "a", 2).data());
  beta.InsertRecord(session, Row(f, "b", 3).data());
  data.CommitSession(session);
  alpha.CloseTable(session);
  beta.CloseTable(session);
  EXPECT_FALSE(beta.IsOpen());
  list_.Disconnect(data, &owner);

  // Read back from the file through a fresh data.
  RzvDiskDatabaseData& again =
      RzvDiskDatabaseData::ConnectSession(path_, "db", password_, {}, &owner, session, list_);
  RzvDiskTableData& alpha2 = again.DiskTable("Alpha");
  alpha2.OpenTable(session, false);
  EXPECT_EQ(alpha2.RecordCount(), 2);
  ExpectTableConsistent(alpha2, session);
  alpha2.CloseTable(session);
  list_.Disconnect(again, &owner);
}

// Two multi-user opens of one file in one process behave as two processes:
// each session has its own slot, a reader rereads the counters the other
// committed, open and read locks keep each other out with their messages.
TEST_F(DatabaseDataTest, MultiUserLocksAndReread) {
  RzvDiskDatabaseOptions multi;
  multi.multi_user = true;
  RzvDiskDatabaseData a(path_, "a");
  RzvDiskDatabaseData b(path_, "b");
  a.Open(password_, multi);
  b.Open(password_, multi);
  int owner_a = 0, owner_b = 0;
  const int32_t sa = a.Connect(&owner_a);
  const int32_t sb = b.Connect(&owner_b);
  EXPECT_NE(sa, sb);
  a.CreateTable("T", Fields(), Indexes());
  RzvDiskTableData& ta = a.DiskTable("T");
  RzvDiskTableData& tb = b.DiskTable("t");
  ta.OpenTable(sa, false);
  tb.OpenTable(sb, false);
  const RzvFieldDefs& f = ta.Fields();

  tb.InsertRecord(sb, Row(f, "x", 1).data());
  tb.InsertRecord(sb, Row(f, "y", 2).data());
  EXPECT_EQ(ta.RecordCount(), 0);  // cached, not reread yet
  EXPECT_EQ(ta.CountRecords(sa), 2);
  EXPECT_EQ(ta.RecordAtRecNo(sa, 2), tb.RecordAtRecNo(sb, 2));
  EXPECT_EQ(ta.RecNoOfRecord(sa, tb.RecordAtRecNo(sb, 1)), 1);
  RzvGetRecordRequest request;
  request.BeforeFirst = true;
  request.Mode = grmNext;
  ta.GetRecord(sa, request);
  EXPECT_EQ(request.Result, grOK);

  // An exclusive open elsewhere waits for the shared one and fails.
  RzvDiskDatabaseData c(path_, "c");
  c.Open(password_, multi);
  int owner_c = 0;
  const int32_t sc = c.Connect(&owner_c);
  c.LockManager().SetOpenTableAttempts({std::chrono::milliseconds(2), 3});
  EXPECT_EQ(CodeOf([&] { c.DiskTable("T").OpenTable(sc, true); }), 20208);
  EXPECT_FALSE(c.DiskTable("T").IsOpen());
  EXPECT_EQ(c.DiskTable("T").CursorCount(), 0);

  // A commit lock (kind 4) elsewhere keeps readers out.
  ASSERT_TRUE(b.LockManager().LockTable(sb, tb.LockFile(), kRzvTableLockCommit,
                                        {std::chrono::milliseconds(2), 3}));
  a.SetReadLockAttempts({std::chrono::milliseconds(2), 3});
  ExpectError([&] { ta.CountRecords(sa); }, 20221, "Table is locked");
  b.LockManager().UnlockTable(sb, tb.LockFile(), kRzvTableLockCommit);
  EXPECT_EQ(ta.CountRecords(sa), 2);

  // Nested reads take the lock once and leave nothing held.
  ta.BeginRead(sa);
  ta.BeginRead(sa);
  EXPECT_EQ(a.LockManager().LockCount(sa, ta.LockFile().StartPageNo(), kRzvTableLockRead), 1);
  ta.EndRead(sa);
  ta.EndRead(sa);
  EXPECT_EQ(a.LockManager().LockCount(sa, ta.LockFile().StartPageNo(), kRzvTableLockRead), 0);

  ta.CloseTable(sa);
  tb.CloseTable(sb);
  // With no other open, the exclusive open succeeds, and then shuts others out.
  c.DiskTable("T").OpenTable(sc, true);
  a.LockManager().SetOpenTableAttempts({std::chrono::milliseconds(2), 3});
  EXPECT_EQ(CodeOf([&] { ta.OpenTable(sa, false); }), 20209);
  c.DiskTable("T").CloseTable(sc);
  c.Disconnect(&owner_c);
  b.Disconnect(&owner_b);
  a.Disconnect(&owner_a);
}

}  // namespace
}  // namespace rzv::testing
