// The table, index and transaction statements: their syntax errors with
// line and column, what they build and change, and ALTER TABLE keeping the
// table's other indexes.
#include <gtest/gtest.h>

#include "engine/query/sql/sql_table_definition.h"
#include "query/sql/sql_statement_fixture.h"

namespace rzv::testing {
namespace {

// Adds a readback of a table's structure and of its indexes as text to the statement helpers.
class SqlTableStatementsTest : public SqlStatementTest {
 protected:
  // Opens a cursor on the table only to read its definition, and closes it before returning.
  RzvSqlTableDefinition Structure(const std::string& table) {
    RzvLocalCursor c(db_->Engine(), table);
    c.OpenCursor();
    RzvSqlTableDefinition d = RzvSqlTableDefinition::Read(c);
    c.CloseCursor();
    return d;
  }
  // "NAME(col DESC NOCASE, ...) unique primary" per index, in table order.
  std::vector<std::string> Indexes(const std::string& table) {
    std::vector<std::string> out;
    for (const RzvIndexDef& d : Structure(table).indexes) {
      std::string s = d.Name() + "(";
      // Columns are joined by ", "; DESC is always written before NOCASE, whatever order the
      // statement used.
      for (size_t i = 0; i < d.Columns().size(); ++i) {
        const RzvIndexColumn& c = d.Columns()[i];
        s += (i ? ", " : "") + c.FieldName + (c.Descending ? " DESC" : "") +
             (c.CaseInsensitive ? " NOCASE" : "");
      }
      s += ")";
      // unique and primary are appended in that order after the closing bracket.
      if (d.Unique()) s += " unique";
      if (d.Primary()) s += " primary";
      out.push_back(s);
    }
    return out;
  }
};

// Columns are 1-based within their line: in "CREATE TABLE U A INTEGER" the first fifteen
// characters end with the space after U, so 'A' stands at column 16; at end of text the column is
// one past the last character.
TEST_F(SqlTableStatementsTest, SyntaxErrorsNameTokenLineAndColumn) {
  Exec("CREATE TABLE T (A INTEGER)");
  struct Case {
    const char* text;
    int32_t code;
    const char* message;
  } cases[] = {
      {"CREATE TABLE U A INTEGER", 30226, "Token '(' expected, but 'A' found at line 1, column 16"},
      {"CREATE TABLE U (A FOO)", 30232, "Unknown field type 'FOO' at line 1, column 19"},
      {"CREATE TABLE U (A STRING)", 30233,
       "'(' symbol expected, but ')' found at line 1, column 25"},
      {"CREATE TABLE U (A STRING(X))", 30235,
       "Decimal constant expected, but 'X' found at line 1, column 26"},
      {"CREATE TABLE U (A STRING(10 B))", 30236,
       "')' or ',' symbol expected, but 'B' found at line 1, column 29"},
      {"CREATE TABLE U (A AUTOINC(FLOAT))", 30295,
       "Unsupported Autoinc DataType (FLOAT) found at line 1, column 27"},
      {"CREATE TABLE U (A AUTOINC(INCREMENT X))", 30291,
       "Integer expected, but 'X' found at line 1, column 37"},
      {"CREATE TABLE U (A AUTOINC(FOO))", 30293,
       "Unexpected token 'FOO' found at line 1, column 27"},
      {"CREATE TABLE U (A INTEGER NOT 5)", 30242,
       "'NULL' expected (for NOT NULL), but '5' found at line 1, column 31"},
      {"CREATE TABLE U (A INTEGER DEFAULT 1 DEFAULT 2)", 30299,
       "default value for column 'A' declared twice"},
      {"CREATE TABLE U (A INTEGER, INDEX 5 (A))", 30269,
       "index name expected, but '5' found at line 1, column 34"},
      {"CREATE TABLE U (A INTEGER,\n  UNIQUE 7)", 30268,
       "'INDEX' keyword expected, but '7' found at line 2, column 10"},
      {"CREATE TABLE", 30230, "Unexpected end of SQL command found at line 1, column 13"},
      {"CREATE TABLE T (A INTEGER)", 30247, "Cannot create table. Table 'T' already exists"},
      {"ALTER TABLE T FOO", 30252,
       "ADD, DROP or MODIFY keyword expected, but 'FOO' found at line 1, column 15"},
      {"ALTER TABLE T", 30253, "Unexpected end of SQL command found at line 1, column 14"},
      {"ALTER TABLE T RENAME COLUMN A B", 30352,
       "Token 'TO' expected, but 'B' found at line 1, column 31"},
      {"RENAME TABLE T U", 30355, "Token 'TO' expected, but 'U' found at line 1, column 16"},
      {"CREATE UNIQUE X", 30267, "'INDEX' keyword expected, but 'X' found at line 1, column 15"},
      {"CREATE INDEX ON T (A)", 30269, "index name expected, but 'ON' found at line 1, column 14"},
      {"CREATE INDEX I T (A)", 30270, "'ON' keyword expected, but 'T' found at line 1, column 16"},
      {"CREATE INDEX I ON T A", 30273, "'(' symbol expected, but 'A' found at line 1, column 21"},
      {"CREATE INDEX I ON T (5)", 30274, "Field name expected, but '5' found at line 1, column 22"},
      {"DROP INDEX", 30498, "Unexpected end of SQL command found at line 1, column 11"},
      {"START WORK", 30460, "Token 'TRANSACTION' expected, but 'WORK' found at line 1, column 7"},
      {"CREATE TABLE U (A INTEGER) X", 30239,
       "End of SQL command expected, but 'X' found at line 1, column 28"},
  };
  // Error strips the code suffix, so each message compares whole; some messages, such as the
  // duplicate default or the existing table, carry no position.
  for (const Case& c : cases) {
    int32_t code = 0;
    EXPECT_EQ(Error(c.text, &code), c.message) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
  }
  // None of the failing statements left a table U behind.
  EXPECT_FALSE(Exists("U"));
}

TEST_F(SqlTableStatementsTest, CreateTableBuildsTypesOptionsDefaultsAndConstraints) {
  // A table statement reports no affected rows.
  EXPECT_EQ(
      Exec("CREATE TABLE T (\n"
           "  ID AUTOINC(INTEGER, INCREMENT 5, INITIALVALUE 100),\n"
           "  NAME VARCHAR(20) NOT NULL,\n"
           "  [GROUP] STRING(10) DEFAULT 'none' UNIQUE,\n"
           "  N INTEGER DEFAULT 2 * 21 MINVALUE 0 MAXVALUE 1000,\n"
           "  X FLOAT DEFAULT 1.5,\n"
           "  NOTE MEMO BLOBCOMPRESSIONALGORITHM zlib BLOBCOMPRESSIONMODE 6 BLOBBLOCKSIZE 4096,\n"
           "  G GUID,\n"
           "  PRIMARY KEY (ID),\n"
           "  INDEX ByName (NAME DESC NOCASE, N),\n"
           "  UNIQUE INDEX (N, X DESC),\n"
           "  INDEX (X),\n"
           "  UNIQUE (NAME, N))"),
      0);
  // Only the seven column definitions count as columns; the constraint and index clauses do not.
  const RzvSqlTableDefinition d = Structure("T");
  ASSERT_EQ(d.columns.size(), 7u);
  EXPECT_EQ(d.columns[0].def.DataType(), RzvDeclaredType::kAutoincInteger);
  EXPECT_EQ(d.columns[0].def.Increment(), 5);
  EXPECT_EQ(d.columns[1].def.DataType(), RzvDeclaredType::kString);
  EXPECT_EQ(d.columns[1].def.Size(), 20);
  EXPECT_TRUE(d.columns[1].not_null);
  // The zlib algorithm name is stored as the value 1.
  EXPECT_EQ(d.columns[5].def.BlobCompressionAlgorithm(), 1);
  EXPECT_EQ(d.columns[5].def.BlobCompressionMode(), 6);
  EXPECT_EQ(d.columns[5].def.BlobBlockSize(), 4096);
  // A GUID column is given size 38.
  EXPECT_EQ(d.columns[6].def.Size(), 38);
  // The column-level UNIQUE on GROUP comes first, then the clauses in written order; unnamed
  // constraints are named C_Unique$ or C_PK$ plus their fields joined by $, and an unnamed INDEX
  // over X becomes i$X.
  EXPECT_EQ(Indexes("T"), (std::vector<std::string>{
                              "C_Unique$GROUP(GROUP) unique",
                              "C_PK$ID(ID) primary",
                              "ByName(NAME DESC NOCASE, N)",
                              "C_Unique$N$X(N, X DESC) unique",
                              "i$X(X)",
                              "C_Unique$NAME$N(NAME, N) unique",
                          }));
  // Defaults, the autoincrement start and the constraints at insert.
  EXPECT_EQ(Exec("INSERT INTO T (NAME) VALUES ('a')"), 1);
  // The counter stands at INITIALVALUE; the first row takes the next step.
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"105|a|none|42|1.5|NULL|NULL"}));
  // Each case names the constraint its message must contain: NULL for NAME, 5000 above MAXVALUE
  // 1000, -1 below MINVALUE 0, and a second 'none' from the GROUP default.
  struct Case {
    const char* text;
    const char* violated;
  } violations[] = {
      {"INSERT INTO T (NAME, [GROUP], N) VALUES (NULL, 'x', 5)", "C_NotNull$NAME"},
      {"INSERT INTO T (NAME, [GROUP], N) VALUES ('b', 'x', 5000)", "C_Check$N"},
      {"INSERT INTO T (NAME, [GROUP], N) VALUES ('b', 'x', -1)", "C_Check$N"},
      {"INSERT INTO T (NAME) VALUES ('b')", "C_Unique$GROUP"},
  };
  for (const Case& c : violations) {
    int32_t code = 0;
    const std::string m = Error(c.text, &code);
    // A violated constraint reports result code -8, with the constraint's own code inside the
    // message.
    EXPECT_EQ(code, -8) << c.text;
    EXPECT_NE(m.find(c.violated), std::string::npos) << m;
  }
  // No failed insert added a row.
  EXPECT_EQ(Rows("T").size(), 1u);
}

