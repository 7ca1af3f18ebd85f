// Creating a table of the memory or temporary database for a copy or for
// RzvTable::CreateTable: such tables are made by their database, not by a
// cursor (which drops a table it made when it closes).
#include "engine/table/cursor/local_session.h"
#include "engine/table/memory_tables/volatile_database_data.h"

namespace rzv {

void RzvCreateVolatileTable(RzvLocalSession& session, std::string_view name,
                            const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                            const std::vector<RzvConstraintDef>& constraints) {
  RzvSessionCriticalSection section(session);
  static_cast<RzvVolatileDatabaseData&>(session.Data())
      .CreateTable(session.SessionId(), name, fields, indexes, constraints);
}

}  // namespace rzv
