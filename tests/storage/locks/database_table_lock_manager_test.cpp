/*
 * Checks the table lock manager: which lock kinds can coexist, how waiting and retries behave, and
 * what is left behind when processes share or leave a database. Each LockTestConnection is a
 * separate handle onto the fixture's database with its own manager, so two connections in one
 * process behave like two processes, while sessions on one handle share one manager. Kinds 0 to 6
 * go through LockTable, except kind 5, which is the record lock taken with LockRecord. The retry
 * argument is a pause and a number of tries. The tests also inspect lock bytes in the table files
 * directly, at kind times the connection count plus the session.
 */
#include "engine/storage/locks/database_table_lock_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "rzv_test_support.h"
#include "storage/db_test_files.h"
#include "storage/lock_test_processes.h"

namespace rzv {
namespace {

using ::rzv::testing::ChildProcess;
using ::rzv::testing::CodeOf;
using ::rzv::testing::ExpectError;
using ::rzv::testing::kOneTry;
using ::rzv::testing::LockTestConnection;
using ::rzv::testing::LockTestDatabase;
using ::rzv::testing::ScratchDir;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Two records that differ only in the second field, so any clash between them comes from
// table-level rules and not from asking for the same record.
constexpr RzvRecordLockId kRecordA{7, 1};
constexpr RzvRecordLockId kRecordB{7, 2};

class DatabaseTableLockManagerTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  // A fresh database for each test, with two tables reached as Table(0) and Table(1); each test
  // opens its own handles on it.
  LockTestDatabase db_ = LockTestDatabase::Create(dir_.File("t.rzv"), 8, 2);
};

// Takes kind k for a session: LockRecord for kind 5, LockTable otherwise.
bool Take(RzvDatabaseTableLockManager& m, int32_t session, RzvInternalDBDirectAccessFile& t,
          int32_t kind, const RzvRecordLockId& record) {
  // Lets the compatibility loop treat the record lock as kind 5, alongside the table kinds.
  if (kind == kRzvTableLockRecord) return m.LockRecord(session, t, kOneTry, record);
  return m.LockTable(session, t, kind, kOneTry);
}

void Give(RzvDatabaseTableLockManager& m, int32_t session, RzvInternalDBDirectAccessFile& t,
          int32_t kind, const RzvRecordLockId& record) {
  // Mirrors Take, so each granted lock can be undone with the same arguments.
  if (kind == kRzvTableLockRecord) return m.UnlockRecord(session, t, record);
  m.UnlockTable(session, t, kind);
}

TEST_F(DatabaseTableLockManagerTest, CompatibilityMatrix) {
  // kAllowed[held][wanted]: may a session take `wanted` while another holds `held`?
  constexpr int kAllowed[7][7] = {
      {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 0, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
      {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0},
  };
  // The holder is another process's handle; the asker's sessions 1 and 2
  // share one handle, so its own sessions must see each other as well.
  LockTestConnection holder(db_, true);
  // The asker always asks with session 1; when the holder is this same handle it holds with
  // session 2, so the two never share a session.
  LockTestConnection asker(db_, true);
  for (int held = 0; held < 7; ++held) {
    for (int wanted = 0; wanted < 7; ++wanted) {
      for (auto [holding, h_session] : {std::pair{&holder, 0}, std::pair{&asker, 2}}) {
        SCOPED_TRACE(::testing::Message()
                     << "held " << held << " wanted " << wanted
                     << (holding == &holder ? " other handle" : " same handle"));
        RzvDatabaseTableLockManager& hm = holding->Locks();
        // Nothing is held before this line, so taking the held kind must always succeed; only the
        // second request tests the matrix.
        ASSERT_TRUE(Take(hm, h_session, holding->Table(), held, kRecordA));
        const bool got = Take(asker.Locks(), 1, asker.Table(), wanted, kRecordB);
        // For example, held 1 and wanted 4 is 0, so a commit lock is refused beside any read lock,
        // which the next test turns into a wait; row 6 is all zeros, so nothing gets in beside
        // kind 6.
        EXPECT_EQ(got, kAllowed[held][wanted] == 1);
        if (got) Give(asker.Locks(), 1, asker.Table(), wanted, kRecordB);
        // Both locks are given back so that the next pair starts from an empty lock table; a
        // leftover lock would skew every later cell.
        Give(hm, h_session, holding->Table(), held, kRecordA);
      }
    }
  }
}

TEST_F(DatabaseTableLockManagerTest, CommitLockWaitsForAReaderInAnotherProcess) {
  ChildProcess reader([&](ChildProcess& self) {
    LockTestConnection c(db_, true);
    const int32_t s = c.Sessions().Connect();
    // Reports no instead of hanging if the read lock is refused, so the parent's ASSERT fails at
    // once.
    if (!c.Locks().LockTable(s, c.Table(), kRzvTableLockRead, kOneTry)) return std::string("no");
    self.Tell("reading");
    self.AwaitGo();
    // Sleeping after Go sets a lower bound on how long the parent's commit lock must wait.
    std::this_thread::sleep_for(milliseconds(150));
    c.Locks().UnlockTable(s, c.Table(), kRzvTableLockRead);
    return std::string("done");
  });
  ASSERT_EQ(reader.Line(), "reading");

  LockTestConnection c(db_, true);
  const int32_t s = c.Sessions().Connect();
  ASSERT_TRUE(c.Locks().LockTable(s, c.Table(), kRzvTableLockRead, kOneTry));  // readers share
  c.Locks().UnlockTable(s, c.Table(), kRzvTableLockRead);
  // Three tries 4 ms apart cannot outlast the child's read lock, so this request fails.
  EXPECT_FALSE(c.Locks().LockTable(s, c.Table(), kRzvTableLockCommit, {milliseconds(4), 3}));

  const auto start = steady_clock::now();
  reader.Go();
  // Up to 200 tries 20 ms apart, about four seconds in all, leaves ample room for the child's 150
  // ms before it unlocks.
  EXPECT_TRUE(c.Locks().LockTable(s, c.Table(), kRzvTableLockCommit, {milliseconds(20), 200}));
  // The lock cannot be granted before the child unlocks, so at least 150 ms must have passed since
  // Go.
  EXPECT_GE(steady_clock::now() - start, milliseconds(150));
  EXPECT_EQ(reader.Line(), "done");
}

TEST_F(DatabaseTableLockManagerTest, AWaitingSessionLetsTheOthersOfItsProcessGoOn) {
  LockTestConnection c(db_, true);
  RzvDatabaseTableLockManager& m = c.Locks();
  // Sessions 0 and 1 share this one manager; the read lock held by session 0 blocks the commit
  // lock that session 1 asks for.
  ASSERT_TRUE(m.LockTable(0, c.Table(), kRzvTableLockRead, kOneTry));
  bool got = false;
  std::thread waiter([&] {
    got = m.LockTable(1, c.Table(), kRzvTableLockCommit, {milliseconds(10), 100});
  });
  // Gives the waiter time to make its first failed try and enter its pause.
  std::this_thread::sleep_for(milliseconds(30));
  // Only possible while the waiter sleeps outside the critical section;
  // otherwise this blocks until the waiter has given up.
  m.UnlockTable(0, c.Table(), kRzvTableLockRead);
  waiter.join();
  // A later try by the waiter found the read lock gone and succeeded within its 100 tries.
  EXPECT_TRUE(got);
}

TEST_F(DatabaseTableLockManagerTest, RecordLocksOfTwoProcesses) {
  ChildProcess other([&](ChildProcess& self) {
    LockTestConnection c(db_, true);
    const int32_t s = c.Sessions().Connect();
    // The child locks record A on table 0 and keeps it until Go, so the parent's requests for A on
    // that table are refused.
    self.Tell(c.Locks().LockRecord(s, c.Table(), kOneTry, kRecordA) ? "locked" : "refused");
    self.AwaitGo();
    return std::string("done");
  });
  ASSERT_EQ(other.Line(), "locked");

  LockTestConnection c(db_, true);
  const int32_t s = c.Sessions().Connect();
  // Record locks belong to one table: A on table 1 does not clash with the child's A on table 0.
  EXPECT_TRUE(c.Locks().LockRecord(s, c.Table(1), kOneTry, kRecordA));  // another table
  EXPECT_TRUE(c.Locks().LockRecord(s, c.Table(), kOneTry, kRecordB));
  EXPECT_FALSE(c.Locks().LockRecord(s, c.Table(), kOneTry, kRecordA));  // one per table
  c.Locks().UnlockRecord(s, c.Table(), kRecordB);

  const auto start = steady_clock::now();
  // With retries the outcome is the same while the child holds A, but the call must spend its
  // pauses waiting first.
  EXPECT_FALSE(c.Locks().LockRecord(s, c.Table(), {milliseconds(10), 5}, kRecordA));
  const auto waited = steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(40));  // four pauses between five tries
  EXPECT_LT(waited, milliseconds(2000));
  other.Go();
  EXPECT_EQ(other.Line(), "done");
  // Join waits for the child to exit, so its record lock is gone before the next try.
  other.Join();
  EXPECT_TRUE(c.Locks().LockRecord(s, c.Table(), kOneTry, kRecordA));
}

TEST_F(DatabaseTableLockManagerTest, AKilledProcessLeavesNoLockBehind) {
  ChildProcess victim([&](ChildProcess& self) {
    LockTestConnection c(db_, true);
    const int32_t s = c.Sessions().Connect();
    // The && chain stops at the first refusal and the child then reports failed, so the parent's
    // ASSERT catches a partial setup.
    bool ok = c.Locks().LockTable(s, c.Table(), kRzvTableLockOpen, kOneTry) &&
              c.Locks().LockTable(s, c.Table(), kRzvTableLockWrite, kOneTry) &&
              c.Locks().LockTable(s, c.Table(1), kRzvTableLockExclusive, kOneTry) &&
              c.Locks().LockRecord(s, c.Table(), kOneTry, kRecordA);
    self.Tell(ok ? "holding slot " + std::to_string(s) : "failed");
    // The long wait keeps the child alive until the parent kills it; the return is reached only if
    // the kill never comes.
    self.AwaitGo(10000);
    return std::string("not killed");
  });
  ASSERT_EQ(victim.Line(), "holding slot 0");

  LockTestConnection c(db_, true);
  const int32_t s = c.Sessions().Connect();
  // The child holds slot 0, so the parent's connection gets the next lowest, 1.
  ASSERT_EQ(s, 1);
  EXPECT_FALSE(c.Locks().LockTable(s, c.Table(), kRzvTableLockWrite, kOneTry));
  EXPECT_FALSE(c.Locks().LockTable(s, c.Table(1), kRzvTableLockOpen, kOneTry));
  EXPECT_FALSE(c.Locks().LockRecord(s, c.Table(), kOneTry, kRecordA));

  // SIGKILL gives the child no chance to unlock anything; the checks below expect every lock it
  // held to be gone once the process is.
  victim.Kill();
  const int status = victim.Join();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(c.Sessions().File().IsByteLocked(0));
  // Each table file is checked over its full length: FileSize bytes starting at position 0.
  for (size_t t = 0; t < 2; ++t) {
    // Nothing but this process's own slot remains locked anywhere.
    EXPECT_FALSE(c.Table(t).IsRegionLocked(c.Table(t).FileSize(), 0)) << t;
  }
  EXPECT_TRUE(c.Locks().LockRecord(s, c.Table(), kOneTry, kRecordA));
  EXPECT_TRUE(c.Locks().LockTable(s, c.Table(), kRzvTableLockWrite, kOneTry));
  EXPECT_TRUE(c.Locks().LockTable(s, c.Table(1), kRzvTableLockExclusive, kOneTry));
  // Slot 0, freed by the kill, is again the lowest free slot.
  EXPECT_EQ(c.Sessions().Connect(), 0);
}

TEST_F(DatabaseTableLockManagerTest, ExclusiveOpenIsSeenByOtherProcesses) {
  ChildProcess owner([&](ChildProcess& self) {
    LockTestConnection c(db_, true);
    const int32_t s = c.Sessions().Connect();
    // Passing true asks for the exclusive open that the test name refers to; the child keeps it
    // until Go.
    c.Locks().LockTableForOpen(s, c.Table(), "GND", true);
    self.Tell("exclusive");
    self.AwaitGo();
    return std::string("done");
  });
  ASSERT_EQ(owner.Line(), "exclusive");

  LockTestConnection c(db_, true);
  RzvDatabaseTableLockManager& m = c.Locks();
  const int32_t s = c.Sessions().Connect();
  // Neither a plain open lock nor a record lock gets past the exclusive open.
  EXPECT_FALSE(m.LockTable(s, c.Table(), kRzvTableLockOpen, kOneTry));
  EXPECT_FALSE(m.LockRecord(s, c.Table(), kOneTry, kRecordA));
  ExpectError([&] { m.LockTableForOpen(s, c.Table(), "GND", false); }, 20209,
              "Cannot open table 'GND'. Table is locked",
              "opened a table held exclusively elsewhere");
  owner.Go();
  EXPECT_EQ(owner.Line(), "done");
  owner.Join();
  // With the owner gone, the shared open goes through and leaves exactly one open lock for this
  // session.
  m.LockTableForOpen(s, c.Table(), "GND", false);
  EXPECT_EQ(m.LockCount(s, c.Table().StartPageNo(), kRzvTableLockOpen), 1);

  LockTestConnection d(db_, true);
  const int32_t t = d.Sessions().Connect();
  // c still holds its shared open, so an exclusive open from a third handle is refused with 20208
  // rather than 20209.
  ExpectError([&] { d.Locks().LockTableForOpen(t, d.Table(), "GND", true); }, 20208,
              "Cannot access table 'GND' in exclusive mode. Probably the table is open by another "
              "user",
              "exclusive beside a shared open");
}

TEST_F(DatabaseTableLockManagerTest, CoverageIsPerTableAndOutlivesNoCover) {
  LockTestConnection a(db_, true);
  LockTestConnection b(db_, true);
  RzvDatabaseTableLockManager& m = a.Locks();
  const int32_t table0 = a.Table().StartPageNo();

  // Kind 6 on table 0 covers every kind on table 0 but nothing on table 1.
  ASSERT_TRUE(m.LockTable(0, a.Table(), kRzvTableLockExclusive, kOneTry));
  ASSERT_TRUE(b.Locks().LockTable(1, b.Table(1), kRzvTableLockRead, kOneTry));
  // Commit on table 1 clashes with b's read there; a's kind 6 on table 0 grants nothing on table
  // 1.
  EXPECT_FALSE(m.LockTable(0, a.Table(1), kRzvTableLockCommit, kOneTry));
  // Inside the kind-6 cover, the same session's read lock is granted and counted once.
  EXPECT_TRUE(m.LockTable(0, a.Table(), kRzvTableLockRead, kOneTry));
  EXPECT_EQ(m.LockCount(0, table0, kRzvTableLockRead), 1);

  // Giving up kind 6 first leaves kind 1 in force: others may open the table
  // but not commit on it.
  m.UnlockTable(0, a.Table(), kRzvTableLockExclusive);
  EXPECT_TRUE(b.Locks().LockTable(1, b.Table(), kRzvTableLockOpen, kOneTry));
  EXPECT_FALSE(b.Locks().LockTable(1, b.Table(), kRzvTableLockCommit, kOneTry));
  m.UnlockTable(0, a.Table(), kRzvTableLockRead);
  // Only when both of session 0's locks on table 0 are gone is b's commit lock allowed.
  EXPECT_TRUE(b.Locks().LockTable(1, b.Table(), kRzvTableLockCommit, kOneTry));
}

TEST_F(DatabaseTableLockManagerTest, NestedCountsAndRepeatedKindTwo) {
  LockTestConnection a(db_, true);
  LockTestConnection b(db_, true);
  RzvDatabaseTableLockManager& m = a.Locks();
  ASSERT_TRUE(m.LockTable(0, a.Table(), kRzvTableLockWrite, kOneTry));
  ASSERT_TRUE(m.LockTable(0, a.Table(), kRzvTableLockWrite, kOneTry));
  // Two takes need two unlocks; after the first unlock the write lock is still held and still
  // blocks b.
  m.UnlockTable(0, a.Table(), kRzvTableLockWrite);
  EXPECT_FALSE(b.Locks().LockTable(1, b.Table(), kRzvTableLockWrite, kOneTry));
  m.UnlockTable(0, a.Table(), kRzvTableLockWrite);
  EXPECT_TRUE(b.Locks().LockTable(1, b.Table(), kRzvTableLockWrite, kOneTry));
  // A third unlock finds nothing held and fails with 20202.
  EXPECT_EQ(CodeOf([&] { m.UnlockTable(0, a.Table(), kRzvTableLockWrite); }), 20202);
  b.Locks().UnlockTable(1, b.Table(), kRzvTableLockWrite);

  ASSERT_TRUE(m.LockTable(0, a.Table(), kRzvTableLockNoWriters, kOneTry));
  // One session cannot take kind 2 twice, and the refused second call leaves the count at 1.
  EXPECT_FALSE(m.LockTable(0, a.Table(), kRzvTableLockNoWriters, kOneTry));
  EXPECT_EQ(m.LockCount(0, a.Table().StartPageNo(), kRzvTableLockNoWriters), 1);
  // Another session's kind 2 keeps kind 3 out unless the caller admits it.
  EXPECT_FALSE(b.Locks().LockTable(1, b.Table(), kRzvTableLockWrite, kOneTry));
  // With the two trailing arguments set to true, the same request by b succeeds beside session 0's
  // kind 2.
  EXPECT_TRUE(b.Locks().LockTable(1, b.Table(), kRzvTableLockWrite, kOneTry, true, true));
}

TEST_F(DatabaseTableLockManagerTest, CommitTakesKindFourOnModifiedTables) {
  LockTestConnection a(db_, true);
  LockTestConnection b(db_, true);
  RzvDatabaseTableLockManager& m = a.Locks();
  const int32_t t0 = a.Table(0).StartPageNo(), t1 = a.Table(1).StartPageNo();
  // Write locks on both tables are what BeforeCommit then works on for session 0.
  ASSERT_TRUE(m.LockTable(0, a.Table(0), kRzvTableLockWrite, kOneTry));
  ASSERT_TRUE(m.LockTable(0, a.Table(1), kRzvTableLockWrite, kOneTry));
  ASSERT_TRUE(b.Locks().LockTable(1, b.Table(1), kRzvTableLockRead, kOneTry));

  // A reader on one modified table fails the commit and leaves no kind 4.
  EXPECT_FALSE(m.BeforeCommit(0));
  // The commit lock on table 0 could have been granted, yet none remains: when one table fails,
  // the commit locks already taken are given back.
  EXPECT_EQ(m.LockCount(0, t0, kRzvTableLockCommit), 0);
  EXPECT_EQ(m.LockCount(0, t1, kRzvTableLockCommit), 0);
  // The throwing variant refuses in the same situation with 20233.
  ExpectError([&] { m.LockModifiedTablesForCommit(0); }, 20233,
              "Cannot commit changes. Locks of modified tables failed",
              "commit locks taken beside a reader");
  // Shows that the failed attempts left table 0 open to readers.
  EXPECT_TRUE(b.Locks().LockTable(1, b.Table(0), kRzvTableLockRead, kOneTry));

  // ReleaseSession drops every lock of b's session 1, both reads included, so nothing blocks the
  // commit locks now.
  b.Locks().ReleaseSession(1);
  m.LockModifiedTablesForCommit(0);
  EXPECT_EQ(m.LockCount(0, t0, kRzvTableLockCommit), 1);
  EXPECT_EQ(m.LockCount(0, t1, kRzvTableLockCommit), 1);
  // Kind 4 now keeps b's readers out of table 0.
  EXPECT_FALSE(b.Locks().LockTable(1, b.Table(0), kRzvTableLockRead, kOneTry));

  // AfterCommit drops the session's write and commit locks on both tables, as the loop checks.
  m.AfterCommit(0);
  for (int32_t t : {t0, t1}) {
    EXPECT_EQ(m.LockCount(0, t, kRzvTableLockWrite), 0);
    EXPECT_EQ(m.LockCount(0, t, kRzvTableLockCommit), 0);
  }
  EXPECT_TRUE(b.Locks().LockTable(1, b.Table(0), kRzvTableLockWrite, kOneTry));
}

TEST_F(DatabaseTableLockManagerTest, CommitLockThatFailsHardGivesBackTheOnesTaken) {
  LockTestConnection a(db_, true);
  LockTestConnection b(db_, true);
  RzvDatabaseTableLockManager& m = a.Locks();
  const int32_t t0 = a.Table(0).StartPageNo();
  ASSERT_TRUE(m.LockTable(0, a.Table(0), kRzvTableLockWrite, kOneTry));
  ASSERT_TRUE(m.LockTable(0, a.Table(1), kRzvTableLockWrite, kOneTry));
  // Session 0's kind-4 byte of table 1 is already taken on this handle, so
  // that lock passes every check and then cannot be set.
  const int32_t kind4_byte = kRzvTableLockCommit * db_.max_connections + 0;
  ASSERT_TRUE(a.Table(1).LockByte(kind4_byte));

  // A byte that cannot be set is a hard failure: BeforeCommit throws 20203 instead of returning
  // false.
  EXPECT_EQ(CodeOf([&] { m.BeforeCommit(0); }), 20203);
  // The kind 4 already set on table 0 was undone before the throw.
  EXPECT_EQ(m.LockCount(0, t0, kRzvTableLockCommit), 0);
  EXPECT_TRUE(b.Locks().LockTable(1, b.Table(0), kRzvTableLockRead, kOneTry))
      << "table 0 still closed to readers";
  b.Locks().ReleaseSession(1);

  // With the byte free again, the same commit succeeds.
  a.Table(1).UnlockByte(kind4_byte);
  EXPECT_TRUE(m.BeforeCommit(0));
  EXPECT_EQ(m.LockCount(0, t0, kRzvTableLockCommit), 1);
}

TEST_F(DatabaseTableLockManagerTest, RecordLocksUnderAnExemptingWriteLockArePublishedAfterCommit) {
  LockTestConnection a(db_, true);
  LockTestConnection b(db_, true);
  RzvDatabaseTableLockManager& m = a.Locks();
  // With keep_record_locks false, record locks taken under this write lock are kept in the manager
  // and not set in the file.
  ASSERT_TRUE(m.LockTable(0, a.Table(), kRzvTableLockWrite, kOneTry, /*keep_record_locks=*/false));
  ASSERT_TRUE(m.LockRecord(0, a.Table(), kOneTry, kRecordA));
  // Kind 5 is the record lock, so session 0's record byte is 5 times the connection count, plus 0.
  EXPECT_FALSE(a.Table().IsByteLocked(5 * db_.max_connections + 0));  // not in the file yet

  // AfterCommit writes the pending record lock to the file, where b's handle now sees it.
  m.AfterCommit(0);
  EXPECT_FALSE(b.Locks().LockRecord(1, b.Table(), kOneTry, kRecordA));
  // Only record A was published; B stays free.
  EXPECT_TRUE(b.Locks().LockRecord(1, b.Table(), kOneTry, kRecordB));
  m.UnlockRecord(0, a.Table(), kRecordA);
  b.Locks().UnlockRecord(1, b.Table(), kRecordB);
  EXPECT_TRUE(b.Locks().LockRecord(1, b.Table(), kOneTry, kRecordA));
}

TEST_F(DatabaseTableLockManagerTest, BadRequestsAreRefusedWithTheirCodes) {
  LockTestConnection a(db_, true);
  RzvDatabaseTableLockManager& m = a.Locks();
  // Valid sessions run from 0 to n-1, so n is the first one out of range.
  const int32_t n = db_.max_connections;
  // A real record lock stays held through the bad calls and is checked afterwards to be untouched.
  ASSERT_TRUE(m.LockRecord(0, a.Table(), kOneTry, kRecordA));
  const struct {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"session N", [&] { m.LockTable(n, a.Table(), 0, kOneTry); }, 20200},
      {"session -1", [&] { m.LockTable(-1, a.Table(), 0, kOneTry); }, 20200},
      {"record session N", [&] { m.LockRecord(n, a.Table(), kOneTry, kRecordA); }, 20200},
      {"kind 7", [&] { m.LockTable(0, a.Table(), 7, kOneTry); }, 20203},
      {"kind -1", [&] { m.LockTable(0, a.Table(), -1, kOneTry); }, 20203},
      {"kind 5 as a table lock", [&] { m.LockTable(0, a.Table(), 5, kOneTry); }, 20203},
      {"unlock not held", [&] { m.UnlockTable(1, a.Table(), 0); }, 20202},
      {"unlock session N", [&] { m.UnlockTable(n, a.Table(), 0); }, 20202},
      {"unlock another record", [&] { m.UnlockRecord(0, a.Table(), kRecordB); }, 20202},
      {"unlock record of another table", [&] { m.UnlockRecord(0, a.Table(1), kRecordA); }, 20202},
  };
  // Each bad call runs on its own, and the code it throws is compared with the expected one.
  for (const auto& c : cases) EXPECT_EQ(CodeOf(c.call), c.code) << c.what;
  // Nothing held was disturbed.
  EXPECT_TRUE(a.Table().IsByteLocked(5 * n + 0));
  EXPECT_EQ(m.LockCount(0, a.Table().StartPageNo(), kRzvTableLockRecord), 1);

