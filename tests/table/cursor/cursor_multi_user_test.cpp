// The edit protocol between two real processes on one multi-user database:
// a locked record (-12), a post from an older copy on a table with a memo
// field (-4, while a memo's in-memory handle alone changes nothing), a
// record deleted by the other process (-7), and a table lock held by the
// other process's transaction past the tries (-13).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/records/record_buffer.h"
#include "storage/db_test_files.h"
#include "storage/lock_test_processes.h"

namespace rzv::testing {
namespace {

using D = RzvDeclaredType;

RzvDiskDatabaseOptions MultiUser() {
  RzvDiskDatabaseOptions options;
  options.multi_user = true;
  return options;
}

RzvCursorLockAttempts ShortTries() {
  RzvCursorLockAttempts a;
  a.Edit = {std::chrono::milliseconds(20), 10};
  a.Record = {std::chrono::milliseconds(20), 5};
  a.Post = {std::chrono::milliseconds(20), 10};
  return a;
}

// A session and a cursor on table T of one process, on its own list of
// open databases (a forked child must not use the parent's).
struct Side {
  Side(const std::string& path, RzvDatabaseDataList& list)
      : session("DB", path, RzvPassword{}, MultiUser(), list), cursor(session, "T") {
    session.SetConnected(true);
    cursor.OpenCursor();
    cursor.SetLockAttempts(ShortTries());
    cursor.SetIndexName("IName");
  }
  // Positions on the record of that name.
  void On(const char* name) {
    RzvVariant v;
    v.SetAsString(name);
    if (!cursor.Locate("NAME", {v})) throw RzvException(39998, "record not found");
  }
  int32_t SetN(int32_t n) {
    cursor.WriteField(1, &n);
    return cursor.PostRecord(false);
  }
  RzvLocalSession session;
  RzvLocalCursor cursor;
};

TEST(CursorMultiUserTest, ResultCodesBetweenTwoProcesses) {
  ScratchDir dir;
  const std::string path = dir.File("multi.rzv");
  {
    RzvDatabaseDataList list;
    RzvLocalSession setup("DB", path, RzvPassword{}, MultiUser(), list);
    setup.CreateDatabase();
    setup.SetConnected(true);
    RzvLocalCursor c(setup, "T");
    RzvFieldDefs f;
    f.Add(RzvFieldDef("NAME", D::kString, 20));
    f.Add(RzvFieldDef("N", D::kInteger));
    f.Add(RzvFieldDef("NOTE", D::kMemo));
    RzvIndexDefs indexes;
    RzvIndexDef by_name;
    by_name.SetName("IName");
    by_name.AddColumn("NAME");
    indexes.Add(by_name);
    c.CreateTable(f, indexes);
    c.OpenCursor();
    for (const char* name : {"A", "B", "C", "D"}) {
      c.InitWorkingRecord(nullptr, false);
      c.WriteField(0, name);
      ASSERT_EQ(c.PostRecord(true), 0);
    }
  }

  ChildProcess child([&](ChildProcess& self) -> std::string {
    RzvDatabaseDataList list;
    Side me(path, list);
    // 1: edit A and hold it.
    me.On("A");
    self.Tell("edit " + std::to_string(me.cursor.BeginEdit()));
    if (!self.AwaitGo()) return "no go 1";
    // 2: post A.
    self.Tell("post " + std::to_string(me.SetN(5)));
    if (!self.AwaitGo()) return "no go 2";
    // 3: delete C.
    me.On("C");
    self.Tell("delete " + std::to_string(me.cursor.DeleteCurrentRecord()));
    if (!self.AwaitGo()) return "no go 3";
    // 4: edit D inside a transaction: the table's write lock (kind 3).
    me.session.StartTransaction();
    me.On("D");
    self.Tell("tx edit " + std::to_string(me.cursor.BeginEdit()));
    if (!self.AwaitGo()) return "no go 4";
    me.cursor.CancelEdit(false);
    me.session.Rollback();
    return "done";
  });
  ASSERT_TRUE(child.Started());

  RzvDatabaseDataList list;
  Side me(path, list);
  ASSERT_EQ(child.Line(), "edit 0");
  // -12: the child holds A's record lock.
  me.On("A");
  std::vector<uint8_t> old_copy(me.cursor.RecordBuffer(),
                                me.cursor.RecordBuffer() + me.cursor.DatasetRecordSize());
  EXPECT_EQ(me.cursor.BeginEdit(), kRzvRecordLocked);
  me.On("C");
  child.Go();
  ASSERT_EQ(child.Line(), "post 0");

  // -4: editing from the copy read before the child's post.
  me.On("A");
  std::copy(old_copy.begin(), old_copy.end(), me.cursor.RecordBuffer());
  EXPECT_EQ(me.cursor.BeginEdit(), kRzvRecordChanged);
  // A memo read leaves its in-memory handle in the buffer: no change.
  me.On("A");
  const int32_t handle = me.cursor.TableFields().Item(2).MemoryOffset() + 6;
  std::memset(me.cursor.RecordBuffer() + handle, 0x77, 4);
  ASSERT_EQ(me.cursor.BeginEdit(), 0);
  EXPECT_EQ(me.SetN(6), 0);

  // -7: C deleted by the child after this process positioned on it.
  me.On("C");
  child.Go();
  ASSERT_EQ(child.Line(), "delete 0");
  EXPECT_EQ(me.cursor.DeleteCurrentRecord(), kRzvDeletedRecordMissing);

  // -13: the child's transaction keeps writers out past the tries.
  child.Go();
  ASSERT_EQ(child.Line(), "tx edit 0");
  me.On("B");
  EXPECT_EQ(me.cursor.BeginEdit(), kRzvTableLocked);
  me.cursor.InitWorkingRecord(nullptr, false);
  me.cursor.WriteField(0, "E");
  EXPECT_EQ(me.cursor.PostRecord(true), kRzvTableLocked);
  child.Go();
  EXPECT_EQ(child.Line(), "done");
  child.Join();

  // Afterwards both changes of this process and the child's are stored.
  me.cursor.First();
  std::vector<std::string> names;
  while (me.cursor.GetRecord(grmNext) == grOK) {
    char text[24] = {};
    me.cursor.ReadField(0, text);
    names.push_back(text);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "D"}));
  me.On("A");
  int32_t n = 0;
  me.cursor.ReadField(1, &n);
  EXPECT_EQ(n, 6);
}

}  // namespace
}  // namespace rzv::testing
