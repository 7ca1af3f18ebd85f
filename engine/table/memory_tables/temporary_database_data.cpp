/*
 * Finds or registers the process-wide TEMP database data and builds its tables as
 * RzvTemporaryTableData carrying the current memory budget and temp-file setting.
 */
#include "engine/table/memory_tables/temporary_database_data.h"

#include "engine/table/table_data/database_data_list.h"

namespace rzv {

RzvTemporaryDatabaseData& RzvTemporaryDatabaseData::Instance() {
  RzvDatabaseDataList& list = RzvDatabaseDataList::Process();
  // The list lock covers both the lookup and the registration, so they run as one step under it.
  std::lock_guard guard(list.Lock());
  if (RzvDatabaseData* data = list.Find("", kName)) {
    return static_cast<RzvTemporaryDatabaseData&>(*data);
  }
  // Registered through a passing connection; the data is never freed when
  // its sessions leave.
  static const char owner = 0;
  // Out-parameter of Connect; the session is not used afterwards.
  int32_t session = 0;
  // The address of the function-local static owner is the connection key, the same on every call,
  // so the Disconnect below matches this Connect.
  RzvDatabaseData& data = list.Connect(
      "", kName, &owner, [] { return std::make_unique<RzvTemporaryDatabaseData>(); }, session);
  list.Disconnect(data, &owner);
  return static_cast<RzvTemporaryDatabaseData&>(data);
}

std::unique_ptr<RzvTableData> RzvTemporaryDatabaseData::NewTableData(std::string_view name) {
  // The budget is fixed when the table is created, not now: see
  // CreateTableData.
  return std::make_unique<RzvTemporaryTableData>(name, IdSource(), AvailableMemory(),
                                                 disable_temp_files_);
}

void RzvTemporaryDatabaseData::CreateTableData(int32_t session, RzvTableData& table,
                                               const RzvFieldDefs& fields,
                                               const RzvIndexDefs& indexes,
                                               const std::vector<RzvConstraintDef>& constraints) {
  auto& temporary = static_cast<RzvTemporaryTableData&>(table);
  // Values are taken again here, so a DisableTempFiles change made after NewTableData still
  // applies to the table being created.
  temporary.Reconfigure(AvailableMemory(), disable_temp_files_);
  temporary.CreateTable(session, fields, indexes, constraints);
}

}  // namespace rzv
