/*
 * Runs the main window's life cycle on the data module's databases. FormCreate runs RunStartup: it
 * opens the administration database with the program password and reads its record, then locates
 * the data store. The store is opened in TempDatabase with the data password, checked for the
 * log's tables and given a copy of the administration record, and only then is OVDatabase moved
 * onto it; any shortfall leaves the program on the administration database. Later handlers run
 * through Guarded, which skips them once terminated_ or failed_ is set and reports what they raise
 * once. ConnectMain is where OVDatabase changes file, and state_ and tab_view_ carry what the
 * window shows.
 */
#include "app/startup/orvanel_controller.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/data_module/field_dates.h"
#include "app/delivered/delivered_files.h"
#include "app/logic/entry_hours.h"
#include "app/logic/hour_sums.h"
#include "app/logic/message_texts.h"
#include "app/logic/store_paths.h"
#include "app/logic/week_key.h"
#include "app/startup/data_store_location.h"
#include "app/startup/sort_orders.h"
#include "app/startup/startup_messages.h"
#include "app/startup/system_identity.h"
#include "engine/query/database/database_error.h"
#include "engine/storage/base/exception.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Raised by the engine for a key that does not fit the file.
constexpr int32_t kWrongPassword = 30445;
// Raised by a query while the engine has no SQL processor.
constexpr int32_t kNoSqlProcessor = 30143;
// The work name under which the administration record is copied into the
// data store before it replaces the store's old copy.
constexpr const char* kAdminCopyName = "adminlcNew";

// Each call appends the next value of a process-wide counter, e.g. "OrvWork1" and then "OrvWork2",
// so scratch databases alive at the same time never share a name. The counter is atomic, so
// simultaneous calls still get distinct numbers.
std::string UniqueDatabaseName(const char* stem) {
  static std::atomic<int> counter{0};
  return std::string(stem) + std::to_string(++counter);
}

// A database object of its own on one file for one piece of work, closed
// (with its tables) when it goes.
class ScratchDatabase {
 public:
  // Tables made by Table() are bound to this object by name_ rather than to the data module's
  // databases. The returned table is not opened, and it must be gone before this object is
  // destroyed.
  ScratchDatabase(const std::string& path, const std::string& password)
      : name_(UniqueDatabaseName("OrvWork")) {
    db_.SetDatabaseName(name_);
    db_.SetDatabaseFileName(path);
    db_.SetPassword(password);
    db_.SetSilentMode(true);
  }
  rzv::RzvDatabase& Database() { return db_; }
  const std::string& Name() const { return name_; }
  std::unique_ptr<OrvTable> Table(const std::string& table_name) {
    auto t = std::make_unique<OrvTable>();
    t->SetDatabaseName(name_);
    t->SetTableName(table_name);
    return t;
  }

 private:
  std::string name_;
  rzv::RzvDatabase db_;
};

// Scales to ten-thousandths and rounds to the nearest unit, e.g. 12.3456 becomes 123456.
// RebuildWeekStats divides by 10000.0 when it writes the value back.
int64_t CurrencyUnits(double value) {
  return std::llround(value * 10000.0);
}

