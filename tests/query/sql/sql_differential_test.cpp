// Random single-table SELECTs run on this engine and on SQLite over the
// same random tables; rows compare as sequences under ORDER BY and as
// multisets otherwise.
//
// Dialect differences are mapped in the SQLite text, not left to chance:
//   - a comparison with a null side is false here, never unknown:
//     IFNULL(a op b, 0); against a text constant a null field is the lowest
//     value: IFNULL(x, '') op 'text';
//   - LIKE reads a null value as '': IFNULL(x, '') LIKE p (and SQLite's
//     LIKE is made case-sensitive);
//   - x IN (subquery) is false for a null x or a null row: IFNULL(.., 0);
//   - x op ANY / ALL (subquery), which SQLite lacks, become EXISTS and NOT
//     EXISTS over the subquery with the comparison added;
//   - TOP n, m is LIMIT n OFFSET m - 1.
// Kept out of the generator: '' (a null here), upper-case and non-ASCII text
// (the locale's order), IN lists over text (compared without case here) and
// ties under TOP (the order always ends in a unique key).
#include <algorithm>
#include <cstdio>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "query/sql/sql_select_fixture.h"

#if RZV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace rzv::testing {
namespace {

#if RZV_HAVE_SQLITE

// Holds one condition in both dialects: rzv for this engine and lite for SQLite. Every builder
// returns both, so the two texts stay in step.
struct Pair {
  std::string rzv, lite;
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(Int(0, static_cast<int>(v.size()) - 1))];
  }

  // Shared by the table filler and the conditions, so text constants can equal stored values.
  static const std::vector<std::string>& Words() {
    static const std::vector<std::string> words = {"ab", "abc", "b", "ba", "cab", "zz", "a"};
    return words;
  }

  // ID is never null; A and D are integers and C holds halves.
  std::string NumberColumn() { return Pick<std::string>({"A", "D", "ID", "C"}); }
  std::string Literal(const std::string& column) {
    // Uses the same grid as the stored values, so an equality on C can match.
    if (column == "C") return std::to_string(Int(-3, 3)) + ".5";
    return std::to_string(Int(-4, 6));
  }

  // A comparison never unknown here: IFNULL(.., 0) there.
  Pair Compare(const std::string& qualifier = "") {
    const std::string op = Pick<std::string>({"=", "<>", "<", ">", "<=", ">="});
    std::string l, r;
    if (Chance(25)) {
      // A field against a text constant orders nulls lowest: as ''.
      l = qualifier + "B";
      r = "'" + Pick(Words()) + "'";
      return {l + " " + op + " " + r, "IFNULL(" + l + ", '') " + op + " " + r};
    } else {
      const std::string c = NumberColumn();
      l = qualifier + c;
      // Either another numeric column (30 in 100), possibly null on either side, or a literal on
      // c's grid, as in "A < C" or "C >= -2.5".
      r = Chance(30) ? qualifier + NumberColumn() : Literal(c);
    }
    const std::string text = l + " " + op + " " + r;
    return {text, "IFNULL(" + text + ", 0)"};
  }

  Pair Atom(int depth) {
    // Cases 7 to 9 hold subqueries and are drawn only when depth is above 0. SubWhere builds on
    // Compare alone, so subqueries never nest. Compare comes from cases 0, 1 and 6.
    switch (Int(0, depth > 0 ? 9 : 6)) {
      case 0:
      case 1:
        return Compare();
      case 2: {
        const std::string c = Pick<std::string>({"A", "D"});
        const std::string list = Literal(c) + ", " + Literal(c) + ", " + Literal(c);
        // The lists hold numbers only, and the same text goes to both sides.
        const std::string text = c + (Chance(30) ? " NOT IN (" : " IN (") + list + ")";
        return {text, text};
      }
      case 3: {
        const std::string c = NumberColumn();
        const std::string text = c + " BETWEEN " + Literal(c) + " AND " + Literal(c);
        return {text, text};
      }
      case 4: {
        const std::string text =
            Pick<std::string>({"A", "B", "C"}) + (Chance(50) ? " IS NULL" : " IS NOT NULL");
        return {text, text};
      }
      case 5: {
        const std::string p = Pick<std::string>({"a%", "%b", "_a%", "%a%", "ab", "%"});
        const bool negated = Chance(30);
        return {std::string("B") + (negated ? " NOT LIKE '" : " LIKE '") + p + "'",
                std::string("IFNULL(B, '')") + (negated ? " NOT LIKE '" : " LIKE '") + p + "'"};
      }
      case 6:
        return Compare();
      case 7: {
        // IN (subquery), maybe correlated.
        const std::string c = Pick<std::string>({"A", "D"});
        const Pair inner = SubWhere();
        const bool negated = Chance(30);
        const std::string sub = "(SELECT " + c + " FROM U WHERE " + inner.rzv + ")";
        const std::string lite =
            "IFNULL(T." + c + " IN (SELECT " + c + " FROM U WHERE " + inner.lite + "), 0)";
        // For NOT IN, the NOT sits outside the IFNULL. A null T.A gives IFNULL(NULL, 0) = 0, then
        // NOT 0, so the row is kept.
        return {"T." + c + (negated ? " NOT IN " : " IN ") + sub, negated ? "NOT " + lite : lite};
      }
      case 8: {
        const Pair inner = SubWhere();
        const bool negated = Chance(30);
        const std::string text = std::string(negated ? "NOT EXISTS" : "EXISTS");
        return {text + " (SELECT * FROM U WHERE " + inner.rzv + ")",
                text + " (SELECT * FROM U WHERE " + inner.lite + ")"};
      }
      default: {
        const std::string op = Pick<std::string>({"=", "<>", "<", ">", "<=", ">="});
        const std::string c = Pick<std::string>({"A", "D"});
        const Pair inner = SubWhere();
        const int form = Int(0, 2);
        if (form == 2) {
          // A scalar: the first row in ID order, null without rows.
          return {"T." + c + " " + op + " (SELECT TOP 1 " + c + " FROM U WHERE " + inner.rzv +
                      " ORDER BY ID)",
                  "IFNULL(T." + c + " " + op + " (SELECT " + c + " FROM U WHERE " + inner.lite +
                      " ORDER BY ID LIMIT 1), 0)"};
        }
        // ANY becomes EXISTS of a witness and ALL becomes NOT EXISTS of a counter-example. With
        // T.A = 2, U.A in {1, 3} and "<", the witness 3 makes ANY true and the counter-example 1
        // makes ALL false. An empty subquery gives ANY false and ALL true.
        const bool all = form == 1;
        const std::string rzv = "T." + c + " " + op + (all ? " ALL " : " ANY ") + "(SELECT " + c +
                                " FROM U WHERE " + inner.rzv + ")";
        // A null U value makes this test 0, so it can never be an ANY witness but always counts
        // against ALL.
        const std::string test = "IFNULL(T." + c + " " + op + " U." + c + ", 0)";
        const std::string lite =
            all ? "NOT EXISTS (SELECT 1 FROM U WHERE " + inner.lite + " AND NOT " + test + ")"
                : "EXISTS (SELECT 1 FROM U WHERE " + inner.lite + " AND " + test + ")";
        return {rzv, lite};
      }
    }
  }

  // The subquery's condition: on U alone, or tied to the row of T.
  Pair SubWhere() {
    Pair p = Compare("U.");
    if (Chance(50)) {
      const std::string c = Pick<std::string>({"A", "D", "B"});
      const std::string op = Pick<std::string>({"=", "<", ">"});
      // The T. prefix ties the subquery to the outer row; SQLite gets this part inside IFNULL.
      const std::string text = "U." + c + " " + op + " T." + c;
      p.rzv += " AND " + text;
      p.lite += " AND IFNULL(" + text + ", 0)";
    }
    return p;
  }

  Pair Condition(int depth) {
    // Each level stops at an atom on 35 in 100 draws. Otherwise AND, OR and NOT are equally
    // likely, and every result is parenthesized.
    if (depth == 0 || Chance(35)) return Atom(depth);
    const int kind = Int(0, 2);
    if (kind == 2) {
      Pair inner = Condition(depth - 1);
      return {"NOT (" + inner.rzv + ")", "NOT (" + inner.lite + ")"};
    }
    Pair l = Condition(depth - 1), r = Condition(depth - 1);
    const std::string op = kind == 0 ? " AND " : " OR ";
    return {"(" + l.rzv + op + r.rzv + ")", "(" + l.lite + op + r.lite + ")"};
  }

  // ordered makes the test compare the rows as sequences; otherwise both sides are sorted first.
  struct Statement {
    Pair sql;
    bool ordered = false;
  };

  Statement Select() {
    Statement s;
    const bool distinct = Chance(30);
    std::vector<std::string> columns;
    // All five columns, in table order, come only from this branch and are written as "*". The
    // other branch takes at most three columns.
    if (!distinct && Chance(15)) {
      columns = {"ID", "A", "B", "C", "D"};
    } else {
      std::vector<std::string> all = {"ID", "A", "B", "C", "D", "X"};
      std::shuffle(all.begin(), all.end(), random_);
      // One to three of six shuffled names, where X is the computed A + D.
      columns.assign(all.begin(), all.begin() + Int(1, 3));
    }
    const bool star = columns.size() == 5;
    const bool top = Chance(25);
    s.ordered = top || Chance(50);
    std::string list;
    for (const std::string& c : columns) {
      if (!list.empty()) list += ", ";
      list += c == "X" ? "A + D AS X" : c;
    }
    std::string order;
    if (s.ordered) {
      std::vector<std::string> keys;
      const int n = Int(1, static_cast<int>(columns.size()));
      for (int i = 0; i < n; ++i) {
        const size_t k = static_cast<size_t>(Int(0, static_cast<int>(columns.size()) - 1));
        // A key is either a column name or its 1-based position in the list, and 40 in 100 keys
        // are DESC. The same key may repeat.
        keys.push_back((Chance(30) ? std::to_string(k + 1) : columns[k]) +
                       (Chance(40) ? " DESC" : ""));
      }
      // A total order: ties would let the two engines differ.
      if (distinct) {
        // Under DISTINCT, rows equal on every selected column are one row, so listing them all
        // leaves no ties.
        for (const std::string& c : columns) keys.push_back(c);
      } else {
        keys.push_back("ID");
      }
      for (const std::string& k : keys) order += (order.empty() ? " ORDER BY " : ", ") + k;
    }
    Pair where;
    if (Chance(85)) {
      where = Condition(Int(0, 2));
      where.rzv = " WHERE " + where.rzv;
      where.lite = " WHERE " + where.lite;
    }
    std::string top_text, limit;
    if (top) {
      // The count may be 0, which gives no rows on either side.
      const int count = Int(0, 8);
      top_text = "TOP " + std::to_string(count) + " ";
      limit = " LIMIT " + std::to_string(count);
      if (Chance(40)) {
        const int first = Int(1, 5);
        top_text = "TOP " + std::to_string(count) + ", " + std::to_string(first) + " ";
        limit += " OFFSET " + std::to_string(first - 1);
      }
    }
    const std::string select = distinct ? "SELECT DISTINCT " : "SELECT ";
    // TOP goes in front of the columns; SQLite gets LIMIT after the ORDER BY.
    s.sql.rzv = select + top_text + (star ? "*" : list) + " FROM T" + where.rzv + order;
    s.sql.lite = select + (star ? "*" : list) + " FROM T" + where.lite + order + limit;
    return s;
  }

 private:
  std::mt19937 random_;
};

