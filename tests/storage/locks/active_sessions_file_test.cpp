/*
 * Exercises the active-sessions file across real child processes and handles within one process.
 * Each child runs one of two helpers, reports one line and then blocks in AwaitGo until the parent
 * calls Go, so the parent can probe the slot table while the child still holds its claim.
 * Single-user opens go through TakeAll and ReleaseAll, and multi-user ones go through Connect and
 * Disconnect. The tests check that the two modes keep each other out, that Connect hands out the
 * lowest free slot, and that refusals carry codes 20094, 20095 and 20235.
 */
#include "engine/storage/locks/active_sessions_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "rzv_test_support.h"
#include "storage/db_test_files.h"
#include "storage/lock_test_processes.h"

namespace rzv {
namespace {

using ::rzv::testing::ChildProcess;
using ::rzv::testing::CodeOf;
using ::rzv::testing::ExpectError;
using ::rzv::testing::LockTestConnection;
using ::rzv::testing::LockTestDatabase;
using ::rzv::testing::ScratchDir;

// Line expected from a multi-user child whose Connect is refused; the in-process tests below see
// the same refusal as code 20094.
constexpr const char* kNoSlot =
    "error 20094: Cannot connect session. Maximum connections quantity exceeded or database is "
    "open in single-user mode";

// A child that opens the database single-user and reports whether it got
// every slot and whether its file is read-only, then holds on until told.
std::string SingleUserOpen(const LockTestDatabase& db, ChildProcess& self) {
  LockTestConnection c(db, false);
  // True only when every slot was claimed; false means slots are already held elsewhere and this
  // open becomes read-only, which the parent sees in the reported line.
  const bool owns = c.Sessions().TakeAll();
  self.Tell(std::string(owns ? "owns" : "read-only") + (c.ReadOnly() ? " file-read-only" : ""));
  // Blocking here keeps the claim alive until the parent calls Go, so whatever the parent checks
  // in the meantime sees these slots taken.
  self.AwaitGo();
  c.Sessions().ReleaseAll();
  return "closed";
}

std::string MultiUserConnect(const LockTestDatabase& db, ChildProcess& self) {
  LockTestConnection c(db, true);
  // Connect returns the index of the slot it took; the tests expect it to be the lowest free one.
  const int32_t slot = c.Sessions().Connect();
  self.Tell("slot " + std::to_string(slot));
  self.AwaitGo();
  // Gives back exactly the slot returned above; Disconnect of any other index is refused with
  // 20095, as the mode test shows.
  c.Sessions().Disconnect(slot);
  return "closed";
}

class ActiveSessionsFileTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(ActiveSessionsFileTest, SingleUserOpenKeepsOtherProcessesOut) {
  // 50 slots is far more than the processes here, so the third child's refusal comes from the
  // single-user claim and not from a full table.
  const auto db = LockTestDatabase::Create(dir_.File("s.rzv"), 50);
  ChildProcess first([&](ChildProcess& self) { return SingleUserOpen(db, self); });
  ASSERT_EQ(first.Line(), "owns");

  ChildProcess second([&](ChildProcess& self) { return SingleUserOpen(db, self); });
  // The second open gets no slots and its file is read-only as well, so both words appear in its
  // line.
  EXPECT_EQ(second.Line(), "read-only file-read-only");
  ChildProcess third([&](ChildProcess& self) { return MultiUserConnect(db, self); });
  EXPECT_EQ(third.Line(), kNoSlot);

