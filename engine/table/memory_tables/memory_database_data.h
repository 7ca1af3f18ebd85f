// RzvMemoryDatabaseData: the process-wide in-memory database "MEMORY",
// whose tables are RzvMemoryTableData. Instance() registers it in the
// process-wide database list on first use; it stays there until the
// process ends.
#pragma once

#include "engine/table/memory_tables/memory_table_data.h"
#include "engine/table/memory_tables/volatile_database_data.h"

namespace rzv {

class RzvMemoryDatabaseData : public RzvVolatileDatabaseData {
 public:
  static constexpr const char* kName = "MEMORY";

  // The one in the process-wide list.
  static RzvMemoryDatabaseData& Instance();

  RzvMemoryDatabaseData() : RzvVolatileDatabaseData(kName) {}
  RzvDatabaseKind Kind() const override { return RzvDatabaseKind::kMemory; }

 protected:
  std::unique_ptr<RzvTableData> NewTableData(std::string_view name) override;
  void CreateTableData(int32_t session, RzvTableData& table, const RzvFieldDefs& fields,
                       const RzvIndexDefs& indexes,
                       const std::vector<RzvConstraintDef>& constraints) override;
};

}  // namespace rzv