class SqlDifferentialTest : public SqlTest {
 protected:
  void TearDown() override {
    if (lite_) sqlite3_close(lite_);
    SqlTest::TearDown();
  }

  // Runs SQL on SQLite only. The ASSERT returns only from this function, and the test then goes
  // on.
  void Exec(const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(lite_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << sql << ": " << (error ? error : "");
  }

  // Builds the table through the engine's table API and the same rows in SQLite through SQL. IDs
  // run 1 to rows. ByBD keeps D descending within B.
  void MakeTable(const std::string& name, Generator& g, int rows) {
    RzvTable& t = Table(name);
    auto field = [](const char* n, RzvDeclaredType type, int32_t size = 0) {
      RzvFieldDefItem f;
      f.Name = n;
      f.DataType = type;
      f.Size = size;
      return f;
    };
    t.FieldDefs() = {field("ID", D::kInteger), field("A", D::kInteger), field("B", D::kString, 10),
                     field("C", D::kFloat), field("D", D::kInteger)};
    RzvIndexDefItem index;
    index.Name = "ByA";
    index.Fields = "A";
    RzvIndexDefItem by_b;
    by_b.Name = "ByBD";
    by_b.Fields = "B;D";
    by_b.DescFields = "D";
    t.IndexDefs() = {index, by_b};
    t.CreateTable();
    t.Open();
    Exec("CREATE TABLE " + name + " (ID INTEGER, A INTEGER, B TEXT, C REAL, D INTEGER)");
    for (int i = 1; i <= rows; ++i) {
      t.Append();
      std::string values = std::to_string(i);
      t.FieldByName("ID").SetAsInteger(i);
      // Draws the null first and then the value. Every engine field is set from the text through
      // SetAsString, and only B is quoted for SQLite.
      auto maybe = [&](const char* f, int null_percent, const std::function<std::string()>& v,
                       bool text) {
        if (g.Chance(null_percent)) {
          values += ", NULL";
          return;
        }
        const std::string s = v();
        t.FieldByName(f).SetAsString(s);
        values += text ? ", '" + s + "'" : ", " + s;
      };
      maybe(
          "A", 15, [&] { return std::to_string(g.Int(-4, 6)); }, false);
      maybe(
          "B", 15, [&] { return g.Pick(Generator::Words()); }, true);
      maybe(
          "C", 15, [&] { return std::to_string(g.Int(-3, 3)) + ".5"; }, false);
      maybe(
          "D", 10, [&] { return std::to_string(g.Int(-4, 6)); }, false);
      t.Post();
      Exec("INSERT INTO " + name + " VALUES (" + values + ")");
    }
    t.Close();
  }

  static std::string Number(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.4f", v);
    return buffer;
  }

  // If prepare fails, stmt stays null and no rows are read. Columns are printed by SQLite's
  // storage type, and the rows are left unsorted.
  std::vector<std::string> LiteRows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(lite_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(lite_);
    std::vector<std::string> rows;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i) line += "|";
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            line += "NULL";
            break;
          case SQLITE_TEXT:
            line += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            break;
          default:
            line += Number(sqlite3_column_double(stmt, i));
        }
      }
      rows.push_back(line);
    }
    sqlite3_finalize(stmt);
    return rows;
  }

  // Only a field named B is printed as text; everything else, including X, goes through Number, so
  // an integer 2 reads "2.0000" as in SQLite.
  std::vector<std::string> EngineRows(const std::string& sql) {
    auto q = Query(sql);
    q->Open();
    std::vector<std::string> rows;
    for (q->First(); !q->Eof(); q->Next()) {
      std::string line;
      for (int i = 0; i < q->FieldCount(); ++i) {
        if (i) line += "|";
        RzvField& f = q->Fields(i);
        if (f.IsNull()) {
          line += "NULL";
        } else if (f.FieldName() == "B") {
          line += f.AsString();
        } else {
          line += Number(f.AsFloat());
        }
      }
      rows.push_back(line);
    }
    return rows;
  }

  sqlite3* lite_ = nullptr;
};

