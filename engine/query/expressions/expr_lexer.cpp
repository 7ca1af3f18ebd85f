/*
 * Turns expression or SQL text into token lists, one list per command, with ';' ending a command.
 * Tokenize builds a Lexer and runs it once. Run walks the text byte by byte, skipping blanks and
 * comments, and hands everything else to LexToken, which dispatches to the scanners for quoted
 * text, numbers, words, symbols and parameters. Each token carries the line and column where it
 * began. Words are looked up through RzvKeywordNumber, parameter tokens get their value from the
 * supplied parameters, and lexical errors are thrown as RzvException, most of them with a
 * position.
 */
#include "engine/query/expressions/expr_lexer.h"

#include <cerrno>
#include <cstdlib>

#include "engine/query/expressions/expr_keywords.h"
#include "engine/storage/base/exception.h"
#include "engine/table/text/windows1252.h"

namespace rzv {

int16_t RzvKeywordNumber(std::string_view word) {
  // 24 is the length of the longest entry, BLOBCOMPRESSIONALGORITHM, so longer words are rejected
  // before upper-casing. The table compares exactly, which is why the word is upper-cased before
  // the scan.
  if (word.empty() || word.size() > 24) return kNotKeyword;
  const std::string upper = UpperObjectName(word);
  for (size_t i = 0; i < kRzvKeywords.size(); ++i) {
    if (kRzvKeywords[i] == upper) return static_cast<int16_t>(i);
  }
  return kNotKeyword;
}

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Characters that end a word (besides blanks and quotes).
bool EndsWord(char c) {
  // Letters, digits, '_' and characters such as '%' or '!' do not end a word, so "CURRENT_DATE"
  // and "a%b" are each one word. '.' does end a word, so "t.x" gives a word, a dot and a word.
  switch (c) {
    case '>':
    case '<':
    case '=':
    case '(':
    case ')':
    case ',':
    case '/':
    case '*':
    case ':':
    case '?':
    case '|':
    case '+':
    case '-':
    case ';':
    case '\'':
    case '"':
    case '[':
    case '`':
    case '.':
      return true;
    default:
      return IsBlank(c);
  }
}

class Lexer {
 public:
  // Only a view of the text is kept, so the text must outlive the lexer; Tokenize creates and runs
  // it in one expression. parameters may be null, in which case any parameter in the text throws.
  Lexer(std::string_view text, const RzvExprParameters* parameters)
      : text_(text), parameters_(parameters) {}