TEST_F(SqlTableStatementsTest, CreateIfNotExistsDropIfExistsTruncate) {
  Exec("CREATE TABLE T (A INTEGER)");
  Exec("INSERT INTO T VALUES (1), (2)");
  // IF NOT EXISTS keeps the existing table and its two rows, and reports 0.
  EXPECT_EQ(Exec("CREATE TABLE IF NOT EXISTS T (B STRING(5))"), 0);
  EXPECT_EQ(Rows("T").size(), 2u);  // untouched
  EXPECT_EQ(Exec("TRUNCATE TABLE T"), 0);
  EXPECT_TRUE(Rows("T").empty());
  Exec("INSERT INTO T VALUES (3)");
  // TRUNCATE works with and without the TABLE keyword.
  EXPECT_EQ(Exec("TRUNCATE T"), 0);
  EXPECT_TRUE(Rows("T").empty());
  Exec("DROP TABLE T");
  EXPECT_FALSE(Exists("T"));
  // A missing table is no error, with or without IF EXISTS.
  EXPECT_EQ(Exec("DROP TABLE T; DROP TABLE IF EXISTS T"), 0);
  int32_t code = 0;
  const std::string message = Error("TRUNCATE TABLE NOPE", &code);
  // Truncating a missing table is an error, unlike dropping one.
  EXPECT_EQ(code, 30491);
  EXPECT_EQ(message.rfind("Error truncating table: '", 0), 0u) << message;
}

