/*
 * Implements the per-session lock list as one flat vector searched linearly: Find picks out an
 * entry by table and kind, IsCovered and ExemptsRecordLocks scan the same table's other entries to
 * decide whether a new request needs a lock-file byte of its own, and Add and Remove grow and
 * shrink the vector.
 */
#include "engine/storage/locks/table_lock_list.h"

#include <algorithm>

#include "engine/storage/locks/table_lock_kind.h"

namespace rzv {

RzvTableLockEntry* RzvTableLockList::Find(int32_t table, int32_t kind) {
  for (auto& e : entries_) {
    if (e.table == table && e.kind == kind) return &e;
  }
  return nullptr;
}

const RzvTableLockEntry* RzvTableLockList::Find(int32_t table, int32_t kind) const {
  // The const overload delegates to the mutable search, which only reads the entries.
  return const_cast<RzvTableLockList*>(this)->Find(table, kind);
}

bool RzvTableLockList::IsCovered(int32_t table, int32_t kind,
                                 const RzvTableLockEntry* ignoring) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const RzvTableLockEntry& e) {
    // Only entries that hold their byte count, so an entry that is itself covered never makes
    // another request redundant.
    return &e != ignoring && e.table == table && e.holds_byte && RzvTableLockCovers(e.kind, kind);
  });
}

bool RzvTableLockList::ExemptsRecordLocks(int32_t table, const RzvTableLockEntry* ignoring) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const RzvTableLockEntry& e) {
    return &e != ignoring && e.table == table &&
           (e.kind == kRzvTableLockExclusive ||
            (e.kind == kRzvTableLockWrite && !e.keep_record_locks));
  });
}

void RzvTableLockList::Add(const RzvTableLockEntry& entry) {
  entries_.push_back(entry);
}

void RzvTableLockList::Remove(int32_t table, int32_t kind) {
  // Drops every entry with that table and kind; Add's rule keeps that to at most one.
  std::erase_if(entries_,
                [&](const RzvTableLockEntry& e) { return e.table == table && e.kind == kind; });
}

}  // namespace rzv
