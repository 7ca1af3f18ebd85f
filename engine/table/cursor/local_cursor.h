// RzvLocalCursor: a cursor on a table of a database open in this process,
// working through the table's RzvTableData (disk, memory or temporary
// tables alike) inside an RzvBaseSession.
//
// Order: physical (no active index), an index chosen by name, or a list of
// field names served by an existing index with those leading columns or by
// a temporary index the cursor builds for itself (kept in memory, rebuilt
// whenever the table's ModificationCount moved). In a field-name order a
// step goes to the next (or previous) distinct combination of the order's
// values, so equal rows are visited once; SQL DISTINCT on a live table
// relies on this.
//
// Visible records: those inside the range (on the active index) that pass
// the filters (callback, filter expression, the query layer's expression).
// Whenever any of them or a field-name order is active, navigation searches
// the cursor's order for the nearest visible record beyond the current one,
// RecordCount counts the visible records, and RecNo uses the visible set:
// the RecordIDs of the visible records in the cursor's order (with their
// full keys in the active index, for finding a record's rank by binary
// search), stamped with the table's ModificationCount and rebuilt when
// stale. Its size is proportional to the visible records, never to a
// product of index fan-outs.
//
// Multi-user protocol (only when the session is multi-user): a read lock
// around every read, the edit lock (kind 2, 3 inside a transaction) and the
// record lock from BeginEdit until PostRecord or CancelEdit, the post lock
// (kind 4, 3 inside a transaction) around a post or delete, waited for with
// the critical section left between attempts and released at once outside
// a transaction. Whether a stored record changed under the cursor is
// decided on the stored forms of the records, so BLOB handles and the
// dataset flag byte never make two equal records differ.
//
// Every public operation holds the session's critical section.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/table/blobs/local_blob_stream.h"
#include "engine/table/btree/btree_record_index.h"
#include "engine/table/btree/index_def.h"
#include "engine/table/btree/index_position_cache.h"
#include "engine/table/cursor/base_session.h"
#include "engine/table/cursor/cursor.h"
#include "engine/table/cursor/temporary_index_pages.h"
#include "engine/table/records/field_def.h"
#include "engine/table/search/scan_search_condition.h"
#include "engine/table/search/search_expression.h"
#include "engine/table/table_data/constraint_def.h"
#include "engine/table/table_data/table_data.h"

namespace rzv {

struct RzvCursorOptions {
  bool ReadOnly = false;
  bool Exclusive = false;
  // The table lives in the process's memory database.
  bool InMemory = false;
  // A result or scratch table: no defaults are applied.
  bool Temporary = false;
  bool DisableTempFiles = false;
  bool RepairOnOpen = false;
  // OpenCursor creates a missing memory or temporary table, and CloseCursor
  // deletes a table it created that way.
  bool CreateIfMissing = false;
};

// The 8-byte saved position: before-first flag, after-last flag, RecordID.
using RzvSavedPosition = std::array<uint8_t, 8>;

// Called with each candidate working record; false hides the record.
using RzvRecordFilterCallback = std::function<bool(const uint8_t* record)>;

// How often the edit protocol tries its locks and how long it pauses
// between tries (tests shorten them).
struct RzvCursorLockAttempts {
  // Edit lock at BeginEdit, and the post lock of a delete.
  RzvLockAttempts Edit{std::chrono::milliseconds(100), 900};
  RzvLockAttempts Record{std::chrono::milliseconds(100), 15};
  RzvLockAttempts Post{std::chrono::milliseconds(40), 2250};
};

// How a search picks its access path: by estimated cost, or (for tests)
// always an index range when any index serves a condition, or always the
// walk in the cursor's order.
enum class RzvAccessPathMode : uint8_t { kCostBased, kForceIndex, kForceFullScan };

class RzvLocalCursor : public RzvCursor {
 public:
  RzvLocalCursor(RzvBaseSession& session, std::string_view table_name,
                 RzvCursorOptions options = {});
  ~RzvLocalCursor() override;
  RzvLocalCursor(const RzvLocalCursor&) = delete;
  RzvLocalCursor& operator=(const RzvLocalCursor&) = delete;

