// The log application's three pick-list queries (category, group, week) on
// a log holding NULL, '', 'a' / 'A' and duplicates that are not adjacent:
// exact rows in order, read-only, and no temporary table left behind after
// many open / close cycles. Also the DISTINCT and naming faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "query/sql/sql_select_fixture.h"

namespace rzv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kCatQuery =
    "Select DISTINCT [GND].[CAT] FROM [GND] Where [GND].[CAT]<>'' ORDER BY [CAT]";
constexpr const char* kGroupQuery =
    "Select DISTINCT [GND].[GROUP] FROM [GND] Where [GND].[GROUP]<>'' ORDER BY [GROUP]";
constexpr const char* kWeekQuery = "Select DISTINCT WEEKNUMBER From GND order by WeekNumber";

class SqlPickListTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    LogGnd({{"Work", "B", 23.07, 1, ""},
            {"", "", 1.08, 2, ""},
            {"a", "b", std::nullopt, 3, ""},
            {std::nullopt, std::nullopt, 23.07, 4, ""},
            {"Work", "B", 52.07, 5, ""},
            {"A", "a", 1.08, 6, ""},
            {"a", "B", 23.07, 7, ""},
            {"zeta", "b", std::nullopt, 8, ""},
            {"Work", "a", 52.07, 9, ""}});
    Table().Close();
  }

  static std::vector<std::string> TemporaryTables() {
    RzvLocalSession temp("TEMP");
    temp.SetConnected(true);
    std::vector<std::string> found;
    for (const std::string& name : temp.GetTableNames()) {
      if (name.rfind("TEMPORARY_TABLE_", 0) == 0) found.push_back(name);
    }
    return found;
  }
};

TEST_F(SqlPickListTest, ThePickListsGiveEachValueOnceInKeyOrderReadOnly) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  } cases[] = {
      {kCatQuery, {"a", "A", "Work", "zeta"}},
      {kGroupQuery, {"a", "b", "B"}},
      // Undated entries give one null row; the application skips it.
      {kWeekQuery, {"NULL", "1.08", "23.07", "52.07"}},
  };
  for (const Case& c : cases) {
    auto q = Query(c.sql);
    q->Open();
    EXPECT_TRUE(q->ReadOnly()) << c.sql;
    EXPECT_THAT(Rows(*q), ElementsAreArray(c.rows)) << c.sql;
    EXPECT_EQ(q->RecordCount(), static_cast<int64_t>(c.rows.size())) << c.sql;
    q->Close();
  }
}

TEST_F(SqlPickListTest, AThousandOpenCloseCyclesLeaveNoTemporaryTable) {
  const std::vector<std::string> before = TemporaryTables();
  std::unique_ptr<RzvQuery> queries[] = {Query(kCatQuery), Query(kGroupQuery), Query(kWeekQuery)};
  for (int i = 0; i < 1000; ++i) {
    RzvQuery& q = *queries[i % 3];
    q.Open();
    ASSERT_FALSE(q.Eof());
    q.Close();
  }
  EXPECT_EQ(TemporaryTables(), before);
}

// DISTINCT compares whole values: strings that share their first 20 (or
// more) characters stay apart, also when they are not adjacent, and a row
// equal to a skipped duplicate is judged against the kept rows only.
TEST_F(SqlPickListTest, DistinctKeepsLongValuesThatShareAPrefix) {
  const std::string p(22, 'x');
  RzvTable& t = Table("LONGS");
  RzvFieldDefItem f;
  f.Name = "S";
  f.DataType = RzvDeclaredType::kString;
  f.Size = 60;
  t.FieldDefs() = {f};
  // An index over S keeps 20 bytes of it.
  RzvIndexDefItem by_s;
  by_s.Name = "ByS";
  by_s.Fields = "S";
  t.IndexDefs() = {by_s};
  t.CreateTable();
  t.Open();
  for (const std::string& s : {p + "1", p + "2", p + "1", p + "2", p + "3", p + "2", p + "3"}) {
    t.Append();
    t.FieldByName("S").SetAsString(s);
    t.Post();
  }
  t.Close();
  EXPECT_THAT(Run("SELECT DISTINCT S FROM LONGS"), ElementsAre(p + "1", p + "2", p + "3"));
  EXPECT_THAT(Run("SELECT DISTINCT S FROM LONGS ORDER BY S DESC"),
              ElementsAre(p + "3", p + "2", p + "1"));
  EXPECT_THAT(Run("SELECT DISTINCT TOP 2 S FROM LONGS"), ElementsAre(p + "1", p + "2"));
  EXPECT_THAT(Run("SELECT DISTINCT S FROM LONGS ORDER BY S"),
              ElementsAre(p + "1", p + "2", p + "3"));
  // All-null distinct columns keep one row.
  EXPECT_THAT(Run("SELECT DISTINCT CAT, [GROUP] FROM GND WHERE N = 4 OR N = 2"),
              ElementsAre("NULL|NULL"));
}

// Generated names stay within the name length, however long the base.
TEST_F(SqlPickListTest, GeneratedNamesAreBoundedInLength) {
  const std::string alias(255, 'Q');
  auto q = Query("SELECT N AS " + alias + ", N AS " + alias + ", N AS " + alias +
                 " FROM GND WHERE N = 1");
  q->Open();
  ASSERT_EQ(q->FieldCount(), 3);
  EXPECT_EQ(q->Fields(0).FieldName(), alias);
  EXPECT_EQ(q->Fields(1).FieldName(), std::string(253, 'Q') + "_1");
  EXPECT_EQ(q->Fields(2).FieldName(), std::string(253, 'Q') + "_2");
}

}  // namespace
}  // namespace rzv::testing
