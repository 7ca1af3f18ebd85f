// The application's log table (GND: 25 fields, 16 indexes) for the table
// benchmarks, as engine definitions and as SQL for SQLite and SQLCipher, and
// the deterministic records both are filled with.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace rzv::bench {

struct LogField {
  const char* name;
  const char* sql_type;
};

// Field order of the log table; the memo field (NOTEDDAY) stays NULL.
inline const std::vector<LogField>& LogFields() {
  // Built once on first call and returned by reference. Positions here are the field numbers used
  // by LogFieldDefs and BuildRecord.
  static const std::vector<LogField> fields = {
      {"DAYNAME", "TEXT"},      {"DAYDATE", "INTEGER"},    {"TIMEFROM", "TEXT"},
      {"TIMETO", "TEXT"},       {"ANNOTATE", "TEXT"},      {"NOTEDDAY", "TEXT"},
      {"TAG1", "INTEGER"},      {"TAG2", "INTEGER"},       {"NUM1", "INTEGER"},
      {"NUM2", "INTEGER"},      {"GROUP", "TEXT"},         {"TAG", "TEXT"},
      {"CAT", "TEXT"},          {"RECNO", "INTEGER"},      {"RECNUM", "INTEGER"},
      {"WEEKHOURS", "REAL"},    {"MONTHHOURS", "REAL"},    {"TOTALHOURS", "REAL"},
      {"WEEKNUMBER", "REAL"},   {"LibraryOut", "INTEGER"}, {"ImportIn", "INTEGER"},
      {"CheckThis", "INTEGER"}, {"MO", "INTEGER"},         {"YR", "INTEGER"},
      {"UserID", "TEXT"},
  };
  return fields;
}

struct LogIndex {
  const char* name;
  std::vector<std::pair<const char*, bool>> columns;  // field, descending
};

inline const std::vector<LogIndex>& LogIndexes() {
  // Sixteen indexes, each with its columns in key order; DayDateR is the one BM_RzvWalk walks.
  static const std::vector<LogIndex> indexes = {
      {"CATD", {{"CAT", true}, {"GROUP", false}, {"WEEKNUMBER", false}}},
      {"DayDate",
       {{"DAYDATE", false},
        {"TAG1", true},
        {"TIMEFROM", true},
        {"TIMETO", true},
        {"GROUP", false},
        {"CAT", false}}},
      {"Group", {{"GROUP", false}, {"CAT", false}, {"WEEKNUMBER", false}}},
      {"WeekDay", {{"DAYNAME", false}, {"GROUP", false}, {"CAT", false}}},
      {"DayDateR", {{"DAYDATE", true}, {"TAG1", true}, {"TIMEFROM", true}, {"TIMETO", false}}},
      {"RecNo", {{"RECNO", false}}},
      {"RecNum", {{"RECNUM", false}, {"GROUP", false}, {"CAT", false}}},
      {"WeekNumber",
       {{"WEEKNUMBER", false},
        {"DAYDATE", false},
        {"TAG1", true},
        {"GROUP", false},
        {"CAT", false}}},
      {"CAT", {{"CAT", false}, {"GROUP", false}, {"WEEKNUMBER", false}}},
      {"RECNumR", {{"RECNUM", true}, {"GROUP", false}, {"CAT", false}}},
      {"GroupR", {{"GROUP", true}, {"CAT", false}, {"WEEKNUMBER", false}}},
      {"WEEKDAYR", {{"DAYNAME", true}, {"GROUP", false}, {"CAT", false}}},
      {"WeekNumberR",
       {{"WEEKNUMBER", true}, {"DAYDATE", true}, {"TAG1", true}, {"GROUP", false}, {"CAT", false}}},
      {"WeekHours", {{"WEEKHOURS", false}, {"DAYDATE", false}, {"TAG1", true}}},
      {"WeekHoursR", {{"WEEKHOURS", true}, {"DAYDATE", false}, {"TAG1", true}}},
      {"WeekNumberX", {{"YR", true}, {"WEEKNUMBER", true}, {"DAYDATE", true}}},
  };
  return indexes;
}