TEST_F(SqlTableStatementsTest, AlterTableKeepsIndexesWhoseFieldsRemain) {
  Exec(
      "CREATE TABLE T (A INTEGER, B STRING(10), C INTEGER, INDEX ByA (A), "
      "INDEX ByBC (B, C DESC), UNIQUE INDEX ByC (C))");
  Exec("INSERT INTO T VALUES (1, 'one', 10), (2, 'two', 20)");

  // Adding a column with a default fills the existing rows with 'd', and the new index is placed
  // after the others.
  EXPECT_EQ(Exec("ALTER TABLE T ADD (D STRING(5) DEFAULT 'd', INDEX ByD (D))"), 0);
  EXPECT_EQ(Indexes("T"),
            (std::vector<std::string>{"ByA(A)", "ByBC(B, C DESC)", "ByC(C) unique", "ByD(D)"}));
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|one|10|d", "2|two|20|d"}));

  // Dropping C takes the two indexes over C and keeps the others.
  Exec("ALTER TABLE T DROP C");
  // Dropping C removes ByBC and ByC, which both include C, and keeps ByA and ByD.
  EXPECT_EQ(Indexes("T"), (std::vector<std::string>{"ByA(A)", "ByD(D)"}));
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"1|one|d", "2|two|d"}));

  // MODIFY redefines in place: integers become text.
  Exec("ALTER TABLE T MODIFY (A STRING(4))");
  // MODIFY changes A to a string column in place; read through ByA, the rows keep their order 1,
  // 2.
  EXPECT_EQ(Structure("T").columns[0].def.DataType(), RzvDeclaredType::kString);
  EXPECT_EQ(Rows("T", "ByA"), (std::vector<std::string>{"1|one|d", "2|two|d"}));

  Exec("ALTER TABLE T RENAME COLUMN B TO BEE");
  // FindColumn gives a non-negative position once the column is renamed to BEE.
  EXPECT_GE(Structure("T").FindColumn("BEE"), 0);
  Exec("ALTER TABLE T RENAME TO T2");
  Exec("RENAME TABLE T2 TO T3");
  // ALTER TABLE RENAME TO and RENAME TABLE chain T to T2 to T3, and the rows move with the table.
  EXPECT_FALSE(Exists("T"));
  EXPECT_EQ(Rows("T3").size(), 2u);

  // Every failure is wrapped as 30265; inner_code, where non-zero, is the cause's code that must
  // appear in the message, and 0 skips that check for the missing table.
  struct Case {
    const char* text;
    int32_t inner_code;
  } failures[] = {
      {"ALTER TABLE T3 ADD (A INTEGER)", 30351},
      {"ALTER TABLE T3 DROP NOPE", 30259},
      {"ALTER TABLE T3 MODIFY (NOPE INTEGER)", 30259},
      {"ALTER TABLE NOPE ADD (X INTEGER)", 0},
  };
  for (const Case& c : failures) {
    int32_t code = 0;
    const std::string m = Error(c.text, &code);
    EXPECT_EQ(code, 30265) << c.text;
    EXPECT_EQ(m.rfind("Error altering table: '", 0), 0u) << m;
    if (c.inner_code) {
      EXPECT_NE(m.find(std::to_string(c.inner_code)), std::string::npos) << m;
    }
  }
  // IF NOT EXISTS skips a column that is there.
  Exec("ALTER TABLE T3 ADD (IF NOT EXISTS A INTEGER, E INTEGER)");
  // IF NOT EXISTS skips A and adds only E, giving A, BEE, D and E; the two rows stay.
  EXPECT_EQ(Structure("T3").columns.size(), 4u);
  EXPECT_EQ(Rows("T3").size(), 2u);
}

