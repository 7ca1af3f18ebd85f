// RzvBTreeRecordIndex: one index of a table: a B+-tree whose leaves hold
// (stored key, RecordID) for every record, ordered by the stored key, then
// by the full key where truncated prefixes tie, then by RecordID. Every
// search, routing included, uses that one total order, so duplicates
// straddling a split are found from their first one.
//
// Pages come from the given page manager through the calling session's
// cache (a temporary index is simply given the table's temporary page
// manager). Records are read through an RzvIndexRecordSource. Calls are
// serialised by the database critical section of the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/storage/pages/page_manager.h"
#include "engine/table/btree/btree.h"
#include "engine/table/btree/index_def.h"
#include "engine/table/btree/index_position_cache.h"
#include "engine/table/btree/index_record_source.h"
#include "engine/table/btree/record_key_ref.h"
#include "engine/table/records/field_def.h"
#include "engine/table/records/get_record_request.h"

namespace rzv {

// Condition kinds of key searches and ranges.
enum class RzvKeyCondition : uint8_t {
  kEqual = 1,
  kLess = 2,
  kGreater = 3,
  kLessOrEqual = 4,
  kGreaterOrEqual = 5,
};

enum class RzvUpdatePhase : uint8_t { kBefore, kAfter };

class RzvBTreeRecordIndex {
 public:
  // Opens the index of def over fields (OpenIndex). Raises the key
  // building errors of RzvRecordKeyRef, and refuses a key so long that a
  // page would hold fewer than 3 entries.
  RzvBTreeRecordIndex(RzvPageManager& page_manager, RzvIndexRecordSource& source,
                      const RzvFieldDefs& fields, const RzvIndexDef& def);

  const RzvIndexDef& Def() const { return def_; }
  const RzvRecordKeyRef& KeyRef() const { return key_ref_; }
  int32_t RootPageNo() const { return def_.RootPageNo(); }

  // Allocates the root and builds the tree from every record of the source
  // in one pass (RzvIndexBulkBuilder). A unique index over duplicate keys
  // fails with "Constraint unique '%s' violated. Duplicate found." (a
  // primary one with "Primary Key constraint '%s' violated. Duplicate
  // found."); on any failure the pages are given back and RootPageNo stays
  // what it was.
  void CreateIndex(int32_t session);
  void DropIndex(int32_t session);
  void EmptyIndex(int32_t session);
  // Empties the tree and builds it again from every record.
  void RebuildIndex(int32_t session);
  // Advances the ordinal after the tree was changed from outside (a bulk
  // build), so that no position cache of the old tree is used.
  void MarkChanged() { ++ordinal_; }
  // Temporary indexes: rebuilds and restamps when the stamp differs from
  // the table's modification count. True when it rebuilt.
  bool RefreshIfStale(int32_t session, int32_t modification_count);

  void InsertKey(int32_t session, const uint8_t* record, const RzvRecordID& id);
  // Raises "Index error: cannot delete entry. Entry not found".
  void DeleteKey(int32_t session, const uint8_t* record, const RzvRecordID& id);
  // Nothing happens when the two records' full keys are byte-equal; else
  // kBefore deletes the old entry and kAfter inserts the new one.
  void UpdateKey(int32_t session, const uint8_t* old_record, const uint8_t* new_record,
                 const RzvRecordID& id, RzvUpdatePhase phase);
  // Only unique and primary indexes test; others are always unique. Equal
  // means equal full keys (truncated ties are resolved).
  bool IsKeyUnique(int32_t session, const uint8_t* record);
  // As IsKeyUnique for the new record, ignoring the record's own entry.
  bool IsUpdatedKeyUnique(int32_t session, const uint8_t* old_record, const uint8_t* new_record,
                          const RzvRecordID& id);

  // Navigation per the request (grmNext / grmPrior from the current
  // RecordID or from before-first / after-last).
  void GetRecordAt(int32_t session, RzvGetRecordRequest& request, RzvIndexPositionCache& cache);
  // grmNext: the first record whose key is not less than the first
  // field_count fields of key_record; grmPrior: the last one not greater.
  void GetRecordByKey(int32_t session, RzvGetRecordRequest& request, RzvIndexPositionCache& cache,
                      const uint8_t* key_record, int field_count);
  // First (or, with last, the last) entry qualifying for the condition on
  // the first field_count fields of key_record; partial_length limits the
  // text comparison of the last field. False when none qualifies.
  bool FindKey(int32_t session, const uint8_t* key_record, int field_count,
               RzvKeyCondition condition, bool last, RzvKeyPath& path, int32_t partial_length = -1);
  // Path of the record's entry; record is its working record (read through
  // the source when null). Raises "Index error: invalid position" when the
  // index holds no such entry.
  void FindRecordPath(int32_t session, const RzvRecordID& id, const uint8_t* record,
                      RzvKeyPath& path);
  static int CompareKeyPaths(const RzvKeyPath& a, const RzvKeyPath& b) {
    return RzvKeyPath::Compare(a, b);
  }
  int64_t RecNoOfRecord(int32_t session, const RzvRecordID& id, const uint8_t* record);
  RzvRecordID RecordAtRecNo(int32_t session, int64_t rec_no);
  RzvRecordID PathToRecordID(int32_t session, const RzvKeyPath& path);
  // Sign of (record - key_record) over the first field_count key fields.
  int CompareRecordKeys(const uint8_t* record, const uint8_t* key_record, int field_count);
  int32_t EntriesPerPage() const;
  int64_t RecordCount(int32_t session) { return tree_.EntryCount(session); }

  // The integrity walk: order of every leaf entry, sibling links both ways,
  // separators, circular links. Raises the integrity messages.
  void CheckIntegrity(int32_t session);

  RzvBTree& Tree() { return tree_; }
  // Increases with every change of the tree; position caches of an older
  // ordinal are not used.
  uint64_t Ordinal() const { return ordinal_; }

  // "TEMPORARY_INDEX_" and a number below 1000000, drawn again while
  // taken(name) says the name is in use.
  template <typename Taken>
  static std::string NewTemporaryIndexName(std::mt19937& random, Taken taken);

 private:
  class Probe;
  friend class Probe;

  // Fills the working buffers of a probe for record.
  void ReadForKey(int32_t session, const RzvRecordID& id, uint8_t* record);
  void InsertAll(int32_t session);
  // entry_key / entry_value: the entry at path when the caller has it.
  bool Qualifies(int32_t session, const Probe& probe, const RzvKeyPath& path,
                 RzvKeyCondition condition, const uint8_t* entry_key = nullptr,
                 const uint8_t* entry_value = nullptr);
  void FillRequest(int32_t session, RzvGetRecordRequest& request, RzvIndexPositionCache& cache,
                   const RzvKeyPath& path);

  RzvIndexRecordSource& source_;
  const RzvFieldDefs& fields_;
  RzvIndexDef def_;
  RzvRecordKeyRef key_ref_;
  RzvBTree tree_;
  uint64_t ordinal_ = 1;
};

template <typename Taken>
std::string RzvBTreeRecordIndex::NewTemporaryIndexName(std::mt19937& random, Taken taken) {
  std::uniform_int_distribution<int> number(0, 999999);
  for (;;) {
    std::string name = kTemporaryIndexPrefix + std::to_string(number(random));
    if (!taken(name)) return name;
  }
}

}  // namespace rzv