// The values of record i, the same for every engine.
struct LogRow {
  // user is always set empty and is never written by BuildRecord.
  std::string day_name, time_from, time_to, annotate, group, tag, cat, user;
  int32_t day_date, tag1, tag2, num1, num2, rec_no, rec_num, mo, yr;
  double week_hours, month_hours, total_hours, week_number;
  bool library_out, import_in, check_this;
};

// Depends only on i, so every engine filled with the same i gets identical values.
inline LogRow MakeLogRow(int i) {
  static const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};
  static const char* kGroups[] = {"Development", "Support", "Meetings", "Admin", "Travel"};
  LogRow r;
  // Six consecutive i share a day: i = 0..5 give 733000, and i = 6 gives 733001.
  const int day = 733000 + i / 6;  // six entries a day
  r.day_name = kDays[day % 7];
  r.day_date = day;
  char text[32];
  // For i = 7: hour 1 + 1 × 2 = 3 and minute 49 % 60 = 49 give "03:49am"; the end time uses 77 %
  // 60 = 17, giving "03:17pm".
  std::snprintf(text, sizeof text, "%02d:%02dam", 1 + (i % 6) * 2, (i * 7) % 60);
  r.time_from = text;
  std::snprintf(text, sizeof text, "%02d:%02dpm", 1 + (i % 6) * 2, (i * 11) % 60);
  r.time_to = text;
  r.annotate = "note " + std::to_string(i % 97);
  // Within one day tag1 runs 1..6, so each (day_date, tag1) pair belongs to exactly one i.
  r.tag1 = 1 + i % 6;
  r.tag2 = i % 3;
  r.num1 = i % 11;
  r.num2 = i % 13;
  r.group = kGroups[i % 5];
  r.tag = "t" + std::to_string(i % 7);
  r.cat = "Category " + std::to_string(i % 23);
  // Both are i + 1, unique and rising with insertion order.
  r.rec_no = i + 1;
  r.rec_num = i + 1;
  // For i = 65: 65 % 9 = 2 plus (65 % 60) / 100 = 0.05 gives 2.05.
  r.week_hours = (i % 9) + (i % 60) / 100.0;
  r.month_hours = i % 200;
  r.total_hours = i;
  // mo stays in 1..52, and since day / 365 % 5 is 0..4, yr stays in 2007..2011. week_number then
  // adds yr's last two digits as hundredths, e.g. yr 2009 gives mo + 0.09.
  r.mo = 1 + (day / 7) % 52;
  r.yr = 2007 + day / 365 % 5;
  r.week_number = r.mo + (r.yr % 100) / 100.0;
  // True for odd i; import_in is true for every third i.
  r.library_out = i % 2;
  r.import_in = i % 3 == 0;
  r.check_this = false;
  r.user = "";
  return r;
}

// Every column name is double-quoted because GROUP is an SQL keyword, giving CREATE TABLE GND
// ("DAYNAME" TEXT, "DAYDATE" INTEGER, …).
inline std::string LogCreateTableSql() {
  std::string sql = "CREATE TABLE GND (";
  bool first = true;
  for (const LogField& f : LogFields()) {
    sql += std::string(first ? "" : ", ") + "\"" + f.name + "\" " + f.sql_type;
    first = false;
  }
  return sql + ")";
}

// One statement per index, with DESC added after descending columns, e.g. CATD becomes CREATE
// INDEX "CATD" ON GND ("CAT" DESC, "GROUP", "WEEKNUMBER").
inline std::vector<std::string> LogCreateIndexSql() {
  std::vector<std::string> out;
  for (const LogIndex& index : LogIndexes()) {
    std::string sql = std::string("CREATE INDEX \"") + index.name + "\" ON GND (";
    bool first = true;
    for (auto [name, desc] : index.columns) {
      sql += std::string(first ? "" : ", ") + "\"" + name + "\"" + (desc ? " DESC" : "");
      first = false;
    }
    out.push_back(sql + ")");
  }
  return out;
}

}  // namespace rzv::bench