  std::vector<RzvTokenList> Run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (IsBlank(c)) {
        Advance();
      } else if (c == ';') {
        Advance();
        // The '(' stack is not reset at ';', so a parenthesis opened in one command can be closed
        // in the next.
        EndCommand();
      } else if (c == '-' && Peek(1) == '-') {
        while (pos_ < text_.size() && text_[pos_] != '\n') Advance();
      } else if (c == '/' && Peek(1) == '*') {
        Advance();
        Advance();
        while (pos_ < text_.size() && !(text_[pos_] == '*' && Peek(1) == '/')) Advance();
        if (pos_ < text_.size()) {
          Advance();
          Advance();
        }
      } else {
        LexToken();
      }
    }
    EndCommand();
    if (!open_stack_.empty()) {
      // The innermost '(' still open is reported: in "((a)" the inner pair closes, and the error
      // points at column 1.
      const auto& [line, column] = open_stack_.back();
      throw RzvException::Format(30059, "Missing symbol ')' at line %d, column %d", line, column);
    }
    return std::move(commands_);
  }

 private:
  char Peek(size_t ahead) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  // Line feeds start a new line; carriage returns do not move the column.
  void Advance() {
    const char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (c != '\r') {
      ++column_;
    }
  }

  void EndCommand() {
    if (!current_.empty()) commands_.push_back(std::move(current_));
    // Dropping empty lists means ";;" or a trailing ';' adds no command. clear() resets the
    // moved-from vector, whose contents are otherwise unspecified.
    current_.clear();
  }

  RzvExprToken Start(RzvTokenKind kind) {
    RzvExprToken t;
    t.kind = kind;
    t.line = line_;
    t.column = column_;
    return t;
  }

  void LexToken() {
    const char c = text_[pos_];
    switch (c) {
      case '\'':
      case '"':
        return Push(Quoted(RzvTokenKind::kString, c));
      case '[':
        return Push(Quoted(RzvTokenKind::kBracketedName, ']'));
      case '`':
        // A backquoted name stays an identifier and is never looked up as a keyword, unlike a bare
        // word.
        return Push(Quoted(RzvTokenKind::kIdentifier, '`'));
      case '(':
      case ')':
        return Parenthesis(c);
      case ',':
        return Single(RzvTokenKind::kComma);
      case '.':
        if (IsDigit(Peek(1))) return Number();
        return Single(RzvTokenKind::kDot);
      case '-':
      case '+':
      case '*':
      case '/':
      case '=':
        return Single(RzvTokenKind::kSymbol);
      case '|':
        if (Peek(1) == '|') return Double();
        // A lone '|' falls to Word, which also takes the non-ending characters after it, so "|a"
        // is one word.
        return Word();
      case '<':
        if (Peek(1) == '=' || Peek(1) == '>') return Double();
        return Single(RzvTokenKind::kSymbol);
      case '>':
        if (Peek(1) == '=') return Double();
        return Single(RzvTokenKind::kSymbol);
      case ':':
        return NamedParameter();
      case '?':
        return PositionalParameter();
      default:
        if (IsDigit(c)) return Number();
        return Word();
    }
  }

  void Push(RzvExprToken t) { current_.push_back(std::move(t)); }

  void Single(RzvTokenKind kind) {
    RzvExprToken t = Start(kind);
    t.text.assign(1, text_[pos_]);
    Advance();
    Push(std::move(t));
  }

  void Double() {
    RzvExprToken t = Start(RzvTokenKind::kSymbol);
    t.text = std::string(text_.substr(pos_, 2));
    Advance();
    Advance();
    Push(std::move(t));
  }

  void Parenthesis(char c) {
    const RzvTokenKind kind = c == '(' ? RzvTokenKind::kOpen : RzvTokenKind::kClose;
    if (c == '(') {
      open_stack_.emplace_back(line_, column_);
    } else if (open_stack_.empty()) {
      throw RzvException::Format(30060, "Unexpected symbol ')' found at line %d, column %d", line_,
                                 column_);
    } else {
      open_stack_.pop_back();
    }
    Single(kind);
  }

  // The text between the opening character at pos_ and close; a doubled
  // close stands for one, and inside backquotes a backslash takes the next
  // character as it is.
  RzvExprToken Quoted(RzvTokenKind kind, char close) {
    RzvExprToken t = Start(kind);
    Advance();
    for (;;) {
      // The error is reported at the opening character, whose position Start captured before the
      // first Advance.
      if (pos_ >= text_.size()) {
        throw RzvException::Format(30061, "Unterminated string at line %d, column %d", t.line,
                                   t.column);
      }
      const char c = text_[pos_];
      if (close == '`' && c == '\\' && pos_ + 1 < text_.size()) {
        Advance();
        t.text.push_back(text_[pos_]);
        Advance();
      } else if (c == close) {
        Advance();
        // Doubling in practice: 'it''s' yields it's, and [a]]b] yields a]b.
        if (pos_ < text_.size() && text_[pos_] == close) {
          t.text.push_back(close);
          Advance();
        } else {
          break;
        }
      } else {
        t.text.push_back(c);
        Advance();
      }
    }
    return t;
  }

  [[noreturn]] void InvalidNumeric(char c) { InvalidNumericAt(c, line_, column_); }
  [[noreturn]] void InvalidNumericAt(char c, int32_t line, int32_t column) {
    throw RzvException::Format(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                               std::string(1, c), line, column);
  }

  // Digits with at most one "." before an optional exponent; a sign may
  // follow the "E". Any character that would not end a word is an error.
  void Number() {
    // Trace of "1.5e-3": '1', '.' and '5' are kept, and dot is set. At 'e' the next character is
    // '-', so 'e' is pushed inside the branch and the shared push below adds '-'. Then '3' sets
    // exponent_digits. The token text is "1.5e-3", and the token becomes a float.
    RzvExprToken t = Start(RzvTokenKind::kInteger);
    bool dot = false, exponent = false, exponent_digits = false;
    int32_t exponent_line = 0, exponent_column = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (IsDigit(c)) {
        if (exponent) exponent_digits = true;
      } else if (c == '.') {
        if (dot || exponent) InvalidNumeric(c);
        dot = true;
      } else if (c == 'E' || c == 'e') {
        if (exponent) InvalidNumeric(c);
        exponent = true;
        exponent_line = line_;
        exponent_column = column_;
        if (Peek(1) == '+' || Peek(1) == '-') {
          t.text.push_back(c);
          Advance();
        }
      } else if (EndsWord(c)) {
        break;
      } else {
        InvalidNumeric(c);
      }
      t.text.push_back(text_[pos_]);
      Advance();
    }
    // An exponent without digits is reported at its "E".
    if (exponent && !exponent_digits) {
      // For "1e" the error names 'e' at the e's position. For "1e+" the last character is '+', so
      // 'E' is named instead, still at the e's position.
      InvalidNumericAt(text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E' ? text_[pos_ - 1] : 'E',
                       exponent_line, exponent_column);
    }
    if (dot || exponent) {
      t.kind = RzvTokenKind::kFloat;
    } else {
      // strtoull sets errno only on failure, so it is cleared first. 9223372036854775807 passes,
      // while 9223372036854775808 exceeds INT64_MAX and throws; a leading '-' is a separate token
      // and plays no part here.
      errno = 0;
      char* end = nullptr;
      const unsigned long long v = std::strtoull(t.text.c_str(), &end, 10);
      if (errno == ERANGE || v > static_cast<unsigned long long>(INT64_MAX)) {
        throw RzvException::Format(30064,
                                   "Integer constant '%s' out of range at line %d, column %d",
                                   t.text, t.line, t.column);
      }
    }
    Push(std::move(t));
  }

  void Word() {
    RzvExprToken t = Start(RzvTokenKind::kIdentifier);
    // A word always takes its first character, so a lone "|" is a word too.
    t.text.push_back(text_[pos_]);
    Advance();
    while (pos_ < text_.size() && !EndsWord(text_[pos_]) && text_[pos_] != '\0') {
      t.text.push_back(text_[pos_]);
      Advance();
    }
    t.keyword = RzvKeywordNumber(t.text);
    if (t.keyword != kNotKeyword) t.kind = RzvTokenKind::kKeyword;
    Push(std::move(t));
  }

  void NamedParameter() {
    RzvExprToken t = Start(RzvTokenKind::kParameter);
    Advance();
    const char c = pos_ < text_.size() ? text_[pos_] : '\0';
    if (c == '\'' || c == '"' || c == '[') {
      t.text = Quoted(RzvTokenKind::kParameter, c == '[' ? ']' : c).text;
    } else {
      while (pos_ < text_.size() && !EndsWord(text_[pos_])) {
        t.text.push_back(text_[pos_]);
        Advance();
      }
    }
    const RzvVariant* value = nullptr;
    if (parameters_ != nullptr) {
      for (const auto& [name, v] : parameters_->values) {
        if (SameObjectName(name, t.text)) {
          value = &v;
          break;
        }
      }
    }
    Parameter(std::move(t), value);
  }

  void PositionalParameter() {
    RzvExprToken t = Start(RzvTokenKind::kParameter);
    Advance();
    // The count runs over the whole text, not per command. So the n-th '?' takes values[n-1]
    // whatever its name, and with two values a third '?' throws naming 'Param3'.
    ++positional_;
    t.text = "Param" + std::to_string(positional_);
    const RzvVariant* value = nullptr;
    if (parameters_ != nullptr && static_cast<size_t>(positional_) <= parameters_->values.size()) {
      value = &parameters_->values[static_cast<size_t>(positional_ - 1)].second;
    }
    Parameter(std::move(t), value);
  }

  void Parameter(RzvExprToken t, const RzvVariant* value) {
    if (value == nullptr) {
      throw RzvException::Format(30358, "Value for parameter '%s' not found", t.text);
    }
    // Every parameter needs a value at lexing time; an unknown name, or a '?' beyond the supplied
    // values, stops tokenizing.
    t.parameter_value = *value;
    Push(std::move(t));
  }

  std::string_view text_;
  const RzvExprParameters* parameters_;
  size_t pos_ = 0;
  int32_t line_ = 1;
  int32_t column_ = 1;
  int32_t positional_ = 0;
  std::vector<std::pair<int32_t, int32_t>> open_stack_;
  RzvTokenList current_;
  std::vector<RzvTokenList> commands_;
};

}  // namespace

std::vector<RzvTokenList> RzvExprLexer::Tokenize(std::string_view text,
                                                 const RzvExprParameters* parameters) {
  return Lexer(text, parameters).Run();
}

}  // namespace rzv
