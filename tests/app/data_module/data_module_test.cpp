/*
 * Tests the data module against a freshly created store file. Each test gets its own temporary
 * file, built from the store table list and opened under the module's main database, then closed
 * and deleted with its journal afterwards. The tests check the designed settings of the databases,
 * tables, queries and data sources, and the sizes and formats of the field objects and how they
 * shape typed input. They also cover filter and index behaviour on logged entries, creation of
 * missing tables, and the pick-list queries. AddEntry is the shared way to log an entry, and it
 * needs the log table open first.
 */
#include "app/data_module/data_module.h"

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/data_module/field_dates.h"
#include "engine/storage/base/exception.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class DataModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and a counter that only grows make each test's file name distinct, so tests
    // in one process or parallel runs never share a file.
    static std::atomic<int> counter{0};
    path_ = (fs::temp_directory_path() /
             ("orv_dm_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + ".rzv"))
                .string();
    // A file left by an earlier run is removed first, because CreateSchemaFile refuses a path that
    // exists, as the last check of CreatesOnlyTheTablesAFileLacks shows.
    fs::remove(path_);
    CreateSchemaFile(path_, "key", {std::begin(kStoreTables), std::end(kStoreTables)});
    dm_.OVDatabase.SetDatabaseFileName(path_);
    dm_.OVDatabase.SetPassword("key");
    dm_.OVDatabase.Open();
  }
  void TearDown() override {
    // Tables and databases are closed before the file is removed. Errors go into error_code, so a
    // file that is already gone doesn't throw during teardown.
    dm_.CloseAll();
    std::error_code error;
    fs::remove(path_, error);
    fs::remove(path_ + "-journal", error);
  }

  // Appends and posts one log entry on the open log table. The day date is 4 June 2007 plus
  // day_offset days, so offsets 0, 1 and 2 give three consecutive days. GROUP goes through its
  // field object (SetFieldText), while the other values go straight to the fields.
  void AddEntry(const std::string& group, double weeknumber, int day_offset, double hours) {
    OrvTable& t = dm_.OVN;
    t.Append();
    t.SetFieldText("GROUP", group);
    t.FieldByName("WEEKNUMBER").SetAsCurrency(weeknumber);
    t.FieldByName("DAYDATE").SetAsDateTime(
        DateToDays(std::chrono::year{2007} / std::chrono::month{6} / std::chrono::day{4}) +
        day_offset);
    t.FieldByName("WEEKHOURS").SetAsFloat(hours);
    t.Post();
  }

  std::string path_;
  TDM1 dm_;
};

