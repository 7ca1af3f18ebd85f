// Test helpers for SQL queries: a log-like table GND (CAT, GROUP,
// WEEKNUMBER, N, NOTE) with the application's CAT, Group and WeekNumberR
// indexes, and the rows of a query as "a|b|NULL" lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/query/dataset/query.h"
#include "engine/query/sql/sql_processor.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {

// One row for LogGnd to append: a nullopt CAT, GROUP or WEEKNUMBER and an empty NOTE are left
// unset, so those fields read back as NULL in the tests; N is always written.
struct LogRow {
  std::optional<std::string> cat, group;
  std::optional<double> week;
  int n = 0;
  std::string note;
};

class SqlTest : public DatasetTest {
 protected:
  using D = RzvDeclaredType;

  // Creates the table (GND unless another name is given), opens it, appends the rows in the given
  // order and returns it still open, which is why each SetUp ends with Table().Close(). RECNUM is
  // never set, so the engine numbers the rows, and the select tests read them back as 1 to 6 in
  // append order.
  RzvTable& LogGnd(const std::vector<LogRow>& rows, const std::string& name = "GND") {
    RzvTable& t = Table(name);
    auto field = [](const char* n, D type, int32_t size = 0) {
      RzvFieldDefItem f;
      f.Name = n;
      f.DataType = type;
      f.Size = size;
      return f;
    };
    auto index = [](const char* n, const char* fields, const char* desc = "") {
      RzvIndexDefItem i;
      i.Name = n;
      i.Fields = fields;
      i.DescFields = desc;
      // Any non-empty desc turns on ixDescending; only WeekNumberR passes one, so CAT and Group
      // stay ascending.
      if (*desc) i.Options = ixDescending;
      return i;
    };
    t.FieldDefs() = {field("CAT", D::kString, 25),      field("GROUP", D::kString, 25),
                     field("WEEKNUMBER", D::kCurrency), field("N", D::kInteger),
                     field("NOTE", D::kMemo),           field("RECNUM", D::kAutoinc)};
    // The three indexes each lead with the column their pick-list query sorts on and break ties on
    // the other columns.
    t.IndexDefs() = {index("CAT", "CAT;GROUP;WEEKNUMBER"), index("Group", "GROUP;CAT;WEEKNUMBER"),
                     index("WeekNumberR", "WEEKNUMBER;CAT", "WEEKNUMBER")};
    t.CreateTable();
    t.Open();
    for (const LogRow& r : rows) {
      t.Append();
      if (r.cat) t.FieldByName("CAT").SetAsString(*r.cat);
      if (r.group) t.FieldByName("GROUP").SetAsString(*r.group);
      // Stored as currency, so 23.07 reads back as the text "23.07".
      if (r.week) t.FieldByName("WEEKNUMBER").SetAsCurrency(*r.week);
      t.FieldByName("N").SetAsInteger(r.n);
      if (!r.note.empty()) t.FieldByName("NOTE").SetAsString(r.note);
      t.Post();
    }
    return t;
  }

  // Returns an unopened query on the fixture's database; the caller opens it and owns it.
  std::unique_ptr<RzvQuery> Query(const std::string& sql, bool live = false) {
    auto q = std::make_unique<RzvQuery>();
    q->SetDatabaseName(db_->DatabaseName());
    q->SetSQL(sql);
    q->SetRequestLive(live);
    return q;
  }

  // Every row as its fields' texts joined by "|" (NULL for null).
  static std::vector<std::string> Rows(RzvDataSet& d) {
    std::vector<std::string> out;
    // Reads from First to Eof, so the cursor ends past the last row; a string field holding the
    // text NULL would read the same as a null.
    d.First();
    while (!d.Eof()) {
      std::string line;
      for (int i = 0; i < d.FieldCount(); ++i) {
        if (i > 0) line += "|";
        RzvField& f = d.Fields(i);
        line += f.IsNull() ? "NULL" : f.AsString();
      }
      out.push_back(line);
      d.Next();
    }
    return out;
  }

  // Opens, reads every row and closes in one call; the query is destroyed on return.
  std::vector<std::string> Run(const std::string& sql) {
    auto q = Query(sql);
    q->Open();
    std::vector<std::string> rows = Rows(*q);
    q->Close();
    return rows;
  }

  // Returns the code CodeOf reports for the failing Open, and fills message only when one is
  // passed.
  int32_t OpenCode(const std::string& sql, std::string* message = nullptr) {
    auto q = Query(sql);
    return CodeOf([&] { q->Open(); }, message);
  }

  static std::vector<std::string> FieldNames(RzvDataSet& d) {
    std::vector<std::string> names;
    for (int i = 0; i < d.FieldCount(); ++i) names.push_back(d.Fields(i).FieldName());
    return names;
  }
};

}  // namespace rzv::testing
