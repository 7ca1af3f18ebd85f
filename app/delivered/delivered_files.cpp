/*
 * Sets up a program folder. It creates the two template files and the administration database,
 * each with the store or library tables, and writes the administration record. When demo data is
 * asked for, it also copies the templates into a data store and library copy and fills the store
 * with a generated log and two automated tasks. ScratchDatabase gives each piece of work its own
 * connection under a unique name. If any step fails, the files already written are removed and the
 * error is raised again.
 */
#include "app/delivered/delivered_files.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "app/data_module/data_module.h"
#include "app/data_module/field_dates.h"
#include "app/logic/day_names.h"
#include "app/logic/entry_hours.h"
#include "app/logic/store_paths.h"
#include "app/logic/time_of_day_text.h"
#include "app/logic/week_key.h"
#include "engine/query/database/database_error.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using std::chrono::year_month_day;

struct Paths {
  std::string admin, template_store, template_library;
  NewStorePaths store;  // the demo data store, where CreateDataStore puts one
};

// Every path comes from one folder: the administration database, the two templates, and the demo
// store paths given by NewStorePathsFor.
Paths PathsOf(const std::string& folder) {
  Paths p;
  p.admin = JoinPath(folder, "OVN.RZV");
  p.template_store = JoinPath(folder, "ovnA.rzv");
  p.template_library = JoinPath(folder, "ovnLibrary.rzv");
  p.store = NewStorePathsFor(folder);
  return p;
}

// A database object on path for one piece of work, under a name of its own.
class ScratchDatabase {
 public:
  // The counter gives each object a distinct name (OrvSetup1, OrvSetup2, ...), so several of these
  // can be open in one session. The constructor connects at once.
  ScratchDatabase(const std::string& path, const std::string& password) {
    static std::atomic<int> counter{0};
    name_ = "OrvSetup" + std::to_string(++counter);
    db_.SetDatabaseName(name_);
    db_.SetDatabaseFileName(path);
    db_.SetPassword(password);
    db_.SetSilentMode(true);
    db_.Open();
  }
  // The table name of layout, open on this database.
  std::unique_ptr<OrvTable> Open(OrvTableKind kind) {
    auto t = std::make_unique<OrvTable>();
    t->SetDatabaseName(name_);
    t->SetLayout(LayoutOf(kind));
    t->Open();
    return t;
  }

 private:
  std::string name_;
  rzv::RzvDatabase db_;
};

void WriteAdminRecord(const std::string& admin, const std::string& password,
                      const std::string& edb_location) {
  // Writes one record. adPassword gets the initial password, and EDBLocation gets the demo store
  // path or an empty string. The four counters start at 0.
  ScratchDatabase db(admin, password);
  std::unique_ptr<OrvTable> t = db.Open(OrvTableKind::kAdminlc);
  t->Append();
  t->FieldByName("adPassword").SetAsString(password);
  t->FieldByName("EDBLocation").SetAsString(edb_location);
  t->FieldByName("Misc1").SetAsString("100-NO:");
  t->FieldByName("RestoreSet").SetAsString("NO");
  for (const char* name : {"DaysReset", "FilterCat", "ORDERREC", "GridLines"}) {
    t->FieldByName(name).SetAsInteger(0);
  }
  t->Post();
}

