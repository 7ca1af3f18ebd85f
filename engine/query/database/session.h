// RzvSession: a named group of database objects, and the process-wide
// registries behind sessions: the session list with its default session
// "Default", and the re-entrant engine lock under which sessions start and
// databases open and close.
//
// Start-up order: RzvEngineStartup() registers the memory and temporary
// databases in the database data list and installs the expression engine's
// filter parser; the session list comes next, and the first session
// registered (the one RzvSessionList::Default makes) is the default one.
// Every entry point of this layer runs RzvEngineStartup first, so callers
// never have to.
//
// Threads: the session list is guarded by its own mutex; a session's
// database list is changed only under the engine lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rzv {

class RzvDatabase;
class RzvSession;

// Registers the process's "MEMORY" and "TEMP" databases and the filter
// parser once; cheap after the first call.
void RzvEngineStartup();

// The process-wide re-entrant lock. The first Enter takes the mutex, nested
// entries of the same thread only count, the last Leave releases it.
class RzvEngineLock {
 public:
  static void Enter();
  static void Leave();
  // Entries held by the calling thread.
  static int Depth();
};

class RzvEngineLockGuard {
 public:
  RzvEngineLockGuard() { RzvEngineLock::Enter(); }
  ~RzvEngineLockGuard() { RzvEngineLock::Leave(); }
  RzvEngineLockGuard(const RzvEngineLockGuard&) = delete;
  RzvEngineLockGuard& operator=(const RzvEngineLockGuard&) = delete;
};

class RzvSession {
 public:
  // Registers the session under name ("Duplicate session name '%s'"; an
  // empty name is refused with "Session name missing").
  explicit RzvSession(std::string_view name, const void* owner = nullptr);
  ~RzvSession();
  RzvSession(const RzvSession&) = delete;
  RzvSession& operator=(const RzvSession&) = delete;

  const std::string& SessionName() const { return name_; }
  // Renaming an active session: "Cannot perform this operation on an
  // active session".
  void SetSessionName(std::string_view name);
  const void* Owner() const { return owner_; }

  bool Active() const { return active_; }
  // Activating a non-default session first activates the default one;
  // deactivating closes the session's databases and destroys the temporary
  // ones.
  void SetActive(bool active);
  bool KeepConnections() const { return keep_connections_; }
  void SetKeepConnections(bool v) { keep_connections_ = v; }
  std::function<void(RzvSession&)> OnStartup;

  // The database objects of the session, in joining order.
  const std::vector<RzvDatabase*>& Databases() const { return databases_; }
  // The database object named name (case-insensitively), preferring one
  // of the same owner; null when none.
  RzvDatabase* FindDatabase(std::string_view name, const void* owner = nullptr) const;
  // FindDatabase, or a new temporary database object with that name,
  // KeepConnection from KeepConnections and SilentMode on.
  RzvDatabase& OpenDatabase(std::string_view name, const void* owner = nullptr);
  // Destroys a temporary database object made by OpenDatabase.
  void DropTemporaryDatabase(RzvDatabase& database);

 private:
  friend class RzvDatabase;
  // Joining checks "Duplicate database name '%s'" (see RzvDatabase).
  void AddDatabase(RzvDatabase& database);
  void RemoveDatabase(RzvDatabase& database);

  std::string name_;
  const void* owner_;
  bool active_ = false;
  bool keep_connections_ = true;
  std::vector<RzvDatabase*> databases_;
  std::vector<std::unique_ptr<RzvDatabase>> temporary_;
};

class RzvSessionList {
 public:
  // The session "Default", made on first use.
  static RzvSession& Default();
  // The session of that name; an empty name is the default session.
  // Raises 20002 "Invalid session name '%s'" when there is none.
  static RzvSession& Find(std::string_view name);
  static RzvSession* TryFind(std::string_view name);
  static std::vector<RzvSession*> Sessions();

 private:
  friend class RzvSession;
  static std::mutex& Mutex();
  static std::vector<RzvSession*>& List();
};

}  // namespace rzv