  const std::string& TableName() const { return table_name_; }
  RzvBaseSession& Session() { return session_; }
  RzvTableData* Table() { return table_; }

  // Table operations. Structural changes are refused inside a transaction.
  void CreateTable(const RzvFieldDefs& fields, const RzvIndexDefs& indexes = {},
                   const std::vector<RzvConstraintDef>& constraints = {});
  void DeleteTable();
  void EmptyTable();
  void RenameTable(std::string_view new_name);
  void RenameField(std::string_view old_name, std::string_view new_name);

  // Copies the table's fields and constraints and sets the projection: the
  // named fields in that order, or every field in table order.
  void InitFieldDefs(const std::vector<std::string>* projection = nullptr);
  // Attaches to the table (creating a missing memory or temporary table
  // from the definitions when CreateIfMissing is set), positions
  // before-first. Raises "Table not found, table name = %s".
  void OpenCursor(const RzvFieldDefs* fields = nullptr, const RzvIndexDefs* indexes = nullptr,
                  const std::vector<RzvConstraintDef>* constraints = nullptr);
  void CloseCursor();
  bool IsOpen() const override { return table_ != nullptr; }

  void EnterCriticalSection() { session_.EnterCriticalSection(); }
  void LeaveCriticalSection() { session_.LeaveCriticalSection(); }
  // Always true outside multi-user mode.
  bool LockTable(int32_t kind, int32_t attempts, int32_t delay_ms);
  void UnlockTable(int32_t kind);

  // Field lists and buffers.
  const RzvFieldDefs& TableFields() const { return table_fields_; }
  const RzvFieldDefs& Fields() const { return projection_; }
  int32_t WorkingRecordSize() const { return table_fields_.WorkingRecordSize(); }
  int32_t DatasetRecordSize() const { return WorkingRecordSize() + 7; }
  int32_t KeyBufferSize() const { return WorkingRecordSize() + 6; }
  int32_t CalcFieldsOffset() const { return WorkingRecordSize() + 7; }
  // The cursor's dataset buffer: the current record, and the record that
  // PostRecord writes.
  uint8_t* RecordBuffer() { return record_.data(); }
  // Projected field access on the cursor's buffer (or on buffer). Raises
  // "Invalid field number - FieldNo = %d, FieldCount = %d".
  bool ReadField(int projected_no, void* dest, const uint8_t* buffer = nullptr) const;
  void WriteField(int projected_no, const void* source, uint8_t* buffer = nullptr);
  int TableFieldNo(int projected_no) const;

  // Indexes.
  RzvIndexDefs GetIndexDefs();
  void AddIndex(const RzvIndexDef& def);
  void DeleteIndex(std::string_view name);
  void DeleteAllIndexes();
  // An index whose leading columns are the fields with these directions and
  // (for text fields) case flags: an existing one, else a new temporary one.
  // Returns its name. Missing flags count as false.
  std::string AddIndexByFields(const std::vector<std::string>& fields,
                               const std::vector<bool>& descending = {},
                               const std::vector<bool>& case_insensitive = {});
  bool IndexExistsForFields(const std::vector<std::string>& fields,
                            const std::vector<bool>& descending = {},
                            const std::vector<bool>& case_insensitive = {});

  // Order and range.
  void SetIndexName(std::string_view name);
  void SetIndexFieldNames(const std::vector<std::string>& fields,
                          const std::vector<bool>& descending = {},
                          const std::vector<bool>& case_insensitive = {});
  int32_t ActiveIndexID() const { return active_index_id_; }
  std::string ActiveIndexName();
  int IndexFieldCount() const { return order_field_count_; }
  // Keys are working records (KeyBufferSize bytes) holding the first
  // *_field_count fields of the active index; null for an open end.
  void SetRange(const uint8_t* start_key, const uint8_t* end_key, bool start_exclusive,
                bool end_exclusive, int start_field_count, int end_field_count);
  void CancelRange();

