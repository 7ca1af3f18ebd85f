/*
 * Turns field values into grid text. FormatNumber counts the '#' and '0' after the point, rounds
 * the absolute value to that many decimals, drops optional zeros at both ends and pads required
 * ones. It groups thousands when the whole part contains a comma and adds the sign only when a
 * nonzero digit remains. FieldText applies a field object's display values to logical fields and
 * its display format to numeric non-blob fields, and otherwise uses the engine's own text.
 */
#include "app/gui/field_text.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "app/data_module/field_object.h"
#include "app/gui/ansi_text.h"
#include "engine/query/dataset/field.h"
#include "engine/table/values/system_formats.h"

namespace orv {

std::string FormatNumber(double value, std::string_view format, char decimal_separator,
                         char thousand_separator) {
  const size_t point = format.find('.');
  const std::string_view whole = format.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : format.substr(point + 1);
  int decimals = 0, required_decimals = 0, required_digits = 0;
  for (char c : fraction) {
    if (c == '#' || c == '0') ++decimals;
    // required_decimals is the position of the last '0', so under "#0#" two of the three decimals
    // are always kept.
    if (c == '0') required_decimals = decimals;
  }
  for (char c : whole) required_digits += c == '0' ? 1 : 0;
  const bool grouped = whole.find(',') != std::string_view::npos;

  char buffer[400];
  // Formatting the absolute value keeps the minus sign out of the digit strings; it is added back
  // at the end.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, std::fabs(value));
  std::string digits = buffer;
  std::string int_part = digits.substr(0, digits.find('.'));
  std::string frac_part = decimals > 0 ? digits.substr(digits.find('.') + 1) : std::string();
  // Optional trailing decimals that are zero are left out.
  while (static_cast<int>(frac_part.size()) > required_decimals && !frac_part.empty() &&
         frac_part.back() == '0') {
    frac_part.pop_back();
  }
  // Optional leading digits that are zero are left out; required ones are
  // added.
  const size_t first = int_part.find_first_not_of('0');
  std::string significant = first == std::string::npos ? std::string() : int_part.substr(first);
  if (static_cast<int>(significant.size()) < required_digits) {
    significant =
        std::string(static_cast<size_t>(required_digits) - significant.size(), '0') + significant;
  }
  int_part.clear();
  for (size_t i = 0; i < significant.size(); ++i) {
    const size_t left = significant.size() - i;
    // A separator goes before each digit that has a multiple of three digits to its right: 1234567
    // becomes 1,234,567.
    if (grouped && i > 0 && left % 3 == 0) int_part += thousand_separator;
    int_part += significant[i];
  }
  if (int_part.empty() && frac_part.empty()) return {};
  std::string out;
  // A value that rounds to all zeros, such as -0.004 under "0.00", shows as 0.00 without a minus
  // sign.
  const bool negative = value < 0 && (significant.find_first_not_of('0') != std::string::npos ||
                                      frac_part.find_first_not_of('0') != std::string::npos);
  if (negative) out += '-';
  out += int_part;
  if (!frac_part.empty()) {
    out += decimal_separator;
    out += frac_part;
  }
  return out;
}

QString FieldText(const rzv::RzvField& field, const OrvFieldObject* object) {
  if (field.IsNull()) return {};
  if (object) {
    using D = rzv::RzvDeclaredType;
    const D type = field.DataType();
    if (!object->DisplayValues.empty() && type == D::kLogical) {
      const std::string& values = object->DisplayValues;
      const size_t semicolon = values.find(';');
      // Display values split at the first ';': true shows the part before it, and false shows the
      // part after it, or nothing when there is no ';'.
      const std::string shown =
          field.AsBoolean()
              ? values.substr(0, semicolon)
              : (semicolon == std::string::npos ? std::string() : values.substr(semicolon + 1));
      return FromAnsi(shown);
    }
    if (!object->DisplayFormat.empty() && !field.IsBlob() && type != D::kString &&
        type != D::kLogical) {
      const auto formats = rzv::RzvSystemFormats::Current();
      return FromAnsi(FormatNumber(field.AsFloat(), object->DisplayFormat,
                                   formats->decimal_separator, formats->thousand_separator));
    }
  }
  return FromAnsi(field.AsString());
}

}  // namespace orv
