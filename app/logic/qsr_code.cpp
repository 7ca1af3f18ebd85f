/*
 * Suggests quick subject reference codes and builds the note text for a chosen reference. QsrCode
 * splits the phrase through Words and may replace that result with SpacedWordsCode for long
 * phrases. It then appends a zero-padded sequence number. ChosenQsrCode and QsrNoteText stand
 * alone.
 */
#include "app/logic/qsr_code.h"

#include <vector>

#include "app/logic/logic_errors.h"
#include "engine/storage/base/exception.h"

namespace orv {
namespace {

constexpr std::string_view kSeparators = " :;{}-_.\"&[]/";
constexpr size_t kMaxWords = 6;
constexpr size_t kCodeWords = 4;

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t begin = 0;
  for (size_t i = 0; i < text.size() && words.size() < kMaxWords; ++i) {
    if (kSeparators.find(text[i]) != std::string_view::npos) {
      words.push_back(text.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  // A remainder after the last separator becomes the last word; a text that ends in a separator
  // adds no empty word at the end.
  if (words.size() < kMaxWords && begin < text.size()) words.push_back(text.substr(begin));
  return words;
}

// First three characters of each of the first four non-empty words that a
// space follows.
std::string SpacedWordsCode(std::string_view text) {
  std::string code;
  size_t used = 0;
  size_t begin = 0;
  for (size_t i = 0; i < text.size() && used < kCodeWords; ++i) {
    if (text[i] != ' ') continue;
    // Leading or doubled spaces give empty words, which are skipped and not counted; only spaces
    // split here, so "a:b c" yields "a:b".
    if (i > begin) {
      code += text.substr(begin, std::min<size_t>(3, i - begin));
      ++used;
    }
    begin = i + 1;
  }
  return code;
}

}  // namespace

std::string QsrCode(std::string_view phrase, int references_in_view) {
  if (references_in_view < 0) {
    throw rzv::RzvException::Format(kOrvInvalidNumber, "Invalid reference count: %d",
                                    references_in_view);
  }
  // One past the count, padded to three digits: 4 references give "005", and 1234 give "1235".
  std::string seq = std::to_string(references_in_view + 1);
  if (seq.size() < 3) seq.insert(0, 3 - seq.size(), '0');
  const size_t length = phrase.size();
  const std::string_view examined = phrase.substr(0, length == 0 ? 0 : length - 1);

  std::optional<std::string> code;
  std::string long_words;
  size_t counted = 0;
  for (const std::string_view word : Words(examined)) {
    // Only the first four words, empty ones included, are examined.
    if (counted++ == kCodeWords) break;
    if (word.size() > 4) long_words += word.substr(0, 3);
  }
  if (long_words.size() > 6) code = long_words;

  // "Call the plumber" examines "Call the plumbe"; spaces follow "Call" and "the", giving
  // "Calthe-001", and "plumbe" adds nothing because no space follows it.
  if (length > 12) {
    const std::string spaced = SpacedWordsCode(examined);
    if (!spaced.empty()) {
      code = spaced;
    } else if (!code) {
      code = std::string(phrase.substr(0, 8));
    }
  } else if (!code && length >= 10) {
    // "Pay rent now" (12 characters, no long word) gives "Pay rent".
    code = std::string(phrase.substr(0, length - 4));
  } else if (!code) {
    code = std::string(phrase);
  }
  return *code + "-" + seq;
}

std::string ChosenQsrCode(std::string_view typed, std::string_view suggested) {
  return std::string(typed.size() > 2 ? typed : suggested);
}

std::optional<std::string> QsrNoteText(std::string_view note, std::string_view subject,
                                       std::string_view stamp) {
  if (subject.empty()) return std::nullopt;
  std::string text;
  if (note.empty()) {
    text = "*";
    text += subject;
    return text;
  }
  text = note;
  text += "\n\r";
  text += subject;
  text += " [";
  text += stamp;
  text += "]";
  return text;
}

}  // namespace orv
