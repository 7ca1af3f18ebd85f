// OrvanelController: the logic of the main window TOrvanelFORM without its
// widgets: start-up (FormCreate), activation (FormActivate), tab changes
// (PageControl1Change), "Create Location For me" (CreateDataStore), Exit and
// the close by the frame button, and the upgrade of files from older
// versions. The window forwards its events here and shows what the state
// and TabView() say; password prompts and questions go through OrvPrompt,
// messages and errors through OrvMessageSink.
//
// Files: the administration database "OVN.RZV" of the program folder (found
// in any letter case) under the program access password; the data store
// named by EDBLocation under the data access password (PW1, or the program
// access password when PW1 is empty). The key of OVDatabase is always
// chosen by the file it is pointed at (ConnectMain), never left over from
// the other file.
//
// Invariants: after a failed start (Failed()) nothing is connected again;
// once Terminated(), no handler touches a database. Every handler catches
// what it raises and reports it once through ShowError. Called from the GUI
// thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/data_module/data_module.h"
#include "app/startup/message_sink.h"
#include "app/startup/prompt.h"

namespace orv {

struct OrvPersonalInfo {
  std::string MyName, MyJobTitle, MyEMail, MyOfficePhone, MyCellPhone;
};

// The program state the window holds for the whole run.
struct OrvProgramState {
  std::string ProgramFolder;      // the program folder, no trailing "/"
  std::string AdminDatabasePath;  // the administration database as found
  std::string DataStorePath;      // the data store in use (or the admin file)
  std::string DataFolder;         // the data store's folder, trailing "/"
  std::string EnteredPassword;
  std::string ProgramPassword;
  std::string DataPassword;
  std::string ControlAnswer;
  std::string PromptCaption;
  int PromptResult = 0;
  bool StartupDone = false;
  bool AdminTabOpen = false;
  bool IncludeOnPublications = false;
  OrvPersonalInfo PersonalInfo;
  int SortOrder = 6;
  int FilterMode = 0;
  // "Save Desktop" (GetSettings) and the log grid's lines per row (1 day
  // view, 8 week view), both restored from the administration record.
  bool SaveDesktop = false;
  int GridLines = 1;
  // The information panel.
  std::string WorkStation;
  std::string UserName;
};

// What the window shows after a tab change or a start.
struct OrvTabView {
  int CurrentTab = 0;  // 0 Chronology, 1 Library, 2 Admin, 3 Organization
  // Admin tab: passwords, location, control question, "Compact/Repair" and
  // "Save" shown; otherwise "Can Not Locate Configuration Files" shown.
  bool AdminControlsShown = false;
  bool CreateLocationShown = false;
  // Library tab: "Export To Library", "Import From Library", "Create New
  // Library", "Change Library Password" and the export and import panels.
  bool LibraryOperationsEnabled = false;
  std::string ActiveLibraryLabel;  // "Active Library: " + path, or empty
  std::string WorkFileText;        // DataStorePath
};

class OrvanelController {
 public:
  // Wrong passwords accepted for one file before the program ends.
  static constexpr int kPasswordAttempts = 3;
  // Tabs of the page control.
  static constexpr int kChronologyTab = 0, kLibraryTab = 1, kAdminTab = 2, kOrganizationTab = 3;

  // program_folder: the folder that holds "OVN.RZV" (the current directory
  // when the program runs).
  OrvanelController(TDM1& dm, OrvPrompt& prompt, OrvMessageSink& messages,
                    std::string program_folder);

  // Start-up. False when the program must end (Terminated()); true when it
  // runs, with a data store open or, not configured, on the administration
  // database alone.
  bool FormCreate();
  // Each time the window becomes active; after a failed start only the
  // information panel is filled.
  void FormActivate();
  void PageControl1Change(int new_tab);
  // "Create Location For me".
  void CreateDataStore();
  // "Exit" and File, "Exit": posts a pending edit, stores the view settings
  // in the program folder's administration record, closes the databases and
  // ends. Runs once; later calls do nothing.
  void ExitClick();
  // The frame's close button: runs ExitClick.
  void FormClose();

  // Order codes 1..10 of the log (others change nothing); applies the index.
  void SetSortOrder(int code);
  // Sets the index of SortOrder on the log. Unlike the handlers it raises
  // what the engine raises.
  void ApplySortOrder();
  void SetSaveDesktop(bool ticked) { state_.SaveDesktop = ticked; }
  void SetGridLines(int lines) { state_.GridLines = lines; }
  void SetFilterMode(int mode) { state_.FilterMode = mode; }
  void SetLibraryPath(std::string path) { library_path_ = std::move(path); }

  // Reloads the category and group lists from CATQuery and GROUPQuery. The
  // lists stay empty while the engine is built without its SQL processor;
  // other engine errors are raised.
  void RefreshPickLists();
  const std::vector<std::string>& CategoryList() const { return categories_; }
  const std::vector<std::string>& GroupList() const { return groups_; }

  bool Terminated() const { return terminated_; }
  bool Failed() const { return failed_; }
  const OrvProgramState& State() const { return state_; }
  const OrvTabView& TabView() const { return tab_view_; }
  TDM1& DM() { return dm_; }
  // The log dataset the grid shows (DM1.OVN through DSOVN).
  OrvTable& LogTable() { return dm_.OVN; }

 private:
  enum class OpenResult { kOpened, kAborted, kRefused };

  // The one place that points OVDatabase at a file: the key is chosen by
  // the file (the administration database's own key, else the data access
  // password), so switching files never keeps the other file's key.
  void ConnectMain(const std::string& path);
  bool IsAdminDatabase(const std::string& path) const;
  // Opens db on path, asking with caption first when ask_first and again
  // after each password that does not fit, at most kPasswordAttempts times;
  // each refusal is reported once. password receives the key that opened.
  OpenResult OpenWithPrompt(rzv::RzvDatabase& db, const std::string& path,
                            const std::string& caption, bool ask_first, std::string& password);
  bool RunStartup();
  // Carries the administration record into the store opened in
  // TempDatabase and opens the log there; false (after one message) when
  // the file lacks the log's tables.
  bool OpenDataStore();
  void OpenDatasets(bool all_tables);
  void OpenPickQuery(rzv::RzvQuery& query);
  void ReadAdminRecord();
  void CarryAdminRecordIntoStore();
  void WritePersonalInfoIntoStore();
  void UpgradeOlderFile();
  void RebuildWeekStats();
  // Edits and posts the program folder's administration record, through
  // lcAdminD when OVDatabase points at it, else through a database object
  // of its own.
  void EditAdminRecord(const std::function<void(rzv::RzvDataSet&)>& change);
  void PostPendingEdit();
  // Ends the program: a pending edit is posted, every database closed.
  void Terminate();
  void FailStart(const std::string& message);
  void ReportError(const std::exception& e);
  // Runs a handler, reporting what it raises once.
  void Guarded(const std::function<void()>& handler);

  TDM1& dm_;
  OrvPrompt& prompt_;
  OrvMessageSink& messages_;
  OrvProgramState state_;
  OrvTabView tab_view_;
  std::string library_path_;
  // The password that opened the administration database.
  std::string admin_key_;
  std::string edb_location_;
  std::string restore_set_;
  int saved_order_ = 0;
  int saved_filter_mode_ = 0;
  int saved_grid_lines_ = 0;
  bool activated_once_ = false;
  bool activation_failed_ = false;
  size_t errors_reported_ = 0;
  bool terminated_ = false;
  bool failed_ = false;
  bool exited_ = false;
  std::vector<std::string> categories_;
  std::vector<std::string> groups_;
};

}  // namespace orv
