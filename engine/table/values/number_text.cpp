/*
 * Reads integers and floats from text and writes floats and currency as text. Reading trims
 * spaces, rebuilds the text into a form std::from_chars accepts, and rejects anything left over.
 * Writing takes the shortest scientific digits from std::to_chars and lays them out in the general
 * format; currency instead uses fixed four-decimal digits with the zeros trimmed. The decimal
 * separator comes from the caller or the settings, while RzvTextToFloat always uses '.'.
 */
#include "engine/table/values/number_text.h"

#include <charconv>
#include <cmath>

#include "engine/storage/base/exception.h"

namespace rzv {

namespace {

// Only the space character counts as blank; a tab stays in the text and makes it unreadable.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lays out shortest scientific digits ("d.ddde±x" from to_chars) in the
// general format.
std::string GeneralFormat(std::string_view sci, char separator) {
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (IsDigit(c)) digits += c;
  }
  int exponent = 0;
  // A '+' after 'e' is skipped because from_chars rejects a leading plus, e.g. "1.5e+20" gives 20.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return "0";
  const int n = static_cast<int>(digits.size());
  // Exponents from -4 to 14 are written plainly, e.g. digits "15" with exponent -3 give "0.0015".
  if (exponent >= -4 && exponent <= 14) {
    if (exponent < 0) {
      out += '0';
      out += separator;
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else if (exponent + 1 >= n) {
      // Whole number, padded with zeros, e.g. digits "12" with exponent 3 give "1200".
      out += digits;
      out.append(static_cast<size_t>(exponent + 1 - n), '0');
    } else {
      // The separator falls inside the digits, e.g. digits "125" with exponent 0 give "1.25".
      out += digits.substr(0, static_cast<size_t>(exponent + 1));
      out += separator;
      out += digits.substr(static_cast<size_t>(exponent + 1));
    }
    return out;
  }
  // Outside that range there is one digit before the separator and an exponent with no '+', e.g.
  // "1E20".
  out += digits[0];
  if (n > 1) {
    out += separator;
    out += digits.substr(1);
  }
  out += 'E';
  out += std::to_string(exponent);
  return out;
}

template <typename T>
std::string ToText(T value, const RzvFormatSettings& settings) {
  // NaN, the infinities and both zeros return fixed texts before to_chars runs.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  char buf[64];
  // Scientific format without a precision gives the shortest digits that read back as the same T,
  // so a float gets float-length digits.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return GeneralFormat(std::string_view(buf, static_cast<size_t>(r.ptr - buf)),
                       settings.decimal_separator);
}

}  // namespace

bool RzvTryTextToInt64(std::string_view text, int64_t& value) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  uint64_t magnitude = 0;
  // A '$' or '0x' prefix selects hexadecimal, with at most 16 digits.
  if (s.front() == '$' || (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))) {
    s.remove_prefix(s.front() == '$' ? 1 : 2);
    if (s.empty() || s.size() > 16) return false;
    for (char c : s) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      magnitude = magnitude << 4 | static_cast<uint64_t>(d);
    }
    // Hexadecimal gives the bit pattern.
    value = static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
  }
  for (char c : s) {
    if (!IsDigit(c)) return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Checked before the multiply so that magnitude * 10 + d stays within uint64.
    if (magnitude > (UINT64_MAX - d) / 10) return false;
    magnitude = magnitude * 10 + d;
  }
  // A minus allows one more: "-9223372036854775808" reads, but "9223372036854775808" fails.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool RzvTryTextToDouble(std::string_view text, char decimal_separator, double& value) {
  const std::string_view s = Trim(text);
  // Rebuilt with '.' as the separator and without a leading '+', the form from_chars parses.
  std::string normal;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') normal += '-';
    ++i;
  }
  size_t mantissa_digits = 0;
  while (i < s.size() && IsDigit(s[i])) normal += s[i++], ++mantissa_digits;
  if (i < s.size() && s[i] == decimal_separator) {
    normal += '.';
    ++i;
    while (i < s.size() && IsDigit(s[i])) normal += s[i++], ++mantissa_digits;
  }
  // At least one digit is needed before or after the separator: ".5" reads, while "." and "e5"
  // fail.
  if (mantissa_digits == 0) return false;
  bool negative_exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negative_exponent = s[i] == '-';
      normal += s[i++];
    }
    if (i == s.size() || !IsDigit(s[i])) return false;
    while (i < s.size() && IsDigit(s[i])) normal += s[i++];
  }
  if (i != s.size()) return false;
  double v = 0;
  const char* first = normal.data() + (normal.front() == '-' ? 1 : 0);
  const auto r = std::from_chars(first, normal.data() + normal.size(), v);
  // Out of range: with no negative exponent it fails, as for "1e400"; "1e-400" becomes 0.
  if (r.ec == std::errc::result_out_of_range) {
    if (!negative_exponent) return false;
    v = 0;
  } else if (r.ec != std::errc() || r.ptr != normal.data() + normal.size()) {
    return false;
  }
  value = normal.front() == '-' ? -v : v;
  return true;
}

int64_t RzvTextToInt64(std::string_view text) {
  int64_t v = 0;
  if (!RzvTryTextToInt64(text, v)) {
    throw RzvException::Format(kRzvConvertError, "'%s' is not a valid integer value", text);
  }
  return v;
}

double RzvTextToFloat(std::string_view text) {
  double v = 0;
  if (!RzvTryTextToDouble(text, '.', v)) {
    throw RzvException::Format(kRzvConvertError, "'%s' is not a valid floating point value", text);
  }
  return v;
}

double RzvTextToCurrency(std::string_view text, const RzvFormatSettings& settings) {
  double v = 0;
  if (!RzvTryTextToDouble(text, settings.decimal_separator, v)) {
    throw RzvException::Format(kRzvConvertError, "'%s' is not a valid floating point value", text);
  }
  // E.g. 1.23456 becomes 12345.6, then 12346, then 1.2346.
  return std::round(v * 10000) / 10000;
}

std::string RzvFloatToText(double value, const RzvFormatSettings& settings) {
  return ToText(value, settings);
}

std::string RzvSingleToText(float value, const RzvFormatSettings& settings) {
  return ToText(value, settings);
}

std::string RzvCurrencyToText(double value, const RzvFormatSettings& settings) {
  if (!std::isfinite(value)) return ToText(value, settings);
  // to_chars, unlike printf, ignores the C locale's decimal point.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
  std::string s(buf, static_cast<size_t>(r.ptr - buf));
  // Trailing zeros are trimmed, then a bare separator: 12.5 gives "12.5000", then "12.5"; 10 gives
  // "10.0000", then "10".
  const size_t dot = s.find('.');
  if (dot != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.')
      s.pop_back();
    else
      s[dot] = settings.decimal_separator;
  }
  // E.g. -0.00001 gives "-0.0000", which is trimmed to "-0" and returned as "0".
  if (s == "-0") return "0";
  return s;
}

}  // namespace rzv
