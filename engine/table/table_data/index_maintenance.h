// All-or-nothing maintenance of a table's indexes around one record change.
// Each function changes the indexes one after the other; when a step fails
// it undoes the steps already done, in reverse order, and re-raises, so the
// indexes hold exactly the keys they held before.
//
// Table data whose changes are final at once (memory, temporary) rely on
// this undo. Disk table data cancel the session's pages after a failure,
// which also restores what the undo leaves alone (a B-tree change that
// failed half-way, the record image and BLOB pages of an update), so they
// give an empty undo_record. step is called before every index change (the
// failure hook of RzvTableData).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/table/records/record_id.h"
#include "engine/table/table_data/table_constraints.h"

namespace rzv {

using RzvStepHook = std::function<void()>;

// Adds the record's key to every index.
void RzvInsertIndexKeys(int32_t session, const RzvRecordIndexes& indexes, const uint8_t* record,
                        const RzvRecordID& id, const RzvStepHook& step);

// Removes the record's key from every index.
void RzvDeleteIndexKeys(int32_t session, const RzvRecordIndexes& indexes, const uint8_t* record,
                        const RzvRecordID& id, const RzvStepHook& step);

// Removes the old keys that change (every index), runs write_record, then
// inserts the new keys. When a later step fails, undo_record is run if
// write_record had succeeded, and the old keys are put back.
void RzvUpdateIndexKeys(int32_t session, const RzvRecordIndexes& indexes, const uint8_t* old_record,
                        const uint8_t* new_record, const RzvRecordID& id, const RzvStepHook& step,
                        const std::function<void()>& write_record,
                        const std::function<void()>& undo_record);

}  // namespace rzv
