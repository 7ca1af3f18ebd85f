// The Organization tab's "Make Change": which entries of the filtered view
// it changes and what they become.
//
// An entry is changed when its GROUP equals the selected current group, or
// its CAT the selected category, or the qualifier is not empty and the note
// holds it in any letter case. An empty selection matches nothing. A changed
// entry takes the new group and the new category; a new name left empty
// keeps that field as it is, so "Change Group to:" alone never empties the
// categories of the entries it moves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct ReorgRequest {
  std::string group;         // "Select Current Group"
  std::string category;      // "Select Category:"
  std::string qualifier;     // "Detail Qualifier"
  std::string new_group;     // "Change Group to:"
  std::string new_category;  // "Change Category to:"
};

struct ReorgChange {
  std::string group;
  std::string category;
};

// GROUP and CAT the entry gets, or nothing when it is not changed.
std::optional<ReorgChange> ReorgChangeFor(std::string_view group, std::string_view category,
                                          std::string_view note, const ReorgRequest& request);

}  // namespace orv
