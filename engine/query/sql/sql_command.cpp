/*
 * Token helpers shared by the command parsers. They quote tokens for messages, match keywords in
 * any case, advance pos_ over tokens_, and raise the two parse errors. Accept methods advance only
 * on a match. Expect methods raise through ThrowExpected, which switches to the end-of-command
 * error when no token is left.
 */
#include "engine/query/sql/sql_command.h"

#include "engine/storage/base/exception.h"

namespace rzv {

std::string RzvSQLCommand::TokenText(const RzvExprToken& t) {
  switch (t.kind) {
    case RzvTokenKind::kString:
      return "'" + t.text + "'";
    case RzvTokenKind::kBracketedName:
      return "[" + t.text + "]";
    case RzvTokenKind::kParameter:
      // An unnamed parameter prints as "?", a named one as ":name".
      return t.text.empty() ? "?" : ":" + t.text;
    default:
      return t.text;
  }
}

bool RzvSQLCommand::IsWord(const RzvExprToken& t, std::string_view word) {
  if (t.kind != RzvTokenKind::kKeyword && t.kind != RzvTokenKind::kIdentifier) return false;
  if (t.text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = t.text[i];
    // Only ASCII a to z are upper-cased, so word must be given in upper case: the token "select"
    // matches "SELECT", but the word "select" matches nothing.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

const RzvExprToken& RzvSQLCommand::Peek(int32_t end_code) const {
  if (AtEnd()) ThrowEnd(end_code);
  return tokens_[pos_];
}

bool RzvSQLCommand::AcceptWord(std::string_view word) {
  if (!AtWord(word)) return false;
  ++pos_;
  return true;
}

bool RzvSQLCommand::AcceptKind(RzvTokenKind kind) {
  if (AtEnd() || tokens_[pos_].kind != kind) return false;
  ++pos_;
  return true;
}

void RzvSQLCommand::ExpectWord(std::string_view word, int32_t code) {
  if (!AcceptWord(word)) ThrowExpected(code, std::string(word).c_str());
}

void RzvSQLCommand::ExpectKind(RzvTokenKind kind, const char* text, int32_t code) {
  if (!AcceptKind(kind)) ThrowExpected(code, text);
}

void RzvSQLCommand::ThrowExpected(int32_t code, const char* expected) const {
  // At the end there is no token to quote, so the end-of-command error is raised with the same
  // code.
  if (AtEnd()) ThrowEnd(code);
  const RzvExprToken& t = tokens_[pos_];
  throw RzvException::Format(code, "Token '%s' expected, but '%s' found at line %d, column %d",
                             expected, TokenText(t), t.line, t.column);
}

void RzvSQLCommand::EndPosition(int32_t& line, int32_t& column) const {
  line = 1;
  column = 1;
  if (tokens_.empty()) return;
  const RzvExprToken& last = tokens_.back();
  line = last.line;
  column = last.column + static_cast<int32_t>(TokenText(last).size());
}

void RzvSQLCommand::ThrowEnd(int32_t code) const {
  int32_t line, column;
  EndPosition(line, column);
  throw RzvException::Format(code, "Unexpected end of SQL command found at line %d, column %d",
                             line, column);
}

}  // namespace rzv
