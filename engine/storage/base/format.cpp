/*
 * Walks the template one character at a time, copying plain text and expanding each % conversion.
 * For each one it skips the flags, width and precision, takes the next argument, and rebuilds the
 * conversion with an ll length so snprintf receives a 64-bit value. Any malformed conversion,
 * missing argument or argument of the wrong kind returns nullopt instead of partial text.
 */
#include "engine/storage/base/format.h"

#include <cstdio>

namespace rzv {

namespace {

bool IsFlag(char c) {
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Formats one conversion with snprintf; conversion is the whole "%...c" text with the
// length modifier already chosen to match the value's C type.
template <typename T>
std::string FormatOne(const std::string& conversion, T value) {
  // Measures with a null buffer first, then writes into n + 1 bytes to leave room for snprintf's
  // terminator and trims that byte; an encoding error gives empty text.
  int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), conversion.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::optional<std::string> RzvFormat(std::string_view tmpl, const std::vector<RzvFormatArg>& args) {
  std::string out;
  out.reserve(tmpl.size() + 16);
  size_t next_arg = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // start marks the %, so conversion below is the whole spec without its letter; "%%" copies one
    // percent and consumes no argument.
    size_t start = i++;
    if (i < tmpl.size() && tmpl[i] == '%') {
      out.push_back('%');
      continue;
    }
    while (i < tmpl.size() && IsFlag(tmpl[i])) ++i;
    while (i < tmpl.size() && IsDigit(tmpl[i])) ++i;
    if (i < tmpl.size() && tmpl[i] == '.') {
      ++i;
      while (i < tmpl.size() && IsDigit(tmpl[i])) ++i;
    }
    if (i >= tmpl.size()) return std::nullopt;
    char conv = tmpl[i];
    if (next_arg >= args.size()) return std::nullopt;
    const auto& v = args[next_arg++].value();
    std::string conversion(tmpl.substr(start, i - start));
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        if (const auto* s = std::get_if<int64_t>(&v)) {
          char real = conv == 'i' ? 'd' : conv;
          if ((conv == 'x' || conv == 'X' || conv == 'u') && *s >= 0) {
            out += FormatOne(conversion + "ll" + real, static_cast<unsigned long long>(*s));
          } else if (conv == 'x' || conv == 'X') {
            // Negative values print as their 32-bit two's complement when they fit.
            uint64_t bits = *s >= INT32_MIN ? static_cast<uint32_t>(*s) : static_cast<uint64_t>(*s);
            // -1 under %x is at least INT32_MIN, so it prints "ffffffff"; -5000000000 keeps its
            // full 64-bit pattern.
            out += FormatOne(conversion + "ll" + real, static_cast<unsigned long long>(bits));
          } else {
            // %d, %i and a negative value under %u all print as signed, so -1 with %u gives "-1".
            out += FormatOne(conversion + "lld", static_cast<long long>(*s));
          }
        } else if (const auto* u = std::get_if<uint64_t>(&v)) {
          // An unsigned argument under %d or %i prints as %llu, so values above INT64_MAX keep
          // their digits.
          char real = (conv == 'd' || conv == 'i') ? 'u' : conv;
          out += FormatOne(conversion + "ll" + real, static_cast<unsigned long long>(*u));
        } else {
          return std::nullopt;
        }
        break;
      }
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        double d;
        if (const auto* f = std::get_if<double>(&v)) {
          d = *f;
        } else if (const auto* s = std::get_if<int64_t>(&v)) {
          d = static_cast<double>(*s);
        } else if (const auto* u = std::get_if<uint64_t>(&v)) {
          d = static_cast<double>(*u);
        } else {
          return std::nullopt;
        }
        out += FormatOne(conversion + conv, d);
        break;
      }
      case 's': {
        const auto* s = std::get_if<std::string>(&v);
        if (!s) return std::nullopt;
        // The text is passed as a C string, so it ends at its first NUL byte.
        out += FormatOne(conversion + 's', s->c_str());
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace rzv
