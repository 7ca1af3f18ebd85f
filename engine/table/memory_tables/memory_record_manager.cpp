/*
 * Stores a memory table's records as fixed-size copies in heap chunks of 1000 records. A bitmap
 * marks deleted slots, and lowest_ and highest_ bound the live range. Insert appends after
 * highest_, while Delete only sets a bit and narrows the bounds, so navigation, RecNo lookup and
 * iteration all scan slots in order and skip set bits. Until the first Delete, never_deleted_ lets
 * RecNo come straight from the slot; after that, counts are summed bytewise through kZeroBits.
 */
#include "engine/table/memory_tables/memory_record_manager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

// Zero bits of each byte value: the live records among 8 slots.
constexpr std::array<uint8_t, 256> kZeroBits = [] {
  // Example: 0x05 has bits 0 and 2 set, so it maps to 6 live slots.
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    int zeros = 0;
    for (int b = 0; b < 8; ++b) zeros += ((v >> b) & 1) == 0 ? 1 : 0;
    table[static_cast<size_t>(v)] = static_cast<uint8_t>(zeros);
  }
  return table;
}();

}  // namespace

RzvMemoryRecordManager::RzvMemoryRecordManager(int32_t record_size) : record_size_(record_size) {
  if (record_size <= 0) {
    throw RzvException::Format(30901, "Invalid record size = %d", record_size);
  }
}

uint8_t* RzvMemoryRecordManager::SlotData(int64_t slot) const {
  // Example: slot 2503 with 64-byte records is chunk 2, offset 503 × 64 = 32192.
  return chunks_[static_cast<size_t>(slot / kGrowthStep)].get() +
         static_cast<ptrdiff_t>(slot % kGrowthStep) * record_size_;
}

