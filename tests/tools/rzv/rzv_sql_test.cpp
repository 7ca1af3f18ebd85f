// rzv sql, run as the tool itself: one statement from the command line,
// statements from standard input, aligned and CSV output, and errors that
// do not stop the statements after them.
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "query/sql/sql_select_fixture.h"

namespace rzv::testing {
namespace {

using ::testing::HasSubstr;

// Exit code, or -1 when the shell did not exit normally, plus stdout and stderr captured
// separately.
struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
};

class RzvSqlToolTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // The row with null CAT and WEEKNUMBER tests NULL rendering, and "home, sweet" tests CSV
    // quoting.
    LogGnd({{"work", "office", 23.07, 5, ""},
            {"home, sweet", "garden", 22.07, 2, ""},
            {std::nullopt, "office", std::nullopt, 7, ""},
            {"work", "garden", 23.07, 1, ""}});
    Table().Close();
    db_->Close();
  }

  // Input is always written to a file and fed to stdin, even when empty, so the tool never reads
  // the terminal. The database path and password are prepended to args.
  ToolRun Run(const std::string& args, const std::string& input = "") {
    const std::string in = dir_.File("in.txt"), out = dir_.File("out.txt"),
                      err = dir_.File("err.txt");
    std::ofstream(in, std::ios::binary) << input;
    const std::string cmd = std::string(RZV_TOOL_PATH) + " sql " + path_ + " --password secret " +
                            args + " <" + in + " >" + out + " 2>" + err;
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(RzvSqlToolTest, OneStatementAsAlignedTableAndAsCsv) {
  ToolRun r =
      Run("\"Select DISTINCT [GND].[CAT] FROM [GND] Where [GND].[CAT]<>'' ORDER BY [CAT]\"");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "CAT\n"
            "-----------\n"
            "home, sweet\n"
            "work\n"
            "(2 rows)\n");
  r = Run("\"SELECT CAT, N FROM GND ORDER BY N DESC\"");
  // Each dash run covers its padding: 12 for CAT, 2 for N, joined by "+". NULL is printed as the
  // word NULL.
  EXPECT_EQ(r.out,
            "CAT         | N\n"
            "------------+--\n"
            "NULL        | 7\n"
            "work        | 5\n"
            "home, sweet | 2\n"
            "work        | 1\n"
            "(4 rows)\n");
  r = Run("--csv \"SELECT CAT, WEEKNUMBER FROM GND WHERE N < 3 ORDER BY N\"");
  // CSV has no row-count footer.
  EXPECT_EQ(r.out, "CAT,WEEKNUMBER\r\nwork,23.07\r\n\"home, sweet\",22.07\r\n");
  r = Run("\"SELECT NOPE FROM GND\"");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("30115"));
}

TEST_F(RzvSqlToolTest, StatementsFromStandardInputGoOnAfterAnError) {
  ToolRun r = Run("--csv --keep-going",
                  "SELECT N FROM GND WHERE N = 1\n"
                  "SELECT FROM GND\n"
                  "Select DISTINCT WEEKNUMBER From GND order by WeekNumber\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "N\r\n1\r\nWEEKNUMBER\r\n\r\n22.07\r\n23.07\r\n");
  EXPECT_THAT(r.err, HasSubstr("line 2: error 30160: Expression expected"));
}

TEST_F(RzvSqlToolTest, AScriptStopsAtItsFirstErrorWithItsLine) {
  const std::string script =
      "-- a comment; with a semicolon and a quote ' in it\n"
      "CREATE TABLE S (A INTEGER);\n"
      "INSERT INTO S VALUES (1), (2);\n"
      "INSERT INTO S\n  VALUES (3, 4);\n"
      "INSERT INTO S VALUES (5);\n";
  ToolRun r = Run("", script);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "(0 rows affected)\n(2 rows affected)\n");
  EXPECT_THAT(r.err, HasSubstr("line 4: error 20259: Number of field names"));
  r = Run("--csv \"SELECT A FROM S\"");
  EXPECT_EQ(r.out, "A\r\n1\r\n2\r\n");
  // With --keep-going, DROP, CREATE, the two-row INSERT and the one-row INSERT all run around the
  // failing statement.
  r = Run("--keep-going", "DROP TABLE S;\n" + script);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "(0 rows affected)\n(0 rows affected)\n(2 rows affected)\n(1 rows affected)\n");
}

TEST_F(RzvSqlToolTest, SemicolonsSeparateStatementsThatSpanLines) {
  ToolRun r = Run("--csv",
                  "SELECT N\nFROM GND WHERE CAT = 'home, sweet';\n"
                  "SELECT N FROM GND\n  WHERE [GROUP] = ';' ;\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "N\r\n2\r\nN\r\n");
}

}  // namespace
}  // namespace rzv::testing
