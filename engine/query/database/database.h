// RzvDatabase: binds a database name (the alias datasets use) to one
// database file and its password, and opens it as an engine session
// (RzvLocalSession). It keeps the datasets attached to it, runs
// transactions, answers table questions, and rebuilds its file: a repair
// or a change of password copies every table into a work file
// (<file>.tmp) and swaps the files by renames.
//
// Invariants: Connected() exactly when an engine session exists; the
// attach count equals the number of attached datasets; Exclusive and
// SilentMode are back at the caller's values when any call returns or
// raises. Called from one thread; opening and closing run under the
// engine lock.
//
// Rebuild swap: the original is renamed to <file>.orig (or .orig.N when
// that is taken), the work file renamed to <file>, and the original
// deleted only when the rebuild was clean. A crash between the renames
// leaves the original under its .orig name and the work file in place;
// the next rebuild refuses to start while a work file exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/crypto/password.h"

namespace rzv {

class RzvDataSet;
class RzvLocalSession;
class RzvSession;

// Sender, PercentDone, var Continue. (The storage streams already own the
// name RzvProgressEvent for their byte progress.)
using RzvDatabaseProgressEvent = std::function<void(class RzvDatabase&, int, bool&)>;
using RzvPasswordEvent = std::function<void(class RzvDatabase&, bool&)>;
using RzvOnNeedRepairEvent = std::function<void(class RzvDatabase&, bool&)>;
using RzvDatabaseNotifyEvent = std::function<void(class RzvDatabase&)>;

class RzvDatabase {
 public:
  static constexpr const char* kCurrentVersion = "5.13 ";
  // Bounds of the loops that a handler could otherwise keep going.
  static constexpr int kMaxPasswordRetries = 5;
  static constexpr int kMaxRepairReopens = 1;

  explicit RzvDatabase(const void* owner = nullptr);
  ~RzvDatabase();
  RzvDatabase(const RzvDatabase&) = delete;
  RzvDatabase& operator=(const RzvDatabase&) = delete;

  const void* Owner() const { return owner_; }
  std::string CurrentVersion() const { return kCurrentVersion; }

