// RepairDatabase and ChangePassword: copy every table into a work file and
// swap the files by renames (see database.h for the guarantees).
#include <filesystem>
#include <mutex>
#include <random>

#include "engine/query/database/database.h"
#include "engine/query/database/database_error.h"
#include "engine/query/database/table_copy.h"
#include "engine/query/database/user_prompts.h"
#include "engine/storage/base/exception.h"
#include "engine/storage/pages/disk_page_manager.h"
#include "engine/table/cursor/local_cursor.h"
#include "engine/table/cursor/local_session.h"
#include "engine/table/table_data/disk_database_data.h"

namespace rzv {

namespace {

namespace fs = std::filesystem;

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(std::string_view)>& Hook() {
  static std::function<void(std::string_view)> hook;
  return hook;
}

// Copies the hook under the mutex and calls it after the lock is released, so a hook that calls
// SetRebuildStepHook itself does not block on the non-recursive mutex.
void Step(std::string_view name) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard guard(HookMutex());
    hook = Hook();
  }
  if (hook) hook(name);
}

// The first of <file>.orig, <file>.orig.1, ... that does not exist.
std::string AsideName(const std::string& file) {
  std::string name = file + ".orig";
  // Each candidate is checked before it is used. For example, when data.db.orig and data.db.orig.1
  // both exist, the loop returns data.db.orig.2.
  for (int i = 1; fs::exists(name); ++i) name = file + ".orig." + std::to_string(i);
  return name;
}

void AppendLog(std::string& log, std::string_view line) {
  // Lines are joined by newlines with none leading or trailing. An empty log therefore still means
  // that nothing failed, which Rebuild tests to decide whether a run was clean.
  if (!log.empty()) log += '\n';
  log += line;
}

}  // namespace

// The hook is shared by every database in the process. An empty function turns it off.
void RzvDatabase::SetRebuildStepHook(std::function<void(std::string_view)> hook) {
  std::lock_guard guard(HookMutex());
  Hook() = std::move(hook);
}

bool RzvDatabase::RepairDatabase(std::string& log) {
  RzvWaitWindowScope<RzvDatabase> wait(BeforeRepair, OnRepairProgress, AfterRepair, silent_mode_,
                                       "Repairing Database...");
  // A repair keeps the current password and cipher, so the work file is created with the same
  // credentials as the original.
  return Rebuild(true, password_, crypto_algorithm_, log);
}

bool RzvDatabase::ChangePassword(std::string_view new_password, std::string& log) {
  return ChangePassword(new_password, crypto_algorithm_, log);
}

bool RzvDatabase::ChangePassword(std::string_view new_password, uint8_t new_algorithm,
                                 std::string& log) {
  RzvWaitWindowScope<RzvDatabase> wait(BeforeChangePassword, OnChangePasswordProgress,
                                       AfterChangePassword, silent_mode_,
                                       "Changing Database Password...");
  // The new password reaches password_ only after a successful swap, inside Rebuild.
  return Rebuild(false, std::string(new_password), new_algorithm, log);
}

