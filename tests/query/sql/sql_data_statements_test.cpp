// INSERT, UPDATE and DELETE: rows written and counted, every VALUES list
// checked, rows changed exactly once, literals kept whole, and failed
// statements leaving nothing behind.
#include <gtest/gtest.h>

#include "engine/query/dataset/query.h"
#include "query/sql/sql_statement_fixture.h"

namespace rzv::testing {
namespace {

// Every test starts with T, whose unique index ByA makes a repeated A value fail. The
// failing-statement tests rely on that.
class SqlDataStatementsTest : public SqlStatementTest {
 protected:
  void SetUp() override {
    SqlStatementTest::SetUp();
    Exec("CREATE TABLE T (A INTEGER, B STRING(20), M MEMO, UNIQUE INDEX ByA (A), INDEX ByB (B))");
  }
};

TEST_F(SqlDataStatementsTest, InsertValuesWritesEveryRowAndCountsIt) {
  // The list (B, A) assigns values by name, and the expressions are evaluated first: UPPER('z')
  // stores "Z" and 3 * 1 stores 3.
  EXPECT_EQ(Exec("INSERT INTO T (B, A) VALUES ('x', 1), ('y', 1 + 1), (UPPER('z'), 3 * 1)"), 3);
  // The doubled quote is stored as one quote. The row (5) has no column list, so it fills A and
  // leaves B and M null.
  EXPECT_EQ(Exec("INSERT INTO T VALUES (4, 'O''Brien', 'a memo'), (5)"), 2);
  EXPECT_EQ(Exec("INSERT INTO T (A, B) VALUES (6, NULL)"), 1);
  EXPECT_EQ(Rows("T"),
            (std::vector<std::string>{"1|x|NULL", "2|y|NULL", "3|Z|NULL", "4|O'Brien|a memo",
                                      "5|NULL|NULL", "6|NULL|NULL"}));
  // Counts add up over the commands of one text.
  EXPECT_EQ(Exec("INSERT INTO T (A) VALUES (7); INSERT INTO T (A) VALUES (8), (9)"), 3);
}

// Shape and syntax errors are all found before writing, so the table stays empty even when the
// first two VALUES rows were valid.
TEST_F(SqlDataStatementsTest, EveryValueListIsCheckedBeforeAnyRowIsWritten) {
  struct Case {
    const char* text;
    int32_t code;
    const char* message;
  } cases[] = {
      {"INSERT INTO T (A, B) VALUES (1, 'a'), (2, 'b'),\n  (3)", 20259,
       "Number of field names doesn't equal to the number of field values: 2 <> 1. Found at "
       "line 2, column 3"},
      {"INSERT INTO T VALUES (1, 'a'), (2, 'b', 'c', 'd')", 20259,
       "Number of field names doesn't equal to the number of field values: 3 <> 4. Found at "
       "line 1, column 32"},
      {"INSERT T VALUES (1)", 30206, "Token 'INTO' expected, but 'T' found at line 1, column 8"},
      {"INSERT INTO T (A, 5) VALUES (1, 2)", 30211,
       "Field name expected, but '5' found at line 1, column 19"},
      {"INSERT INTO T (A B) VALUES (1)", 30212,
       "')' or ',' symbol expected, but 'B' found at line 1, column 18"},
      {"INSERT INTO T VALUES 1", 30214, "'(' symbol expected, but '1' found at line 1, column 22"},
      {"INSERT INTO T (A) VALUES (1) (2)", 20260,
       "End of SQL command expected, but '(' found at line 1, column 30"},
  };
  for (const Case& c : cases) {
    int32_t code = 0;
    EXPECT_EQ(Error(c.text, &code), c.message) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
  EXPECT_TRUE(Rows("T").empty());
}

// A duplicate key found while writing is different: rows 1 and 2 are kept, and the row (3, 'c') is
// never reached.
TEST_F(SqlDataStatementsTest, AFailingValuesRowKeepsTheRowsBeforeIt) {
  int32_t code = 0;
  const std::string m =
      Error("INSERT INTO T (A, B) VALUES (1, 'a'), (2, 'b'), (1, 'dup'), (3, 'c')", &code);
  EXPECT_EQ(code, -8);
  EXPECT_NE(m.find("C_Unique$A"), std::string::npos) << m;
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|a|NULL", "2|b|NULL"}));
}

TEST_F(SqlDataStatementsTest, UpdateSetFormsCountTheRowsChanged) {
  Exec("INSERT INTO T (A, B) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  // M is computed from the old B, so row 2 ends as "b!" with memo "memo b", not "memo b!".
  EXPECT_EQ(Exec("UPDATE T SET B = B || '!', M = 'memo ' || B WHERE A >= 2"), 2);
  EXPECT_EQ(Exec("UPDATE T t SET t.B = 'one' WHERE t.A = 1"), 1);
  // A WHERE that matches nothing counts 0 rather than failing.
  EXPECT_EQ(Exec("UPDATE T SET B = 'none' WHERE A > 100"), 0);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|one|NULL", "2|b!|memo b", "3|c!|memo c"}));
  // Every value is computed from the row as it was: a swap works.
  Exec("CREATE TABLE S (X INTEGER, Y INTEGER)");
  Exec("INSERT INTO S VALUES (1, 2)");
  EXPECT_EQ(Exec("UPDATE S SET X = Y, Y = X"), 1);
  EXPECT_EQ(Rows("S"), (std::vector<std::string>{"2|1"}));
  struct Case {
    const char* text;
    int32_t code;
  } errors[] = {
      {"UPDATE T B = 1", 30220},
      {"UPDATE T SET B 1", 30221},
      {"UPDATE T SET B = 1 A = 2", 30222},
      {"UPDATE T SET (A, B = (SELECT 1, 2 FROM S))", 30494},
  };
  // Only the codes are checked for these malformed SET clauses.
  for (const Case& c : errors) {
    int32_t code = 0;
    Error(c.text, &code);
    EXPECT_EQ(code, c.code) << c.text;
  }
}

// Fifty rows each gain 1000. A row changed twice would end above 1050, so first 1001 and last 1050
// over 50 rows show each changed once.
TEST_F(SqlDataStatementsTest, UpdateOfTheIndexedColumnItWalksChangesEachRowOnce) {
  for (int i = 1; i <= 50; ++i) Exec("INSERT INTO T (A) VALUES (" + std::to_string(i) + ")");
  // The walk goes along ByA; each row moves up past rows not yet visited.
  EXPECT_EQ(Exec("UPDATE T SET A = A + 1000 WHERE A > 0"), 50);
  const std::vector<std::string> rows = Rows("T", "ByA");
  ASSERT_EQ(rows.size(), 50u);
  EXPECT_EQ(rows.front(), "1001|NULL|NULL");
  EXPECT_EQ(rows.back(), "1050|NULL|NULL");
}

TEST_F(SqlDataStatementsTest, QuotedLiteralsInWhereStayOneString) {
  Exec("INSERT INTO T (A, B) VALUES (1, 'O''Brien'), (2, 'a'), (3, 'b')");
  EXPECT_EQ(Exec("UPDATE T SET M = 'hit' WHERE B = 'O''Brien'"), 1);
  // The whole text between the outer quotes is one literal containing quotes. It matches no B, so
  // the count is 0 and only the O'Brien row gets "hit".
  EXPECT_EQ(Exec("UPDATE T SET M = 'hit' WHERE B = 'a'' OR ''1''=''1'"), 0);
  EXPECT_EQ(Exec("DELETE FROM T WHERE B = 'a'' OR ''1''=''1'"), 0);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|O'Brien|hit", "2|a|NULL", "3|b|NULL"}));
}

TEST_F(SqlDataStatementsTest, AFailingUpdateLeavesEveryRowAsItWas) {
  Exec("INSERT INTO T (A, B) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  int32_t code = 0;
  // Rows 1 and 2 would change before row 3 collides with row 4's key.
  Exec("INSERT INTO T (A, B) VALUES (13, 'd')");
  // Row 3 plus 10 gives 13, which already exists. Rows 1 and 2 still show "a" and "b", so the
  // changes made before the collision were undone.
  Error("UPDATE T SET A = A + 10, B = 'changed' WHERE A <= 3", &code);
  EXPECT_EQ(code, -8);
  EXPECT_EQ(Rows("T", "ByA"),
            (std::vector<std::string>{"1|a|NULL", "2|b|NULL", "3|c|NULL", "13|d|NULL"}));
  // Inside a transaction the failed statement's rows are put back, so the
  // commit writes none of them.
  Exec("START TRANSACTION");
  Exec("INSERT INTO T (A, B) VALUES (20, 'e')");
  Error("UPDATE T SET A = A + 10, B = 'changed' WHERE A <= 3", &code);
  EXPECT_EQ(code, -8);
  Exec("COMMIT");
  // Row 20, inserted inside the transaction, survives the commit. The failed update's rows do not.
  EXPECT_EQ(Rows("T", "ByA"), (std::vector<std::string>{"1|a|NULL", "2|b|NULL", "3|c|NULL",
                                                        "13|d|NULL", "20|e|NULL"}));
}

TEST_F(SqlDataStatementsTest, DeleteRemovesTheMatchedRowsAndCountsThem) {
  Exec("INSERT INTO T (A, B) VALUES (1, 'a'), (2, 'b'), (3, 'a'), (4, 'c')");
  EXPECT_EQ(Exec("DELETE FROM T WHERE B = 'a'"), 2);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"2|b|NULL", "4|c|NULL"}));
  EXPECT_EQ(Exec("DELETE FROM T WHERE A > 100"), 0);
  // With no WHERE, both remaining rows are removed.
  EXPECT_EQ(Exec("DELETE FROM T"), 2);
  EXPECT_TRUE(Rows("T").empty());
  int32_t code = 0;
  // Column 7 is just past the six letters of DELETE.
  EXPECT_EQ(Error("DELETE", &code), "Unexpected end of SQL command found at line 1, column 7");
  EXPECT_EQ(code, 30224);
  Error("DELETE T", &code);
  EXPECT_EQ(code, 30223);
  // In a transaction, rolled back with it.
  Exec("INSERT INTO T (A) VALUES (1), (2)");
  // Three commands in one text; the rollback restores both rows.
  Exec("START TRANSACTION; DELETE FROM T; ROLLBACK");
  EXPECT_EQ(Rows("T").size(), 2u);
}

// The MEMORY qualifier sends each statement to the session named MEMORY. After the drop, neither
// that session nor the fixture's database has MT.
TEST_F(SqlDataStatementsTest, MemoryTables) {
  Exec("CREATE TABLE MEMORY MT (A INTEGER, B STRING(5))");
  EXPECT_EQ(Exec("INSERT INTO MEMORY MT VALUES (1, 'x'), (2, 'y')"), 2);
  EXPECT_EQ(Exec("UPDATE MEMORY MT SET B = 'z' WHERE A = 2"), 1);
  EXPECT_EQ(Exec("DELETE FROM MEMORY MT WHERE A = 1"), 1);
  RzvLocalSession memory("MEMORY");
  memory.SetConnected(true);
  EXPECT_TRUE(memory.TableExists("MT"));
  Exec("DROP TABLE MEMORY MT");
  EXPECT_FALSE(memory.TableExists("MT"));
  EXPECT_FALSE(Exists("MT"));
}

}  // namespace
}  // namespace rzv::testing

