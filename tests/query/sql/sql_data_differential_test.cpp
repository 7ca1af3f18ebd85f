// Random tables created and filled through SQL, then random UPDATE and
// DELETE statements, run on this engine and on SQLite: after every
// statement the rows it reports and the whole table (as a multiset) agree.
//
// Conditions stay where the dialects agree: no NOT (a comparison with a
// null side is false here, unknown in SQLite, which differ only under
// NOT), text only in equality with a non-empty word ('' is a null here).
#include <algorithm>
#include <cstdio>
#include <random>

#include <gtest/gtest.h>

#include "query/sql/sql_statement_fixture.h"

#if RZV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace rzv::testing {
namespace {

#if RZV_HAVE_SQLITE

// Builds random SQL text from one mt19937, so the seed printed with a failure replays the same
// rows and the same statements. A and D get integers, C gets halves and B gets words.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}
  // Both bounds are inclusive, and Chance(p) holds on p of the 100 outcomes: Chance(12) is true
  // for draws 1 to 12.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  // All six words are non-empty, so a condition on B never compares against an empty string.
  std::string Word() {
    static const char* words[] = {"ab", "abc", "b", "ba", "cab", "zz"};
    return words[Int(0, 5)];
  }
  // For C an integer from -3 to 3 gets ".5" appended: -1 gives "-1.5" and 0 gives "0.5", so "-0.5"
  // never occurs. Every other column gets a whole number from -4 to 6.
  std::string Number(const std::string& column) {
    return column == "C" ? std::to_string(Int(-3, 3)) + ".5" : std::to_string(Int(-4, 6));
  }
  // Returns NULL on 12 in 100 draws. Only B is quoted; any other name takes the numeric branch of
  // Number.
  std::string Value(const std::string& column) {
    if (Chance(12)) return "NULL";
    return column == "B" ? "'" + Word() + "'" : Number(column);
  }
  std::string Term() {
    static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    // C is picked on a third of the draws, A or D on the rest. The second draw happens only when C
    // was not picked.
    const std::string column = Int(0, 2) == 0 ? "C" : (Int(0, 1) ? "A" : "D");
    // Cases 3 and 4 both fall to default, so a plain comparison is drawn twice as often as each
    // other form. Text appears only in the equality of case 0.
    switch (Int(0, 4)) {
      case 0:
        return "B = '" + Word() + "'";
      case 1:
        return column + (Chance(50) ? " IS NULL" : " IS NOT NULL");
      case 2:
        return column + " BETWEEN " + Number(column) + " AND " + Number(column);
      default:
        return column + " " + ops[Int(0, 5)] + " " + Number(column);
    }
  }
  // Each level stops at a single term on 40 in 100 draws, so depth 2 gives at most four terms.
  // Every pair is parenthesized, so AND and OR precedence never comes into play.
  std::string Condition(int depth) {
    if (depth == 0 || Chance(40)) return Term();
    return "(" + Condition(depth - 1) + (Chance(50) ? " AND " : " OR ") + Condition(depth - 1) +
           ")";
  }
  std::string Statement() {
    const std::string where = Chance(85) ? " WHERE " + Condition(2) : "";
    // A DELETE always carries its own condition; the optional WHERE built above is used only by an
    // UPDATE.
    if (Chance(15)) return "DELETE FROM T WHERE " + Condition(2);
    std::string set;
    // One to three assignments, and the same column may appear twice, as in "D = 3, D = A". Both
    // engines get the same text, and the test requires them to end with the same row.
    const int n = Int(1, 3);
    for (int i = 0; i < n; ++i) {
      if (i) set += ", ";
      switch (Int(0, 4)) {
        case 0:
          set += "A = A + " + std::to_string(Int(1, 3));  // walks along ByA
          break;
        case 1:
          set += "D = " + Value("D");
          break;
        case 2:
          set += "B = " + Value("B");
          break;
        case 3:
          // Doubling moves C off the .5 grid (1.5 becomes 3.0); rows are compared after the fixed
          // four-decimal formatting in Number.
          set += "C = C * 2";
          break;
        default:
          // Copies A, including a null A, into D.
          set += "D = A";
      }
    }
    return "UPDATE T SET " + set + where;
  }

 private:
  std::mt19937 random_;
};

