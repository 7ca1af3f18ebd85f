// Test helpers for cursors: a session over a scratch disk database that
// shares its open tables with the other sessions of the same fixture, and a
// lock table kept in memory that follows the compatibility rule of the lock
// kinds, so two sessions of one process can play two users.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/storage/internal_files/table_list.h"
#include "engine/storage/locks/table_lock_kind.h"
#include "engine/table/cursor/base_session.h"
#include "engine/table/table_data/disk_table_data.h"
#include "table/table_data/table_data_fixture.h"

namespace rzv::testing {

// The tables and locks every session of one scratch database shares.
class SharedTables {
 public:
  explicit SharedTables(TableDatabase& db) : db_(db) {}

  TableDatabase& Db() { return db_; }
  std::recursive_mutex& Section() { return section_; }

  // Returns nullptr when the table list lacks the name. Entries are keyed by the upper-cased name,
  // so "t" and "T" share one RzvDiskTableData, built with the name as stored in the list. Each
  // call adds one user, so every Acquire needs one matching Release.
  RzvTableData* Acquire(std::string_view name) {
    if (!db_.TableList().Find(name)) return nullptr;
    const std::string key = Upper(name);
    auto it = tables_.find(key);
    if (it == tables_.end()) {
      auto table = std::make_unique<RzvDiskTableData>(db_.Manager(), db_.TableList(),
                                                      std::string(db_.TableList().Get(name).name));
      it = tables_.emplace(key, Entry{std::move(table), 0}).first;
    }
    ++it->second.users;
    return it->second.table.get();
  }
  // Finds the entry by pointer identity rather than by name. The last Release erases the entry,
  // which destroys the table. A table not found here is ignored.
  void Release(RzvTableData& table) {
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
      if (it->second.table.get() != &table) continue;
      if (--it->second.users == 0) tables_.erase(it);
      return;
    }
  }

  // Lock kinds per (table id, session); record locks per table id.
  bool LockTable(int32_t table, int32_t session, int32_t kind) {
    // Refuses only when another session holds a live lock on the same table whose kind
    // RzvTableLocksCompatible rejects against the requested kind. A session never conflicts with
    // its own locks. Grants are counted per (table, session, kind), so taking the same lock twice
    // needs two unlocks.
    for (const auto& [key, count] : table_locks_) {
      const auto& [t, s, k] = key;
      if (t == table && s != session && count > 0 && !RzvTableLocksCompatible(k, kind)) {
        return false;
      }
    }
    ++table_locks_[{table, session, kind}];
    return true;
  }
  // The key is erased once its count reaches zero, so HeldLocks counts only live locks. Unlocking
  // something not held does nothing.
  void UnlockTable(int32_t table, int32_t session, int32_t kind) {
    auto it = table_locks_.find({table, session, kind});
    if (it != table_locks_.end() && --it->second == 0) table_locks_.erase(it);
  }
  // A record lock belongs to one session and is not counted. The holder may lock it again and
  // still succeed, and then one UnlockRecord frees it.
  bool LockRecord(int32_t table, int32_t session, const RzvRecordID& id) {
    auto key = std::make_pair(table, id);
    auto it = record_locks_.find(key);
    if (it != record_locks_.end() && it->second != session) return false;
    record_locks_[key] = session;
    return true;
  }
  void UnlockRecord(int32_t table, int32_t session, const RzvRecordID& id) {
    auto it = record_locks_.find(std::make_pair(table, id));
    if (it != record_locks_.end() && it->second == session) record_locks_.erase(it);
  }
  // Counts distinct lock keys, not grant counts. The tests expect 0 once an operation has
  // finished.
  size_t HeldLocks() const { return table_locks_.size() + record_locks_.size(); }

 private:
  struct Entry {
    std::unique_ptr<RzvDiskTableData> table;
    int users = 0;
  };
  // Each char is cast to unsigned char first, because passing a negative char to std::toupper is
  // undefined.
  static std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }

  TableDatabase& db_;
  std::recursive_mutex section_;
  std::map<std::string, Entry> tables_;
  std::map<std::tuple<int32_t, int32_t, int32_t>, int> table_locks_;
  // Maps (table id, record id) to the session that holds the record lock.
  std::map<std::pair<int32_t, RzvRecordID>, int32_t> record_locks_;
};

