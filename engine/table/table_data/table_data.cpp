/*
 * Counts the cursors attached to the table and enforces exclusive access among them.
 */
#include "engine/table/table_data/table_data.h"

#include "engine/storage/base/exception.h"

namespace rzv {

void RzvTableData::Attach(bool exclusive) {
  // A refusal needs another cursor already attached, so a first attach always succeeds.
  if (cursor_count_ > 0 && (exclusive || exclusive_)) {
    throw RzvException::Format(
        30716,
        "Cannot access table '%s' in exclusive mode. Probably the table is open by another cursors",
        Name());
  }
  ++cursor_count_;
  exclusive_ = exclusive;
}

void RzvTableData::Detach() {
  // Extra detaches are ignored, and the exclusive flag clears once no cursor remains.
  if (cursor_count_ > 0) --cursor_count_;
  if (cursor_count_ == 0) exclusive_ = false;
}

}  // namespace rzv
