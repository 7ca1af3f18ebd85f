// SELECT on one table through RzvQuery: WHERE, projection and naming,
// DISTINCT, ORDER BY, TOP, live and read-only results, INTO, and the
// statement's errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "query/sql/sql_select_fixture.h"

namespace rzv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

// Six rows with one null in each of CAT (N 7), GROUP (N 9) and WEEKNUMBER (N 7), and both 'a' and
// 'A' so that case-sensitive comparisons show.
class SqlSelectTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    LogGnd({{"work", "office", 23.07, 5, "alpha"},
            {"home", "garden", 22.07, 2, ""},
            {std::nullopt, "office", std::nullopt, 7, ""},
            {"work", "garden", 23.07, 1, "beta"},
            {"a", std::nullopt, 1.08, 9, ""},
            {"A", "office", 22.07, 3, ""}});
    Table().Close();
  }
};

TEST_F(SqlSelectTest, PlainSelectWithWhereRunsThroughTheQueryAndIsReadOnly) {
  // Of the office rows, N 5, 7 and 3 pass N > 2; the row with a null CAT still qualifies and shows
  // as NULL.
  auto q = Query("SELECT CAT, N FROM GND WHERE N > 2 AND [GROUP] = 'office'");
  q->Open();
  EXPECT_TRUE(q->ReadOnly());
  EXPECT_THAT(FieldNames(*q), ElementsAre("CAT", "N"));
  // Without ORDER BY the order is the engine's choice.
  EXPECT_THAT(Rows(*q), UnorderedElementsAre("work|5", "NULL|7", "A|3"));
  q->Close();
  // The star list gives all six fields, RECNUM last: the 'work' rows were appended fourth and
  // first, hence 4 and 1.
  EXPECT_THAT(Run("select * from GND where CAT like 'w%' order by N"),
              ElementsAre("work|garden|23.07|1|beta|4", "work|office|23.07|5|alpha|1"));
  // Each branch adds one row: NOTE 'beta' gives 1, the BETWEEN range gives 9, the null CAT gives
  // 7.
  EXPECT_THAT(Run("SELECT N FROM GND WHERE NOTE = 'beta' OR N BETWEEN 8 AND 10 OR CAT IS NULL"),
              UnorderedElementsAre("7", "1", "9"));
}

// A repeated name takes _1, _2 in order of appearance; the lower-case cat is matched to the field
// and takes its spelling, so it becomes CAT_2.
TEST_F(SqlSelectTest, SelectListNamesDuplicatesAndComputedItems) {
  auto q = Query("SELECT CAT, N, CAT, cat, N * 2 AS Twice, N + 1, GND.N M FROM GND WHERE N = 5");
  q->Open();
  const std::vector<std::string> names = FieldNames(*q);
  ASSERT_EQ(names.size(), 7u);
  EXPECT_EQ(names[0], "CAT");
  EXPECT_EQ(names[1], "N");
  EXPECT_EQ(names[2], "CAT_1");
  EXPECT_EQ(names[3], "CAT_2");
  EXPECT_EQ(names[4], "Twice");
  EXPECT_EQ(names[5].rfind("Expr", 0), 0u) << names[5];
  EXPECT_EQ(names[6], "M");
  // For N = 5 the computed items give 5 * 2 = 10 and 5 + 1 = 6.
  EXPECT_THAT(Rows(*q), ElementsAre("work|5|work|work|10|6|5"));
}

TEST_F(SqlSelectTest, DistinctOrderByAndTheApplicationsPickLists) {
  // 'a' and 'A' stay two values, 'a' sorting first; the row with a null CAT is not in the result.
  EXPECT_THAT(Run("Select DISTINCT [GND].[CAT] FROM [GND] Where [GND].[CAT]<>'' ORDER BY [CAT]"),
              ElementsAre("a", "A", "home", "work"));
  EXPECT_THAT(
      Run("Select DISTINCT [GND].[GROUP] FROM [GND] Where [GND].[GROUP]<>'' ORDER BY [GROUP]"),
      ElementsAre("garden", "office"));
  // No WHERE: undated rows give one null row, first in ascending order.
  EXPECT_THAT(Run("Select DISTINCT WEEKNUMBER From GND order by WeekNumber"),
              ElementsAre("NULL", "1.08", "22.07", "23.07"));
  // N < 9 drops the null-GROUP row; GROUP sorts descending and CAT ascending within it, with the
  // null CAT first among the office rows.
  EXPECT_THAT(Run("SELECT DISTINCT [GROUP], CAT FROM GND WHERE N < 9 ORDER BY 1 DESC, 2"),
              ElementsAre("office|NULL", "office|A", "office|work", "garden|home", "garden|work"));
}

