/*
 * Holds what the process-wide volatile databases share: an ObjectID counter, a memory limit on top
 * of the engine's, and the create, delete and rename steps for their tables. Each table operation
 * runs under the database's critical section. The actual table data comes from the subclass's
 * CreateTableData.
 */
#include "engine/table/memory_tables/volatile_database_data.h"

#include <algorithm>
#include <mutex>

#include "engine/storage/base/exception.h"
#include "engine/storage/base/memory_manager.h"
#include "engine/storage/internal_files/table_list.h"

namespace rzv {

RzvVolatileDatabaseData::RzvVolatileDatabaseData(std::string_view database_name)
    : RzvDatabaseData("", database_name) {}

int32_t RzvVolatileDatabaseData::NextObjectID() {
  std::lock_guard guard(CriticalSection());
  // The pre-increment makes the first ID 1, because the counter starts at 0.
  return ++next_object_id_;
}

RzvVolatileTableData::ObjectIdSource RzvVolatileDatabaseData::IdSource() {
  // The lambda captures this, so the database must outlive every table data that holds the source.
  return [this] { return NextObjectID(); };
}

int64_t RzvVolatileDatabaseData::AvailableMemory() const {
  const int64_t engine = RzvMemoryManager::Instance().AvailableMemory();
  // The engine figure is capped by this database's own limit only when that limit is positive. For
  // example, with 800 MB from the engine and a limit of 200 MB the result is 200 MB; with the
  // limit at 0 it is 800 MB.
  return memory_limit_ > 0 ? std::min(engine, memory_limit_) : engine;
}

RzvVolatileTableData& RzvVolatileDatabaseData::CreateTable(
    int32_t session, std::string_view name, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
    const std::vector<RzvConstraintDef>& constraints) {
  std::lock_guard guard(CriticalSection());
  if (name.empty() || name.size() > RzvTableList::kMaxNameLength) {
    throw RzvException::Format(30707, "Invalid table name '%s'", std::string(name));
  }
  // A closed entry may already exist for this name, such as a deleted table that a cursor still
  // holds. The flag records whether the entry existed before, so a failure only removes an entry
  // this call created.
  const bool existed = FindTableData(name) != nullptr;
  RzvTableData& table = FindOrCreateTableData(name);
  if (table.IsOpen()) {
    throw RzvException::Format(30708, "Table '%s' already exists", std::string(name));
  }
  try {
    CreateTableData(session, table, fields, indexes, constraints);
  } catch (...) {
    if (!existed) RemoveTableData(name);
    throw;
  }
  return static_cast<RzvVolatileTableData&>(table);
}

void RzvVolatileDatabaseData::DeleteTable(int32_t session, std::string_view name) {
  std::lock_guard guard(CriticalSection());
  RzvTableData* table = FindTableData(name);
  if (!table || !table->IsOpen()) {
    throw RzvException::Format(30711, "Table '%s' not found", std::string(name));
  }
  table->DeleteTable(session);
  // The entry is removed from the list only after the table data has closed itself. If DeleteTable
  // throws, the entry stays.
  RemoveTableData(name);
}

void RzvVolatileDatabaseData::RenameTable(int32_t session, std::string_view name,
                                          std::string_view new_name) {
  std::lock_guard guard(CriticalSection());
  RzvTableData* table = FindTableData(name);
  if (!table || !table->IsOpen()) {
    throw RzvException::Format(30711, "Table '%s' not found", std::string(name));
  }
  RzvTableData* other = FindTableData(new_name);
  // A rename onto its own entry passes. A closed entry that no cursor holds is discarded so that
  // the name becomes free. An open entry, or one still held by a cursor, blocks the rename.
  if (other && other != table) {
    if (other->IsOpen() || other->CursorCount() > 0) {
      throw RzvException::Format(30708, "Table '%s' already exists", std::string(new_name));
    }
    RemoveTableData(new_name);  // a deleted table nobody holds
  }
  table->RenameTable(session, new_name);
}

}  // namespace rzv