  // Filters. Filter texts need the expression engine's parser (installed
  // through RzvSetFilterParser): until one is installed, SetFilter raises.
  void SetFilter(std::string_view text, bool case_insensitive, bool partial_compare);
  void ClearFilter();
  void SetFilterCallback(RzvRecordFilterCallback callback);
  // The query layer's own condition (not owned; null removes it).
  void SetQueryExpression(RzvSearchExpression* expression);
  bool HasFilter() const { return filter_ != nullptr; }

  // Searches: position on the first visible record in the cursor's order
  // whose fields (";"-separated names) equal the values, or, for
  // LocateValue, whose field compares with value as kind says. The position
  // is kept when nothing is found.
  bool Locate(std::string_view field_names, const std::vector<RzvVariant>& values,
              bool case_insensitive = false, bool partial_key = false);
  bool LocateValue(std::string_view field_name, const RzvVariant& value,
                   RzvKeyCondition kind = RzvKeyCondition::kEqual);

  // The access path of the searches (tests force either kind), and the
  // index the last search walked (-1: the walk in the cursor's order).
  void SetAccessPathMode(RzvAccessPathMode mode) {
    access_mode_ = mode;
    InvalidateVisibleSet();
  }
  void SetLockAttempts(const RzvCursorLockAttempts& attempts) { lock_attempts_ = attempts; }
  int32_t LastAccessIndexID() const { return last_access_index_; }

  // Navigation.
  int64_t RecordCount() override;
  // Fills buffer (DatasetRecordSize bytes; may be null) and the cursor's
  // own buffer with the record, its RecordID and a zero flag byte.
  RzvGetRecordResult GetRecord(RzvGetRecordMode mode, uint8_t* buffer = nullptr) override;
  int64_t GetRecNo() override;
  void SetRecNo(int64_t rec_no) override;
  void First() override;
  void Last() override;
  bool IsBeforeFirst() const { return before_first_; }
  bool IsAfterLast() const { return after_last_; }
  const RzvRecordID& CurrentRecordID() const { return current_id_; }
  RzvSavedPosition SavePosition() const;
  void RestorePosition(const RzvSavedPosition& position);

  // Searches on the active index with the key buffer (KeyBufferSize bytes,
  // field_count leading fields of the index; -1 for all): positions on the
  // first visible record in the cursor's order that satisfies the
  // condition. Raises "No active index is set for Key search. ..." without
  // an active index.
  bool FindKey(const uint8_t* key, RzvKeyCondition condition, int field_count = -1);

  // Records.
  // Initialises the working record at buffer (WorkingRecordSize bytes; null:
  // the cursor's own buffer, trailing RecordID and flag byte cleared too).
  // Defaults are never applied for Temporary cursors.
  void InitWorkingRecord(uint8_t* buffer, bool apply_defaults);
  int32_t BeginEdit() override;
  int32_t PostRecord(bool is_insert) override;
  int32_t CancelEdit(bool was_inserting) override;
  int32_t DeleteCurrentRecord() override;
  // The table's constraints against the cursor's buffer, never raising.
  bool CheckConstraints(bool is_insert);
  int64_t LastAutoincValue(int projected_no);
  // Copies field source_no of the current record into field target_no of
  // target's buffer: bytes for equal types and sizes, else converted.
  void CopyFieldValue(int source_no, RzvLocalCursor& target, int target_no);

  // BLOB streams over the cursor's buffer; the cursor owns them until they
  // are closed. mode: 0 write (from an empty value), 1 read, 2 read-write.
  // At most one writable stream per field ("BLOB field already opened.
  // ...") while read streams may be open beside it. Closing a changed
  // writable stream makes its value the field's new value, stored when the
  // record is posted; CancelEdit drops it.
  RzvLocalBLOBStream& OpenBlobStream(int projected_no, int mode);
  // Closes every stream open on the field.
  void CloseBlobStream(int projected_no);
  void CloseAllBlobStreams(bool writable_only);
  bool HasBlobStreams() const { return !streams_.empty(); }
  // The whole value of a BLOB field of buffer (null: the cursor's buffer),
  // through the table's BLOB storage; empty for NULL.
  std::vector<uint8_t> ReadBlobValue(int projected_no, const uint8_t* buffer = nullptr);
  // Drops the new BLOB values written into a buffer that will not be posted
  // (the cursor's own buffer when null), then clears the buffer's handles.
  void FreeRecordBuffer(uint8_t* buffer);