TEST_F(SqlSelectTest, OrderByColumnsNotSelectedAndPositions) {
  // N is not selected: a hidden column (no index on N) or the table's index.
  EXPECT_THAT(Run("SELECT CAT FROM GND WHERE N < 9 ORDER BY N DESC"),
              ElementsAre("NULL", "work", "A", "home", "work"));
  // CAT ascending puts the null first, then 'a', 'A', 'home'; the two 'work' rows tie and position
  // 1 orders them by N, 1 before 5.
  EXPECT_THAT(Run("SELECT N FROM GND ORDER BY GND.CAT, 1"),
              ElementsAre("7", "9", "3", "2", "1", "5"));
  // An alias of a computed item can be ordered on: M = -N, so ascending M gives N from 9 down to
  // 1.
  EXPECT_THAT(Run("SELECT N, N * -1 AS M FROM GND ORDER BY M"),
              ElementsAre("9|-9", "7|-7", "5|-5", "3|-3", "2|-2", "1|-1"));
  // Positions outside the list and unknown names are "not found".
  for (const char* sql :
       {"SELECT CAT FROM GND ORDER BY 0", "SELECT CAT FROM GND ORDER BY 2",
        "SELECT CAT FROM GND ORDER BY NOPE", "SELECT CAT FROM GND ORDER BY X.CAT"}) {
    // With one selected column, only position 1 exists, so 0 and 2 fail like an unknown column or
    // an unknown qualifier.
    EXPECT_EQ(OpenCode(sql), 30195) << sql;
  }
}

// The first TOP number is a row count and the second a 1-based start in result order: sorted N is
// 1, 2, 3, 5, 7, 9, so TOP 2, 3 starts at the third row and gives 3 and 5; TOP 0 gives none and
// TOP 100 gives every matching row.
TEST_F(SqlSelectTest, TopCountsRowsInResultOrder) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT TOP 0 N FROM GND", {}},
      {"SELECT TOP 2 N FROM GND ORDER BY N", {"1", "2"}},
      {"SELECT TOP 2, 3 N FROM GND ORDER BY N", {"3", "5"}},
      {"SELECT TOP 3 N, N * 2 AS D FROM GND ORDER BY D DESC", {"9|18", "7|14", "5|10"}},
      {"SELECT TOP 2, 2 N * 2 AS D FROM GND ORDER BY D", {"4", "6"}},
      {"SELECT DISTINCT TOP 2 CAT FROM GND WHERE CAT <> '' ORDER BY CAT DESC", {"work", "home"}},
      {"SELECT TOP 100 N FROM GND WHERE N > 6", {"7", "9"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Run(c.sql), ElementsAreArray(c.rows)) << c.sql;
  }
}

