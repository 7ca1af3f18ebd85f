// RzvCursor: the table layer's public face to the dataset layer: one open
// table (or query result) seen through an order, a range and filters, with
// a current record that can be read, edited, posted and deleted. Every
// modifying call reports its outcome as a result code (0 success, -1 … -13
// refusals, see RzvCursorResult) instead of raising; structural and lookup
// errors raise RzvException.
//
// Record buffers crossing this interface are dataset buffers of
// DatasetRecordSize() bytes: the working record (WorkingRecordSize()
// bytes), the record's RecordID (6 bytes) and a flag byte.
#pragma once

#include <cstdint>
#include <string>

#include "engine/table/records/get_record_request.h"
#include "engine/table/records/record_id.h"

namespace rzv {

// Result codes of modifying calls.
enum RzvCursorResult : int32_t {
  kRzvResultOK = 0,
  kRzvInsertRefused = -1,
  kRzvUpdateRefused = -2,
  kRzvDeleteRefused = -3,
  kRzvRecordChanged = -4,
  kRzvDeletedRecordChanged = -5,
  kRzvEditedRecordMissing = -6,
  kRzvDeletedRecordMissing = -7,
  kRzvCheckFailed = -8,
  kRzvEditOnTemporaryTable = -9,
  kRzvDeleteOnTemporaryTable = -10,
  kRzvRecordLocked = -12,
  kRzvTableLocked = -13,
};

// Flag byte after the RecordID of a dataset buffer whose record was just
// inserted.
constexpr uint8_t kRzvInsertedRecordFlag = 3;

class RzvCursor {
 public:
  virtual ~RzvCursor() = default;

  virtual bool IsOpen() const = 0;
  virtual int64_t RecordCount() = 0;
  virtual RzvGetRecordResult GetRecord(RzvGetRecordMode mode, uint8_t* buffer) = 0;
  virtual int64_t GetRecNo() = 0;
  virtual void SetRecNo(int64_t rec_no) = 0;
  virtual void First() = 0;
  virtual void Last() = 0;

  virtual int32_t BeginEdit() = 0;
  virtual int32_t PostRecord(bool is_insert) = 0;
  virtual int32_t CancelEdit(bool was_inserting) = 0;
  virtual int32_t DeleteCurrentRecord() = 0;

  // The code of the last modifying call, and the message of the error
  // behind it (kept for -8, and for the refusals -1, -2 and -3).
  int32_t ResultCode() const { return result_code_; }
  const std::string& ErrorMessage() const { return error_message_; }

 protected:
  int32_t SetResult(int32_t code, std::string message = {}) {
    result_code_ = code;
    error_message_ = std::move(message);
    return code;
  }

 private:
  int32_t result_code_ = 0;
  std::string error_message_;
};

}  // namespace rzv
