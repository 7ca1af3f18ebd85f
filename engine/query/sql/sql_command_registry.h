// RzvSqlCommandRegistry: the process-wide table from a command's leading
// words to the factory of its command class. The processor looks a
// command up by its first word, or by its first two words after ALTER,
// CREATE and DROP ("CREATE TABLE", "CREATE UNIQUE", "CREATE INDEX",
// "DROP TABLE", "DROP INDEX", "ALTER TABLE"); a command starting with "("
// is looked up as "(". Keys are upper case, words parted by one blank.
//
// Statement kinds register once at engine start-up (RzvInstallSqlProcessor)
// before any query runs; lookups afterwards only read the table.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "engine/query/sql/sql_command.h"

namespace rzv {

using RzvSqlCommandFactory =
    std::function<std::unique_ptr<RzvSQLCommand>(RzvSqlContext& context, const RzvTokenList&)>;

class RzvSqlCommandRegistry {
 public:
  // Registers (or replaces) the factory for key.
  static void Register(std::string_view key, RzvSqlCommandFactory factory);
  // The factory for key, or null.
  static const RzvSqlCommandFactory* Find(std::string_view key);
};

}  // namespace rzv
