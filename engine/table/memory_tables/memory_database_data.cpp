/*
 * Provides the single process-wide MEMORY database object, creating it through the process
 * database list on first request, and makes that database's tables memory tables.
 */
#include "engine/table/memory_tables/memory_database_data.h"

#include "engine/table/table_data/database_data_list.h"

namespace rzv {

RzvMemoryDatabaseData& RzvMemoryDatabaseData::Instance() {
  RzvDatabaseDataList& list = RzvDatabaseDataList::Process();
  // The list's lock is held from the lookup through the first registration.
  std::lock_guard guard(list.Lock());
  if (RzvDatabaseData* data = list.Find("", kName)) {
    return static_cast<RzvMemoryDatabaseData&>(*data);
  }
  // Registered through a passing connection; the data is never freed when
  // its sessions leave.
  static const char owner = 0;
  // The address of a static byte serves only as the connection owner, and that connection is
  // dropped right after it is made.
  int32_t session = 0;
  RzvDatabaseData& data = list.Connect(
      "", kName, &owner, [] { return std::make_unique<RzvMemoryDatabaseData>(); }, session);
  list.Disconnect(data, &owner);
  return static_cast<RzvMemoryDatabaseData&>(data);
}

std::unique_ptr<RzvTableData> RzvMemoryDatabaseData::NewTableData(std::string_view name) {
  return std::make_unique<RzvMemoryTableData>(name, IdSource());
}

void RzvMemoryDatabaseData::CreateTableData(int32_t session, RzvTableData& table,
                                            const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                                            const std::vector<RzvConstraintDef>& constraints) {
  // The table must be one that NewTableData made, since the cast assumes RzvMemoryTableData.
  static_cast<RzvMemoryTableData&>(table).CreateTable(session, fields, indexes, constraints);
}

}  // namespace rzv
