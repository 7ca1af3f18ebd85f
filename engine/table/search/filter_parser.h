// The process-wide hook through which the expression engine (query layer)
// gives the table layer its parser for filter texts. The table layer cannot
// depend on the query layer, so the query layer installs its parser once at
// start-up; until then a filter text is refused with an engine error.
// Installation and parsing may come from any thread: the hook is guarded by
// its own mutex, and the parser is called outside it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "engine/table/records/field_def.h"
#include "engine/table/search/search_expression.h"

namespace rzv {

// Parses text as a condition over fields (the cursor's table fields) with
// the filter's case-insensitive and partial-compare switches.
using RzvFilterParser = std::function<std::unique_ptr<RzvSearchExpression>(
    std::string_view text, const RzvFieldDefs& fields, bool case_insensitive,
    bool partial_compare)>;

// Installs parser (an empty function removes it) and returns the previous one.
RzvFilterParser RzvSetFilterParser(RzvFilterParser parser);
bool RzvHasFilterParser();
// Raises "Cannot set filter: no filter expression parser is installed" when
// none is installed, and whatever the parser raises; a parser returning
// nothing raises "Cannot set filter: the filter expression parser returned no expression".
std::unique_ptr<RzvSearchExpression> RzvParseFilter(std::string_view text,
                                                    const RzvFieldDefs& fields,
                                                    bool case_insensitive, bool partial_compare);

}  // namespace rzv
