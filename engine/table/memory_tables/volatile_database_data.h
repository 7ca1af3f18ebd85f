// RzvVolatileDatabaseData: what the process-wide "MEMORY" and "TEMP"
// databases share: no file, no page manager of their own, no locks; every
// attached session gets id 0; ObjectIDs count from 1; the data stays in the
// process-wide list until the process ends, whoever leaves.
//
// Available memory, which sizes the spill limits of temporary tables: the
// smaller of the engine's (RzvMemoryManager::AvailableMemory: free memory
// capped by the engine limit) and this database's own limit when one is
// set (SetMemoryLimit, for tests and tuning).
//
// Tables are not transactional (see RzvVolatileTableData): CommitSession
// and RollbackSession only end the session's transaction.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/table/memory_tables/volatile_table_data.h"
#include "engine/table/table_data/database_data.h"

namespace rzv {

class RzvVolatileDatabaseData : public RzvDatabaseData {
 public:
  explicit RzvVolatileDatabaseData(std::string_view database_name);

  bool FreeWhenUnused() const override { return false; }
  int32_t NextObjectID() override;

  void SetMemoryLimit(int64_t limit) { memory_limit_ = limit; }  // 0: none
  int64_t MemoryLimit() const { return memory_limit_; }
  int64_t AvailableMemory() const;

  // Creates the table (FindOrCreateTableData, then its CreateTable): "Table
  // '%s' already exists" when it exists and is not deleted.
  RzvVolatileTableData& CreateTable(int32_t session, std::string_view name,
                                    const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                                    const std::vector<RzvConstraintDef>& constraints = {});
  // Deletes the table (its data goes at once; the object when no cursor
  // holds it any more).
  void DeleteTable(int32_t session, std::string_view name);
  // "Table '%s' already exists" when new_name is another table's.
  void RenameTable(int32_t session, std::string_view name, std::string_view new_name);

 protected:
  // Makes a created table data of the kind.
  virtual void CreateTableData(int32_t session, RzvTableData& table, const RzvFieldDefs& fields,
                               const RzvIndexDefs& indexes,
                               const std::vector<RzvConstraintDef>& constraints) = 0;
  // Gives a new table data of the kind its ObjectIDs.
  RzvVolatileTableData::ObjectIdSource IdSource();

 private:
  std::atomic<int32_t> next_object_id_{0};
  int64_t memory_limit_ = 0;
};

}  // namespace rzv
