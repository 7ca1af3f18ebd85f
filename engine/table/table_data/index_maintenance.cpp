#include "engine/table/table_data/index_maintenance.h"

namespace rzv {

namespace {

// Runs an undo step; its own failure must not hide the one being reported.
template <typename Step>
void Undo(Step undo) {
  try {
    undo();
  } catch (...) {
  }
}

}  // namespace

void RzvInsertIndexKeys(int32_t session, const RzvRecordIndexes& indexes, const uint8_t* record,
                        const RzvRecordID& id, const RzvStepHook& step) {
  size_t done = 0;
  try {
    for (; done < indexes.size(); ++done) {
      if (step) step();
      indexes[done]->InsertKey(session, record, id);
    }
  } catch (...) {
    while (done-- > 0) Undo([&] { indexes[done]->DeleteKey(session, record, id); });
    throw;
  }
}

void RzvDeleteIndexKeys(int32_t session, const RzvRecordIndexes& indexes, const uint8_t* record,
                        const RzvRecordID& id, const RzvStepHook& step) {
  size_t done = 0;
  try {
    for (; done < indexes.size(); ++done) {
      if (step) step();
      indexes[done]->DeleteKey(session, record, id);
    }
  } catch (...) {
    while (done-- > 0) Undo([&] { indexes[done]->InsertKey(session, record, id); });
    throw;
  }
}

void RzvUpdateIndexKeys(int32_t session, const RzvRecordIndexes& indexes, const uint8_t* old_record,
                        const uint8_t* new_record, const RzvRecordID& id, const RzvStepHook& step,
                        const std::function<void()>& write_record,
                        const std::function<void()>& undo_record) {
  size_t removed = 0, added = 0;
  bool written = false;
  try {
    for (; removed < indexes.size(); ++removed) {
      if (step) step();
      indexes[removed]->UpdateKey(session, old_record, new_record, id, RzvUpdatePhase::kBefore);
    }
    if (step) step();
    write_record();
    written = true;
    for (; added < indexes.size(); ++added) {
      if (step) step();
      indexes[added]->UpdateKey(session, old_record, new_record, id, RzvUpdatePhase::kAfter);
    }
  } catch (...) {
    // Swapping the records turns each phase into its inverse: kBefore with
    // (new, old) removes the new key, kAfter with (new, old) puts the old
    // one back; both do nothing where the key did not change.
    while (added-- > 0) {
      Undo([&] {
        indexes[added]->UpdateKey(session, new_record, old_record, id, RzvUpdatePhase::kBefore);
      });
    }
    if (written) Undo(undo_record);
    while (removed-- > 0) {
      Undo([&] {
        indexes[removed]->UpdateKey(session, new_record, old_record, id, RzvUpdatePhase::kAfter);
      });
    }
    throw;
  }
}

}  // namespace rzv
