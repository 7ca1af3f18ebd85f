/*
 * Keeps the installed parser in a function-local static guarded by its own function-local mutex,
 * both created on first use. RzvParseFilter copies the parser under the lock and calls the copy
 * after releasing it, so a long parse holds no lock and a parser installed meanwhile affects only
 * later calls.
 */
#include "engine/table/search/filter_parser.h"

#include <mutex>

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

std::mutex& ParserMutex() {
  static std::mutex mutex;
  return mutex;
}

RzvFilterParser& InstalledParser() {
  static RzvFilterParser parser;
  return parser;
}

}  // namespace

RzvFilterParser RzvSetFilterParser(RzvFilterParser parser) {
  std::lock_guard<std::mutex> lock(ParserMutex());
  // After the swap, parser holds the previous one, which is returned.
  std::swap(InstalledParser(), parser);
  return parser;
}

bool RzvHasFilterParser() {
  std::lock_guard<std::mutex> lock(ParserMutex());
  return static_cast<bool>(InstalledParser());
}

std::unique_ptr<RzvSearchExpression> RzvParseFilter(std::string_view text,
                                                    const RzvFieldDefs& fields,
                                                    bool case_insensitive, bool partial_compare) {
  RzvFilterParser parser;
  {
    std::lock_guard<std::mutex> lock(ParserMutex());
    parser = InstalledParser();
  }
  if (!parser) {
    throw RzvException(30809, "Cannot set filter: no filter expression parser is installed");
  }
  std::unique_ptr<RzvSearchExpression> expression =
      parser(text, fields, case_insensitive, partial_compare);
  if (!expression) {
    throw RzvException(30810,
                       "Cannot set filter: the filter expression parser returned no expression");
  }
  return expression;
}

}  // namespace rzv