TEST_F(SqlTableStatementsTest, CreateAndDropIndex) {
  Exec("CREATE TABLE T (A INTEGER, B STRING(10))");
  Exec("INSERT INTO T VALUES (1, 'b'), (2, 'B'), (3, 'a')");
  // B is compared ignoring case and descending, then A ascending.
  Exec("CREATE INDEX ByB ON T (B NOCASE DESC, A ASC)");
  Exec("CREATE UNIQUE INDEX ByA ON T (A)");
  EXPECT_EQ(Indexes("T"), (std::vector<std::string>{"ByB(B DESC NOCASE, A)", "ByA(A) unique"}));
  // 'b' and 'B' tie under NOCASE and come first in A order, 1 then 2; 'a' sorts last in the
  // descending order.
  EXPECT_EQ(Rows("T", "ByB"), (std::vector<std::string>{"1|b", "2|B", "3|a"}));
  int32_t code = 0;
  Error("CREATE UNIQUE INDEX ByB2 ON T (B NOCASE)", &code);
  EXPECT_NE(code, 0);  // 'b' and 'B' collide
  // DROP INDEX takes the table-qualified form.
  Exec("DROP INDEX T.ByB");
  EXPECT_EQ(Indexes("T"), (std::vector<std::string>{"ByA(A) unique"}));
  Error("CREATE INDEX X ON T (NOPE)", &code);
  // An index over an unknown field fails with 20050.
  EXPECT_EQ(code, 20050);
}