  // Published properties.
  const std::string& DatabaseName() const { return database_name_; }
  // Requires a closed database ("Cannot perform this operation on an open
  // database"); joins the session under the new name.
  void SetDatabaseName(std::string_view name);
  const std::string& DatabaseFileName() const { return file_name_; }
  // Another value closes the database first.
  void SetDatabaseFileName(std::string_view file_name);
  const std::string& Password() const { return password_; }
  void SetPassword(std::string_view password) { password_ = password; }
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(std::string_view name);
  bool Connected() const { return engine_ != nullptr; }
  void SetConnected(bool connected);
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool v) { exclusive_ = v; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool HandleShared() const { return handle_shared_; }
  void SetHandleShared(bool v) { handle_shared_ = v; }
  bool KeepConnection() const { return keep_connection_; }
  void SetKeepConnection(bool v) { keep_connection_ = v; }
  int32_t MaxConnections() const { return max_connections_; }
  void SetMaxConnections(int32_t v) { max_connections_ = v; }
  bool MultiUser() const { return multi_user_; }
  void SetMultiUser(bool v) { multi_user_ = v; }
  bool SilentMode() const { return silent_mode_; }
  void SetSilentMode(bool v) { silent_mode_ = v; }
  bool DisableTempFiles() const { return disable_temp_files_; }
  void SetDisableTempFiles(bool v) { disable_temp_files_ = v; }
  // Storage settings used when the file is created or rebuilt, read back
  // after each open.
  uint8_t CryptoAlgorithm() const { return crypto_algorithm_; }
  void SetCryptoAlgorithm(uint8_t v) { crypto_algorithm_ = v; }
  int32_t PageSize() const { return page_size_; }
  void SetPageSize(int32_t v) { page_size_ = v; }
  int32_t ExtentPageCount() const { return extent_page_count_; }
  void SetExtentPageCount(int32_t v) { extent_page_count_ = v; }

  // Events.
  RzvPasswordEvent OnPassword;
  RzvOnNeedRepairEvent OnNeedRepair;
  RzvDatabaseNotifyEvent BeforeRepair, AfterRepair;
  RzvDatabaseProgressEvent OnRepairProgress;
  RzvDatabaseNotifyEvent BeforeChangePassword, AfterChangePassword;
  RzvDatabaseProgressEvent OnChangePasswordProgress;
  // Kept with the object; no operation fires them.
  RzvDatabaseNotifyEvent BeforeCompact, AfterCompact, BeforeChangeDatabaseSettings,
      AfterChangeDatabaseSettings;
  RzvDatabaseProgressEvent OnCompactProgress, OnChangeDatabaseSettingsProgress;

  // Operations.
  void Open();
  void Close();
  void CreateDatabase();
  void DeleteDatabase();
  bool DatabaseExists() const;
  // Opens the database when closed; it stays open.
  bool TableExists(std::string_view name);
  // Opens the database for the call when closed and closes it again; errors
  // leave names empty.
  void GetTableNames(std::vector<std::string>& names);
  // Rebuilds the file into a work file and swaps them. True only when the
  // rebuild was clean (the log is empty); the log lists every failure.
  // With a damaged table the rebuilt file replaces the original, which is
  // kept as <file>.orig[.N] (OriginalKeptAs) so nothing is lost.
  bool RepairDatabase(std::string& log);
  // Rebuilds under the new password and cipher; on any failure the file
  // and Password stay as they were.
  bool ChangePassword(std::string_view new_password, std::string& log);
  bool ChangePassword(std::string_view new_password, uint8_t new_algorithm, std::string& log);
  // Where the last rebuild kept the original; empty when it kept none.
  const std::string& OriginalKeptAs() const { return original_kept_as_; }
  // Closes every attached query first (rescanning after each), then the
  // other datasets from the last attached to the first.
  void CloseDataSets();
  void StartTransaction();
  void Commit(bool flush = true);
  void Rollback();
  bool InTransaction() const;

  // Engine side.
  RzvLocalSession& Engine();
  bool IsTemporary() const { return temporary_; }
  int AttachCount() const { return attach_count_; }
  const std::vector<RzvDataSet*>& DataSets() const { return datasets_; }
  // A dataset attaching opens the database when it is closed.
  void Attach(RzvDataSet& dataset);
  // At zero attachments, unless KeepConnection is set, the database closes
  // (a temporary one is destroyed by its session).
  void Detach(RzvDataSet& dataset);

  // Test seam of the rebuild: called with the name of each step that can
  // fail ("create work file", "copy table <name>", "rename original",
  // "rename work file", "between renames"); whatever it raises goes
  // through the rebuild's own failure path.
  static void SetRebuildStepHook(std::function<void(std::string_view step)> hook);

 private:
  friend class RzvSession;
  void OpenEngine(bool& needs_repair);
  bool Rebuild(bool repair, const std::string& new_password, uint8_t new_algorithm,
               std::string& log);
  RzvSession& Session();

  const void* owner_;
  std::string database_name_;
  std::string file_name_;
  std::string password_;
  std::string session_name_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool handle_shared_ = false;
  bool keep_connection_ = true;
  int32_t max_connections_ = 500;
  bool multi_user_ = false;
  bool silent_mode_ = false;
  bool disable_temp_files_ = false;
  uint8_t crypto_algorithm_ = 0;
  int32_t page_size_ = 4096;
  int32_t extent_page_count_ = 8;

  bool temporary_ = false;
  bool joined_ = false;
  bool closing_ = false;
  int attach_count_ = 0;
  std::vector<RzvDataSet*> datasets_;
  std::shared_ptr<RzvLocalSession> engine_;
  std::string original_kept_as_;
};

}  // namespace rzv
