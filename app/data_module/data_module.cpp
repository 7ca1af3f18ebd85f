/*
 * Builds the day log's data module and the helpers that create its tables. The constructor
 * configures the three database objects, the eight table components and the three queries, all in
 * session "Default", then points the data sources at their datasets. Each table takes its
 * definitions and field objects from LayoutOf, so the schema lives in one place. CreateStoreTables
 * and CreateLibraryTables connect one database object, then use short-lived table components to
 * add missing tables. CloseAll closes the datasets before the databases, and the destructor relies
 * on it. CreateSchemaFile makes a new file under a database name that no other call uses.
 */
#include "app/data_module/data_module.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/query/database/database_error.h"

namespace orv {
namespace {

// The three database objects share these settings and differ only in their database name. No file
// name is set here; the start-up assigns one.
void SetUpDatabase(rzv::RzvDatabase& db, const char* name) {
  db.SetSessionName("Default");
  db.SetDatabaseName(name);
  db.SetExclusive(false);
  db.SetMaxConnections(500);
  db.SetMultiUser(false);
  db.SetSilentMode(true);
  db.SetPassword(TDM1::kBuiltInPassword);
}

// Stats and AutoOVN pass "Group" as their index. The other tables keep the empty default.
void SetUpTable(OrvTable& t, const char* database, OrvTableKind kind, const char* index = "") {
  t.SetSessionName("Default");
  t.SetDatabaseName(database);
  t.SetLayout(LayoutOf(kind));
  t.SetIndexName(index);
  t.SetFilterOptions(kOrvFilterOptions);
}

// Every query runs on OVDatabase with live requests off. The SQL is one of TDM1's query constants.
void SetUpQuery(rzv::RzvQuery& q, const char* sql) {
  q.SetSessionName("Default");
  q.SetDatabaseName("OVDatabase");
  q.SetSQL(sql);
  q.SetRequestLive(false);
  q.SetFilterOptions(kOrvFilterOptions);
}

}  // namespace

// Each component gets this as its owner. The body then configures the databases, tables, queries
// and data sources in that order.
TDM1::TDM1()
    : OVDatabase(this),
      TempDatabase(this),
      ORVLibaryDatabase(this),
      OVN(this),
      lcAdminD(this),
      Stats(this),
      mSUBJ(this),
      AutoOVN(this),
      OVNTemp(this),
      OVNLibary(this),
      DSTempAdmin(this),
      CATQuery(this),
      GROUPQuery(this),
      WEEKQuery(this) {
  SetUpDatabase(OVDatabase, "OVDatabase");
  SetUpDatabase(TempDatabase, "TDatabase");
  SetUpDatabase(ORVLibaryDatabase, "OVNLib");

  // OVN uses the log layout, while OVNTemp and OVNLibary use the library layout. All three are
  // named GND, so the database object decides which file's GND a component reaches.
  SetUpTable(OVN, "OVDatabase", OrvTableKind::kLogGnd);
  SetUpTable(lcAdminD, "OVDatabase", OrvTableKind::kAdminlc);
  SetUpTable(Stats, "OVDatabase", OrvTableKind::kStat, "Group");
  SetUpTable(mSUBJ, "OVDatabase", OrvTableKind::kSr);
  SetUpTable(AutoOVN, "OVDatabase", OrvTableKind::kAutoTask, "Group");
  SetUpTable(OVNTemp, "TDatabase", OrvTableKind::kLibraryGnd);
  SetUpTable(OVNLibary, "OVNLib", OrvTableKind::kLibraryGnd);
  // Only used to delete the data store's administration table: the name
  // and the field objects, no stored definitions.
  OrvTableLayout admin_by_name = LayoutOf(OrvTableKind::kAdminlc);
  // With Fields empty, SetLayout calls SetStoreDefs(false) and returns before assigning
  // definitions. DSTempAdmin therefore carries the adminlc name and field objects, but nothing to
  // create a table with.
  admin_by_name.Fields.clear();
  admin_by_name.Indexes.clear();
  DSTempAdmin.SetSessionName("Default");
  DSTempAdmin.SetDatabaseName("TDatabase");
  DSTempAdmin.SetLayout(admin_by_name);
  DSTempAdmin.SetFilterOptions(kOrvFilterOptions);

  SetUpQuery(CATQuery, kCatQuerySql);
  SetUpQuery(GROUPQuery, kGroupQuerySql);
  SetUpQuery(WEEKQuery, kWeekQuerySql);

  // There are nine data sources. DSTempAdmin and WEEKQuery have none, so WEEKQuery is used through
  // the member itself.
  DSOVN.DataSet = &OVN;
  DSlcAdminD.DataSet = &lcAdminD;
  DSSTATS.DataSet = &Stats;
  DS_Subj.DataSet = &mSUBJ;
  DSAutoOVN.DataSet = &AutoOVN;
  DSTemp.DataSet = &OVNTemp;
  DS_Library.DataSet = &OVNLibary;
  DSCAT.DataSet = &CATQuery;
  DSGroup.DataSet = &GROUPQuery;
}

TDM1::~TDM1() {
  try {
    // A Close inside CloseAll may throw. If an exception left a destructor, the program would
    // terminate.
    CloseAll();
  } catch (...) {  // a destructor never raises
  }
}

// Adding a table component here also makes DataSets list it, and so CloseAll closes it.
std::vector<OrvTable*> TDM1::Tables() {
  return {&OVN, &lcAdminD, &Stats, &mSUBJ, &AutoOVN, &OVNTemp, &OVNLibary, &DSTempAdmin};
}

std::vector<rzv::RzvDataSet*> TDM1::DataSets() {
  std::vector<rzv::RzvDataSet*> all;
  for (OrvTable* t : Tables()) all.push_back(t);
  // The queries follow the tables, so CloseAll closes every table component before any query.
  for (rzv::RzvQuery* q : {&CATQuery, &GROUPQuery, &WEEKQuery}) all.push_back(q);
  return all;
}

void TDM1::CreateStoreTables() {
  // The database must be connected before the table objects below, which find it by name, can test
  // for or create tables.
  OVDatabase.Open();
  for (OrvTableKind kind : kStoreTables) {
    // A fresh component is made for each kind and destroyed at the end of each pass, so long-lived
    // components such as OVN keep their state. An existing table is left as it is.
    OrvTable t(this);
    t.SetSessionName("Default");
    t.SetDatabaseName("OVDatabase");
    t.SetLayout(LayoutOf(kind));
    t.CreateIfMissing();
  }
}

void TDM1::CreateLibraryTables() {
  // Library tables are created through TempDatabase ("TDatabase"), not through ORVLibaryDatabase.
  TempDatabase.Open();
  for (OrvTableKind kind : kLibraryTables) {
    OrvTable t(this);
    t.SetSessionName("Default");
    t.SetDatabaseName("TDatabase");
    t.SetLayout(LayoutOf(kind));
    t.CreateIfMissing();
  }
}

void TDM1::CloseAll() {
  // The datasets close while their database objects are still connected.
  for (rzv::RzvDataSet* d : DataSets()) d->Close();
  OVDatabase.Close();
  TempDatabase.Close();
  ORVLibaryDatabase.Close();
}

void CreateSchemaFile(const std::string& path, const std::string& password,
                      const std::vector<OrvTableKind>& kinds) {
  // Each call takes the next counter value, giving OrvSchemaFile1, OrvSchemaFile2 and so on.
  // Repeated or concurrent calls therefore get distinct database names in the session.
  static std::atomic<int> counter{0};
  std::error_code error;
  // The error_code overload returns false when it cannot check, for example on an unreadable
  // folder. In that case creation goes ahead and CreateDatabase decides.
  if (std::filesystem::exists(path, error)) {
    throw rzv::RzvDatabaseError::Format("Database file '%s' already exists", path);
  }
  const std::string name = "OrvSchemaFile" + std::to_string(++counter);
  rzv::RzvDatabase db;
  db.SetDatabaseName(name);
  db.SetDatabaseFileName(path);
  db.SetPassword(password);
  db.SetSilentMode(true);
  db.CreateDatabase();
  db.Open();
  // The tables are created in the order of kinds. Each OrvTable has no owner and is destroyed once
  // its table exists.
  for (OrvTableKind kind : kinds) {
    OrvTable t;
    t.SetDatabaseName(name);
    t.SetLayout(LayoutOf(kind));
    t.CreateTable();
  }
  db.Close();
}

}  // namespace orv