void WriteDemoLog(const std::string& store, const std::string& password,
                  const OrvSetupOptions& options) {
  ScratchDatabase db(store, password);
  std::unique_ptr<OrvTable> t = db.Open(OrvTableKind::kLogGnd);
  // recno numbers the entries 1, 2, 3 across the whole log. tag restarts at 1 on each new date, so
  // a day's three blocks get TAG1 1, 2 and 3.
  int recno = 0;
  int tag = 0;
  year_month_day day{};
  for (const OrvDemoEntry& e : DemoLog(options.DemoUntil, options.DemoWeeks)) {
    // day starts as a default date, which equals no demo date, so the first entry gets tag 1.
    tag = e.Date == day ? tag + 1 : 1;
    day = e.Date;
    const WeekKey key = WeekKeyOf(e.Date);
    const std::string from = TimeOfDayText(e.FromMinute);
    const std::string to = TimeOfDayText(e.ToMinute);
    t->Append();
    t->FieldByName("DAYNAME").SetAsString(DayNameOf(e.Date));
    t->FieldByName("DAYDATE").SetAsDateTime(DateToDays(e.Date));
    t->FieldByName("TIMEFROM").SetAsString(from);
    t->FieldByName("TIMETO").SetAsString(to);
    t->FieldByName("NOTEDDAY").SetAsString(e.Note);
    t->FieldByName("TAG1").SetAsInteger(tag);
    // GROUP and CAT go through SetFieldText, so they are cut to 17 characters; "Development" has
    // 11.
    t->SetFieldText("GROUP", e.Group);
    t->SetFieldText("CAT", e.Cat);
    t->FieldByName("RECNO").SetAsInteger(++recno);
    // The hours are computed from the same texts that are written to TIMEFROM and TIMETO.
    t->FieldByName("WEEKHOURS").SetAsFloat(ComputeEntryHours(from, to));
    t->FieldByName("WEEKNUMBER").SetAsCurrency(key.Value());
    t->FieldByName("MO").SetAsInteger(key.week);
    t->FieldByName("YR").SetAsInteger(key.year);
    t->FieldByName("LibraryOut").SetAsBoolean(false);
    t->FieldByName("ImportIn").SetAsBoolean(false);
    t->Post();
  }
  // Adds two AutoTask records, both checked and dated DemoUntil. TAG2 holds the minutes and
  // TOTALHOURS the hours, so 30 minutes gives 0.5.
  std::unique_ptr<OrvTable> tasks = db.Open(OrvTableKind::kAutoTask);
  struct Task {
    const char* group;
    const char* cat;
    const char* note;
    int minutes;
  };
  for (const Task& task : {Task{"Support", "Calls", "Morning support calls", 30},
                           Task{"Planning", "Meetings", "Weekly team meeting", 60}}) {
    tasks->Append();
    tasks->SetFieldText("GROUP", task.group);
    tasks->SetFieldText("CAT", task.cat);
    tasks->FieldByName("NOTEDDAY").SetAsString(task.note);
    tasks->FieldByName("CheckThis").SetAsBoolean(true);
    tasks->FieldByName("DAYDATE").SetAsDateTime(DateToDays(options.DemoUntil));
    tasks->FieldByName("TAG2").SetAsInteger(task.minutes);
    tasks->FieldByName("TOTALHOURS").SetAsFloat(task.minutes / 60.0);
    tasks->FieldByName("NUM2").SetAsInteger(10);
    tasks->FieldByName("ANNOTATE").SetAsString("REL");
    tasks->Post();
  }
}

}  // namespace

std::vector<std::string> CreateProgramFolder(const std::string& folder,
                                             const OrvSetupOptions& options) {
  // Both checks run before anything is created on disk.
  if (folder.empty()) throw rzv::RzvDatabaseError("The program folder is not named");
  if (options.Password.empty()) throw rzv::RzvDatabaseError("The initial password is empty");
  fs::create_directories(folder);
  // The folder is created first so that weakly_canonical can resolve it. Every path after this is
  // absolute.
  const std::string absolute = fs::weakly_canonical(fs::absolute(folder)).string();
  const Paths p = PathsOf(absolute);
  std::vector<std::string> targets = {p.admin, p.template_store, p.template_library};
  if (options.Demo) {
    targets.push_back(p.store.data_store);
    targets.push_back(p.store.library_copy);
    // EDBLocation holds 175 characters.
    if (p.store.data_store.size() > 175) {
      throw rzv::RzvDatabaseError::Format("The data store path %s is longer than 175 characters",
                                          p.store.data_store);
    }
  }
  // Every target is checked before the first write. Any existing one stops the call with nothing
  // created but the folder.
  for (const std::string& path : targets) {
    if (FindFileNoCase(fs::path(path))) {
      throw rzv::RzvDatabaseError::Format("%s exists already; nothing was written", path);
    }
  }
  std::vector<std::string> written;
  try {
    // The templates are created first. The demo store and library copy are later copied from them,
    // so they start with the same tables.
    CreateSchemaFile(p.template_store, options.Password,
                     {std::begin(kStoreTables), std::end(kStoreTables)});
    written.push_back(p.template_store);
    CreateSchemaFile(p.template_library, options.Password,
                     {std::begin(kLibraryTables), std::end(kLibraryTables)});
    written.push_back(p.template_library);
    CreateSchemaFile(p.admin, options.Password, {std::begin(kStoreTables), std::end(kStoreTables)});
    written.push_back(p.admin);
    // The record is written only after the administration file's tables exist.
    WriteAdminRecord(p.admin, options.Password, options.Demo ? p.store.data_store : "");
    if (options.Demo) {
      fs::create_directories(p.store.folder);
      fs::copy_file(p.template_store, p.store.data_store);
      written.push_back(p.store.data_store);
      fs::copy_file(p.template_library, p.store.library_copy);
      written.push_back(p.store.library_copy);
      WriteDemoLog(p.store.data_store, options.Password, options);
    }
  } catch (...) {
    std::error_code error;
    for (const std::string& path : written) fs::remove(path, error);
    throw;
  }
  return written;
}

