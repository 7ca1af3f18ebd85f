// rzv rekey, repair, copy-table and dump, run as the tool itself.
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

using ::testing::HasSubstr;

// Exit code, or -1 when the shell did not exit normally. Stdout and stderr are kept apart so tests
// can check where the messages went.
struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;
};

class RzvDatasetCommandsTest : public DatasetTest {
 protected:
  // The three names exercise CSV quoting: a plain value, one with a comma, and one with double
  // quotes. The last record's NOTE gets CR, LF and tab. Table and database are closed so the tool
  // process opens the file on its own.
  void SetUp() override {
    DatasetTest::SetUp();
    RzvTable& t = LogTable({"plain", "with,comma", "with \"quote\""}, {1, 2, 3});
    t.Last();
    t.Edit();
    t.FieldByName("NOTE").SetAsString("line one\r\nline two\tend");
    t.Post();
    t.Close();
    db_->Close();
  }

  // Arguments are pasted into a shell command unquoted, so paths must not contain spaces. Each
  // call overwrites the previous output files.
  ToolRun Run(const std::string& args) {
    const std::string out = dir_.File("out.txt"), err = dir_.File("err.txt");
    const std::string cmd = std::string(RZV_TOOL_PATH) + " " + args + " >" + out + " 2>" + err;
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }
  static std::string Slurp(const std::string& path) {
    // Binary mode keeps "\r\n" intact, so CSV line endings can be compared exactly.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(RzvDatasetCommandsTest, RekeyThenOnlyTheNewPasswordOpens) {
  ToolRun r = Run("rekey " + path_ + " --password secret --new-password n3w --cipher 2");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // no progress when stderr is not a terminal
  EXPECT_THAT(Run("info " + path_ + " --password n3w").out, HasSubstr("CryptoAlgorithm: 2"));
  // After the rekey the old password fails with exit 1, and the tool reports native error 30445.
  r = Run("dump " + path_ + " GND --password secret");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("Native error: 30445"));
  EXPECT_EQ(Run("dump " + path_ + " GND --password n3w").exit_code, 0);
  r = Run("rekey " + path_ + " --password wrong --new-password x");
  EXPECT_EQ(r.exit_code, 1);
  // Leaving out --new-password is treated as a usage error, exit 2, while a wrong password gives
  // exit 1.
  EXPECT_EQ(Run("rekey " + path_ + " --password n3w").exit_code, 2);
}

TEST_F(RzvDatasetCommandsTest, DumpAsTextAndAsCsv) {
  ToolRun r = Run("dump " + path_ + " GND --password secret");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Text output is tab-separated and unquoted, and CR, LF and tab inside a value are written as
  // backslash escapes.
  EXPECT_EQ(r.out,
            "NAME\tN\tS\tNOTE\tID\n"
            "plain\t1\t\t\t1\n"
            "with,comma\t2\t\t\t2\n"
            "with \"quote\"\t3\t\tline one\\r\\nline two\\tend\t3\n");
  r = Run("dump " + path_ + " GND --password secret --csv");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // CSV rows end in CRLF. Fields containing a comma, quote or line break are quoted with doubled
  // quotes, and the embedded CR LF and tab stay raw.
  EXPECT_EQ(r.out,
            "NAME,N,S,NOTE,ID\r\n"
            "plain,1,,,1\r\n"
            "\"with,comma\",2,,,2\r\n"
            "\"with \"\"quote\"\"\",3,,\"line one\r\nline two\tend\",3\r\n");
  // An unknown table exits 1, and a missing table argument exits 2.
  EXPECT_EQ(Run("dump " + path_ + " NOPE --password secret").exit_code, 1);
  EXPECT_EQ(Run("dump " + path_ + " --password secret").exit_code, 2);
}

TEST_F(RzvDatasetCommandsTest, CopyTableAndRepair) {
  const std::string dest = dir_.File("dest.rzv");
  ASSERT_EQ(Run("create " + dest + " --password other").exit_code, 0);
  ToolRun r =
      Run("copy-table " + path_ + " GND " + dest + " --password secret --dest-password other");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("copied 3 records"));
  EXPECT_THAT(Run("dump " + dest + " GND --password other --csv").out, HasSubstr("with,comma"));
  // Copying a table onto its own file fails with error 30447.
  r = Run("copy-table " + path_ + " GND " + path_ + " --password secret");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("30447"));
  r = Run("repair " + path_ + " --password secret");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Run("dump " + path_ + " GND --password secret").exit_code, 0);
}

}  // namespace
}  // namespace rzv::testing
