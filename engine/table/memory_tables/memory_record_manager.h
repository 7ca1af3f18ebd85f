// RzvMemoryRecordManager: the records of a memory table, stored unconverted
// as working records in an array that grows by kGrowthStep records at a
// time. The array is a list of chunks of kGrowthStep records, so growing
// never moves (or copies) the records already stored.
//
// Deletion bitmap: ceil(capacity / 8) bytes, bit i (byte i / 8, bit i % 8
// from the least significant) set while slot i holds a deleted record.
// A record's RecordID is (slot, 0); its filter-bitmap position is the slot.
//
// Invariants: live slots lie in [lowest, highest] (both 0 when empty) and
// are exactly the slots of that range whose bit is clear; a new record goes
// to highest + 1 (slot 0 when empty), so deleted slots below the highest
// live one are never reused; never_deleted_ holds until the first delete
// and makes RecNo plain slot arithmetic. Calls are serialised by the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/table/table_data/base_record_manager.h"

namespace rzv {

class RzvMemoryRecordManager : public RzvBaseRecordManager {
 public:
  static constexpr int32_t kGrowthStep = 1000;

  // "Invalid record size = 0" for an empty record.
  explicit RzvMemoryRecordManager(int32_t record_size);

  int32_t RecordSize() const override { return record_size_; }
  int64_t Capacity() const { return capacity_; }
  int64_t LowestSlot() const { return lowest_; }
  int64_t HighestSlot() const { return highest_; }
  bool NeverDeleted() const { return never_deleted_; }
  bool IsLive(int64_t slot) const;
  // The stored working record of a live slot (for in-place BLOB handling).
  uint8_t* SlotData(int64_t slot) const;

  RzvRecordID Insert(int32_t session, const uint8_t* working) override;
  // False for an empty table, a slot outside lowest .. highest or a deleted
  // slot.
  bool Update(int32_t session, const uint8_t* working, const RzvRecordID& id) override;
  bool Delete(int32_t session, const RzvRecordID& id) override;
  // Takes back the record that the last Insert gave id: unlike Delete it
  // leaves the never-deleted flag, and the slot is the next one used.
  void UndoInsert(const RzvRecordID& id);
  // Releases both arrays; the never-deleted flag stays as it is.
  void Clear(int32_t session) override;

  void GetRecord(int32_t session, RzvGetRecordRequest& request) override;
  bool ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* working) override;
  void ForEachRecord(int32_t session,
                     const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) override;

  // Live slots up to and including id's, counted bytewise; "Record not
  // found" for a slot that holds no record.
  int64_t RecNoOfRecord(int32_t session, const RzvRecordID& id) override;
  // The rec_no-th live slot (below 1: the first); "Cannot set RecNo greater
  // than RecordCount" beyond the count.
  RzvRecordID RecordAtRecNo(int32_t session, int64_t rec_no) override;

  int64_t PositionOfRecordID(const RzvRecordID& id) const override { return id.PageNo; }
  RzvRecordID RecordIDOfPosition(int64_t position) const override;
  // highest + 1: every live slot has its bit in a bitmap of this size.
  int64_t MaxPosition(int32_t) override { return highest_ + 1; }
  // round((slot - lowest) / (highest - lowest) × RecordCount) + 1, clamped
  // to 1 .. RecordCount; -1 for an empty table or a slot outside the range.
  int64_t ApproximatePosition(int32_t session, const RzvRecordID& id) override;

 private:
  bool Deleted(int64_t slot) const { return (deleted_[slot >> 3] >> (slot & 7)) & 1; }
  void SetDeleted(int64_t slot, bool deleted);
  // The slot of id when it is live, else -1.
  int64_t LiveSlot(const RzvRecordID& id) const;
  void Deliver(int64_t slot, RzvGetRecordRequest& request) const;

  const int32_t record_size_;
  int64_t capacity_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  std::vector<uint8_t> deleted_;
  int64_t lowest_ = 0;
  int64_t highest_ = 0;
  bool never_deleted_ = true;
};

}  // namespace rzv
