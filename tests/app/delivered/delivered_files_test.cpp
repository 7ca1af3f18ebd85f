/*
 * Tests the program folder that setup delivers: the files it writes, the schema stored in each,
 * the initial administration record, the demo store and the demo log generator. Expected schemas
 * are written out by hand as text lines. Read turns each file's stored definitions into the same
 * kind of lines through a table object, so that ExpectSchema can compare them table by table. Each
 * test works in its own temporary folder, removed before and after, and calls CreateProgramFolder
 * once on it, because a second call on a filled folder throws.
 */
#include "app/delivered/delivered_files.h"

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/data_module/data_module.h"
#include "app/data_module/field_dates.h"
#include "app/logic/week_key.h"
#include "engine/table/types/field_types.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// The log schema written out by hand: "NAME TYPE[(size)]" per field and
// "Name: FIELDS | DESCENDING FIELDS" per index, as the stored definitions
// must read back.
const char* const kGnd22[] = {
    "DAYNAME String(12)",  "DAYDATE Date",     "TIMEFROM String(12)", "TIMETO String(12)",
    "ANNOTATE String(15)", "NOTEDDAY Memo",    "TAG1 Integer",        "TAG2 Integer",
    "NUM1 Integer",        "NUM2 Integer",     "GROUP String(%)",     "TAG String(%)",
    "CAT String(%)",       "RECNO Integer",    "RECNUM Autoinc",      "WEEKHOURS Float",
    "MONTHHOURS Float",    "TOTALHOURS Float", "WEEKNUMBER Currency", "LibraryOut Logical",
    "ImportIn Logical",    "CheckThis Logical"};

// Fills the group size into the first '%' of each field text. For example, Gnd22("25") turns
// "GROUP String(%)" into "GROUP String(25)", and TAG and CAT get the same size.
std::vector<std::string> Gnd22(const char* group_size) {
  std::vector<std::string> fields;
  for (std::string f : kGnd22) {
    const size_t at = f.find('%');
    if (at != std::string::npos) f.replace(at, 1, group_size);
    fields.push_back(f);
  }
  return fields;
}

// The 11 indexes of the library layout, shared by the library's GND and by AutoTask in both kinds
// of file.
const std::vector<std::string> kLibraryIndexes = {
    "CATD: CAT;GROUP;WEEKNUMBER | CAT",
    "DayDate: DAYDATE;GROUP;CAT | ",
    "Group: GROUP;CAT;WEEKNUMBER | ",
    "WeekDay: DAYNAME;GROUP;CAT | ",
    "DayDateR: DAYDATE;TAG1;TIMEFROM;TIMETO | DAYDATE;TAG1;TIMEFROM",
    "RecNo: RECNO | ",
    "RecNum: RECNUM;GROUP;CAT | ",
    "WeekNumber: WEEKNUMBER;TAG1;DAYDATE;GROUP;CAT | TAG1",
    "CAT: CAT;GROUP;WEEKNUMBER | ",
    "RECNumR: RECNUM;GROUP;CAT | RECNUM",
    "GroupR: GROUP;CAT;WEEKNUMBER | GROUP"};

struct Expected {
  std::vector<std::string> fields;
  std::vector<std::string> indexes;
};

