// SQL texts through the query object: every input is run as the SQL of a
// query on a small fixed database in the process's memory database (two
// tables with indexes, nulls, duplicates and a memo column), opened when it reads
// as a SELECT and executed otherwise, and its rows are read to the end.
// (The memo column stays null: the dataset writes BLOB values of disk tables
// only.)
// Each input ends in success or an engine error; the tables it made are
// dropped and the fixture is built again for the next input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "engine/query/dataset/query.h"
#include "engine/query/dataset/table.h"
#include "engine/table/cursor/local_session.h"

namespace {

using namespace rzv;

void DropAll() {
  RzvLocalSession memory("MEMORY");
  memory.SetConnected(true);
  for (const std::string& name : memory.GetTableNames()) {
    RzvTable t;
    t.SetDatabaseName("MEMORY");
    t.SetTableName(name);
    t.DeleteTable();
  }
}

void MakeTable(const char* name) {
  RzvTable t;
  t.SetDatabaseName("MEMORY");
  t.SetTableName(name);
  auto field = [](const char* n, RzvDeclaredType type, int32_t size = 0) {
    RzvFieldDefItem f;
    f.Name = n;
    f.DataType = type;
    f.Size = size;
    return f;
  };
  using D = RzvDeclaredType;
  t.FieldDefs() = {field("CAT", D::kString, 25),
                   field("GROUP", D::kString, 25),
                   field("WEEKNUMBER", D::kCurrency),
                   field("N", D::kInteger),
                   field("X", D::kFloat),
                   field("DAYDATE", D::kDate),
                   field("NOTE", D::kMemo)};
  RzvIndexDefItem cat;
  cat.Name = "CAT";
  cat.Fields = "CAT;GROUP;WEEKNUMBER";
  RzvIndexDefItem week;
  week.Name = "WeekNumberR";
  week.Fields = "WEEKNUMBER;N";
  week.DescFields = "WEEKNUMBER";
  week.Options = 4;
  t.IndexDefs() = {cat, week};
  t.CreateTable();
  t.Open();
  const char* cats[] = {"Work", "a", nullptr, "A", "Work", "zeta"};
  const char* groups[] = {"B", nullptr, "b", "B", "a", "a"};
  for (int i = 0; i < 6; ++i) {
    t.Append();
    if (cats[i]) t.FieldByName("CAT").SetAsString(cats[i]);
    if (groups[i]) t.FieldByName("GROUP").SetAsString(groups[i]);
    if (i % 3) t.FieldByName("WEEKNUMBER").SetAsCurrency(20 + i + 0.07);
    t.FieldByName("N").SetAsInteger(i * 7 % 5);
    t.FieldByName("X").SetAsFloat(i / 2.0);
    t.Post();
  }
  t.Close();
}

bool ReturnsRows(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) return false;
  if (text[i] == '(') return true;
  std::string word;
  for (; i < text.size() && word.size() < 6; ++i) word += static_cast<char>(text[i] & ~0x20);
  return word == "SELECT";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    DropAll();
    MakeTable("GND");
    MakeTable("U");
  } catch (const std::exception& e) {
    // The fixture itself must always build.
    std::fprintf(stderr, "fixture: %s\n", e.what());
    std::abort();
  }
  RzvQuery q;
  q.SetDatabaseName("MEMORY");
  try {
    q.SetSQL(text);
    for (RzvSqlParam& p : q.Params()) {
      p.Value.SetAsInteger(3);
      p.Bound = true;
    }
    if (ReturnsRows(text)) {
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        for (int i = 0; i < q.FieldCount(); ++i) q.Fields(i).AsString();
      }
      q.Close();
    } else {
      q.ExecSQL();
    }
  } catch (const std::exception&) {
    // Engine and dataset errors are expected answers.
  }
  return 0;
}