TEST_F(SqlTableStatementsTest, TransactionsCommitAndRollBack) {
  Exec("CREATE TABLE T (A INTEGER)");
  // ROLLBACK discards both inserted rows.
  Exec("START TRANSACTION; INSERT INTO T VALUES (1), (2); ROLLBACK");
  EXPECT_TRUE(Rows("T").empty());
  Exec("START TRANSACTION; INSERT INTO T VALUES (3); COMMIT WORK FLUSH");
  EXPECT_EQ(Rows("T"), (std::vector<std::string>{"3"}));
  // COMMIT ends the transaction, so the database is no longer in one.
  EXPECT_FALSE(db_->InTransaction());
  // Structure changes are refused inside a transaction.
  Exec("START TRANSACTION");
  int32_t code = 0;
  Error("CREATE INDEX I ON T (A)", &code);
  // Inside a transaction CREATE INDEX is refused with 20175 and CREATE TABLE with 30248; U is
  // therefore never made.
  EXPECT_EQ(code, 20175);
  Error("CREATE TABLE U (A INTEGER)", &code);
  EXPECT_EQ(code, 30248);
  Exec("COMMIT");
  EXPECT_FALSE(Exists("U"));
}

TEST_F(SqlTableStatementsTest, ExternalFileWithPassword) {
  const std::string other = dir_.File("other.rzv");
  {
    // The braces end this database object before the SQL statements open the same file.
    auto db = MakeDatabase(other, "pw2");
    db->CreateDatabase();
  }
  // A quoted file path followed by a dot sends the table name to that file instead of the
  // fixture's database.
  const std::string prefix = "'" + other + "'.";
  Exec("CREATE TABLE " + prefix + "X PASSWORD 'pw2' (A INTEGER)");
  EXPECT_EQ(Exec("INSERT INTO " + prefix + "X PASSWORD 'pw2' VALUES (7), (8)"), 2);
  // X was created in the other file, so the fixture's database has no X.
  EXPECT_FALSE(Exists("X"));
  int32_t code = 0;
  Error("INSERT INTO " + prefix + "X PASSWORD 'wrong' VALUES (9)", &code);
  // A wrong password makes the insert fail.
  EXPECT_NE(code, 0);
  Exec("DROP TABLE " + prefix + "X PASSWORD 'pw2'");
  auto db = MakeDatabase(other, "pw2");
  db->Open();
  // Opening the other file directly confirms the DROP reached it.
  EXPECT_FALSE(db->TableExists("X"));
}

}  // namespace
}  // namespace rzv::testing
