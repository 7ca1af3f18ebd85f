/*
 * Stores a disk table's fixed-size records in slotted record pages and navigates them in
 * page-then-slot order. Each page starts with a slot bitmap followed by the record slots, and the
 * page index holds each listed page's used-slot count. Insert, Delete and Clear keep three things
 * in step: the bitmap, the page index values and record_count_. Positional lookups (RecNoOfRecord,
 * RecordAtRecNo) walk the page index and add up those counts, then count bitmap bits inside the
 * target page. Every page access goes through GetRecordPage, which rejects pages of another type,
 * another table or a failed version.
 */
#include "engine/table/table_data/disk_record_manager.h"

#include <bit>
#include <cstring>
#include <limits>

#include "engine/storage/base/exception.h"
#include "engine/storage/file/page_header.h"
#include "engine/storage/pages/page_pin.h"
#include "engine/table/records/record_buffer.h"

namespace rzv {

// The slot size comes from the stored record size. records_per_page_ must be computed before
// page_index_, which takes it as an argument. That holds because members are initialized in the
// order they are declared in the header.
RzvDiskRecordManager::RzvDiskRecordManager(RzvPageManager& page_manager, const RzvFieldDefs& fields,
                                           int32_t table_id, int32_t page_data_size)
    : page_manager_(page_manager),
      fields_(fields),
      table_id_(table_id),
      page_data_size_(page_data_size),
      record_size_(fields.StoredRecordSize()),
      records_per_page_(ComputeRecordsPerPage(page_data_size, fields.StoredRecordSize())),
      page_index_(page_manager, RzvBTreePageIndex::Kind::kRecordPages, records_per_page_),
      scratch_(static_cast<size_t>(fields.StoredRecordSize())) {
  // Zero slots per page means that even one record plus its bitmap byte does not fit into the page
  // data area.
  if (records_per_page_ == 0) {
    throw RzvException(30700,
                       "Cannot create table. Record is too large to fit in current database page. "
                       "Please increase page size of database file or decrease record size");
  }
}

// Example: data_size 100 and record_size 10 give 8·99 / 81 = 9. Nine records need 2 bitmap bytes
// plus 90 bytes, which is 92 and fits. Ten records would need 2 + 100 = 102, which does not.
int32_t RzvDiskRecordManager::ComputeRecordsPerPage(int32_t data_size, int32_t record_size) {
  // A data area of 1 byte or less, or a non-positive record size, leaves no room for any slot.
  if (data_size <= 1 || record_size <= 0) return 0;
  const int64_t n = (8 * (static_cast<int64_t>(data_size) - 1)) / (8 * int64_t{record_size} + 1);
  // Slot numbers are 16 bits wide, and page index values too.
  return static_cast<int32_t>(n > 65535 ? 65535 : n);
}

uint8_t* RzvDiskRecordManager::Slot(const RzvPage* page, int32_t slot) const {
  // Slots follow the bitmap directly. The 64-bit multiply keeps large slot·size products from
  // overflowing int.
  return page->Data() + BitmapSize() + static_cast<int64_t>(slot) * record_size_;
}

bool RzvDiskRecordManager::SlotUsed(const RzvPage* page, int32_t slot) const {
  // Slot 11 is bit 3 of bitmap byte 1.
  return (page->Data()[slot >> 3] >> (slot & 7)) & 1;
}

// Counts the set bits byte by byte, then subtracts any set padding bits in the last byte. The
// result is the number of real slots in use.
int32_t RzvDiskRecordManager::UsedSlots(const RzvPage* page) const {
  const uint8_t* bitmap = page->Data();
  int32_t n = 0;
  for (int32_t i = 0; i < BitmapSize(); ++i) n += std::popcount(bitmap[i]);
  // Bits past RecordsPerPage in the last byte are never set by the engine;
  // a damaged page's are not counted.
  for (int32_t s = records_per_page_; s < BitmapSize() * 8; ++s) n -= SlotUsed(page, s) ? 1 : 0;
  return n;
}

int32_t RzvDiskRecordManager::NextUsedSlot(const RzvPage* page, int32_t from) const {
  // A negative start is treated as 0. Returns -1 when no slot from there onward is used.
  for (int32_t s = from < 0 ? 0 : from; s < records_per_page_; ++s) {
    if (SlotUsed(page, s)) return s;
  }
  return -1;
}

int32_t RzvDiskRecordManager::PriorUsedSlot(const RzvPage* page, int32_t from) const {
  // A start at or past the end is clamped to the last slot. Returns -1 when no used slot is found.
  for (int32_t s = from >= records_per_page_ ? records_per_page_ - 1 : from; s >= 0; --s) {
    if (SlotUsed(page, s)) return s;
  }
  return -1;
}

RzvPage* RzvDiskRecordManager::GetRecordPage(int32_t session, int32_t page_no) {
  // Page numbers of 0 or below never name a record page, so no page is requested for them.
  if (page_no <= 0) return nullptr;
  RzvPage* page = page_manager_.GetPage(session, page_no, true, kAnyPageType);
  RzvPageHeader header = page->Header();
  // A page that is pinned but rejected is released here, so callers only ever receive pages they
  // must release themselves.
  if (header.PageType() != static_cast<uint16_t>(RzvPageType::kTableRecord) ||
      header.OwnerTableId() != table_id_ || header.PageVersion() == kFailedPageVersion) {
    page_manager_.PutPage(page);
    return nullptr;
  }
  return page;
}

RzvRecordID RzvDiskRecordManager::Insert(int32_t session, const uint8_t* working) {
  // Outside appending mode, the page index supplies a page with room for one record. In appending
  // mode, append_page_ is used instead; it is -1 at the start and after a page fills, which leads
  // to the new-page branch.
  int32_t page_no = appending_ ? append_page_ : page_index_.FindPageWithRoom(session, 1);
  RzvPagePin pin(page_manager_, nullptr);
  if (page_no > 0) {
    pin.Reset(GetRecordPage(session, page_no));
    if (!pin.get()) {
      // The index listed this page as having room, but it is not a valid record page of this
      // table.
      throw RzvException::Format(30701, "Invalid record page. PageNo=%d", page_no);
    }
  } else {
    // A new page gets the owner table id and a zeroed data area, so its bitmap starts with every
    // slot free.
    pin.Reset(page_manager_.AddPage(session, RzvPageType::kTableRecord));
    pin->Header().SetOwnerTableId(table_id_);
    std::memset(pin->Data(), 0, static_cast<size_t>(page_data_size_));
    page_no = pin->PageNo();
  }
  const int32_t slot = [&] {
    for (int32_t s = 0; s < records_per_page_; ++s) {
      if (!SlotUsed(pin.get(), s)) return s;
    }
    return -1;
  }();
  // Reached when the chosen page has no clear bit even though the index offered it.
  if (slot < 0) throw RzvException(30702, "Cannot add record to page. Page is full");
  // The page index is changed first: when it fails the page is untouched.
  page_index_.AddToPage(session, 1, page_no);
  // When the slot just taken is the last one, append_page_ becomes -1, so the next append adds a
  // fresh page.
  if (appending_) append_page_ = slot + 1 < records_per_page_ ? page_no : -1;
  WorkingToStoredRecord(fields_, working, Slot(pin.get(), slot));
  // The bit is set only after the record bytes are written into the slot.
  pin->Data()[slot >> 3] |= static_cast<uint8_t>(1u << (slot & 7));
  pin->SetDirty(true);
  ++record_count_;
  BumpModificationCount();
  // The slot number fits in 16 bits because ComputeRecordsPerPage caps slots at 65535.
  return {page_no, static_cast<uint16_t>(slot)};
}

bool RzvDiskRecordManager::Update(int32_t session, const uint8_t* working, const RzvRecordID& id) {
  RzvPagePin pin(page_manager_, GetRecordPage(session, id.PageNo));
  // A page that is not this table's, an out-of-range slot or a free slot all count as "no record"
  // and yield false.
  if (!pin.get() || id.SlotNo >= records_per_page_ || !SlotUsed(pin.get(), id.SlotNo)) {
    return false;
  }
  WorkingToStoredRecord(fields_, working, Slot(pin.get(), id.SlotNo));
  pin->SetDirty(true);
  BumpModificationCount();
  return true;
}

bool RzvDiskRecordManager::Delete(int32_t session, const RzvRecordID& id) {
  RzvPagePin pin(page_manager_, GetRecordPage(session, id.PageNo));
  if (!pin.get() || id.SlotNo >= records_per_page_ || !SlotUsed(pin.get(), id.SlotNo)) {
    return false;
  }
  // The remaining count is taken before the bit is cleared. The index is updated first, so a
  // failure there leaves the page untouched.
  const int32_t left = UsedSlots(pin.get()) - 1;
  page_index_.SetPage(session, 1, left, id.PageNo);
  pin->Data()[id.SlotNo >> 3] &= static_cast<uint8_t>(~(1u << (id.SlotNo & 7)));
  pin->SetDirty(true);
  // A page whose last record is gone is returned to the page manager, so record pages with no used
  // slot are not kept.
  if (left == 0) page_manager_.DeletePage(session, id.PageNo);
  --record_count_;
  BumpModificationCount();
  return true;
}

void RzvDiskRecordManager::Clear(int32_t session) {
  // Page numbers are collected before the index is cleared. After that, the index can no longer
  // list them.
  std::vector<int32_t> pages;
  for (bool ok = page_index_.First(session); ok; ok = page_index_.Next(session)) {
    pages.push_back(page_index_.CurrentPageNo(session));
  }
  page_index_.Clear(session);
  for (int32_t page_no : pages) page_manager_.DeletePage(session, page_no);
  record_count_ = 0;
  BumpModificationCount();
}

void RzvDiskRecordManager::Deliver(RzvPage* page, int32_t slot, RzvGetRecordRequest& request) {
  // Positions the request on the delivered record and clears both end flags. A null Buffer returns
  // only the RecordID.
  request.RecordID = {page->PageNo(), static_cast<uint16_t>(slot)};
  request.BeforeFirst = false;
  request.AfterLast = false;
  request.Result = grOK;
  if (request.Buffer) StoredToWorkingRecord(fields_, Slot(page, slot), request.Buffer);
}

bool RzvDiskRecordManager::ReadFromIndexEntry(int32_t session, bool forward,
                                              RzvGetRecordRequest& request) {
  // The first pass reads the index's current entry. Later passes step to the next or prior entry.
  // Pages that are not valid record pages, or that have no used slot, are skipped.
  for (bool ok = true; ok; ok = forward ? page_index_.Next(session) : page_index_.Prior(session)) {
    RzvPagePin pin(page_manager_, GetRecordPage(session, page_index_.CurrentPageNo(session)));
    if (!pin.get()) continue;
    const int32_t slot =
        forward ? NextUsedSlot(pin.get(), 0) : PriorUsedSlot(pin.get(), records_per_page_ - 1);
    if (slot < 0) continue;
    Deliver(pin.get(), slot, request);
    return true;
  }
  return false;
}

void RzvDiskRecordManager::GetRecord(int32_t session, RzvGetRecordRequest& request) {
  // The table counts as empty only when both the cached count and the page index agree. Prior then
  // reports BOF, Next reports EOF, and Current reports an error.
  if (record_count_ == 0 && !page_index_.First(session)) {
    request.Result = request.Mode == grmPrior ? grBOF : grEOF;
    if (request.Mode == grmCurrent) request.Result = grError;
    return;
  }
  if (request.Mode == grmCurrent) {
    // Current needs a positioned request. A record that has disappeared from its slot also reports
    // an error.
    if (request.BeforeFirst || request.AfterLast) {
      request.Result = grError;
      return;
    }
    RzvPagePin pin(page_manager_, GetRecordPage(session, request.RecordID.PageNo));
    if (!pin.get() || request.RecordID.SlotNo >= records_per_page_ ||
        !SlotUsed(pin.get(), request.RecordID.SlotNo)) {
      request.Result = grError;
      return;
    }
    Deliver(pin.get(), request.RecordID.SlotNo, request);
    return;
  }
  const bool forward = request.Mode == grmNext;
  const RzvGetRecordResult past_end = forward ? grEOF : grBOF;
  // Moving forward from after-last, or backward from before-first, stays at that end.
  if ((forward && request.AfterLast) || (!forward && request.BeforeFirst)) {
    request.Result = past_end;
    return;
  }
  // From the opposite end, the walk starts at the first or last listed page.
  if (request.BeforeFirst || request.AfterLast) {
    const bool found = forward ? page_index_.First(session) : page_index_.Last(session);
    if (!found || !ReadFromIndexEntry(session, forward, request)) request.Result = past_end;
    return;
  }
  const RzvRecordID current = request.RecordID;
  {
    RzvPagePin pin(page_manager_, GetRecordPage(session, current.PageNo));
    if (pin.get()) {
      // First looks for the neighbouring used slot on the current page. If that page is no longer
      // a record page, the search falls through to the page index.
      const int32_t slot = forward ? NextUsedSlot(pin.get(), current.SlotNo + 1)
                                   : PriorUsedSlot(pin.get(), current.SlotNo - 1);
      if (slot >= 0) {
        Deliver(pin.get(), slot, request);
        return;
      }
    }
  }
  // The next (prior) listed page, found by one search of the page index.
  bool found = false;
  if (forward) {
    // The INT32_MAX test keeps PageNo + 1 from overflowing.
    found = current.PageNo < INT32_MAX && page_index_.Seek(session, current.PageNo + 1);
  } else if (page_index_.Seek(session, current.PageNo)) {
    found = page_index_.Prior(session);
  } else {
    found = page_index_.Last(session);
  }
  if (!found || !ReadFromIndexEntry(session, forward, request)) request.Result = past_end;
}

bool RzvDiskRecordManager::ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* working) {
  RzvPagePin pin(page_manager_, GetRecordPage(session, id.PageNo));
  if (!pin.get() || id.SlotNo >= records_per_page_ || !SlotUsed(pin.get(), id.SlotNo)) {
    return false;
  }
  StoredToWorkingRecord(fields_, Slot(pin.get(), id.SlotNo), working);
  return true;
}

