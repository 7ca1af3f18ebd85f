/*
 * Builds each exception's what() text from its message and native code. The plain and formatted
 * constructors both end in the private one, which stores the code and the bare message and adds
 * the suffix itself when it is handed an empty full text.
 */
#include "engine/storage/base/exception.h"

#include <cstdio>

namespace rzv {

namespace {

constexpr std::string_view kNativeError = " - Native error: ";

std::string CodeText(const char* fmt, int32_t code) {
  char buf[32];
  std::snprintf(buf, sizeof buf, fmt, static_cast<int>(code));
  return buf;
}

std::string FormattedText(std::string_view tmpl, const std::vector<RzvFormatArg>& args) {
  if (auto text = RzvFormat(tmpl, args)) return *text;
  return std::string(tmpl) + " Arguments are invalid!";
}

}  // namespace

RzvException::RzvException(int32_t code, std::string_view message)
    : RzvException(code, std::string(message),
                   std::string(message) + std::string(kNativeError) + CodeText("%.5d", code)) {}

RzvException::RzvException(int32_t code, std::string_view tmpl,
                           const std::vector<RzvFormatArg>& args)
    : RzvException(code, FormattedText(tmpl, args), std::string()) {}

// An empty full text marks the formatted path, which pads the code with "%5d", so 30 reads "
// 30"; the plain path's "%.5d" gives "00030".
RzvException::RzvException(int32_t code, std::string message, std::string full)
    : std::runtime_error(full.empty() ? message + std::string(kNativeError) + CodeText("%5d", code)
                                      : full),
      code_(code),
      message_(std::move(message)) {}

}  // namespace rzv
