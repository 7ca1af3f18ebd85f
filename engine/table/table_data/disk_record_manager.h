// RzvDiskRecordManager: the records of one disk table in record pages (type
// 10, the table id in the page header's OwnerTableId), with the record page
// index mapping each record page to its number of used slots.
//
// Record page, data area:
//   [0, B)           slot bitmap, B = ceil(RecordsPerPage / 8); bit s (byte
//                    s / 8, bit s % 8 from the least significant) set while
//                    slot s holds a record
//   [B + s·R, +R)    slot s: one stored record of R bytes
//
// Invariants: a page is listed in the page index exactly while its bitmap
// has a set bit, with the number of set bits as its value; RecordCount is
// the sum of the listed values. Physical order is page number, then slot.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/pages/page_manager.h"
#include "engine/table/btree/btree_page_index.h"
#include "engine/table/records/field_def.h"
#include "engine/table/records/get_record_request.h"
#include "engine/table/records/record_id.h"
#include "engine/table/table_data/base_record_manager.h"

namespace rzv {

class RzvDiskRecordManager : public RzvBaseRecordManager {
 public:
  // fields must outlive the manager; their StoredRecordSize fixes the slot.
  RzvDiskRecordManager(RzvPageManager& page_manager, const RzvFieldDefs& fields, int32_t table_id,
                       int32_t page_data_size);

  // floor((data_size - 1) / (record_size + 0.125)), computed in integers:
  // the largest n with ceil(n / 8) + n · record_size <= data_size.
  static int32_t ComputeRecordsPerPage(int32_t data_size, int32_t record_size);

  int32_t RecordsPerPage() const { return records_per_page_; }
  int32_t RecordSize() const override { return record_size_; }
  int32_t TableId() const { return table_id_; }
  RzvBTreePageIndex& PageIndex() { return page_index_; }

  // Stores the working record in the first free slot of a page with room
  // (a new page when the index offers none) and returns its RecordID.
  RzvRecordID Insert(int32_t session, const uint8_t* working) override;
  // Appending (the bulk fill of an empty table, where only the page added
  // last can have room): Insert uses that page while it has a free slot and
  // adds the next one when it is full, without searching the page index.
  void SetAppending(bool appending) {
    appending_ = appending;
    append_page_ = -1;
  }
  // False when the slot holds no record.
  bool Update(int32_t session, const uint8_t* working, const RzvRecordID& id) override;
  // False when the slot holds no record; a page left empty is freed.
  bool Delete(int32_t session, const RzvRecordID& id) override;
  // Frees every record page and empties the page index.
  void Clear(int32_t session) override;

  // Navigation in physical order per the request.
  void GetRecord(int32_t session, RzvGetRecordRequest& request) override;
  // The working record of id; false when there is none.
  bool ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* working) override;
  void ForEachRecord(int32_t session,
                     const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) override;

  // 1-based position of id in physical order.
  int64_t RecNoOfRecord(int32_t session, const RzvRecordID& id) override;
  // The record at the 1-based position rec_no, clamped to 1 below.
  RzvRecordID RecordAtRecNo(int32_t session, int64_t rec_no) override;

  // PageNo · RecordsPerPage + SlotNo, in 64 bits, and its inverse.
  int64_t PositionOfRecordID(const RzvRecordID& id) const override;
  RzvRecordID RecordIDOfPosition(int64_t position) const override;
  // (last record page + 1) · RecordsPerPage; 1 without record pages.
  int64_t MaxPosition(int32_t session) override;
  // RecordCount div 2: disk tables do not estimate better.
  int64_t ApproximatePosition(int32_t, const RzvRecordID&) override { return record_count_ / 2; }

  // The record page page_no of this table, pinned, or null when the page is
  // not one (wrong type, owner or an unreadable version).
  RzvPage* GetRecordPage(int32_t session, int32_t page_no);
  // Number of set bits in a record page's bitmap.
  int32_t UsedSlots(const RzvPage* page) const;
  bool SlotUsed(const RzvPage* page, int32_t slot) const;

 private:
  int32_t BitmapSize() const { return (records_per_page_ + 7) / 8; }
  uint8_t* Slot(const RzvPage* page, int32_t slot) const;
  int32_t NextUsedSlot(const RzvPage* page, int32_t from) const;
  int32_t PriorUsedSlot(const RzvPage* page, int32_t from) const;
  // Reads the first (forward) or last used slot of the listed pages,
  // starting at the index's current entry; false when none is left.
  bool ReadFromIndexEntry(int32_t session, bool forward, RzvGetRecordRequest& request);
  void Deliver(RzvPage* page, int32_t slot, RzvGetRecordRequest& request);

  RzvPageManager& page_manager_;
  const RzvFieldDefs& fields_;
  int32_t table_id_;
  int32_t page_data_size_;
  int32_t record_size_;
  int32_t records_per_page_;
  RzvBTreePageIndex page_index_;
  std::vector<uint8_t> scratch_;
  bool appending_ = false;
  int32_t append_page_ = -1;  // the page the last append went to
};

}  // namespace rzv