  // Batches: record operations between BeginBatch and CommitBatch are
  // committed once. A batch whose operation failed half-way is never
  // committed: CommitBatch rolls it back and raises. Inside a transaction
  // these do nothing.
  void BeginBatch();
  void CommitBatch();
  void RollbackBatch();
  bool InBatch() const { return in_batch_; }

 private:
  // A key bound on an index: the key (a working record), shared between the
  // copies a walk makes, with its stored and full keys built once.
  struct BoundKey {
    std::vector<uint8_t> key;
    std::vector<uint8_t> stored, full;
    int32_t prepared_for = -1;  // ObjectID of the index they were built for
  };
  struct Bound {
    std::shared_ptr<BoundKey> data;
    int field_count = 0;
    bool exclusive = false;

    template <typename It>
    void Assign(It first, It last) {
      data = std::make_shared<BoundKey>();
      data->key.assign(first, last);
    }
    const uint8_t* Key() const { return data->key.data(); }
    uint8_t* MutableKey() { return data->key.data(); }
  };
  struct TemporaryIndex {
    std::unique_ptr<RzvBTreeRecordIndex> index;
  };
  // A walk visits records in the cursor's order; the visitor returns true
  // to stop. rank: the record's position for the visible set.
  using Visitor = std::function<bool(const RzvRecordID& id, const uint8_t* record, int64_t rank)>;

  void CheckOpen() const;
  void CheckNoTransaction() const;
  // Moves (navigation, searches, SetRecNo, RestorePosition, a delete) are
  // refused while a writable BLOB stream is open: it writes into the
  // cursor's buffer, which the move would fill with another record.
  void CheckNoWritableStream() const;
  // Runs operation on the cursor's table, or, when the cursor is closed, on
  // the table opened for the call alone.
  template <typename Operation>
  void WithTable(bool exclusive, Operation operation);
  int32_t Sid() const { return session_.SessionId(); }
  bool MultiUser() const { return session_.IsMultiUser(); }
  void RefreshStructure();
  RzvBTreeRecordIndex* ActiveIndex();
  RzvBTreeRecordIndex* FindIndexByID(int32_t object_id);
  RzvBTreeRecordIndex* FindIndexByName(std::string_view name);
  std::string MapFieldName(std::string_view name) const;
  RzvBTreeRecordIndex* FindIndexForFields(const std::vector<std::string>& table_names,
                                          const std::vector<bool>& descending,
                                          const std::vector<bool>& case_insensitive);
  void DropTemporaryIndexes();
  void InvalidateVisibleSet() {
    visible_valid_ = false;
    count_valid_ = false;
    plan_valid_ = false;
    plan_hint_index_ = -1;
  }
  bool IsPlain() const {
    return !range_start_ && !range_end_ && !callback_ && order_field_count_ == 0 && !filter_ &&
           !query_expression_;
  }
  struct Candidate {
    int64_t position;
    RzvRecordID id;
    std::vector<uint8_t> record;
  };
  // The access path of one search: nothing qualifies, an index range that
  // is not the cursor's order (foreign), or the walk in the cursor's order
  // narrowed by the merged bounds on the active index.
  struct Plan {
    bool empty = false;
    RzvBTreeRecordIndex* foreign = nullptr;
    std::vector<Bound> foreign_lower, foreign_upper;
    std::vector<Bound> lower, upper;
    RzvScanSearchConditionArray conditions;
    std::vector<int> exact;  // items of conditions whose parts are taken out
  };
  std::vector<RzvSearchExpression*> Expressions();
  // only_index: when not -1, the one index considered besides the cursor's
  // order.
  void MakePlan(bool from_current, Plan& plan, int32_t only_index = -1);
  // The plan of the filter and query expression over the whole view, made
  // once per ModificationCount and change of filter, range, order or
  // access mode (a Locate's own condition is planned per search).
  const Plan& ViewPlan();
  // Whether steps go through the visible set: the view's access index is
  // not the cursor's order, so a walk of that index from the current record
  // would have to collect and sort its whole range at every step.
  bool StepsThroughVisibleSet();
  bool StepVisible(bool forward, bool from_current);
  // Whether the plan's access range alone counts the view (every condition
  // exact on it, no callback, no range).
  bool CountableByEntries(const Plan& plan);
  // RecordIDs of the entries of a foreign plan's access range.
  void ForeignRangeIDs(const Plan& plan, std::vector<RzvRecordID>& ids);
  // Fills the visible set from the records of the access range (or of the
  // table) read in physical order and sorted into the cursor's order; false
  // when the view is better walked in its order.
  bool CollectVisible(RzvBTreeRecordIndex* index);
  void WalkForeign(const Plan& plan, bool forward, bool from_current,
                   const std::vector<Bound>& extra_lower, const std::vector<Bound>& extra_upper,
                   const Visitor& visit);
  bool FirstMatch(RzvSearchExpression& expression);
  // Whether records must still be read and checked beyond the walked range.
  bool ResidualNeeded();
  // Visits (without records) every entry of an exact foreign range.
  void CountForeign(const Plan& plan, const Visitor& visit);

