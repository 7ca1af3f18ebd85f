// RzvDatabaseDataList: the process-wide list of open databases. A session
// connecting to a database finds its data here by file name and database
// name (both upper-cased; "MEMORY" and "TEMP" with an empty file name) or
// makes it; the last session to leave a data that FreeWhenUnused frees it.
//
// The list's lock is held while a data is made (so two sessions opening the
// same file at once share one data) and is always taken before any
// database's critical section.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/table/table_data/database_data.h"

namespace rzv {

class RzvDatabaseDataList {
 public:
  using Factory = std::function<std::unique_ptr<RzvDatabaseData>()>;

  // The list of this process.
  static RzvDatabaseDataList& Process();

  RzvDatabaseDataList() = default;
  RzvDatabaseDataList(const RzvDatabaseDataList&) = delete;
  RzvDatabaseDataList& operator=(const RzvDatabaseDataList&) = delete;

  std::recursive_mutex& Lock() { return lock_; }

  // The data of (file_name, database_name), or nullptr. The caller holds
  // Lock() for as long as it uses the answer.
  RzvDatabaseData* Find(std::string_view file_name, std::string_view database_name);
  // Connects owner to the data of (file_name, database_name), made by make
  // when there is none; before connecting, check (may be empty) sees the
  // data and may refuse. When make, check or Connect fails, nothing stays in
  // the list that was not there before. Returns the data; session_id gets
  // the session's id.
  RzvDatabaseData& Connect(std::string_view file_name, std::string_view database_name,
                           const void* owner, const Factory& make, int32_t& session_id,
                           const std::function<void(RzvDatabaseData&)>& check = {});
  // Disconnects owner; frees the data when it was the last session and the
  // data is FreeWhenUnused.
  void Disconnect(RzvDatabaseData& data, const void* owner);
  int Count();

 private:
  std::recursive_mutex lock_;
  std::map<std::string, std::unique_ptr<RzvDatabaseData>> databases_;
};

}  // namespace rzv
