/*
 * Starts the engine once and provides the re-entrant engine lock, the process-wide session list
 * with its default session, and each session's registry of database objects. A session adds itself
 * to the list when constructed and removes itself when destroyed; names are compared with the
 * table list's SameName. Databases join through AddDatabase, which refuses a duplicate name unless
 * both objects share handles or the other is an unattached temporary one. OpenDatabase returns a
 * joined object or makes a temporary one that the session owns. Deactivating a session closes all
 * its databases and destroys the temporaries.
 */
#include "engine/query/database/session.h"

#include <algorithm>
#include <thread>

#include "engine/query/database/database.h"
#include "engine/query/database/database_error.h"
#include "engine/query/expressions/filter_search_expression.h"
#include "engine/query/sql/sql_processor.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/internal_files/table_list.h"
#include "engine/table/memory_tables/memory_database_data.h"
#include "engine/table/memory_tables/temporary_database_data.h"

namespace rzv {

void RzvEngineStartup() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until registration has finished.
  std::call_once(once, [] {
    RzvMemoryDatabaseData::Instance();
    RzvTemporaryDatabaseData::Instance();
    RzvInstallFilterParser();
    RzvInstallSqlProcessor();
  });
}

// ---------------------------------------------------------------------------
// Engine lock

namespace {

std::recursive_mutex& EngineMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Each thread counts its own nesting, so only a thread's first Enter locks the mutex and only its
// last Leave unlocks it.
thread_local int engine_lock_depth = 0;

bool SameName(std::string_view a, std::string_view b) {
  return RzvTableList::SameName(a, b);
}

}  // namespace

void RzvEngineLock::Enter() {
  if (engine_lock_depth == 0) EngineMutex().lock();
  ++engine_lock_depth;
}

void RzvEngineLock::Leave() {
  // A Leave without a matching Enter is ignored, so the depth never goes negative.
  if (engine_lock_depth == 0) return;
  if (--engine_lock_depth == 0) EngineMutex().unlock();
}

int RzvEngineLock::Depth() {
  return engine_lock_depth;
}

// ---------------------------------------------------------------------------
// Session list

std::mutex& RzvSessionList::Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<RzvSession*>& RzvSessionList::List() {
  static std::vector<RzvSession*> list;
  return list;
}

RzvSession& RzvSessionList::Default() {
  RzvEngineStartup();
  // Never destroyed: datasets and databases of static lifetime may still
  // name it while the process ends.
  static RzvSession* session = new RzvSession("Default");
  return *session;
}

RzvSession* RzvSessionList::TryFind(std::string_view name) {
  if (name.empty()) return &Default();
  // Default() runs before the lock is taken, because constructing the default session locks
  // Mutex() itself and std::mutex is not re-entrant.
  Default();
  std::lock_guard guard(Mutex());
  for (RzvSession* s : List()) {
    if (SameName(s->SessionName(), name)) return s;
  }
  return nullptr;
}

RzvSession& RzvSessionList::Find(std::string_view name) {
  RzvSession* s = TryFind(name);
  if (!s) throw RzvException::Format(20002, "Invalid session name '%s'", name);
  return *s;
}

std::vector<RzvSession*> RzvSessionList::Sessions() {
  Default();
  std::lock_guard guard(Mutex());
  // Returns a copy, so the caller can iterate without holding the mutex.
  return List();
}

// ---------------------------------------------------------------------------
// Session

RzvSession::RzvSession(std::string_view name, const void* owner) : name_(name), owner_(owner) {
  RzvEngineStartup();
  if (name_.empty()) throw RzvDatabaseError("Session name missing");
  std::lock_guard guard(RzvSessionList::Mutex());
  for (RzvSession* s : RzvSessionList::List()) {
    if (SameName(s->name_, name_))
      throw RzvDatabaseError::Format("Duplicate session name '%s'", name_);
  }
  RzvSessionList::List().push_back(this);
}

RzvSession::~RzvSession() {
  try {
    SetActive(false);
  } catch (...) {  // a destructor never raises; closing errors are lost here
  }
  // Databases still listed are marked as no longer joined, since this session is going away.
  for (RzvDatabase* db : databases_) db->joined_ = false;
  std::lock_guard guard(RzvSessionList::Mutex());
  std::erase(RzvSessionList::List(), this);
}