  // The walk: from the current record (exclusive) or from the start (end
  // when backward) of the cursor's order, through the range and the extra
  // bounds, calling visit for every record that passes the filters.
  void Walk(bool forward, bool from_current, const std::vector<Bound>& extra_lower,
            const std::vector<Bound>& extra_upper, const Visitor& visit);
  void WalkIndex(RzvBTreeRecordIndex& index, bool forward, bool from_current,
                 std::vector<Bound> lower, std::vector<Bound> upper, const Visitor& visit);
  void WalkPhysical(bool forward, bool from_current, const Visitor& visit);
  bool PassesFilters(const uint8_t* record);
  bool InRange(RzvBTreeRecordIndex* index, const uint8_t* record);
  // Builds the bound's stored and full keys for index (once per index).
  void PrepareBound(RzvBTreeRecordIndex& index, const Bound& bound);
  // Whether the entry at path lies beyond a near-side bound of a walk in
  // that direction (false when only full keys could tell).
  bool EntryPassesNearBound(RzvBTreeRecordIndex& index, const RzvKeyPath& path, const Bound& bound,
                            bool forward);
  // Sign of (record - bound key) over the bound's fields in index order.
  int CompareToBound(RzvBTreeRecordIndex& index, const uint8_t* record, const Bound& bound);
  bool PassesLower(RzvBTreeRecordIndex& index, const uint8_t* record, const Bound& bound);
  bool PassesUpper(RzvBTreeRecordIndex& index, const uint8_t* record, const Bound& bound);
  // Nearest visible record beyond the current one; fills the cursor.
  bool Step(bool forward, bool from_current);
  void TakeRecord(const RzvRecordID& id, const uint8_t* record);
  // The visible set, brought up to date.
  void VisibleSet();
  // Visible records strictly before (record, id) in the cursor's order.
  int64_t VisibleRank(RzvBTreeRecordIndex* index, const uint8_t* record, const RzvRecordID& id);
  // The position of the current record in the visible set's numbering.
  int64_t PositionOfCurrent(RzvBTreeRecordIndex* index);

  // Locks (no-ops outside multi-user mode).
  class ReadLock;
  bool TakePostLock(int32_t tries, std::chrono::milliseconds pause, bool leave_section);
  void ReleasePostLock();
  void ReleaseEditLocks(const RzvRecordID& id);
  int32_t EditLockKind() const;
  int32_t PostLockKind() const;
  // BLOB images of table field field_no, through the BLOB manager of a disk
  // table or the image API of a memory or temporary table.
  RzvBlobImage ReadBlobImage(const uint8_t* record, int field_no);
  void WriteBlobImage(uint8_t* record, int field_no, const RzvBlobImage& image);
  void ReleaseRecordBlobs(uint8_t* record);
  void CloseStream(RzvLocalBLOBStream& stream);
  // Installs the BLOB reader on every expression the cursor evaluates.
  void ArmBlobReaders();
  // Stored forms of two working records equal.
  bool SameStoredRecord(const uint8_t* a, const uint8_t* b) const;
  // After a change of the cursor's own, keeps a physical-order visible set
  // current; other orders rebuild it.
  void AfterOwnChange(const RzvRecordID& id, const uint8_t* record, bool removed,
                      int32_t stamp_before);