  // A lock file made for another MaxConnections.
  RzvDatabaseTableLockManager other_size(n + 1, false);
  EXPECT_EQ(CodeOf([&] { other_size.LockTable(0, a.Table(), 0, kOneTry); }), 20200);
}

TEST_F(DatabaseTableLockManagerTest, ExclusiveDatabaseNeedsNoLockFile) {
  // With the second constructor argument true, these calls succeed on a freshly built lock-page
  // file object that no table of the fixture uses.
  RzvDatabaseTableLockManager m(db_.max_connections, true);
  LockTestConnection a(db_, true);
  RzvInternalDBDirectAccessFile closed(a.PageManager(), a.PageManager().PageSize(),
                                       RzvPageType::kTableLocks);
  EXPECT_TRUE(m.LockTable(0, closed, kRzvTableLockExclusive, kOneTry));
  EXPECT_TRUE(m.LockRecord(0, closed, kOneTry, kRecordA));
  EXPECT_TRUE(m.BeforeCommit(0));
  m.UnlockTable(0, closed, kRzvTableLockExclusive);
  m.UnlockRecord(0, closed, kRecordA);
  // The unlocks and AfterCommit pair with the calls above and raise no error.
  m.AfterCommit(0);
}

}  // namespace
}  // namespace rzv