std::map<std::string, Expected> StoreSchema() {
  std::map<std::string, Expected> s;
  // The store's GND is the 22 library fields with 25-character texts plus MO, YR and UserID,
  // giving 25 fields with 16 indexes. These match the counts the data module test expects of OVN.
  Expected gnd{Gnd22("25"), {}};
  for (const char* f : {"MO Integer", "YR Integer", "UserID String(25)"}) gnd.fields.push_back(f);
  gnd.indexes = {"CATD: CAT;GROUP;WEEKNUMBER | CAT",
                 "DayDate: DAYDATE;TAG1;TIMEFROM;TIMETO;GROUP;CAT | TAG1;TIMEFROM;TIMETO",
                 "Group: GROUP;CAT;WEEKNUMBER | ",
                 "WeekDay: DAYNAME;GROUP;CAT | ",
                 "DayDateR: DAYDATE;TAG1;TIMEFROM;TIMETO | DAYDATE;TAG1;TIMEFROM",
                 "RecNo: RECNO | ",
                 "RecNum: RECNUM;GROUP;CAT | ",
                 "WeekNumber: WEEKNUMBER;DAYDATE;TAG1;GROUP;CAT | TAG1",
                 "CAT: CAT;GROUP;WEEKNUMBER | ",
                 "RECNumR: RECNUM;GROUP;CAT | RECNUM",
                 "GroupR: GROUP;CAT;WEEKNUMBER | GROUP",
                 "WEEKDAYR: DAYNAME;GROUP;CAT | DAYNAME",
                 "WeekNumberR: WEEKNUMBER;DAYDATE;TAG1;GROUP;CAT | WEEKNUMBER;DAYDATE;TAG1",
                 "WeekHours: WEEKHOURS;DAYDATE;TAG1 | TAG1",
                 "WeekHoursR: WEEKHOURS;DAYDATE;TAG1 | WEEKHOURS;TAG1",
                 "WeekNumberX: YR;WeekNumber;DayDate | YR;WeekNumber;DayDate"};
  s["GND"] = gnd;
  // adminlc has no indexes, and adPassword is its only required field.
  s["adminlc"] = {{"adPassword String(65) required",
                   "PW0D Date",
                   "DaysReset Integer",
                   "EDBLocation String(175)",
                   "EDBPassword String(175)",
                   "FilterCat Integer",
                   "ORDERREC Integer",
                   "Misc1 String(36)",
                   "sQuestion String(125)",
                   "RestoreSet String(20)",
                   "PW1 String(65)",
                   "PW1D Date",
                   "PW2 String(65)",
                   "PW2D Date",
                   "AddRecCount Integer",
                   "AddRecDate Time",
                   "GridLines Integer",
                   "BackupSets Integer",
                   "MyName String(55)",
                   "MyJobTitle String(75)",
                   "MyEMail String(75)",
                   "MyOfficePhone String(25)",
                   "MyCellPhone String(25)"},
                  {}};
  s["Stat"] = {
      {"DAYNAME String(12)", "WeekNumber Currency", "GROUP String(17)", "CAT String(17)",
       "WeekHours Float", "DayWeekHours Integer", "DAYDATE Date", "TIMEFROM String(12)",
       "TIMETO String(12)", "TAG1 Integer", "TAG2 Integer", "NUM1 Integer", "NUM2 Integer",
       "TAG String(9)", "RecNo Integer", "RecNum Autoinc", "MonthHours Float", "TotalHours Float"},
      {"CAT: CAT;DAYDATE | ", "CATD: CAT | ", "DayDate: DAYDATE;TIMEFROM | ", "Group: GROUP;CAT | ",
       "Weekday: DAYNAME;DAYDATE;CAT | ", "WEEKNUMBER: WeekNumber | "}};
  s["SR"] = {{"rSubject String(75)", "rRef String(75)", "xSub String(25)", "xRef String(60)",
              "RecNum Autoinc", "ThisRef Integer", "ActSubj String(20)", "Group String(17)",
              "Cat String(17)"},
             {"xSub: rRef | ", "xRef: xRef | ", "ThisRef: ThisRef | ", "ActSubj: ActSubj | ",
              "GroupCat: Group;Cat | "}};
  // AutoTask keeps 25-character texts in both the store and the library file.
  s["AutoTask"] = {Gnd22("25"), kLibraryIndexes};
  return s;
}

std::map<std::string, Expected> LibrarySchema() {
  // The library's GND differs from the store's by its 17-character texts and its 11 library
  // indexes. The library holds only GND and AutoTask.
  return {{"GND", {Gnd22("17"), kLibraryIndexes}}, {"AutoTask", StoreSchema()["AutoTask"]}};
}

// Any declared type outside the nine listed comes out as "Other" plus its number, so an unexpected
// type shows up in the comparison instead of matching.
std::string TypeName(rzv::RzvDeclaredType t) {
  using D = rzv::RzvDeclaredType;
  switch (t) {
    case D::kString:
      return "String";
    case D::kDate:
      return "Date";
    case D::kTime:
      return "Time";
    case D::kMemo:
      return "Memo";
    case D::kInteger:
      return "Integer";
    case D::kAutoinc:
      return "Autoinc";
    case D::kFloat:
      return "Float";
    case D::kCurrency:
      return "Currency";
    case D::kLogical:
      return "Logical";
    default:
      return "Other" + std::to_string(static_cast<int>(t));
  }
}