TEST_F(DataModuleTest, ObjectsCarryTheirNamesSettingsAndLinks) {
  struct Db {
    rzv::RzvDatabase* db;
    const char* name;
  };
  // All three databases share the same session, connection limit and mode flags; only the
  // temporary database's password is checked, against the built-in one.
  for (const Db& d : {Db{&dm_.OVDatabase, "OVDatabase"}, Db{&dm_.TempDatabase, "TDatabase"},
                      Db{&dm_.ORVLibaryDatabase, "OVNLib"}}) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(d.db->DatabaseName(), d.name);
    EXPECT_EQ(d.db->SessionName(), "Default");
    EXPECT_FALSE(d.db->Exclusive());
    EXPECT_FALSE(d.db->MultiUser());
    EXPECT_TRUE(d.db->SilentMode());
    EXPECT_EQ(d.db->MaxConnections(), 500);
  }
  EXPECT_EQ(dm_.TempDatabase.Password(), TDM1::kBuiltInPassword);

  struct Tab {
    OrvTable* t;
    const char* table;
    const char* database;
    const char* index;
    size_t fields;
    size_t indexes;
  };
  // The counts are those the stored definitions hold. The log table GND on OVDatabase has 25
  // fields and 16 indexes, while the same table on the temporary and library databases has the
  // 22-field library layout with 11 indexes. DSTempAdmin defines no fields, so it alone keeps
  // StoreDefs false.
  const Tab tables[] = {{&dm_.OVN, "GND", "OVDatabase", "", 25, 16},
                        {&dm_.lcAdminD, "adminlc", "OVDatabase", "", 23, 0},
                        {&dm_.Stats, "Stat", "OVDatabase", "Group", 18, 6},
                        {&dm_.mSUBJ, "SR", "OVDatabase", "", 9, 5},
                        {&dm_.AutoOVN, "AutoTask", "OVDatabase", "Group", 22, 11},
                        {&dm_.OVNTemp, "GND", "TDatabase", "", 22, 11},
                        {&dm_.OVNLibary, "GND", "OVNLib", "", 22, 11},
                        {&dm_.DSTempAdmin, "adminlc", "TDatabase", "", 0, 0}};
  for (const Tab& t : tables) {
    SCOPED_TRACE(t.table);
    EXPECT_EQ(t.t->TableName(), t.table);
    EXPECT_EQ(t.t->DatabaseName(), t.database);
    EXPECT_EQ(t.t->IndexName(), t.index);
    // Before FieldDefs(), which marks the definitions as stored.
    EXPECT_EQ(t.t->StoreDefs(), t.fields > 0);
    EXPECT_EQ(t.t->FieldDefs().size(), t.fields);
    EXPECT_EQ(t.t->IndexDefs().size(), t.indexes);
  }
  EXPECT_EQ(dm_.CATQuery.Text(),
            "Select DISTINCT [GND].[CAT] FROM [GND] Where [GND].[CAT]<>'' ORDER BY [CAT]");
  EXPECT_EQ(dm_.GROUPQuery.Text(),
            "Select DISTINCT [GND].[GROUP] FROM [GND] Where [GND].[GROUP]<>'' ORDER BY [GROUP]");
  EXPECT_EQ(dm_.WEEKQuery.Text(), "Select DISTINCT WEEKNUMBER From GND order by WeekNumber");
  EXPECT_EQ(dm_.CATQuery.DatabaseName(), "OVDatabase");
  EXPECT_FALSE(dm_.CATQuery.RequestLive());
  EXPECT_EQ(dm_.DSOVN.DataSet, &dm_.OVN);
  EXPECT_EQ(dm_.DSTemp.DataSet, &dm_.OVNTemp);
  EXPECT_EQ(dm_.DS_Library.DataSet, &dm_.OVNLibary);
  EXPECT_EQ(dm_.DSCAT.DataSet, &dm_.CATQuery);
  EXPECT_EQ(dm_.DSGroup.DataSet, &dm_.GROUPQuery);
  // Each of the 11 data sets must have foNoPartialCompare set, which the filter test relies on to
  // match a star literally.
  EXPECT_EQ(dm_.DataSets().size(), 11u);
  for (rzv::RzvDataSet* d : dm_.DataSets()) {
    EXPECT_EQ(d->FilterOptions() & rzv::foNoPartialCompare, rzv::foNoPartialCompare);
  }
}

TEST_F(DataModuleTest, FieldObjectsGiveSizesAndFormats) {
  struct Obj {
    OrvTable* t;
    const char* field;
    int32_t size;
    const char* display_format;
    const char* edit_mask;
    const char* display_values;
    int32_t width;
  };
  // Size is 0 for the non-text fields; only TIMEFROM and TIMETO carry an edit mask, and only
  // ImportIn has display values.
  const Obj objects[] = {
      {&dm_.OVN, "GROUP", 17, "", "", "", 0},
      {&dm_.OVN, "TAG", 17, "", "", "", 0},
      {&dm_.OVN, "cat", 17, "", "", "", 0},
      {&dm_.OVN, "UserID", 25, "", "", "", 0},
      {&dm_.OVN, "TIMEFROM", 12, "", "!90:00LL;1;_", "", 0},
      {&dm_.OVN, "TIMETO", 12, "", "!90:00LL;1;_", "", 0},
      {&dm_.OVN, "WEEKHOURS", 0, "###.##", "", "", 0},
      {&dm_.OVN, "MONTHHOURS", 0, "##,###.##", "", "", 0},
      {&dm_.OVN, "TOTALHOURS", 0, "##,###.##", "", "", 6},
      {&dm_.OVN, "WEEKNUMBER", 0, "##.##", "", "", 0},
      {&dm_.OVN, "ImportIn", 0, "", "", "Yes;No", 3},
      {&dm_.AutoOVN, "GROUP", 17, "", "", "", 0},
      {&dm_.OVNTemp, "CAT", 17, "", "", "", 0},
      {&dm_.Stats, "WeekHours", 0, "###.##", "", "", 0},
      {&dm_.lcAdminD, "EDBLocation", 175, "", "", "", 0},
  };
  for (const Obj& o : objects) {
    SCOPED_TRACE(o.field);
    const OrvFieldObject* f = o.t->FieldObject(o.field);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Size, o.size);
    EXPECT_EQ(f->DisplayFormat, o.display_format);
    EXPECT_EQ(f->EditMask, o.edit_mask);
    EXPECT_EQ(f->DisplayValues, o.display_values);
    EXPECT_EQ(f->DisplayWidth, o.width);
  }
  EXPECT_EQ(dm_.OVN.FieldObject("WEEKHOURS")->EditFormat, "###.##");
  // OVN has one field object per stored field (25), and an unknown name gives a null pointer
  // instead of raising.
  EXPECT_EQ(dm_.OVN.FieldObjects().size(), 25u);
  EXPECT_EQ(dm_.OVN.FieldObject("NOSUCH"), nullptr);
}

