// Quick subject references (table SR): the code suggested for a new
// reference's phrase, the code that "Save" stores, and the note text that
// "Select Current" gives the entry.
//
// The suggestion is built from the phrase without its last character, split
// into words at the separators  :;{}-_."&[]/  (two separators in a row give
// an empty word; at most six words), and ends in "-" and the reference's
// number, one more than the references of the group and category, written
// with at least three digits:
//   - the first three characters of each of the first four words longer
//     than four characters, when that gives more than six characters;
//   - for a phrase of 13 characters or more, the first three characters of
//     each of the first four (non-empty) words that a space follows, which
//     replaces the above. When no word is followed by a space (a long phrase
//     without blanks) the code above stays, or, without one, the first eight
//     characters of the phrase, as for a 12-character phrase;
//   - otherwise, for 10 to 12 characters, the phrase's first L - 4
//     characters, and below 10 characters the whole phrase.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The suggested code of phrase; references_in_view is the number of
// references of the group and category on file (0 or more, else
// kOrvInvalidNumber). "Call back", no reference yet: "Call back-001".
std::string QsrCode(std::string_view phrase, int references_in_view);

// The code "Save" stores: the typed one when it has more than two
// characters, else the suggestion.
std::string ChosenQsrCode(std::string_view typed, std::string_view suggested);

// The entry's NOTEDDAY after "Select Current": the note, a line feed and a
// carriage return (in this order), the subject and " [" stamp "]", where the
// stamp is the time in the system's long time format; "*" + subject for an
// empty note. Nothing to write when the subject is empty.
std::optional<std::string> QsrNoteText(std::string_view note, std::string_view subject,
                                       std::string_view stamp);

}  // namespace orv
