// RzvSqlStatementBase: what the data, table and transaction statements
// share on top of RzvSQLCommand: reading table names, plain names,
// integers and quoted passwords from the command's tokens with the
// messages their statements give, slicing a value expression out of a
// token list, and the engine session a named table lives in.
//
// A table name is [MEMORY] [file "."] table [alias] [PASSWORD 'password'];
// names are identifiers, strings, bracketed names or string parameters.
// A file makes the statement connect an engine session of its own to that
// file (its name a prefix such as "ExternalDb" and a number), living as
// long as the RzvSqlTableSession.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/query/expressions/expr_node.h"
#include "engine/query/sql/sql_command.h"
#include "engine/table/btree/index_def.h"

namespace rzv {

struct RzvSqlTableName {
  bool memory = false;
  std::string file;
  std::string table;
  std::string alias;
  std::string password;
  int32_t line = 1;
  int32_t column = 1;
};

// The session of a named table: the query's own session, the process's
// memory database, or a session on another file made for the statement.
class RzvSqlTableSession {
 public:
  RzvSqlTableSession(RzvSqlContext& context, const RzvSqlTableName& name,
                     std::string_view session_prefix);
  ~RzvSqlTableSession();
  RzvSqlTableSession(const RzvSqlTableSession&) = delete;
  RzvSqlTableSession& operator=(const RzvSqlTableSession&) = delete;

  RzvLocalSession& Session() { return *session_; }

 private:
  std::unique_ptr<RzvLocalSession> own_;
  RzvLocalSession* session_;
};

class RzvSQLSelect;

class RzvSqlStatementBase : public RzvSQLCommand {
 public:
  RzvSqlStatementBase(RzvSqlContext& context, const RzvTokenList& tokens);
  ~RzvSqlStatementBase() override;

  // The ending index (exclusive) of the value expression that starts at
  // begin: the first "," or ")" outside parentheses, or the first token of
  // stop_words outside parentheses, or the end.
  static size_t ValueEnd(const RzvTokenList& tokens, size_t begin,
                         std::initializer_list<std::string_view> stop_words = {});
  // A copy of tokens [begin, end).
  static RzvTokenList Slice(const RzvTokenList& tokens, size_t begin, size_t end);

 protected:
  // A name token: identifier, string, bracketed name, string parameter,
  // and keywords when allowed.
  bool AtName(bool allow_keywords) const;
  void ParseIndexColumnList(RzvIndexDef& def, std::string* password);
  std::string TakeName();
  // Raises "<tmpl with '%s' found at line %d, column %d>" with the current
  // token, or the end-of-command error with the same code.
  [[noreturn]] void ThrowFound(int32_t code, const char* tmpl) const;
  // The table name syntax; code for a missing name, after_dot_code for a
  // missing name after "file.".
  RzvSqlTableName ParseTableName(int32_t code, int32_t after_dot_code, bool allow_alias);
  // Integer with an optional sign.
  bool AtInteger() const;
  int64_t TakeInteger();
  // A value expression or a condition read from the command's own tokens
  // at pos_, which is left on the first token that cannot continue it;
  // subqueries in it are built as SELECTs of this command. end_code: the
  // code of the end-of-command error.
  RzvExprNodePtr ParseValueHere(int32_t end_code);
  RzvExprNodePtr ParseConditionHere(int32_t end_code);

 private:
  std::unique_ptr<RzvSQLSelect> subqueries_;
};

}  // namespace rzv