// GROUP of the log is stored with 25 characters; typed input through the
// field object is cut at 17.
TEST_F(DataModuleTest, TwentyCharacterGroupIsCutBySeventeenCharacterFieldObject) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  dm_.OVN.Open();
  dm_.OVN.Append();
  // SetFieldText goes through the 17-character field object, while SetAsString on CAT writes
  // straight to the field, so CAT keeps all 20 characters.
  dm_.OVN.SetFieldText("GROUP", twenty);
  dm_.OVN.FieldByName("CAT").SetAsString(twenty);
  dm_.OVN.Post();
  EXPECT_EQ(dm_.OVN.FieldByName("GROUP").AsString(), twenty.substr(0, 17));
  EXPECT_EQ(dm_.OVN.FieldByName("CAT").AsString(), twenty);
}

TEST_F(DataModuleTest, FiltersMatchAStarLiterallyAndWeekKeysExactly) {
  dm_.OVN.Open();
  // Three entries: two share the week key 23.07 and one has 1.10.
  AddEntry("Dev*", 23.07, 0, 1.0);
  AddEntry("Development", 23.07, 1, 2.0);
  AddEntry("Devices", 1.10, 2, 3.0);
  struct Case {
    const char* filter;
    int64_t count;
  };
  // The week filters compare values, so 1.1 and 1.10 select the same entry, and 23.07 selects
  // exactly the two entries with that key. Filtered is switched off before each new filter text
  // and on again after it.
  for (const Case& c : {Case{"[GROUP] = 'Dev*'", 1}, Case{"[GROUP] = 'Development'", 1},
                        Case{"[WEEKNUMBER] =23.07", 2}, Case{"[WEEKNUMBER] =1.10", 1},
                        Case{"[WEEKNUMBER] =1.1", 1}}) {
    SCOPED_TRACE(c.filter);
    dm_.OVN.SetFiltered(false);
    dm_.OVN.SetFilter(c.filter);
    dm_.OVN.SetFiltered(true);
    EXPECT_EQ(dm_.OVN.RecordCount(), c.count);
  }
  // With partial comparison the star would also select "Development" and
  // "Devices".
  rzv::RzvTable partial;
  // A plain engine table over the same data, without the module's foNoPartialCompare option.
  partial.SetDatabaseName("OVDatabase");
  partial.SetTableName("GND");
  partial.SetFilter("[GROUP] = 'Dev*'");
  partial.SetFiltered(true);
  partial.Open();
  EXPECT_EQ(partial.RecordCount(), 3);
  partial.Close();
}

TEST_F(DataModuleTest, OrdersAreFoundByNameInAnyCaseAndOnlyListedFieldsDescend) {
  dm_.OVN.Open();
  // Entries are added in the order B, A, C, with day offsets 0, 2, 1 and hours 2, 1, 3. So by day
  // the order is B, C, A, by hours A, B, C, and by record number descending C, A, B.
  AddEntry("B", 23.07, 0, 2.0);
  AddEntry("A", 23.07, 2, 1.0);
  AddEntry("C", 23.07, 1, 3.0);
  auto groups = [&](const char* index) {
    dm_.OVN.SetIndexName(index);
    std::string order;
    for (dm_.OVN.First(); !dm_.OVN.Eof(); dm_.OVN.Next()) {
      order += dm_.OVN.FieldByName("GROUP").AsString();
    }
    return order;
  };
  struct Case {
    const char* index;
    const char* order;
  };
  // Names are given in other cases than the schema's (GROUP for Group, RecNumR for RECNumR,
  // WeekNumberx for WeekNumberX), so lookup ignores case while IndexName hands back the name
  // exactly as set. An empty expected order means only the name is checked.
  for (const Case& c : {Case{"DayDate", "BCA"}, Case{"DayDateR", "ACB"}, Case{"GROUP", "ABC"},
                        Case{"GroupR", "CBA"}, Case{"WeekHours", "ABC"}, Case{"WeekHoursR", "CBA"},
                        Case{"RecNumR", "CAB"}, Case{"WeekDayR", ""}, Case{"WeekNumberx", ""}}) {
    SCOPED_TRACE(c.index);
    const std::string order = groups(c.index);
    if (c.order[0] != '\0') {
      EXPECT_EQ(order, c.order);
    }
    EXPECT_EQ(dm_.OVN.IndexName(), c.index);
  }
}

