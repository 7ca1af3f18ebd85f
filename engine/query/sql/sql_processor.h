// RzvSQLProcessor: runs the SQL text of one query. Each run lexes the
// whole text again with the current parameter values, splits it into
// commands at ";", and for each command in turn makes the command object
// registered for its first keyword (RzvSqlCommandRegistry), parses it and
// executes it. Only the last command of a run survives; its result cursor,
// if it has one, is the query's result. Rows affected are summed over the
// commands of a run into a 64-bit total.
//
// Commands before a failing one keep their effects; the failing run leaves
// no command behind. Calls come from the owning query's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/dataset/sql_processor_seam.h"
#include "engine/query/sql/sql_command.h"

namespace rzv {

class RzvSQLProcessor : public RzvSqlProcessor {
 public:
  RzvSQLProcessor(RzvLocalSession& session, const RzvSqlProcessorSettings& settings);
  ~RzvSQLProcessor() override;

  // Raises "SQL statement does not return a result set" (30196) when the
  // last command has no result.
  RzvLocalCursor& Open(const std::vector<RzvSqlParam>& params) override;
  bool ResultIsLive() const override;
  void Close() override;
  void ExecSQL(const std::vector<RzvSqlParam>& params) override;
  int64_t RowsAffected() const override { return rows_affected_; }

  // Makes the command object for one command's tokens by its first
  // keyword(s), with the dispatch errors; not yet parsed.
  static std::unique_ptr<RzvSQLCommand> MakeCommand(RzvSqlContext& context,
                                                    const RzvTokenList& tokens);

 private:
  void Run(const std::vector<RzvSqlParam>& params, bool want_result);

  RzvSqlContext context_;
  std::string text_;
  // The lexed commands of the current run; a command reads its own list.
  std::vector<RzvTokenList> commands_;
  std::unique_ptr<RzvSQLCommand> command_;
  int64_t rows_affected_ = 0;
};

// Registers the statement kinds built so far and installs the processor
// into RzvQuery's seam. Called once by the engine start-up.
void RzvInstallSqlProcessor();

}  // namespace rzv
