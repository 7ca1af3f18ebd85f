// RzvIndexPositionCache: per cursor, the last leaf entry an index found, so
// that stepping on from the same record does not search the tree again. It
// is valid only for the index it names, the RecordID it names and the
// index's change ordinal at which it was filled.
#pragma once

#include <cstdint>

#include "engine/table/btree/key_path.h"
#include "engine/table/records/record_id.h"

namespace rzv {

struct RzvIndexPositionCache {
  int32_t IndexObjectID = -1;
  RzvRecordID RecordID;
  RzvKeyPath Path;
  uint64_t Ordinal = 0;

  void Clear() { IndexObjectID = -1; }
};

}  // namespace rzv