// Six table pairs with 500 queries each. checked must reach 3000, so an engine exception also
// fails the count. More than a quarter of the queries must have been compared in order.
TEST_F(SqlDifferentialTest, RandomSelectsAgreeWithSqlite) {
  constexpr uint32_t kSeed = 20261213;
  constexpr int kTables = 6, kQueries = 500;
  int ordered = 0, checked = 0;
  for (int round = 0; round < kTables; ++round) {
    Generator g(kSeed + static_cast<uint32_t>(round));
    ASSERT_EQ(sqlite3_open(":memory:", &lite_), SQLITE_OK);
    Exec("PRAGMA case_sensitive_like = ON");
    // Row counts may be 0, which tests empty tables and empty subqueries.
    MakeTable("T", g, g.Int(0, 40));
    MakeTable("U", g, g.Int(0, 25));
    for (int i = 0; i < kQueries; ++i) {
      const Generator::Statement s = g.Select();
      // SQLite runs first. If the engine throws, the query is recorded and not counted.
      std::vector<std::string> mine, theirs = LiteRows(s.sql.lite);
      try {
        mine = EngineRows(s.sql.rzv);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "seed " << kSeed + static_cast<uint32_t>(round) << ": " << s.sql.rzv
                      << "\n"
                      << e.what();
        continue;
      }
      if (!s.ordered) {
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
      }
      ordered += s.ordered ? 1 : 0;
      ++checked;
      ASSERT_EQ(mine, theirs) << "seed " << kSeed + static_cast<uint32_t>(round) << "\n"
                              << s.sql.rzv << "\n"
                              << s.sql.lite;
    }
    sqlite3_close(lite_);
    lite_ = nullptr;
    // The tables are removed through the engine's table API, so the next round can create T and U
    // again.
    for (const char* name : {"T", "U"}) {
      RzvTable t;
      t.SetDatabaseName(db_->DatabaseName());
      t.SetTableName(name);
      t.DeleteTable();
    }
  }
  EXPECT_EQ(checked, kTables * kQueries);
  EXPECT_GT(ordered, checked / 4);
}

#else

TEST(SqlDifferentialTest, NeedsSqlite) {
  GTEST_SKIP() << "built without SQLite";
}

#endif

}  // namespace
}  // namespace rzv::testing
