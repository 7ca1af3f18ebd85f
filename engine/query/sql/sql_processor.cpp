/*
 * Turns SQL text into command objects and runs them. MakeCommand builds a dispatch key from the
 * first token, adding the object word after ALTER, CREATE and DROP, and asks the registry for a
 * factory. Run lexes the text with the parameters, then for each command makes, parses and
 * executes it, replacing the previous command. Open and ExecSQL wrap Run and drop the command on
 * any failure; Open keeps the last command only when it has a result cursor.
 */
#include "engine/query/sql/sql_processor.h"

#include <mutex>

#include "engine/query/sql/sql_command_registry.h"
#include "engine/query/sql/sql_data_statements.h"
#include "engine/query/sql/sql_select.h"
#include "engine/storage/base/exception.h"

namespace rzv {

RzvSQLProcessor::RzvSQLProcessor(RzvLocalSession& session, const RzvSqlProcessorSettings& settings)
    : context_{session, settings.RequestLive, settings.InMemory}, text_(settings.Text) {}

RzvSQLProcessor::~RzvSQLProcessor() {
  Close();
}

std::unique_ptr<RzvSQLCommand> RzvSQLProcessor::MakeCommand(RzvSqlContext& context,
                                                            const RzvTokenList& tokens) {
  if (tokens.empty()) throw RzvException(30146, "Blank SQL command");
  const RzvExprToken& first = tokens[0];
  std::string key;
  // A command opening with a parenthesis, such as a parenthesised SELECT, is looked up under the
  // key "(".
  if (first.kind == RzvTokenKind::kOpen) {
    key = "(";
  } else if (first.kind != RzvTokenKind::kKeyword && first.kind != RzvTokenKind::kIdentifier) {
    throw RzvException::Format(30154, "SQL token expected, but '%s' found at line %d, column %d",
                               RzvSQLCommand::TokenText(first), first.line, first.column);
  } else {
    // ASCII-only uppercasing: 'select' and 'Select' both give the key "SELECT".
    for (char c : first.text) key += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    // The object type after ALTER, CREATE and DROP is part of the key.
    struct ObjectWords {
      const char* verb;
      std::vector<const char*> objects;
      int32_t word_code, end_code;
    };
    static const ObjectWords kObjectWords[] = {
        {"ALTER", {"TABLE"}, 30151, 30152},
        {"CREATE", {"TABLE", "UNIQUE", "INDEX"}, 30147, 30148},
        {"DROP", {"TABLE", "INDEX"}, 30149, 30150},
    };
    for (const ObjectWords& o : kObjectWords) {
      if (key != o.verb) continue;
      // With nothing after the verb, the error column points just past it: "DROP" at column 1
      // reports column 5.
      if (tokens.size() < 2) {
        const int32_t column =
            first.column + static_cast<int32_t>(RzvSQLCommand::TokenText(first).size());
        throw RzvException::Format(o.end_code,
                                   "Unexpected end of SQL command found at line %d, column %d",
                                   first.line, column);
      }
      const RzvExprToken& second = tokens[1];
      const char* found = nullptr;
      // Only one word can match; for "create unique index" the key becomes "CREATE UNIQUE".
      for (const char* word : o.objects) {
        if (RzvSQLCommand::IsWord(second, word)) found = word;
      }
      if (found == nullptr) {
        throw RzvException::Format(
            o.word_code, "Object type keyword expected, but '%s' found at line %d, column %d",
            RzvSQLCommand::TokenText(second), second.line, second.column);
      }
      key += " ";
      key += found;
    }
    // RENAME alone is also an error, though its key gets no second word.
    if (key == "RENAME" && tokens.size() < 2) {
      const int32_t column =
          first.column + static_cast<int32_t>(RzvSQLCommand::TokenText(first).size());
      throw RzvException::Format(30353, "Unexpected end of SQL command found at line %d, column %d",
                                 first.line, column);
    }
  }
  const RzvSqlCommandFactory* factory = RzvSqlCommandRegistry::Find(key);
  if (factory == nullptr) {
    throw RzvException::Format(30153, "SQL token expected, but '%s' found at line %d, column %d",
                               RzvSQLCommand::TokenText(first), first.line, first.column);
  }
  return (*factory)(context, tokens);
}

void RzvSQLProcessor::Run(const std::vector<RzvSqlParam>& params, bool want_result) {
  command_.reset();
  rows_affected_ = 0;
  RzvExprParameters parameters;
  // The n-th "?" takes the n-th entry: the query's unnamed parameters come
  // first, in order, and the named ones after them (found by name).
  for (const RzvSqlParam& p : params) {
    // Example: params a=1, (unnamed)=2, (unnamed)=3 are passed as 2, 3, then a=1.
    if (p.Name.empty()) parameters.values.emplace_back(p.Name, p.Value);
  }
  for (const RzvSqlParam& p : params) {
    if (!p.Name.empty()) parameters.values.emplace_back(p.Name, p.Value);
  }
  commands_ = RzvExprLexer::Tokenize(text_, &parameters);
  if (commands_.empty()) throw RzvException(30145, "Blank SQL command");
  for (const RzvTokenList& tokens : commands_) {
    // The previous command is freed before the next is made, so only the last one survives the
    // loop.
    command_.reset();
    command_ = MakeCommand(context_, tokens);
    command_->Parse();
    command_->Execute(want_result, context_.RequestLive);
    rows_affected_ += command_->RowsAffected();
  }
}

RzvLocalCursor& RzvSQLProcessor::Open(const std::vector<RzvSqlParam>& params) {
  try {
    Run(params, true);
  } catch (...) {
    command_.reset();
    throw;
  }
  // A run whose last command returns no rows leaves no result cursor, which is refused here.
  RzvLocalCursor* result = command_ ? command_->ResultCursor() : nullptr;
  if (result == nullptr) {
    command_.reset();
    throw RzvException(30196, "SQL statement does not return a result set");
  }
  return *result;
}

bool RzvSQLProcessor::ResultIsLive() const {
  return command_ && command_->ResultIsLive();
}

void RzvSQLProcessor::Close() {
  command_.reset();
}

void RzvSQLProcessor::ExecSQL(const std::vector<RzvSqlParam>& params) {
  try {
    Run(params, false);
  } catch (...) {
    command_.reset();
    throw;
  }
  // A statement run for its effects keeps no result.
  command_.reset();
}

void RzvInstallSqlProcessor() {
  static std::once_flag once;
  // call_once keeps repeated installs from registering the commands twice.
  std::call_once(once, [] {
    RzvRegisterSelectCommands();
    RzvRegisterSqlDataStatements();
    RzvSetSqlProcessorFactory(
        [](RzvLocalSession& session,
           const RzvSqlProcessorSettings& settings) -> std::unique_ptr<RzvSqlProcessor> {
          return std::make_unique<RzvSQLProcessor>(session, settings);
        });
  });
}

}  // namespace rzv