class DeliveredFilesTest : public ::testing::Test {
 protected:
  // Leftovers from an earlier run under the same name are removed, so CreateProgramFolder starts
  // from an empty place.
  void SetUp() override {
    static std::atomic<int> counter{0};
    folder_ = (fs::temp_directory_path() /
               ("orv_delivered_" + std::to_string(getpid()) + "_" + std::to_string(++counter)))
                  .string();
    fs::remove_all(folder_);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder_, error);
  }

  // Every table of the file as stored, read back through a table object.
  std::map<std::string, Expected> Read(const std::string& path, const std::string& password) {
    // A fresh database name per call, so reading several files, or the same file twice, in one
    // test never reuses a name.
    static std::atomic<int> counter{0};
    const std::string name = "Delivered" + std::to_string(++counter);
    rzv::RzvDatabase db;
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path);
    db.SetPassword(password);
    db.SetSilentMode(true);
    db.Open();
    std::vector<std::string> names;
    db.GetTableNames(names);
    std::map<std::string, Expected> tables;
    for (const std::string& table : names) {
      rzv::RzvTable t;
      t.SetDatabaseName(name);
      t.SetTableName(table);
      // UpdateDefs reads the stored definitions without opening the table.
      t.UpdateDefs();
      Expected& e = tables[table];
      for (const rzv::RzvFieldDefItem& f : t.FieldDefs()) {
        std::string text = f.Name + " " + TypeName(f.DataType);
        // Only text fields show a size, matching the "String(n)" form of the expected lines.
        if (f.DataType == rzv::RzvDeclaredType::kString) text += "(" + std::to_string(f.Size) + ")";
        if (f.Required) text += " required";
        e.fields.push_back(text);
      }
      for (const rzv::RzvIndexDefItem& i : t.IndexDefs()) {
        // Each index line holds the name, then its fields, then after the bar its descending
        // fields, which are empty when there are none.
        e.indexes.push_back(i.Name + ": " + i.Fields + " | " + i.DescFields);
      }
    }
    return tables;
  }

  static void ExpectSchema(const std::map<std::string, Expected>& actual,
                           const std::map<std::string, Expected>& expected) {
    std::set<std::string> names, expected_names;
    for (const auto& [name, e] : actual) names.insert(name);
    for (const auto& [name, e] : expected) expected_names.insert(name);
    // The table name sets are compared first. A missing table is then skipped, so only the name
    // mismatch reports it.
    EXPECT_EQ(names, expected_names);
    for (const auto& [name, e] : expected) {
      SCOPED_TRACE(name);
      const auto it = actual.find(name);
      if (it == actual.end()) continue;
      // Fields and indexes compare as ordered lists, so the stored order matters too.
      EXPECT_EQ(it->second.fields, e.fields);
      EXPECT_EQ(it->second.indexes, e.indexes);
    }
  }

  std::string folder_;
};

TEST_F(DeliveredFilesTest, FilesOpenWithTheInitialPasswordAndCarryTheLogSchema) {
  OrvSetupOptions options;
  // With default options three files are written and returned in this order as full canonical
  // paths, which is why root comes from weakly_canonical.
  const std::vector<std::string> written = CreateProgramFolder(folder_, options);
  const std::string root = fs::weakly_canonical(folder_).string();
  EXPECT_EQ(written, (std::vector<std::string>{root + "/ovnA.rzv", root + "/ovnLibrary.rzv",
                                               root + "/OVN.RZV"}));
  ExpectSchema(Read(folder_ + "/OVN.RZV", kInitialPassword), StoreSchema());
  ExpectSchema(Read(folder_ + "/ovnA.rzv", kInitialPassword), StoreSchema());
  ExpectSchema(Read(folder_ + "/ovnLibrary.rzv", kInitialPassword), LibrarySchema());
  // Without Demo, no data store folder is created.
  EXPECT_FALSE(fs::exists(folder_ + "/ORVDataStore"));

  // The one administration record; the template's adminlc is empty.
  rzv::RzvDatabase db;
  db.SetDatabaseName("DeliveredAdmin");
  db.SetDatabaseFileName(folder_ + "/OVN.RZV");
  db.SetPassword(kInitialPassword);
  db.Open();
  rzv::RzvTable admin;
  admin.SetDatabaseName("DeliveredAdmin");
  admin.SetTableName("adminlc");
  admin.Open();
  EXPECT_EQ(admin.RecordCount(), 1);
  // The delivered record holds the initial password in adPassword, an empty EDBLocation and
  // RestoreSet "NO".
  EXPECT_EQ(admin.FieldByName("adPassword").AsString(), kInitialPassword);
  EXPECT_EQ(admin.FieldByName("EDBLocation").AsString(), "");
  EXPECT_EQ(admin.FieldByName("RestoreSet").AsString(), "NO");
  // The password is required.
  admin.Edit();
  // Writing "" gives a null text, so Post must fail on the required field; Cancel then drops the
  // edit.
  admin.FieldByName("adPassword").SetAsString("");
  EXPECT_THROW(admin.Post(), std::exception);
  admin.Cancel();
  admin.Close();
  db.Close();

  // A wrong key is refused; nothing already there is overwritten.
  EXPECT_THROW(Read(folder_ + "/ovnA.rzv", "not the key"), std::exception);
  // The write time of OVN.RZV, taken before the second call, shows that the failing call left the
  // file untouched.
  const auto before = fs::last_write_time(folder_ + "/OVN.RZV");
  EXPECT_THROW(CreateProgramFolder(folder_, options), std::exception);
  EXPECT_EQ(fs::last_write_time(folder_ + "/OVN.RZV"), before);
}

