// TDM1: the day log's data module. It owns the three database objects, the
// eight table components, the three pick-list queries and the data sources
// that link them to the windows. Creating it creates every object; nothing
// is connected until the start-up points a database object at a file and
// gives it that file's password.
//
// Database objects, all in the session "Default", single-user, silent:
//   OVDatabase        "OVDatabase"  the administration database or the data store
//   TempDatabase      "TDatabase"   the open library; briefly the data store
//                                   while its administration table is replaced
//   ORVLibaryDatabase "OVNLib"      a second library object, only ever closed
// Database names are unique within a session, so one TDM1 exists at a time.
//
// Invariants: every table and query filters with kOrvFilterOptions (no
// partial comparison); the built-in password never opens a file (the
// start-up sets the file's own password before any connect). Members are
// declared databases first, so datasets close and detach before their
// database objects go.
#pragma once

#include <vector>

#include "app/data_module/data_source.h"
#include "app/data_module/log_schema.h"
#include "app/data_module/orv_table.h"
#include "engine/query/database/database.h"
#include "engine/query/dataset/query.h"

namespace orv {

class TDM1 {
 public:
  // The password the component carries before the application replaces it.
  static constexpr const char* kBuiltInPassword = "brunkmel62";

  static constexpr const char* kCatQuerySql =
      "Select DISTINCT [GND].[CAT] FROM [GND] Where [GND].[CAT]<>'' ORDER BY [CAT]";
  static constexpr const char* kGroupQuerySql =
      "Select DISTINCT [GND].[GROUP] FROM [GND] Where [GND].[GROUP]<>'' ORDER BY [GROUP]";
  static constexpr const char* kWeekQuerySql =
      "Select DISTINCT WEEKNUMBER From GND order by WeekNumber";

  TDM1();
  ~TDM1();
  TDM1(const TDM1&) = delete;
  TDM1& operator=(const TDM1&) = delete;

  rzv::RzvDatabase OVDatabase;
  rzv::RzvDatabase TempDatabase;
  rzv::RzvDatabase ORVLibaryDatabase;

  OrvTable OVN;          // GND on OVDatabase: the day log
  OrvTable lcAdminD;     // adminlc on OVDatabase: the one administration record
  OrvTable Stats;        // Stat on OVDatabase, index "Group"
  OrvTable mSUBJ;        // SR on OVDatabase
  OrvTable AutoOVN;      // AutoTask on OVDatabase, index "Group"
  OrvTable OVNTemp;      // GND (library layout) on TempDatabase
  OrvTable OVNLibary;    // GND (library layout) on ORVLibaryDatabase
  OrvTable DSTempAdmin;  // adminlc on TempDatabase, no stored definitions

  rzv::RzvQuery CATQuery;
  rzv::RzvQuery GROUPQuery;
  rzv::RzvQuery WEEKQuery;

  OrvDataSource DSOVN, DSlcAdminD, DSSTATS, DS_Subj, DSAutoOVN, DSTemp, DS_Library, DSCAT, DSGroup;

  // Every table component and every dataset, in declaration order.
  std::vector<OrvTable*> Tables();
  std::vector<rzv::RzvDataSet*> DataSets();

  // Creates in OVDatabase's file the tables of a data store (GND, adminlc,
  // Stat, SR, AutoTask) that it lacks; in TempDatabase's file the tables of
  // a library (GND in the library layout, AutoTask). The database object
  // must name its file and password; it is connected when needed.
  void CreateStoreTables();
  void CreateLibraryTables();

  // Closes every dataset and the three database objects.
  void CloseAll();
};

// Creates a new database file at path under password and the tables of
// kinds in it (kStoreTables or kLibraryTables). Raises when the file exists.
void CreateSchemaFile(const std::string& path, const std::string& password,
                      const std::vector<OrvTableKind>& kinds);

}  // namespace orv