  RzvBaseSession& session_;
  std::string table_name_;
  RzvCursorOptions options_;
  RzvTableData* table_ = nullptr;
  bool created_table_ = false;
  bool fields_initialised_ = false;
  bool custom_projection_ = false;
  RzvFieldDefs table_fields_;
  RzvFieldDefs projection_;
  std::vector<RzvConstraintDef> constraints_;

  RzvRecordID current_id_;
  bool before_first_ = true;
  bool after_last_ = false;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> old_record_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> record_key_;
  std::vector<uint8_t> entry_key_;

  int32_t active_index_id_ = -1;
  int order_field_count_ = 0;
  std::optional<Bound> range_start_;
  std::optional<Bound> range_end_;
  RzvRecordFilterCallback callback_;
  std::unique_ptr<RzvSearchExpression> filter_;
  RzvSearchExpression* query_expression_ = nullptr;
  // The Locate or LocateValue condition while one runs.
  RzvSearchExpression* locate_expression_ = nullptr;
  RzvAccessPathMode access_mode_ = RzvAccessPathMode::kCostBased;
  RzvCursorLockAttempts lock_attempts_;
  int32_t last_access_index_ = -1;

  RzvIndexPositionCache cache_;
  // The visible records in the cursor's order, with their full keys in the
  // active index (none in physical order).
  std::vector<RzvRecordID> visible_ids_;
  std::vector<uint8_t> visible_keys_;
  // Their working records, when the set was collected from records read in
  // physical order and they fit kVisibleRecordBudget; else empty.
  std::vector<uint8_t> visible_records_;
  static constexpr size_t kVisibleRecordBudget = size_t{32} << 20;
  int32_t visible_key_size_ = 0;
  // The visible records' count alone, stamped like the set.
  int64_t visible_count_ = 0;
  bool count_valid_ = false;
  int32_t count_stamp_ = 0;
  // A walk that only counts: no order among the records, no records when
  // the index range guarantees everything.
  bool counting_ = false;
  bool visible_valid_ = false;
  int32_t visible_stamp_ = 0;
  // The current record's place in the visible set, while they agree
  // (visible_ids_[visible_at_] == current_id_); npos otherwise.
  size_t visible_at_ = static_cast<size_t>(-1);
  std::vector<uint8_t> rank_key_;
  Plan view_plan_;
  int32_t view_plan_index_ = -1;  // ObjectID of view_plan_.foreign
  bool plan_valid_ = false;
  int32_t plan_stamp_ = 0;
  // The index the view's last plan walked, while the query expression is
  // only re-set with new constants (a correlated subquery's outer values):
  // the next plan considers it alone besides the cursor's order instead of
  // offering the condition to every index and searching each for its range
  // once per outer row. -1: no hint.
  int32_t plan_hint_index_ = -1;

  RzvTemporaryIndexPages temporary_pages_;
  std::vector<TemporaryIndex> temporary_indexes_;
  // Temporary indexes take ObjectIDs far above those a database hands out.
  int32_t next_temporary_id_ = 0x7FFF0000;
  // Seeded when the first temporary index is named: most cursors never
  // name one, and seeding costs as much as opening a small cursor.
  std::optional<std::mt19937> random_;

  bool editing_ = false;
  bool edit_locked_ = false;
  bool record_locked_ = false;
  RzvRecordID locked_record_;
  bool in_batch_ = false;
  std::vector<std::unique_ptr<RzvLocalBLOBStream>> streams_;
};

}  // namespace rzv