// A scratch database and its shared tables, in declaration order.
struct SharedTablesHolder {
  // db is declared first so it is built before shared, which keeps a reference to it, and so it is
  // destroyed after shared.
  TableDatabase db;
  SharedTables shared{db};
};

class TestSession : public RzvBaseSession {
 public:
  // With multi_user false, every lock call succeeds without touching the shared lock table.
  TestSession(SharedTables& shared, int32_t id, bool multi_user = false)
      : shared_(shared), id_(id), multi_user_(multi_user) {}

  int32_t SessionId() const override { return id_; }
  bool InTransaction() const override { return in_transaction_; }
  bool IsMultiUser() const override { return multi_user_; }
  RzvSessionSequenceValues& SequenceValues() override { return sequences_; }
  // The mutex is recursive, so one thread may enter the section again while already holding it.
  void EnterCriticalSection() override { shared_.Section().lock(); }
  void LeaveCriticalSection() override { shared_.Section().unlock(); }

  bool TableExists(std::string_view name) override {
    return shared_.Db().TableList().Find(name) != nullptr;
  }
  std::vector<std::string> GetTableNames() override {
    std::vector<std::string> names;
    for (const auto& e : shared_.Db().TableList().Entries()) names.push_back(e.name);
    return names;
  }
  void CreateTable(std::string_view name, const RzvFieldDefs& fields, const RzvIndexDefs& indexes,
                   const std::vector<RzvConstraintDef>& constraints) override {
    RzvDiskTableData::CreateTable(shared_.Db().Manager(), shared_.Db().TableList(), name, fields,
                                  indexes, 8, constraints);
  }
  RzvTableData* AcquireTableData(std::string_view name) override { return shared_.Acquire(name); }
  void ReleaseTableData(RzvTableData& table) override { shared_.Release(table); }
  // The cast holds because Acquire only ever creates RzvDiskTableData.
  void OpenTable(RzvTableData& table, bool exclusive, bool repair) override {
    static_cast<RzvDiskTableData&>(table).OpenTable(id_, exclusive, repair);
  }
  // Tables on their own page manager keep their transactions themselves.
  void BeginBatch(RzvTableData& table) override { table.StartTransaction(); }
  // If the commit throws, the table is rolled back before the exception is rethrown, so it is not
  // left mid-transaction.
  void CommitBatch(RzvTableData& table) override {
    try {
      table.CommitTransaction(id_);
    } catch (...) {
      table.RollbackTransaction(id_);
      throw;
    }
  }
  void RollbackBatch(RzvTableData& table) override { table.RollbackTransaction(id_); }

  // The attempts argument is ignored, and the answer is immediate. lock_calls counts only the
  // calls made in multi-user mode.
  bool LockTable(RzvTableData& table, int32_t kind, RzvLockAttempts) override {
    if (!multi_user_) return true;
    ++lock_calls;
    return shared_.LockTable(table.TableId(), id_, kind);
  }
  void UnlockTable(RzvTableData& table, int32_t kind) override {
    if (multi_user_) shared_.UnlockTable(table.TableId(), id_, kind);
  }
  bool LockRecord(RzvTableData& table, const RzvRecordID& id, RzvLockAttempts) override {
    return !multi_user_ || shared_.LockRecord(table.TableId(), id_, id);
  }
  void UnlockRecord(RzvTableData& table, const RzvRecordID& id) override {
    if (multi_user_) shared_.UnlockRecord(table.TableId(), id_, id);
  }

  // InTransaction reports only what this sets; no transaction is started here.
  void SetInTransaction(bool v) { in_transaction_ = v; }
  int lock_calls = 0;

 private:
  SharedTables& shared_;
  int32_t id_;
  bool multi_user_;
  bool in_transaction_ = false;
  RzvSessionSequenceValues sequences_;
};

}  // namespace rzv::testing
