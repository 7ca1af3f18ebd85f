// The text a grid cell shows for a field, by the field object's formats:
// numbers by a display format such as "###.##" or "##,###.##" ('#' an
// optional digit, '0' a required one, ',' thousands grouping, '.' the
// decimal point; the value is rounded to the format's decimals, and a value
// that has no digit to show, zero under a format without '0', shows as
// nothing), booleans by display values such as "Yes;No", anything else as
// the engine writes it. Separators come from the system formats.
#pragma once

#include <QString>
#include <string_view>

namespace rzv {
class RzvField;
}

namespace orv {

struct OrvFieldObject;

std::string FormatNumber(double value, std::string_view format, char decimal_separator,
                         char thousand_separator);

// object may be null (no formats).
QString FieldText(const rzv::RzvField& field, const OrvFieldObject* object);

}  // namespace orv