TEST_F(DeliveredFilesTest, DemoStoreHoldsAFewWeeksOfEntriesAndIsConfigured) {
  OrvSetupOptions options;
  options.Demo = true;
  // A password of the test's own choosing, which every demo file must open with.
  options.Password = "demo key";
  options.DemoUntil = year{2008} / month{1} / day{11};  // across a year's end
  options.DemoWeeks = 3;
  CreateProgramFolder(folder_, options);
  const std::string root = fs::weakly_canonical(folder_).string();
  // The demo store lies in ORVDataStore under the canonical root; the same path is expected later
  // in EDBLocation.
  const std::string store = root + "/ORVDataStore/ovn.rzv";
  ASSERT_TRUE(fs::is_regular_file(store));
  ASSERT_TRUE(fs::is_regular_file(root + "/ORVDataStore/ovnLibrary.rzv"));
  ExpectSchema(Read(store, "demo key"), StoreSchema());

  rzv::RzvDatabase db;
  db.SetDatabaseName("DemoStore");
  db.SetDatabaseFileName(store);
  db.SetPassword("demo key");
  db.Open();
  OrvTable gnd;
  gnd.SetDatabaseName("DemoStore");
  // The table is opened by the log layout instead of by a table name.
  gnd.SetLayout(LayoutOf(OrvTableKind::kLogGnd));
  gnd.Open();
  // The store must hold exactly as many entries as DemoLog gives for the same end date and week
  // count.
  const std::vector<OrvDemoEntry> demo = DemoLog(options.DemoUntil, 3);
  EXPECT_EQ(gnd.RecordCount(), static_cast<int64_t>(demo.size()));
  std::set<std::string> groups, cats;
  std::set<double> weeks;
  for (gnd.First(); !gnd.Eof(); gnd.Next()) {
    groups.insert(gnd.FieldByName("GROUP").AsString());
    cats.insert(gnd.FieldByName("CAT").AsString());
    weeks.insert(gnd.FieldByName("WEEKNUMBER").AsCurrency());
    // DAYDATE must convert to a real date, that is, a day number of at least 1.
    const auto date = DaysToDate(gnd.FieldByName("DAYDATE").AsDateTime());
    ASSERT_TRUE(date.has_value());
    const WeekKey key = WeekKeyOf(*date);
    // Each entry's WEEKNUMBER and YR must agree with the week key of its own DAYDATE.
    EXPECT_DOUBLE_EQ(gnd.FieldByName("WEEKNUMBER").AsCurrency(), key.Value());
    EXPECT_EQ(gnd.FieldByName("YR").AsInteger(), key.year);
    // TIMEFROM is stored with seven characters.
    EXPECT_EQ(gnd.FieldByName("TIMEFROM").AsString().size(), 7u);
    EXPECT_GT(gnd.FieldByName("WEEKHOURS").AsFloat(), 0.0);
  }
  EXPECT_GE(groups.size(), 3u);
  EXPECT_GE(cats.size(), 5u);
  // 24 December 2007 to 11 January 2008; 31 December lies in week 1 of 2008.
  EXPECT_EQ(weeks, (std::set<double>{52.07, 1.08, 2.08}));
  gnd.Close();
  db.Close();

  rzv::RzvDatabase admin_db;
  admin_db.SetDatabaseName("DemoAdmin");
  admin_db.SetDatabaseFileName(root + "/OVN.RZV");
  admin_db.SetPassword("demo key");
  admin_db.Open();
  rzv::RzvTable admin;
  admin.SetDatabaseName("DemoAdmin");
  admin.SetTableName("adminlc");
  admin.Open();
  // With Demo, the administration record points EDBLocation at the demo store.
  EXPECT_EQ(admin.FieldByName("EDBLocation").AsString(), store);
  admin.Close();
}

TEST_F(DeliveredFilesTest, DemoLogIsRepeatableAndKeepsToWorkingDays) {
  const auto until = year{2026} / month{3} / day{13};
  const std::vector<OrvDemoEntry> a = DemoLog(until, 4);
  const std::vector<OrvDemoEntry> b = DemoLog(until, 4);
  // Four weeks of five working days with three entries each gives 60 entries.
  ASSERT_EQ(a.size(), 4u * 5u * 3u);
  for (size_t i = 0; i < a.size(); ++i) {
    // Two calls with the same arguments must give the same dates and notes, entry for entry.
    EXPECT_EQ(a[i].Date, b[i].Date);
    EXPECT_EQ(a[i].Note, b[i].Note);
    const std::chrono::weekday wd{std::chrono::sys_days(a[i].Date)};
    EXPECT_NE(wd, std::chrono::Saturday);
    EXPECT_NE(wd, std::chrono::Sunday);
    EXPECT_LT(a[i].FromMinute, a[i].ToMinute);
  }
  // The log ends on the until date itself, and zero weeks gives no entries.
  EXPECT_EQ(a.back().Date, until);
  EXPECT_TRUE(DemoLog(until, 0).empty());
}

}  // namespace
}  // namespace orv
