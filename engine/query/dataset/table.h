// RzvTable: a dataset over one table of a database: opening it by name,
// choosing its order by index name or by index field names, and the table
// operations (create with its checks and derived constraints, add and
// delete indexes, delete, empty, rename, copy into another file).
//
// IndexName reads back exactly as it was set ("RecNumR" stays "RecNumR"
// whatever the stored index is called); the index is found
// case-insensitively.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/dataset/dataset.h"
#include "engine/table/types/field_types.h"

namespace rzv {

class RzvLocalCursor;
class RzvIndexDef;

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

class RzvTable : public RzvDataSet {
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

 protected:
  RzvLocalCursor& OpenCursor() override;
  void CloseCursor() override;
  bool IsIndexField(std::string_view name) override;

 private:
  void CheckTableName() const;
  void ApplyIndex();
  void CheckNoTransaction(RzvDatabase& db, int32_t code, const char* operation);
  RzvIndexDef BuildIndexDef(const RzvIndexDefItem& item, const std::vector<std::string>& fields,
                            int32_t name_code, int32_t fields_code) const;
  // Runs op on the open cursor, or on a cursor of this table made for the
  // call (attached to the database meanwhile).
  void WithCursor(const std::function<void(RzvLocalCursor&)>& op);

  std::string table_name_;
  std::string index_name_;
  std::string index_field_names_;
  bool exclusive_ = false;
  bool store_defs_ = false;
  std::vector<RzvFieldDefItem> field_defs_;
  std::vector<RzvIndexDefItem> index_defs_;
  std::unique_ptr<RzvLocalCursor> cursor_own_;
};

}  // namespace rzv
