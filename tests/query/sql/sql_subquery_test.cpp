// Subqueries: IN, EXISTS, ANY / ALL and scalar values, uncorrelated (run
// once) and correlated (run per row), with their errors and their answers
// over empty results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "query/sql/sql_select_fixture.h"

namespace rzv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class SqlSubqueryTest : public SqlTest {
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

TEST_F(SqlSubqueryTest, UncorrelatedSubqueries) {
  struct Case {
    const char* sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"SELECT N FROM GND WHERE CAT IN (SELECT CAT FROM GND WHERE N > 4) ORDER BY N",
       {"1", "5", "9"}},
      // A null is in no list, so NOT IN keeps it (comparisons are never unknown).
      {"SELECT N FROM GND WHERE CAT NOT IN (SELECT CAT FROM GND WHERE N > 4) ORDER BY N",
       {"2", "3", "7"}},
      {"SELECT N FROM GND WHERE EXISTS (SELECT * FROM GND WHERE N > 8) AND N < 3 ORDER BY N",
       {"1", "2"}},
      {"SELECT N FROM GND WHERE NOT EXISTS (SELECT N FROM GND WHERE N > 9)  AND N < 2", {"1"}},
      {"SELECT N FROM GND WHERE N > (SELECT N FROM GND WHERE CAT = 'A') ORDER BY N DESC",
       {"9", "7", "5"}},
      {"SELECT N FROM GND WHERE N >= ALL (SELECT N FROM GND WHERE [GROUP] = 'office')", {"7", "9"}},
      {"SELECT N FROM GND WHERE N < ANY (SELECT N FROM GND WHERE N < 3) ", {"1"}},
      {"SELECT N FROM GND WHERE N = SOME (SELECT N * 3 FROM GND) ORDER BY N", {"3", "9"}},
      // Over no rows ALL holds and ANY does not.
      {"SELECT N FROM GND WHERE N > ALL (SELECT N FROM GND WHERE N > 100) AND N < 3 ORDER BY N",
       {"1", "2"}},
      {"SELECT N FROM GND WHERE N > ANY (SELECT N FROM GND WHERE N > 100)", {}},
      // A scalar subquery without rows is null.
      {"SELECT N, (SELECT CAT FROM GND WHERE N = 100) AS C FROM GND WHERE N = 1", {"1|NULL"}},
      {"SELECT (SELECT TOP 1 N FROM GND ORDER BY N DESC) AS M FROM GND WHERE N = 1", {"9"}},
  };
  for (const Case& c : cases) EXPECT_THAT(Run(c.sql), ElementsAreArray(c.rows)) << c.sql;
}

TEST_F(SqlSubqueryTest, CorrelatedSubqueriesSeeTheEnclosingRow) {
  // Another row of the same category with a larger N (case-sensitive).
  EXPECT_THAT(Run("SELECT N FROM GND g1 WHERE EXISTS (SELECT * FROM GND g2 WHERE g2.CAT = g1.CAT "
                  "AND g2.N > g1.N)"),
              ElementsAre("1"));
  EXPECT_THAT(Run("SELECT N, (SELECT TOP 1 N FROM GND g2 WHERE g2.N > g1.N ORDER BY N) AS NEXTN "
                  "FROM GND g1 ORDER BY N"),
              ElementsAre("1|2", "2|3", "3|5", "5|7", "7|9", "9|NULL"));
  // An unqualified name the subquery's table lacks comes from outside.
  EXPECT_THAT(Run("SELECT N FROM GND WHERE 2 = (SELECT TOP 1 N FROM GND WHERE N > 1 AND "
                  "[GROUP] = 'garden') ORDER BY N"),
              ElementsAre("1", "2", "3", "5", "7", "9"));
  EXPECT_THAT(Run("SELECT CAT FROM GND o WHERE o.N > ALL (SELECT N FROM GND i WHERE i.[GROUP] = "
                  "o.[GROUP] AND i.N <> o.N) ORDER BY N"),
              ElementsAre("home", "NULL", "a"));
}

TEST_F(SqlSubqueryTest, ScalarSubqueryErrors) {
  EXPECT_EQ(OpenCode("SELECT N FROM GND WHERE N = (SELECT N FROM GND WHERE N > 5)"), 20247);
  EXPECT_EQ(OpenCode("SELECT N FROM GND WHERE N = (SELECT N, CAT FROM GND WHERE N = 5)"), 20246);
  EXPECT_EQ(OpenCode("SELECT N FROM GND WHERE N IN (SELECT N FROM NOSUCH)"), 10303);
  EXPECT_EQ(OpenCode("SELECT N FROM GND WHERE N IN (SELECT N FROM GND"), 30059);
  EXPECT_EQ(OpenCode("SELECT N FROM GND WHERE N IN (SELECT N FROM GND WHERE x.N = 1)"), 30144);
}

}  // namespace
}  // namespace rzv::testing
