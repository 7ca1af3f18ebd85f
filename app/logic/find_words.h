// The Find box's search in the notes (NOTEDDAY): its text split into one or
// two upper-cased words, and the match of a note against them. Text is
// single-byte windows-1252 and is upper-cased as such (a-z and the accented
// letters of the code page), as the filter's Upper() does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The text upper-cased by windows-1252 letter pairs.
std::string UpperAnsi(std::string_view text);

struct FindWords {
  std::string word1;
  std::optional<std::string> word2;  // set for a non-empty text after a comma
};

// Text before the first comma and at most 25 characters after it, both
// upper-cased; without a comma the whole text is word1.
FindWords SplitFindText(std::string_view find_text);

// The note holds word1 and, when there is one, word2, in any letter case.
bool NoteMatches(std::string_view note, const FindWords& words);

}  // namespace orv
