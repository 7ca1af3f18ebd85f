// RzvExprToken: one token of a filter or SQL text, as the lexer hands it to
// the parser. Line and column are 1-based and point at the token's first
// character.
#pragma once

#include <cstdint>
#include <string>

#include "engine/table/values/variant.h"

namespace rzv {

enum class RzvTokenKind : uint8_t {
  kIdentifier,     // a word, or a name in backquotes
  kString,         // text in single or double quotes
  kBracketedName,  // text in square brackets
  kInteger,        // digits
  kFloat,          // a number holding "." or "E"
  kKeyword,        // a plain word found in the keyword table
  kParameter,      // ":name", ":'name'" or "?"
  kOpen,           // "("
  kClose,          // ")"
  kComma,
  kDot,
  kSymbol,  // - + * / = || < <= <> > >=
};

// Position of each word in the keyword table; kNotKeyword for any other word.
inline constexpr int16_t kNotKeyword = 292;

struct RzvExprToken {
  RzvTokenKind kind = RzvTokenKind::kIdentifier;
  int16_t keyword = kNotKeyword;
  // Strings and quoted names without their quotes (doubled quotes undone);
  // a parameter's name; everything else as written.
  std::string text;
  RzvVariant parameter_value;
  int32_t line = 1;
  int32_t column = 1;

  bool Is(RzvTokenKind k) const { return kind == k; }
  bool IsSymbol(const char* s) const { return kind == RzvTokenKind::kSymbol && text == s; }
};

}  // namespace rzv
