/*
 * Keeps the process's open databases in a map keyed by ListKey, guarded by one recursive lock.
 * Connect finds or makes a data and attaches an owner under that lock. Disconnect detaches the
 * owner and erases the data once it has no session left, unless FreeWhenUnused is false.
 */
#include "engine/table/table_data/database_data_list.h"

namespace rzv {

RzvDatabaseDataList& RzvDatabaseDataList::Process() {
  // The function-local static is constructed on the first call, and C++ makes that first
  // construction thread-safe.
  static RzvDatabaseDataList list;
  return list;
}

RzvDatabaseData* RzvDatabaseDataList::Find(std::string_view file_name,
                                           std::string_view database_name) {
  std::lock_guard guard(lock_);
  auto it = databases_.find(RzvDatabaseData::ListKey(file_name, database_name));
  return it == databases_.end() ? nullptr : it->second.get();
}

RzvDatabaseData& RzvDatabaseDataList::Connect(std::string_view file_name,
                                              std::string_view database_name, const void* owner,
                                              const Factory& make, int32_t& session_id,
                                              const std::function<void(RzvDatabaseData&)>& check) {
  std::lock_guard guard(lock_);
  const std::string key = RzvDatabaseData::ListKey(file_name, database_name);
  auto it = databases_.find(key);
  const bool made = it == databases_.end();
  if (made) {
    std::unique_ptr<RzvDatabaseData> data = make();
    it = databases_.emplace(key, std::move(data)).first;
  }
  RzvDatabaseData& data = *it->second;
  try {
    if (check) check(data);
    session_id = data.Connect(owner);
  } catch (...) {
    // Only a data made by this call and still without sessions is erased; an existing data keeps
    // its other sessions even when check refuses the new one.
    if (made && data.SessionCount() == 0) databases_.erase(it);
    throw;
  }
  return data;
}

void RzvDatabaseDataList::Disconnect(RzvDatabaseData& data, const void* owner) {
  std::lock_guard guard(lock_);
  data.Disconnect(owner);
  if (data.SessionCount() > 0 || !data.FreeWhenUnused()) return;
  for (auto it = databases_.begin(); it != databases_.end(); ++it) {
    if (it->second.get() == &data) {
      databases_.erase(it);
      return;
    }
  }
}

int RzvDatabaseDataList::Count() {
  std::lock_guard guard(lock_);
  return static_cast<int>(databases_.size());
}

}  // namespace rzv
