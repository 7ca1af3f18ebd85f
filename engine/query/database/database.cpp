/*
 * RzvDatabase is a named handle that joins a session under its database name, opens an
 * RzvLocalSession engine on a file, and keeps a list of the datasets attached to it. Open joins
 * the session and may reuse the engine of another connected shared handle. Otherwise it opens the
 * engine in a bounded loop that can ask again for the password or repair the file and reopen.
 * Close closes query datasets before the others and then drops the engine; only the last holder
 * disconnects it. Attach opens the handle and records a dataset, and Detach closes the handle when
 * the last dataset leaves.
 */
#include "engine/query/database/database.h"

#include <algorithm>
#include <filesystem>

#include "engine/query/database/database_error.h"
#include "engine/query/database/session.h"
#include "engine/query/database/user_prompts.h"
#include "engine/query/dataset/dataset.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/table_data/disk_database_data.h"

namespace rzv {

namespace {

// Handles with these names need no file, so Open skips its existence check for them.
bool IsVolatileName(std::string_view name) {
  return RzvTableList::SameName(name, "MEMORY") || RzvTableList::SameName(name, "TEMP");
}

}  // namespace

RzvDatabase::RzvDatabase(const void* owner) : owner_(owner) {
  RzvEngineStartup();
}

RzvDatabase::~RzvDatabase() {
  try {
    // Errors from Close are dropped; the handle then leaves its session if it had joined. TryFind
    // is used because the session may already be gone.
    Close();
  } catch (...) {  // a destructor never raises
  }
  if (joined_) {
    if (RzvSession* s = RzvSessionList::TryFind(session_name_)) s->RemoveDatabase(*this);
  }
}

RzvSession& RzvDatabase::Session() {
  return RzvSessionList::Find(session_name_);
}

void RzvDatabase::SetDatabaseName(std::string_view name) {
  if (name == database_name_) return;
  if (Connected()) throw RzvDatabaseError("Cannot perform this operation on an open database");
  RzvEngineLockGuard lock;
  RzvSession& session = Session();
  // The handle leaves the old session before taking the new name. An empty name leaves it
  // unjoined.
  if (joined_) session.RemoveDatabase(*this);
  joined_ = false;
  const std::string previous = database_name_;
  database_name_ = name;
  if (database_name_.empty()) return;
  try {
    session.AddDatabase(*this);
    joined_ = true;
  } catch (...) {
    database_name_ = previous;
    if (!previous.empty()) {
      session.AddDatabase(*this);
      joined_ = true;
    }
    throw;
  }
}

void RzvDatabase::SetSessionName(std::string_view name) {
  if (name == session_name_) return;
  if (Connected()) throw RzvDatabaseError("Cannot perform this operation on an open database");
  RzvEngineLockGuard lock;
  // The target is looked up before the handle leaves its current session, so a lookup that raises
  // changes nothing.
  RzvSession& target = RzvSessionList::Find(name);
  if (joined_) {
    if (RzvSession* s = RzvSessionList::TryFind(session_name_)) s->RemoveDatabase(*this);
    joined_ = false;
  }
  session_name_ = name;
  if (!database_name_.empty()) {
    target.AddDatabase(*this);
    joined_ = true;
  }
}

void RzvDatabase::SetDatabaseFileName(std::string_view file_name) {
  if (file_name == file_name_) return;
  // Changing the file closes any open connection first.
  Close();
  file_name_ = file_name;
}

void RzvDatabase::SetConnected(bool connected) {
  if (connected) {
    Open();
  } else {
    Close();
  }
}

RzvLocalSession& RzvDatabase::Engine() {
  if (!engine_) throw RzvDatabaseError("Cannot perform this operation on a closed database");
  return *engine_;
}

// The engine opens with the handle's settings. For a disk file, the file's real crypto algorithm,
// page size, extent size and connection limit then overwrite them. read_only_ only turns on, never
// off. engine_ is set only after success.
void RzvDatabase::OpenEngine(bool& needs_repair) {
  RzvDiskDatabaseOptions options;
  options.multi_user = multi_user_;
  options.exclusive = exclusive_;
  options.page_size = page_size_;
  options.extent_page_count = extent_page_count_;
  options.max_connections = max_connections_;
  auto engine = std::make_shared<RzvLocalSession>(
      database_name_, file_name_, RzvPassword{password_, crypto_algorithm_}, options);
  engine->SetConnected(true);
  needs_repair = false;
  RzvDatabaseData& data = engine->Data();
  if (data.Kind() == RzvDatabaseKind::kDisk) {
    auto& disk = static_cast<RzvDiskDatabaseData&>(data);
    needs_repair = disk.NeedsRepair();
    read_only_ = read_only_ || disk.IsReadOnly();
    crypto_algorithm_ = disk.DiskPageManager().CryptoAlgorithm();
    page_size_ = disk.DiskPageManager().PageSize();
    extent_page_count_ = disk.DiskPageManager().Header().extent_page_count;
    max_connections_ = disk.SystemFiles().MaxConnections();
  }
  engine_ = std::move(engine);
}

void RzvDatabase::Open() {
  if (Connected()) return;
  if (database_name_.empty() && !temporary_) throw RzvDatabaseError("Database name missing");
  RzvSession& session = Session();
  session.SetActive(true);
  RzvEngineLockGuard lock;
  if (!joined_) {
    session.AddDatabase(*this);
    joined_ = true;
  }
  // A shared handle reuses the engine of another connected shared handle of the same name in this
  // session. It returns before the file check and the open loop.
  if (handle_shared_) {
    for (RzvDatabase* other : session.Databases()) {
      if (other != this && other->handle_shared_ && other->Connected() &&
          RzvTableList::SameName(other->database_name_, database_name_)) {
        engine_ = other->engine_;
        return;
      }
    }
  }
  if (!temporary_ && !IsVolatileName(database_name_) && !std::filesystem::exists(file_name_)) {
    throw RzvDatabaseError::Format("Database file '%s' does not exist", file_name_);
  }
  // Both loops are bounded: a handler that always answers "again" must not
  // keep the open going forever.
  int password_retries = 0;
  int repairs = 0;
  for (;;) {
    bool needs_repair = false;
    try {
      OpenEngine(needs_repair);
    } catch (const RzvException& e) {
      engine_.reset();
      // Only native error 30445 leads to the password path. OnPassword takes precedence over the
      // prompts, which are skipped in silent mode. Each attempt counts toward kMaxPasswordRetries,
      // and without a retry the error is raised again.
      if (e.NativeError() == 30445 && password_retries < kMaxPasswordRetries) {
        bool retry = false;
        RzvUserPrompts* prompts = silent_mode_ ? nullptr : RzvCurrentUserPrompts();
        if (OnPassword) {
          ++password_retries;
          OnPassword(*this, retry);
        } else if (prompts) {
          ++password_retries;
          std::string typed;
          if (prompts->AskPassword(database_name_, typed)) {
            password_ = typed;
            retry = true;
          }
        }
        if (retry) continue;
      }
      throw;
    }
    // A repair is offered only outside silent mode and at most kMaxRepairReopens times.
    // OnNeedRepair takes precedence over a yes/no prompt.
    if (needs_repair && !silent_mode_ && repairs < kMaxRepairReopens) {
      RzvUserPrompts* prompts = RzvCurrentUserPrompts();
      bool do_repair = false;
      if (OnNeedRepair) {
        OnNeedRepair(*this, do_repair);
      } else if (prompts) {
        do_repair = prompts->AskYesNo(
            "Database file was not correctly closed last time. Do you want to repair it?");
      }
      if (do_repair) {
        ++repairs;
        // The engine is released before RepairDatabase runs. Silent mode is forced on during the
        // repair and restored on both paths. Any failure becomes error 20238, and success loops
        // back to reopen.
        engine_.reset();
        std::string log;
        const bool silent = silent_mode_;
        try {
          silent_mode_ = true;
          RepairDatabase(log);
          silent_mode_ = silent;
        } catch (const std::exception& e) {
          silent_mode_ = silent;
          throw RzvException::Format(20238,
                                     "Cannot convert database to the new format. Please contact "
                                     "technical support: %s",
                                     e.what());
        }
        if (!log.empty() && prompts) prompts->ShowWarning(log);
        continue;
      }
    }
    return;
  }
}

void RzvDatabase::Close() {
  // closing_ turns away a Close reentered from a dataset that detaches while being closed.
  if (!Connected() || closing_) return;
  RzvEngineLockGuard lock;
  // Datasets detaching during the close must not close (or destroy) this
  // object a second time.
  closing_ = true;
  try {
    CloseDataSets();
  } catch (...) {
    closing_ = false;
    throw;
  }
  closing_ = false;
  // The engine is moved out and attach_count_ reset before deciding whether to disconnect.
  std::shared_ptr<RzvLocalSession> engine = std::move(engine_);
  engine_.reset();
  attach_count_ = 0;
  // A shared handle is only released: the last holder disconnects.
  if (engine && engine.use_count() == 1) engine->SetConnected(false);
}

void RzvDatabase::CreateDatabase() {
  if (Connected()) throw RzvDatabaseError("Cannot perform this operation on an open database");
  try {
    RzvDiskDatabaseOptions options;
    options.page_size = page_size_;
    options.extent_page_count = extent_page_count_;
    options.max_connections = max_connections_;
    // This engine exists only inside the try block. Without a database name, the file name serves
    // as its name.
    RzvLocalSession engine(database_name_.empty() ? file_name_ : database_name_, file_name_,
                           RzvPassword{password_, crypto_algorithm_}, options);
    engine.CreateDatabase();
  } catch (const RzvException&) {
    // Engine errors pass through unchanged; any other standard exception becomes a generic
    // creation error.
    throw;
  } catch (const std::exception&) {
    throw RzvDatabaseError("Cannot create database");
  }
}

void RzvDatabase::DeleteDatabase() {
  if (Connected()) throw RzvDatabaseError("Cannot perform this operation on an open database");
  // Removing a file that is not there is not an error.
  std::filesystem::remove(file_name_);
}

bool RzvDatabase::DatabaseExists() const {
  std::error_code ec;
  // The error_code overload does not throw; any failure reads as false.
  return !file_name_.empty() && std::filesystem::is_regular_file(file_name_, ec);
}

bool RzvDatabase::TableExists(std::string_view name) {
  // Opens the handle if needed and leaves it open.
  Open();
  return Engine().TableExists(name);
}

void RzvDatabase::GetTableNames(std::vector<std::string>& names) {
  names.clear();
  // The connection state from before the call is restored, and any failure yields an empty list.
  const bool was_open = Connected();
  try {
    Open();
    names = Engine().GetTableNames();
  } catch (...) {  // a listing that cannot be made is an empty one here
    names.clear();
  }
  if (!was_open) {
    try {
      Close();
    } catch (...) {
    }
  }
}

void RzvDatabase::CloseDataSets() {
  // Queries are closed first, one at a time, with a new search each time because Close can detach
  // and change datasets_. The erase removes the entry even if the dataset did not detach. The rest
  // are then closed from the back.
  for (;;) {
    auto query = std::find_if(datasets_.begin(), datasets_.end(),
                              [](RzvDataSet* d) { return d->IsQuery(); });
    if (query == datasets_.end()) break;
    RzvDataSet* d = *query;
    d->Close();
    // A dataset that failed to detach must not stop the scan for good.
    std::erase(datasets_, d);
  }
  while (!datasets_.empty()) {
    RzvDataSet* d = datasets_.back();
    d->Close();
    std::erase(datasets_, d);
  }
}

void RzvDatabase::Attach(RzvDataSet& dataset) {
  Open();
  // A dataset attached twice is recorded and counted once.
  if (std::find(datasets_.begin(), datasets_.end(), &dataset) == datasets_.end()) {
    datasets_.push_back(&dataset);
    ++attach_count_;
  }
}

void RzvDatabase::Detach(RzvDataSet& dataset) {
  auto it = std::find(datasets_.begin(), datasets_.end(), &dataset);
  if (it == datasets_.end()) return;
  datasets_.erase(it);
  // The count never goes below zero.
  attach_count_ = std::max(0, attach_count_ - 1);
  // The handle stays open while datasets remain, when keep_connection_ is set, or during Close,
  // whose dataset closing calls back into Detach.
  if (attach_count_ > 0 || keep_connection_ || closing_) return;
  if (temporary_) {
    Close();
    // A temporary database is dropped from its session after the close.
    if (RzvSession* s = RzvSessionList::TryFind(session_name_)) s->DropTemporaryDatabase(*this);
    return;
  }
  Close();
}

void RzvDatabase::StartTransaction() {
  // A closed handle reaches Engine(), which raises the closed-database error.
  if (InTransaction()) throw RzvDatabaseError("Database already in transaction");
  Engine().StartTransaction();
}

void RzvDatabase::Commit(bool flush) {
  Engine().Commit(flush);
}

void RzvDatabase::Rollback() {
  Engine().Rollback();
}

bool RzvDatabase::InTransaction() const {
  // A closed handle is never in a transaction.
  return engine_ && engine_->InTransaction();
}

}  // namespace rzv
