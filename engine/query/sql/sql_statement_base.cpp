/*
 * Provides the parsing helpers shared by the SQL data and table statements, and picks the session
 * a named table lives in. RzvSqlTableSession decides once, in its constructor, between the
 * context's own session, a separate memory session and a new numbered session on another file, and
 * it disconnects only a session it created. The statement helpers read tokens_ from pos_ and move
 * pos_ past each name, integer, table name or index column they take. They raise coded errors
 * through ThrowFound, which quotes the current token. ParseValueHere and ParseConditionHere hand
 * the same tokens to the expression parser, and both share one lazily built SELECT that hosts
 * subqueries.
 */
#include "engine/query/sql/sql_statement_base.h"

#include <atomic>
#include <charconv>

#include "engine/query/expressions/expr_parser.h"
#include "engine/query/sql/sql_select.h"
#include "engine/storage/base/exception.h"
#include "engine/table/cursor/local_session.h"

namespace rzv {

RzvSqlTableSession::RzvSqlTableSession(RzvSqlContext& context, const RzvSqlTableName& name,
                                       std::string_view session_prefix)
    : session_(&context.Session) {
  // A file part takes precedence over MEMORY: the statement connects its own session to that file.
  // The session is named by the prefix plus a process-wide counter, e.g. "ExternalDb1" and then
  // "ExternalDb2", so each such session gets a distinct name within the process.
  if (!name.file.empty()) {
    static std::atomic<int> counter{0};
    own_ =
        std::make_unique<RzvLocalSession>(std::string(session_prefix) + std::to_string(++counter),
                                          name.file, RzvPassword{name.password, 0});
    own_->SetConnected(true);
    // session_ now points at the owned session, and own_ keeps that session alive for as long as
    // this object lives.
    session_ = own_.get();
  } else if ((name.memory || context.InMemory) && !context.Session.IsMemoryDatabase()) {
    own_ = std::make_unique<RzvLocalSession>("MEMORY");
    own_->SetConnected(true);
    session_ = own_.get();
  }
}

// A borrowed context session is left untouched; only a session made here is disconnected, and
// errors from that are swallowed.
RzvSqlTableSession::~RzvSqlTableSession() {
  if (!own_) return;
  try {
    own_->SetConnected(false);
  } catch (...) {  // a destructor never raises
  }
}

RzvSqlStatementBase::RzvSqlStatementBase(RzvSqlContext& context, const RzvTokenList& tokens)
    : RzvSQLCommand(context, tokens) {}

RzvSqlStatementBase::~RzvSqlStatementBase() = default;

RzvExprNodePtr RzvSqlStatementBase::ParseValueHere(int32_t end_code) {
  // The SELECT that hosts subqueries is built on first use and reused by every later call, so all
  // expressions of one statement share it.
  if (!subqueries_) subqueries_ = std::make_unique<RzvSQLSelect>(context_, tokens_);
  RzvExprParser::Options options;
  options.end_code = end_code;
  // The end-of-command error reports the position EndPosition gives, so a truncated expression is
  // reported at the command's end.
  EndPosition(options.end_line, options.end_column);
  options.subqueries = subqueries_.get();
  RzvExprParser parser(tokens_, options);
  return parser.ParseValueAt(pos_);
}

// Same setup as ParseValueHere, but the parser reads a condition instead of a value.
RzvExprNodePtr RzvSqlStatementBase::ParseConditionHere(int32_t end_code) {
  if (!subqueries_) subqueries_ = std::make_unique<RzvSQLSelect>(context_, tokens_);
  RzvExprParser::Options options;
  options.end_code = end_code;
  EndPosition(options.end_line, options.end_column);
  options.subqueries = subqueries_.get();
  RzvExprParser parser(tokens_, options);
  return parser.ParseConditionAt(pos_);
}

size_t RzvSqlStatementBase::ValueEnd(const RzvTokenList& tokens, size_t begin,
                                     std::initializer_list<std::string_view> stop_words) {
  // depth counts open parentheses, so commas, ")" and stop words only end the value when they are
  // not nested. For example, in "1 + (2, 3) , x" from index 0, the inner comma is skipped and the
  // result is 7, the outer comma.
  int depth = 0;
  size_t i = begin;
  for (; i < tokens.size(); ++i) {
    const RzvExprToken& t = tokens[i];
    if (t.kind == RzvTokenKind::kOpen) {
      ++depth;
    } else if (t.kind == RzvTokenKind::kClose) {
      // A ")" at depth 0 closes an enclosing list, so it ends the value and is not consumed.
      if (depth == 0) break;
      --depth;
    } else if (depth == 0) {
      if (t.kind == RzvTokenKind::kComma) break;
      bool stop = false;
      for (std::string_view w : stop_words) stop = stop || IsWord(t, w);
      if (stop) break;
    }
  }
  // Returns begin when the first token already stops, and tokens.size() when nothing stops.
  return i;
}

// Requires begin <= end <= tokens.size().
RzvTokenList RzvSqlStatementBase::Slice(const RzvTokenList& tokens, size_t begin, size_t end) {
  return RzvTokenList(tokens.begin() + static_cast<std::ptrdiff_t>(begin),
                      tokens.begin() + static_cast<std::ptrdiff_t>(end));
}

bool RzvSqlStatementBase::AtName(bool allow_keywords) const {
  if (AtEnd()) return false;
  const RzvExprToken& t = tokens_[pos_];
  switch (t.kind) {
    case RzvTokenKind::kIdentifier:
    case RzvTokenKind::kString:
    case RzvTokenKind::kBracketedName:
      return true;
    case RzvTokenKind::kKeyword:
      return allow_keywords;
    case RzvTokenKind::kParameter:
      // A parameter counts as a name only when it is bound to a non-null string value.
      return !t.parameter_value.IsNull() && IsStringStorageType(t.parameter_value.Type());
    default:
      return false;
  }
}

// Precondition: AtName returned true. A parameter yields its string value; any other token yields
// its text.
std::string RzvSqlStatementBase::TakeName() {
  const RzvExprToken& t = tokens_[pos_++];
  if (t.kind == RzvTokenKind::kParameter) return t.parameter_value.AsString();
  return t.text;
}

void RzvSqlStatementBase::ThrowFound(int32_t code, const char* tmpl) const {
  // At the end there is no token to quote, so the end-of-command error with the same code is
  // raised instead.
  if (AtEnd()) ThrowEnd(code);
  const RzvExprToken& t = tokens_[pos_];
  throw RzvException::Format(code, tmpl, TokenText(t), t.line, t.column);
}

RzvSqlTableName RzvSqlStatementBase::ParseTableName(int32_t code, int32_t after_dot_code,
                                                    bool allow_alias) {
  RzvSqlTableName name;
  // MEMORY becomes the flag only when some token follows it and that token is not "(", ".",
  // PASSWORD, TO or SET. For example, "MEMORY t" sets the flag and reads t. In "MEMORY.t" MEMORY
  // is the file, and in "MEMORY TO x" it is the table.
  if (AtWord("MEMORY")) {
    const RzvExprToken* next = PeekAt(1);
    // MEMORY followed by a name is the flag; alone it is the table's name.
    if (next && next->kind != RzvTokenKind::kOpen && next->kind != RzvTokenKind::kDot &&
        !IsWord(*next, "PASSWORD") && !IsWord(*next, "TO") && !IsWord(*next, "SET")) {
      ++pos_;
      name.memory = true;
    }
  }
  if (!AtName(false)) {
    ThrowFound(code, "Table name expected, but '%s' found at line %d, column %d");
  }
  // The recorded position is that of the first name token, which is the file when a dot follows.
  name.line = tokens_[pos_].line;
  name.column = tokens_[pos_].column;
  name.table = TakeName();
  // In "file.table" the first name moves to file and the second becomes the table.
  if (AcceptKind(RzvTokenKind::kDot)) {
    name.file = name.table;
    if (!AtName(false)) {
      ThrowFound(after_dot_code, "Table name expected, but '%s' found at line %d, column %d");
    }
    name.table = TakeName();
  }
  if (allow_alias) {
    if (AcceptWord("AS")) {
      if (!AtName(false)) {
        ThrowFound(code, "Table name expected, but '%s' found at line %d, column %d");
      }
      name.alias = TakeName();
    } else if (!AtEnd() && tokens_[pos_].kind == RzvTokenKind::kIdentifier) {
      name.alias = TakeName();
    }
  }
  if (AcceptWord("PASSWORD")) {
    // The password must be a quoted string token, and its text is stored unchanged.
    if (AtEnd() || tokens_[pos_].kind != RzvTokenKind::kString) {
      ThrowFound(30178,
                 "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at "
                 "line %d, column %d");
    }
    name.password = tokens_[pos_++].text;
  }
  return name;
}

bool RzvSqlStatementBase::AtInteger() const {
  const RzvExprToken* t = PeekAt(0);
  if (!t) return false;
  // One leading + or - is allowed, but only if an integer token follows it directly.
  if (t->IsSymbol("-") || t->IsSymbol("+")) t = PeekAt(1);
  return t && t->kind == RzvTokenKind::kInteger;
}

// Precondition: AtInteger returned true. The digits are parsed as unsigned and negated by
// wrap-around subtraction; for "-12", 0 - 12 is cast back to -12.
int64_t RzvSqlStatementBase::TakeInteger() {
  bool negative = false;
  if (tokens_[pos_].IsSymbol("-")) {
    negative = true;
    ++pos_;
  } else if (tokens_[pos_].IsSymbol("+")) {
    ++pos_;
  }
  const std::string& text = tokens_[pos_++].text;
  uint64_t magnitude = 0;
  std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

// The index columns after "(", up to and including ")": names with ASC,
// DESC, CASE and NOCASE, and (where password is given) PASSWORD "..." for
// the table's file.
void RzvSqlStatementBase::ParseIndexColumnList(RzvIndexDef& def, std::string* password) {
  // Each round reads either a PASSWORD entry or one column with its modifiers, and then needs ","
  // to continue or ")" to finish.
  for (;;) {
    // PASSWORD is recognised only when a password pointer is given. It adds no column, may appear
    // between columns, and a later one overwrites an earlier one.
    if (password && AcceptWord("PASSWORD")) {
      if (AtEnd() || tokens_[pos_].kind != RzvTokenKind::kString) {
        ThrowFound(30178,
                   "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at "
                   "line %d, column %d");
      }
      *password = tokens_[pos_++].text;
    } else {
      if (!AtName(true)) {
        ThrowFound(30274, "Field name expected, but '%s' found at line %d, column %d");
      }
      const std::string column = TakeName();
      bool descending = false;
      bool case_insensitive = false;
      // Modifiers may repeat in any order, and the last of ASC/DESC and of CASE/NOCASE wins; for
      // example, "a DESC ASC" is ascending.
      for (;;) {
        if (AcceptWord("ASC")) {
          descending = false;
        } else if (AcceptWord("DESC")) {
          descending = true;
        } else if (AcceptWord("CASE")) {
          case_insensitive = false;
        } else if (AcceptWord("NOCASE")) {
          case_insensitive = true;
        } else {
          break;
        }
      }
      def.AddColumn(column, descending, case_insensitive);
    }
    if (AcceptKind(RzvTokenKind::kComma)) continue;
    if (AcceptKind(RzvTokenKind::kClose)) break;
    ThrowFound(30275, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
  }
}

}  // namespace rzv
