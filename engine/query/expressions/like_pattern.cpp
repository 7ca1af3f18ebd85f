/*
 * Builds windows-1252 upper and lower case tables once, on first use, and offers one-unit case
 * folding for bytes and UTF-16 units. It also compiles LIKE patterns into a list of literal,
 * one-character and any-run elements and matches values against that list. Compile collapses runs
 * of "%" and resolves escapes. It also spots "%literal%" patterns whose literal has a windows-1252
 * byte, so a case-sensitive match can become a substring search. Both Match overloads share
 * MatchUnits, which folds the value and the pattern with the upper-case mapping when ignore_case
 * is set.
 */
#include "engine/query/expressions/like_pattern.h"

#include <unicode/uchar.h>

#include <array>

#include "engine/storage/base/exception.h"
#include "engine/table/text/ansi_text.h"
#include "engine/table/text/windows1252.h"

namespace rzv {

namespace {

// The lower table goes from the byte to UTF-16, through u_tolower, and back to a byte. A byte
// whose lowered unit has no windows-1252 byte that converts back to it keeps itself.
struct AnsiCaseTables {
  std::array<uint8_t, 256> upper{}, lower{};
  AnsiCaseTables() {
    for (int i = 0; i < 256; ++i) {
      const auto b = static_cast<uint8_t>(i);
      upper[b] = Windows1252Upper(b);
      const char16_t w = Windows1252ToUtf16(b);
      const auto l = static_cast<char16_t>(u_tolower(w));
      const auto back = static_cast<uint8_t>(RzvWideCharToAnsi(l));
      // Only a mapping that survives the round trip is a case pair.
      lower[b] = Windows1252ToUtf16(back) == l ? back : b;
    }
  }
};

// A function-local static, built on the first call; C++ makes that construction happen once even
// with concurrent callers.
const AnsiCaseTables& CaseTables() {
  static const AnsiCaseTables tables;
  return tables;
}

}  // namespace

const uint8_t* RzvUpperAnsiTable() {
  return CaseTables().upper.data();
}
const uint8_t* RzvLowerAnsiTable() {
  return CaseTables().lower.data();
}
uint8_t RzvUpperAnsi(uint8_t c) {
  return CaseTables().upper[c];
}
uint8_t RzvLowerAnsi(uint8_t c) {
  return CaseTables().lower[c];
}
// u_toupper may return a code point above 0xFFFF; the unit then stays unchanged, so the result is
// always exactly one UTF-16 unit.
char16_t RzvUpperWide(char16_t c) {
  const UChar32 u = u_toupper(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}
char16_t RzvLowerWide(char16_t c) {
  const UChar32 u = u_tolower(c);
  return u <= 0xFFFF ? static_cast<char16_t>(u) : c;
}

void RzvLikePattern::Compile(std::u16string_view pattern, int32_t escape) {
  std::vector<Element> elements;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    // The escape is compared as a UTF-16 unit; any negative escape turns escaping off.
    if (escape >= 0 && c == static_cast<char16_t>(escape)) {
      if (i + 1 == pattern.size()) {
        throw RzvException::Format(30122, "Escape character at the end of LIKE pattern '%s'",
                                   RzvWideToAnsi(pattern));
      }
      // The unit after the escape is literal even when it is "%", "_" or the escape itself. With
      // escape '!', "a!%" gives literal 'a', then literal '%'.
      elements.push_back({Op::kLiteral, pattern[++i]});
    } else if (c == u'%') {
      // Runs of "%" match what one does.
      if (elements.empty() || elements.back().op != Op::kAny) elements.push_back({Op::kAny, 0});
    } else if (c == u'_') {
      elements.push_back({Op::kOne, 0});
    } else {
      elements.push_back({Op::kLiteral, c});
    }
  }
  elements_ = std::move(elements);
  // Needs at least two elements, so "%" and "%%" (both one kAny after collapsing) never count.
  // "%ab%" gives kAny, 'a', 'b', kAny and literal "ab".
  contains_only_ =
      elements_.size() >= 2 && elements_.front().op == Op::kAny && elements_.back().op == Op::kAny;
  literal_.clear();
  literal16_.clear();
  // Any "_" in the middle, or a unit with no round-tripping windows-1252 byte, clears the flag.
  // The part of literal_ filled so far is then left unused.
  for (size_t i = 1; contains_only_ && i + 1 < elements_.size(); ++i) {
    const Element& e = elements_[i];
    const char a = RzvWideCharToAnsi(e.c);
    if (e.op != Op::kLiteral || Windows1252ToUtf16(static_cast<uint8_t>(a)) != e.c) {
      contains_only_ = false;
    } else {
      literal_.push_back(a);
      literal16_.push_back(e.c);
    }
  }
}

template <typename Unit>
bool RzvLikePattern::MatchUnits(const Unit* value, size_t n, bool ignore_case) const {
  const uint8_t* upper = RzvUpperAnsiTable();
  auto fold = [&](char16_t c) -> char16_t {
    if (!ignore_case) return c;
    if constexpr (sizeof(Unit) == 1) {
      return upper[static_cast<uint8_t>(c)];
    } else {
      return RzvUpperWide(c);
    }
  };
  auto unit = [value](size_t i) -> char16_t {
    if constexpr (sizeof(Unit) == 1) {
      return static_cast<uint8_t>(value[i]);
    } else {
      return value[i];
    }
  };
  auto literal = [&](const Element& e) -> char16_t {
    if constexpr (sizeof(Unit) == 1) {
      // For byte values the pattern unit is first converted to its windows-1252 byte, so it
      // compares with the record's bytes.
      return fold(static_cast<uint8_t>(RzvWideCharToAnsi(e.c)));
    } else {
      return fold(e.c);
    }
  };
  const size_t m = elements_.size();
  // star holds the element index of the last "%" seen (m means none), and mark holds the value
  // position that "%" currently covers up to. For "a%c" against "abc": 'a' matches, "%" sets
  // star=1 and mark=1, 'c' fails on 'b', so p=2 and v=2, then 'c' matches and p==m.
  size_t p = 0, v = 0, star = m, mark = 0;
  while (v < n) {
    if (p < m && (elements_[p].op == Op::kOne ||
                  (elements_[p].op == Op::kLiteral && literal(elements_[p]) == fold(unit(v))))) {
      ++p;
      ++v;
    } else if (p < m && elements_[p].op == Op::kAny) {
      star = p++;
      mark = v;
    } else if (star < m) {
      p = star + 1;
      v = ++mark;
    } else {
      return false;
    }
  }
  while (p < m && elements_[p].op == Op::kAny) ++p;
  // Trailing "%" elements match the empty rest, so "ab%" matches "ab".
  return p == m;
}

bool RzvLikePattern::Match(std::string_view value, bool ignore_case) const {
  if (contains_only_ && !ignore_case) return value.find(literal_) != std::string_view::npos;
  return MatchUnits(value.data(), value.size(), ignore_case);
}

bool RzvLikePattern::Match(std::u16string_view value, bool ignore_case) const {
  if (contains_only_ && !ignore_case) return value.find(literal16_) != std::u16string_view::npos;
  return MatchUnits(value.data(), value.size(), ignore_case);
}

}  // namespace rzv