void RzvDiskRecordManager::ForEachRecord(
    int32_t session, const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) {
  std::vector<int32_t> pages;
  for (bool ok = page_index_.First(session); ok; ok = page_index_.Next(session)) {
    pages.push_back(page_index_.CurrentPageNo(session));
  }
  std::vector<uint8_t> working(static_cast<size_t>(fields_.WorkingRecordSize()));
  for (int32_t page_no : pages) {
    RzvPagePin pin(page_manager_, GetRecordPage(session, page_no));
    if (!pin.get()) continue;
    for (int32_t s = NextUsedSlot(pin.get(), 0); s >= 0; s = NextUsedSlot(pin.get(), s + 1)) {
      StoredToWorkingRecord(fields_, Slot(pin.get(), s), working.data());
      visit({page_no, static_cast<uint16_t>(s)}, working.data());
    }
  }
}

int64_t RzvDiskRecordManager::RecNoOfRecord(int32_t session, const RzvRecordID& id) {
  // Adds up the counts of listed pages numbered below id.PageNo, then the used slots before
  // id.SlotNo. Example: page 2 holds 3 records and slots 0, 2 and 6 are used on page 5. For id (5,
  // 6) this gives 3 + 2, so rec no 6.
  int64_t before = 0;
  for (bool ok = page_index_.First(session); ok; ok = page_index_.Next(session)) {
    const int32_t page_no = page_index_.CurrentPageNo(session);
    if (page_no >= id.PageNo) break;
    before += page_index_.ValueOf(session);
  }
  RzvPagePin pin(page_manager_, GetRecordPage(session, id.PageNo));
  if (!pin.get() || id.SlotNo >= records_per_page_ || !SlotUsed(pin.get(), id.SlotNo)) {
    throw RzvException(30703, "Record not found");
  }
  for (int32_t s = 0; s < id.SlotNo; ++s) before += SlotUsed(pin.get(), s) ? 1 : 0;
  return before + 1;
}

