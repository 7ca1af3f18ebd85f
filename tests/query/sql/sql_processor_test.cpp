// The SQL processor's dispatch: blank texts, the object-type word after
// ALTER, CREATE and DROP, unknown first tokens, and the run of several
// commands in one text.
#include "engine/query/sql/sql_processor.h"

#include <gtest/gtest.h>

#include "engine/query/sql/sql_command_registry.h"
#include "query/dataset/dataset_fixture.h"

namespace rzv::testing {
namespace {

class SqlProcessorTest : public DatasetTest {
 protected:
  int32_t ExecCode(const std::string& text) {
    RzvSQLProcessor p(db_->Engine(), {text, false, false});
    return CodeOf([&] { p.ExecSQL({}); });
  }
};

TEST_F(SqlProcessorTest, DispatchErrorsByFirstTokens) {
  struct Case {
    const char* text;
    int32_t code;
  } cases[] = {
      {"", 30145},
      {"   -- only a comment\n /* and this */", 30145},
      {" ; ; ", 30145},
      {"CREATE", 30148},
      {"CREATE VIEW v", 30147},
      {"DROP", 30150},
      {"DROP VIEW v", 30149},
      {"ALTER", 30152},
      {"ALTER INDEX i", 30151},
      {"FROBNICATE t", 30153},
      {"WHERE x", 30153},
      {"42", 30154},
      {"'text'", 30154},
      {"RENAME", 30353},
  };
  for (const Case& c : cases) EXPECT_EQ(ExecCode(c.text), c.code) << c.text;
}

// A registered kind runs once per command; the counts add up in 64 bits.
class CountingCommand : public RzvSQLCommand {
 public:
  using RzvSQLCommand::RzvSQLCommand;
  void Parse() override { pos_ = tokens_.size(); }
  void Execute(bool, bool) override { rows_affected_ = 0x7FFFFFFF; }
};

TEST_F(SqlProcessorTest, CommandsOfOneTextRunInTurnAndTheirCountsAreSummed) {
  RzvSqlCommandRegistry::Register("COUNTTEST", [](RzvSqlContext& c, const RzvTokenList& t) {
    return std::make_unique<CountingCommand>(c, t);
  });
  RzvSQLProcessor p(db_->Engine(), {"counttest a; COUNTTEST b ;countTest", false, false});
  p.ExecSQL({});
  EXPECT_EQ(p.RowsAffected(), 3 * int64_t{0x7FFFFFFF});
  // No result: Open refuses.
  EXPECT_EQ(CodeOf([&] { p.Open({}); }), 30196);
}

}  // namespace
}  // namespace rzv::testing
