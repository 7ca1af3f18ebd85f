// RzvTemporaryRecordManager: the records of a temporary table, appended in
// sequence and never changed or deleted. The first M records live in memory
// (chunks of kGrowthStep working records), the rest in a temporary file,
// M = (budget div 10) div record size, at least 1. With temporary files
// disabled every record stays in memory.
//
// File: record s (s >= M) at offset (s - M) × record size. New records wait
// in a write buffer of kWriteBufferRecords and reach the file when it is
// full or before the file is read; reads of a waiting record are served
// from the buffer. The file is unlinked when created ("RZV…" in the
// temporary directory), so it vanishes with the manager or the process.
//
// RecordID: the 48-bit sequence number, little-endian in the six bytes (low
// 32 bits in PageNo, high 16 in SlotNo); its position is the sequence
// number. Calls are serialised by the owner.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/streams/file_stream.h"
#include "engine/table/table_data/base_record_manager.h"

namespace rzv {

class RzvTemporaryRecordManager : public RzvBaseRecordManager {
 public:
  static constexpr int32_t kGrowthStep = 1000;
  static constexpr int32_t kWriteBufferRecords = 10;

  // "Invalid record size = 0" for an empty record.
  RzvTemporaryRecordManager(int32_t record_size, int64_t budget, bool disable_temp_files);

  static RzvRecordID IdOf(int64_t sequence);
  static int64_t SequenceOf(const RzvRecordID& id);

  int32_t RecordSize() const override { return record_size_; }
  int64_t MemoryLimit() const { return limit_; }
  bool HasFile() const { return file_ != nullptr; }
  int64_t FileSize() const { return file_ ? file_->Size() : 0; }
  std::string FileName() const { return file_ ? file_->FileName() : std::string(); }

  RzvRecordID Insert(int32_t session, const uint8_t* working) override;
  // Temporary records are never changed: always false.
  bool Update(int32_t, const uint8_t*, const RzvRecordID&) override { return false; }
  bool Delete(int32_t, const RzvRecordID&) override { return false; }
  // Takes back the last record inserted.
  void UndoInsert();
  // Drops every record and the file.
  void Clear(int32_t session) override;

  void GetRecord(int32_t session, RzvGetRecordRequest& request) override;
  bool ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* working) override;
  void ForEachRecord(int32_t session,
                     const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) override;

  int64_t RecNoOfRecord(int32_t session, const RzvRecordID& id) override;
  RzvRecordID RecordAtRecNo(int32_t session, int64_t rec_no) override;
  int64_t PositionOfRecordID(const RzvRecordID& id) const override { return SequenceOf(id); }
  RzvRecordID RecordIDOfPosition(int64_t position) const override;
  int64_t MaxPosition(int32_t) override { return record_count_; }
  int64_t ApproximatePosition(int32_t, const RzvRecordID& id) override;
  int CompareRecordIDs(const RzvRecordID& a, const RzvRecordID& b) const override;

 private:
  void Read(int64_t sequence, uint8_t* working);
  void Flush();

  const int32_t record_size_;
  const int64_t limit_;
  const bool disable_temp_files_;
  int64_t capacity_ = 0;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;
  std::unique_ptr<RzvFileStream> file_;
  std::vector<uint8_t> buffer_;  // waiting records, from buffer_first_ on
  int64_t buffer_first_ = 0;
  int32_t buffered_ = 0;
};

}  // namespace rzv