void RzvMemoryRecordManager::SetDeleted(int64_t slot, bool deleted) {
  // Example: slot 11 is byte 1, mask 0x08.
  const auto mask = static_cast<uint8_t>(1u << (slot & 7));
  uint8_t& byte = deleted_[static_cast<size_t>(slot >> 3)];
  byte = deleted ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

bool RzvMemoryRecordManager::IsLive(int64_t slot) const {
  // The count check comes first: an empty table still has lowest_ and highest_ at 0, and after
  // Clear the bitmap is empty, so Deleted(0) must not be reached.
  return record_count_ > 0 && slot >= lowest_ && slot <= highest_ && !Deleted(slot);
}

int64_t RzvMemoryRecordManager::LiveSlot(const RzvRecordID& id) const {
  // Memory RecordIDs are (slot, 0).
  if (id.SlotNo != 0 || id.PageNo < 0) return -1;
  return IsLive(id.PageNo) ? id.PageNo : -1;
}

RzvRecordID RzvMemoryRecordManager::Insert(int32_t /*session*/, const uint8_t* working) {
  const int64_t slot = record_count_ > 0 ? highest_ + 1 : 0;
  // RecordIDs hold the slot as int32, so slots past INT32_MAX are refused.
  if (slot > INT32_MAX) throw RzvException(30902, "Error retreiving record");
  if (slot >= capacity_) {
    // Both allocations before any change, so a failure leaves all as it was.
    auto chunk = std::make_unique<uint8_t[]>(static_cast<size_t>(kGrowthStep) * record_size_);
    const int64_t capacity = capacity_ + kGrowthStep;
    // New bitmap bytes are zero; capacity 1000 needs 125 bytes, 2000 needs 250.
    deleted_.resize(static_cast<size_t>((capacity + 7) / 8));
    chunks_.push_back(std::move(chunk));
    capacity_ = capacity;
  }
  std::memcpy(SlotData(slot), working, static_cast<size_t>(record_size_));
  // Clears a bit left set by an earlier UndoInsert of this slot.
  SetDeleted(slot, false);
  if (record_count_ == 0) lowest_ = slot;
  highest_ = slot;
  ++record_count_;
  BumpModificationCount();
  return {static_cast<int32_t>(slot), 0};
}

bool RzvMemoryRecordManager::Update(int32_t /*session*/, const uint8_t* working,
                                    const RzvRecordID& id) {
  const int64_t slot = LiveSlot(id);
  if (slot < 0) return false;
  std::memcpy(SlotData(slot), working, static_cast<size_t>(record_size_));
  BumpModificationCount();
  return true;
}

bool RzvMemoryRecordManager::Delete(int32_t /*session*/, const RzvRecordID& id) {
  const int64_t slot = LiveSlot(id);
  if (slot < 0) return false;
  SetDeleted(slot, true);
  --record_count_;
  // Both bounds walk inward past set bits; the walks stop because at least one live slot remains
  // between them.
  if (record_count_ == 0) {
    lowest_ = highest_ = 0;
  } else {
    while (Deleted(lowest_)) ++lowest_;
    while (Deleted(highest_)) --highest_;
  }
  // Nothing here sets the flag back, Clear included.
  never_deleted_ = false;
  BumpModificationCount();
  return true;
}

void RzvMemoryRecordManager::UndoInsert(const RzvRecordID& id) {
  const int64_t slot = LiveSlot(id);
  // Only the highest live slot is taken back; any other id is ignored without error. lowest_ needs
  // no walk, because with records left it lies below the removed slot and stays live.
  if (slot < 0 || slot != highest_) return;
  SetDeleted(slot, true);
  --record_count_;
  if (record_count_ == 0) {
    lowest_ = highest_ = 0;
  } else {
    while (Deleted(highest_)) --highest_;
  }
  BumpModificationCount();
}

void RzvMemoryRecordManager::Clear(int32_t /*session*/) {
  chunks_.clear();
  deleted_.clear();
  deleted_.shrink_to_fit();
  capacity_ = 0;
  record_count_ = 0;
  lowest_ = highest_ = 0;
  BumpModificationCount();
}

// Positions the request on slot and clears both edge flags; the record is copied only when the
// caller supplied a buffer.
void RzvMemoryRecordManager::Deliver(int64_t slot, RzvGetRecordRequest& request) const {
  request.RecordID = {static_cast<int32_t>(slot), 0};
  request.BeforeFirst = false;
  request.AfterLast = false;
  request.Result = grOK;
  if (request.Buffer) {
    std::memcpy(request.Buffer, SlotData(slot), static_cast<size_t>(record_size_));
  }
}

void RzvMemoryRecordManager::GetRecord(int32_t /*session*/, RzvGetRecordRequest& request) {
  // On an empty table every mode reports EOF before any edge or slot is examined.
  if (record_count_ == 0) {
    request.Result = grEOF;
    return;
  }
  if (request.BeforeFirst || request.AfterLast) {
    const bool first = request.BeforeFirst;
    // From an edge: Current is an error. Next gives the lowest slot from before-first and EOF from
    // after-last. Any other mode gives BOF from before-first and the highest slot from after-last.
    if (request.Mode == grmCurrent) {
      request.Result = grError;
    } else if (request.Mode == grmNext) {
      if (first) {
        Deliver(lowest_, request);
      } else {
        request.Result = grEOF;
      }
    } else if (first) {
      request.Result = grBOF;
    } else {
      Deliver(highest_, request);
    }
    return;
  }
  const int64_t slot = request.RecordID.PageNo;
  switch (request.Mode) {
    case grmCurrent:
      if (LiveSlot(request.RecordID) < 0) {
        request.Result = grError;
      } else {
        Deliver(slot, request);
      }
      return;
    case grmNext: {
      // The request's slot need not be live: starting at max(slot + 1, lowest_) lets a deleted or
      // too-low id still step to the next live record.
      int64_t s = std::max<int64_t>(slot + 1, lowest_);
      while (s <= highest_ && Deleted(s)) ++s;
      if (s > highest_) {
        request.Result = grEOF;
      } else {
        Deliver(s, request);
      }
      return;
    }
    case grmPrior: {
      // Mirrors Next: starts at min(slot - 1, highest_) and walks down past deleted slots,
      // reporting BOF below lowest_.
      int64_t s = std::min<int64_t>(slot - 1, highest_);
      while (s >= lowest_ && Deleted(s)) --s;
      if (s < lowest_) {
        request.Result = grBOF;
      } else {
        Deliver(s, request);
      }
      return;
    }
  }
  // A mode none of the cases handle falls through to an error.
  request.Result = grError;
}

bool RzvMemoryRecordManager::ReadRecord(int32_t /*session*/, const RzvRecordID& id,
                                        uint8_t* working) {
  const int64_t slot = LiveSlot(id);
  if (slot < 0) return false;
  std::memcpy(working, SlotData(slot), static_cast<size_t>(record_size_));
  return true;
}

void RzvMemoryRecordManager::ForEachRecord(
    int32_t /*session*/, const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) {
  if (record_count_ == 0) return;
  // Visits live records in ascending slot order, passing pointers into the stored records rather
  // than copies.
  for (int64_t s = lowest_; s <= highest_; ++s) {
    if (!Deleted(s)) visit({static_cast<int32_t>(s), 0}, SlotData(s));
  }
}

int64_t RzvMemoryRecordManager::RecNoOfRecord(int32_t /*session*/, const RzvRecordID& id) {
  const int64_t slot = LiveSlot(id);
  if (slot < 0) throw RzvException(30703, "Record not found");
  // With no delete since creation, slots 0 .. highest_ are all live, so RecNo is slot + 1.
  if (never_deleted_) return slot + 1;
  int64_t live = 0;
  // Example: slot 10 gives whole 1, so byte 0 counts slots 0..7 through kZeroBits, then slots 8, 9
  // and 10 are tested one by one.
  const int64_t whole = (slot + 1) / 8;
  for (int64_t b = 0; b < whole; ++b) live += kZeroBits[deleted_[static_cast<size_t>(b)]];
  for (int64_t s = whole * 8; s <= slot; ++s) live += Deleted(s) ? 0 : 1;
  return live;
}

RzvRecordID RzvMemoryRecordManager::RecordAtRecNo(int32_t /*session*/, int64_t rec_no) {
  const int64_t n = rec_no < 1 ? 1 : rec_no;
  if (n > record_count_) throw RzvException(30704, "Cannot set RecNo greater than RecordCount");
  if (never_deleted_) return {static_cast<int32_t>(n - 1), 0};
  int64_t sum = 0;
  size_t b = 0;
  // Whole bytes are skipped while their live slots keep the total below n. For n 5, with 3 live
  // slots in byte 0 and 4 in byte 1, the loop stops at byte 1 with sum 3, and the bit scan returns
  // that byte's second live slot.
  for (; sum + kZeroBits[deleted_[b]] < n; ++b) sum += kZeroBits[deleted_[b]];
  for (int64_t s = static_cast<int64_t>(b) * 8;; ++s) {
    if (!Deleted(s) && ++sum == n) return {static_cast<int32_t>(s), 0};
  }
}

RzvRecordID RzvMemoryRecordManager::RecordIDOfPosition(int64_t position) const {
  // The position is the slot itself, so it must fit the RecordID's int32 PageNo.
  if (position < 0 || position > INT32_MAX) {
    throw RzvException::Format(30705, "Invalid record position = %d", position);
  }
  return {static_cast<int32_t>(position), 0};
}

int64_t RzvMemoryRecordManager::ApproximatePosition(int32_t /*session*/, const RzvRecordID& id) {
  const int64_t slot = id.PageNo;
  if (record_count_ == 0 || slot < lowest_ || slot > highest_) return -1;
  // A single record or a one-slot range yields 1, which also avoids dividing by zero.
  if (record_count_ == 1 || highest_ == lowest_) return 1;
  // Example: lowest 0, highest 99, 50 records, slot 49: 49/99 × 50 ≈ 24.75, rounded to 25, plus 1
  // is 26; slot 99 gives 51, clamped to 50. Whether the slot is live is not checked.
  const double share =
      static_cast<double>(slot - lowest_) / static_cast<double>(highest_ - lowest_);
  const auto position =
      static_cast<int64_t>(std::llround(share * static_cast<double>(record_count_))) + 1;
  return std::clamp<int64_t>(position, 1, record_count_);
}

}  // namespace rzv
