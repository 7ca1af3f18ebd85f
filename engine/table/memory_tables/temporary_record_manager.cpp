/*
 * Stores fixed-size records under a 48-bit sequence number: those below limit_, or all of them
 * when temporary files are disabled, in chunks of kGrowthStep records, later ones through a write
 * buffer of kWriteBufferRecords into a temporary file. A RecordID encodes the sequence, so
 * navigation, RecNo and positions are arithmetic on it. Insert, UndoInsert and Clear are the only
 * changes, and each bumps the modification count.
 */
#include "engine/table/memory_tables/temporary_record_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/base/exception.h"
#include "engine/storage/streams/temporary_stream.h"

namespace rzv {

// Example: record size 100 and budget 1,000,000 keep 1000 records in memory, so record 1005 sits
// at file offset 500; a size of 0 or less sets limit_ to 1 to avoid dividing before the throw.
RzvTemporaryRecordManager::RzvTemporaryRecordManager(int32_t record_size, int64_t budget,
                                                     bool disable_temp_files)
    : record_size_(record_size),
      limit_(record_size > 0 ? std::max<int64_t>(budget / 10 / record_size, 1) : 1),
      disable_temp_files_(disable_temp_files) {
  if (record_size <= 0) {
    throw RzvException::Format(30901, "Invalid record size = %d", record_size);
  }
}

RzvRecordID RzvTemporaryRecordManager::IdOf(int64_t sequence) {
  // Example: sequence 0x100000005 gives PageNo 5 and SlotNo 1.
  return {static_cast<int32_t>(static_cast<uint32_t>(sequence & 0xFFFFFFFF)),
          static_cast<uint16_t>((sequence >> 32) & 0xFFFF)};
}

int64_t RzvTemporaryRecordManager::SequenceOf(const RzvRecordID& id) {
  // PageNo goes through uint32 so a sequence with bit 31 set comes back without sign extension.
  return static_cast<int64_t>(static_cast<uint32_t>(id.PageNo)) |
         (static_cast<int64_t>(id.SlotNo) << 32);
}

int RzvTemporaryRecordManager::CompareRecordIDs(const RzvRecordID& a, const RzvRecordID& b) const {
  const int64_t x = SequenceOf(a), y = SequenceOf(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

RzvRecordID RzvTemporaryRecordManager::Insert(int32_t /*session*/, const uint8_t* working) {
  const int64_t s = record_count_;
  // 2^48 is the first sequence that does not fit the six bytes of a RecordID.
  if (s >= (int64_t{1} << 48)) throw RzvException(30902, "Error retreiving record");
  if (disable_temp_files_ || s < limit_) {
    // Example: sequence 1234 lands in chunk 1 at record 234; a new chunk is added whenever s
    // reaches capacity_.
    if (s >= capacity_) {
      chunks_.push_back(
          std::make_unique<uint8_t[]>(static_cast<size_t>(kGrowthStep) * record_size_));
      capacity_ += kGrowthStep;
    }
    std::memcpy(chunks_[static_cast<size_t>(s / kGrowthStep)].get() +
                    static_cast<ptrdiff_t>(s % kGrowthStep) * record_size_,
                working, static_cast<size_t>(record_size_));
  } else {
    if (!file_) {
      file_ = RzvFileStream::CreateTemporary(RzvTemporaryStream::TemporaryDirectory());
      buffer_.resize(static_cast<size_t>(kWriteBufferRecords) * record_size_);
    }
    // A full buffer is flushed before appending; buffered records are consecutive, so
    // buffer_first_ + buffered_ always equals s here.
    if (buffered_ == kWriteBufferRecords) Flush();
    if (buffered_ == 0) buffer_first_ = s;
    std::memcpy(buffer_.data() + static_cast<ptrdiff_t>(buffered_) * record_size_, working,
                static_cast<size_t>(record_size_));
    ++buffered_;
  }
  ++record_count_;
  BumpModificationCount();
  return IdOf(s);
}

void RzvTemporaryRecordManager::Flush() {
  if (buffered_ == 0) return;
  // File offset of the first buffered record.
  const int64_t offset = (buffer_first_ - limit_) * record_size_;
  const int64_t bytes = static_cast<int64_t>(buffered_) * record_size_;
  if (file_->Seek(offset, kRzvSeekFromStart) != offset) {
    throw RzvException::Format(30905, "Cannot set stream position to %d. Position = %d, Size = %d",
                               offset, file_->Position(), file_->Size());
  }
  if (file_->Write(buffer_.data(), bytes) != bytes) {
    throw RzvException(30907, "Error writing to stream");
  }
  buffered_ = 0;
}

void RzvTemporaryRecordManager::Read(int64_t s, uint8_t* working) {
  if (disable_temp_files_ || s < limit_) {
    std::memcpy(working,
                chunks_[static_cast<size_t>(s / kGrowthStep)].get() +
                    static_cast<ptrdiff_t>(s % kGrowthStep) * record_size_,
                static_cast<size_t>(record_size_));
    return;
  }
  // A record still waiting in the buffer is not in the file yet, so it is served from the buffer.
  if (buffered_ > 0 && s >= buffer_first_ && s < buffer_first_ + buffered_) {
    std::memcpy(working, buffer_.data() + (s - buffer_first_) * record_size_,
                static_cast<size_t>(record_size_));
    return;
  }
  const int64_t offset = (s - limit_) * record_size_;
  int64_t read = 0;
  try {
    if (file_->Seek(offset, kRzvSeekFromStart) != offset) {
      throw RzvException::Format(30905,
                                 "Cannot set stream position to %d. Position = %d, Size = %d",
                                 offset, file_->Position(), file_->Size());
    }
    read = file_->Read(working, record_size_);
  } catch (const RzvException&) {
    throw RzvException(30902, "Error retreiving record");
  }
  if (read != record_size_) throw RzvException(30902, "Error retreiving record");
}

void RzvTemporaryRecordManager::UndoInsert() {
  if (record_count_ == 0) return;
  // The last record is still in memory or waiting in the write buffer.
  if (buffered_ > 0 && record_count_ - 1 == buffer_first_ + buffered_ - 1) --buffered_;
  --record_count_;
  BumpModificationCount();
}

void RzvTemporaryRecordManager::Clear(int32_t /*session*/) {
  chunks_.clear();
  capacity_ = 0;
  // Drops the temporary file; limit_ is unchanged, so later inserts go to memory first again.
  file_.reset();
  buffer_.clear();
  buffered_ = 0;
  record_count_ = 0;
  BumpModificationCount();
}

void RzvTemporaryRecordManager::GetRecord(int32_t /*session*/, RzvGetRecordRequest& request) {
  // An empty table gives EOF whatever the mode or position.
  if (record_count_ == 0) {
    request.Result = grEOF;
    return;
  }
  int64_t s = -1;
  // From before the first record, Next gives sequence 0; from after the last, Prior gives the
  // last; Current is an error in both.
  if (request.BeforeFirst || request.AfterLast) {
    if (request.Mode == grmCurrent) {
      request.Result = grError;
      return;
    }
    if (request.Mode == grmNext) {
      if (!request.BeforeFirst) {
        request.Result = grEOF;
        return;
      }
      s = 0;
    } else {
      if (request.BeforeFirst) {
        request.Result = grBOF;
        return;
      }
      s = record_count_ - 1;
    }
  } else {
    const int64_t current = SequenceOf(request.RecordID);
    if (request.Mode == grmCurrent) {
      if (current >= record_count_) {
        request.Result = grError;
        return;
      }
      s = current;
    } else if (request.Mode == grmNext) {
      if (current + 1 >= record_count_) {
        request.Result = grEOF;
        return;
      }
      s = current + 1;
    } else {
      if (current == 0) {
        request.Result = grBOF;
        return;
      }
      // The min handles an id beyond the end: with 5 records and current 9, Prior gives 4.
      s = std::min(current, record_count_) - 1;
    }
  }
  // With no buffer the call only moves the position.
  if (request.Buffer) Read(s, request.Buffer);
  request.RecordID = IdOf(s);
  request.BeforeFirst = false;
  request.AfterLast = false;
  request.Result = grOK;
}

bool RzvTemporaryRecordManager::ReadRecord(int32_t /*session*/, const RzvRecordID& id,
                                           uint8_t* working) {
  const int64_t s = SequenceOf(id);
  if (s >= record_count_) return false;
  Read(s, working);
  return true;
}

void RzvTemporaryRecordManager::ForEachRecord(
    int32_t /*session*/, const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) {
  std::vector<uint8_t> working(static_cast<size_t>(record_size_));
  for (int64_t s = 0; s < record_count_; ++s) {
    Read(s, working.data());
    visit(IdOf(s), working.data());
  }
}

int64_t RzvTemporaryRecordManager::RecNoOfRecord(int32_t /*session*/, const RzvRecordID& id) {
  const int64_t s = SequenceOf(id);
  if (s >= record_count_) throw RzvException(30703, "Record not found");
  // RecNo is one-based: sequence 0 is RecNo 1.
  return s + 1;
}

RzvRecordID RzvTemporaryRecordManager::RecordAtRecNo(int32_t /*session*/, int64_t rec_no) {
  // A RecNo below 1 is clamped to the first record.
  const int64_t n = rec_no < 1 ? 1 : rec_no;
  if (n > record_count_) throw RzvException(30704, "Cannot set RecNo greater than RecordCount");
  return IdOf(n - 1);
}

RzvRecordID RzvTemporaryRecordManager::RecordIDOfPosition(int64_t position) const {
  if (position < 0 || position >= (int64_t{1} << 48)) {
    throw RzvException::Format(30705, "Invalid record position = %d", position);
  }
  return IdOf(position);
}

int64_t RzvTemporaryRecordManager::ApproximatePosition(int32_t, const RzvRecordID& id) {
  const int64_t s = SequenceOf(id);
  // -1 marks an id beyond the last record.
  return s < record_count_ ? s + 1 : -1;
}

}  // namespace rzv
