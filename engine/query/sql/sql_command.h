// RzvSQLCommand: one command of an SQL text (the tokens up to a ";"),
// parsed and then executed once. Commands are made by the factory
// registered for their first keyword (sql_command_registry.h); the
// processor owns them, and only the last command of a run survives, with
// its result.
//
// Parse reads the command's tokens from the first one on (the command's own
// keyword included) and must consume every token or raise. Execute runs
// it; a command that changes rows counts them in rows_affected_ (signed
// 32-bit, summed by the processor into 64 bits). A command that yields rows
// returns its result cursor from ResultCursor; the cursor belongs to the
// command and stays valid until the command is freed.
//
// Calls are serialised by the owning query (one thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/query/expressions/expr_lexer.h"
#include "engine/query/expressions/expr_node.h"

namespace rzv {

class RzvLocalCursor;
class RzvLocalSession;

// What every command works with: the session of the query's database (the
// database of tables named without a file), the query's settings and the
// parameters the text was lexed with.
struct RzvSqlContext {
  RzvLocalSession& Session;
  bool RequestLive = false;
  bool InMemory = false;
};

class RzvSQLCommand {
 public:
  RzvSQLCommand(RzvSqlContext& context, const RzvTokenList& tokens)
      : context_(context), tokens_(tokens) {}
  virtual ~RzvSQLCommand() = default;
  RzvSQLCommand(const RzvSQLCommand&) = delete;
  RzvSQLCommand& operator=(const RzvSQLCommand&) = delete;

  virtual void Parse() = 0;
  // want_result: the caller reads the rows (Open); live: the query asked
  // for a result that writes through to its table.
  virtual void Execute(bool want_result, bool live) = 0;
  virtual RzvLocalCursor* ResultCursor() { return nullptr; }
  virtual bool ResultIsLive() const { return false; }
  int32_t RowsAffected() const { return rows_affected_; }

  // Token text as messages quote it.
  static std::string TokenText(const RzvExprToken& t);
  // A word token (keyword or plain identifier) equal to word, any case.
  static bool IsWord(const RzvExprToken& t, std::string_view word);

 protected:
  // Token helpers over tokens_ from pos_.
  bool AtEnd() const { return pos_ >= tokens_.size(); }
  const RzvExprToken& Peek(int32_t end_code) const;  // raises the end-of-command error
  const RzvExprToken* PeekAt(size_t ahead) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }
  bool AtWord(std::string_view word) const { return !AtEnd() && IsWord(tokens_[pos_], word); }
  bool AcceptWord(std::string_view word);
  bool AcceptKind(RzvTokenKind kind);
  // "Token '%s' expected, but '%s' found at line %d, column %d" with code,
  // or the end-of-command error when nothing is left.
  void ExpectWord(std::string_view word, int32_t code);
  void ExpectKind(RzvTokenKind kind, const char* text, int32_t code);
  [[noreturn]] void ThrowExpected(int32_t code, const char* expected) const;
  // "Unexpected end of SQL command found at line %d, column %d" just past
  // the last token.
  [[noreturn]] void ThrowEnd(int32_t code) const;
  // Line and column just past the command's last token.
  void EndPosition(int32_t& line, int32_t& column) const;

  RzvSqlContext& context_;
  const RzvTokenList& tokens_;
  size_t pos_ = 0;
  int32_t rows_affected_ = 0;
};

}  // namespace rzv
