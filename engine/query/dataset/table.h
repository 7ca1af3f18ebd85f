// RzvTable: a dataset over one table of a database: opening it by name,
// choosing its order by index name or by index field names, and the table
// operations (create with its checks and derived constraints, add and
// delete indexes, delete, empty, rename, copy into another file).
//
// IndexName reads back exactly as it was set ("RecNumR" stays "RecNumR"
// whatever the stored index is called); the index is found
// case-insensitively.
//
// Ranges: two key buffers (range start and end, working records of the
// cursor's size) filled in set-key state and handed to the cursor's range
// on the active index; each end may be exclusive and may cover only the
// leading KeyFieldCount fields (0: all fields of the order). A key whose
// fields are all NULL leaves its end open. A range
// belongs to the index it was applied on: choosing another index drops it.
//
// Master/detail: with MasterSource and MasterFields set, the table follows
// the master's current record: its range is the master's values of
// MasterFields on the leading fields of its own index (without an index,
// on its fields of the same names), both ends inclusive; while the master
// has no current record (closed or empty) the detail is empty. The link
// owns the range: ApplyRange on a linked table raises 30884.
//
// Structure changes (RestructureTable, RenameField, ImportTable) need a
// closed table (ImportTable also takes an open one) and no transaction,
// and a failure at any step leaves the table as it was; see each.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/dataset/dataset.h"
#include "engine/table/types/field_types.h"

namespace rzv {

class RzvLocalCursor;
class RzvIndexDef;
class RzvIndexDefs;
class RzvFieldDefs;
class RzvConstraintDef;
class RzvDatabase;

// Index options, as bits of the option value.
enum RzvIndexOption : uint32_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
};

struct RzvFieldDefItem {
  std::string Name;
  RzvDeclaredType DataType = RzvDeclaredType::kUnknown;
  int32_t Size = 0;
  bool Required = false;
  uint8_t BlobCompressionAlgorithm = 0;
  uint8_t BlobCompressionMode = 0;
};

struct RzvIndexDefItem {
  std::string Name;
  // Field names separated by ";" (or ",").
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  uint32_t Options = 0;
};

class RzvTable : public RzvDataSet, private RzvDataSetObserver {
 public:
  explicit RzvTable(const void* owner = nullptr);
  ~RzvTable() override;

