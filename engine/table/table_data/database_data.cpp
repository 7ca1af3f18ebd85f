/*
 * Implements the part of an open database that every kind shares: its names, the map from owners
 * to session ids, the list of table data and the transaction flags of each session. Connect and
 * Disconnect pair owners with ids, and the last owner of an id to leave drops that id's
 * transaction state. CommitSession and RollbackSession forget the session's state before they
 * touch the page manager, so both end its transaction even when the page work fails.
 */
#include "engine/table/table_data/database_data.h"

#include <algorithm>
#include <cctype>

#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"

namespace rzv {

namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values,
  // which toupper does not accept.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

RzvDatabaseData::RzvDatabaseData(std::string_view file_name, std::string_view database_name)
    : file_name_(file_name), database_name_(database_name) {}

RzvDatabaseData::~RzvDatabaseData() = default;

std::string RzvDatabaseData::ListKey(std::string_view file_name, std::string_view database_name) {
  // A NUL cannot occur in either name, so the pair maps to one key.
  std::string key = Upper(file_name);
  key += '\0';
  key += Upper(database_name);
  return key;
}

int32_t RzvDatabaseData::Connect(const void* owner) {
  std::lock_guard guard(critical_section_);
  auto it = sessions_.find(owner);
  // An owner that is already attached gets its existing id back, and no second entry is added.
  if (it != sessions_.end()) return it->second;
  sessions_.emplace(owner, 0);
  return 0;
}

void RzvDatabaseData::Disconnect(const void* owner) {
  std::lock_guard guard(critical_section_);
  auto it = sessions_.find(owner);
  if (it == sessions_.end()) return;
  const int32_t session = it->second;
  sessions_.erase(it);
  // Another owner may share the id (single-user sessions all use 0).
  for (const auto& [other, id] : sessions_) {
    if (id == session) return;
  }
  // The state is erased only when no remaining owner uses the id. For example, when two
  // single-user owners both use 0, the first to leave keeps the state and the second erases it.
  ForgetSession(session);
}

bool RzvDatabaseData::IsAttached(const void* owner) const {
  return sessions_.find(owner) != sessions_.end();
}

// Takes no lock of its own; FindOrCreateTableData calls it while holding the critical section.
RzvTableData* RzvDatabaseData::FindTableData(std::string_view name) {
  for (auto& table : tables_) {
    if (RzvTableList::SameName(table->Name(), name)) return table.get();
  }
  return nullptr;
}

RzvTableData& RzvDatabaseData::FindOrCreateTableData(std::string_view name) {
  std::lock_guard guard(critical_section_);
  if (RzvTableData* table = FindTableData(name)) return *table;
  tables_.push_back(NewTableData(name));
  return *tables_.back();
}

bool RzvDatabaseData::RemoveTableData(std::string_view name) {
  std::lock_guard guard(critical_section_);
  auto it = std::find_if(tables_.begin(), tables_.end(), [&](const auto& table) {
    return RzvTableList::SameName(table->Name(), name);
  });
  // A name that is not in the list counts as removed, so removing the same name twice also returns
  // true.
  if (it == tables_.end()) return true;
  if ((*it)->CursorCount() > 0) return false;
  tables_.erase(it);
  return true;
}

const RzvDatabaseData::SessionState* RzvDatabaseData::FindState(int32_t session) const {
  auto it = states_.find(session);
  return it == states_.end() ? nullptr : &it->second;
}

void RzvDatabaseData::StartTransaction(int32_t session) {
  // State inserts a default entry on first use, and starting a transaction clears any failed mark
  // left by an earlier one.
  SessionState& state = State(session);
  state.in_transaction = true;
  state.failed = false;
}

bool RzvDatabaseData::InTransaction(int32_t session) const {
  const SessionState* state = FindState(session);
  return state && state->in_transaction;
}

void RzvDatabaseData::BeginBatch(int32_t session) {
  State(session).in_batch = true;
}

void RzvDatabaseData::EndBatch(int32_t session) {
  // Looks the session up instead of calling State, so ending a batch never creates an entry for an
  // unknown session.
  auto it = states_.find(session);
  if (it != states_.end()) it->second.in_batch = false;
}

bool RzvDatabaseData::DefersCommit(int32_t session) const {
  const SessionState* state = FindState(session);
  return state && (state->in_transaction || state->in_batch);
}

void RzvDatabaseData::MarkTransactionFailed(int32_t session) {
  State(session).failed = true;
}

bool RzvDatabaseData::TransactionFailed(int32_t session) const {
  const SessionState* state = FindState(session);
  return state && state->failed;
}

void RzvDatabaseData::CheckWritable(int32_t session) const {
  if (TransactionFailed(session)) {
    throw RzvException(30710,
                       "A record operation of this transaction failed. Rollback the transaction");
  }
}

void RzvDatabaseData::ReloadTables(int32_t session) {
  for (auto& table : tables_) table->AfterRollback(session);
}

void RzvDatabaseData::CommitSession(int32_t session) {
  std::lock_guard guard(critical_section_);
  // A failed transaction raises 30710 here before anything is forgotten or written, so its state
  // remains until RollbackSession.
  CheckWritable(session);
  // Forgetting comes before applying, so after an error the session is no longer in a transaction
  // or a batch.
  ForgetSession(session);
  RzvPageManager* pages = PageManager();
  if (!pages) return;
  try {
    pages->ApplyChanges(session);
  } catch (...) {
    // Cancelling comes before ReloadTables so that the tables reread pages without this session's
    // pending changes.
    pages->CancelChanges(session);
    ReloadTables(session);
    throw;
  }
}

void RzvDatabaseData::RollbackSession(int32_t session) {
  std::lock_guard guard(critical_section_);
  ForgetSession(session);
  if (RzvPageManager* pages = PageManager()) pages->CancelChanges(session);
  ReloadTables(session);
}

}  // namespace rzv
