/*
 * Upper-cases single-byte text one byte at a time, and splits and matches the Find words with that
 * same upper-casing, so note and words are compared in one case.
 */
#include "app/logic/find_words.h"

namespace orv {
namespace {

// Length cap on the second word only; word1 is never cut.
constexpr size_t kWord2Length = 25;

char UpperAnsiChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 0x20);
  // Latin-1 letters: 0xE0-0xFE pair with 0xC0-0xDE (0xF7 is the division
  // sign); windows-1252 adds s, oe and z with caron and y with diaeresis.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 0x20);
  switch (u) {
    case 0x9A:
      return static_cast<char>(0x8A);
    case 0x9C:
      return static_cast<char>(0x8C);
    case 0x9E:
      return static_cast<char>(0x8E);
    case 0xFF:
      return static_cast<char>(0x9F);
    default:
      return c;
  }
}

}  // namespace

std::string UpperAnsi(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAnsiChar(c);
  return upper;
}

FindWords SplitFindText(std::string_view find_text) {
  const std::string upper = UpperAnsi(find_text);
  const size_t comma = upper.find(',');
  if (comma == std::string::npos) return FindWords{upper, std::nullopt};
  FindWords words{upper.substr(0, comma), std::nullopt};
  // Text past a second comma stays in word2, so "a,b,c" gives "A" and "B,C".
  std::string second = upper.substr(comma + 1, kWord2Length);
  // A comma at the end leaves no second word, so "foo," searches for "FOO" alone.
  if (!second.empty()) words.word2 = std::move(second);
  return words;
}

bool NoteMatches(std::string_view note, const FindWords& words) {
  const std::string upper = UpperAnsi(note);
  // An empty word1, as from ",x", matches every note, because find of an empty string gives 0.
  if (upper.find(words.word1) == std::string::npos) return false;
  return !words.word2 || upper.find(*words.word2) != std::string::npos;
}

}  // namespace orv
