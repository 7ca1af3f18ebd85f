// RzvLikePattern: a LIKE pattern compiled once and matched against many
// values in O(value length x pattern length): "%" matches any run of
// characters, "_" one character, the escape character makes the next
// pattern character literal. Matching uses the classic two-pointer wildcard
// walk that backtracks only to the most recent "%", so several "%" never
// cost more than one pass per starting point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rzv {

class RzvLikePattern {
 public:
  RzvLikePattern() = default;
  // escape < 0 means no escape character. An escape character that ends the
  // pattern raises "Escape character at the end of LIKE pattern '%s'"
  // (30122). Wide patterns are given as UTF-16.
  void Compile(std::u16string_view pattern, int32_t escape);
  // Value as windows-1252 or UTF-16 text; ignore_case folds both sides by
  // the locale's upper-case mapping.
  bool Match(std::string_view value, bool ignore_case) const;
  bool Match(std::u16string_view value, bool ignore_case) const;

 private:
  enum class Op : uint8_t { kLiteral, kOne, kAny };
  struct Element {
    Op op;
    char16_t c;
  };
  template <typename Unit>
  bool MatchUnits(const Unit* value, size_t n, bool ignore_case) const;

  std::vector<Element> elements_;
  // Set when the pattern is "%" literal "%" with a single-byte literal: then
  // a case-sensitive match is a plain substring search.
  bool contains_only_ = false;
  std::string literal_;
  std::u16string literal16_;
};

// Upper-case form of a windows-1252 byte / UTF-16 unit by the locale's
// mapping (one unit to one unit).
uint8_t RzvUpperAnsi(uint8_t c);
// The 256-byte tables behind RzvUpperAnsi / RzvLowerAnsi, for loops.
const uint8_t* RzvUpperAnsiTable();
const uint8_t* RzvLowerAnsiTable();
uint8_t RzvLowerAnsi(uint8_t c);
char16_t RzvUpperWide(char16_t c);
char16_t RzvLowerWide(char16_t c);

}  // namespace rzv
