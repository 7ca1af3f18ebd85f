/*
 * Creates, opens, connects to and closes a database file. Open builds the page manager, system
 * files, sessions file and table lock manager in that order and keeps them only if all of them
 * succeed. Connect and Disconnect take and give back slots of the sessions file. In multi-user
 * mode CommitSession and RollbackSession wrap the base versions with cross-process table locks.
 * Close drops the table data first, then the helpers, and the page manager last.
 */
#include "engine/table/table_data/disk_database_data.h"

#include "engine/storage/base/exception.h"
#include "engine/table/table_data/disk_table_data.h"

namespace rzv {

RzvDiskDatabaseData::RzvDiskDatabaseData(std::string_view file_name, std::string_view database_name)
    : RzvDatabaseData(file_name, database_name) {}

RzvDiskDatabaseData::~RzvDiskDatabaseData() {
  try {
    // A destructor must not let an exception escape, and Close throws 20097 while uncommitted
    // pages remain.
    Close();
  } catch (...) {
    // Uncommitted pages are dropped with the page manager; the file is
    // consistent at its last commit.
  }
}

void RzvDiskDatabaseData::CreateDatabase(const std::string& file_name, const RzvPassword& password,
                                         const RzvDiskDatabaseOptions& options) {
  // Runs before CreateDatabaseFile, so any refusal comes before the file exists.
  RzvDatabaseSystemFiles::CheckMaxConnections(options.max_connections);
  RzvDiskPageManager creator;
  creator.CreateDatabaseFile(file_name, password, options.extent_page_count, options.page_size);
  try {
    RzvDatabaseSystemFiles files(creator);
    files.Create(options.max_connections);
    files.Close();
    creator.CloseDatabaseFile();
  } catch (...) {
    creator.CancelChanges(kSystemSessionId);
    throw;
  }
}

void RzvDiskDatabaseData::Open(const RzvPassword& password, const RzvDiskDatabaseOptions& options) {
  std::lock_guard guard(CriticalSection());
  // An already open data returns at once, and the options of the later call are ignored.
  if (IsOpen()) return;
  auto page_manager = std::make_unique<RzvDiskPageManager>();
  bool multi_user = options.multi_user;
  bool needs_repair = false, read_only = false;
  // OpenDatabaseFile fills needs_repair and read_only; they are stored only after every helper has
  // opened.
  page_manager->OpenDatabaseFile(FileName(), password, multi_user, options.exclusive, needs_repair,
                                 read_only);
  try {
    auto files = std::make_unique<RzvDatabaseSystemFiles>(*page_manager);
    files->Open();
    auto sessions =
        std::make_unique<RzvActiveSessionsFile>(*page_manager, page_manager->PageSize());
    // The sessions file starts at the page recorded in the system files, so the system files must
    // be opened first.
    sessions->Open(files->SessionsFile().StartPageNo());
    lock_manager_ =
        std::make_unique<RzvDatabaseTableLockManager>(files->MaxConnections(), options.exclusive);
    system_files_ = std::move(files);
    sessions_file_ = std::move(sessions);
  } catch (...) {
    // The page manager is moved into page_manager_ only after this block, so a failed Open leaves
    // page_manager_ empty.
    system_files_.reset();
    sessions_file_.reset();
    lock_manager_.reset();
    page_manager->CloseDatabaseFile();
    throw;
  }
  page_manager_ = std::move(page_manager);
  password_ = password;
  // The stored password takes the algorithm the file actually uses, as reported by the page
  // manager.
  password_.algorithm = page_manager_->CryptoAlgorithm();
  read_only_ = read_only;
  needs_repair_ = needs_repair;
  SetMultiUser(multi_user);
}

void RzvDiskDatabaseData::Close() {
  std::lock_guard guard(CriticalSection());
  if (!page_manager_) return;
  // Nothing is torn down while uncommitted pages exist; the caller must commit or roll back first.
  if (page_manager_->HasUncommittedPages()) {
    throw RzvException(20097, "Cannot free not commited pages");
  }
  while (TableDataCount() > 0) {
    // Each pass takes the last table, so erasing it does not shift tables still to be visited.
    // Detaching every cursor first lets RemoveTableData succeed, because it refuses a table that
    // cursors still hold.
    RzvTableData& table = TableDataAt(TableDataCount() - 1);
    if (table.Kind() == RzvTableKind::kDisk) static_cast<RzvDiskTableData&>(table).Close();
    while (table.CursorCount() > 0) table.Detach();
    RemoveTableData(table.Name());
  }
  if (sessions_file_) {
    // In single-user mode the slots are released repeatedly until the connection count reaches
    // zero.
    while (sessions_file_->Mode() == RzvSessionsMode::kSingleUser &&
           sessions_file_->ConnectionCount() > 0) {
      sessions_file_->ReleaseAll();
    }
  }
  // The sessions file and lock manager go before the system files, and the page manager they were
  // built on closes last.
  sessions_file_.reset();
  lock_manager_.reset();
  if (system_files_) system_files_->Close();
  system_files_.reset();
  page_manager_->CloseDatabaseFile();
  page_manager_.reset();
}

RzvDiskDatabaseData& RzvDiskDatabaseData::ConnectSession(const std::string& file_name,
                                                         std::string_view database_name,
                                                         const RzvPassword& password,
                                                         const RzvDiskDatabaseOptions& options,
                                                         const void* owner, int32_t& session_id,
                                                         RzvDatabaseDataList& list) {
  RzvDatabaseData& data = list.Connect(
      file_name, database_name, owner,
      [&]() -> std::unique_ptr<RzvDatabaseData> {
        auto made = std::make_unique<RzvDiskDatabaseData>(file_name, database_name);
        made->Open(password, options);
        return made;
      },
      session_id,
      [&](RzvDatabaseData& found) {
        auto& disk = static_cast<RzvDiskDatabaseData&>(found);
        // An existing encrypted data is reused only with the password it was opened with; an
        // unencrypted one accepts any password.
        if (disk.Password().IsEncrypted() && disk.Password().password != password.password) {
          throw RzvException(20298, "Database password is invalid.");
        }
      });
  return static_cast<RzvDiskDatabaseData&>(data);
}

int32_t RzvDiskDatabaseData::Connect(const void* owner) {
  std::lock_guard guard(CriticalSection());
  auto it = sessions_.find(owner);
  if (it != sessions_.end()) return it->second;
  if (!IsOpen()) throw RzvException(20160, "Error - database file is not opened.");
  int32_t id = 0;
  // Each multi-user session gets its own slot id. Single-user sessions all use 0 and try to take
  // every slot.
  if (IsMultiUser()) {
    id = sessions_file_->Connect();
  } else if (!sessions_file_->TakeAll()) {
    // Another process holds slots: this process reads only.
    read_only_ = true;
  }
  sessions_.emplace(owner, id);
  return id;
}

void RzvDiskDatabaseData::Disconnect(const void* owner) {
  std::lock_guard guard(CriticalSection());
  auto it = sessions_.find(owner);
  if (it == sessions_.end()) return;
  const int32_t id = it->second;
  if (IsOpen()) {
    if (IsMultiUser()) {
      // Releases the session's table locks first, then gives back its slot.
      lock_manager_->ReleaseSession(id);
      sessions_file_->Disconnect(id);
    } else {
      sessions_file_->ReleaseAll();
    }
  }
  RzvDatabaseData::Disconnect(owner);
  // A session that leaves takes its uncommitted changes with it.
  if (IsOpen() && (IsMultiUser() || SessionCount() == 0)) page_manager_->CancelChanges(id);
}

int32_t RzvDiskDatabaseData::NextObjectID() {
  return page_manager_->GetNextObjectID();
}

void RzvDiskDatabaseData::CreateTable(std::string_view name, const RzvFieldDefs& fields,
                                      const RzvIndexDefs& indexes,
                                      const std::vector<RzvConstraintDef>& constraints) {
  std::lock_guard guard(CriticalSection());
  RzvDiskTableData::CreateTable(*page_manager_, TableList(), name, fields, indexes,
                                system_files_->MaxConnections(), constraints);
}

RzvDiskTableData& RzvDiskDatabaseData::DiskTable(std::string_view name) {
  return static_cast<RzvDiskTableData&>(FindOrCreateTableData(name));
}

std::unique_ptr<RzvTableData> RzvDiskDatabaseData::NewTableData(std::string_view name) {
  return std::make_unique<RzvDiskTableData>(*this, name);
}

void RzvDiskDatabaseData::CommitSession(int32_t session) {
  std::lock_guard guard(CriticalSection());
  // Locks the tables this session modified across processes for the commit; AfterCommit releases
  // them whether the commit succeeds or throws.
  if (IsMultiUser()) lock_manager_->LockModifiedTablesForCommit(session);
  try {
    RzvDatabaseData::CommitSession(session);
  } catch (...) {
    if (IsMultiUser()) lock_manager_->AfterCommit(session);
    throw;
  }
  if (IsMultiUser()) lock_manager_->AfterCommit(session);
}

void RzvDiskDatabaseData::RollbackSession(int32_t session) {
  std::lock_guard guard(CriticalSection());
  RzvDatabaseData::RollbackSession(session);
  if (IsMultiUser()) lock_manager_->AfterCommit(session);
}

}  // namespace rzv