// Runs each statement on the engine through Exec and on an in-memory SQLite database held in
// lite_. The test opens that database once per round.
class SqlDataDifferentialTest : public SqlStatementTest {
 protected:
  void TearDown() override {
    // lite_ is still set only if an assertion ended a round early, and it is closed here.
    if (lite_) sqlite3_close(lite_);
    SqlStatementTest::TearDown();
  }
  // A SQLite error is reported with its message but does not stop the test. sqlite3_changes
  // returns the rows changed by the most recent INSERT, UPDATE or DELETE, which is compared with
  // the count from Exec.
  int64_t Lite(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
    sqlite3_free(error);
    return sqlite3_changes(lite_);
  }
  // Both sides print every numeric column this way, so integer 3, real 3.0 and 1.5 * 2 all become
  // "3.0000".
  static std::string Number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", v);
    return buffer;
  }
  // Reads the five columns in table order. Column 2 (B) is read as text and the rest as doubles.
  // The rows are sorted, so the comparison ignores order.
  std::vector<std::string> LiteRows() {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(lite_, "SELECT ID, A, B, C, D FROM T", -1, &stmt, nullptr),
              SQLITE_OK);
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < 5; ++i) {
        if (i) line += "|";
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL) {
          line += "NULL";
        } else if (i == 2) {
          line += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        } else {
          line += Number(sqlite3_column_double(stmt, i));
        }
      }
      rows.push_back(line);
    }
    sqlite3_finalize(stmt);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Reads T field by field through a cursor rather than through a SELECT, so the check does not
  // depend on the engine's query code. Index 2 is B, matching LiteRows.
  std::vector<std::string> EngineRows() {
    RzvLocalCursor c(db_->Engine(), "T");
    c.OpenCursor();
    const RzvFieldDefs& f = c.TableFields();
    std::vector<std::string> rows;
    c.First();
    while (c.GetRecord(grmNext, nullptr) == grOK) {
      std::string line;
      for (int i = 0; i < f.Count(); ++i) {
        if (i) line += "|";
        // The null bit is tested first; a null field's stored bytes are never read.
        if (IsNullBitSet(c.RecordBuffer(), i)) {
          line += "NULL";
          continue;
        }
        RzvVariant v;
        v.SetData(f.Item(i).StorageType(), c.RecordBuffer() + f.Item(i).MemoryOffset(),
                  static_cast<size_t>(f.Item(i).MemoryDataSize()));
        line += i == 2 ? v.AsString() : Number(v.AsFloat());
      }
      rows.push_back(line);
    }
    c.CloseCursor();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  sqlite3* lite_ = nullptr;
};

// Six rounds, each with its own seed, a fresh table and 60 statements. The count of changed rows
// and the table's contents must agree after every statement.
TEST_F(SqlDataDifferentialTest, RandomUpdatesAndDeletesAgreeWithSqlite) {
  constexpr uint32_t kSeed = 20261213;
  constexpr int kRounds = 6, kStatements = 60;
  int changed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t seed = kSeed + static_cast<uint32_t>(round);
    Generator g(seed);
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
    // The engine's table gets three indexes, so UPDATE and DELETE walk and maintain indexed
    // columns. The SQLite table has none.
    Exec(
        "CREATE TABLE T (ID INTEGER, A INTEGER, B STRING(10), C FLOAT, D INTEGER, "
        "INDEX ByA (A), INDEX ByBD (B, D DESC), INDEX ByC (C DESC))");
    Lite("CREATE TABLE T (ID INTEGER, A INTEGER, B TEXT, C REAL, D INTEGER)");
    // A single INSERT loads 10 to 40 rows, with IDs 1 to rows. Statement never assigns ID, so it
    // stays a unique tag for each row.
    const int rows = g.Int(10, 40);
    if (rows > 0) {
      std::string insert = "INSERT INTO T VALUES ";
      for (int i = 1; i <= rows; ++i) {
        insert += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + g.Value("A") + ", " +
                  g.Value("B") + ", " + g.Value("C") + ", " + g.Value("D") + ")";
      }
      ASSERT_EQ(Exec(insert), rows);
      ASSERT_EQ(Lite(insert), rows);
    }
    // Compares the tables once after loading, before any UPDATE or DELETE.
    ASSERT_EQ(EngineRows(), LiteRows()) << "seed " << seed;
    for (int i = 0; i < kStatements; ++i) {
      const std::string sql = g.Statement();
      int64_t mine = -1;
      try {
        mine = Exec(sql);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "seed " << seed << ": " << sql << "\n" << e.what();
        continue;
      }
      const int64_t theirs = Lite(sql);
      // ASSERT ends the test at the first disagreement, with the seed and statement needed to
      // replay it.
      ASSERT_EQ(mine, theirs) << "seed " << seed << ": " << sql;
      ASSERT_EQ(EngineRows(), LiteRows()) << "seed " << seed << ": " << sql;
      changed += mine > 0 ? 1 : 0;
    }
    // The SQLite database is closed and T is dropped, so the next round starts with an empty table
    // under the same name.
    sqlite3_close(lite_);
    lite_ = nullptr;
    Exec("DROP TABLE T");
  }
  // Checks that the generator did real work: more than a fifth of the 360 statements, so at least
  // 73, must have changed a row.
  EXPECT_GT(changed, kRounds * kStatements / 5);
}

#else

// Without SQLite there is nothing to compare against, so the test reports itself as skipped.
TEST(SqlDataDifferentialTest, NeedsSqlite) {
  GTEST_SKIP() << "built without SQLite";
}

#endif

}  // namespace
}  // namespace rzv::testing
