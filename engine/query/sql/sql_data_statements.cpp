/*
 * Registers the command classes of the data, table and transaction statements. Each key maps to a
 * factory that builds its class from the context and the command's tokens.
 */
#include "engine/query/sql/sql_data_statements.h"

#include <memory>

#include "engine/query/sql/sql_command_registry.h"
#include "engine/query/sql/sql_index_statements.h"
#include "engine/query/sql/sql_insert.h"
#include "engine/query/sql/sql_table_statements.h"
#include "engine/query/sql/sql_transaction_statements.h"
#include "engine/query/sql/sql_update_delete.h"

namespace rzv {

namespace {

template <typename Command>
void Add(std::string_view key) {
  // The lambda captures nothing. Command must be constructible from (RzvSqlContext&, const
  // RzvTokenList&).
  RzvSqlCommandRegistry::Register(key, [](RzvSqlContext& context, const RzvTokenList& tokens) {
    // The unique_ptr<Command> is converted to the base pointer so the lambda matches
    // RzvSqlCommandFactory.
    return std::unique_ptr<RzvSQLCommand>(std::make_unique<Command>(context, tokens));
  });
}

}  // namespace

void RzvRegisterSqlDataStatements() {
  Add<RzvSQLInsert>("INSERT");
  Add<RzvSQLUpdate>("UPDATE");
  Add<RzvSQLDelete>("DELETE");
  Add<RzvDDLCreateTable>("CREATE TABLE");
  Add<RzvDDLCreateIndex>("CREATE INDEX");
  // Lookup uses the first two words after CREATE, so "CREATE UNIQUE" needs its own key. The same
  // class parses it and accepts the optional UNIQUE.
  Add<RzvDDLCreateIndex>("CREATE UNIQUE");
  Add<RzvDDLDropTable>("DROP TABLE");
  Add<RzvDDLDropIndex>("DROP INDEX");
  Add<RzvDDLAlterTable>("ALTER TABLE");
  Add<RzvDDLRenameTable>("RENAME");
  Add<RzvDDLTruncateTable>("TRUNCATE");
  Add<RzvSQLStartTransaction>("START");
  Add<RzvSQLCommit>("COMMIT");
  Add<RzvSQLRollback>("ROLLBACK");
}

}  // namespace rzv
