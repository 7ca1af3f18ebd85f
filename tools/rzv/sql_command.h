// rzv sql: runs SQL statements on a database file and prints their results.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rzv::tool {

// Runs statement, or, without one, the statements read from standard input
// (one per line; when the input holds a ";" outside quotes, statements end
// at ";" instead and may span lines). A statement starting with SELECT or
// "(" prints its rows: an aligned table under a header of the column names
// with NULL for nulls, or CSV per RFC 4180 (NULL as an empty field). Other
// statements print how many rows they affected. An error prints the
// engine's message and native code on stderr, for a script preceded by the
// line the failing statement starts on; the script stops there unless
// keep_going is set. Returns 0 when every statement succeeded, else 1.
int Sql(const std::string& file, const std::string& password, bool csv,
        const std::optional<std::string>& statement, bool keep_going = false);

struct ScriptStatement {
  std::string text;
  int line = 1;  // of the statement's first character in the input
};

// The statements of an input text, as Sql splits them.
std::vector<ScriptStatement> SplitScript(const std::string& text);
std::vector<std::string> SplitStatements(const std::string& text);

}  // namespace rzv::tool