TEST_F(DataModuleTest, CreatesOnlyTheTablesAFileLacks) {
  {
    // Before the module creates anything, one SR row is stored and Stat is dropped, so the store
    // file lacks exactly one table.
    OrvTable sr;
    sr.SetDatabaseName("OVDatabase");
    sr.SetTableName("SR");
    sr.Open();
    sr.Append();
    sr.FieldByName("rSubject").SetAsString("kept");
    sr.Post();
    sr.Close();
    OrvTable stat;
    stat.SetDatabaseName("OVDatabase");
    stat.SetTableName("Stat");
    stat.DeleteTable();
  }
  EXPECT_FALSE(dm_.OVDatabase.TableExists("Stat"));
  // CreateStoreTables must add Stat back and leave SR with its one row.
  dm_.CreateStoreTables();
  EXPECT_TRUE(dm_.OVDatabase.TableExists("Stat"));
  dm_.mSUBJ.Open();
  EXPECT_EQ(dm_.mSUBJ.RecordCount(), 1);

  // A library file: GND in the library layout and AutoTask.
  const std::string library = path_ + ".lib";
  // A schema file with no tables, opened as the temporary database; CreateLibraryTables must put
  // GND and AutoTask into it, in that order.
  CreateSchemaFile(library, "lib", {});
  dm_.TempDatabase.SetDatabaseFileName(library);
  dm_.TempDatabase.SetPassword("lib");
  dm_.CreateLibraryTables();
  std::vector<std::string> names;
  dm_.TempDatabase.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"GND", "AutoTask"}));
  dm_.OVNTemp.Open();
  EXPECT_EQ(dm_.OVNTemp.FieldCount(), 22);
  // The library's GND has the 17-character GROUP, unlike the 25 characters of the store's GND.
  EXPECT_EQ(dm_.OVNTemp.FieldByName("GROUP").Size(), 17);
  // The library file is closed here before it is removed, since TearDown removes only the store
  // file.
  dm_.CloseAll();
  std::error_code error;
  fs::remove(library, error);
  fs::remove(library + "-journal", error);
  // An existing file is never overwritten.
  EXPECT_THROW(CreateSchemaFile(path_, "key", {}), std::exception);
}

TEST_F(DataModuleTest, PickListQueriesGiveSortedDistinctValues) {
  dm_.OVN.Open();
  // Two Zeta rows, one Alpha and one without a category, so both DISTINCT and the <>'' condition
  // are exercised.
  dm_.OVN.Append();
  dm_.OVN.SetFieldText("CAT", "Zeta");
  dm_.OVN.Post();
  dm_.OVN.Append();
  dm_.OVN.SetFieldText("CAT", "Alpha");
  dm_.OVN.Post();
  dm_.OVN.Append();
  dm_.OVN.SetFieldText("CAT", "Zeta");
  dm_.OVN.Post();
  dm_.OVN.Append();  // no category: left out
  dm_.OVN.Post();
  // Only native error 30143 from opening the query skips the test; any other exception is rethrown
  // and fails it.
  try {
    dm_.CATQuery.Open();
  } catch (const rzv::RzvException& e) {
    if (e.NativeError() == 30143) GTEST_SKIP() << "the engine has no SQL processor yet";
    throw;
  }
  std::vector<std::string> cats;
  for (dm_.CATQuery.First(); !dm_.CATQuery.Eof(); dm_.CATQuery.Next()) {
    cats.push_back(dm_.CATQuery.Fields(0).AsString());
  }
  EXPECT_EQ(cats, (std::vector<std::string>{"Alpha", "Zeta"}));
}

}  // namespace
}  // namespace orv
