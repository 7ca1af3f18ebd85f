/*
 * Decides, for one entry, whether a Make Change request applies and which GROUP and CAT the entry
 * ends with.
 */
#include "app/logic/reorganization.h"

#include "app/logic/find_words.h"

namespace orv {

std::optional<ReorgChange> ReorgChangeFor(std::string_view group, std::string_view category,
                                          std::string_view note, const ReorgRequest& request) {
  // The three tests are alternatives, so one match is enough; for the qualifier, both the note and
  // the qualifier pass through UpperAnsi before the substring search.
  const bool matches = (!request.group.empty() && group == request.group) ||
                       (!request.category.empty() && category == request.category) ||
                       (!request.qualifier.empty() &&
                        UpperAnsi(note).find(UpperAnsi(request.qualifier)) != std::string::npos);
  if (!matches) return std::nullopt;
  return ReorgChange{request.new_group.empty() ? std::string(group) : request.new_group,
                     request.new_category.empty() ? std::string(category) : request.new_category};
}

}  // namespace orv
