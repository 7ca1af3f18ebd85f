// The table layouts of the day log's files: the field definitions and index
// definitions a table is created with, and the field objects the application
// reads and writes through. The data store, the administration database and
// the template "ovnA.rzv" carry GND, adminlc, Stat, SR and AutoTask; a library
// file carries GND in the library layout and AutoTask, by which a library is
// told apart from other database files.
//
// Index names are matched without regard to case by the engine ("GROUP"
// selects "Group", "WeekNumberx" selects "WeekNumberX").
#pragma once

#include <string>
#include <vector>

#include "app/data_module/field_object.h"
#include "engine/query/dataset/table.h"

namespace orv {

enum class OrvTableKind {
  kLogGnd,      // GND of the data store: 25 fields, 16 indexes
  kLibraryGnd,  // GND of a library: fields 1..22, GROUP/TAG/CAT of 17
  kAdminlc,     // the administration record
  kStat,        // weekly statistics
  kSr,          // quick subject references
  kAutoTask,    // automated task templates
};

struct OrvTableLayout {
  std::string TableName;
  std::vector<rzv::RzvFieldDefItem> Fields;
  std::vector<rzv::RzvIndexDefItem> Indexes;
  std::vector<OrvFieldObject> FieldObjects;
};

const OrvTableLayout& LayoutOf(OrvTableKind kind);

// The tables of a data store (and of "OVN.RZV" and "ovnA.rzv") and of a
// library file, in creation order.
inline constexpr OrvTableKind kStoreTables[] = {OrvTableKind::kLogGnd, OrvTableKind::kAdminlc,
                                                OrvTableKind::kStat, OrvTableKind::kSr,
                                                OrvTableKind::kAutoTask};
inline constexpr OrvTableKind kLibraryTables[] = {OrvTableKind::kLibraryGnd,
                                                  OrvTableKind::kAutoTask};

// The index the upgrade of an older file adds when GND lacks it.
inline constexpr const char* kWeekNumberXName = "WeekNumberX";
inline constexpr const char* kWeekNumberXFields = "YR;WeekNumber;DayDate";

}  // namespace orv