void RzvSession::SetSessionName(std::string_view name) {
  // Only an identical name returns early. A name that SameName matches but that differs in
  // spelling goes on to the checks, and the duplicate loop skips this session.
  if (SameName(name, name_) && name == name_) return;
  if (active_) throw RzvDatabaseError("Cannot perform this operation on an active session");
  if (name.empty()) throw RzvDatabaseError("Session name missing");
  std::lock_guard guard(RzvSessionList::Mutex());
  for (RzvSession* s : RzvSessionList::List()) {
    if (s != this && SameName(s->name_, name)) {
      throw RzvDatabaseError::Format("Duplicate session name '%s'", name);
    }
  }
  name_ = name;
}

void RzvSession::SetActive(bool active) {
  if (active == active_) return;
  RzvEngineLockGuard lock;
  if (active) {
    // The default session is activated before this one is marked active.
    if (this != &RzvSessionList::Default()) RzvSessionList::Default().SetActive(true);
    active_ = true;
    if (OnStartup) OnStartup(*this);
    return;
  }
  // Closing may destroy temporary databases, which leave the list.
  std::vector<RzvDatabase*> list = databases_;
  for (RzvDatabase* db : list) db->Close();
  // Destroys any temporary objects that are still left.
  temporary_.clear();
  active_ = false;
}

RzvDatabase* RzvSession::FindDatabase(std::string_view name, const void* owner) const {
  RzvDatabase* found = nullptr;
  for (RzvDatabase* db : databases_) {
    if (!SameName(db->DatabaseName(), name)) continue;
    // Example: with databases named Sales owned by A and by B, asking with owner B returns B's
    // object. Asking with no owner, or an owner that matches neither, returns the one that joined
    // first.
    if (owner && db->Owner() == owner) return db;
    if (!found) found = db;
  }
  return found;
}

RzvDatabase& RzvSession::OpenDatabase(std::string_view name, const void* owner) {
  RzvEngineLockGuard lock;
  // An existing object is returned even when its owner differs.
  if (RzvDatabase* db = FindDatabase(name, owner)) return *db;
  auto db = std::make_unique<RzvDatabase>(owner);
  db->temporary_ = true;
  db->session_name_ = name_;
  db->keep_connection_ = keep_connections_;
  db->silent_mode_ = true;
  // The session name and other settings are set before SetDatabaseName, the call that joins the
  // session under this name.
  db->SetDatabaseName(name);
  temporary_.push_back(std::move(db));
  return *temporary_.back();
}

void RzvSession::DropTemporaryDatabase(RzvDatabase& database) {
  RzvEngineLockGuard lock;
  auto it = std::find_if(temporary_.begin(), temporary_.end(),
                         [&](const auto& p) { return p.get() == &database; });
  if (it == temporary_.end()) return;
  // The entry is removed from temporary_ before the object is destroyed.
  std::unique_ptr<RzvDatabase> doomed = std::move(*it);
  temporary_.erase(it);
  doomed.reset();
}

void RzvSession::AddDatabase(RzvDatabase& database) {
  RzvEngineLockGuard lock;
  // Iterates over a copy, since dropping a temporary object can change databases_.
  for (RzvDatabase* other : std::vector<RzvDatabase*>(databases_)) {
    if (other == &database || !SameName(other->DatabaseName(), database.DatabaseName())) continue;
    // Two objects that both share handles may have the same name.
    if (other->HandleShared() && database.HandleShared()) continue;
    if (other->IsTemporary() && other->AttachCount() == 0) {
      DropTemporaryDatabase(*other);
      continue;
    }
    throw RzvDatabaseError::Format("Duplicate database name '%s'", database.DatabaseName());
  }
  databases_.push_back(&database);
}

void RzvSession::RemoveDatabase(RzvDatabase& database) {
  // Removes every entry of this object, and does nothing when it is absent.
  std::erase(databases_, &database);
}

}  // namespace rzv
