// RzvIndexRecordSource: what a record index needs from its table's data:
// a record by RecordID (to compare full keys when truncated prefixes tie,
// and to navigate) and every record in physical order (to build the index).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/table/records/record_id.h"

namespace rzv {

class RzvIndexRecordSource {
 public:
  virtual ~RzvIndexRecordSource() = default;
  // Fills record (WorkingRecordSize bytes) with the working record of id;
  // false when there is no such record.
  virtual bool ReadRecord(int32_t session, const RzvRecordID& id, uint8_t* record) = 0;
  // Calls visit(id, working record) for every record in physical order.
  virtual void ForEachRecord(
      int32_t session, const std::function<void(const RzvRecordID&, const uint8_t*)>& visit) = 0;
};

}  // namespace rzv
