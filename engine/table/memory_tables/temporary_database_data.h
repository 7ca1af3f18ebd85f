// RzvTemporaryDatabaseData: the process-wide temporary database "TEMP",
// whose tables are RzvTemporaryTableData. Each new table takes the
// database's AvailableMemory as its budget and the DisableTempFiles setting
// in force when it is created. Instance() registers it in the process-wide
// database list on first use; it stays there until the process ends.
#pragma once

#include "engine/table/memory_tables/temporary_table_data.h"
#include "engine/table/memory_tables/volatile_database_data.h"

namespace rzv {

class RzvTemporaryDatabaseData : public RzvVolatileDatabaseData {
 public:
  static constexpr const char* kName = "TEMP";

  // The one in the process-wide list.
  static RzvTemporaryDatabaseData& Instance();

  RzvTemporaryDatabaseData() : RzvVolatileDatabaseData(kName) {}
  RzvDatabaseKind Kind() const override { return RzvDatabaseKind::kTemporary; }

  // The creating cursor's flag: tables created while it is set keep
  // everything in memory.
  void SetDisableTempFiles(bool disable) { disable_temp_files_ = disable; }
  bool DisableTempFiles() const { return disable_temp_files_; }

 protected:
  std::unique_ptr<RzvTableData> NewTableData(std::string_view name) override;
  void CreateTableData(int32_t session, RzvTableData& table, const RzvFieldDefs& fields,
                       const RzvIndexDefs& indexes,
                       const std::vector<RzvConstraintDef>& constraints) override;

 private:
  bool disable_temp_files_ = false;
};

}  // namespace rzv