// Builds the demo entries. The span is weeks times 7 days ending on until, weekends are skipped,
// and each weekday gets three blocks.
std::vector<OrvDemoEntry> DemoLog(year_month_day until, int weeks) {
  struct Work {
    const char* group;
    const char* cat;
    const char* note;
  };
  static constexpr std::array<Work, 9> kWork = {{
      {"Development", "Coding", "Import of the customer list; parser for the new file layout"},
      {"Development", "Review", "Code review of the report module"},
      {"Development", "Testing", "Regression tests before the release"},
      {"Support", "Calls", "Customer calls about the invoice export"},
      {"Support", "Email", "Answered the support mailbox"},
      {"Planning", "Meetings", "Team meeting: priorities of the week"},
      {"Planning", "Estimates", "Estimate for the archive feature"},
      {"Development", "Coding", "Week report layout, totals per group"},
      {"Support", "Calls", "Installation help for a new workstation"},
  }};
  // Start and end minutes of the day's blocks: morning, late morning,
  // afternoon; the last block of Friday ends early.
  static constexpr std::array<std::array<int, 2>, 3> kBlocks = {
      {{8 * 60 + 30, 10 * 60 + 15}, {10 * 60 + 30, 12 * 60}, {13 * 60, 16 * 60 + 45}}};
  std::vector<OrvDemoEntry> entries;
  // A week count of zero or less, or an invalid date, gives no entries.
  if (weeks <= 0 || !until.ok()) return entries;
  const std::chrono::sys_days last(until);
  // For example, with weeks 2 and until on a Friday, first is the Saturday 13 days earlier. That
  // span holds 10 weekdays and so 30 entries.
  const std::chrono::sys_days first = last - std::chrono::days(7 * weeks - 1);
  for (std::chrono::sys_days d = first; d <= last; d += std::chrono::days(1)) {
    const std::chrono::weekday wd(d);
    if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) continue;
    // day_no counts from first and includes the skipped weekend days.
    const int day_no = static_cast<int>((d - first).count());
    for (size_t b = 0; b < kBlocks.size(); ++b) {
      // The work item rotates by day and block. day_no 0 takes items 0, 7 and 14 mod 9 = 5, and
      // day_no 1 takes 4, 11 mod 9 = 2 and 18 mod 9 = 0.
      const Work& w =
          kWork[static_cast<size_t>(day_no * 4 + static_cast<int>(b) * 7) % kWork.size()];
      OrvDemoEntry e;
      e.Date = year_month_day(d);
      // The start moves by 0, 5 or 10 minutes with day_no mod 3. For example, day_no 4 starts the
      // morning block at 8:35.
      e.FromMinute = kBlocks[b][0] + (day_no % 3) * 5;
      // Friday's afternoon block ends 75 minutes early, at 15:30 instead of 16:45.
      e.ToMinute = kBlocks[b][1] - (wd == std::chrono::Friday && b == 2 ? 75 : 0);
      e.Group = w.group;
      e.Cat = w.cat;
      e.Note = w.note;
      entries.push_back(e);
    }
  }
  return entries;
}

}  // namespace orv
