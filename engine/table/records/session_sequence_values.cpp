/*
 * A small list searched linearly, in which Add keeps at most one entry per ObjectID, so Find
 * returns that entry's value and Remove drops it.
 */
#include "engine/table/records/session_sequence_values.h"

namespace rzv {

void RzvSessionSequenceValues::Add(int32_t object_id, int64_t value) {
  for (auto& entry : values_) {
    if (entry.object_id == object_id) {
      entry.sequence_last_value = value;
      return;
    }
  }
  values_.push_back({object_id, value});
}

std::optional<int64_t> RzvSessionSequenceValues::Find(int32_t object_id) const {
  for (const auto& entry : values_) {
    if (entry.object_id == object_id) return entry.sequence_last_value;
  }
  return std::nullopt;
}

// erase_if removes every match, and Add leaves at most one.
void RzvSessionSequenceValues::Remove(int32_t object_id) {
  std::erase_if(values_, [&](const RzvSessionNamedObjectSequenceValue& v) {
    return v.object_id == object_id;
  });
}

}  // namespace rzv
