// RzvExprLexer: turns a filter or SQL text into commands of tokens. A
// command ends at ";"; empty commands are dropped. Comments ("--" to the end
// of the line, "/*" to "*/") and white space separate tokens and are
// dropped. Parameter tokens take their value from the parameter list when
// one is given; without a list (filters) any parameter is an error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/query/expressions/expr_token.h"

namespace rzv {

// Named values for ":name" parameters, in order for "?" parameters (the
// n-th "?" takes the n-th entry).
struct RzvExprParameters {
  std::vector<std::pair<std::string, RzvVariant>> values;
};

using RzvTokenList = std::vector<RzvExprToken>;

class RzvExprLexer {
 public:
  // Raises "Unterminated string at line %d, column %d" (30061),
  // "Invalid numeric symbol '%s' at line %d, column %d" (30062),
  // "Value for parameter '%s' not found" (30358), "Missing symbol ')' at
  // line %d, column %d" (30059), "Unexpected symbol ')' found at line %d,
  // column %d" (30060) and, for an integer beyond 64 bits, "Integer constant
  // '%s' out of range at line %d, column %d" (30064).
  static std::vector<RzvTokenList> Tokenize(std::string_view text,
                                            const RzvExprParameters* parameters = nullptr);
};

}  // namespace rzv