RzvRecordID RzvDiskRecordManager::RecordAtRecNo(int32_t session, int64_t rec_no) {
  // One convention for every caller: positions are 1-based; anything below 1
  // means the first record.
  const int64_t position = (rec_no < 1 ? 1 : rec_no) - 1;
  if (position >= record_count_) {
    throw RzvException(30704, "Cannot set RecNo greater than RecordCount");
  }
  int64_t sum = 0;
  for (bool ok = page_index_.First(session); ok; ok = page_index_.Next(session)) {
    const int32_t count = page_index_.ValueOf(session);
    // Example: rec_no 5 gives position 4. Page 2 (count 3) brings sum to 3. Page 5 (count 4)
    // reaches 7, which is more than 4, so n = 1 and the second used slot of page 5 is returned.
    if (sum + count > position) {
      const int32_t page_no = page_index_.CurrentPageNo(session);
      RzvPagePin pin(page_manager_, GetRecordPage(session, page_no));
      if (!pin.get()) break;
      int64_t n = position - sum;
      for (int32_t s = NextUsedSlot(pin.get(), 0); s >= 0; s = NextUsedSlot(pin.get(), s + 1)) {
        if (n-- == 0) return {page_no, static_cast<uint16_t>(s)};
      }
      // If the page cannot be read, or has fewer set bits than its index value, the search falls
      // through to the not-found error.
      break;
    }
    sum += count;
  }
  throw RzvException(30703, "Record not found");
}

int64_t RzvDiskRecordManager::PositionOfRecordID(const RzvRecordID& id) const {
  // With 9 records per page, (3, 4) maps to 31. The inverse gives 31 / 9 = 3 and 31 % 9 = 4.
  return static_cast<int64_t>(id.PageNo) * records_per_page_ + id.SlotNo;
}

RzvRecordID RzvDiskRecordManager::RecordIDOfPosition(int64_t position) const {
  const int64_t page_no = position / records_per_page_;
  // Negative positions, and positions whose page number would not fit in int32, are rejected.
  if (position < 0 || page_no > std::numeric_limits<int32_t>::max()) {
    throw RzvException::Format(30705, "Invalid record position = %d", position);
  }
  return {static_cast<int32_t>(page_no), static_cast<uint16_t>(position % records_per_page_)};
}

int64_t RzvDiskRecordManager::MaxPosition(int32_t session) {
  // Example: last listed page 5 with 9 slots per page gives 6·9 = 54.
  if (!page_index_.Last(session)) return 1;
  return (static_cast<int64_t>(page_index_.CurrentPageNo(session)) + 1) * records_per_page_;
}

}  // namespace rzv
