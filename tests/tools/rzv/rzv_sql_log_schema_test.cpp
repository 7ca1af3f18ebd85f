// The log schema written as an SQL script and run by `rzv sql FILE <
// script` builds the same table as the benchmarks build through the table
// objects: `rzv tables` prints the same fields and indexes for both files.
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "bench/log_table_rzv.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

class RzvSqlLogSchemaTest : public DatasetTest {
 protected:
  std::string Tool(const std::string& args, int* exit_code = nullptr) {
    const std::string out = dir_.File("out.txt");
    const std::string cmd = std::string(RZV_TOOL_PATH) + " " + args + " >" + out + " 2>&1";
    const int status = std::system(cmd.c_str());
    if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return Slurp(out);
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(RzvSqlLogSchemaTest, ScriptBuildsTheBenchmarksLogTable) {
  {
    RzvLocalCursor c(db_->Engine(), "GND");
    c.CreateTable(bench::LogFieldDefs(), bench::LogIndexDefs());
  }
  db_->Close();

  const std::string by_sql = dir_.File("sql.rzv");
  int code = 0;
  const std::string created = Tool("create " + by_sql + " --password secret", &code);
  ASSERT_EQ(code, 0) << created;
  const std::string run = Tool(
      "sql " + by_sql + " --password secret <" + std::string(RZV_TEST_DATA_DIR) + "/log_schema.sql",
      &code);
  ASSERT_EQ(code, 0) << run;
  EXPECT_EQ(run, [] {
    std::string out;
    for (int i = 0; i < 17; ++i) out += "(0 rows affected)\n";
    return out;
  }());
  const std::string expected = Tool("tables " + path_ + " --password secret", &code);
  ASSERT_EQ(code, 0) << expected;
  EXPECT_NE(expected.find("index WeekNumberX (YR DESC, WEEKNUMBER DESC, DAYDATE DESC)"),
            std::string::npos)
      << expected;
  EXPECT_EQ(Tool("tables " + by_sql + " --password secret"), expected);
}

}  // namespace
}  // namespace rzv::testing