  // Once the owner has closed, the slots are free again; the read-only
  // process has nothing to give back.
  first.Go();
  EXPECT_EQ(first.Line(), "closed");
  first.Join();
  ChildProcess fourth([&](ChildProcess& self) { return MultiUserConnect(db, self); });
  // Slot 0 is free again because the owner ran ReleaseAll before reporting closed, and Join waits
  // for it to exit.
  EXPECT_EQ(fourth.Line(), "slot 0");
  fourth.Go();
  second.Go();
  EXPECT_EQ(second.Line(), "closed");
}

TEST_F(ActiveSessionsFileTest, MultiUserConnectionsTakeTheLowestFreeSlot) {
  // Only two slots, so the third connection finds the table full.
  const auto db = LockTestDatabase::Create(dir_.File("m.rzv"), 2);
  ChildProcess a([&](ChildProcess& self) { return MultiUserConnect(db, self); });
  ASSERT_EQ(a.Line(), "slot 0");
  ChildProcess b([&](ChildProcess& self) { return MultiUserConnect(db, self); });
  ASSERT_EQ(b.Line(), "slot 1");
  ChildProcess c([&](ChildProcess& self) { return MultiUserConnect(db, self); });
  EXPECT_EQ(c.Line(), kNoSlot);

  a.Go();
  EXPECT_EQ(a.Line(), "closed");
  ChildProcess d([&](ChildProcess& self) { return MultiUserConnect(db, self); });
  // The departure of a left slot 0 as the lowest free slot, even though slot 1 is still taken.
  EXPECT_EQ(d.Line(), "slot 0");
  // A single-user open while others are connected gets no slots.
  ChildProcess e([&](ChildProcess& self) { return SingleUserOpen(db, self); });
  // Only the prefix is checked; whether the file-read-only suffix follows depends on ReadOnly(),
  // which this case leaves open.
  EXPECT_THAT(e.Line(), ::testing::StartsWith("read-only"));
  // Lets every child that is still waiting finish, so none is left blocked in AwaitGo.
  for (ChildProcess* p : {&b, &d, &e}) p->Go();
}

TEST_F(ActiveSessionsFileTest, ModeClashAndUnknownSlots) {
  const auto db = LockTestDatabase::Create(dir_.File("c.rzv"), 4);
  LockTestConnection c(db, true);
  RzvActiveSessionsFile& sessions = c.Sessions();

  // One handle is enough here: the clash between modes is detected even within the same process.
  ASSERT_TRUE(sessions.TakeAll());
  ExpectError([&] { sessions.Connect(); }, 20235,
              "Cannot open database in multi-user and signle-user mode at the same time",
              "connected in both modes");
  sessions.ReleaseAll();

  const int32_t slot = sessions.Connect();
  EXPECT_EQ(CodeOf([&] { sessions.TakeAll(); }), 20235);
  // Slot + 1 was never taken, -1 is out of range, and a second Disconnect of the same slot finds
  // it already free; all three give 20095.
  EXPECT_EQ(CodeOf([&] { sessions.Disconnect(slot + 1); }), 20095);
  EXPECT_EQ(CodeOf([&] { sessions.Disconnect(-1); }), 20095);
  sessions.Disconnect(slot);
  EXPECT_EQ(CodeOf([&] { sessions.Disconnect(slot); }), 20095);
  // With every connection gone, either mode may come next.
  EXPECT_EQ(sessions.Mode(), RzvSessionsMode::kNone);
  EXPECT_TRUE(sessions.TakeAll());
  sessions.ReleaseAll();
}

TEST_F(ActiveSessionsFileTest, SlotsStayClaimedUntilTheLastSingleUserConnectionCloses) {
  const auto db = LockTestDatabase::Create(dir_.File("n.rzv"), 3);
  LockTestConnection owner(db, false);
  LockTestConnection other(db, true);  // another handle: behaves like another process

  // Two TakeAll calls on one handle count as two single-user connections sharing one claim.
  ASSERT_TRUE(owner.Sessions().TakeAll());
  ASSERT_TRUE(owner.Sessions().TakeAll());
  EXPECT_EQ(owner.Sessions().ConnectionCount(), 2);
  // All 3 slots appear taken to the other handle, which counts only claims it does not hold
  // itself.
  EXPECT_EQ(other.Sessions().CountSlotsHeldElsewhere(), 3);
  owner.Sessions().ReleaseAll();
  // One ReleaseAll only lowers the count from 2 to 1; the slots stay claimed, so a multi-user
  // Connect is still refused.
  EXPECT_EQ(CodeOf([&] { other.Sessions().Connect(); }), 20094);
  owner.Sessions().ReleaseAll();
  EXPECT_EQ(other.Sessions().CountSlotsHeldElsewhere(), 0);
  EXPECT_EQ(other.Sessions().Connect(), 0);
  // From the owner's side the other handle's slot 0 is now the only slot held elsewhere.
  EXPECT_EQ(owner.Sessions().CountSlotsHeldElsewhere(), 1);
}

TEST_F(ActiveSessionsFileTest, SlotsSpanningSeveralPagesAreClaimedWhole) {
  // 5000 slots need two 4096-byte pages.
  const auto db = LockTestDatabase::Create(dir_.File("big.rzv"), 5000);
  LockTestConnection owner(db, false);
  LockTestConnection other(db, true);
  // With 5000 slots the file spans two pages, and the checks below need the claim to cover both.
  ASSERT_EQ(owner.Sessions().File().Pages().size(), 2u);
  ASSERT_TRUE(owner.Sessions().TakeAll());
  EXPECT_EQ(other.Sessions().CountSlotsHeldElsewhere(), 5000);
  // The first slot, the last slot and a neighbouring pair in between; if either page were left
  // unclaimed, one of these would be unlocked.
  for (int32_t slot : {0, 4045, 4046, 4999})
    EXPECT_TRUE(other.Sessions().File().IsByteLocked(slot)) << slot;
  owner.Sessions().ReleaseAll();
  EXPECT_EQ(other.Sessions().CountSlotsHeldElsewhere(), 0);
}

TEST_F(ActiveSessionsFileTest, AStuckMutexFailsAfterTheRetries) {
  const auto db = LockTestDatabase::Create(dir_.File("mx.rzv"), 4);
  LockTestConnection holder(db, true);
  LockTestConnection c(db, true);
  const int32_t slot = c.Sessions().Connect();
  // Holding the file mutex from a second handle stands in for a process stuck inside the critical
  // section.
  ASSERT_TRUE(holder.Sessions().File().LockFile());

  // Connect retries for the mutex, then gives up with 20094, the same code a full table gives.
  EXPECT_EQ(CodeOf([&] { c.Sessions().Connect(); }), 20094);
  // Giving a slot back does not wait for the mutex.
  c.Sessions().Disconnect(slot);
  EXPECT_FALSE(holder.Sessions().File().IsByteLocked(slot));
  // A single-user open that cannot get at the slots is read-only.
  EXPECT_FALSE(c.Sessions().TakeAll());
  c.Sessions().ReleaseAll();

  ASSERT_TRUE(holder.Sessions().File().UnlockFile());
  // Slot 0 is free because the Disconnect above released it without taking the mutex.
  EXPECT_EQ(c.Sessions().Connect(), 0);
}

}  // namespace
}  // namespace rzv