namespace rzv::testing {
namespace {

// Adds the source table S, with X = 1, 2, 3 and matching words, on top of the T from
// SqlDataStatementsTest.
class SqlInsertSelectTest : public SqlDataStatementsTest {
 protected:
  void SetUp() override {
    SqlDataStatementsTest::SetUp();
    Exec("CREATE TABLE S (X INTEGER, Y STRING(20))");
    Exec("INSERT INTO S VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  }
};

TEST_F(SqlInsertSelectTest, InsertSelectCopiesTheRowsByPositionOrByFieldList) {
  EXPECT_EQ(Exec("INSERT INTO T (A, B) SELECT X, Y FROM S WHERE X >= 2"), 2);
  // A parenthesized query is accepted. Values go by position into the list (B, A): Y goes to B and
  // X + 10 to A, so X = 1 gives row 11|one.
  EXPECT_EQ(Exec("INSERT INTO T (B, A) (SELECT Y, X + 10 FROM S)"), 3);
  EXPECT_EQ(Rows("T", "ByA"), (std::vector<std::string>{"2|two|NULL", "3|three|NULL", "11|one|NULL",
                                                        "12|two|NULL", "13|three|NULL"}));
  // Reading and writing the same table: the query's rows are taken first.
  Exec("CREATE TABLE U (X INTEGER)");
  Exec("INSERT INTO U VALUES (1), (2)");
  // U has 2 rows before this statement, and only 2 more are written (3 and 4), not rows built from
  // the new ones.
  EXPECT_EQ(Exec("INSERT INTO U SELECT X + 2 FROM U"), 2);
  EXPECT_EQ(Rows("U").size(), 4u);
}

// The source row X = 3 collides with the existing A = 3. Unlike the VALUES case, rows 1 and 2
// written before it are removed too, both outside and inside a transaction.
TEST_F(SqlInsertSelectTest, AFailingInsertSelectIsRolledBackWhole) {
  Exec("INSERT INTO T (A, B) VALUES (3, 'taken')");
  for (bool in_transaction : {false, true}) {
    if (in_transaction) Exec("START TRANSACTION");
    // The processor is built here rather than through Exec, so RowsAffected can be read after the
    // exception.
    RzvSQLProcessor p(db_->Engine(), {"INSERT INTO T (A, B) SELECT X, Y FROM S", false, false});
    int32_t code = 0;
    try {
      p.ExecSQL({});
    } catch (const RzvEngineError& e) {
      code = e.ErrorCode();
    }
    EXPECT_EQ(code, -8);
    EXPECT_EQ(p.RowsAffected(), 0);
    if (in_transaction) Exec("COMMIT");
    EXPECT_EQ(Rows("T"), (std::vector<std::string>{"3|taken|NULL"})) << in_transaction;
  }
}

TEST_F(SqlInsertSelectTest, UpdateAndDeleteWithSubqueries) {
  Exec("INSERT INTO T (A, B) VALUES (1, 'a'), (2, 'b'), (5, 'e')");
  // The IN subquery matches A = 1 and 2 but not 5. The scalar subquery gives 'one' to both.
  EXPECT_EQ(Exec("UPDATE T SET B = (SELECT Y FROM S WHERE X = 1) WHERE A IN (SELECT X FROM S)"), 2);
  // The row-valued SET takes both fields from S's row 3: A = 3 + 100 and B = 'three'.
  EXPECT_EQ(Exec("UPDATE T SET (A, B) = (SELECT X + 100, Y FROM S WHERE X = 3) WHERE A = 5"), 1);
  EXPECT_EQ(Rows("T", "ByA"),
            (std::vector<std::string>{"1|one|NULL", "2|one|NULL", "103|three|NULL"}));
  // The EXISTS part does not depend on the row and is true, so A < 100 alone picks rows 1 and 2.
  EXPECT_EQ(Exec("DELETE FROM T WHERE EXISTS (SELECT X FROM S WHERE X = 2) AND A < 100"), 2);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"103|three|NULL"}));
}

}  // namespace
}  // namespace rzv::testing

namespace rzv::testing {
namespace {

// The parameter :a is used twice; :a + 1 gives 6. The second text runs two commands, and
// RowsAffected sums one update and one delete to 2.
TEST_F(SqlDataStatementsTest, QueryObjectsPassParametersAndCountRows) {
  RzvQuery q;
  q.SetDatabaseName(db_->DatabaseName());
  q.SetSQL("INSERT INTO T (A, B) VALUES (:a, :b), (:a + 1, 'x')");
  RzvVariant a, b;
  a.SetAsLargeint(5);
  b.SetAsString("five");
  q.SetParam("a", a);
  q.SetParam("b", b);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"5|five|NULL", "6|x|NULL"}));
  q.SetSQL("UPDATE T SET B = :b WHERE A = :a; DELETE FROM T WHERE A = 6");
  b.SetAsString("changed");
  q.SetParam("a", a);
  q.SetParam("b", b);
  q.ExecSQL();
  EXPECT_EQ(q.RowsAffected(), 2);
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"5|changed|NULL"}));
}

}  // namespace
}  // namespace rzv::testing
