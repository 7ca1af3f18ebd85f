// Both record managers of memory and temporary tables: slots and growth,
// the deletion bitmap and record numbering, navigation, positions, and the
// temporary records that spill to a file.
#include "engine/table/memory_tables/memory_record_manager.h"

#include <sys/stat.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/base/exception.h"
#include "engine/table/memory_tables/temporary_record_manager.h"
#include "rzv_test_support.h"

namespace rzv::testing {
namespace {

constexpr int32_t kSession = 0;
// Every record is 12 bytes. Only the first four carry a value and the rest stay zero, so each
// record in these tests is told apart by the int32 at its start.
constexpr int32_t kSize = 12;

// Rec copies the value into the first four bytes in host byte order. ValueOf reads it back the
// same way, so the two helpers must stay paired.
std::vector<uint8_t> Rec(int32_t value) {
  std::vector<uint8_t> r(kSize, 0);
  std::memcpy(r.data(), &value, sizeof value);
  return r;
}

int32_t ValueOf(const uint8_t* r) {
  int32_t v = 0;
  std::memcpy(&v, r, sizeof v);
  return v;
}

// A memory-manager record id built from a slot number with its second member set to 0, the form
// these tests compare results against.
RzvRecordID Slot(int32_t slot) {
  return {slot, 0};
}

// A zero record size throws 30901 from both constructors, the temporary one even with a 1 MiB
// budget and files enabled.
TEST(MemoryRecordManager, RefusesAnEmptyRecordSize) {
  EXPECT_EQ(CodeOf([] { RzvMemoryRecordManager m(0); }), 30901);
  EXPECT_EQ(CodeOf([] { RzvTemporaryRecordManager m(0, 1 << 20, false); }), 30901);
}

// Trace: slots 0..4 are filled. Deleting 4 leaves 3 as the highest live slot, so the next insert
// takes 4. Deleting 2 leaves 4 as the highest, so the next takes 5 and slot 2 stays empty; live
// slots are 0,1,3,4,5.
TEST(MemoryRecordManager, SlotsGoAboveTheHighestLiveRecord) {
  RzvMemoryRecordManager m(kSize);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.Insert(kSession, Rec(i).data()), Slot(i));
  ASSERT_TRUE(m.Delete(kSession, Slot(4)));
  EXPECT_EQ(m.Insert(kSession, Rec(40).data()), Slot(4));  // the highest slot is reused
  ASSERT_TRUE(m.Delete(kSession, Slot(2)));
  EXPECT_EQ(m.Insert(kSession, Rec(50).data()), Slot(5));  // a middle slot is not
  EXPECT_EQ(m.RecordCount(), 5);
  EXPECT_EQ(m.LowestSlot(), 0);
  EXPECT_EQ(m.HighestSlot(), 5);
}

// 1000 inserts fill the first capacity exactly and the 1001st grows it to 2000. Reading slots 0,
// 999 and 1000 shows records on both sides of the growth keep their values.
TEST(MemoryRecordManager, GrowsByAThousandRecords) {
  RzvMemoryRecordManager m(kSize);
  for (int i = 0; i < 1000; ++i) m.Insert(kSession, Rec(i).data());
  EXPECT_EQ(m.Capacity(), 1000);
  m.Insert(kSession, Rec(1000).data());
  EXPECT_EQ(m.Capacity(), 2000);
  std::vector<uint8_t> out(kSize);
  for (int i : {0, 999, 1000}) {
    ASSERT_TRUE(m.ReadRecord(kSession, Slot(i), out.data()));
    EXPECT_EQ(ValueOf(out.data()), i);
  }
}

// Record numbers count live slots up to and including the slot. After deleting 1 and 3, live slots
// 0,2,4 get numbers 1,2,3. A number past the count throws 30704, a deleted slot throws 30703, and
// number 0 still maps to slot 0.
TEST(MemoryRecordManager, NumbersLiveRecordsAfterDeletes) {
  RzvMemoryRecordManager m(kSize);
  for (int i = 0; i < 5; ++i) m.Insert(kSession, Rec(i).data());
  EXPECT_TRUE(m.NeverDeleted());
  EXPECT_EQ(m.RecNoOfRecord(kSession, Slot(3)), 4);  // slot + 1 before any delete
  m.Delete(kSession, Slot(1));
  m.Delete(kSession, Slot(3));
  EXPECT_FALSE(m.NeverDeleted());
  EXPECT_EQ(m.RecNoOfRecord(kSession, Slot(0)), 1);
  EXPECT_EQ(m.RecNoOfRecord(kSession, Slot(2)), 2);
  EXPECT_EQ(m.RecNoOfRecord(kSession, Slot(4)), 3);
  EXPECT_EQ(m.RecordAtRecNo(kSession, 3), Slot(4));
  EXPECT_EQ(m.RecordAtRecNo(kSession, 0), Slot(0));
  EXPECT_EQ(CodeOf([&] { m.RecordAtRecNo(kSession, 4); }), 30704);
  EXPECT_EQ(CodeOf([&] { m.RecNoOfRecord(kSession, Slot(3)); }), 30703);
  // Emptying does not bring the never-deleted shortcut back.
  m.Clear(kSession);
  m.Insert(kSession, Rec(9).data());
  EXPECT_FALSE(m.NeverDeleted());
  EXPECT_EQ(m.RecNoOfRecord(kSession, Slot(0)), 1);
}

// The fixed seed makes the deleted set repeatable. The erase result skips repeated draws, so each
// slot is deleted once, and ascending std::set order gives each survivor its expected number n.
TEST(MemoryRecordManager, RecNoAgreesWithCountingAcrossManyBytes) {
  std::mt19937 rng(7);
  RzvMemoryRecordManager m(kSize);
  for (int i = 0; i < 3000; ++i) m.Insert(kSession, Rec(i).data());
  std::set<int> live;
  for (int i = 0; i < 3000; ++i) live.insert(i);
  for (int i = 0; i < 1200; ++i) {
    const int s = static_cast<int>(rng() % 3000);
    if (live.erase(s)) {
      ASSERT_TRUE(m.Delete(kSession, Slot(s)));
    }
  }
  int64_t n = 0;
  for (int s : live) {
    ++n;
    ASSERT_EQ(m.RecNoOfRecord(kSession, Slot(s)), n) << s;
    ASSERT_EQ(m.RecordAtRecNo(kSession, n), Slot(s)) << n;
  }
}

// Faults of the record manager as first written: an update or delete of a
// deleted slot, or of any slot of an empty table, reported success.
TEST(MemoryRecordManager, RefusesChangesOfDeletedSlotsAndEmptyTables) {
  // Refused changes return false rather than throwing, for an empty table, a deleted slot or slot
  // 9 above the highest. The unchanged ModificationCount shows they leave no trace.
  RzvMemoryRecordManager m(kSize);
  EXPECT_FALSE(m.Update(kSession, Rec(1).data(), Slot(0)));
  EXPECT_FALSE(m.Delete(kSession, Slot(0)));
  for (int i = 0; i < 3; ++i) m.Insert(kSession, Rec(i).data());
  ASSERT_TRUE(m.Delete(kSession, Slot(1)));
  const int32_t mods = m.ModificationCount();
  EXPECT_FALSE(m.Update(kSession, Rec(7).data(), Slot(1)));
  EXPECT_FALSE(m.Delete(kSession, Slot(1)));
  EXPECT_FALSE(m.Update(kSession, Rec(7).data(), Slot(9)));
  EXPECT_EQ(m.ModificationCount(), mods);
  EXPECT_EQ(m.RecordCount(), 2);
  m.Delete(kSession, Slot(0));
  m.Delete(kSession, Slot(2));
  EXPECT_FALSE(m.Update(kSession, Rec(7).data(), Slot(0)));  // empty again
}

// An empty manager answers a BeforeFirst next request with grEOF. With slots 0, 2 and 5 deleted,
// both scans must skip them.
TEST(MemoryRecordManager, NavigatesOverDeletedSlots) {
  RzvMemoryRecordManager m(kSize);
  RzvGetRecordRequest r;
  r.Mode = grmNext;
  r.BeforeFirst = true;
  m.GetRecord(kSession, r);
  EXPECT_EQ(r.Result, grEOF);
  for (int i = 0; i < 6; ++i) m.Insert(kSession, Rec(i).data());
  m.Delete(kSession, Slot(0));
  m.Delete(kSession, Slot(2));
  m.Delete(kSession, Slot(5));
  std::vector<uint8_t> out(kSize);
  std::vector<int> forward, backward;
  // Resetting the whole request clears flags and the position left by the previous scan.
  r = {};
  r.Mode = grmNext;
  r.BeforeFirst = true;
  r.Buffer = out.data();
  // The first call starts the scan. Each later call continues from the position the request
  // carries, until the result is no longer grOK.
  for (m.GetRecord(kSession, r); r.Result == grOK; m.GetRecord(kSession, r)) {
    forward.push_back(ValueOf(out.data()));
  }
  EXPECT_EQ(r.Result, grEOF);
  r = {};
  r.Mode = grmPrior;
  r.AfterLast = true;
  r.Buffer = out.data();
  for (m.GetRecord(kSession, r); r.Result == grOK; m.GetRecord(kSession, r)) {
    backward.push_back(ValueOf(out.data()));
  }
  EXPECT_EQ(r.Result, grBOF);
  EXPECT_EQ(forward, (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(backward, (std::vector<int>{4, 3, 1}));
  // A current-record request on deleted slot 2 yields grError, not a neighbouring record.
  r = {};
  r.Mode = grmCurrent;
  r.RecordID = Slot(2);
  m.GetRecord(kSession, r);
  EXPECT_EQ(r.Result, grError);
}

// Faults of the position helpers as first written: positions were bounded
// by RecordCount although live slots reach the highest one, and the scan
// estimate divided by RecordCount instead of the slot range.
TEST(MemoryRecordManager, PositionsCoverEveryLiveSlotAndEstimatesStayInRange) {
  // Deleting the even slots leaves 1,3,5,7,9: five records, but MaxPosition is 10, one past the
  // highest live slot. Approximate positions run from 1 for slot 1 to 5 for slot 9. Slot 0 lies
  // below the lowest live slot and gives -1.
  RzvMemoryRecordManager m(kSize);
  for (int i = 0; i < 10; ++i) m.Insert(kSession, Rec(i).data());
  for (int i = 0; i < 9; i += 2) m.Delete(kSession, Slot(i));
  EXPECT_EQ(m.RecordCount(), 5);
  EXPECT_EQ(m.MaxPosition(kSession), 10);  // slot 9 is live
  EXPECT_LT(m.PositionOfRecordID(Slot(9)), m.MaxPosition(kSession));
  EXPECT_EQ(m.ApproximatePosition(kSession, Slot(1)), 1);
  EXPECT_EQ(m.ApproximatePosition(kSession, Slot(9)), 5);
  for (int s = 1; s <= 9; ++s) {
    const int64_t p = m.ApproximatePosition(kSession, Slot(s));
    EXPECT_GE(p, 1);
    EXPECT_LE(p, m.RecordCount());
  }
  EXPECT_EQ(m.ApproximatePosition(kSession, Slot(0)), -1);  // below the lowest
}

// stat succeeds only while a directory entry exists under the path. A spill file that is still in
// use but reports false has no name left.
bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Inserts 10..136 go past the ten-record limit. The sequence in each returned id equals the insert
// order, so IdOf(i) finds record i. Record numbers are sequence + 1, Update and Delete are refused
// with false, and Clear drops the file.
TEST(TemporaryRecordManager, SpillsPastItsBudgetAndReadsEverythingBack) {
  // A tenth of 1200 bytes: 10 records in memory.
  RzvTemporaryRecordManager m(kSize, 1200, false);
  ASSERT_EQ(m.MemoryLimit(), 10);
  for (int i = 0; i < 10; ++i) m.Insert(kSession, Rec(i).data());
  EXPECT_FALSE(m.HasFile());
  for (int i = 10; i < 137; ++i) {
    ASSERT_EQ(RzvTemporaryRecordManager::SequenceOf(m.Insert(kSession, Rec(i).data())), i);
    // The record just inserted reads back at once, buffered or not.
    std::vector<uint8_t> out(kSize);
    ASSERT_TRUE(m.ReadRecord(kSession, RzvTemporaryRecordManager::IdOf(i), out.data()));
    ASSERT_EQ(ValueOf(out.data()), i);
  }
  ASSERT_TRUE(m.HasFile());
  EXPECT_FALSE(FileExists(m.FileName()));
  std::vector<int> seen;
  m.ForEachRecord(kSession, [&](const RzvRecordID& id, const uint8_t* r) {
    EXPECT_EQ(RzvTemporaryRecordManager::SequenceOf(id), ValueOf(r));
    seen.push_back(ValueOf(r));
  });
  EXPECT_EQ(seen.size(), 137u);
  EXPECT_EQ(m.RecNoOfRecord(kSession, RzvTemporaryRecordManager::IdOf(100)), 101);
  EXPECT_EQ(m.RecordAtRecNo(kSession, 101), RzvTemporaryRecordManager::IdOf(100));
  EXPECT_FALSE(m.Update(kSession, Rec(1).data(), RzvTemporaryRecordManager::IdOf(1)));
  EXPECT_FALSE(m.Delete(kSession, RzvTemporaryRecordManager::IdOf(1)));
  m.Clear(kSession);
  EXPECT_FALSE(m.HasFile());
  EXPECT_EQ(m.RecordCount(), 0);
}

// The true argument disables files, so 50 records, five times the ten-record limit, stay in
// memory.
TEST(TemporaryRecordManager, NavigatesInSequenceAndKeepsToMemoryWhenFilesAreDisabled) {
  RzvTemporaryRecordManager m(kSize, 1200, true);
  for (int i = 0; i < 50; ++i) m.Insert(kSession, Rec(i).data());
  EXPECT_FALSE(m.HasFile());
  std::vector<uint8_t> out(kSize);
  RzvGetRecordRequest r;
  r.Mode = grmPrior;
  r.AfterLast = true;
  r.Buffer = out.data();
  // Prior from AfterLast gives the last record, 49. Next from there gives grEOF, and Prior from
  // sequence 0 gives grBOF.
  m.GetRecord(kSession, r);
  EXPECT_EQ(ValueOf(out.data()), 49);
  r.Mode = grmNext;
  m.GetRecord(kSession, r);
  EXPECT_EQ(r.Result, grEOF);
  r = {};
  r.Mode = grmPrior;
  r.RecordID = RzvTemporaryRecordManager::IdOf(0);
  m.GetRecord(kSession, r);
  EXPECT_EQ(r.Result, grBOF);
  // Sequence 9 is the tenth record, so its position is 10.
  EXPECT_EQ(m.ApproximatePosition(kSession, RzvTemporaryRecordManager::IdOf(9)), 10);
  // IdOf and SequenceOf round-trip a value wider than 32 bits.
  EXPECT_EQ(RzvTemporaryRecordManager::SequenceOf(RzvTemporaryRecordManager::IdOf(0x123456789ALL)),
            0x123456789ALL);
}

}  // namespace
}  // namespace rzv::testing