// Engine names (tables, indexes) compare without regard to ASCII case.
bool SameNameNoCase(std::string_view a, std::string_view b) {
  // Names of different lengths can never match, so the loop below only compares equal lengths.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

OrvanelController::OrvanelController(TDM1& dm, OrvPrompt& prompt, OrvMessageSink& messages,
                                     std::string program_folder)
    : dm_(dm), prompt_(prompt), messages_(messages) {
  // SortOrder keeps this default until OpenDataStore restores a saved order that names an index.
  state_.ProgramFolder = ProgramFolderOf(program_folder);
  state_.DataFolder = JoinPath(state_.ProgramFolder, "");
  state_.SortOrder = kDefaultSortOrder;
}

// ---------------------------------------------------------------------------
// Helpers

void OrvanelController::ReportError(const std::exception& e) {
  // FormActivate compares this counter before and after its handler to learn whether anything was
  // reported.
  ++errors_reported_;
  messages_.ShowError(e.what());
}

void OrvanelController::Guarded(const std::function<void()>& handler) {
  // Once the program is terminated or its start has failed, handlers return without touching a
  // database. Only std::exception is caught; anything else reaches the caller.
  if (terminated_ || failed_) return;
  try {
    handler();
  } catch (const std::exception& e) {
    ReportError(e);
  }
}

bool OrvanelController::IsAdminDatabase(const std::string& path) const {
  // Before start-up has found the administration file, no path is taken for it.
  if (state_.AdminDatabasePath.empty()) return false;
  // The exact string match avoids a file-system call in the common case.
  if (path == state_.AdminDatabasePath) return true;
  std::error_code error;
  const bool same = fs::equivalent(path, state_.AdminDatabasePath, error);
  // When either path does not exist, equivalent reports an error, and that counts as a different
  // file.
  return !error && same;
}

void OrvanelController::ConnectMain(const std::string& path) {
  rzv::RzvDatabase& db = dm_.OVDatabase;
  const std::string& key = IsAdminDatabase(path) ? admin_key_ : state_.DataPassword;
  // When the database is already on this file with this key, nothing is closed, so datasets that
  // are open stay open.
  if (db.Connected() && db.DatabaseFileName() == path && db.Password() == key) return;
  // The database is closed before its file and key change, since neither is switched on an open
  // connection here.
  db.Close();
  db.SetDatabaseFileName(path);
  db.SetPassword(key);
  db.Open();
}

OrvanelController::OpenResult OrvanelController::OpenWithPrompt(rzv::RzvDatabase& db,
                                                                const std::string& path,
                                                                const std::string& caption,
                                                                bool ask_first,
                                                                std::string& password) {
  // attempt counts opens, not prompts. With kPasswordAttempts 3 and ask_first false, the stored
  // key is tried first and the user gets two prompted tries. With ask_first true, the user gets
  // three prompted tries, and the third refusal returns kRefused.
  bool ask = ask_first;
  for (int attempt = 1;; ++attempt) {
    if (ask) {
      state_.PromptCaption = caption;
      const OrvPromptAnswer answer = prompt_.AskPassword(caption);
      state_.PromptResult = answer.ModalResult;
      // Cancelling the prompt gives kAborted with no message, and the password argument is left
      // unchanged.
      if (answer.ModalResult != kPromptOk) return OpenResult::kAborted;
      state_.EnteredPassword = answer.Text;
      password = answer.Text;
    }
    db.Close();
    db.SetDatabaseFileName(path);
    db.SetPassword(password);
    try {
      db.Open();
      return OpenResult::kOpened;
    } catch (const rzv::RzvException& e) {
      // Only a key that does not fit is retried. Any other engine error, and any other exception,
      // goes to the caller with the database left closed or half-set.
      if (e.NativeError() != kWrongPassword) throw;
    }
    // final tells the message that this refusal ends the program.
    const bool final = attempt >= kPasswordAttempts;
    messages_.ShowError(PasswordDoesNotFitMessage(path, final));
    if (final) return OpenResult::kRefused;
    ask = true;
  }
}

// Only the missing-SQL-processor error is absorbed; every other engine error is raised.
void OrvanelController::OpenPickQuery(rzv::RzvQuery& query) {
  try {
    query.Open();
  } catch (const rzv::RzvException& e) {
    // Without the SQL processor the pick lists stay empty; the log works.
    if (e.NativeError() != kNoSqlProcessor) throw;
  }
}

// Callers pass false while OVDatabase is on the administration database alone, so Stats and
// AutoOVN are opened only with a data store.
void OrvanelController::OpenDatasets(bool all_tables) {
  dm_.OVN.Open();
  dm_.lcAdminD.Open();
  OpenPickQuery(dm_.CATQuery);
  OpenPickQuery(dm_.GROUPQuery);
  if (all_tables) dm_.Stats.Open();
  dm_.mSUBJ.Open();
  if (all_tables) dm_.AutoOVN.Open();
}

void OrvanelController::PostPendingEdit() {
  const rzv::RzvDataSetState state = dm_.OVN.State();
  // Post is called only from edit or insert state, so a browsing log is left alone.
  if (state == rzv::RzvDataSetState::kEdit || state == rzv::RzvDataSetState::kInsert) {
    dm_.OVN.Post();
  }
}

void OrvanelController::Terminate() {
  // Set first so that Guarded handlers stop even if closing below raises. Each step has its own
  // try, so a failed post still lets every database close, and each failure is reported.
  terminated_ = true;
  try {
    PostPendingEdit();
  } catch (const std::exception& e) {
    ReportError(e);
  }
  try {
    dm_.CloseAll();
  } catch (const std::exception& e) {
    ReportError(e);
  }
}

void OrvanelController::FailStart(const std::string& message) {
  // The message comes first, and failed_ is set before Terminate, so FormCreate and later
  // activations do not retry the start.
  messages_.ShowError(message);
  failed_ = true;
  Terminate();
}

void OrvanelController::EditAdminRecord(const std::function<void(rzv::RzvDataSet&)>& change) {
  auto edit = [&](rzv::RzvDataSet& record) {
    record.First();
    // An empty record table gets its first record appended; otherwise the first record is edited.
    // Either way change sees one record in edit state.
    if (record.IsEmpty()) {
      record.Append();
    } else {
      record.Edit();
    }
    change(record);
    record.Post();
  };
  rzv::RzvDatabase& main = dm_.OVDatabase;
  // When OVDatabase already holds the administration file, lcAdminD is reused rather than opening
  // the same file through a second database object.
  if (main.Connected() && IsAdminDatabase(main.DatabaseFileName())) {
    dm_.lcAdminD.Open();
    edit(dm_.lcAdminD);
    return;
  }
  // record is declared after admin, so the table is destroyed before its scratch database.
  ScratchDatabase admin(state_.AdminDatabasePath, admin_key_);
  std::unique_ptr<OrvTable> record = admin.Table("adminlc");
  record->Open();
  edit(*record);
  record->Close();
}

// ---------------------------------------------------------------------------
// Start-up

bool OrvanelController::FormCreate() {
  // After termination or a failed start, a second FormCreate does nothing and reports false.
  if (terminated_ || failed_) return false;
  try {
    if (!RunStartup()) return false;
  } catch (const std::exception& e) {
    // A start that failed half-way ends the program after one report; the
    // window's activation never tries the files again.
    ReportError(e);
    failed_ = true;
    Terminate();
    return false;
  }
  return true;
}

bool OrvanelController::RunStartup() {
  dm_.OVDatabase.Close();
  // Without the administration file there is no key and no record, so the start fails.
  const std::optional<fs::path> admin = AdminDatabaseFile(state_.ProgramFolder);
  if (!admin) {
    FailStart(AdminDatabaseMissingMessage(state_.ProgramFolder));
    return false;
  }
  state_.AdminDatabasePath = admin->string();

  // The program access password opens the administration database.
  switch (OpenWithPrompt(dm_.OVDatabase, state_.AdminDatabasePath,
                         ProgramPasswordCaption(state_.ProgramFolder), !state_.StartupDone,
                         admin_key_)) {
    case OpenResult::kOpened:
      break;
    case OpenResult::kAborted:
      // A cancelled prompt ends the program without marking the start failed.
      Terminate();
      return false;
    case OpenResult::kRefused:
      // Three refused keys mark the start failed, so ExitClick writes no settings.
      failed_ = true;
      Terminate();
      return false;
  }
  state_.DataFolder = JoinPath(state_.ProgramFolder, "");
  // lcAdminD is opened on OVDatabase, which OpenWithPrompt has just opened on the administration
  // file, and ReadAdminRecord reads edb_location_ and the passwords from it.
  dm_.lcAdminD.Open();
  ReadAdminRecord();

  const OrvStoreLocation location = LocateDataStore(edb_location_, state_.ProgramFolder,
                                                    state_.AdminDatabasePath, RealFileLookup());
  bool store_open = false;
  if (location.kind == OrvStoreLocation::Kind::kIsAdminDatabase) {
    messages_.ShowMessage(LocationIsAdminDatabaseMessage(edb_location_));
  } else if (location.kind == OrvStoreLocation::Kind::kMissing) {
    messages_.ShowMessage(kMsgBadConfiguration);
  } else {
    state_.DataStorePath = location.path;
    // The corrected path goes into the record and into edb_location_, so the next start finds the
    // file without correcting it.
    if (location.store_back) {
      EditAdminRecord([&](rzv::RzvDataSet& record) {
        record.FieldByName("EDBLocation").SetAsString(location.path);
      });
      edb_location_ = location.path;
    }
    const std::string caption = DataAccessCaption(state_.DataStorePath);
    state_.PromptCaption = caption;
    dm_.CloseAll();

    // The data access password: asked for when it differs from the program
    // access password, and again (boundedly) when the store refuses it.
    switch (OpenWithPrompt(dm_.TempDatabase, state_.DataStorePath, caption,
                           state_.ProgramPassword != state_.DataPassword, state_.DataPassword)) {
      case OpenResult::kOpened:
        break;
      case OpenResult::kAborted:
        Terminate();
        return false;
      case OpenResult::kRefused:
        failed_ = true;
        Terminate();
        return false;
    }
    // A store that cannot be opened leaves the program on the
    // administration database, where the Admin tab can name another one.
    try {
      // An exception from OpenDataStore is reported here and leaves store_open false, so the
      // fallback below runs instead of ending the program.
      store_open = OpenDataStore();
    } catch (const std::exception& e) {
      ReportError(e);
    }
    if (!store_open) {
      dm_.CloseAll();
      // With StartupDone false, later activations and tab changes open only the datasets the
      // administration database serves.
      state_.StartupDone = false;
    }
  }
  if (!store_open) {
    // Not configured: the program works on the administration database.
    state_.DataStorePath = state_.AdminDatabasePath;
    state_.DataFolder = JoinPath(state_.ProgramFolder, "");
    state_.PromptCaption = std::string(kCaptionAdministrativeData);
    ConnectMain(state_.AdminDatabasePath);
    OpenDatasets(false);
  }

  // Runs on whichever file OVDatabase holds, the data store or the administration fallback.
  UpgradeOlderFile();
  // The saved order when one was restored, else date descending.
  ApplySortOrder();
  dm_.OVN.First();
  tab_view_.WorkFileText = state_.DataStorePath;
  return true;
}

// Expects TempDatabase open on DataStorePath, as OpenWithPrompt leaves it.
bool OrvanelController::OpenDataStore() {
  // Only a file with the log's tables is a data store: nothing is written
  // into a library or any other database named by mistake.
  for (const char* table : {"GND", "Stat", "SR", "AutoTask"}) {
    // The first missing table closes TempDatabase and stops the open, before anything has been
    // written into the file.
    if (!dm_.TempDatabase.TableExists(table)) {
      dm_.TempDatabase.Close();
      messages_.ShowMessage(NotADataStoreMessage(state_.DataStorePath));
      return false;
    }
  }
  // Runs while TempDatabase is still open on the store, because the carry checks and renames
  // tables through it.
  CarryAdminRecordIntoStore();
  dm_.TempDatabase.Close();
  // TempDatabase is repointed at the program folder's library file but not opened here.
  dm_.TempDatabase.SetDatabaseFileName(JoinPath(state_.ProgramFolder, "ovnLibrary.rzv"));

  // OVDatabase moves to the store with the data password, so the datasets opened next read the
  // store.
  ConnectMain(state_.DataStorePath);
  OpenDatasets(true);
  state_.DataFolder = DataFolderOf(state_.DataStorePath);
  // lcAdminD now reads the store's copy of the record, so the personal fields are written there.
  if (state_.IncludeOnPublications) WritePersonalInfoIntoStore();
  RefreshPickLists();
  RebuildWeekStats();
  // Only the exact text "YES" restores the saved settings. A saved grid-line count of 0 or less,
  // or an order with no index, keeps the current value.
  if (restore_set_ == "YES") {
    state_.SaveDesktop = true;
    state_.FilterMode = saved_filter_mode_;
    if (saved_grid_lines_ > 0) state_.GridLines = saved_grid_lines_;
    if (!IndexNameOfOrder(saved_order_).empty()) state_.SortOrder = saved_order_;
  }
  // This is the only place where StartupDone is set.
  state_.StartupDone = true;
  return true;
}

void OrvanelController::ReadAdminRecord() {
  rzv::RzvDataSet& r = dm_.lcAdminD;
  // The values are read from the first record, and the first record only.
  r.First();
  auto text = [&](const char* name) { return r.FieldByName(name).AsString(); };
  auto number = [&](const char* name) { return r.FieldByName(name).AsInteger(); };
  edb_location_ = text("EDBLocation");
  state_.ControlAnswer = text("EDBPassword");
  state_.ProgramPassword = text("adPassword");
  state_.DataPassword = text("PW1");
  // An empty PW1 means the data store shares the program access password.
  if (state_.DataPassword.empty()) state_.DataPassword = state_.ProgramPassword;
  saved_filter_mode_ = number("FilterCat");
  saved_order_ = number("ORDERREC");
  saved_grid_lines_ = number("GridLines");
  restore_set_ = text("RestoreSet");
  state_.PersonalInfo = {text("MyName"), text("MyJobTitle"), text("MyEMail"), text("MyOfficePhone"),
                         text("MyCellPhone")};
  // The marker may stand anywhere in Misc1; any text containing "100-YES:" turns publication on.
  state_.IncludeOnPublications = text("Misc1").find("100-YES:") != std::string::npos;
}

void OrvanelController::CarryAdminRecordIntoStore() {
  // The store's old copy goes only after the new one is in place, so a
  // failed copy leaves it as it was.
  rzv::RzvDatabase& temp = dm_.TempDatabase;
  auto store_table = [&](const char* name) {
    auto t = std::make_unique<OrvTable>(&dm_);
    t->SetDatabaseName(temp.DatabaseName());
    t->SetTableName(name);
    return t;
  };
  // A work copy left by an earlier failed carry is dropped before the new copy is made.
  if (temp.TableExists(kAdminCopyName)) store_table(kAdminCopyName)->DeleteTable();
  // TempDatabase is closed while the copy is written into the store file, and it is reopened
  // afterwards.
  temp.Close();
  // lcAdminD must read the program folder's record, so OVDatabase is pointed at the administration
  // file first.
  ConnectMain(state_.AdminDatabasePath);
  dm_.lcAdminD.CopyTable(kAdminCopyName, state_.DataStorePath, state_.DataPassword, true);
  temp.Open();
  // The old record table is deleted only after the copy has landed, and then the copy takes its
  // name.
  if (temp.TableExists("adminlc")) dm_.DSTempAdmin.DeleteTable();
  store_table(kAdminCopyName)->RenameTable("adminlc");
}

void OrvanelController::WritePersonalInfoIntoStore() {
  rzv::RzvDataSet& r = dm_.lcAdminD;
  r.First();
  // Unlike EditAdminRecord, an empty record table is left empty here and nothing is appended.
  if (r.IsEmpty()) return;
  r.Edit();
  const OrvPersonalInfo& p = state_.PersonalInfo;
  r.FieldByName("MyName").SetAsString(p.MyName);
  r.FieldByName("MyJobTitle").SetAsString(p.MyJobTitle);
  r.FieldByName("MyEMail").SetAsString(p.MyEMail);
  r.FieldByName("MyOfficePhone").SetAsString(p.MyOfficePhone);
  r.FieldByName("MyCellPhone").SetAsString(p.MyCellPhone);
  r.Post();
}

void OrvanelController::UpgradeOlderFile() {
  OrvTable& log = dm_.OVN;
  OrvTable defs(&dm_);
  defs.SetDatabaseName(dm_.OVDatabase.DatabaseName());
  defs.SetTableName("GND");
  // defs is a table object of its own on GND, used only to read the index definitions without
  // disturbing the log dataset.
  defs.UpdateDefs();
  for (const rzv::RzvIndexDefItem& index : defs.IndexDefs()) {
    // A week-number index, in any letter case, marks a file as already upgraded, so the walk below
    // runs at most once per file.
    if (SameNameNoCase(index.Name, kWeekNumberXName)) return;
  }
  // The pick-list queries keep GND open, and a table open by another
  // dataset cannot take a new index: they are closed meanwhile and read
  // again afterwards, when the week keys have changed.
  std::vector<rzv::RzvQuery*> reopen;
  for (rzv::RzvQuery* q : {&dm_.CATQuery, &dm_.GROUPQuery, &dm_.WEEKQuery}) {
    if (q->Active()) reopen.push_back(q);
    // Every listed query is closed, but only those that were active are reopened afterwards.
    q->Close();
  }
  // The index is added before the walk, so the keys written below are indexed from the start.
  log.AddIndex(kWeekNumberXName, kWeekNumberXFields, 0, kWeekNumberXFields);
  // Natural order: the walk changes fields of several indexes, and an
  // index walk would meet edited records again or skip others.
  const std::string index = log.IndexName();
  log.SetIndexName("");
  for (log.First(); !log.Eof(); log.Next()) {
    const std::optional<std::chrono::year_month_day> date =
        DaysToDate(log.FieldByName("DAYDATE").AsDateTime());
    // A record whose DAYDATE gives no date keeps its old week fields.
    if (!date) continue;
    const WeekKey key = WeekKeyOf(*date);
    log.Edit();
    // WEEKNUMBER takes the key's combined value, MO the week and YR the year, e.g. for a date in
    // week 7 MO becomes 7.
    log.FieldByName("WEEKNUMBER").SetAsCurrency(key.Value());
    log.FieldByName("MO").SetAsInteger(key.week);
    log.FieldByName("YR").SetAsInteger(key.year);
    log.Post();
  }
  log.SetIndexName(index);
  // Pick lists are refreshed only when a query had been open; otherwise they stay as they were.
  for (rzv::RzvQuery* q : reopen) OpenPickQuery(*q);
  if (!reopen.empty()) RefreshPickLists();
}

void OrvanelController::RebuildWeekStats() {
  OrvTable& stats = dm_.Stats;
  OrvTable& log = dm_.OVN;
  // Emptied while open: the closed table's EmptyTable needs an open cursor.
  stats.Open();
  stats.EmptyTable();
  stats.Close();
  const std::string index = log.IndexName();
  log.SetIndexName("GROUP");
  std::vector<StatsEntry> entries;
  // The whole log is read into entries in GROUP order before Stats is written, so the log's index
  // can be restored before the append loop.
  for (log.First(); !log.Eof(); log.Next()) {
    StatsEntry e;
    e.group = log.FieldByName("GROUP").AsString();
    e.cat = log.FieldByName("CAT").AsString();
    e.weeknumber_units = CurrencyUnits(log.FieldByName("WEEKNUMBER").AsCurrency());
    e.weekhours = log.FieldByName("WEEKHOURS").AsFloat();
    e.daydate = DaysToDate(log.FieldByName("DAYDATE").AsDateTime());
    entries.push_back(std::move(e));
  }
  log.SetIndexName(index);
  // The log is left on its first record in its previous order.
  log.First();
  stats.Open();
  for (const WeekStatsRow& row : WeekStatsRows(entries)) {
    stats.Append();
    stats.SetFieldText("GROUP", row.group);
    stats.SetFieldText("CAT", row.cat);
    // DAYNAME is always written empty.
    stats.FieldByName("DAYNAME").SetAsString("");
    stats.FieldByName("WeekNumber")
        .SetAsCurrency(static_cast<double>(row.weeknumber_units) / 10000.0);
    stats.FieldByName("WeekHours").SetAsFloat(EntryHoursValue(row.minutes));
    stats.FieldByName("DAYDATE").SetAsDateTime(DateToDays(row.daydate));
    // TAG1 takes the row's count from WeekStatsRows.
    stats.FieldByName("TAG1").SetAsInteger(row.count);
    stats.Post();
  }
  // Stats is left open on its first row.
  stats.First();
}

// ---------------------------------------------------------------------------
// Activation, tabs, orders, pick lists

void OrvanelController::FormActivate() {
  // Filled before any check, so even a terminated or failed program shows the workstation and
  // user.
  state_.WorkStation = ComputerName();
  state_.UserName = UserName();
  // Closing the error box activates the window again: after a failed
  // activation the next ones leave the files alone until another handler
  // has run.
  if (activation_failed_) return;
  // activation_failed_ becomes true when the handler reported anything, e.g. 3 reports before and
  // 4 after. Only PageControl1Change clears it.
  const size_t errors_before = errors_reported_;
  Guarded([&] {
    // While OVDatabase has no file yet the data store path is used; otherwise the last file is
    // kept, and ConnectMain returns early when it is still open.
    ConnectMain(dm_.OVDatabase.DatabaseFileName().empty() ? state_.DataStorePath
                                                          : dm_.OVDatabase.DatabaseFileName());
    if (state_.AdminTabOpen) {
      dm_.lcAdminD.Open();
    } else {
      OpenDatasets(state_.StartupDone);
    }
    // The order is set once, at the first activation; closing a dialog
    // leaves the order the user chose.
    if (!activated_once_) {
      activated_once_ = true;
      if (!state_.AdminTabOpen) ApplySortOrder();
    }
  });
  activation_failed_ = errors_reported_ != errors_before;
}

void OrvanelController::PageControl1Change(int new_tab) {
  // A tab change clears the activation block, so the next activation may try the files again.
  activation_failed_ = false;
  Guarded([&] {
    tab_view_.CurrentTab = new_tab;
    tab_view_.AdminControlsShown = false;
    tab_view_.CreateLocationShown = false;
    if (new_tab == kLibraryTab) tab_view_.LibraryOperationsEnabled = false;
    if (new_tab == kChronologyTab && !library_path_.empty()) {
      tab_view_.ActiveLibraryLabel = ActiveLibraryLabel(library_path_);
    }
    // Leaving the Admin tab takes OVDatabase back to DataStorePath, which is the administration
    // file in the fallback, and reopens the log with its order.
    if (new_tab != kAdminTab && state_.AdminTabOpen) {
      state_.AdminTabOpen = false;
      ConnectMain(state_.DataStorePath);
      OpenDatasets(state_.StartupDone);
      if (state_.IncludeOnPublications && state_.StartupDone) WritePersonalInfoIntoStore();
      ApplySortOrder();
    }
    state_.AdminTabOpen = false;
    if (new_tab == kAdminTab) {
      state_.PromptCaption = ProgramPasswordCaption(state_.ProgramFolder);
      const OrvPromptAnswer answer = prompt_.AskPassword(state_.PromptCaption);
      state_.PromptResult = answer.ModalResult;
      // Cancelling the Admin tab's password prompt ends the program.
      if (answer.ModalResult != kPromptOk) {
        Terminate();
        return;
      }
      state_.EnteredPassword = answer.Text;
      // A pending log edit is posted before OVDatabase leaves the data store.
      PostPendingEdit();
      state_.AdminTabOpen = true;
      ConnectMain(state_.AdminDatabasePath);
      dm_.lcAdminD.Open();
      dm_.lcAdminD.First();
      tab_view_.AdminControlsShown = true;
      tab_view_.CreateLocationShown =
          dm_.lcAdminD.FieldByName("EDBLocation").AsString().size() <= 5;
    }
    tab_view_.WorkFileText = state_.DataStorePath;
  });
}

void OrvanelController::SetSortOrder(int code) {
  // A code with no index is ignored, and SortOrder keeps its old value.
  if (IndexNameOfOrder(code).empty()) return;
  state_.SortOrder = code;
  Guarded([&] { ApplySortOrder(); });
}

void OrvanelController::ApplySortOrder() {
  const std::string_view name = IndexNameOfOrder(state_.SortOrder);
  if (name.empty()) return;
  dm_.OVN.SetIndexName(name);
}

void OrvanelController::RefreshPickLists() {
  auto fill = [&](rzv::RzvQuery& query, std::vector<std::string>& list) {
    // Lists are cleared first, so a query without the SQL processor leaves its list empty rather
    // than stale.
    list.clear();
    try {
      if (query.Active()) {
        query.Refresh();
      } else {
        query.Open();
      }
    } catch (const rzv::RzvException& e) {
      if (e.NativeError() != kNoSqlProcessor) throw;
      return;
    }
    // Only the first column of each row is taken.
    for (query.First(); !query.Eof(); query.Next()) list.push_back(query.Fields(0).AsString());
  };
  fill(dm_.CATQuery, categories_);
  fill(dm_.GROUPQuery, groups_);
}

// ---------------------------------------------------------------------------
// Data store creation

void OrvanelController::CreateDataStore() {
  Guarded([&] {
    const NewStorePaths paths = NewStorePathsFor(state_.ProgramFolder);
    const std::optional<fs::path> template_file = FindFileNoCase(paths.template_file);
    // Without the template nothing is created and the record is left unchanged.
    if (!template_file) {
      messages_.ShowMessage(kMsgTemplateMissing);
      return;
    }
    std::error_code error;
    // The error is not checked here; a folder that cannot be made shows up as the copy's failure.
    fs::create_directories(paths.folder, error);
    // An existing store is never overwritten: the record is simply pointed at it.
    const std::optional<fs::path> existing = FindFileNoCase(paths.data_store);
    const std::string store = existing ? existing->string() : paths.data_store;
    if (!existing) {
      // copy_file reports failure through its return value and error, not by raising.
      if (!fs::copy_file(*template_file, store, error)) {
        messages_.ShowError(DataStoreNotCreatedMessage(store, error.message()));
        return;
      }
      // The copy still has the template's key; the store must open with
      // the data access password, which may have been changed already.
      std::string failure;
      try {
        bool opened = false;
        // Keys are tried in order: the initial password, then the data access password, then the
        // administration key. A key that does not fit moves on, and any other error leaves through
        // the catch below.
        for (const std::string& key :
             {std::string(kInitialPassword), state_.DataPassword, admin_key_}) {
          ScratchDatabase copy(store, key);
          try {
            copy.Database().Open();
          } catch (const rzv::RzvException& e) {
            if (e.NativeError() != kWrongPassword) throw;
            continue;
          }
          copy.Database().Close();
          // When a key other than the data password opened the copy, the copy's key is changed to
          // the data password. A false result raises with the engine's log as its text.
          if (key != state_.DataPassword) {
            std::string log;
            if (!copy.Database().ChangePassword(state_.DataPassword, log)) {
              throw rzv::RzvDatabaseError(log);
            }
          }
          opened = true;
          break;
        }
        if (!opened) failure = "the template does not open with the initial password";
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (!failure.empty()) {
        // The failed copy is removed so a later attempt copies afresh; an error from the removal
        // is ignored.
        fs::remove(store, error);
        messages_.ShowError(DataStoreNotCreatedMessage(store, failure));
        return;
      }
      if (const std::optional<fs::path> library = FindFileNoCase(paths.template_library)) {
        // The library is copied only when no copy exists yet, and a failed copy is not reported.
        if (!FindFileNoCase(paths.library_copy)) fs::copy_file(*library, paths.library_copy, error);
      }
    }
    // Runs for a new store and for a kept one, so either way the record names store.
    EditAdminRecord(
        [&](rzv::RzvDataSet& record) { record.FieldByName("EDBLocation").SetAsString(store); });
    edb_location_ = store;
    state_.DataStorePath = store;
    tab_view_.WorkFileText = store;
    tab_view_.CreateLocationShown = false;
    messages_.ShowMessage(existing ? DataStoreKeptMessage(store)
                                   : std::string(kMsgDataStoreCreated));
  });
}

// ---------------------------------------------------------------------------
// Exit

void OrvanelController::ExitClick() {
  // A second Exit, or one after termination, only marks the program terminated.
  if (exited_ || terminated_) {
    terminated_ = true;
    return;
  }
  exited_ = true;
  // After a failed start the settings are not written; the program just closes.
  if (failed_) {
    Terminate();
    return;
  }
  try {
    PostPendingEdit();
    // The program folder's record: the data store's copy is replaced at
    // every start.
    EditAdminRecord([&](rzv::RzvDataSet& record) {
      // Without Save Desktop the record gets "NO" and zeros, so the next start's OpenDataStore
      // leaves the defaults in place.
      const bool save = state_.SaveDesktop;
      record.FieldByName("RestoreSet").SetAsString(save ? "YES" : "NO");
      record.FieldByName("FilterCat").SetAsInteger(save ? state_.FilterMode : 0);
      record.FieldByName("ORDERREC").SetAsInteger(save ? state_.SortOrder : 0);
      record.FieldByName("GridLines").SetAsInteger(save ? state_.GridLines : 0);
    });
  } catch (const std::exception& e) {
    ReportError(e);
  }
  // Runs even when saving raised, so the databases always close.
  Terminate();
}

void OrvanelController::FormClose() {
  // Reaching here after Exit does nothing more, because ExitClick runs once.
  ExitClick();
}

}  // namespace orv
