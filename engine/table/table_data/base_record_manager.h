// RzvBaseRecordManager: where one table keeps its records, in slot order.
// Disk tables keep them in record pages, memory tables in a growing array,
// temporary tables in an append-only stream; the cursor and the table data
// see only this interface.
//
// Invariants every kind keeps: RecordCount is the number of live records;
// ModificationCount changes (wrapping as an unsigned 32-bit counter) with
// every insert, update, delete and clear, so bitmaps and temporary indexes
// stamped with an older value know they are stale. Positions
// (PositionOfRecordID) are dense enough to index a bit array of MaxPosition
// bits and preserve physical order. Calls are serialised by the database
// critical section of the caller.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/table/records/get_record_request.h"
#include "engine/table/records/record_id.h"

namespace rzv {

class RzvBaseRecordManager {
 public:
  virtual ~RzvBaseRecordManager() = default;

  // Bytes of one record as the manager keeps it: the stored-record size for
  // disk tables, the working-record size for memory and temporary tables.
  virtual int32_t RecordSize() const = 0;

  int64_t RecordCount() const { return record_count_; }
  void SetRecordCount(int64_t n) { record_count_ = n; }
  int32_t ModificationCount() const { return modification_count_; }
  void SetModificationCount(int32_t n) { modification_count_ = n; }
  // Wraps as an unsigned 32-bit counter.
  void BumpModificationCount() {
    modification_count_ = static_cast<int32_t>(static_cast<uint32_t>(modification_count_) + 1u);
  }

  // Stores the working record and returns its RecordID.
  virtual RzvRecordID Insert(int32_t session, const uint8_t* working) = 0;
  // False when the slot holds no record.
  virtual bool Update(int32_t session, const uint8_t* working, const RzvRecordID& id) = 0;
  // False when the slot holds no record.
  virtual bool Delete(int32_t session, const RzvRecordID& id) = 0;
  // Removes every record.
  virtual void Clear(int32_t session) = 0;

  // Navigation in physical order per the request.
  virtual void GetRecord(int32_t session, RzvGetRecordRequest& request) = 0;
  // The working record of id; false when there is none.
  virtual bool ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* working) = 0;
  virtual void ForEachRecord(
      int32_t session, const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) = 0;

  // 1-based position of id in physical order.
  virtual int64_t RecNoOfRecord(int32_t session, const RzvRecordID& id) = 0;
  // The record at the 1-based position rec_no in physical order.
  virtual RzvRecordID RecordAtRecNo(int32_t session, int64_t rec_no) = 0;

  // A record's bit position in a physical-order filter bitmap, its inverse,
  // and the number of positions a bitmap needs.
  virtual int64_t PositionOfRecordID(const RzvRecordID& id) const = 0;
  virtual RzvRecordID RecordIDOfPosition(int64_t position) const = 0;
  virtual int64_t MaxPosition(int32_t session) = 0;
  // An estimate of id's 1-based place in physical order, for scan costs.
  virtual int64_t ApproximatePosition(int32_t session, const RzvRecordID& id) = 0;

  // -1, 0 or 1 in physical order.
  virtual int CompareRecordIDs(const RzvRecordID& a, const RzvRecordID& b) const {
    return rzv::CompareRecordIDs(a, b);
  }

 protected:
  int64_t record_count_ = 0;
  int32_t modification_count_ = 0;
};

}  // namespace rzv