bool RzvDatabase::Rebuild(bool repair, const std::string& new_password, uint8_t new_algorithm,
                          std::string& log) {
  // Both checks come before any event fires or any file is touched, so misuse raises without
  // Before events or After events.
  if (database_name_.empty()) throw RzvDatabaseError("Database name missing");
  if (Connected()) throw RzvDatabaseError("Cannot perform this operation on an open database");
  log.clear();
  original_kept_as_.clear();
  // For a file shop.db the work file is shop.db.tmp, beside the original.
  const std::string work = file_name_ + ".tmp";
  // A work file left by an earlier run may be the only copy of the data.
  if (fs::exists(work)) {
    throw RzvException::Format(30883,
                               "Cannot rebuild database: work file '%s' already exists. Move it "
                               "away or delete it first",
                               work);
  }
  if (repair) {
    if (BeforeRepair) BeforeRepair(*this);
  } else if (BeforeChangePassword) {
    BeforeChangePassword(*this);
  }
  const RzvDatabaseProgressEvent& progress_event =
      repair ? OnRepairProgress : OnChangePasswordProgress;

  // Settings forced for the rebuild go back on every path.
  struct ForcedSettings {
    RzvDatabase& db;
    bool exclusive;
    bool silent;
    ~ForcedSettings() {
      try {
        db.Close();
      } catch (...) {
      }
      db.exclusive_ = exclusive;
      db.silent_mode_ = silent;
    }
  } forced{*this, exclusive_, silent_mode_};

  // created_work means the work file still has to be deleted, and it is cleared once the file has
  // been renamed into place. made_work stays set so the journal is removed either way.
  bool created_work = false;
  bool made_work = false;
  bool result = false;
  bool aborted = false;
  try {
    std::unique_ptr<RzvLocalSession> target;
    {
      Step("create work file");
      // The work engine gets a name drawn from 0..999999, using a generator seeded once per
      // process.
      static std::mt19937 random{std::random_device{}()};
      const std::string work_name =
          "TempDatabase" + std::to_string(std::uniform_int_distribution<int>(0, 999999)(random));
      RzvDiskDatabaseOptions options;
      options.page_size = page_size_;
      options.extent_page_count = extent_page_count_;
      options.max_connections = max_connections_;
      target = std::make_unique<RzvLocalSession>(work_name, work,
                                                 RzvPassword{new_password, new_algorithm}, options);
      target->CreateDatabase();
      created_work = true;
      made_work = true;
      target->SetConnected(true);
    }
    // Exclusive stays forced until ForcedSettings restores it. SilentMode is forced only for Open
    // and put back straight after.
    exclusive_ = true;
    silent_mode_ = true;
    Open();
    silent_mode_ = forced.silent;

    std::vector<std::string> names;
    try {
      names = Engine().GetTableNames();
    } catch (const std::exception& e) {
      // Without the table list nothing can be said about what a rebuild
      // would leave out.
      AppendLog(log, std::string("Cannot list the tables: ") + e.what());
      names.clear();
      // Setting aborted skips the table loop and rules out the swap.
      aborted = true;
    }
    const int n = static_cast<int>(names.size());
    for (int i = 0; i < n && !aborted; ++i) {
      const std::string& name = names[static_cast<size_t>(i)];
      try {
        Step("copy table " + name);
        // A repair first opens the table once with RepairOnOpen and closes it. The copy then reads
        // it through a fresh, ordinary cursor.
        if (repair) {
          RzvCursorOptions repair_options;
          repair_options.RepairOnOpen = true;
          RzvLocalCursor repairing(Engine(), name, repair_options);
          repairing.OpenCursor();
          repairing.CloseCursor();
        }
        RzvLocalCursor source(Engine(), name);
        source.OpenCursor();
        // Worked example of the percent: with n=4 tables, i=1, and 50 of 200 records copied,
        // within=25 and percent=(100+25)/4=31. An empty table counts as 100. A handler that clears
        // go_on makes the copy return false.
        const bool finished = RzvCopyTableRecords(
            source, *target, work, name, true, false, [&](int64_t done, int64_t total) {
              bool go_on = true;
              const int64_t within = total > 0 ? done * 100 / total : 100;
              const int percent = static_cast<int>((i * 100 + within) / n);
              if (progress_event) progress_event(*this, percent, go_on);
              return go_on;
            });
        source.CloseCursor();
        if (!finished) {
          AppendLog(log, "Cancelled by the user");
          aborted = true;
        }
      } catch (const std::exception& e) {
        AppendLog(log, "Table '" + name + "': " + e.what());
        // A password change must not leave anything behind; a repair goes
        // on with the other tables.
        if (!repair) aborted = true;
      }
    }
    // The original is closed before the final progress event and before any rename.
    Close();
    // The 100% event fires only once every table has been copied. Clearing go_on there still
    // cancels the swap.
    if (!aborted && progress_event) {
      bool go_on = true;
      progress_event(*this, 100, go_on);
      if (!go_on) {
        AppendLog(log, "Cancelled by the user");
        aborted = true;
      }
    }
    if (!aborted) {
      // Cut the free pages at the end of the work file.
      auto& disk = static_cast<RzvDiskDatabaseData&>(target->Data());
      disk.DiskPageManager().Truncate(INT32_MAX);
    }
    // Closes the work database so the file can be renamed or removed.
    target.reset();

    // The cases are: clean, which swaps and deletes the original; a repair with logged table
    // errors, which swaps and keeps the original; any failure of a password change or any cancel,
    // which sets aborted and leaves the original in place.
    const bool clean = !aborted && log.empty();
    // A repair with damaged tables still puts the rescued data in place,
    // keeping the original beside it; anything else that is not clean
    // leaves the original alone.
    const bool swap = clean || (repair && !aborted);
    if (swap) {
      const std::string aside = AsideName(file_name_);
      Step("rename original");
      // If this rename throws, nothing has moved yet. The outer catch logs the error and the work
      // file is deleted.
      fs::rename(file_name_, aside);
      try {
        Step("between renames");
        Step("rename work file");
        fs::rename(work, file_name_);
      } catch (...) {
        std::error_code ec;
        fs::rename(aside, file_name_, ec);
        throw;
      }
      // Cleared so that the cleanup below does not delete the file that is now in place.
      created_work = false;
      if (clean) {
        std::error_code ec;
        fs::remove(aside, ec);
      } else {
        original_kept_as_ = aside;
        AppendLog(log, "The original file is kept as '" + aside + "'");
      }
      if (!repair) {
        // Updated only after the swap, so on any failure Password still matches the file on disk.
        password_ = new_password;
        crypto_algorithm_ = new_algorithm;
      }
    }
    result = clean;
  } catch (const std::exception& e) {
    AppendLog(log, e.what());
    result = false;
  }
  // A false result always carries at least one log line.
  if (!result && log.empty()) log = "Unknown error";
  if (created_work) {
    std::error_code ec;
    fs::remove(work, ec);
  }
  if (made_work) {
    // The work database is closed by now, so its rollback journal is inert;
    // nothing else would ever remove it.
    std::error_code ec;
    fs::remove(RzvDiskPageManager::JournalPathFor(work), ec);
  }
  // The After events fire on success and on failure, but not when the early checks at the top
  // raised.
  if (repair) {
    if (AfterRepair) AfterRepair(*this);
  } else if (AfterChangePassword) {
    AfterChangePassword(*this);
  }
  return result;
}

}  // namespace rzv