  const std::string& TableName() const { return table_name_; }
  void SetTableName(std::string_view name);
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(std::string_view name);
  const std::string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(std::string_view names);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool v);
  bool StoreDefs() const { return store_defs_; }
  void SetStoreDefs(bool v) { store_defs_ = v; }
  // Changing the definitions sets StoreDefs.
  std::vector<RzvFieldDefItem>& FieldDefs() {
    store_defs_ = true;
    return field_defs_;
  }
  std::vector<RzvIndexDefItem>& IndexDefs() {
    store_defs_ = true;
    return index_defs_;
  }
  // Refreshes the definitions from the open table (or the table opened
  // for the call).
  void UpdateDefs();
  bool Exists();

  // Events of the copy.
  RzvDataSetNotifyEvent BeforeCopy, AfterCopy;
  std::function<void(RzvDataSet&, int, bool&)> OnCopyProgress;

  void CreateTable();
  void DeleteTable();
  // Removes every record; an open table re-reads its (empty) view.
  void EmptyTable();
  void RenameTable(std::string_view new_name);
  void AddIndex(std::string_view name, std::string_view fields, uint32_t options = 0,
                std::string_view desc_fields = {}, std::string_view case_ins_fields = {});
  void DeleteIndex(std::string_view name);
  // Copies the table under new_name into the database file dest_file
  // (empty: this table's own database; "MEMORY": the memory database)
  // opened with dest_password. A destination that is this table itself,
  // by canonical path and name, raises 30447 "Cannot copy table '%s.%s'
  // into it self". The table's position is kept when it was open.
  bool CopyTable(std::string_view new_name, std::string_view dest_file = {},
                 std::string_view dest_password = {}, bool overwrite = false,
                 bool copy_indexes = true);

  // Ranges. SetRangeStart / SetRangeEnd enter set-key state with a cleared
  // key, EditRangeStart / EditRangeEnd with the key as it stands; field
  // writes (fields of the current index only, 20019) fill it; Post keeps
  // it and Cancel restores it. ApplyRange hands both keys to the cursor
  // (when they differ from the range in force) and moves to the first
  // record; CancelRange shows every record again.
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  // Sets both keys from values (one per leading index field; the key
  // covers as many fields as there are values; an empty list leaves that
  // end open) and applies the range.
  void SetRange(const std::vector<RzvVariant>& start_values,
                const std::vector<RzvVariant>& end_values);
  bool RangeApplied() const { return range_applied_; }
  // Of the key being edited (set-key state; else 10007).
  bool KeyExclusive() const;
  void SetKeyExclusive(bool v);
  int KeyFieldCount() const;
  void SetKeyFieldCount(int v);

  // Master/detail. A link that leads back to this table raises "Circular
  // datalinks are not allowed". The master must outlive nothing: when it
  // is destroyed the link is dropped.
  RzvDataSet* MasterSource() const { return master_; }
  void SetMasterSource(RzvDataSet* master);
  const std::string& MasterFields() const { return master_fields_; }
  void SetMasterFields(std::string_view names);

  // Structure changes.
  RzvDataSetNotifyEvent BeforeRestructure, AfterRestructure, BeforeImport, AfterImport;
  std::function<void(RzvDataSet&, int, bool&)> OnRestructureProgress, OnImportProgress;
  // Rebuilds the closed table with FieldDefs and IndexDefs (checked as by
  // CreateTable) and carries every record over: each new field takes the
  // value of the old field of the same name (case-insensitive), converted
  // with the range checks of field assignment (a value that does not fit
  // fails the whole change); new fields start NULL, dropped fields go. A
  // field kept with its type keeps what the definitions cannot say (its
  // default, sequence settings, BLOB block size), and check constraints
  // on fields that stay stay.
  // The records go into a work table "<name>$new"; the original is renamed
  // "<name>$old", the work table takes the name, and the original is
  // deleted. A failure before the second rename removes the work table
  // and leaves the original under its name; a crash between the renames
  // leaves the original as "<name>$old" and the new table as "<name>$new",
  // and a restructure refuses to start while either exists (30885).
  // Returns false (nothing changed) when the progress event stopped it.
  bool RestructureTable();
  // Renames a field of the closed table in one committed change (its
  // indexes and constraints follow); FieldDefs / IndexDefs follow too.
  void RenameField(std::string_view old_name, std::string_view new_name);
  // Appends the visible records of source (in its order; opened for the
  // call when closed) to this table, fields matched by name and converted
  // as assignments are. All or nothing: a disk table imports inside one
  // transaction, a memory or temporary table takes back the records it
  // added. Returns the number imported, or -1 when the progress event
  // stopped it (nothing imported).
  int64_t ImportTable(RzvDataSet& source);

  // Test seam of the structure changes: called with the name of each
  // step that can fail ("create work table", "copy batch", "rename
  // original", "between renames", "rename work table", "delete original",
  // "import batch"); whatever it raises goes through the operation's own
  // failure path.
  static void SetStructureStepHook(std::function<void(std::string_view step)> hook);

 protected:
  RzvLocalCursor& OpenCursor() override;
  void CloseCursor() override;
  void AfterCursorOpen() override;
  bool IsIndexField(std::string_view name) override;
  void LeaveSetKey(bool keep) override;
  void InitNewRecord() override;

 private:
  struct KeyBuffer {
    std::vector<uint8_t> record;
    bool exclusive = false;
    int field_count = 0;
    bool assigned = false;  // ever filled (an unassigned end is open)
  };
  // Observer of the master.
  void StateChanged(RzvDataSet& dataset) override;
  void DataChanged(RzvDataSet& dataset, int field_no) override;
  void Scrolled(RzvDataSet& dataset) override;
  void DataSetDestroyed(RzvDataSet& dataset) override;

  void StartKeyEdit(KeyBuffer& key, bool clear);
  void ClearKey(KeyBuffer& key);
  KeyBuffer& EditedKey() const;
  // After the cursor's index was (re)chosen: keeps the user's range when
  // the index is the one it was applied on, else drops it; re-applies the
  // master link.
  void RestoreRanges();
  void HandToCursor(const KeyBuffer* start, const KeyBuffer* end);
  // Links to master by fields; on failure the previous link stays.
  void RelinkMaster(RzvDataSet* master, const std::string& fields);
  // How many leading fields of the active index make up the order.
  size_t KeyFields();
  // The detail's names of its link fields (index fields or MasterFields).
  std::vector<std::string> LinkFieldNames();
  // The master's current values of MasterFields; false without a current
  // master record.
  bool MasterValues(std::vector<RzvVariant>& values);
  // Applies the link range from the master's current record when it
  // changed (always when force); moves to the first record when it did.
  void FollowMaster(bool force);
  void ApplyLinkRange(const std::vector<RzvVariant>* values);
  void WriteKeyValue(uint8_t* record, int table_no, const RzvVariant& value);
  void BuildTableDefs(RzvFieldDefs& fields, RzvIndexDefs& indexes,
                      std::vector<RzvConstraintDef>& constraints);
  bool RestructureInto(RzvDatabase& db, const std::string& work, const std::string& aside,
                       const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                       const std::vector<RzvConstraintDef>& constraints);

  void CheckTableName() const;
  void ApplyIndex();
  void CheckNoTransaction(RzvDatabase& db, int32_t code, const char* operation);
  RzvIndexDef BuildIndexDef(const RzvIndexDefItem& item, const std::vector<std::string>& fields,
                            int32_t name_code, int32_t fields_code) const;
  // Runs op on the open cursor, or on a cursor of this table made for the
  // call (attached to the database meanwhile).
  void WithCursor(const std::function<void(RzvLocalCursor&)>& op);
  void ChangeOrder(std::string name, std::string field_names);
  void WithOpenCursor(const std::function<void(RzvLocalCursor&)>& op);

  std::string table_name_;
  std::string index_name_;
  std::string index_field_names_;
  bool exclusive_ = false;
  bool store_defs_ = false;
  std::vector<RzvFieldDefItem> field_defs_;
  std::vector<RzvIndexDefItem> index_defs_;
  std::unique_ptr<RzvLocalCursor> cursor_own_;

  KeyBuffer range_start_, range_end_;
  KeyBuffer* edited_key_ = nullptr;
  KeyBuffer saved_key_;  // the edited key as it was before set-key state
  bool range_applied_ = false;
  int32_t range_index_id_ = -1;
  // What the cursor was last given (to skip applying the same range).
  KeyBuffer applied_start_, applied_end_;

  RzvDataSet* master_ = nullptr;
  std::string master_fields_;
  bool link_applied_ = false;
  bool link_empty_ = false;
  std::vector<RzvVariant> link_values_;
};

}  // namespace rzv