TEST_F(SqlSelectTest, LiveResultIsTheTableAndEditsReachIt) {
  // true asks for an editable result; plain star with WHERE and ORDER BY keeps it live.
  auto q = Query("SELECT * FROM GND WHERE N > 4 ORDER BY N", true);
  q->Open();
  EXPECT_FALSE(q->ReadOnly());
  EXPECT_THAT(Rows(*q), ElementsAre("work|office|23.07|5|alpha|1", "NULL|office|NULL|7|NULL|3",
                                    "a|NULL|1.08|9|NULL|5"));
  q->First();
  // The edit is posted through the query and shows in a fresh query on GND after Close.
  q->Edit();
  q->FieldByName("CAT").SetAsString("changed");
  q->Post();
  q->Close();
  EXPECT_THAT(Run("SELECT CAT FROM GND WHERE N = 5"), ElementsAre("changed"));
  // A computed item or DISTINCT makes a read-only copy even when live is asked.
  for (const char* sql : {"SELECT N + 1 FROM GND", "SELECT DISTINCT CAT FROM GND",
                          "SELECT TOP 1 CAT FROM GND", "SELECT CAT AS C FROM GND"}) {
    // Each of these forms (computed item, DISTINCT, TOP, alias) gives a read-only result; the
    // query is destroyed at the end of each pass.
    auto r = Query(sql, true);
    r->Open();
    EXPECT_TRUE(r->ReadOnly()) << sql;
  }
  // Plain fields stay live, projected.
  auto p = Query("SELECT N, CAT FROM GND WHERE N = 9", true);
  // Selecting plain fields in another order keeps the result live and shows only N and CAT.
  p->Open();
  EXPECT_FALSE(p->ReadOnly());
  EXPECT_THAT(Rows(*p), ElementsAre("9|a"));
}

TEST_F(SqlSelectTest, SeveralCommandsAndIntoMemory) {
  // Of several SELECT commands in one text, the query's result is the last one's.
  EXPECT_THAT(Run("SELECT N FROM GND WHERE N = 1; SELECT N FROM GND WHERE N = 2"),
              ElementsAre("2"));
  // A unique name keeps the memory table apart from other tests; it is deleted at the end.
  const std::string target = UniqueName("INTO");
  // INTO MEMORY both returns the rows and writes them into the named table, read back below in the
  // same order.
  EXPECT_THAT(Run("SELECT CAT, N INTO MEMORY " + target + " FROM GND WHERE N < 3 ORDER BY N"),
              ElementsAre("work|1", "home|2"));
  RzvTable t;
  t.SetDatabaseName("MEMORY");
  t.SetTableName(target);
  t.Open();
  EXPECT_THAT(Rows(t), ElementsAre("work|1", "home|2"));
  t.Close();
  t.DeleteTable();
}

// The table lists one error code per statement; 30197 is shared by joins, GROUP BY, aggregates,
// UNION and derived tables.
TEST_F(SqlSelectTest, StatementErrors) {
  struct Case {
    const char* sql;
    int32_t code;
  } cases[] = {
      {"SELECT FROM GND", 30160},
      {"SELECT CAT GND", 30184},
      {"SELECT CAT FROM", 30180},
      {"SELECT CAT FROM 12", 30180},
      {"SELECT CAT AS FROM GND", 30162},
      {"SELECT TOP x CAT FROM GND", 30158},
      {"SELECT TOP 1, y CAT FROM GND", 30159},
      {"SELECT CAT FROM GND ORDER CAT", 30188},
      {"SELECT CAT FROM GND ORDER BY", 30191},
      {"SELECT CAT FROM GND ORDER BY ,", 30191},
      {"SELECT CAT FROM GND ORDER BY CAT, +", 30190},
      {"SELECT CAT FROM GND ORDER BY GND.+", 30186},
      {"SELECT CAT FROM GND WHERE N = 1 N", 20260},
      {"SELECT CAT FROM NOSUCH", 10303},
      {"SELECT NOPE FROM GND", 30115},
      {"SELECT CAT FROM GND WHERE NOPE = 1", 30144},
      {"SELECT CAT FROM GND PASSWORD x", 30178},
      {"SELECT CAT FROM GND, GND", 30197},
      {"SELECT CAT FROM GND JOIN GND ON 1 = 1", 30197},
      {"SELECT CAT FROM GND GROUP BY CAT", 30197},
      {"SELECT COUNT(*) FROM GND", 30197},
      {"SELECT CAT FROM GND UNION SELECT CAT FROM GND", 30197},
      {"SELECT CAT FROM (SELECT CAT FROM GND) T", 30197},
  };
  for (const Case& c : cases) {
    std::string message;
    // The engine's message is printed on failure to show which check fired.
    EXPECT_EQ(OpenCode(c.sql, &message), c.code) << c.sql << ": " << message;
  }
}

}  // namespace
}  // namespace rzv::testing
